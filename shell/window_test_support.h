// What the tests of the real window share: a page and its script served by
// the asset handler, and a run that fails rather than hangs when the page
// never ends it.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "shell/shell.h"

namespace morvi::testing {

// Serves /t/{name}.html and /t/{name}.js.
inline AssetHandler PageAndScript(const std::string& name, const char* page, const char* script) {
  return [name, page, script](const AssetRequest& req, AssetResponse& res) {
    const bool is_page = req.path == "/t/" + name + ".html";
    if (!is_page && req.path != "/t/" + name + ".js") {
      res.status = 404;
      return;
    }
    res.headers.Replace("Content-Type", is_page ? "text/html" : "text/javascript");
    res.body = is_page ? page : script;
  };
}

// After `seconds`, fails the test with `why` and ends the main loop.
inline void GiveUpAfter(unsigned seconds, const char* why) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer text) {
        ADD_FAILURE() << static_cast<const char*>(text);
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      const_cast<char*>(why));
}

}  // namespace morvi::testing

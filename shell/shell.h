// The desktop web-view shell: one frameless GTK window with a WebKit view
// showing the embedded interface. Only shell/ touches GTK and WebKit.
#pragma once

#include <string>

#include "app/error.h"

namespace morvi {

class App;

struct ShellOptions {
  std::string title = "Morvi Launcher";
  int width = 1024;
  int height = 700;
  // Background colour, bytes 0-255 and alpha 0-1.
  int bg_red = 15, bg_green = 16, bg_blue = 18;
  double bg_alpha = 1.0;
  std::string program_name = "morvi";
  // PNG bytes of the window icon; empty keeps the default icon.
  std::string icon_png;
  // Let WebKitWebDriver drive the window (automation test builds only).
  bool automation = false;
};

// Runs the window until it closes. Calls app.Startup before the page loads,
// app.DomReady when the document is ready and app.Shutdown after the main
// loop ends. Fails when there is no display or the web view cannot start.
Status RunShell(App& app, const ShellOptions& options);

}  // namespace morvi

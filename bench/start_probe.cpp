// The launcher as users start it, plus one line on standard output when the
// interface reports its first pane drawn (start-up benchmark). With
// --empty-page it shows an empty page instead and reports the first frame
// drawn after that page finished loading; with --boot-floor it shows the
// boot floor's page (the boot's fetches and calls without the interface's
// modules) and reports that page's first pane; with --static DIR it shows
// the static copy of the sign-in pane in DIR (pane.html, pane.css) through
// the shell's own scheme and reports the first frame drawn after it loaded.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app.h"
#include "app/season_icon.h"
#include "bench/frame_clock.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  morvi::App app;
  morvi::ShellOptions options;
  options.icon_png = morvi::CurrentSeasonIconPng();
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "--empty-page") == 0) {
    options.start_path = "/__bench/empty.html";
    options.on_first_frame = PrintFirstFrame;
  } else if (std::strcmp(mode, "--static") == 0 && argc > 2) {
    // Read before the start, as the bundle is in memory.
    auto read = [&](const char* name) {
      std::ifstream in(std::string(argv[2]) + "/" + name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    options.start_path = "/__static/pane.html";
    options.on_first_frame = PrintFirstFrame;
    options.asset_handler = [html = read("pane.html"), css = read("pane.css")](
                                const morvi::AssetRequest& r, morvi::AssetResponse& w) {
      const bool page = r.path == "/__static/pane.html";
      if (!page && r.path != "/__static/pane.css") {
        w.status = 404;
        return;
      }
      w.body = page ? html : css;
      w.headers.Replace("Content-Type", page ? "text/html; charset=utf-8" : "text/css");
    };
  } else if (std::strcmp(mode, "--boot-floor") == 0) {
    options.start_path = "/bench-boot.html";
    options.floor_handler = true;
    options.on_first_pane = PrintFirstFrame;
  } else {
    options.on_first_pane = PrintFirstFrame;
  }
  auto status = morvi::RunShell(app, options);
  if (!status) {
    std::fprintf(stderr, "start_probe: %s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}

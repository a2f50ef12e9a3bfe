// The desktop web-view shell: one frameless GTK window with a WebKit view
// showing the embedded interface. Only shell/ touches GTK and WebKit.
#pragma once

#include <functional>
#include <string>

#include "app/core/error.h"
#include "shell/assets.h"

namespace morvi {

class App;
class MethodRegistry;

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
  // Asked, on a worker thread, for every path the embedded bundle does not
  // hold; unset answers 404. The security headers wrap it.
  AssetHandler asset_handler;
  // The page the window opens, a path of the app's origin.
  std::string start_path = "/";
  // The bound methods the page can call; null means AllMethods().
  const MethodRegistry* methods = nullptr;
  // Called on the main thread when the first frame after the page finished
  // loading was drawn (start-up measurements).
  std::function<void()> on_first_frame;
  // Called on the main thread when the page reports that its first pane was
  // drawn (the window event "morvi:first-pane"; start-up measurements).
  std::function<void()> on_first_pane;
  // Called, on the decoding thread, each time a window-icon image is
  // decoded (the start icon, and every later icon that is a new image).
  std::function<void()> on_icon_decoded;
  // Called on the main thread each time a large answer was handed to the
  // page beside its call's reply, with whether the page kept it (tests).
  std::function<void(bool kept)> on_answer_handed;
  // Benchmarks only: adds the reply-capable handler "morviFloor", which
  // answers every message at once on the main thread with the message's
  // text: the floor under a bound call's round trip.
  bool floor_handler = false;
};

// Runs the window until it closes. Calls app.Startup on a worker (bound
// calls wait for it to finish), app.DomReady when the document is ready and
// app.Shutdown after the main loop ends. Fails when there is no display or
// the web view cannot start.
Status RunShell(App& app, const ShellOptions& options);

}  // namespace morvi

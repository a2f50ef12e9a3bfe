// Window messages from the page: the ready signal, and moving or resizing
// the frameless window from where the pointer is.
#include "shell/shell_internal.h"

namespace morvi::shell_internal {

using nlohmann::json;

// ---------- Window messages from the page ----------

std::optional<GdkWindowEdge> EdgeNamed(const std::string& name) {
  // Names match exactly and in lower case, so "North" gives no edge.
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"north-west", GDK_WINDOW_EDGE_NORTH_WEST},
      {"north", GDK_WINDOW_EDGE_NORTH},
      {"north-east", GDK_WINDOW_EDGE_NORTH_EAST},
      {"west", GDK_WINDOW_EDGE_WEST},
      {"east", GDK_WINDOW_EDGE_EAST},
      {"south-west", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"south", GDK_WINDOW_EDGE_SOUTH},
      {"south-east", GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  for (const auto& [n, e] : kEdges)
    if (name == n) return e;
  return std::nullopt;
}

// Starts a move or resize of the window from where the pointer is now, if
// the primary button is still down.
void BeginPointerDrag(GtkWindow* window, std::optional<GdkWindowEdge> edge) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget has no GDK window until it is realized.
  if (!gdk_window) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  // The page's message arrives some time after the press. If the button is already up, a drag
  // started now would have no release to end it.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gint x = 0, y = 0;
  // The drag calls expect root-window coordinates, so the position is read from the device and not
  // relative to the window.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = gtk_get_current_event_time();
  if (edge)
    gtk_window_begin_resize_drag(window, *edge, 1, x, y, time);
  else
    gtk_window_begin_move_drag(window, 1, x, y, time);
}

void OnPageReady(Run& run) {
  run.core->SetPageReady(true);
  if (run.dom_ready_hook_ran) return;
  // Page readiness is set on each "domready", but the hook is queued once per run, so a reload
  // does not repeat it.
  run.dom_ready_hook_ran = true;
  struct DomReadyJob : Job {
    void RunOnWorker(Run& r) override {
      // The wait for start-up blocks, which is why it happens on a worker and not in the message
      // handler on the main thread.
      r.started.Wait();
      r.app->DomReady();
      // Comes last, because AwaitWorkers takes a zero count to mean that no worker is still busy
      // with the run.
      r.WorkDone();
    }
  };
  Submit(run, std::make_unique<DomReadyJob>());
}

void OnWindowMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // is dropped below.
  json message = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // On a missing key, operator[] inserts a null, which fails the string test just as a wrong type
  // does.
  if (!message.is_object() || !message["op"].is_string()) return;
  const std::string op = message["op"];
  GtkWindow* w = run.core->window;
  if (op == "domready") {
    // Handled ahead of the window test, since readiness does not depend on the window.
    OnPageReady(run);
  } else if (!w) {
    return;
  } else if (op == "move") {
    BeginPointerDrag(w, std::nullopt);
  } else if (op == "resize") {
    auto edge = message.contains("edge") && message["edge"].is_string()
                    ? EdgeNamed(message["edge"].get<std::string>())
                    : std::nullopt;
    // A missing edge must stop here: BeginPointerDrag takes nullopt to mean a move, so a misspelt
    // edge would drag the window.
    if (edge && !gtk_window_is_maximized(w)) BeginPointerDrag(w, edge);
  } else if (op == "toggle-maximise") {
    run.context->ToggleMaximiseWindow();
  } else if (op == "minimise") {
    run.context->MinimiseWindow();
  } else if (op == "hide") {
    run.context->HideWindow();
  } else if (op == "show") {
    run.context->ShowWindow();
  } else if (op == "quit") {
    run.context->Quit();
  }
}

}  // namespace morvi::shell_internal

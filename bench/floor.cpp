// The floor of the start-up benchmark: the smallest GTK window with a WebKit
// view showing an empty page, built from the same libraries as the launcher
// (own ephemeral web context, hardware acceleration off). Prints the moment
// of its first frame drawn after the page finished loading. Given a file,
// it shows that page instead (the static copy of the sign-in pane).
//   bench_floor [PAGE.html]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/frame_clock.h"

namespace {

bool g_loaded = false;
bool g_reported = false;

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    g_loaded = true;
    gtk_widget_queue_draw(GTK_WIDGET(view));
  }
}

gboolean OnDrawAfter(GtkWidget*, cairo_t*, gpointer) {
  if (g_loaded && !g_reported) {
    g_reported = true;
    PrintFirstFrame();
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("morvi-floor");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(OnDrawAfter), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc > 1) {
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (uri == nullptr) return 1;
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(ctx);
  return 0;
}

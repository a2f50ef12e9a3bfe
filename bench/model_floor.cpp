// The floor of the model view's frame rate: the smallest GTK window with a
// WebKit view (own ephemeral web context, hardware acceleration off, as the
// launcher's), showing a bare three.js page that spins the same mesh. The
// page puts "fps:N" in its title; the program prints N and ends.
//   bench_model_floor PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title != nullptr && std::strncmp(title, "fps:", 4) == 0) {
    (void)std::printf("%s\n", title + 4);
    (void)std::fflush(stdout);
    gtk_main_quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page loads three.js from the npm package beside it.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (uri == nullptr) return 1;
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  // A page that never reports ends the round with no figure.
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        (void)std::printf("0\n");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_object_unref(ctx);
  return 0;
}

// The GTK/WebKit shell. The window, the web view and every GTK call live on
// the main thread; bound calls and slow asset requests run on an unbounded
// worker pool and hand their answers back through the main-thread queue.
// RunShell builds the window and wires the parts: shell_internal.h (posting,
// the event flush, window operations and dialogs), calls.cpp,
// window_drag.cpp, asset_scheme.cpp and view_signals.cpp.
#include "shell/shell.h"

#include "shell/shell_internal.h"

namespace morvi::shell_internal {

using nlohmann::json;

void PoolThunk(gpointer data, gpointer user) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->RunOnWorker(*static_cast<Run*>(user));
}

void Submit(Run& run, std::unique_ptr<Job> job) {
  run.WorkBegun();
  GError* err = nullptr;
  // Even when no new thread could be started the job stays queued and a
  // running worker takes it next.
  if (!g_thread_pool_push(run.pool, job.release(), &err)) {
    AppendLauncherLog(std::string("could not start a worker thread: ") +
                      (err ? err->message : "unknown error"));
    g_clear_error(&err);
  }
}

}  // namespace morvi::shell_internal

namespace morvi {

using namespace shell_internal;

namespace {

void SetIconFromPng(GtkWindow* window, const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  if (ok) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_icon(window, pixbuf);
  } else {
    AppendLauncherLog(std::string("window icon unreadable: ") + (err ? err->message : "?"));
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_clear_error(&err);
  g_object_unref(loader);
}

std::string MethodNamesScript(const std::vector<const BoundMethod*>& methods) {
  json names = json::array();
  for (const auto* m : methods) names.push_back(m->name);
  return "Object.defineProperty(window, '__morviMethods', {value: Object.freeze(" +
         JsonText(names) + ")});";
}

void AddUserScript(WebKitUserContentManager* ucm, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

Status RunShell(App& app, const ShellOptions& options) {
  g_set_prgname(options.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open the display");

  // Workers still running at exit keep using it, so it may outlive this call.
  auto* run_ptr = new Run;
  Run& run = *run_ptr;
  run.app = &app;
  run.core = std::make_shared<ShellCore>(options);
  run.context = std::make_shared<GtkShellContext>(run.core);
  run.methods = (options.methods ? *options.methods : AllMethods()).Sorted();
  run.assets = AssetSecurityMiddleware(
      EmbeddedAssetServer(options.asset_handler ? options.asset_handler : NotFoundHandler()));
  // Unbounded and shared: a slow call never holds up the others.
  run.pool = g_thread_pool_new(PoolThunk, &run, -1, FALSE, nullptr);

  // The web context: ephemeral data, the app's scheme, no other windows.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, OnAssetRequest, &run, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(OnAutomationStarted), &run);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm,
                   (std::string("script-message-with-reply-received::") + kCallHandler).c_str(),
                   G_CALLBACK(OnCallMessage), &run);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kCallHandler,
                                                                         nullptr);
  g_signal_connect(ucm, (std::string("script-message-received::") + kWindowHandler).c_str(),
                   G_CALLBACK(OnWindowMessage), &run);
  webkit_user_content_manager_register_script_message_handler(ucm, kWindowHandler);
  AddUserScript(ucm, kPageScript);
  AddUserScript(ucm, MethodNamesScript(run.methods));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GdkRGBA background{options.bg_red / 255.0, options.bg_green / 255.0, options.bg_blue / 255.0,
                     options.bg_alpha};
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings", settings,
      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), &run);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), &run);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), &run);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &run);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), &run);
  g_signal_connect(view, "close", G_CALLBACK(OnClose), &run);
  if (options.on_first_frame) g_signal_connect_after(view, "draw", G_CALLBACK(OnDrawAfter), &run);

  // The window: frameless, the app's background colour behind the page.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_name(window, "morvi-window");
  GtkCssProvider* css = gtk_css_provider_new();
  gchar* rule =
      g_strdup_printf("#morvi-window { background-color: rgba(%d,%d,%d,%g); }", options.bg_red,
                      options.bg_green, options.bg_blue, options.bg_alpha);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  g_free(rule);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  if (!options.icon_png.empty()) SetIconFromPng(GTK_WINDOW(window), options.icon_png);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), &run);
  run.core->window = GTK_WINDOW(window);
  run.core->view = view;

  // The start-up hook runs beside the first paint; calls wait for it.
  std::thread startup([&run] {
    run.app->Startup(run.context);
    run.started.Open();
  });

  std::string start = std::string(kAppOrigin) + (options.start_path.starts_with("/") ? "" : "/") +
                      options.start_path;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  gtk_main();

  if (run.core->window) gtk_widget_destroy(GTK_WIDGET(run.core->window));
  run.core->Close();
  startup.join();
  app.Shutdown();
  // Running calls get a moment to end; their answers go nowhere.
  bool idle = run.AwaitWorkers(std::chrono::seconds(3));
  g_thread_pool_free(run.pool, TRUE, FALSE);
  g_object_unref(ctx);
  if (idle) delete run_ptr;
  return {};
}

}  // namespace morvi

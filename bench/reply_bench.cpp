// The floors of a large reply: a log text of 256 KiB, 4 MiB and 32 MiB, as
// JSON text, delivered to a page in the smallest GTK+WebKit window (the
// libraries of the launcher, no shell) by the two routes WebKit offers:
//   reply   the answer of a script message handler with reply, parsed by
//           the page with JSON.parse (the route of a bound call's answer);
//   script  webkit_web_view_evaluate_javascript of "__take(<JSON>)".
// Each is timed in the page from the message it posts to the value in its
// hands; the routes alternate, rounds of each size in turn. The bound call's
// own figure at the same sizes comes from bench_bridge.
//   reply_bench [rounds]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::map<long, std::string> g_json;  // size -> JSON text of a log text of that size
WebKitWebView* g_view = nullptr;

std::string LogText(size_t size) {
  std::string text;
  text.reserve(size + 80);
  for (int i = 0; text.size() < size; ++i)
    text += "2026-12-31T05:00:00 [Client] INFO a line of the client's log, number " +
            std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

long SizeOf(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  long size = text ? std::strtol(text, nullptr, 10) : 0;
  g_free(text);
  return size;
}

gboolean OnReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), g_json[SizeOf(value)].c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void OnPush(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::string script = "window.__take(" + g_json[SizeOf(value)] + ")";
  webkit_web_view_evaluate_javascript(g_view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void OnReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  auto figures = nlohmann::json::parse(text ? text : "{}", nullptr, false);
  g_free(text);
  for (const auto& f : figures) {
    (void)std::printf(
        "bare WebKitGTK, %5.1f MiB of JSON text: reply %.2f ms (min %.2f, max %.2f), "
        "evaluate_javascript %.2f ms (min %.2f, max %.2f)\n",
        f.value("bytes", 0.0) / 1048576.0, f["reply"].value("median", 0.0),
        f["reply"].value("min", 0.0), f["reply"].value("max", 0.0),
        f["script"].value("median", 0.0), f["script"].value("min", 0.0),
        f["script"].value("max", 0.0));
  }
  (void)std::fflush(stdout);
  gtk_main_quit();
}

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const sizes = [262144, 4194304, 33554432];
const rounds = ROUNDS;
const handlers = window.webkit.messageHandlers;
let take = null;
window.__take = (v) => take(v);
const viaReply = async (n) => {
  const t0 = performance.now();
  const v = JSON.parse(await handlers.reply.postMessage(String(n)));
  if (v.length !== n) throw new Error('short reply');
  return performance.now() - t0;
};
const viaScript = (n) => new Promise((resolve) => {
  const t0 = performance.now();
  take = (v) => {
    if (v.length !== n) throw new Error('short script');
    resolve(performance.now() - t0);
  };
  handlers.push.postMessage(String(n));
});
const spread = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
(async () => {
  const out = [];
  for (const n of sizes) {
    await viaReply(n);
    await viaScript(n);
    const reply = [];
    const script = [];
    for (let r = 0; r < rounds; r += 1) {
      reply.push(await viaReply(n));
      script.push(await viaScript(n));
    }
    out.push({ bytes: n, reply: spread(reply), script: spread(script) });
  }
  handlers.report.postMessage(JSON.stringify(out));
})();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  for (long size : {262144L, 4194304L, 33554432L})
    g_json[size] = nlohmann::json(LogText(size)).dump();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  g_object_unref(settings);
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(g_view);
  g_signal_connect(ucm, "script-message-with-reply-received::reply", G_CALLBACK(OnReply), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "reply", nullptr);
  g_signal_connect(ucm, "script-message-received::push", G_CALLBACK(OnPush), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "push");
  g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(OnReport), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "report");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string page = kPage;
  page.replace(page.find("ROUNDS"), 6, std::to_string(rounds));
  webkit_web_view_load_html(g_view, page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(ctx);
  return 0;
}

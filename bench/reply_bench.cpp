// The floors of a large answer: a log text of 256 KiB, 4 MiB and 32 MiB, as
// JSON text, delivered to a page in the smallest GTK+WebKit window (the
// libraries of the launcher, no shell) by each route WebKit offers. The
// page asks with a script message with reply, as a bound call does, and
// ends with the value parsed in its hands:
//   reply    the message's reply carries the JSON text; JSON.parse;
//   literal  evaluate_javascript of "take(<JSON>)", then an empty reply;
//   text     evaluate_javascript of "take(JSON.parse(<JSON as a string>))",
//            then an empty reply;
//   args     call_async_javascript_function with the JSON text as its one
//            string argument and JSON.parse in its body, then an empty
//            reply;
//   fetch    the reply names an address of a custom scheme, which the page
//            fetches and reads with Response.json().
//   pieces   call_async_javascript_function once for each 4 MiB of the
//            JSON text, all at once, each piece kept by the page; the
//            last joins them and parses the whole; then an empty reply.
// WebKitGTK 2.50 keeps every string argument of
// call_async_javascript_function in this process for good, so the args and
// pieces routes leave their text behind each time (the shell hands large
// answers over as script string literals instead).
// Each is timed on the native side, from the page's request to the page's
// report that it holds the value (microseconds; the page's own clock has a
// resolution of 1 ms), and the UI process's peak resident memory above its
// level at the request is taken in the same span. The routes alternate
// within each round; rounds of each size in turn.
//   reply_bench [rounds] [route,...]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/side_by_side.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<long> g_sizes = {262144L, 4194304L, 33554432L};
std::map<long, std::string> g_json;  // size -> JSON text of a log text of that size
WebKitWebView* g_view = nullptr;
Clock::time_point g_t0;
morvi::bench::ResidentPeak g_peak;
// route -> size -> rounds of {ms, peak KiB}
std::map<std::string, std::map<long, std::vector<std::pair<double, double>>>> g_figures;

std::string LogText(size_t size) {
  std::string text;
  text.reserve(size + 80);
  for (int i = 0; text.size() < size; ++i)
    text += "2026-12-31T05:00:00 [Client] INFO a line of the client's log, number " +
            std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

std::string Text(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void ReplyText(WebKitScriptMessageReply* reply, JSCContext* js, const char* text) {
  JSCValue* answer = jsc_value_new_string(js, text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void AnswerEmpty(GObject*, GAsyncResult*, gpointer user) {
  auto* p = static_cast<Pending*>(user);
  ReplyText(p->reply, p->js, "");
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  delete p;
}

// The page's request "route size".
gboolean OnAsk(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
               gpointer) {
  std::istringstream in(Text(value));
  std::string route;
  long size = 0;
  in >> route >> size;
  g_peak.Restart();
  g_t0 = Clock::now();
  JSCContext* js = jsc_value_get_context(value);
  const std::string& text = g_json[size];
  if (route == "reply") {
    ReplyText(reply, js, text.c_str());
    return TRUE;
  }
  if (route == "fetch") {
    ReplyText(reply, js, ("benchreply://bench/data/" + std::to_string(size)).c_str());
    return TRUE;
  }
  auto* pending =
      new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
  if (route == "pieces") {
    constexpr size_t kPiece = size_t{4} << 20;
    for (size_t at = 0; at < text.size(); at += kPiece) {
      auto* piece = new std::string(text.substr(at, kPiece));
      GVariant* string = g_variant_new_from_data(
          G_VARIANT_TYPE_STRING, piece->c_str(), piece->size() + 1, TRUE,
          [](gpointer p) { delete static_cast<std::string*>(p); }, piece);
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert_value(&dict, "t", string);
      const bool last = at + kPiece >= text.size();
      webkit_web_view_call_async_javascript_function(
          g_view,
          last ? "part(t); take(JSON.parse(whole())); return true;" : "part(t); return true;", -1,
          g_variant_dict_end(&dict), nullptr, nullptr, nullptr, last ? AnswerEmpty : nullptr,
          last ? pending : nullptr);
    }
    return TRUE;
  }
  if (route == "args") {
    GVariant* string = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text.c_str(), text.size() + 1,
                                               TRUE, nullptr, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "t", string);
    webkit_web_view_call_async_javascript_function(g_view, "take(JSON.parse(t)); return true;", -1,
                                                   g_variant_dict_end(&dict), nullptr, nullptr,
                                                   nullptr, AnswerEmpty, pending);
    return TRUE;
  }
  std::string script;
  if (route == "literal") {
    script = "take(" + text + ")";
  } else {
    script = "take(JSON.parse(" + nlohmann::json(text).dump() + "))";
  }
  webkit_web_view_evaluate_javascript(g_view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, AnswerEmpty, pending);
  return TRUE;
}

// The page holds the value: "route size".
void OnDone(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g_t0).count();
  const double peak = static_cast<double>(g_peak.AboveStartKib());
  std::istringstream in(Text(webkit_javascript_result_get_js_value(result)));
  std::string route;
  long size = 0;
  bool warm = false;
  in >> route >> size >> warm;
  if (!warm) g_figures[route][size].push_back({ms, peak});
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void OnReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const std::string error = Text(webkit_javascript_result_get_js_value(result));
  if (!error.empty()) {
    (void)std::fprintf(stderr, "reply_bench: %s\n", error.c_str());
    std::exit(1);
  }
  for (long size : g_sizes) {
    const auto& reply = g_figures["reply"][size];
    for (const auto& [route, sizes] : g_figures) {
      auto it = sizes.find(size);
      if (it == sizes.end()) continue;
      std::vector<double> ms, kib, ratio;
      for (size_t i = 0; i < it->second.size(); ++i) {
        ms.push_back(it->second[i].first);
        kib.push_back(it->second[i].second);
        if (i < reply.size()) ratio.push_back(it->second[i].first / reply[i].first);
      }
      (void)std::printf(
          "bare WebKitGTK, %5.2f MiB of JSON text, %-7s %8.2f ms (min %8.2f, max %8.2f); "
          "against reply min/median/max %.2f/%.2f/%.2f; UI process peak +%.1f MiB "
          "(%.2fx)\n",
          static_cast<double>(size) / 1048576.0, route.c_str(), Median(ms),
          *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
          *std::min_element(ratio.begin(), ratio.end()), Median(ratio),
          *std::max_element(ratio.begin(), ratio.end()), Median(kib) / 1024.0,
          Median(kib) * 1024.0 / static_cast<double>(size));
    }
  }
  (void)std::fflush(stdout);
  gtk_main_quit();
}

constexpr const char* kPage = R"(<!doctype html><html><body><script>
const sizes = SIZES;
const rounds = ROUNDS;
const routes = ROUTES;
const handlers = window.webkit.messageHandlers;
let held = null;
window.take = (v) => { held = v; };
let parts = [];
window.part = (t) => { parts.push(t); };
window.whole = () => { const w = parts.join(''); parts = []; return w; };
const deliver = async (route, n, warm) => {
  held = null;
  const answer = await handlers.ask.postMessage(route + ' ' + n);
  let v;
  if (route === 'reply') v = JSON.parse(answer);
  else if (route === 'fetch') v = await (await fetch(answer)).json();
  else v = held;
  held = null;
  if (typeof v !== 'string' || v.length !== n) throw new Error(route + ': short answer');
  handlers.done.postMessage(route + ' ' + n + ' ' + (warm ? 1 : 0));
};
(async () => {
  for (const n of sizes) {
    for (const r of routes) await deliver(r, n, true);
    for (let i = 0; i < rounds; i += 1)
      for (const r of routes) await deliver(r, n, false);
  }
  handlers.report.postMessage('');
})().catch((e) => handlers.report.postMessage(String(e && e.message || e)));
</script></body></html>)";

std::string g_page;

// The page, and the answers of the fetch route.
void OnScheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GInputStream* stream = nullptr;
  const char* type = "text/html";
  gint64 length = 0;
  if (path.starts_with("/data/")) {
    const std::string& text = g_json[std::atol(path.c_str() + 6)];
    stream =
        g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
    length = static_cast<gint64>(text.size());
    type = "application/json";
  } else {
    stream = g_memory_input_stream_new_from_data(g_page.data(), static_cast<gssize>(g_page.size()),
                                                 nullptr);
    length = static_cast<gint64>(g_page.size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string routes = argc > 2 ? argv[2] : "reply,literal,text,args,fetch";
  if (argc > 3) {
    g_sizes.clear();
    std::istringstream in(argv[3]);
    for (std::string n; std::getline(in, n, ',');) g_sizes.push_back(std::atol(n.c_str()));
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  for (long size : g_sizes) g_json[size] = nlohmann::json(LogText(size)).dump();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(ctx, "benchreply", OnScheme, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  g_object_unref(settings);
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(g_view);
  g_signal_connect(ucm, "script-message-with-reply-received::ask", G_CALLBACK(OnAsk), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ask", nullptr);
  g_signal_connect(ucm, "script-message-received::done", G_CALLBACK(OnDone), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "done");
  g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(OnReport), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "report");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string list = "[";
  for (size_t start = 0; start < routes.size();) {
    size_t end = routes.find(',', start);
    if (end == std::string::npos) end = routes.size();
    list += (list.size() > 1 ? ",'" : "'") + routes.substr(start, end - start) + "'";
    start = end + 1;
  }
  list += "]";
  g_page = kPage;
  g_page.replace(g_page.find("ROUNDS"), 6, std::to_string(rounds));
  g_page.replace(g_page.find("ROUTES"), 6, list);
  std::string sizes = "[";
  for (long n : g_sizes) sizes += (sizes.size() > 1 ? "," : "") + std::to_string(n);
  g_page.replace(g_page.find("SIZES"), 5, sizes + "]");
  webkit_web_view_load_uri(g_view, "benchreply://bench/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(ctx);
  return 0;
}

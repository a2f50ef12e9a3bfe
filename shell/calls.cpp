// Call dispatch: a bound call from the page runs on a worker and its answer
// goes back on the main thread.
#include "shell/shell_internal.h"

namespace morvi::shell_internal {

using nlohmann::json;

// ---------- Bound calls ----------

struct CallJob : Job {
  std::string message;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;

  ~CallJob() override {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }

  void RunOnWorker(Run& run) override {
    run.started.Wait();
    auto call = DecodeCall(message, run.methods);
    Result<json> result =
        call ? RunCall(*run.app, *call) : Result<json>(std::unexpected(call.error()));
    std::string text = result ? JsonText(*result) : result.error().Text();
    bool ok = result.has_value();
    auto* r = reply;
    auto* ctx = js;
    reply = nullptr;
    js = nullptr;
    auto answer = [r, ctx, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* value = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(r, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(r, text.c_str());
      }
      webkit_script_message_reply_unref(r);
      g_object_unref(ctx);
    };
    auto drop = [r, ctx] {
      webkit_script_message_reply_unref(r);
      g_object_unref(ctx);
    };
    // Once the shell has closed, the reply is left alone: WebKit objects
    // are only touched on the main thread.
    run.core->Post(std::move(answer), std::move(drop));
    run.WorkDone();
  }
};

gboolean OnCallMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer user) {
  auto& run = *static_cast<Run*>(user);
  auto job = std::make_unique<CallJob>();
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    job->message = text ? text : "";
    g_free(text);
  }
  job->reply = webkit_script_message_reply_ref(reply);
  job->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Submit(run, std::move(job));
  return TRUE;
}

}  // namespace morvi::shell_internal

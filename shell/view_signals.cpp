// Web-view signals (navigation policy, new windows, context menu, load,
// first frame, crashes, close) and the automation session.
#include "shell/shell_internal.h"

namespace morvi::shell_internal {

using nlohmann::json;

// ---------- Web view signals ----------

bool IsAppAddress(const char* uri) {
  // A null address counts as foreign. This test must come first, because building a string_view
  // from null is undefined.
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin = std::string(kAppOrigin) + "/";
  return u == kAppOrigin || u.starts_with(origin);
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  // TRUE tells WebKit that the decision was made here, so each branch returning it must first call
  // use or ignore. FALSE leaves the other decision types to WebKit's default.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      if (IsAppAddress(uri) || (uri && std::string_view(uri) == "about:blank")) {
        webkit_policy_decision_use(decision);
      } else {
        // Only the address without its query or fragment: those may carry
        // a token.
        std::string shown = uri ? uri : "(none)";
        // With neither character present, find_first_of gives npos and substr keeps the whole
        // text; "/a?b=1#c" becomes "/a".
        shown = shown.substr(0, shown.find_first_of("?#"));
        AppendLauncherLog("refused navigation to " + shown);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Null tells WebKit that no view was made for the request, so a page's attempt to open a window
// gets none.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// TRUE suppresses the menu, hence the negation: over a text field the hit test is true, the
// handler returns FALSE and the menu appears.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer) {
  // Only editable fields keep their menu (cut, copy, paste).
  return !webkit_hit_test_result_context_is_editable(hit);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  if (event == WEBKIT_LOAD_STARTED) {
    // The new document has to send its own "domready" before the page counts as ready again. The
    // first-frame flag is not reset, so a reload does not report a second first frame.
    run.core->SetPageReady(false);
    run.loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    run.loaded = true;
    // The page may have finished painting before this event, and then no further draw need follow.
    // Asking for one makes sure OnDrawAfter runs with loaded set.
    if (run.core->options().on_first_frame && !run.first_frame_reported)
      gtk_widget_queue_draw(GTK_WIDGET(run.core->view));
  }
}

gboolean OnDrawAfter(GtkWidget*, cairo_t*, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  if (run.loaded && !run.first_frame_reported) {
    // Set before the callback, so that a draw caused by the callback cannot report the frame
    // twice.
    run.first_frame_reported = true;
    run.core->options().on_first_frame();
  }
  return FALSE;
}

gboolean OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  AppendLauncherLog(std::string("the web view's page process ") + why);
  return FALSE;
}

void OnClose(WebKitWebView*, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  // OnDestroy clears this pointer, so a close arriving after it does nothing.
  if (run.core->window) gtk_widget_destroy(GTK_WIDGET(run.core->window));
}

void OnDestroy(GtkWidget*, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  // Handlers that can still run, such as OnClose and OnWindowMessage, test the window pointer, so
  // it must not outlive the widget.
  run.core->window = nullptr;
  run.core->view = nullptr;
  // gtk_main_quit is only valid inside a running main loop.
  if (gtk_main_level() > 0) gtk_main_quit();
}

WebKitWebView* OnAutomationCreateWebView(WebKitAutomationSession*, gpointer user) {
  return static_cast<Run*>(user)->core->view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
  auto& run = *static_cast<Run*>(user);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, run.core->options().program_name.c_str());
  webkit_application_info_set_version(info, 3, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info; this gives back the one from
  // webkit_application_info_new.
  webkit_application_info_unref(info);
  // The session gets a plain pointer to the run, which must therefore outlive the signal
  // connection.
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationCreateWebView), &run);
}

}  // namespace morvi::shell_internal

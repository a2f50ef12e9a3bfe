// Window, close and notification methods.
#include "app/window_methods.h"

#include "app/app.h"
#include "app/core/bound.h"
#include "app/core/settings.h"
#include "app/notifications.h"
#include "game/install_lock.h"

namespace morvi {

std::string RequestCloseWith(const std::shared_ptr<ShellContext>& shell) {
  auto hide = [&shell] {
    if (shell) shell->HideWindow();
    return std::string("hidden");
  };
  if (game::IsGameClientRunning()) return hide();
  const std::string action = Settings().Get().close_action;
  if (action == "exit") return "quit";
  if (action == "tray") return hide();
  return "quit";
}

std::string RequestClose(CallContext& call) { return RequestCloseWith(call.shared_shell()); }

void ShowWindow(CallContext& call) {
  auto shell = call.shared_shell();
  if (!shell) return;
  shell->ShowWindow();
  shell->UnminimiseWindow();
}

void SetLastTab(CallContext&, std::string view) {
  if (view.empty() || Settings().Get().last_tab == view) return;
  Settings().UpdateAndSave([&view](StoredSettings& s) { s.last_tab = view; });
}

std::string LastTab(CallContext&) { return Settings().Get().last_tab; }

void ShowToast(CallContext&, std::string title, std::string message) {
  PushDesktopNotification(title, message);
}

void ShowPrivacyNotice(const std::shared_ptr<ShellContext>& shell) {
  if (!shell || Settings().Get().privacy_notice_seen) return;
  // Test and set in one step, so two calls at once show one dialog.
  bool first = false;
  Settings().UpdateAndSave([&first](StoredSettings& s) {
    first = !s.privacy_notice_seen;
    s.privacy_notice_seen = true;
  });
  if (!first) return;
  (void)shell->InfoDialog(kPrivacyNoticeTitle, kPrivacyNoticeMessage, kPrivacyNoticeButton);
}

void ShowPrivacyNoticeIfNeeded(CallContext& call) { ShowPrivacyNotice(call.shared_shell()); }

}  // namespace morvi

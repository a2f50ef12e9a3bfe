// Window, close, last-tab and privacy-notice methods of the interface.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/core/shell_context.h"

namespace morvi {

class CallContext;

// The privacy notice shown once per installation.
inline constexpr const char* kPrivacyNoticeTitle = "Morvi Launcher and your privacy";
inline constexpr const char* kPrivacyNoticeButton = "Got it";
inline constexpr const char* kPrivacyNoticeMessage =
    "The launcher sends a random installation identifier with sign-ins and support reports, "
    "and keeps its logs in the Morvi folder of your home. Support reports are only sent "
    "when you submit them.";

// Shows the privacy notice unless it was seen before or there is no shell.
// The seen flag is saved before the dialog opens, so the notice can never
// appear twice, even when the launcher ends while it is open.
void ShowPrivacyNotice(const std::shared_ptr<ShellContext>& shell);

// What the close button does: hides the window (when there is a shell) and
// answers "hidden" while the game runs or the close action is "tray";
// otherwise answers "quit" and leaves quitting to the interface.
std::string RequestCloseWith(const std::shared_ptr<ShellContext>& shell);

// Bound.
std::string RequestClose(CallContext& call);
void ShowWindow(CallContext& call);
void SetLastTab(CallContext& call, std::string view);
std::string LastTab(CallContext& call);
void ShowToast(CallContext& call, std::string title, std::string message);
void ShowPrivacyNoticeIfNeeded(CallContext& call);

}  // namespace morvi

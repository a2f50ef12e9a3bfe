// Desktop notifications through the session bus's notification service.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi {

// The application name that notifications carry.
inline constexpr const char* kNotificationAppName = "Morvi Launcher";

// Shows a notification with the season's icon. Never fails: without a
// session bus or a notification service the notification is dropped and one
// "toast: " line goes to the launcher log.
void PushDesktopNotification(const std::string& title, const std::string& message);

// Sends one notification to org.freedesktop.Notifications on the bus at
// `bus_address`; returns the failure when it was not delivered.
Status SendDesktopNotification(const std::string& bus_address, const std::string& title,
                               const std::string& message, const std::string& icon_path);

// The PNG of the current season in the launcher's icons folder, or "" when
// that file is not there.
std::string NotificationIconPath();

}  // namespace morvi

#include "app/notifications.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "app/core/launcher_log.h"
#include "app/season_icon.h"

namespace morvi {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

std::string TakeMessage(GError* error, const char* fallback) {
  std::unique_ptr<GError, GErrorFree> owned(error);
  return owned ? owned->message : fallback;
}

}  // namespace

std::string NotificationIconPath() {
  std::string path = SeasonIconPath(CurrentSeason(CurrentZoneTime()), "png");
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

Status SendDesktopNotification(const std::string& bus_address, const std::string& title,
                               const std::string& message, const std::string& icon_path) {
  if (bus_address.empty()) return Fail("no session bus");
  GError* error = nullptr;
  // A connection of our own: the shared session connection would end the
  // whole process if the bus went away.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return Fail("session bus unreachable", Error(TakeMessage(error, "unknown error")));
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", kNotificationAppName, 0u, icon_path.c_str(), title.c_str(),
                    message.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply)
    return Fail("notification service refused", Error(TakeMessage(error, "unknown error")));
  g_variant_unref(reply);
  return {};
}

void PushDesktopNotification(const std::string& title, const std::string& message) {
  std::string address;
  GError* error = nullptr;
  if (gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    address = a;
    g_free(a);
  } else {
    AppendLauncherLog("toast: no session bus: " + TakeMessage(error, "unknown error"));
    return;
  }
  if (auto st = SendDesktopNotification(address, title, message, NotificationIconPath()); !st)
    AppendLauncherLog("toast: " + st.error().Text());
}

}  // namespace morvi

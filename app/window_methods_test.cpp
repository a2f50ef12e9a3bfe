#include "app/window_methods.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "app/notifications.h"
#include "game/install_lock.h"
#include "testing/bounded_wait.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;

class WindowMethodsTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    Settings().Replace(StoredSettings{});
    game::GameClientRunning().store(0);
  }
  void TearDown() override {
    game::GameClientRunning().store(0);
    Settings().Replace(StoredSettings{});
    TempHomeTest::TearDown();
  }
  fs::path SettingsFile() const { return DataDir() / "config.json"; }

  CallContext call_;
};

TEST_F(WindowMethodsTest, RequestCloseFollowsGameAndCloseAction) {
  struct Case {
    bool game_running;
    std::string close_action;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {true, "exit", "hidden"}, {true, "", "hidden"},     {false, "tray", "hidden"},
      {false, "exit", "quit"},  {false, "", "quit"},      {false, "Tray", "quit"},
      {false, "EXIT", "quit"},  {false, "tray ", "quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("running=" + std::to_string(c.game_running) + " action='" + c.close_action + "'");
    Settings().Update([&](StoredSettings& s) { s.close_action = c.close_action; });
    game::GameClientRunning().store(c.game_running ? 1 : 0);
    auto shell = std::make_shared<testing::RecordingShell>();
    EXPECT_EQ(RequestCloseWith(shell), c.answer);
    const auto calls = shell->calls();
    if (c.answer == "hidden") {
      EXPECT_EQ(calls, std::vector<std::string>{"hide"});
    } else {
      EXPECT_TRUE(calls.empty());  // quitting is the interface's step
    }
    // Before start-up there is no shell: the answer is the same, nothing hides.
    EXPECT_EQ(RequestCloseWith(nullptr), c.answer);
    EXPECT_EQ(RequestClose(call_), c.answer);
  }
}

TEST_F(WindowMethodsTest, SetLastTabWritesOnlyOnChange) {
  SetLastTab(call_, "news");
  ASSERT_TRUE(fs::exists(SettingsFile()));
  EXPECT_EQ(LastTab(call_), "news");
  EXPECT_EQ(LoadSettingsFile().last_tab, "news");

  // Unchanged or empty: the file is not written again.
  fs::remove(SettingsFile());
  SetLastTab(call_, "news");
  SetLastTab(call_, "");
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_EQ(LastTab(call_), "news");

  SetLastTab(call_, "map");
  EXPECT_TRUE(fs::exists(SettingsFile()));
  EXPECT_EQ(LoadSettingsFile().last_tab, "map");
  EXPECT_EQ(LastTab(call_), "map");
}

// A shell whose dialog looks at the settings file while it is open.
class DialogShell : public testing::RecordingShell {
 public:
  Status InfoDialog(const std::string& title, const std::string& message,
                    const std::string& button) override {
    flag_on_disk_while_open = LoadSettingsFile().privacy_notice_seen;
    return RecordingShell::InfoDialog(title, message, button);
  }
  bool flag_on_disk_while_open = false;
};

TEST_F(WindowMethodsTest, PrivacyNoticeShowsOnceAndIsSavedBeforeTheDialog) {
  ShowPrivacyNotice(nullptr);  // no shell: nothing happens, nothing is marked
  EXPECT_FALSE(Settings().Get().privacy_notice_seen);

  auto shell = std::make_shared<DialogShell>();
  ShowPrivacyNotice(shell);
  ShowPrivacyNotice(shell);
  ASSERT_EQ(shell->calls().size(), 1u);
  EXPECT_EQ(shell->calls()[0], std::string("dialog:") + kPrivacyNoticeTitle + ":" +
                                   kPrivacyNoticeMessage + ":[Got it]");
  // Saved before the dialog opened: a launcher that ends while the dialog is
  // still open never shows it again.
  EXPECT_TRUE(shell->flag_on_disk_while_open);

  // The next run reads the flag from the file.
  Settings().Replace(LoadSettingsFile());
  ShowPrivacyNotice(shell);
  EXPECT_EQ(shell->calls().size(), 1u);
}

TEST_F(WindowMethodsTest, ConcurrentPrivacyNoticeRequestsShowOneDialog) {
  auto shell = std::make_shared<testing::RecordingShell>();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { ShowPrivacyNotice(shell); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shell->calls().size(), 1u);
}

// A private session bus with a stand-in notification service.
class NotificationServiceTest : public testing::TempHomeTest {
 protected:
  struct Received {
    std::string app_name, icon, summary, body;
  };

  void SetUp() override {
    TempHomeTest::SetUp();
    GError* error = nullptr;
    // The bus dies with this process, even one a sanitizer ends early, and
    // holds none of its output open: a daemon left behind would keep the
    // test runner waiting for the end of the output.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_set_child_setup(
        launcher, [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
    daemon_ = g_subprocess_launcher_spawn(launcher, &error, "dbus-daemon", "--session", "--nofork",
                                          "--nopidfile", "--print-address=1", nullptr);
    g_object_unref(launcher);
    ASSERT_NE(daemon_, nullptr) << (error ? error->message : "");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    ASSERT_NE(line, nullptr);
    address_ = line;
    g_free(line);
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
  }

  void TearDown() override {
    StopService();
    if (daemon_) {
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    if (old_address_)
      setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    TempHomeTest::TearDown();
  }

  // Owns org.freedesktop.Notifications on the private bus and answers Notify
  // from its own thread and main context.
  void StartService() {
    std::unique_lock lock(mu_);
    service_ = std::thread([this] { RunService(); });
    ASSERT_TRUE(cv_.wait_for(lock, testing::kWaitBound, [this] { return service_ready_; }))
        << "the notification service did not start";
    ASSERT_TRUE(service_ok_);
  }

  void StopService() {
    if (!service_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      if (loop_) g_main_loop_quit(loop_);
    }
    service_.join();
  }

  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

  std::string LauncherLog() {
    std::ifstream in(LauncherLogPath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string address_;

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer self_ptr) {
    auto* self = static_cast<NotificationServiceTest*>(self_ptr);
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Unknown", "no");
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                  nullptr, nullptr);
    {
      std::lock_guard lock(self->mu_);
      self->received_.push_back({app, icon, summary, body});
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  void RunService() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = conn != nullptr;
    guint reg = 0;
    GDBusNodeInfo* node = nullptr;
    if (ok) {
      g_dbus_connection_set_exit_on_close(conn, FALSE);
      node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
          "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&OnCall, nullptr, nullptr, {}};
      reg = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = reg != 0 && r != nullptr;
      if (r) g_variant_unref(r);
    }
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lock(mu_);
      loop_ = loop;
      service_ready_ = true;
      service_ok_ = ok;
    }
    cv_.notify_all();
    if (ok) g_main_loop_run(loop);
    {
      std::lock_guard lock(mu_);
      loop_ = nullptr;
    }
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (error) g_error_free(error);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  GSubprocess* daemon_ = nullptr;
  std::optional<std::string> old_address_;
  std::thread service_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool service_ready_ = false;
  bool service_ok_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<Received> received_;
};

TEST_F(NotificationServiceTest, ToastReachesTheNotificationService) {
  StartService();
  // The season's icon is passed when the icon files are installed.
  fs::create_directories(DataDir() / "icons");
  for (const char* season : {"default", "halloween", "winter"})
    std::ofstream(DataDir() / "icons" / (std::string(season) + ".png")) << "png";
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

  CallContext call;
  ShowToast(call, "Morvi update", "Servers restart at <b>noon</b> & later");
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app_name, kNotificationAppName);
  EXPECT_EQ(got[0].summary, "Morvi update");
  EXPECT_EQ(got[0].body, "Servers restart at <b>noon</b> & later");
  EXPECT_EQ(got[0].icon, NotificationIconPath());
  EXPECT_EQ(fs::path(got[0].icon).parent_path(), DataDir() / "icons");
  EXPECT_EQ(LauncherLog().find("toast:"), std::string::npos);
}

TEST_F(NotificationServiceTest, MissingBusOrServiceLogsOneLine) {
  struct Case {
    std::string name;
    std::string bus;
  };
  const std::vector<Case> cases = {
      {"no notification service", address_},
      {"no session bus", "unix:path=/nonexistent/morvi-test-bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(LauncherLogPath());
    setenv("DBUS_SESSION_BUS_ADDRESS", c.bus.c_str(), 1);
    PushDesktopNotification("Morvi update", "hello");
    std::string log = LauncherLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(" toast: "), std::string::npos) << log;
  }
  EXPECT_TRUE(NotificationIconPath().empty());  // no icon files installed here
}

}  // namespace
}  // namespace morvi

// A fixture for tests of the session and the methods around it: a temp
// HOME, the stand-in keyring and URL opener on PATH, a fake backend the
// client talks to, a recording shell, and a fresh settings record and
// session. Without App: a test program of a folder calls that folder's
// methods (FolderSessionTest); testing/session_fixture.h adds App and all
// the methods.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/core/bound.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "backend/fake_keyring.h"
#include "backend/request_hooks.h"
#include "backend/session.h"
#include "testing/fake_backend.h"
#include "testing/files.h"
#include "testing/recording_shell.h"
#include "testing/stand_in_opener.h"
#include "testing/temp_home.h"

namespace morvi::testing {

class SessionTestBase : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    keyring_ = std::make_unique<FakeKeyring>(root_ / "keyring");
    opener_ = std::make_unique<StandInOpener>();
    backend_ = std::make_unique<FakeBackend>();
    backend_->UseAsBackend();
    shell_ = std::make_shared<RecordingShell>();
    SetCurrentShell(shell_);
    api::SetRequestHooks(LauncherRequestHooks());
    Settings().Replace(StoredSettings{});
  }
  void TearDown() override {
    Settings().Replace(StoredSettings{});
    SetCurrentShell(nullptr);
    backend_.reset();
    opener_.reset();
    keyring_.reset();
    TempHomeTest::TearDown();
  }

  // The bound methods the test calls.
  virtual const MethodRegistry& Methods() const = 0;

  // Calls a bound method the way the interface does.
  Result<nlohmann::json> Call(const std::string& name,
                              nlohmann::json args = nlohmann::json::array()) {
    CallContext call(shell_, {}, &SessionNow);
    return Methods().Call(call, name, args);
  }
  // The same, with the keys in the order the method's record wrote them.
  Result<nlohmann::ordered_json> CallOrdered(const std::string& name,
                                             nlohmann::json args = nlohmann::json::array()) {
    CallContext call(shell_, {}, &SessionNow);
    return Methods().CallOrdered(call, name, args);
  }

  // Puts a session in place as a sign-in would.
  void SignIn(const std::string& token, const User& user, bool remember_me = true) {
    OpenSession(token, user, [&](StoredSettings& s) {
      s.username = user.email;
      s.remember_me = remember_me;
    });
  }

  static User MakeUser(int64_t id, const std::string& email) {
    User u;
    u.id = id;
    u.name = "Player " + std::to_string(id);
    u.email = email;
    u.game_username = "player" + std::to_string(id);
    u.roles = {"player"};
    u.effective_role = "player";
    u.active = true;
    return u;
  }

  // A session token long enough for the keyring.
  static std::string Token(const std::string& tag) { return "tok-" + tag + std::string(40, 'x'); }

  std::string LauncherLog() const { return ReadFileText(LauncherLogPath()); }
  nlohmann::json SettingsFileJson() const {
    return nlohmann::json::parse(ReadFileText(DataDir() / "config.json"), nullptr, false);
  }

  // A fresh session for each test.
  Scoped<SessionMemory> session_;
  Scoped<AuthRequiredNotice> auth_notice_;
  std::unique_ptr<FakeKeyring> keyring_;
  std::unique_ptr<StandInOpener> opener_;
  std::unique_ptr<FakeBackend> backend_;
  std::shared_ptr<RecordingShell> shell_;
};

// The fixture for a test program of one or more folders: the bound methods
// of those folders alone, without App.
template <void (*... Register)(MethodRegistry&)>
class FolderSessionTest : public SessionTestBase {
 protected:
  const MethodRegistry& Methods() const override {
    static const MethodRegistry registry = [] {
      MethodRegistry r;
      (Register(r), ...);
      return r;
    }();
    return registry;
  }
};

}  // namespace morvi::testing

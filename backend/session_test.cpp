#include "backend/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/methods.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;

class SessionStateTest : public testing::FolderSessionTest<&RegisterBackendMethods> {};

// Writers open and close sessions whose token names the user's id; readers
// must never see a token with another user's id, a token without a user or
// a user without a token.
TEST_F(SessionStateTest, ConcurrentReadersSeeTokenAndUserTogether) {
  keyring_->SetMode("missing");  // keep the keyring quick; it is not what is tested
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        SessionState s = CurrentSession();
        if (s.token.empty() != !s.user.has_value()) {
          ++mismatches;
        } else if (s.user && s.token != Token(std::to_string(s.user->id))) {
          ++mismatches;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 1; w <= 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i) {
        int64_t id = w * 100 + i;
        OpenSession(Token(std::to_string(id)), MakeUser(id, "u@morvi.gg"));
        if (i % 3 == 0) {
          CloseSession();
        } else if (i % 3 == 1) {
          DropSession(Token(std::to_string(id)));
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(SessionStateTest, DropAndConfirmOnlyTouchTheTokenTheyChecked) {
  SignIn(Token("new"), MakeUser(2, "new@morvi.gg"));
  // A revalidation of an older token finishes after a new sign-in.
  EXPECT_FALSE(DropSession(Token("old")));
  EXPECT_FALSE(ConfirmSession(Token("old"), MakeUser(1, "old@morvi.gg")));
  auto s = CurrentSession();
  EXPECT_EQ(s.token, Token("new"));
  ASSERT_TRUE(s.user);
  EXPECT_EQ(s.user->id, 2);

  EXPECT_TRUE(DropSession(Token("new")));
  EXPECT_EQ(CurrentSession().token, "");
  EXPECT_FALSE(CurrentUser());
}

TEST(LoginResultJsonTest, LeavesOutEmptyFieldsAndRoundTrips) {
  LoginResult plain;
  EXPECT_EQ(json(plain),
            json({{"success", false},
                  {"two_factor_methods",
                   {{"device_key", false}, {"authenticator", false}, {"recovery", false}}}}));
  LoginResult full;
  full.needs_2fa = true;
  full.challenge = "c";
  full.two_factor_methods.recovery = true;
  User u;
  u.id = 12;
  u.permissions = {"game.devtools"};
  full.user = u;
  full.error = "e";
  json j = full;
  EXPECT_EQ(j["user"]["permissions"], json({"game.devtools"}));
  auto back = j.get<LoginResult>();
  EXPECT_EQ(json(back), j);

  // A user field of the wrong type makes the reply unreadable, not a zero.
  EXPECT_FALSE(DecodeReply<LoginReply>(json{{"user", {{"id", "twelve"}}}}, "test"));
  EXPECT_FALSE(DecodeReply<LoginReply>(json::array(), "test"));
}

TEST(AuthErrorMessageTest, MapsTheBackendsCodeNotATextThatLooksLikeOne) {
  auto from_backend = Error("banned").WithCode(ErrorCode::kHttp).WithBackendCode("banned");
  EXPECT_EQ(AuthErrorMessage(from_backend), "This account is banned.");
  // A failure whose text happens to be a code is shown as it is.
  EXPECT_EQ(AuthErrorMessage(Error("banned")), "banned");
  auto unknown = Error("Name taken").WithCode(ErrorCode::kHttp).WithBackendCode("Name taken");
  EXPECT_EQ(AuthErrorMessage(unknown), "Name taken");
}

}  // namespace
}  // namespace morvi

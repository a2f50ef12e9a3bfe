#include <gtest/gtest.h>

#include "backend/endpoints.h"
#include "testing/session_fixture.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::JsonReply;

class DesktopMethodsTest : public testing::SessionTest {
 protected:
  std::string Site(const std::string& target) {
    std::string base = MORVI_SITE_URL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + target;
  }
};

TEST_F(DesktopMethodsTest, HandoffOpensTheSignedInPageOrTheFallback) {
  const std::string target = "/user/profile#discord";
  // Signed out: the plain page, no request.
  ASSERT_TRUE(Call("OpenWithHandoff", {target}));
  EXPECT_EQ(opener_->Opened(1).back(), Site(target));
  EXPECT_EQ(backend_->RequestCount(), 0u);

  SignIn(Token("hand"), MakeUser(1, "me@morvi.gg"));
  backend_->On(endpoints::kHandoff,
               JsonReply({{"url", "https://morvi.gg/handoff?code=abc"}, {"expires_in", 60}}));
  ASSERT_TRUE(Call("OpenWithHandoff", {target}));
  EXPECT_EQ(opener_->Opened(2).back(), "https://morvi.gg/handoff?code=abc");
  auto req = backend_->LastRequest();
  EXPECT_EQ(req.Json(), json({{"target", target}}));
  EXPECT_EQ(req.Header("Authorization"), "Bearer " + Token("hand"));

  // A reply without an address, and a failed request, fall back.
  backend_->On(endpoints::kHandoff, JsonReply({{"expires_in", 60}}));
  ASSERT_TRUE(Call("OpenWithHandoff", {target}));
  EXPECT_EQ(opener_->Opened(3).back(), Site(target));
  backend_->On(endpoints::kHandoff, JsonReply({{"error", "handoff disabled"}}, 500));
  ASSERT_TRUE(Call("OpenWithHandoff", {target}));
  EXPECT_EQ(opener_->Opened(4).back(), Site(target));
  EXPECT_NE(LauncherLog().find("handoff disabled"), std::string::npos);
}

TEST_F(DesktopMethodsTest, HandoffRefusesTargetsOffTheSite) {
  SignIn(Token("hand"), MakeUser(1, "me@morvi.gg"));
  for (std::string target :
       {"//evil.example/x", "/\\evil.example", "https://evil.example/", "profile", "/a\r\nb"}) {
    auto r = Call("OpenWithHandoff", {target});
    EXPECT_FALSE(r) << target;
  }
  // An empty target does nothing at all.
  EXPECT_TRUE(Call("OpenWithHandoff", {""}));
  EXPECT_EQ(backend_->RequestCount(), 0u);
  ASSERT_TRUE(Call("OpenExternal", {"https://morvi.gg/after"}));
  EXPECT_EQ(opener_->Opened(1), std::vector<std::string>{"https://morvi.gg/after"});
}

TEST_F(DesktopMethodsTest, DeveloperToolsAlwaysRefuseWithTheirReason) {
  auto signed_out = Call("OpenDeveloperTools");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().Text(), "Sign in to use the developer tools.");
  EXPECT_EQ(backend_->RequestCount(), 0u);

  SignIn(Token("dev"), MakeUser(2, "dev@morvi.gg"));
  User plain = MakeUser(2, "dev@morvi.gg");
  plain.permissions = {"game.admin-panel", "Game.devtools"};
  User permitted = plain;
  permitted.permissions.push_back("game.devtools");
  struct Case {
    testing::Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {JsonReply({{"user", json(plain)}}), "Your account may not use the developer tools."},
      {JsonReply({{"user", json(permitted)}}),
       "The developer tools cannot be opened in this launcher."},
      {JsonReply({{"error", "server down"}}, 500),
       "Developer tools: your access could not be checked: server down"},
  };
  for (const auto& c : cases) {
    backend_->On(endpoints::kCurrentUser, c.reply);
    auto r = Call("OpenDeveloperTools");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(backend_->LastRequest().Header("Authorization"), "Bearer " + Token("dev"));
  }
}

}  // namespace
}  // namespace morvi

#include "app/deep_link.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/core/instance.h"
#include "backend/endpoints.h"
#include "testing/session_fixture.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::JsonReply;

constexpr const char* kNothingPending = "No launcher link is waiting to be used.";

class DeepLinkTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    backend_->On(endpoints::kDeepLinkExchange,
                 JsonReply({{"token", Token("session")},
                            {"expires_at", "2027-01-01T00:00:00Z"},
                            {"user", json(MakeUser(8, "link@morvi.gg"))}}));
  }
  // The token the next ConsumeDeepLink sends, or "" when nothing is sent.
  std::string SentToken() {
    backend_->ClearRequests();
    auto r = Call("ConsumeDeepLink");
    EXPECT_TRUE(r);
    if (backend_->RequestCount() == 0) {
      EXPECT_EQ((*r)["error"], kNothingPending);
      return "";
    }
    EXPECT_EQ((*r)["success"], true);
    return backend_->LastRequest().Json().value("token", "?");
  }

  Scoped<PendingDeepLink> pending_;  // nothing pending yet
};

TEST_F(DeepLinkTest, PicksTheTokenOfTheFirstLink) {
  struct Case {
    std::vector<std::string> args;
    std::string token;
  };
  const std::vector<Case> cases = {
      {{"morvi://login?t=SECRET-A1"}, "SECRET-A1"},
      {{"MORVI:?t=SECRET-B2"}, "SECRET-B2"},
      {{"--automation", "morvi:?t=SECRET-C3", "morvi:?t=SECRET-C4"}, "SECRET-C3"},
      {{"morvi:?t=SECRET-D5&token=SECRET-D6"}, "SECRET-D5"},
      {{"morvi:?token=SECRET-E7&t=SECRET-E8"}, "SECRET-E8"},
      {{"morvi:?t=&token=SECRET-F9"}, "SECRET-F9"},
      {{"morvi:?token=SECRET%2BG+1"}, "SECRET+G 1"},
      {{"morvi"}, ""},
      {{"morv"}, ""},
      {{"https://morvi.gg/?t=SECRET-H2"}, ""},
      {{"morvi:"}, ""},
      {{"morvi://x?other=1"}, ""},
      // The first link is broken; the second is not looked at.
      {{"morvi://[SECRET-I3?t=SECRET-I4", "morvi:?t=SECRET-I5"}, ""},
      {{"morvi:%zzSECRET-J6?t=SECRET-J7"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ParseDeepLink(c.args);
    EXPECT_EQ(SentToken(), c.token);
  }
  // The log tells what happened without the tokens.
  std::string log = LauncherLog();
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("token of 9 characters"), std::string::npos) << log;
  EXPECT_NE(log.find("(bad host)"), std::string::npos) << log;
}

TEST_F(DeepLinkTest, TokensThatAreNotPrintableAsciiAreRefused) {
  const std::vector<std::string> links = {
      "morvi:?t=SECRET-K1%0D%0AInjected: 1",
      "morvi:?t=SECRET-K2%1B[31m",
      "morvi:?t=SECRET-K3%7F",
      "morvi:?t=SECRET-K4%C3%A9",
      std::string("morvi:?t=SECRET-K5\x1b[0m"),
      std::string("morvi:?t=SECRET-K6\r\nx"),
      // A NUL on the listener's line must not cut the token short.
      std::string("morvi:?t=SECRET-K7\0-rest", 25),
      "morvi:?t=SECRET-K8%00",
  };
  for (const auto& link : links) {
    SCOPED_TRACE(::testing::PrintToString(link));
    ParseDeepLink({link});
    EXPECT_EQ(SentToken(), "");
  }
  std::string log = LauncherLog();
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("not printable ASCII"), std::string::npos) << log;
}

TEST_F(DeepLinkTest, LinkArgumentsAreWipedFromTheCommandLine) {
  std::string prog = "morvi", flag = "--verbose", link = "MORVI://signin?t=SECRET-L1",
              other = "morvi-not-a-link";
  // As the kernel lays them out: consecutive, each ending in NUL.
  std::string block = prog + '\0' + flag + '\0' + link + '\0';
  std::vector<char*> argv = {block.data(), block.data() + prog.size() + 1,
                             block.data() + prog.size() + flag.size() + 2, nullptr};
  ParseDeepLink({flag, link});
  WipeDeepLinkArguments(3, argv.data());
  EXPECT_EQ(block.find("SECRET"), std::string::npos);
  EXPECT_EQ(block.size(), prog.size() + flag.size() + link.size() + 3);
  EXPECT_STREQ(argv[0], "morvi");
  EXPECT_STREQ(argv[1], "--verbose");
  EXPECT_EQ(std::string(argv[2]).size(), link.size());
  EXPECT_EQ(SentToken(), "SECRET-L1");  // parsed before the wipe
}

TEST(EarlyArgumentsTest, ALinkIsGoneBeforeTheProgramsFirstInitialiser) {
  const std::string link = "morvi://signin?t=EARLY-SECRET-7";
  const std::string probe = MORVI_EARLY_ARGS_PROBE;
  const std::string command = "'" + probe + "' --flag '" + link + "' plain";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[1024];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  ASSERT_EQ(::pclose(out), 0) << text;
  // The program's own initialiser already reads the link overwritten.
  const std::string seen = text.substr(0, text.find('\n'));
  EXPECT_EQ(seen, "initialiser: " + probe + " --flag " + std::string(link.size(), 'x') + " plain ");
  EXPECT_NE(text.find("\narg: --flag\narg: " + link + "\narg: plain\n"), std::string::npos) << text;
}

TEST_F(DeepLinkTest, ALaterLinkReplacesAPendingOne) {
  ParseDeepLink({"morvi:?t=" + Token("start")});
  ParseDeepLink({"morvi:?t=" + Token("listener")});
  ParseDeepLink({"morvi:?other=1"});  // without a token: the pending one stays
  EXPECT_EQ(SentToken(), Token("listener"));
}

TEST_F(DeepLinkTest, ExchangeSignsInAndSendsTheTokenOnce) {
  ParseDeepLink({"morvi:?t=" + Token("once")});
  auto r = Call("ConsumeDeepLink");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], true);
  EXPECT_EQ((*r)["user"]["email"], "link@morvi.gg");
  auto req = backend_->LastRequest();
  EXPECT_EQ(req.Json(), json({{"token", Token("once")}}));
  EXPECT_FALSE(req.HasHeader("Authorization"));
  auto s = CurrentSession();
  EXPECT_EQ(s.token, Token("session"));
  ASSERT_TRUE(s.user);
  EXPECT_EQ(s.user->id, 8);

  auto again = Call("ConsumeDeepLink");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, json({{"success", false},
                          {"two_factor_methods",
                           {{"device_key", false}, {"authenticator", false}, {"recovery", false}}},
                          {"error", kNothingPending}}));
  EXPECT_EQ(backend_->RequestsTo(endpoints::kDeepLinkExchange).size(), 1u);
}

TEST_F(DeepLinkTest, RefusalAndFailureUseTheTokenUp) {
  backend_->On(endpoints::kDeepLinkExchange, JsonReply({{"token", ""}, {"error", "link expired"}}));
  ParseDeepLink({"morvi:?t=" + Token("late")});
  auto r = Call("ConsumeDeepLink");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["success"], false);
  EXPECT_EQ((*r)["error"], "The launcher link was refused: link expired");

  backend_->On(endpoints::kDeepLinkExchange, JsonReply({{"error", "bad gateway"}}, 502));
  ParseDeepLink({"morvi:?t=" + Token("down")});
  r = Call("ConsumeDeepLink");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "The launcher link could not be used: bad gateway");
  EXPECT_EQ(Settings().Token(), "");

  EXPECT_EQ(SentToken(), "");  // nothing left to retry
}

}  // namespace
}  // namespace morvi

#include "support/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace morvi {
namespace {

const std::string kMarker(kSecretMarker);
const std::string kTokenMarker(kSessionTokenMarker);

TEST(RedactSupportText, MarkersHaveTheirFixedLengths) {
  EXPECT_EQ(kSessionTokenMarker.size(), 16u);
  EXPECT_EQ(kSecretMarker.size(), 14u);
}

TEST(RedactSupportText, ReplacesTheSessionTokenOnlyWhenLongerThanEight) {
  struct Case {
    std::string token;
    bool replaced;
  } cases[] = {{"", false}, {"abcdefg", false}, {"abcdefgh", false}, {"abcdefghi", true}};
  for (const auto& c : cases) {
    std::string text = "before " + c.token + " between " + c.token + " after";
    std::string out = RedactSupportText(text, c.token);
    if (c.replaced) {
      EXPECT_EQ(out, "before " + kTokenMarker + " between " + kTokenMarker + " after") << c.token;
    } else {
      EXPECT_EQ(out, text) << c.token;
    }
  }
}

// Each rule: a line it must redact, as redacted, and a line nearby that
// must come through unchanged.
TEST(RedactSupportText, EachRuleRedactsItsSecretAndKeepsOrdinaryText) {
  const std::string hex64(64, 'a');
  struct Case {
    const char* rule;
    std::string in;
    std::string out;
  } cases[] = {
      {"bearer", "Authorization: Bearer abc.DEF-123_xyz", "Authorization: Bearer " + kMarker},
      {"bearer", "curl -H 'authorization: bearer s3cr3t+/s3cr3t=='",
       "curl -H 'authorization: bearer " + kMarker + "'"},
      {"key=value", "password=hunter2 user=ann", "password=" + kMarker + " user=ann"},
      {"key=value", R"({"access_token": "tok-123", "ok": true})",
       R"({"access_token": ")" + kMarker + R"(", "ok": true})"},
      {"key=value", "client-secret: s3cr3t; next", "client-secret: " + kMarker + "; next"},
      {"key=value", "API_KEY=abc123&x=1", "API_KEY=" + kMarker + "&x=1"},
      {"key=value", "Authorization=Basic dXNlcjpwYXNz", "Authorization=" + kMarker},
      {"launcher link", "opened morvi://login?t=one-time-token&x=1 ok",
       "opened morvi://login?" + kMarker + " ok"},
      {"jwt", "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", "id " + kMarker + " end"},
      {"hex", "bridge " + hex64 + " done", "bridge " + kMarker + " done"},
      {"email", "mail ann.smith+x@mail.example.org now", "mail " + kMarker + " now"},
      // Survivors.
      {"version", "Launcher 3.04 build 20261231 client 1.0.0",
       "Launcher 3.04 build 20261231 client 1.0.0"},
      {"path", "/home/ann/Morvi/logs/session-latest.txt",
       "/home/ann/Morvi/logs/session-latest.txt"},
      {"time", "2026-12-31T04:20:31.123 [main] INFO ready",
       "2026-12-31T04:20:31.123 [main] INFO ready"},
      {"uuid", "session 2f0c7e9a-4b1d-4c3e-9a5f-0123456789ab",
       "session 2f0c7e9a-4b1d-4c3e-9a5f-0123456789ab"},
      {"short hex", "sha 0123456789abcdef", "sha 0123456789abcdef"},
      {"words", "token expired; password reset requested",
       "token expired; password reset requested"},
      {"not a key", "token_type=bearer tokens: 5", "token_type=bearer tokens: 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RedactSupportText(c.in, ""), c.out) << c.rule << ": " << c.in;
}

TEST(RedactSupportText, HandlesBinaryAndLargeText) {
  // Bytes that are not UTF-8 and NUL bytes stay; secrets after them still go.
  using namespace std::string_literals;
  std::string text = "\xff\xfe\x00 password=hunter2 \x00 tail"s;
  std::string out = RedactSupportText(text, "");
  EXPECT_EQ(out, "\xff\xfe\x00 password="s + kMarker + " \x00 tail"s);

  // A 16 KiB run that a backtracking expression would choke on.
  std::string big(16384, 'g');
  big += "@";
  EXPECT_EQ(RedactSupportText(big, "").size(), big.size());
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "k=v password=p" + std::to_string(i) + "\n";
  std::string redacted = RedactSupportText(many, "");
  EXPECT_EQ(redacted.find("password=p"), std::string::npos);
}

}  // namespace
}  // namespace morvi

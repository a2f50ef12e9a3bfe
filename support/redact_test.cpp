#include "support/redact.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/settings.h"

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

// Lines as logs and notes really hold them, each with the secret it must
// lose; and lines of the same shapes without a secret, which must stay.
TEST(RedactSupportText, RealisticLinesLoseTheirSecrets) {
  const std::string session = "Zk3+q/9sessionTOKEN==";
  const std::string previous = "prev-session-token-7781";
  struct Case {
    std::string line;
    std::string secret;
  } cases[] = {
      {"GET /api/me Authorization: Bearer a1b2", "a1b2"},
      {"authorization: bearer xyz", "xyz"},
      {"retrying with Bearer k9", "k9"},
      {"login password=correct horse battery staple", "correct horse battery staple"},
      {"password: p@ss,w;rd! user=ann", "p@ss,w;rd!"},
      {R"({"password": "two words \"quoted\" here", "remember": true})",
       R"(two words \"quoted\" here)"},
      {"db pass=letmein99 host=db", "letmein99"},
      {"user.pass='s3 cr3t'", "s3 cr3t"},
      {R"({"accessToken":"ya29.a0AfH6","expiresIn":3600})", "ya29.a0AfH6"},
      {"refreshToken=rt_0f9e8d7c", "rt_0f9e8d7c"},
      {"clientSecret: cs-4711-abc", "cs-4711-abc"},
      {R"(body: {\"password\":\"hunter 2\",\"email\":\"x\"})", "hunter 2"},
      {R"(payload "{\"access_token\": \"tok9\"}")", "tok9"},
      {"POST body email=ann%40mail.example.org&password%3Dhunter2%26next", "hunter2"},
      {"form user%3Dann%26password%3Dhunter2", "hunter2"},
      {"sent ann%40mail.example.org", "ann%40mail.example.org"},
      {"Cookie: theme=dark; session=c00k1e-v4l", "c00k1e-v4l"},
      {"Set-Cookie: morvi_sid=sid-8f7e6d; Path=/; HttpOnly", "sid-8f7e6d"},
      {"cookie morvi_session=ms.1234.zz", "ms.1234.zz"},
      {"id_token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIx\nIn0.c2lnbmF0dXJlLXBhcnQ", "In0.c2lnbmF0dXJl"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.\n  eyJzdWIiOiIxIn0.c2lnbmF0dXJl", "eyJzdWIiOiIxIn0"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.\nc2lnbmF0dXJlLXNpZw", "c2lnbmF0dXJlLXNpZw"},
      {"opened morvi://login/one-time-7Hq2", "one-time-7Hq2"},
      {"argv morvi:tok-55aa", "tok-55aa"},
      {"token " + session + " used", session},
      {"query t=Zk3%2Bq%2F9sessionTOKEN%3D%3D", "sessionTOKEN"},
      {"query t=Zk3%2bq%2f9sessionTOKEN%3d%3d", "sessionTOKEN"},
      {"old session " + previous + " expired", previous},
      {"API_KEY=abc123&x=1", "abc123"},
      {"mail ann.smith+x@mail.example.org now", "ann.smith+x@mail.example.org"},
  };
  for (const auto& c : cases) {
    std::string out = RedactSupportText(c.line, {session, previous});
    EXPECT_EQ(out.find(c.secret), std::string::npos) << c.line << "\n  -> " << out;
  }

  const char* unchanged[] = {
      "2026-12-31T04:20:31.123 [main] INFO Bearer authentication is on",
      "missing bearer token; password reset requested",
      "token_type=bearer tokens: 5 sessions: 2",
      "session_uuid=2f0c7e9a-4b1d-4c3e-9a5f-0123456789ab",
      "bypass cache: compass=north",
      "morvi: the embedded winter icon is missing",
      "opened morvi://login?",
      "{\"ok\": true, \"passed\": 3}",
      "eyJ is how a JWT starts",
      "line one ends here\nline two 2026-12-31",
  };
  for (const char* line : unchanged) EXPECT_EQ(RedactSupportText(line, {session, previous}), line);
}

// The stored text of a report loses the token of this session and of the
// one before it: a sign-in after a sign-out, or a token replaced.
TEST(RedactSupportText, TheStoredTokenAndTheOneBeforeItAreReplaced) {
  const std::string first = "first-session-token-1111";
  const std::string second = "second-session-token-2222";
  Settings().Update([&](StoredSettings& s) { s.token = first; });
  Settings().Update([&](StoredSettings& s) { s.token.clear(); });  // signed out
  Settings().Update([&](StoredSettings& s) { s.token = second; });
  std::string out = RedactSupportText("old " + first + " new " + second);
  Settings().Replace(StoredSettings{});
  EXPECT_EQ(out, "old " + kTokenMarker + " new " + kTokenMarker);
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

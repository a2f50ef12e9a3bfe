#include "support/redact.h"

#include <glib.h>

#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include "app/core/settings.h"

namespace morvi {
namespace {

// In order: each later rule sees the markers that the earlier ones left.
// Byte mode (G_REGEX_RAW): classes and \b are ASCII, any byte is allowed.
// A key starts where a run of name characters starts (or after an encoded
// "&", ";", "," or space), so that no run is tried from each of its
// characters. Keys may sit in quotes, JSON-escaped quotes (\"password\")
// or a URL-encoded form (password%3D...).
#define MORVI_KEY_START R"((?:(?<![A-Za-z0-9_.-])|(?<=%26|%3B|%3b|%2C|%2c|%20)))"
// Names whose value is a password: spaces and punctuation may be part of it.
#define MORVI_PASSWORD_KEY R"((?:[A-Za-z0-9]+[_.-])*(?:password|passwd|passphrase|pass|pwd))"
// Names whose value is one word: tokens of any kind (also camelCase such
// as accessToken), secrets, API keys, credentials, session cookies.
#define MORVI_WORD_KEY                                               \
  R"((?:[A-Za-z0-9_.-]*(?:token|secret|api[_-]?key|authorization)|)" \
  R"((?:[A-Za-z0-9]+[_.-])*(?:session|sessid|sid)))"
#define MORVI_ASSIGN R"((?:\\?["'])?\s*(?:[:=]|%3[ad])\s*)"
constexpr std::array<const char*, 10> kRules = {
    // The credential of an Authorization header, however short.
    R"((?i)\b(?:proxy-)?authorization(?:\\?["'])?\s*[:=]\s*(?:\\?["'])?(?:bearer|token)\s+\K[A-Za-z0-9._~+/=-]+)",
    // A bearer credential elsewhere: one with a digit or punctuation, with
    // a capital inside it, or long, unlike an ordinary word ("bearer token").
    R"(\b[Bb]earer\s+\K(?=[A-Za-z]*[0-9._~+/=-]|[A-Za-z][a-z]*[A-Z]|[A-Za-z]{20,})[A-Za-z0-9._~+/=-]+)",
    // JWT-shaped: base64url header (always starting "eyJ"), payload and
    // signature, also when a line break falls inside the header or the
    // payload or right after the second dot.
    R"(\beyJ(?:[A-Za-z0-9_-]*\r?\n[ \t]*[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*|)"
    R"([A-Za-z0-9_-]{4,}\.(?:[A-Za-z0-9_-]*\r?\n[ \t]*[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*|)"
    R"([A-Za-z0-9_-]{4,}\.(?:\r?\n[ \t]*[A-Za-z0-9_-]+|[A-Za-z0-9_-]*))))",
    // A quoted value of a secret key: everything inside its quotes.
    "(?i)" MORVI_KEY_START "(?:" MORVI_PASSWORD_KEY "|" MORVI_WORD_KEY ")" MORVI_ASSIGN
    R"((?:\\"\K.+?(?=\\")|"\K(?:[^"\\\n]|\\.)+(?=")|'\K[^'\n]+(?=')))",
    // An unquoted password: up to the end of the line, a field separator
    // or the next key.
    "(?i)" MORVI_KEY_START MORVI_PASSWORD_KEY MORVI_ASSIGN
    R"(\K(?!\\?["'])(?!\[\*\*)(?:(?!%26)[^\s\x00-\x1f\x7f"'&<>])+)"
    R"((?:[ \t]+(?![A-Za-z0-9_.-]+(?:[:=]|%3[ad]))(?:(?!%26)[^\s\x00-\x1f\x7f"'&<>])+)*)",
    // An unquoted value of the other keys: one word, with the scheme word
    // of a Basic or Digest credential. A value that an earlier rule
    // already replaced, or the word Bearer, is left alone.
    "(?i)" MORVI_KEY_START MORVI_WORD_KEY MORVI_ASSIGN
    R"(\K(?!\\?["'])(?!bearer\s)(?!\[\*\*)(?:(?:basic|digest)\s+)?(?:(?!%26)[^\s"'&,;<>\\])+)",
    // The path of a launcher link (morvi:TOKEN, morvi://login/TOKEN).
    R"((?i)\bmorvi:(?>(?://[^\s"'<>/?#]*)?/?)\K[^\s"'<>?#]+)",
    // The query of a launcher link, which carries its one-time token.
    R"((?i)\bmorvi:[^\s"'<>?]*\?\K[^\s"'<>]+)",
    // Long hexadecimal runs (keys, the bridge token of 64 digits).
    R"(\b[0-9A-Fa-f]{32,}\b)",
    // E-mail addresses, also with the "@" URL-encoded.
    R"([A-Za-z0-9._%+-]+(?:@|%40)[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})",
};
#undef MORVI_KEY_START
#undef MORVI_PASSWORD_KEY
#undef MORVI_WORD_KEY
#undef MORVI_ASSIGN

struct RegexUnref {
  void operator()(GRegex* r) const { g_regex_unref(r); }
};
using Regex = std::unique_ptr<GRegex, RegexUnref>;

// Compiled once. An entry is null when its expression failed to compile.
// GLib may settle a GRegex's JIT state during a match, writing to
// the shared regex, so matches run one at a time under g_rules_mu.
const std::array<Regex, kRules.size()>& CompiledRules() {
  static const auto* rules = [] {
    auto* out = new std::array<Regex, kRules.size()>();
    for (size_t i = 0; i < kRules.size(); ++i) {
      GError* error = nullptr;
      (*out)[i].reset(g_regex_new(kRules[i],
                                  static_cast<GRegexCompileFlags>(G_REGEX_RAW | G_REGEX_OPTIMIZE),
                                  static_cast<GRegexMatchFlags>(0), &error));
      if (error) g_error_free(error);
    }
    return out;
  }();
  return *rules;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::mutex g_rules_mu;

// `token` as a URL encoder writes it: every byte but the unreserved ones as
// %XX, in upper or lower case hexadecimal.
std::string PercentEncoded(std::string_view token, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (char c : token) {
    auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

}  // namespace

std::string RedactSupportText(std::string_view text) {
  std::string token = Settings().Token();
  std::string previous = Settings().PreviousToken();
  return RedactSupportText(text, {std::string_view(token), std::string_view(previous)});
}

std::string RedactSupportText(std::string_view text, std::string_view token) {
  return RedactSupportText(text, {token});
}

std::string RedactSupportText(std::string_view text,
                              std::initializer_list<std::string_view> tokens) {
  std::string out(text);
  for (std::string_view token : tokens) {
    if (token.size() <= kMinRedactedTokenLength) continue;
    ReplaceAll(out, token, kSessionTokenMarker);
    for (bool lower : {false, true}) {
      std::string encoded = PercentEncoded(token, lower);
      if (encoded != token) ReplaceAll(out, encoded, kSessionTokenMarker);
    }
  }
  std::lock_guard lock(g_rules_mu);
  for (const Regex& rule : CompiledRules()) {
    if (!rule) return std::string(kSecretMarker);
    // Matched by hand rather than with g_regex_replace, whose result ends
    // at the first NUL byte.
    std::string next;
    size_t last = 0;
    GMatchInfo* match = nullptr;
    GError* error = nullptr;
    g_regex_match_full(rule.get(), out.data(), static_cast<gssize>(out.size()), 0,
                       static_cast<GRegexMatchFlags>(0), &match, &error);
    while (!error && g_match_info_matches(match)) {
      gint start = 0;
      gint end = 0;
      if (g_match_info_fetch_pos(match, 0, &start, &end) && start >= static_cast<gint>(last)) {
        next.append(out, last, static_cast<size_t>(start) - last);
        next += kSecretMarker;
        last = static_cast<size_t>(end);
      }
      g_match_info_next(match, &error);
    }
    g_match_info_free(match);
    if (error) {
      // A match limit or another failure: send nothing rather than secrets.
      g_error_free(error);
      return std::string(kSecretMarker);
    }
    next.append(out, last, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace morvi

#include "support/redact.h"

#include <glib.h>

#include <array>
#include <memory>
#include <mutex>

#include "app/core/settings.h"

namespace morvi {
namespace {

// In order: each later rule sees the markers that the earlier ones left.
// Byte mode (G_REGEX_RAW): classes and \b are ASCII, any byte is allowed.
constexpr std::array<const char*, 6> kRules = {
    // A bearer credential (12 characters or more, unlike ordinary words);
    // the scheme word stays.
    R"((?i)\bbearer\s+\K[A-Za-z0-9._~+/=-]{12,})",
    // key=value and key: value secrets, quoted or not, also inside longer
    // names such as access_token or client-secret, with the scheme word of
    // a Basic or Digest credential. A value that an earlier rule already
    // replaced, or the word Bearer, is left alone.
    R"((?i)\b(?:[a-z0-9]+[_.-])*(?:token|password|passwd|pwd|secret|api[_-]?key|apikey|authorization)["']?\s*[:=]\s*["']?\K(?!bearer\s)(?!\[\*\*)(?:(?:basic|digest)\s+)?[^\s"'&,;<>]+)",
    // The query of a launcher link, which carries its one-time token.
    R"((?i)\bmorvi:[^\s"'<>?]*\?\K[^\s"'<>]+)",
    // JWT-shaped: base64url header (always starting "eyJ"), payload, signature.
    R"(\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*)",
    // Long hexadecimal runs (keys, the bridge token of 64 digits).
    R"(\b[0-9A-Fa-f]{32,}\b)",
    // E-mail addresses.
    R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})",
};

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

}  // namespace

std::string RedactSupportText(std::string_view text) {
  return RedactSupportText(text, Settings().Token());
}

std::string RedactSupportText(std::string_view text, std::string_view token) {
  std::string out(text);
  if (token.size() > kMinRedactedTokenLength) ReplaceAll(out, token, kSessionTokenMarker);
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

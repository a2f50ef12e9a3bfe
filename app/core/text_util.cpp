#include "app/core/text_util.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace morvi {

std::string_view CutUtf8(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  // Step back over continuation bytes to the start of the cut character.
  size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  // s[start] is the lead byte of the character that straddles or begins at
  // the cut; keep it only when it ends at or before the cut.
  return s.substr(0, start == end ? end : start);
}

std::string ShortPath(std::string_view path) {
  if (path.size() <= kShortPathBytes) return std::string(path);
  constexpr size_t kHead = 80;
  constexpr std::string_view kGap = "\u2026";  // …
  std::string out(CutUtf8(path, kHead));
  size_t tail = path.size() - (kShortPathBytes - kHead - kGap.size());
  while (tail < path.size() && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80) ++tail;
  out += kGap;
  out += path.substr(tail);
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string EscapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    auto u = static_cast<unsigned char>(c);
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (u == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

bool IsWordBreak(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `word` begins with a URI scheme and its ":" ("x-morvi:", "https:").
bool HasScheme(std::string_view word) {
  if (word.empty() || !IsAsciiAlpha(word[0])) return false;
  for (size_t i = 1; i < word.size(); ++i) {
    char c = word[i];
    if (c == ':') return i >= 2 && i + 1 < word.size();  // "C:" or "name:" alone is no URL
    if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

std::string RedactUrlWord(std::string_view word) {
  std::string out;
  size_t cut = word.find_first_of("?#");
  std::string_view kept = word.substr(0, cut);
  // User information sits between "//" and the next "@" of the authority.
  if (size_t slashes = kept.find("//"); slashes != std::string_view::npos) {
    size_t authority = slashes + 2;
    size_t end = kept.find('/', authority);
    std::string_view auth =
        kept.substr(authority, end == std::string_view::npos ? end : end - authority);
    if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
      out.append(kept.substr(0, authority));
      out.append(kept.substr(authority + at + 1));
    } else {
      out.append(kept);
    }
  } else {
    out.append(kept);
  }
  if (cut != std::string_view::npos && word[cut] == '?') out += "?\u2026";
  return out;
}

}  // namespace

std::string RedactUrls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (IsWordBreak(s[i])) {
      out += s[i++];
      continue;
    }
    size_t end = i;
    while (end < s.size() && !IsWordBreak(s[end])) ++end;
    std::string_view word = s.substr(i, end - i);
    // A word that merely starts like one ("morvi:x") or holds "://".
    if (HasScheme(word) || word.find("://") != std::string_view::npos) {
      out += RedactUrlWord(word);
    } else {
      out.append(word);
    }
    i = end;
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0x0F];
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string ErrorText(int err) {
  char buf[256] = {0};
  // The GNU form returns the text, which may or may not be in buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return text ? text : "error " + std::to_string(err);
}

std::string WebOrigin(std::string_view address) {
  std::string lower = AsciiLower(address);
  std::string_view a(lower);
  std::string scheme;
  if (a.starts_with("https://")) {
    scheme = "https";
  } else if (a.starts_with("http://")) {
    scheme = "http";
  } else {
    return "";
  }
  a.remove_prefix(scheme.size() + 3);
  std::string_view authority = a.substr(0, a.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "";
  for (char c : address)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f) return "";
  std::string_view host = authority;
  std::string_view port;
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return "";
    for (char c : port)
      if (c < '0' || c > '9') return "";
    if (std::stoi(std::string(port)) > 65535) return "";
    if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port = {};
  }
  if (host.empty()) return "";
  std::string origin = scheme + "://" + std::string(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

}  // namespace morvi

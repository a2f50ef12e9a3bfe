/*
 * Turns the raw text of a request line into checked values, reporting malformed input as an empty
 * optional. ParseQuery cuts the query into parts first and then runs Unescape on the key and value
 * of each; ParseInt stands alone.
 */
#include "testing/fake_query.h"

#include <cctype>
#include <sstream>

namespace morvi::testing {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> Unescape(const std::string& s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // A missing digit counts as a bad one, so a trailing "%4" is refused; "%2F" gives 2 * 16 +
      // 15 = 47, a slash.
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> ParseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  std::stringstream in(query);
  std::string part;
  while (std::getline(in, part, '&')) {
    if (part.empty()) continue;
    // Splitting comes before decoding, so an escaped & or = stays inside its value; a part without
    // = gets an empty value.
    auto eq = part.find('=');
    auto key = Unescape(part.substr(0, eq), true);
    auto value = Unescape(eq == std::string::npos ? "" : part.substr(eq + 1), true);
    if (!key || !value || key->empty()) return std::nullopt;
    if (!out.emplace(*key, *value).second) return std::nullopt;
  }
  return out;
}

std::optional<int64_t> ParseInt(const std::string& text, int64_t lo, int64_t hi) {
  // Eighteen characters always fit int64_t, so stoll below cannot overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t v = std::stoll(text);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace morvi::testing

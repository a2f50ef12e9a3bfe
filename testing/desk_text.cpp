#include "testing/desk_text.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <sstream>

namespace morvi::testing {

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

std::string UtcNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The form-encoded query as decoded keys and values; nothing when a part is
// malformed or a key comes twice.
std::optional<std::map<std::string, std::string>> FormQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  auto decode = [](const std::string& s) -> std::optional<std::string> {
    std::string v;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        v.push_back(' ');
      } else if (s[i] != '%') {
        v.push_back(s[i]);
      } else {
        int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        v.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      }
    }
    return v;
  };
  std::stringstream in(query);
  std::string part;
  while (std::getline(in, part, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = decode(part.substr(0, eq));
    auto value = decode(eq == std::string::npos ? "" : part.substr(eq + 1));
    if (!key || !value || key->empty() || !out.emplace(*key, *value).second) return std::nullopt;
  }
  return out;
}

// A whole decimal integer in [lo, hi].
std::optional<int64_t> Decimal(const std::string& text, int64_t lo, int64_t hi) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == start || text.size() > 18) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t v = std::stoll(text);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace morvi::testing

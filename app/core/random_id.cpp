#include "app/core/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "app/core/text_util.h"

namespace morvi {

namespace {

constexpr std::string_view kPairingAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

bool Fill(unsigned char* buf, size_t n) {
  if (auto source = Current<RandomSource>(); source->fill) return source->fill(buf, n);
  // The kernel's source directly: it needs no library set-up, which for
  // OpenSSL's generator costs megabytes at start-up for one token.
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(buf + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && !Fill(reinterpret_cast<unsigned char*>(out.data()), n))
    return Fail("the system's random source failed");
  return out;
}

Result<std::string> NewInstallID() {
  auto bytes = RandomBytes(16);
  if (!bytes) return Fail(bytes.error());
  std::string& b = *bytes;
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  std::string hex = HexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

Result<std::string> RandomHexToken(size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return HexEncode(*bytes);
}

Result<std::string> NewPairingCode(size_t groups, size_t group_length) {
  const size_t total = groups * group_length;
  // Bytes at or above the largest multiple of the alphabet size are drawn
  // again, so every character is equally likely.
  const unsigned limit = 256 - (256 % kPairingAlphabet.size());
  std::string chars;
  chars.reserve(total);
  while (chars.size() < total) {
    auto bytes = RandomBytes(total - chars.size() + 8);
    if (!bytes) return Fail(bytes.error());
    for (char c : *bytes) {
      auto u = static_cast<unsigned char>(c);
      if (u >= limit) continue;
      chars += kPairingAlphabet[u % kPairingAlphabet.size()];
      if (chars.size() == total) break;
    }
  }
  std::string out;
  for (size_t i = 0; i < total; ++i) {
    if (i && group_length && i % group_length == 0) out += '-';
    out += chars[i];
  }
  return out;
}

}  // namespace morvi

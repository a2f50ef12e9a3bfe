/*
 * Converts between bytes and strict base64 text, working out the exact output size first and then
 * writing straight into the string's buffer. Both directions pass through a 24-bit number that
 * holds three bytes or four 6-bit values, and both treat the last group apart because of padding.
 */
#include "app/core/base64.h"

#include <array>
#include <cstdint>

namespace morvi {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's value, -1 for one outside the alphabet.
constexpr std::array<int16_t, 256> kValues = [] {
  std::array<int16_t, 256> v{};
  v.fill(-1);
  // Stops at 64 to leave out the literal's closing zero byte. '=' keeps -1 too, so padding in the
  // wrong place fails like any foreign character.
  for (int i = 0; i < 64; ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int16_t>(i);
  return v;
}();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // The size is ours, not the callback's: GCC 12's library passes the
  // capacity there, which may be more.
  const size_t size = (bytes.size() + 2) / 3 * 4;
  out.resize_and_overwrite(size, [&](char* w, size_t) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      const uint32_t n = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
      *w++ = kAlphabet[n >> 18];
      *w++ = kAlphabet[(n >> 12) & 63];
      *w++ = kAlphabet[(n >> 6) & 63];
      *w++ = kAlphabet[n & 63];
    }
    // One or two bytes left over are filled up with zero bits. "f" is 0x66, so n is 0x660000 and
    // its top two 6-bit values are 25 and 32: "Zg", then "==".
    if (const size_t rest = bytes.size() - i; rest > 0) {
      const uint32_t n = (uint32_t{p[i]} << 16) | (rest == 2 ? uint32_t{p[i + 1]} << 8 : 0);
      *w++ = kAlphabet[n >> 18];
      *w++ = kAlphabet[(n >> 12) & 63];
      *w++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
      *w++ = '=';
    }
    return size;
  });
  return out;
}

size_t Base64DecodedSize(std::string_view text) {
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  return text.size() / 4 * 3 - pad;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Has to come first: the size calculation and the reading in fours both rely on it.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  // The callback can only return a length, so a failure travels out through this flag.
  bool bad = false;
  const size_t size = Base64DecodedSize(text);
  out.resize_and_overwrite(size, [&](char* w, size_t) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // For empty text the unsigned subtraction would wrap round to a huge count.
    const size_t whole = text.empty() ? 0 : text.size() - 4;
    // Every group but the last: four characters of the alphabet.
    for (size_t i = 0; i < whole; i += 4) {
      const int a = kValues[p[i]], b = kValues[p[i + 1]], c = kValues[p[i + 2]],
                d = kValues[p[i + 3]];
      // -1 has its sign bit set, so the OR is negative as soon as one of the four is invalid.
      if ((a | b | c | d) < 0) {
        bad = true;
        return size_t{0};
      }
      const uint32_t n = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                         (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
      *w++ = static_cast<char>(n >> 16);
      *w++ = static_cast<char>((n >> 8) & 0xFF);
      *w++ = static_cast<char>(n & 0xFF);
    }
    if (text.empty()) return size;
    // The last group: padding may stand in its last two places, and the
    // bits under it must be zero.
    const unsigned char* g = p + whole;
    // A '=' in the third place counts only if the fourth is one too. "Zm=v" therefore has pad 0,
    // and its '=' is looked up and refused.
    const int pad = g[3] == '=' ? (g[2] == '=' ? 2 : 1) : 0;
    int v[4] = {kValues[g[0]], kValues[g[1]], pad == 2 ? 0 : kValues[g[2]],
                pad >= 1 ? 0 : kValues[g[3]]};
    if ((v[0] | v[1] | v[2] | v[3]) < 0) {
      bad = true;
      return size_t{0};
    }
    const uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                       (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    // "Zh==" fails here: 'h' is 33, whose lowest bit leaves 0x1000 in the unused 16 bits. Without
    // this check it would decode to "f" just as "Zg==" does.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
      bad = true;
      return size_t{0};
    }
    *w++ = static_cast<char>(n >> 16);
    if (pad < 2) *w++ = static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) *w++ = static_cast<char>(n & 0xFF);
    return size;
  });
  if (bad) return std::nullopt;
  return out;
}

}  // namespace morvi

#include "app/core/json_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvi {

namespace {

// How many of the kBlock bytes at `p` can be copied as they are: all but
// control characters, '"', '\\' and non-ASCII bytes (which need a closer
// look). kBlock when all can.
#if defined(__SSE2__)
constexpr size_t kBlock = 16;
// One bit a byte, set exactly for the bytes that are not plain.
inline unsigned SpecialMask(const char* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A signed compare puts the bytes of 0x80 and more below 0x20 too.
  __m128i special = _mm_or_si128(
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
inline size_t PlainPrefix(const char* p) {
  unsigned mask = SpecialMask(p);
  return mask == 0 ? kBlock : static_cast<size_t>(std::countr_zero(mask));
}
// How many of the kBlock bytes at `p`, counted from the last, are plain.
inline size_t PlainSuffix(const char* p) {
  unsigned mask = SpecialMask(p);
  return mask == 0 ? kBlock : static_cast<size_t>(std::countl_zero(mask)) - (32 - kBlock);
}
#else
constexpr size_t kBlock = 8;
inline size_t PlainPrefix(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto equal_to = [w](unsigned char c) {
    uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x;
  };
  uint64_t below_space = (w - kOnes * 0x20) & ~w;
  uint64_t special = (below_space | equal_to('"') | equal_to('\\') | w) & kHighs;
  if (special == 0) return kBlock;
  // The lowest flagged byte is exact (a borrow only flags bytes above it).
  int bit = std::endian::native == std::endian::little ? std::countr_zero(special)
                                                       : std::countl_zero(special);
  return static_cast<size_t>(bit) / 8;
}
// How many of the kBlock bytes at `p`, counted from the last, are plain: all
// of them, or none when any byte needs a closer look (a borrow can flag
// bytes above a special one, so only "none" is sure).
inline size_t PlainSuffix(const char* p) { return PlainPrefix(p) == kBlock ? kBlock : 0; }
#endif

// Length of the well-formed UTF-8 sequence at the start of `s` (which
// starts with a byte of 0x80 or more), or 0 when it is not one.
size_t SequenceLength(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b = byte(0);
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    unsigned char b1 = byte(1);
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return 0;  // overlong, surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    unsigned char b1 = byte(1);
    if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return 0;  // overlong, too big
    return 4;
  }
  return 0;
}

// Length of the escape of an ASCII byte: 0 when it is written as it is.
constexpr size_t EscapeLength(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 0;
  }
}

char* WriteEscape(char* w, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *w++ = '\\';
  switch (c) {
    case '"':
      *w++ = '"';
      break;
    case '\\':
      *w++ = '\\';
      break;
    case '\b':
      *w++ = 'b';
      break;
    case '\f':
      *w++ = 'f';
      break;
    case '\n':
      *w++ = 'n';
      break;
    case '\r':
      *w++ = 'r';
      break;
    case '\t':
      *w++ = 't';
      break;
    default:
      *w++ = 'u';
      *w++ = '0';
      *w++ = '0';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 0xF];
  }
  return w;
}

// Calls `visit(i)` for every byte of `s` that must be escaped, in order.
// Returns false when `s` is not valid UTF-8.
template <typename Visit>
bool ForEachEscape(std::string_view s, Visit&& visit) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (i + kBlock <= n) {
      size_t plain = PlainPrefix(p + i);
      i += plain;
      if (plain == kBlock) continue;
    }
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      size_t len = SequenceLength(s.substr(i));
      if (len == 0) return false;
      i += len;
      continue;
    }
    if (EscapeLength(c) != 0) visit(i);
    ++i;
  }
  return true;
}

// Appends `s` as a JSON string. Returns false, with `out` unchanged, when
// `s` is not valid UTF-8: the caller then lets nlohmann write it with its
// replacements. One pass measures the text; the next writes it into a
// buffer of that size (so a large string is allocated once), a block at
// a time: each block is stored whole and the write position then moves
// past its plain bytes only.
bool AppendString(std::string& out, std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t extra = 0;
  if (!ForEachEscape(
          s, [&](size_t i) { extra += EscapeLength(static_cast<unsigned char>(p[i])) - 1; }))
    return false;
  const size_t start = out.size();
  const size_t size = start + n + extra + 2;
  constexpr size_t kSlack = kBlock;  // room for the last whole block stored
  // Growing by half keeps many small strings cheap; the headroom lets the
  // small values after a large string follow without another copy of it.
  constexpr size_t kHeadroom = 1024;
  if (out.capacity() < size + kSlack)
    out.reserve(std::max(size + kSlack + kHeadroom, out.capacity() + out.capacity() / 2));
  out.resize_and_overwrite(size + kSlack, [&](char* buf, size_t) {
    char* w = buf + start;
    *w++ = '"';
    size_t i = 0;
    while (i < n) {
      if (i + kBlock <= n) {
        std::memcpy(w, p + i, kBlock);
        size_t plain = PlainPrefix(p + i);
        i += plain;
        w += plain;
        if (plain == kBlock) continue;
      }
      auto c = static_cast<unsigned char>(p[i++]);
      if (c < 0x80 && EscapeLength(c) != 0) {
        w = WriteEscape(w, c);
      } else {
        *w++ = static_cast<char>(c);  // checked above: valid UTF-8
      }
    }
    *w++ = '"';
    return static_cast<size_t>(w - buf);
  });
  return true;
}

template <typename Json>
void Append(std::string& out, const Json& value);

// `"key":value`.
template <typename Json>
void AppendMember(std::string& out, const std::string& key, const Json& value) {
  if (!AppendString(out, key))
    out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
  out.push_back(':');
  Append(out, value);
}

template <typename Json>
void Append(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      const auto& s = value.template get_ref<const std::string&>();
      if (!AppendString(out, s))
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendMember(out, it.key(), it.value());
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        Append(out, item);
      }
      out.push_back(']');
      return;
    }
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

template <typename Json>
std::string Text(const Json& value) {
  std::string out;
  Append(out, value);
  return out;
}

// Strings from this size on lend their buffer to the text of the reply.
constexpr size_t kLendAtLeast = size_t{64} * 1024;

}  // namespace

std::string JsonText(const nlohmann::json& value) { return Text(value); }
std::string JsonText(const nlohmann::ordered_json& value) { return Text(value); }

std::string JsonText(nlohmann::ordered_json&& value) {
  if (!value.is_object()) return Text(value);
  auto& members = value.get_ref<nlohmann::ordered_json::object_t&>();
  auto big = members.end();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->second.is_string() &&
        (big == members.end() || it->second.get_ref<const std::string&>().size() >
                                     big->second.get_ref<const std::string&>().size()))
      big = it;
  }
  if (big == members.end() || big->second.get_ref<const std::string&>().size() < kLendAtLeast)
    return Text(value);
  std::string& s = big->second.get_ref<std::string&>();
  size_t extra = 0;
  if (!ForEachEscape(
          s, [&](size_t i) { extra += EscapeLength(static_cast<unsigned char>(s[i])) - 1; }))
    return Text(value);

  // The text before the string's value and after it.
  std::string head = "{", tail;
  for (auto it = members.begin(); it != big; ++it) {
    AppendMember(head, it->first, it->second);
    head.push_back(',');
  }
  if (!AppendString(head, big->first)) return Text(value);
  head.push_back(':');
  for (auto it = std::next(big); it != members.end(); ++it) {
    tail.push_back(',');
    AppendMember(tail, it->first, it->second);
  }
  tail.push_back('}');

  // Written into the string's own buffer from the back. Every byte moves
  // right, by the head and the escapes before it, so whatever is written
  // lands above the bytes still to be read. A buffer without room for that
  // grows once.
  std::string out = std::move(s);
  const size_t n = out.size();
  const size_t total = head.size() + 1 + n + extra + 1 + tail.size();
  out.resize_and_overwrite(total, [&](char* buf, size_t) {
    char* end = buf + total;
    end -= tail.size();
    std::copy(tail.begin(), tail.end(), end);
    *--end = '"';
    size_t i = n;  // bytes [i, n) have moved
    while (i > 0) {
      if (i >= kBlock) {
        const size_t plain = PlainSuffix(buf + i - kBlock);
        if (plain > 0) {
          char block[kBlock];  // read whole before any of it is written
          std::memcpy(block, buf + i - kBlock, kBlock);
          end -= plain;
          std::memcpy(end, block + kBlock - plain, plain);
          i -= plain;
          if (plain == kBlock) continue;
        }
      }
      const auto c = static_cast<unsigned char>(buf[--i]);
      if (c < 0x80 && EscapeLength(c) != 0) {
        char escape[6];
        const auto length = static_cast<size_t>(WriteEscape(escape, c) - escape);
        end -= length;
        std::memcpy(end, escape, length);
      } else {
        *--end = static_cast<char>(c);
      }
    }
    *--end = '"';
    std::copy(head.begin(), head.end(), buf);
    return total;
  });
  return out;
}

}  // namespace morvi

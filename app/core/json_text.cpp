#include "app/core/json_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// About the length of the value's text (exact without escapes), so that
// the text of a large value is allocated once.
template <typename Json>
size_t TextSizeHint(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.template get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::object: {
      size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it)
        n += it.key().size() + 4 + TextSizeHint(it.value());
      return n;
    }
    case nlohmann::json::value_t::array: {
      size_t n = 2;
      for (const auto& item : value) n += 1 + TextSizeHint(item);
      return n;
    }
    default:
      return 8;
  }
}

// Values below this size are written without a hint.
constexpr size_t kHintAtLeast = size_t{64} * 1024;

template <typename Json>
std::string Text(const Json& value) {
  std::string out;
  if (value.is_structured()) {
    if (const size_t hint = TextSizeHint(value); hint >= kHintAtLeast) out.reserve(hint + 1024);
  }
  Append(out, value);
  return out;
}

// Strings from this size on lend their buffer to the text of the reply.
constexpr size_t kLendAtLeast = size_t{64} * 1024;

}  // namespace

bool AppendJsonString(std::string& out, std::string_view s) { return AppendString(out, s); }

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

namespace morvi {
namespace {

using nlohmann::ordered_json;

// A reader of one JSON text. With `build` false it only judges the text.
class Reader {
 public:
  Reader(std::string_view text, bool build) : s_(text), build_(build) {}

  bool Document(ordered_json* out, bool object_only) {
    SkipSpace();
    if (object_only && (i_ >= s_.size() || s_[i_] != '{')) return false;
    if (!Value(out, 0)) return false;
    SkipSpace();
    return i_ == s_.size();
  }

  // The members of the one object that is the whole text.
  bool Members(std::vector<JsonMember>* out) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != '{') return false;
    const bool read = EachMember(true, [&](const std::string& key) {
      const size_t begin = i_;
      if (!Value(nullptr, 1)) return false;
      auto same =
          std::find_if(out->begin(), out->end(), [&](const JsonMember& m) { return m.key == key; });
      if (same != out->end()) {
        same->begin = begin;
        same->end = i_;
      } else {
        out->push_back({key, begin, i_});
      }
      return true;
    });
    if (!read) return false;
    SkipSpace();
    return i_ == s_.size() && faithful_;
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool Value(ordered_json* out, int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"': {
        std::string text;
        if (!String(build_ ? &text : nullptr)) return false;
        if (out) *out = std::move(text);
        return true;
      }
      case 't':
        if (!Literal("true")) return false;
        if (out) *out = true;
        return true;
      case 'f':
        if (!Literal("false")) return false;
        if (out) *out = false;
        return true;
      case 'n':
        if (!Literal("null")) return false;
        if (out) *out = nullptr;
        return true;
      default:
        return Number(out);
    }
  }

  // The members of the object at i_ (which is '{'): for each, its key
  // (read only when `keys`), then `value(key)`, which reads its value.
  template <typename ReadValue>
  bool EachMember(bool keys, ReadValue&& value) {
    ++i_;  // '{'
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    std::string key;
    while (true) {
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      key.clear();
      if (!String(keys ? &key : nullptr)) return false;
      SkipSpace();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      SkipSpace();
      if (!value(key)) return false;
      SkipSpace();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      if (s_[i_] != ',') return false;
      ++i_;
    }
  }

  bool Object(ordered_json* out, int depth) {
    if (depth > kJsonReadDepth) return false;
    if (!out) return EachMember(false, [&](const std::string&) { return Value(nullptr, depth); });
    *out = ordered_json::object();
    // The members are gathered first and put in the object once, at their
    // number: the object's own list holds its keys const, so each time it
    // grew it would copy every value read so far (a large document's
    // strings with them) instead of moving it.
    std::vector<std::pair<std::string, ordered_json>> members;
    const bool read = EachMember(true, [&](const std::string& key) {
      // A key given twice keeps its place and takes the later value.
      auto same = std::find_if(members.begin(), members.end(),
                               [&](const auto& m) { return m.first == key; });
      if (same == members.end()) return Value(&members.emplace_back(key, nullptr).second, depth);
      same->second = nullptr;
      return Value(&same->second, depth);
    });
    if (!read) return false;
    auto& object = out->get_ref<ordered_json::object_t&>();
    object.reserve(members.size());
    for (auto& [k, v] : members) object.emplace_back(std::move(k), std::move(v));
    return true;
  }

  bool Array(ordered_json* out, int depth) {
    if (depth > kJsonReadDepth) return false;
    ++i_;  // '['
    if (out) *out = ordered_json::array();
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    while (true) {
      SkipSpace();
      ordered_json item;
      if (!Value(out ? &item : nullptr, depth)) return false;
      if (out) out->push_back(std::move(item));
      SkipSpace();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_] != ',') return false;
      ++i_;
    }
  }

  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (!out) return;
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Four hexadecimal digits at i_.
  bool Hex4(uint32_t* v) {
    if (i_ + 4 > s_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      *v = *v << 4 | d;
    }
    return true;
  }

  bool Escape(std::string* out) {
    if (++i_ >= s_.size()) return false;  // past '\\'
    const char c = s_[i_++];
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(&cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
          const size_t back = i_;
          i_ += 2;
          uint32_t low;
          if (!Hex4(&low)) return false;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            i_ = back;  // the next escape stands on its own
            cp = 0xFFFD;
          }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        if (cp == 0xFFFD) faithful_ = false;
        AppendUtf8(out, cp);
        return true;
      }
      default:
        return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  // The string at i_ (which is '"'), appended to `out` when given.
  bool String(std::string* out) {
    ++i_;
    const char* p = s_.data();
    const size_t n = s_.size();
    while (true) {
      size_t start = i_;
      while (i_ + kBlock <= n) {
        const size_t plain = PlainPrefix(p + i_);
        i_ += plain;
        if (plain != kBlock) break;
      }
      while (i_ < n && i_ + kBlock > n) {  // the last bytes, one at a time
        const auto c = static_cast<unsigned char>(p[i_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++i_;
      }
      if (out && i_ > start) out->append(p + start, i_ - start);
      if (i_ >= n) return false;
      const auto c = static_cast<unsigned char>(p[i_]);
      if (c == '"') return ++i_, true;
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        const size_t len = SequenceLength(s_.substr(i_));
        if (len == 0) {
          faithful_ = false;
          if (out) out->append("\xEF\xBF\xBD");
          ++i_;
        } else {
          if (out) out->append(p + i_, len);
          i_ += len;
        }
      }
    }
  }

  bool Number(ordered_json* out) {
    const size_t start = i_;
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (!digit()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    bool integer = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      integer = false;
      ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    // As nlohmann reads them: a number without a sign is unsigned.
    if (integer && *first != '-') {
      uint64_t u = 0;
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
        if (out) *out = u;
        return true;
      }
    } else if (integer) {
      if (last - first == 2 && first[1] == '0') faithful_ = false;  // "-0" is read as 0
      int64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
        if (out) *out = v;
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last) return false;  // out of range as well
    if (out) *out = d;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  bool build_;
  // Whether everything read so far means, as it stands, what was read.
  bool faithful_ = true;
};

}  // namespace

std::optional<ordered_json> ReadJsonText(std::string_view text) {
  ordered_json out;
  if (!Reader(text, true).Document(&out, false)) return std::nullopt;
  return out;
}

bool IsJsonObjectText(std::string_view text) { return Reader(text, false).Document(nullptr, true); }

std::optional<std::vector<JsonMember>> ReadJsonMembers(std::string_view text) {
  std::vector<JsonMember> members;
  if (!Reader(text, false).Members(&members)) return std::nullopt;
  return members;
}

}  // namespace morvi

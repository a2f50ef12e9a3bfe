/*
 * Parses JSON strictly and writes it back in one fixed form, so that inputs differing only in
 * whitespace, member order or string escapes give the same bytes. Reader descends recursively
 * through the input with one shared position and builds a JsonValue tree, or stops at the first
 * error. Encode walks such a tree and appends to a single string, with members sorted by key and
 * no spaces. Numbers keep their source spelling, so 1 and 1.0 stay different.
 */
#include "game/canonical_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

namespace morvi::game {
namespace {

// Bounds the recursion of Reader and, for parsed trees, of Encode. The error text in Value spells
// the number out, so the two must change together.
constexpr int kMaxDepth = 64;
// U+FFFD in UTF-8, put in place of bytes and escapes that stand for no character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Does not check for surrogates or for values above 0x10FFFF; String replaces lone surrogates
// before calling. For example, 0xE9 becomes C3 A9 and 0x1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t ValidUtf8(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  // The smallest code point that needs this length. It refuses overlong forms: C0 AF would decode
  // to 0x2F, which is below 0x80.
  uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Each parsing method starts with pos_ on its first byte and, on success, leaves it just past its
// last. Errors go straight up without any attempt to resume. The input is viewed and not copied,
// so it must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  Result<JsonValue> Document() {
    SkipSpace();
    auto v = Value(0);
    if (!v) return v;
    SkipSpace();
    if (pos_ != in_.size()) return Fail(ErrorCode::kDecode, "JSON: more than one value");
    return v;
  }

 private:
  // The offset is wherever pos_ stands at the time of the call, so a duplicate key is reported
  // just past its closing quote.
  std::unexpected<Error> Bad(const std::string& what) const {
    return Fail(ErrorCode::kDecode, "JSON: " + what + " at byte " + std::to_string(pos_));
  }
  void SkipSpace() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }
  // Moves on only after a full match, so a failed try leaves pos_ in place for the next word. What
  // follows the word is not checked: in "truex" the x is left for the caller to refuse.
  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // `depth` counts the containers already open around this value: the 64th nested container is
  // accepted and the 65th refused.
  Result<JsonValue> Value(int depth) {
    if (pos_ >= in_.size()) return Bad("unexpected end");
    JsonValue v;
    char c = in_[pos_];
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxDepth) return Bad("nested deeper than 64");
      return c == '{' ? Object(depth + 1) : Array(depth + 1);
    }
    if (c == '"') {
      auto s = String();
      if (!s) return std::unexpected(s.error());
      v.kind = JsonValue::Kind::kString;
      v.text = std::move(*s);
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    if (Literal("true")) {
      v.kind = JsonValue::Kind::kBool;
      v.boolean = true;
      return v;
    }
    // Only the kind is set, so this relies on a new JsonValue holding false, just as null below
    // relies on its starting kind.
    if (Literal("false")) {
      v.kind = JsonValue::Kind::kBool;
      return v;
    }
    if (Literal("null")) return v;
    return Bad("unexpected character");
  }

  Result<JsonValue> Object(int depth) {
    JsonValue v;
    v.kind = JsonValue::Kind::kObject;
    std::set<std::string> seen;
    ++pos_;
    SkipSpace();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= in_.size() || in_[pos_] != '"') return Bad("expected a key");
      auto key = String();
      if (!key) return std::unexpected(key.error());
      if (!seen.insert(*key).second) return Bad("duplicate key");
      SkipSpace();
      if (pos_ >= in_.size() || in_[pos_] != ':') return Bad("expected ':'");
      ++pos_;
      SkipSpace();
      auto member = Value(depth);
      if (!member) return member;
      v.members.emplace_back(std::move(*key), std::move(*member));
      SkipSpace();
      // After a comma the loop demands another key, so {"a":1,} is refused.
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == '}') {
        ++pos_;
        return v;
      }
      return Bad("expected ',' or '}'");
    }
  }

  Result<JsonValue> Array(int depth) {
    JsonValue v;
    v.kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      SkipSpace();
      // In [1,] this call meets the closing bracket and fails, so a trailing comma is refused here
      // too.
      auto item = Value(depth);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      SkipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == ']') {
        ++pos_;
        return v;
      }
      return Bad("expected ',' or ']'");
    }
  }

  // Checks the grammar but keeps the text and converts nothing, so long numbers lose no digits.
  Result<JsonValue> Number() {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (in_[pos_] == '-') ++pos_;
    // A leading zero ends the integer part: in 01 the 1 is left over, and the caller refuses it.
    if (pos_ < in_.size() && in_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Bad("invalid number");
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return Bad("invalid number");
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Bad("invalid number");
    }
    JsonValue v;
    v.kind = JsonValue::Kind::kNumber;
    v.text = std::string(in_.substr(start, pos_ - start));
    return v;
  }

  Result<uint32_t> Hex4() {
    // pos_ does not pass the end of the input, so the subtraction cannot wrap.
    if (in_.size() - pos_ < 4) return Bad("invalid \\u escape");
    uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      char h = in_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') {
        cp |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        cp |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        cp |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        return Bad("invalid \\u escape");
      }
    }
    return cp;
  }

  Result<std::string> String() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (pos_ >= in_.size()) return Bad("unterminated string");
      auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      // JSON allows these bytes in a string only as escapes.
      if (c < 0x20) return Bad("control character in string");
      if (c == '\\') {
        if (++pos_ >= in_.size()) return Bad("unterminated string");
        char e = in_[pos_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto cp = Hex4();
            if (!cp) return std::unexpected(cp.error());
            uint32_t code = *cp;
            if (code >= 0xD800 && code <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
              size_t save = pos_;
              pos_ += 2;
              auto low = Hex4();
              if (!low) return std::unexpected(low.error());
              if (*low >= 0xDC00 && *low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
              } else {
                pos_ = save;  // the next escape stands on its own
              }
            }
            // Catches a high surrogate without its partner as well as a low one that comes first.
            if (code >= 0xD800 && code <= 0xDFFF) {
              out += kReplacement;  // a lone surrogate
            } else {
              AppendUtf8(out, code);
            }
            break;
          }
          default:
            return Bad("invalid escape");
        }
        continue;
      }
      size_t len = ValidUtf8(in_.substr(pos_));
      if (len == 0) {
        // Skips a single byte, so a cut sequence such as E2 82 before the closing quote yields two
        // replacements.
        out += kReplacement;
        ++pos_;
      } else {
        out.append(in_.substr(pos_, len));
        pos_ += len;
      }
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// Escapes what JSON requires and also <, >, & and the line separators U+2028 and U+2029; other
// text is copied as raw UTF-8. Nothing is validated here: strings from Reader are valid already,
// those in a tree built by hand are the caller's concern.
void EncodeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void Encode(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      out += "null";
      return;
    case JsonValue::Kind::kBool:
      out += v.boolean ? "true" : "false";
      return;
    case JsonValue::Kind::kNumber:
      out += v.text;
      return;
    case JsonValue::Kind::kString:
      EncodeString(out, v.text);
      return;
    case JsonValue::Kind::kArray:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        Encode(out, v.items[i]);
      }
      out += ']';
      return;
    case JsonValue::Kind::kObject: {
      // Sorts pointers so that the const tree keeps its own order. Decoded keys are compared as
      // unsigned bytes, which puts "Z" before "a" and follows code point order for UTF-8.
      // std::sort is not stable, so a tree built by hand with equal keys has no fixed output.
      std::vector<const JsonMember*> sorted;
      sorted.reserve(v.members.size());
      for (const auto& m : v.members) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += ',';
        EncodeString(out, sorted[i]->first);
        out += ':';
        Encode(out, sorted[i]->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Searches linearly and returns the first match, or null when there is none. The pointer leads
// into `members` and is good only while that vector is unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Result<JsonValue> ParseJsonValue(std::string_view bytes) { return Reader(bytes).Document(); }

std::string EncodeCanonical(const JsonValue& value) {
  std::string out;
  Encode(out, value);
  // The final newline is part of the canonical form, so an empty object takes three bytes; a
  // caller that hashes or compares the text must count it in.
  out += '\n';
  return out;
}

// A parse error is handed on as it is, and no partial text is returned.
Result<std::string> CanonicalJson(std::string_view bytes) {
  auto v = ParseJsonValue(bytes);
  if (!v) return std::unexpected(v.error());
  return EncodeCanonical(*v);
}

}  // namespace morvi::game

// A strict JSON reader that keeps number literals as written, and the
// canonical encoding that signed release documents must already be in.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/error.h"

namespace morvi::game {

struct JsonMember;

// A JSON value as read: numbers keep their literal text, strings hold UTF-8
// (invalid input bytes became U+FFFD), object members keep input order.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a number's literal, or a string's content
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  // The member called `key`, or null (also when this is not an object).
  const JsonValue* Find(std::string_view key) const;
};

// One member of an object: its key and value. A struct of its own rather
// than a pair, which clang cannot instantiate inside JsonValue.
struct JsonMember {
  std::string first;
  JsonValue second;
};

// Reads exactly one JSON value; white space may surround it. Refuses
// duplicate object keys, nesting deeper than 64 and anything after the value.
Result<JsonValue> ParseJsonValue(std::string_view bytes);

// The canonical encoding of `value`: members in ascending byte order of
// their keys, no white space, numbers as written, strings with only the
// minimal escapes plus \u003c \u003e \u0026 \u2028 \u2029, and one line feed
// at the end.
std::string EncodeCanonical(const JsonValue& value);

// The canonical encoding of the one JSON value `bytes` hold.
Result<std::string> CanonicalJson(std::string_view bytes);

}  // namespace morvi::game

// JSON text of values on their way to the page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvi {

// Compact JSON text of a value, the same text nlohmann's dump() writes
// (non-ASCII characters as they are, invalid UTF-8 in strings replaced by
// U+FFFD, never thrown). Strings, which carry the bulk of large replies such
// as log windows, are escaped a block of bytes at a time.
std::string JsonText(const nlohmann::json& value);
std::string JsonText(const nlohmann::ordered_json& value);
// The same text; a large string of an object (a log window) lends its
// buffer to the text instead of being copied into a new one.
std::string JsonText(nlohmann::ordered_json&& value);

// Appends `s` as a JSON string, which is also a script's string literal
// with the same value. False, with `out` unchanged, when `s` is not UTF-8.
bool AppendJsonString(std::string& out, std::string_view s);

// Reads a JSON text (RFC 8259; nesting at most kJsonReadDepth deep) as
// nlohmann reads it, keys in their order, except that what is not UTF-8 in
// its strings, and a lone surrogate escape, become U+FFFD instead of an
// error. Strings are scanned a block of bytes at a time, so that the long
// strings of large replies cost little more than their copy. Nothing when
// the text is not JSON.
inline constexpr int kJsonReadDepth = 512;
std::optional<nlohmann::ordered_json> ReadJsonText(std::string_view text);
// Whether `text` is one JSON object, judged as ReadJsonText reads, without
// building it.
bool IsJsonObjectText(std::string_view text);

// One member of a JSON object text: its key and where its value's text is.
struct JsonMember {
  std::string key;
  size_t begin = 0;  // the value is text[begin, end)
  size_t end = 0;
};
// The members of `text`, without building their values, when it is one
// JSON object as ReadJsonText reads it and reading its text as it stands
// (JSON.parse in a page) gives the very values ReadJsonText gives: nothing
// that is not UTF-8, no lone surrogate escape, no "-0". In order; a key
// given twice keeps its place and takes the later value. Nothing otherwise.
std::optional<std::vector<JsonMember>> ReadJsonMembers(std::string_view text);

}  // namespace morvi

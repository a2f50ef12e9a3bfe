// JSON text of values on their way to the page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace morvi

// What the fake backend's desks read of a request line: percent-decoded
// segments and query parts, the query as a map, whole decimal numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvi::testing {

// Percent-decoding of one path segment or query part; nothing when it is
// malformed.
std::optional<std::string> Unescape(const std::string& s, bool plus_is_space);
// The query as a map of decoded keys and values; nothing when malformed or
// a key comes twice.
std::optional<std::map<std::string, std::string>> ParseQuery(const std::string& query);
// A decimal integer in [lo, hi], the whole text.
std::optional<int64_t> ParseInt(const std::string& text, int64_t lo, int64_t hi);

}  // namespace morvi::testing

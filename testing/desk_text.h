// What the fake desks read and write as the service does: query strings,
// decimal numbers, times and SHA-256 digests in hexadecimal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvi::testing {

// Now in UTC, as the service writes times ("2026-12-31T07:05:09Z").
std::string UtcNow();

// The lower-case hexadecimal SHA-256 digest of `data`.
std::string Sha256Hex(const std::string& data);

// Percent-decoding of one path segment or query part; nothing when it is
// malformed.
std::optional<std::string> Unescape(const std::string& s, bool plus_is_space);

// The query as a map of decoded keys and values; nothing when malformed or
// a key comes twice.
std::optional<std::map<std::string, std::string>> ParseQuery(const std::string& query);

// A decimal integer in [lo, hi], the whole text.
std::optional<int64_t> ParseInt(const std::string& text, int64_t lo, int64_t hi);

}  // namespace morvi::testing

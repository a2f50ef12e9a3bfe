// Texts the fake desks make and read alike: digests that stand for
// revisions, the service's time stamps, queries and their numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvi::testing {

// The SHA-256 of `data` in lower-case hex.
std::string Sha256Hex(const std::string& data);
// The current time as the service writes it: "2026-12-31T23:59:59Z".
std::string UtcNow();

// A form-encoded query as decoded keys and values; nothing when a part is
// malformed or a key comes twice.
std::optional<std::map<std::string, std::string>> FormQuery(const std::string& query);
// A whole decimal integer in [lo, hi], or nothing.
std::optional<int64_t> Decimal(const std::string& text, int64_t lo, int64_t hi);

}  // namespace morvi::testing

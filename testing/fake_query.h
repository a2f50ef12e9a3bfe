// What the fake services read of a request's query, as the real ones do.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvi::testing {

// The query as a map of decoded keys and values ("+" is a space); nothing
// when a part is malformed or a key comes twice.
std::optional<std::map<std::string, std::string>> ParseQuery(const std::string& query);

// A decimal integer in [lo, hi], the whole text.
std::optional<int64_t> ParseInt(const std::string& text, int64_t lo, int64_t hi);

}  // namespace morvi::testing

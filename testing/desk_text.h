// What the fake desks write as the service does: times and SHA-256
// digests in hexadecimal (the request line's parts are read with
// testing/fake_query.h).
#pragma once

#include <string>

namespace morvi::testing {

// Now in UTC, as the service writes times ("2026-12-31T07:05:09Z").
std::string UtcNow();

// The lower-case hexadecimal SHA-256 digest of `data`.
std::string Sha256Hex(const std::string& data);

}  // namespace morvi::testing

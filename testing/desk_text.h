// Texts the fake desks make alike: digests that stand for revisions and
// the service's time stamps.
#pragma once

#include <string>

namespace morvi::testing {

// The SHA-256 of `data` in lower-case hex.
std::string Sha256Hex(const std::string& data);
// The current time as the service writes it: "2026-12-31T23:59:59Z".
std::string UtcNow();

}  // namespace morvi::testing

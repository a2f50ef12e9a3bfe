// Random identifiers from the system's cryptographic random source. A
// failing source is an error, never a weak or fixed value.
#pragma once

#include <functional>
#include <string>

#include "app/core/error.h"
#include "app/core/instance.h"

namespace morvi {

// n random bytes.
Result<std::string> RandomBytes(size_t n);
// A version-4 UUID in lower-case hexadecimal with hyphens.
Result<std::string> NewInstallID();
// 2n lower-case hexadecimal digits from n random bytes.
Result<std::string> RandomHexToken(size_t n);
// groups x group_length characters of an alphabet without look-alikes
// (no I, L, O, 0 or 1), "-" between groups; uniform, without modulo bias.
Result<std::string> NewPairingCode(size_t groups, size_t group_length);

// Where the random bytes come from: the system's source, unless `fill` is
// set (a test's source, installed with Scoped<RandomSource>), which fills
// the buffer and returns false on failure.
struct RandomSource {
  std::function<bool(unsigned char*, size_t)> fill;
};

}  // namespace morvi

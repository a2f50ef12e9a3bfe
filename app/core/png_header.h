// The size a PNG declares in its header.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvi {

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The width and height of `bytes` when they begin as a PNG does: the 8-byte
// signature, then the IHDR chunk (its 13-byte length and type at bytes 8 to
// 15, width and height at 16 to 23, big-endian, neither 0 nor above
// 2^31 - 1). Nothing for anything else.
std::optional<PngSize> ReadPngSize(std::string_view bytes);

}  // namespace morvi

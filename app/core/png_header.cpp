#include "app/core/png_header.h"

namespace morvi {
namespace {

uint32_t BigEndian32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

std::optional<PngSize> ReadPngSize(std::string_view bytes) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  constexpr uint32_t kMaxSide = 0x7FFFFFFF;
  if (bytes.size() < 24 || !bytes.starts_with(kSignature)) return std::nullopt;
  if (BigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  PngSize size{BigEndian32(bytes, 16), BigEndian32(bytes, 20)};
  if (size.width == 0 || size.height == 0 || size.width > kMaxSide || size.height > kMaxSide)
    return std::nullopt;
  return size;
}

}  // namespace morvi

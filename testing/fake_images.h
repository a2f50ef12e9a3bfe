// Small real images for the fake image servers.
#pragma once

#include <cstdint>
#include <string>

namespace morvi::testing {

std::string CoverJpeg();  // 320x180
std::string CoverPng();   // 320x180
std::string IconPng();    // 32x32

// A PNG of 8-bit RGBA pixels (`rgba`: 4 bytes a pixel, row by row),
// deflated in stored blocks.
std::string RgbaPng(uint32_t width, uint32_t height, const std::string& rgba);

}  // namespace morvi::testing

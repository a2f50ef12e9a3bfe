// Small real images for the fake image servers.
#pragma once

#include <string>

namespace morvi::testing {

std::string CoverJpeg();  // 320x180
std::string CoverPng();   // 320x180
std::string IconPng();    // 32x32

}  // namespace morvi::testing

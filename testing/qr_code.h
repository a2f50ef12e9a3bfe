// A small QR code encoder for the fake backend's two-factor enrolment: byte
// mode, error-correction level M, versions 1 to 10.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvi::testing {

// The modules of a QR code, row by row; true is dark.
using QrModules = std::vector<std::vector<bool>>;

// The symbol for `text`, or nothing when it does not fit in version 10.
std::optional<QrModules> EncodeQr(const std::string& text);

// `text` drawn as an SVG QR code with its 4-module quiet zone; empty when it
// does not fit.
std::string QrCodeSvg(const std::string& text);

}  // namespace morvi::testing

// Standard base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvi {

std::string EncodeBase64(std::string_view bytes);

// Strict: a length that is a multiple of 4, padding only at the end and
// zero bits under it; nothing for anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

// The decoded size of a base64 text whose length is a multiple of 4, from
// its padding.
size_t Base64DecodedSize(std::string_view text);

}  // namespace morvi

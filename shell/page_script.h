// The script the shell injects into the page before any of its own scripts.
#pragma once

#include <string>

namespace morvi {

// Names of the page's script message handlers.
inline constexpr const char* kCallHandler = "morviCall";
inline constexpr const char* kWindowHandler = "morviWindow";

// The page's script; every message it sends starts with `call_key`.
std::string PageScript(const std::string& call_key);

}  // namespace morvi

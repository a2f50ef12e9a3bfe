// The script the shell injects into the page before any of its own scripts.
#pragma once

namespace morvi {

// Names of the page's script message handlers.
inline constexpr const char* kCallHandler = "morviCall";
inline constexpr const char* kWindowHandler = "morviWindow";

extern const char* const kPageScript;

}  // namespace morvi

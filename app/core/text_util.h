// Small text helpers shared across the launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvi {

// The longest prefix of `s` of at most `max_bytes` bytes that does not end
// inside a UTF-8 multi-byte sequence.
std::string_view CutUtf8(std::string_view s, size_t max_bytes);

// A path (or a text quoting paths) as error texts show it: whole when it has at most
// kShortPathBytes bytes, else its head and tail around "…" (never cutting a
// UTF-8 character), so that a hostile name cannot swell a log line or a
// message.
inline constexpr size_t kShortPathBytes = 200;
std::string ShortPath(std::string_view path);

// `s` with leading and trailing ASCII white space removed.
std::string_view TrimSpace(std::string_view s);

// Lower-cased ASCII copy.
std::string AsciiLower(std::string_view s);

// Escapes CR, LF and other control characters ("\r", "\n", "\t", "\xNN"),
// and the Unicode line and paragraph separators ("\u2028", "\u2029"), so
// that the text stays on one line.
std::string EscapeControl(std::string_view s);

// `s` with every URL-like word ("scheme:..." or "...://...") cut down to
// what may be logged: user information ("user:password@") and everything
// from the first "?" or "#" on are removed, and a removed query is marked
// "?…". Everything else is unchanged.
std::string RedactUrls(std::string_view s);

// The web origin of an absolute http or https address ("scheme://host" or
// "scheme://host:port", scheme and host in lower case, a default port left
// out); "" for anything else (another scheme, user information, no host,
// a blank or control character).
std::string WebOrigin(std::string_view address);

// Lower-case hexadecimal of bytes.
std::string HexEncode(std::string_view bytes);

// True when the two texts are equal, in time that does not depend on where
// they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The system's text for the error number `err` (thread-safe, unlike
// strerror).
std::string ErrorText(int err);

}  // namespace morvi

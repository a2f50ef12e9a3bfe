// Redaction of text that leaves the machine in support reports, ticket
// replies and crash reports: the session token and other secrets, sign-in
// links and e-mail addresses are replaced by fixed markers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace morvi {

// Replaces the session token (when longer than kMinRedactedTokenLength).
inline constexpr std::string_view kSessionTokenMarker = "[REDACTED-TOKEN]";
// Replaces whatever one of the secret rules matched.
inline constexpr std::string_view kSecretMarker = "[**REDACTED**]";
// A shorter token is too likely to occur in ordinary text to be replaced.
inline constexpr size_t kMinRedactedTokenLength = 8;

// Redacts `text` with the session token and the one this process held
// before it: every occurrence of each, as it is or URL-encoded, when it is
// longer than 8 characters, becomes kSessionTokenMarker; then, in order,
// Authorization and bearer credentials, the values of secret keys (tokens
// and camelCase names such as accessToken, passwords with their spaces,
// secrets, API keys, session cookies; quoted, JSON-escaped or URL-encoded),
// the path and query of launcher links, JWT-shaped texts (also broken over
// two lines), hexadecimal runs of 32 digits or more and e-mail addresses
// become kSecretMarker. Works on bytes, so text that is not UTF-8 is
// redacted too. Should a rule fail to run or to finish (a match limit), the
// whole text is replaced by kSecretMarker rather than sent unredacted.
std::string RedactSupportText(std::string_view text);
// The same with `token` in place of the stored session tokens.
std::string RedactSupportText(std::string_view text, std::string_view token);
// The same with `tokens` in place of the stored session tokens.
std::string RedactSupportText(std::string_view text,
                              std::initializer_list<std::string_view> tokens);

}  // namespace morvi

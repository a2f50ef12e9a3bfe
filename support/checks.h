// Argument checks shared by the support methods; each runs before any
// request is sent.
#pragma once

#include <string>
#include <string_view>

#include "app/core/error.h"

namespace morvi {

// A UUID in its text form: 8-4-4-4-12 hexadecimal digits, either case.
bool IsUuid(std::string_view text);
// A ticket reference: two to six capital letters, "-" and one to ten digits
// ("MRV-1042"). Nothing else can appear in it, so it is safe inside a path.
bool IsTicketReference(std::string_view text);

// The texts of the check failures (the not-signed-in one is
// kNotSignedInText of app/core/call_context.h).
inline constexpr const char* kBadTicketReferenceText = "That is not a ticket reference.";

}  // namespace morvi

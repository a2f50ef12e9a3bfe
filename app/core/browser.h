// Opening web addresses in the user's browser, and the address of a page of
// the game's web site.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi {

// The desktop's URL opener, looked up on PATH.
inline constexpr const char* kUrlOpenerProgram = "xdg-open";

// Opens an absolute http or https address with a host; anything else is
// refused and nothing is started.
Status OpenInBrowser(const std::string& address);
// Starts the URL opener with `address` as its only argument, without a
// shell. The opener is reaped in the background; its exit status is not
// examined.
Status StartUrlOpener(const std::string& address);

// The site page for `target` ("/" followed by a path on the site): the
// site's base address joined with the target, or an error when the target
// is not such a path.
Result<std::string> SitePageUrl(const std::string& target);

}  // namespace morvi

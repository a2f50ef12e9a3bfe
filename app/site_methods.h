// Bound methods that open web addresses: any web address, and pages of the
// game's web site with the signed-in user recognised there.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi {

class CallContext;

Status OpenExternal(CallContext&, std::string address);
Status OpenWithHandoff(CallContext&, std::string target);

}  // namespace morvi

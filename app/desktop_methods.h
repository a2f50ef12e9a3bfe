// Bound: the developer tools, which only accounts with their permission
// may ask for.
#pragma once

#include "app/core/error.h"

namespace morvi {

class CallContext;

Status OpenDeveloperTools(CallContext& call);

}  // namespace morvi

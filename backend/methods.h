// The bound methods of backend/: signing in and out, and the account view.
#pragma once

#include "app/core/bound.h"

namespace morvi {

void RegisterBackendMethods(MethodRegistry& r);

}  // namespace morvi

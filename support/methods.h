// The bound methods of support/: the log and crash-log readers, the client
// log upload, support reports and support tickets.
#pragma once

#include "app/core/bound.h"

namespace morvi {

void RegisterSupportMethods(MethodRegistry& r);

}  // namespace morvi

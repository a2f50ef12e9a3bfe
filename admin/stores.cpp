#include "admin/stores.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterStoreMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

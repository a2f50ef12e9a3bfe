#include "admin/drops.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterDropMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

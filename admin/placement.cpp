#include "admin/placement.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterPlacementMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

#include "content/interfaces.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterInterfaceMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

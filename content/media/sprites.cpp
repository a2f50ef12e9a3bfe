#include "content/media/sprites.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterSpriteMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

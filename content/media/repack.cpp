#include "content/media/repack.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterRepackMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

#include "content/media/textures.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterTextureMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

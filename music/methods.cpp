#include "music/methods.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterMusicMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

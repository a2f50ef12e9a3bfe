#include "content/media/models.h"

#include "app/core/bound.h"

namespace morvi {

void RegisterModelMethods(MethodRegistry& /*r*/) {}

}  // namespace morvi

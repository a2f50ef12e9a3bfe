#include "content/media/methods.h"

#include "content/media/areas.h"

namespace morvi {

// Each kind of media is an area of its own: a file that registers its
// methods, found at build time (content/media/areas.h).
void RegisterMediaMethods(MethodRegistry& r) { RegisterMediaAreas(r); }

}  // namespace morvi

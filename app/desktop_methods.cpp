// Browser opening, hand-off, device observation, developer tools, deep links
// and random identifiers.
#include "app/bound.h"

namespace morvi {

void RegisterDesktopMethods(MethodRegistry&) {}

}  // namespace morvi

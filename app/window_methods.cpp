// Window, close and notification methods.
#include "app/bound.h"

namespace morvi {

void RegisterWindowMethods(MethodRegistry&) {}

}  // namespace morvi

// Human check, sign-in, second factor, revalidation and sign-out.
#include "app/bound.h"

namespace morvi {

void RegisterAccountMethods(MethodRegistry&) {}

}  // namespace morvi

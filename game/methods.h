// The bound methods of game/: the launcher status and news, the update
// check, the purges of the home view and the preparation after sign-in.
#pragma once

#include "app/core/bound.h"

namespace morvi {

void RegisterGameMethods(MethodRegistry& r);

}  // namespace morvi

// The bound methods of launch/: Play, stopping the game and whether it runs.
#pragma once

#include "app/core/bound.h"

namespace morvi {

void RegisterLaunchMethods(MethodRegistry& r);

}  // namespace morvi

// The bound methods of the game's media.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterMediaMethods(MethodRegistry& r);

}  // namespace morvi

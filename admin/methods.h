// The bound methods of the game-server administration.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterAdminMethods(MethodRegistry& r);

}  // namespace morvi

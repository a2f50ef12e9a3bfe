// The bound methods of the sprites and sprite groups, the sprite editor's actions and the exports.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterSpriteMethods(MethodRegistry& r);

}  // namespace morvi

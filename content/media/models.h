// The bound methods of the game's models: their list, their records and their raw bytes.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterModelMethods(MethodRegistry& r);

}  // namespace morvi

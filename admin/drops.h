// The bound methods of the NPC drop tables: list, read, history, previews and publish.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterDropMethods(MethodRegistry& r);

}  // namespace morvi

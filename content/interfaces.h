// The bound methods of the interface definitions: list, read and save.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterInterfaceMethods(MethodRegistry& r);

}  // namespace morvi

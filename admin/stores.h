// The bound methods of the shop stores: list, read, save, their enums and item names.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterStoreMethods(MethodRegistry& r);

}  // namespace morvi

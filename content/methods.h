// The bound methods of the content definitions.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterContentMethods(MethodRegistry& r);

}  // namespace morvi

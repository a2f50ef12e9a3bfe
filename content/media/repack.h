// The bound methods of the cache repack jobs, the raw sprite import and the verified build
// download.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterRepackMethods(MethodRegistry& r);

}  // namespace morvi

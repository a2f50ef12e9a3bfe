// The bound methods of the animations: an archive as the backend decodes
// it, and the NPCs that use a sequence; both answer the body as text.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/error.h"

namespace morvi {

class CallContext;
class MethodRegistry;

Result<std::string> CacheFetchAnimArchive(CallContext& call, int64_t id);
Result<std::string> CacheSeqUsedBy(CallContext& call, int64_t seq_id);

void RegisterAnimationMethods(MethodRegistry& r);

}  // namespace morvi

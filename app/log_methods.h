// Bound methods of the launcher log.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi {

class CallContext;

void LogFrontendError(CallContext&, std::string description);
Result<std::string> SaveLogTail(CallContext&, std::string content);

}  // namespace morvi

// Bound methods of the launcher log.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi {

class App;

void LogFrontendError(App&, std::string description);
Result<std::string> SaveLogTail(App&, std::string content);

}  // namespace morvi

// The one-time registration of this device with the backend.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/device_info.h"
#include "app/core/error.h"

namespace morvi {

class CallContext;

// Bound. Registers this device with the backend once and answers with the
// device hash the backend gave it (kept in the settings).
Result<std::string> ObserveDevice(CallContext&);

}  // namespace morvi

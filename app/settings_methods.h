// Bound methods of the settings.
#pragma once

#include <nlohmann/json.hpp>

#include "app/core/error.h"

namespace morvi {

class CallContext;

nlohmann::ordered_json LoadConfig(CallContext&);
// A failed save is logged and returned: the settings stay changed in
// memory, but the interface must not say they were saved.
Result<nlohmann::ordered_json> SaveSettings(CallContext&, nlohmann::json changes);

}  // namespace morvi

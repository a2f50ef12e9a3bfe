// The endpoints of the interface definitions, shared with the fake backend.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

inline constexpr Endpoint kInterfaces{Method::kGet, "/api/launcher/interfaces", 10s, kMiB, kToken};
inline constexpr Endpoint kInterface{Method::kGet, "/api/launcher/interfaces/{id}", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kInterfaceSave{Method::kPut, "/api/launcher/interfaces/{id}", 15s, kMiB,
                                         kToken};
// The list's query key of the top-level flag, sent as "1".
inline constexpr const char* kInterfaceTopKey = "top";

}  // namespace morvi::endpoints

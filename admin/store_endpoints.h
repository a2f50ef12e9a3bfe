// The backend's shop store endpoints: the list, one store (read and save),
// the enumerations a store may use and one item's definition.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

inline constexpr Endpoint kStores{Method::kGet, "/api/launcher/admin/stores", 10s, kMiB, kToken};
inline constexpr Endpoint kStore{Method::kGet, "/api/launcher/admin/stores/{id}", 10s, kMiB,
                                 kToken};
inline constexpr Endpoint kStoreSave{Method::kPut, "/api/launcher/admin/stores/{id}", 15s, kMiB,
                                     kToken};
inline constexpr Endpoint kStoreEnums{Method::kGet, "/api/launcher/admin/store-enums", 10s, kMiB,
                                      kToken};
inline constexpr Endpoint kStoreItemDefinition{Method::kGet, "/api/launcher/admin/store-items/{id}",
                                               10s, kMiB, kToken};

}  // namespace morvi::endpoints

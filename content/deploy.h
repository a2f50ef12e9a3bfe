// The backend's deploy gate: a preview that only reports, the publication
// of a type and its ids, and the publication of a plan that a preview
// issued. The backend builds the planned archive and judges its gates; the
// launcher sends the request and returns the report as it came, also when
// it says the publication was refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/error.h"
#include "backend/endpoints.h"
#include "content/endpoints.h"
#include "content/records.h"

namespace morvi {

class CallContext;

// How long a publication may take before the launcher stops waiting (an
// instance: tests install a shorter one).
struct DeployOptions {
  std::chrono::milliseconds publish_timeout = endpoints::kCacheDeployPublish.timeout;
};

// The type sent when the caller names none.
inline constexpr const char* kDefaultDeployType = "npc";

// A publication that got no answer in time may still have happened.
inline constexpr const char* kPublishOutcomeUnknownText =
    "The Morvi servers did not answer the publication in time, so it may or may not have been "
    "published. Refresh the preview to see what is live before you publish again.";

// Bound.
Result<CacheDeployResult> CacheDeployPreview(CallContext&, const std::string& type,
                                             const std::vector<int64_t>& ids);
Result<CacheDeployResult> CacheDeployPublish(CallContext&, const std::string& type,
                                             const std::vector<int64_t>& ids);
Result<CacheDeployResult> CacheDeployPublishPlan(CallContext&, const std::string& type,
                                                 const std::vector<int64_t>& ids,
                                                 const std::string& plan_token);

}  // namespace morvi

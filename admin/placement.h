// The bound methods of the NPC placements: list, fetch, validate, stage, preview, publish and the
// map underlay.
//
// The placements, drafts, plans and their checks live on the backend: every
// method needs a session (the not-signed-in error, nothing sent), shapes
// its request and answers the backend's object as it came (a reply that is
// not an object is an empty one); the tile method answers a PNG data URL.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/error.h"

namespace morvi {

class CallContext;
class MethodRegistry;

inline constexpr int64_t kPlacementMaxPer = 250;
inline constexpr int64_t kPlacementDefaultPer = 100;
// Planes the list and the map points send; others mean every plane.
inline constexpr int64_t kPlacementMaxPlane = 15;
// Regions and planes that have terrain tiles.
inline constexpr int64_t kUnderlayMaxRegion = 65535;
inline constexpr int64_t kUnderlayMaxPlane = 3;

// The catalog of terrain tiles: its revision and the regions it has.
Result<nlohmann::json> NpcPlacementUnderlay(CallContext& call);
// One terrain tile as "data:image/png;base64,...". The region (0..65535),
// the plane (0..3) and the revision (64 lower-case hexadecimal characters)
// are checked before anything is sent, and the reply must be a PNG.
Result<std::string> NpcPlacementUnderlayTile(CallContext& call, int64_t region, int64_t plane,
                                             const std::string& revision);
// A page of placements. A filter of "all" or "" is not sent, nor a plane
// outside 0..15.
Result<nlohmann::json> NpcPlacementList(CallContext& call, const std::string& search, int64_t page,
                                        int64_t per, int64_t plane, const std::string& movement,
                                        const std::string& source, const std::string& draft);
Result<nlohmann::json> NpcPlacementMap(CallContext& call, int64_t plane);
Result<nlohmann::json> NpcPlacementGet(CallContext& call, const std::string& key);
// The backend's judgement of a working placement (an object); the source
// key is sent only when it is not empty.
Result<nlohmann::json> NpcPlacementValidate(CallContext& call, const nlohmann::json& placement,
                                            const std::string& source_key);
// A create, update or delete draft into the review queue. The placement
// (an object, or null for none) and the key go only when given, the queue
// id and revision only with a queue id.
Result<nlohmann::json> NpcPlacementStage(CallContext& call, const std::string& operation,
                                         const std::string& source_key,
                                         const nlohmann::json& placement,
                                         const std::string& source_revision,
                                         const std::string& queue_id,
                                         const std::string& queue_revision);
Result<nlohmann::json> NpcPlacementStaging(CallContext& call);
Result<nlohmann::json> NpcPlacementDiscard(CallContext& call, const std::string& queue_id,
                                           const std::string& revision);
Result<nlohmann::json> NpcPlacementPreview(CallContext& call, const std::vector<std::string>& ids);
Result<nlohmann::json> NpcPlacementPublish(CallContext& call, const std::string& plan_token,
                                           bool confirm);

void RegisterPlacementMethods(MethodRegistry& r);

}  // namespace morvi

// The backend's sprite endpoints: named media sprites as PNG, the indexed
// sprite groups (list, detail, one frame as PNG, the live textures that
// match a group) and the sprite editor's actions on one group. A group is
// addressed by its key ("5_479_0") as one path segment.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

// PNG bytes, read as GetBytes reads.
inline constexpr Endpoint kMediaSpritePng{Method::kGet, "/api/launcher/cache/media/sprites/{id}",
                                          15s, 16 * kMiB, kToken};
inline constexpr Endpoint kSpriteGroups{Method::kGet, "/api/launcher/cache/sprite-groups", 10s,
                                        kMiB, kToken};
inline constexpr Endpoint kSpriteGroup{Method::kGet, "/api/launcher/cache/sprite-groups/{key}",
                                       120s, 32 * kMiB, kToken};
inline constexpr Endpoint kSpriteGroupFramePng{
    Method::kGet, "/api/launcher/cache/sprite-groups/{key}/frames/{frame}", 15s, 16 * kMiB, kToken};
inline constexpr Endpoint kSpriteGroupLiveTargets{
    Method::kGet, "/api/launcher/cache/sprite-groups/{key}/live-targets", 120s, 32 * kMiB, kToken};

// The editor's actions: a JSON object as the body, a JSON object back.
inline constexpr size_t kEditorActionReplyLimit = 72 * kMiB;
inline constexpr Endpoint kSpriteGroupSave{Method::kPut, "/api/launcher/cache/sprite-groups/{key}",
                                           120s, kEditorActionReplyLimit, kToken};
inline constexpr Endpoint kSpriteGroupExport{Method::kPost,
                                             "/api/launcher/cache/sprite-groups/{key}/export", 120s,
                                             kEditorActionReplyLimit, kToken};
inline constexpr Endpoint kSpriteGroupImport{Method::kPost,
                                             "/api/launcher/cache/sprite-groups/{key}/import", 120s,
                                             kEditorActionReplyLimit, kToken};
inline constexpr Endpoint kSpriteGroupPreview{Method::kPost,
                                              "/api/launcher/cache/sprite-groups/{key}/preview",
                                              120s, kEditorActionReplyLimit, kToken};
inline constexpr Endpoint kSpriteGroupPublish{Method::kPost,
                                              "/api/launcher/cache/sprite-groups/{key}/publish",
                                              120s, kEditorActionReplyLimit, kToken};
inline constexpr Endpoint kSpriteGroupDiscard{Method::kDelete,
                                              "/api/launcher/cache/sprite-groups/{key}/draft", 120s,
                                              kEditorActionReplyLimit, kToken};

}  // namespace morvi::endpoints

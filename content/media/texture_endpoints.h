// The texture editor's endpoints, shared with the fake backend of the tests:
// the browser and the list, a texture with its live and draft image, its
// draft, and the preview and publication of a draft.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

inline constexpr Endpoint kTextureBrowse{Method::kGet, "/api/launcher/cache/textures", 10s, kMiB,
                                         kToken};
inline constexpr Endpoint kTextureList{Method::kGet, "/api/launcher/cache/texture-names", 10s, kMiB,
                                       kToken};
inline constexpr Endpoint kTexture{Method::kGet, "/api/launcher/cache/textures/{id}", 10s, kMiB,
                                   kToken};
inline constexpr Endpoint kTexturePng{Method::kGet, "/api/launcher/cache/textures/{id}/png", 10s,
                                      kMiB, kToken};
inline constexpr Endpoint kTextureDraftPng{
    Method::kGet, "/api/launcher/cache/textures/{id}/draft/png", 10s, kMiB, kToken};
inline constexpr Endpoint kTextureDraftSave{Method::kPut, "/api/launcher/cache/textures/{id}/draft",
                                            15s, kMiB, kToken};
inline constexpr Endpoint kTextureDraftDiscard{
    Method::kDelete, "/api/launcher/cache/textures/{id}/draft", 15s, kMiB, kToken};
inline constexpr Endpoint kTexturePreview{
    Method::kPost, "/api/launcher/cache/textures/{id}/preview", 15s, kMiB, kToken};
inline constexpr Endpoint kTexturePublish{
    Method::kPost, "/api/launcher/cache/textures/{id}/publish", 15s, kMiB, kToken};

// Body keys: the revision a draft, discard or preview is made against, and
// the plan token a publication carries.
inline constexpr const char* kTextureRevisionKey = "revision";
inline constexpr const char* kTexturePlanTokenKey = "plan_token";

}  // namespace morvi::endpoints

// The endpoints of the content definitions (staff): the cache lists and
// records, the deploy gate, the older NPC record editor, the authoritative
// definitions and the version log.
// Records as in backend/endpoints.h, shared with the fake backend of the
// tests.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

// Content cache (staff). The definition lists take a query; a record is
// read (GET) and saved (PUT) at its list path followed by its decimal id.
// A count of one kind asks that kind's list for one entry ("?per=1"). The
// deploy publish path takes both the publication of ids and of a plan.
inline constexpr Endpoint kCacheItems{Method::kGet, "/api/launcher/cache/items", 10s, kMiB, kToken};
inline constexpr Endpoint kCacheItem{Method::kGet, "/api/launcher/cache/items/{id}", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kCacheItemSave{Method::kPut, "/api/launcher/cache/items/{id}", 15s, kMiB,
                                         kToken};
inline constexpr Endpoint kCacheLocs{Method::kGet, "/api/launcher/cache/locs", 10s, kMiB, kToken};
inline constexpr Endpoint kCacheLoc{Method::kGet, "/api/launcher/cache/locs/{id}", 10s, kMiB,
                                    kToken};
inline constexpr Endpoint kCacheLocSave{Method::kPut, "/api/launcher/cache/locs/{id}", 15s, kMiB,
                                        kToken};
inline constexpr Endpoint kCacheSeqs{Method::kGet, "/api/launcher/cache/seqs", 10s, kMiB, kToken};
inline constexpr Endpoint kCacheSeq{Method::kGet, "/api/launcher/cache/seqs/{id}", 10s, kMiB,
                                    kToken};
inline constexpr Endpoint kCacheSeqSave{Method::kPut, "/api/launcher/cache/seqs/{id}", 15s, kMiB,
                                        kToken};
// The list of one kind ("items", "npcs", "locs", "seqs", "sprites",
// "interfaces"), for its count.
inline constexpr Endpoint kCacheKindList{Method::kGet, "/api/launcher/cache/{kind}", 10s, kMiB,
                                         kToken};
inline constexpr Endpoint kCacheDeployPreview{Method::kPost, "/api/launcher/cache/deploy/preview",
                                              180s, kMiB, kToken};
inline constexpr Endpoint kCacheDeployPublish{Method::kPost, "/api/launcher/cache/deploy/publish",
                                              180s, kMiB, kToken};
inline constexpr const char* kCachePlanTokenKey = "plan_token";
// The older NPC record editor: records with their live and draft forms,
// dry-run validation, drafts pinned to the revision last read (the
// expected revision goes under kNpcExpectedRevisionKey), the staging queue
// and the older save that answers with the stored record.
inline constexpr Endpoint kCacheNpcs{Method::kGet, "/api/launcher/npc-editor/npcs", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kCacheNpc{Method::kGet, "/api/launcher/npc-editor/npcs/{id}", 10s, kMiB,
                                    kToken};
inline constexpr Endpoint kCacheNpcSchema{Method::kGet, "/api/launcher/npc-editor/schema", 10s,
                                          kMiB, kToken};
inline constexpr Endpoint kCacheNpcStaging{Method::kGet, "/api/launcher/npc-editor/staging", 10s,
                                           kMiB, kToken};
inline constexpr Endpoint kCacheNpcValidate{
    Method::kPost, "/api/launcher/npc-editor/npcs/{id}/validate", 15s, kMiB, kToken};
inline constexpr Endpoint kCacheNpcValidateToml{
    Method::kPost, "/api/launcher/npc-editor/npcs/{id}/validate-toml", 15s, kMiB, kToken};
inline constexpr Endpoint kCacheNpcDraft{Method::kPut, "/api/launcher/npc-editor/npcs/{id}/draft",
                                         15s, kMiB, kToken};
inline constexpr Endpoint kCacheNpcDraftToml{
    Method::kPut, "/api/launcher/npc-editor/npcs/{id}/draft-toml", 15s, kMiB, kToken};
inline constexpr Endpoint kCacheNpcDraftReset{
    Method::kDelete, "/api/launcher/npc-editor/npcs/{id}/draft", 15s, kMiB, kToken};
inline constexpr Endpoint kCacheNpcSave{Method::kPut, "/api/launcher/npc-editor/npcs/{id}/save",
                                        15s, kMiB, kToken};
inline constexpr const char* kNpcDefinitionKey = "definition";
inline constexpr const char* kNpcExpectedRevisionKey = "expected_base_revision";

// The authoritative definitions ("item", "npc") kept in the game server's
// source files: lists, records with revision-pinned drafts, the staging
// queue of a kind, a preview that issues a plan token and the publication
// of that plan. The kind is a path segment everywhere but the preview
// (which names it in its body) and the publication (only the plan token).
inline constexpr Endpoint kDefinitions{Method::kGet, "/api/launcher/definitions/{kind}/records",
                                       10s, kMiB, kToken};
inline constexpr Endpoint kDefinition{Method::kGet, "/api/launcher/definitions/{kind}/records/{id}",
                                      10s, kMiB, kToken};
inline constexpr Endpoint kDefinitionSave{
    Method::kPut, "/api/launcher/definitions/{kind}/records/{id}", 15s, kMiB, kToken};
inline constexpr Endpoint kDefinitionDraft{
    Method::kDelete, "/api/launcher/definitions/{kind}/drafts/{id}", 15s, kMiB, kToken};
inline constexpr Endpoint kDefinitionStaging{
    Method::kGet, "/api/launcher/definitions/{kind}/staging", 10s, kMiB, kToken};
inline constexpr Endpoint kDefinitionPreview{Method::kPost, "/api/launcher/definitions/preview",
                                             30s, kMiB, kToken};
inline constexpr Endpoint kDefinitionPublish{Method::kPost, "/api/launcher/definitions/publish",
                                             290s, kMiB, kToken};
inline constexpr const char* kDefinitionValuesKey = "definition";
inline constexpr const char* kDefinitionBaseRevisionKey = "base_revision";
inline constexpr const char* kDefinitionRevisionKey = "revision";
inline constexpr const char* kDefinitionPlanTokenKey = "plan_token";
inline constexpr Endpoint kCacheVcsLog{Method::kGet, "/api/launcher/cache/vcs/log", 10s, kMiB,
                                       kToken};
inline constexpr Endpoint kCacheVcsRevert{Method::kPost, "/api/launcher/cache/vcs/revert", 15s,
                                          kMiB, kToken};

}  // namespace morvi::endpoints

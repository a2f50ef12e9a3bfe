// Every endpoint of the game's web backend, in one table of records that the
// client and the fake backend of the tests share: the method, the path
// (starting with "/"; a segment "{name}" is filled by the call's argument of
// that name, see backend/request_target.h), the time limit, the largest
// reply read and whether the session token is sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace morvi::api {

enum class Method { kGet, kPost, kPut, kPatch, kDelete };

inline const char* MethodName(Method m) {
  switch (m) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

struct Endpoint {
  Method method = Method::kGet;
  const char* path = "/";
  std::chrono::milliseconds timeout{10000};
  size_t limit = 1024 * 1024;
  bool sends_token = false;
};

}  // namespace morvi::api

namespace morvi::endpoints {

using api::Endpoint;
using api::Method;
using namespace std::chrono_literals;

inline constexpr size_t kMiB = 1024 * 1024;
inline constexpr bool kToken = true;
inline constexpr bool kNoToken = false;

// Accounts and sign-in.
inline constexpr Endpoint kLogin{Method::kPost, "/api/launcher/auth/login", 15s, kMiB, kNoToken};
inline constexpr Endpoint kVerifyTwoFactor{Method::kPost, "/api/launcher/auth/2fa/verify", 15s,
                                           kMiB, kNoToken};
inline constexpr Endpoint kRegister{Method::kPost, "/api/launcher/auth/register", 15s, kMiB,
                                    kNoToken};
inline constexpr Endpoint kHumanCheckStart{Method::kPost, "/api/launcher/verify/start", 15s, kMiB,
                                           kNoToken};
inline constexpr Endpoint kHumanCheckPoll{Method::kGet, "/api/launcher/verify/status/{session}",
                                          10s, kMiB, kNoToken};
inline constexpr Endpoint kCurrentUser{Method::kGet, "/api/launcher/auth/me", 10s, kMiB, kToken};
inline constexpr Endpoint kLogout{Method::kPost, "/api/launcher/auth/logout", 15s, kMiB, kToken};
inline constexpr Endpoint kLogoutAll{Method::kPost, "/api/launcher/auth/logout-all", 15s, kMiB,
                                     kToken};
inline constexpr Endpoint kDeepLinkExchange{Method::kPost, "/api/launcher/auth/deep-link", 15s,
                                            kMiB, kNoToken};
inline constexpr Endpoint kHandoff{Method::kPost, "/api/launcher/handoff", 15s, kMiB, kToken};
inline constexpr Endpoint kDeviceRegister{Method::kPost, "/api/launcher/device", 15s, kMiB,
                                          kNoToken};
inline constexpr Endpoint kPairStart{Method::kPost, "/api/launcher/auth/pair/start", 15s, kMiB,
                                     kNoToken};
inline constexpr Endpoint kPairPoll{Method::kPost, "/api/launcher/auth/pair/poll", 15s, kMiB,
                                    kNoToken};
inline constexpr Endpoint kAccount{Method::kGet, "/api/launcher/account", 10s, kMiB, kToken};
inline constexpr Endpoint kAccountSessions{Method::kGet, "/api/launcher/account/sessions", 10s,
                                           kMiB, kToken};
inline constexpr Endpoint kAccountSessionRevoke{
    Method::kPost, "/api/launcher/account/sessions/revoke", 15s, kMiB, kToken};
inline constexpr Endpoint kAccountPassword{Method::kPost, "/api/launcher/account/password", 15s,
                                           kMiB, kToken};
inline constexpr Endpoint kTwoFactorEnable{Method::kPost, "/api/launcher/account/2fa/enable", 15s,
                                           kMiB, kToken};
inline constexpr Endpoint kTwoFactorQrCode{Method::kGet, "/api/launcher/account/2fa/qr", 10s, kMiB,
                                           kToken};
inline constexpr Endpoint kTwoFactorSecret{Method::kGet, "/api/launcher/account/2fa/secret", 10s,
                                           kMiB, kToken};
inline constexpr Endpoint kTwoFactorConfirm{Method::kPost, "/api/launcher/account/2fa/confirm", 15s,
                                            kMiB, kToken};
inline constexpr Endpoint kTwoFactorRecoveryCodes{
    Method::kGet, "/api/launcher/account/2fa/recovery-codes", 10s, kMiB, kToken};
inline constexpr Endpoint kTwoFactorDisable{Method::kPost, "/api/launcher/account/2fa/disable", 15s,
                                            kMiB, kToken};
// Launcher status, news and updates.
inline constexpr Endpoint kLauncherStatus{Method::kGet, "/api/launcher/status", 10s, kMiB,
                                          kNoToken};
inline constexpr Endpoint kLauncherNews{Method::kGet, "/api/launcher/news", 10s, kMiB, kNoToken};

// Outside servers, build settings beside the backend's address.
// Item icons: kItemIconBase "/" <id> ".png".
inline constexpr const char* kItemIconBase = MORVI_ITEM_ICON_BASE;
inline constexpr const char* kItemIconFormat = "%s%d.png";
// The only two hosts news covers are fetched from (https, default port).
inline constexpr const char* kNewsImageHosts[2] = {MORVI_NEWS_IMAGE_HOST, MORVI_NEWS_IMAGE_HOST_2};
// The launcher update manifest (plain JSON, never through a redirect).
inline constexpr const char* kUpdateManifestUrl = MORVI_UPDATE_MANIFEST_URL;
// Where the Android client is downloaded.
inline constexpr const char* kAndroidUrl = MORVI_ANDROID_URL;

// Local paths of the web view served by the local image handler.
inline constexpr const char* kLocalItemIconPrefix = "/_morvi/item-icons/";
inline constexpr const char* kLocalNewsImagePrefix = "/_morvi/news-images/";
// Game client.
inline constexpr Endpoint kBridgeClientLogs{Method::kPost, "/api/launcher/client-logs", 15s, kMiB,
                                            kToken};
// The report of a game client that ended abnormally.
inline constexpr Endpoint kCrashReport{Method::kPost, "/api/launcher/crash-reports", 15s, kMiB,
                                       kToken};
// Logs and support: the chunked upload of a client log file (multipart,
// through the transport; each chunk has this time limit).
inline constexpr Endpoint kClientLogUpload{Method::kPost, "/api/launcher/logs/upload", 90s, kMiB,
                                           kToken};
// The game client's signed releases are served from their own host; its
// name, paths and published file names are in game/release_table.h.

// Support: diagnostic reports (the reply names the new ticket) and tickets.
inline constexpr Endpoint kSupportDiagnostics{Method::kPost, "/api/launcher/support/diagnostics",
                                              15s, kMiB, kToken};
inline constexpr Endpoint kSupportTickets{Method::kGet, "/api/launcher/support/tickets", 10s, kMiB,
                                          kToken};
// One ticket, by its reference; the PATCH of the ticket itself changes its
// status. An attachment is a multipart upload.
inline constexpr Endpoint kSupportTicket{Method::kGet, "/api/launcher/support/tickets/{reference}",
                                         10s, kMiB, kToken};
inline constexpr Endpoint kSupportTicketStatus{
    Method::kPatch, "/api/launcher/support/tickets/{reference}", 15s, kMiB, kToken};
inline constexpr Endpoint kSupportTicketReply{
    Method::kPost, "/api/launcher/support/tickets/{reference}/replies", 15s, kMiB, kToken};
inline constexpr Endpoint kSupportTicketAttachment{
    Method::kPost, "/api/launcher/support/tickets/{reference}/attachments", 45s, kMiB, kToken};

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

// Game-server administration: the server's state, its players and the
// staff statistics; the actions on the server (kick, ban, maintenance, the
// message of the day); a player's avatar models (a raw read, decoded by
// the caller); and a slice of the game or login server's log.
inline constexpr Endpoint kAdminServerState{Method::kGet, "/api/launcher/admin/server", 10s, kMiB,
                                            kToken};
inline constexpr Endpoint kAdminLivePlayers{Method::kGet, "/api/launcher/admin/server/players", 10s,
                                            kMiB, kToken};
inline constexpr Endpoint kAdminStats{Method::kGet, "/api/launcher/admin/stats", 10s, kMiB, kToken};
inline constexpr Endpoint kAdminKick{Method::kPost, "/api/launcher/admin/server/kick", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kAdminBan{Method::kPost, "/api/launcher/admin/server/ban", 15s, kMiB,
                                    kToken};
inline constexpr Endpoint kAdminMaintenance{Method::kPost, "/api/launcher/admin/server/maintenance",
                                            10s, kMiB, kToken};
inline constexpr Endpoint kAdminMotd{Method::kPost, "/api/launcher/admin/server/motd", 10s, kMiB,
                                     kToken};
inline constexpr Endpoint kAdminPlayerAvatar{
    Method::kGet, "/api/launcher/admin/players/{username}/avatar", 10s, kMiB, kToken};
inline constexpr Endpoint kAdminServerLog{Method::kGet, "/api/launcher/admin/server/logs/{source}",
                                          10s, kMiB, kToken};

// Hosts that support diagnostics test for reachability (build settings).
struct ProbeTarget {
  const char* host;
  int port;
};
inline constexpr ProbeTarget kProbeGameServer{MORVI_GAME_HOST, MORVI_GAME_PORT};
inline constexpr ProbeTarget kProbeCacheHost{MORVI_CACHE_HOST, MORVI_CACHE_PORT};
inline constexpr ProbeTarget kProbeWebBackend{MORVI_WEB_HOST, MORVI_WEB_PORT};

// The Java runtime archives (a build setting): <base><name prefix><cpu>.zip.
inline constexpr const char* kRuntimeArchiveBase = MORVI_RUNTIME_BASE_URL;
inline constexpr const char* kRuntimeArchivePrefix = "jre-linux-";

}  // namespace morvi::endpoints

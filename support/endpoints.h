// The endpoints of logs and support: crash reports, the chunked log
// upload, diagnostics and tickets, and the hosts diagnostics probe.
// Records as in backend/endpoints.h, shared with the fake backend of the
// tests.
#pragma once

#include "backend/endpoints.h"

namespace morvi::endpoints {

// The report of a game client that ended abnormally.
inline constexpr Endpoint kCrashReport{Method::kPost, "/api/launcher/crash-reports", 15s, kMiB,
                                       kToken};
// Logs and support: the chunked upload of a client log file (multipart,
// through the transport; each chunk has this time limit).
inline constexpr Endpoint kClientLogUpload{Method::kPost, "/api/launcher/logs/upload", 90s, kMiB,
                                           kToken};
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

// Hosts that support diagnostics test for reachability (build settings).
struct ProbeTarget {
  const char* host;
  int port;
};
inline constexpr ProbeTarget kProbeGameServer{MORVI_GAME_HOST, MORVI_GAME_PORT};
inline constexpr ProbeTarget kProbeCacheHost{MORVI_CACHE_HOST, MORVI_CACHE_PORT};
inline constexpr ProbeTarget kProbeWebBackend{MORVI_WEB_HOST, MORVI_WEB_PORT};

}  // namespace morvi::endpoints

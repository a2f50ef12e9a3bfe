// Every endpoint path of the game's web backend, in one table that the
// client and the fake backend of the tests share. Paths start with "/".
#pragma once

namespace morvi::endpoints {

// Accounts and sign-in.
inline constexpr const char* kLogin = "/api/launcher/auth/login";
inline constexpr const char* kVerifyTwoFactor = "/api/launcher/auth/2fa/verify";
inline constexpr const char* kRegister = "/api/launcher/auth/register";
inline constexpr const char* kHumanCheckStart = "/api/launcher/verify/start";
// Followed by the escaped human-check session id.
inline constexpr const char* kHumanCheckPoll = "/api/launcher/verify/status/";
inline constexpr const char* kCurrentUser = "/api/launcher/auth/me";
inline constexpr const char* kLogout = "/api/launcher/auth/logout";
inline constexpr const char* kLogoutAll = "/api/launcher/auth/logout-all";
inline constexpr const char* kDeepLinkExchange = "/api/launcher/auth/deep-link";
inline constexpr const char* kHandoff = "/api/launcher/handoff";
inline constexpr const char* kDeviceRegister = "/api/launcher/device";
inline constexpr const char* kPairStart = "/api/launcher/auth/pair/start";
inline constexpr const char* kPairPoll = "/api/launcher/auth/pair/poll";
inline constexpr const char* kAccount = "/api/launcher/account";
inline constexpr const char* kAccountSessions = "/api/launcher/account/sessions";
inline constexpr const char* kAccountSessionRevoke = "/api/launcher/account/sessions/revoke";
inline constexpr const char* kAccountPassword = "/api/launcher/account/password";
inline constexpr const char* kTwoFactorEnable = "/api/launcher/account/2fa/enable";
inline constexpr const char* kTwoFactorQrCode = "/api/launcher/account/2fa/qr";
inline constexpr const char* kTwoFactorSecret = "/api/launcher/account/2fa/secret";
inline constexpr const char* kTwoFactorConfirm = "/api/launcher/account/2fa/confirm";
inline constexpr const char* kTwoFactorRecoveryCodes = "/api/launcher/account/2fa/recovery-codes";
inline constexpr const char* kTwoFactorDisable = "/api/launcher/account/2fa/disable";
// Launcher status, news and updates.
inline constexpr const char* kLauncherStatus = "/api/launcher/status";
inline constexpr const char* kLauncherNews = "/api/launcher/news";
// Game client.
inline constexpr const char* kBridgeClientLogs = "/api/launcher/client-logs";
// The report of a game client that ended abnormally.
inline constexpr const char* kCrashReport = "/api/launcher/crash-reports";
// Logs and support: the chunked upload of a client log file (multipart).
inline constexpr const char* kClientLogUpload = "/api/launcher/logs/upload";
// The game client's signed releases are served from their own host; its
// name, paths and published file names are in game/release_table.h.

// Support: diagnostic reports (the reply names the new ticket) and tickets.
inline constexpr const char* kSupportDiagnostics = "/api/launcher/support/diagnostics";
// The ticket list; one ticket is this followed by "/" and its reference,
// its replies and attachments that followed by the two suffixes below. A
// PATCH of the ticket itself changes its status.
inline constexpr const char* kSupportTickets = "/api/launcher/support/tickets";
inline constexpr const char* kSupportTicketReplies = "/replies";
inline constexpr const char* kSupportTicketAttachments = "/attachments";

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

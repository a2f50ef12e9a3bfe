#include "support/methods.h"

#include "support/crash_logs.h"
#include "support/diagnostics.h"
#include "support/log_reader.h"
#include "support/log_upload.h"
#include "support/tickets.h"

namespace morvi {

void RegisterSupportMethods(MethodRegistry& r) {
  r.Add("GetClientLogTail", &GetClientLogTail, {"max_bytes"});
  r.Add("GetClientLogDelta", &GetClientLogDelta, {"path", "from_offset", "limit"});
  r.Add("GetClientLogFull", &GetClientLogFull);
  r.Add("GetLauncherLogDelta", &GetLauncherLogDelta, {"from_offset", "limit"});
  r.Add("GetLauncherLogFull", &GetLauncherLogFull);
  r.Add("ListCrashLogs", &ListCrashLogs);
  r.Add("GetCrashLog", &GetCrashLog, {"path"});
  r.Add("UploadClientLog", &UploadClientLog, {},
        Needs::Session("Sign in to upload the client log."));

  // A report checks its request id before the session.
  r.Add("PreviewSupportReport", &PreviewSupportReport);
  r.Add("SubmitSupportReport", &SubmitSupportReport, {"record"});
  r.Add("CollectSupportBundle", &CollectSupportBundle, {"note"});

  // A ticket's reference is checked before the session.
  r.Add("GetSupportTickets", &GetSupportTickets, {}, Needs::kSession);
  r.Add("GetSupportTicket", &GetSupportTicket, {"reference"});
  r.Add("ReplySupportTicket", &ReplySupportTicket, {"reference", "body", "request_id"});
  r.Add("UploadSupportScreenshot", &UploadSupportScreenshot,
        {"reference", "image_base64", "upload_id"});
  r.Add("SetSupportTicketClosed", &SetSupportTicketClosed, {"reference", "closed"});
}

}  // namespace morvi

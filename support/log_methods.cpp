/*
 * Binds the names of the log methods to their functions, with the parameter names listed in the
 * order of the function's own parameters after the call context. Reordering either side alone
 * would mislabel arguments.
 */
#include "app/core/bound.h"
#include "support/crash_logs.h"
#include "support/log_reader.h"
#include "support/log_upload.h"

namespace morvi {

void RegisterLogMethods(MethodRegistry& r) {
  r.Add("GetClientLogTail", &GetClientLogTail, {"max_bytes"});
  r.Add("GetClientLogDelta", &GetClientLogDelta, {"path", "from_offset", "limit"});
  r.Add("GetClientLogFull", &GetClientLogFull);
  r.Add("GetLauncherLogDelta", &GetLauncherLogDelta, {"from_offset", "limit"});
  r.Add("GetLauncherLogFull", &GetLauncherLogFull);
  r.Add("ListCrashLogs", &ListCrashLogs);
  r.Add("GetCrashLog", &GetCrashLog, {"path"});
  r.Add("UploadClientLog", &UploadClientLog);
}

}  // namespace morvi

#include "app/bound.h"
#include "support/crash_logs.h"
#include "support/log_reader.h"
#include "support/log_upload.h"

namespace morvi {

void RegisterLogMethods(MethodRegistry& r) {
  r.Add("GetClientLogTail", &GetClientLogTail);
  r.Add("GetClientLogDelta", &GetClientLogDelta);
  r.Add("GetClientLogFull", &GetClientLogFull);
  r.Add("GetLauncherLogDelta", &GetLauncherLogDelta);
  r.Add("GetLauncherLogFull", &GetLauncherLogFull);
  r.Add("ListCrashLogs", &ListCrashLogs);
  r.Add("GetCrashLog", &GetCrashLog);
  r.Add("UploadClientLog", &UploadClientLog);
}

}  // namespace morvi

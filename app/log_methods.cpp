// The launcher log's bound methods: the interface's error reports and the
// export of the log's last lines.
#include "app/log_methods.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/app.h"
#include "app/core/file_util.h"
#include "app/core/launcher_log.h"
#include "app/core/text_util.h"

namespace morvi {

namespace {

constexpr size_t kFrontendErrorMaxBytes = 2048;
constexpr const char* kFrontendErrorPrefix = "frontend error: ";
constexpr const char* kFrontendErrorPlaceholder = "(no description)";

std::string FormatLocal(const char* layout) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

}  // namespace

void LogFrontendError(CallContext&, std::string description) {
  for (char& c : description)
    if (c == '\r' || c == '\n') c = ' ';
  std::string text(CutUtf8(TrimSpace(description), kFrontendErrorMaxBytes));
  if (text.empty()) text = kFrontendErrorPlaceholder;
  AppendLauncherLog(std::string(kFrontendErrorPrefix) + text);
}

Result<std::string> SaveLogTail(CallContext& call, std::string content) {
  auto shell = call.shared_shell();
  if (!shell) return Fail("The launcher window is not ready yet.");
  SaveDialogOptions options;
  options.title = "Save launcher log";
  options.default_filename = "morvi-log-" + FormatLocal("%Y%m%d-%H%M%S") + ".txt";
  options.filters.push_back({"Text files (*.txt)", "*.txt"});
  auto path = shell->SaveFileDialog(options);
  if (!path) return Fail(path.error());
  if (path->empty()) return std::string();
  if (auto st = ReplaceFile(*path, content); !st)
    return Fail("could not write " + *path, st.error());
  return *path;
}

}  // namespace morvi

// The launcher log: one timestamped line per event in <data>/launcher.log.
#pragma once

#include <atomic>
#include <string>

#include "app/core/error.h"
#include "app/core/instance.h"

namespace morvi {

std::string LauncherLogPath();

// Appends "<timestamp> <message>\n". Control characters in the message are
// escaped so that one event is one line, and URL-like words lose their
// query and user information (RedactUrls), so that tokens and passwords in
// outside text never reach the file. Never fails; a line that cannot be
// written is lost, and the first such loss of the process is said once on
// the standard error stream. Anything but a regular file at the log's
// place (a FIFO, a folder) is never written to or waited on.
void AppendLauncherLog(const std::string& message);
// What the log remembers: whether a lost line has been said on stderr. A
// fresh one (Scoped<LauncherLogState>) says the next loss again.
struct LauncherLogState {
  std::atomic<bool> told_unwritable{false};
};

// The local-time timestamp of log lines, "YYYY-MM-DDTHH:MM:SS.mmm".
std::string LogTimestamp();

}  // namespace morvi

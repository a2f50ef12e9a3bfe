// The launcher log: one timestamped line per event in <data>/launcher.log.
#pragma once

#include <string>

#include "app/core/error.h"

namespace morvi {

std::string LauncherLogPath();

// Appends "<timestamp> <message>\n". Control characters in the message are
// escaped so that one event is one line. Never fails; a line that cannot be
// written is lost.
void AppendLauncherLog(const std::string& message);

// The local-time timestamp of log lines, "YYYY-MM-DDTHH:MM:SS.mmm".
std::string LogTimestamp();

}  // namespace morvi

// Ends a benchmark whose page never reports, so that a hung run cannot
// stall the whole benchmark script: after `seconds` the process writes
// `message` to standard error and exits with status 1. One alarm a process;
// no thread is left running beside the window.
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace morvi::bench {

inline const char*& WatchdogMessage() {
  static const char* message = "";
  return message;
}

// `message` must outlive the process (a string literal).
inline void ExitIfNoFiguresWithin(unsigned seconds, const char* message) {
  WatchdogMessage() = message;
  (void)std::signal(SIGALRM, [](int) {
    const char* text = WatchdogMessage();
    (void)!write(STDERR_FILENO, text, std::strlen(text));
    _exit(1);
  });
  (void)alarm(seconds);
}

}  // namespace morvi::bench

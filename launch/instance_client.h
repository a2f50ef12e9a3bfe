// The sending side of the second-instance listener.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace morvi {

enum class HandOff {
  kNone,         // no launcher runs: this start is the running instance
  kDelivered,    // the running launcher took the request; exit with status 0
  kUnreachable,  // a launcher runs (it holds the instance lock) but never
                 // answered; this start must not open a second window
};

// When another launcher of this user is running, hands it this start's
// launcher link (or "wake"). A launcher that runs but cannot be reached
// within a few seconds (its port file unreadable, its listener another
// user's) gives kUnreachable.
HandOff HandOffToRunningInstance(const std::vector<std::string>& args);

// The line a start prints when it ends with kUnreachable.
inline constexpr const char* kUnreachableInstanceText =
    "morvi: the launcher is already running but does not answer; close it, then start it again";

// Tests only: how long a start waits for a running launcher.
void SetInstanceWaitForTest(std::chrono::milliseconds wait);

}  // namespace morvi

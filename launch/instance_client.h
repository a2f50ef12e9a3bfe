// The sending side of the second-instance listener.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net/loopback.h"

namespace morvi {

enum class HandOff {
  kNone,         // no launcher runs: this start is the running instance
  kDelivered,    // the running launcher took the request; exit with status 0
  kUnreachable,  // a launcher runs (it holds the instance lock) but never
                 // answered; this start must not open a second window
};

// How long a start waits for a running launcher that is still starting.
inline constexpr std::chrono::milliseconds kInstanceWait{10000};

struct HandOffOptions {
  std::chrono::milliseconds wait = kInstanceWait;
  PeerUidLookup peer_uid = &LoopbackPeerUid;
};

// When another launcher of this user is running, hands it this start's
// launcher link (or "wake"). A launcher that runs but cannot be reached
// within `options.wait` (its port file unreadable, its listener another
// user's) gives kUnreachable.
HandOff HandOffToRunningInstance(const std::vector<std::string>& args,
                                 const HandOffOptions& options = {});

// The line a start prints when it ends with kUnreachable.
inline constexpr const char* kUnreachableInstanceText =
    "morvi: the launcher is already running but does not answer; close it, then start it again";

}  // namespace morvi

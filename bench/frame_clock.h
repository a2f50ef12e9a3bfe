// The moment of the first painted frame, printed for the start-up benchmark:
// "first-frame <CLOCK_MONOTONIC nanoseconds>" on standard output.
#pragma once

#include <time.h>

#include <cstdio>

inline void PrintFirstFrame() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("first-frame %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

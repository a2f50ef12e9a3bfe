// Runs code while every thread start fails as it does at the task limit.
#pragma once

#include "app/core/instance.h"
#include "app/core/thread_util.h"

namespace morvi::testing {

template <class Fn>
auto WithoutThreads(Fn&& fn) {
  Scoped<ThreadStartOptions> failing(ThreadStartOptions{.starts_fail = true});
  return fn();
}

}  // namespace morvi::testing

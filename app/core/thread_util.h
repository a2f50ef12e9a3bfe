// Starting threads without letting a failed start end the process: the
// task limit or a lack of memory makes std::thread throw, and an exception
// escaping a worker's caller would abort the launcher.
#pragma once

#include <functional>
#include <stop_token>
#include <thread>

#include "app/core/error.h"
#include "app/core/instance.h"

namespace morvi {

// Runs `fn` on a new thread that the caller joins.
Result<std::thread> StartThread(std::function<void()> fn);
// Runs `fn` on a new std::jthread (what Worker uses).
Result<std::jthread> StartJThread(std::function<void(std::stop_token)> fn);

// How threads start. `starts_fail` makes every start fail as it does at the
// task limit (a fault a test installs with Scoped<ThreadStartOptions>).
struct ThreadStartOptions {
  bool starts_fail = false;
};

}  // namespace morvi

#include "app/core/thread_util.h"

#include <system_error>

namespace morvi {

namespace {
bool StartsFail() { return Current<ThreadStartOptions>()->starts_fail; }
}  // namespace

Result<std::thread> StartThread(std::function<void()> fn) {
  try {
    if (StartsFail())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    return Fail(ErrorCode::kIo, std::string("could not start a thread: ") + e.what());
  }
}

Result<std::jthread> StartJThread(std::function<void(std::stop_token)> fn) {
  try {
    if (StartsFail())
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(fn));
  } catch (const std::system_error& e) {
    return Fail(ErrorCode::kIo, std::string("could not start a thread: ") + e.what());
  }
}

}  // namespace morvi

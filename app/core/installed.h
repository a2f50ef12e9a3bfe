// Process-wide state kept as an object. A subsystem's free functions use
// the installed object of their type: start-up installs the launcher's for
// the life of the process, a test a fresh one built with the options it
// needs. An object stays installed while its Installation is held; End puts
// back the one installed before and shuts the object down (T::Shutdown,
// where it has one, stops and joins its workers).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace morvi {

template <class T>
class Installation {
 public:
  explicit Installation(std::shared_ptr<T> object) : object_(std::move(object)) {
    std::lock_guard lock(mu_);
    previous_ = std::exchange(current_, object_);
  }
  ~Installation() { End(); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }

  void End() {
    if (std::exchange(ended_, true)) return;
    {
      std::lock_guard lock(mu_);
      if (current_ == object_) current_ = std::move(previous_);
    }
    if constexpr (requires(T & t) { t.Shutdown(); }) object_->Shutdown();
  }

  // The installed object, or null.
  static std::shared_ptr<T> Current() {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  inline static std::mutex mu_;
  inline static std::shared_ptr<T> current_;  // under mu_
  std::shared_ptr<T> object_;
  std::shared_ptr<T> previous_;
  bool ended_ = false;
};

}  // namespace morvi

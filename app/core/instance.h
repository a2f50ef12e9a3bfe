// Process-wide state as one object: the free functions of a subsystem work
// on the current instance of their state (an options record, or an object
// with its own lock). Until something is installed the current instance is
// a default-built `T`, which holds the production values. Start-up, and a
// test for its own scope, installs another one with `Scoped<T>`.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace morvi {

namespace instance_detail {

template <class T>
struct Slot {
  std::mutex mu;
  std::shared_ptr<T> built_in;                // made on first use
  std::vector<std::shared_ptr<T>> installed;  // the newest last
  bool ended = false;  // the last scope has ended and none was installed since
};

// A type whose instance owns workers says `static constexpr bool
// kScopedOnly = true;`: once its last scope has ended, a default instance
// would start workers that no one stops, so asking for one ends the program.
template <class T>
constexpr bool ScopedOnly() {
  if constexpr (requires { T::kScopedOnly; })
    return T::kScopedOnly;
  else
    return false;
}

// Never destroyed: workers still running at exit may read it.
template <class T>
Slot<T>& SlotOf() {
  static auto* slot = new Slot<T>();
  return *slot;
}

}  // namespace instance_detail

// The current instance: the newest one still installed, else the built-in
// one. A caller keeps it alive for as long as it holds the pointer, even
// when another one is installed meanwhile. For a scoped-only type whose
// last scope has ended (a call still running after the launcher shut its
// services down) it fails loudly: it ends the program.
template <class T>
std::shared_ptr<T> Current() {
  auto& slot = instance_detail::SlotOf<T>();
  std::lock_guard lock(slot.mu);
  if (!slot.installed.empty()) return slot.installed.back();
  if constexpr (instance_detail::ScopedOnly<T>()) {
    if (slot.ended) {
      std::fprintf(stderr, "morvi: an instance was asked for after its scope ended\n");
      std::abort();
    }
  }
  if (!slot.built_in) slot.built_in = std::make_shared<T>();
  return slot.built_in;
}

// Installs a fresh instance, built from `args`, for the life of this
// object. Scopes need not end in the reverse order they began: whichever
// ends, the newest one still installed is current.
template <class T>
class Scoped {
 public:
  template <class... Args>
  explicit Scoped(Args&&... args) : instance_(std::make_shared<T>(std::forward<Args>(args)...)) {
    auto& slot = instance_detail::SlotOf<T>();
    std::lock_guard lock(slot.mu);
    slot.installed.push_back(instance_);
    slot.ended = false;
  }
  ~Scoped() {
    auto& slot = instance_detail::SlotOf<T>();
    std::lock_guard lock(slot.mu);
    auto& installed = slot.installed;
    if (auto it = std::find(installed.rbegin(), installed.rend(), instance_);
        it != installed.rend())
      installed.erase(std::next(it).base());
    slot.ended = installed.empty();
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  T& operator*() const { return *instance_; }
  T* operator->() const { return instance_.get(); }

 private:
  std::shared_ptr<T> instance_;
};

}  // namespace morvi

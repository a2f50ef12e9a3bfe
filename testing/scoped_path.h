// Sets PATH for a test and puts the earlier value back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace morvi::testing {

class ScopedPath {
 public:
  // Remembers PATH; Set changes it.
  ScopedPath() {
    if (const char* p = std::getenv("PATH")) old_ = p;
  }
  explicit ScopedPath(const std::string& value) : ScopedPath() { Set(value); }
  ~ScopedPath() {
    if (old_) {
      setenv("PATH", old_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

  void Set(const std::string& value) { setenv("PATH", value.c_str(), 1); }
  // PATH as it was before ("" when it was not set).
  std::string Old() const { return old_.value_or(""); }

 private:
  std::optional<std::string> old_;
};

}  // namespace morvi::testing

// Reading a small file whole, knowing it may be a FIFO, a folder, a link or
// far larger than it should be.
#pragma once

#include <cstddef>
#include <string>

#include "app/core/error.h"

namespace morvi::game {

// Owns a file descriptor and closes it at the end of its scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The content of the regular file `path` (links followed), at most `limit`
// bytes. A FIFO, device or folder fails without blocking; a longer file
// fails with an error naming the limit. A missing file's error has
// ErrorCode::kNotFound.
Result<std::string> ReadBoundedFile(const std::string& path, size_t limit);

}  // namespace morvi::game

/*
 * Both parts lean on the open descriptor: UniqueFd closes it on whichever return is taken, and the
 * type check and the reads use that same descriptor, not the path again.
 */
#include "net/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/core/text_util.h"

namespace morvi::game {

// The old descriptor is closed before the new one is stored; a negative value means there is
// nothing to close.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<std::string> ReadBoundedFile(const std::string& path, size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    // Saved first, because building the message may change errno.
    int err = errno;
    return Fail(Error("could not read " + path, Error(ErrorText(err)))
                    .WithCode(err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kIo));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return Fail(ErrorCode::kIo, "could not read " + path, Error(ErrorText(errno)));
  if (!S_ISREG(st.st_mode))
    return Fail(ErrorCode::kIo, "could not read " + path, Error("not a regular file"));
  std::string out;
  std::array<char, 16384> buf{};
  for (;;) {
    // One byte beyond the limit is allowed in: with a limit of 10, a 12-byte file stops at 11 and
    // fails below.
    size_t room = limit + 1 - out.size();
    if (room == 0) break;
    ssize_t n = ::read(fd.get(), buf.data(), std::min(room, buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrorCode::kIo, "could not read " + path, Error(ErrorText(errno)));
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  if (out.size() > limit)
    return Fail(ErrorCode::kIo, "could not read " + path,
                Error("longer than " + std::to_string(limit) + " bytes"));
  return out;
}

}  // namespace morvi::game

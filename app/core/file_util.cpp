#include "app/core/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/core/paths.h"
#include "app/core/text_util.h"

namespace morvi {

Status MakeDirs(const std::string& dir, mode_t mode) {
  // The usual case, the folder is there, costs one call.
  struct stat there {};
  if (::stat(dir.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return {};
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    std::string partial = dir.substr(0, pos);
    if (partial.empty() || ::mkdir(partial.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return Fail("could not create " + partial, Error(ErrorText(errno)));
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail("could not create " + partial, Error("it exists and is not a folder"));
  }
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto failed = [&path](int err) { return Fail("could not read " + path + ": " + ErrorText(err)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string text;
  std::array<char, 16384> chunk{};
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes,
                                    ReadProblem* problem) {
  auto failed = [&](ReadProblem why, const std::string& text) {
    if (problem) *problem = why;
    return Fail(ErrorCode::kIo, "could not read " + path + ": " + text);
  };
  if (problem) *problem = ReadProblem::kNone;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return failed(err == ENOENT ? ReadProblem::kMissing : ReadProblem::kUnreadable, ErrorText(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(ReadProblem::kUnreadable, ErrorText(errno));
  if (!S_ISREG(st.st_mode)) return failed(ReadProblem::kNotRegular, "it is not a regular file");
  auto too_large = [&] {
    return failed(ReadProblem::kTooLarge,
                  "it is larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  // Regular files ignore O_NONBLOCK; the size may still change under us.
  std::string text;
  std::array<char, 16384> chunk{};
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadProblem::kUnreadable, ErrorText(errno));
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > max_bytes) return too_large();
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  return text;
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrorText(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string failed = "could not write " + path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(failed, Error(ErrorText(errno)));
  if (auto st = WriteAll(fd, bytes); !st) {
    ::close(fd);
    return Fail(failed, st.error());
  }
  if (::close(fd) != 0) return Fail(failed, Error(ErrorText(errno)));
  return {};
}

Status ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                   const std::function<void(const std::string&)>& before_rename) {
  // A short name of its own beside `path`, so that a name at the length
  // limit still has room for its new file.
  const size_t slash = path.rfind('/');
  std::string temp =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".morvi-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(ErrorCode::kIo, ErrorText(errno));
  auto fail = [&](const std::string& what) -> Status {
    std::string why = ErrorText(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Fail(ErrorCode::kIo, what + ": " + why);
  };
  if (::fchmod(fd, mode) != 0) return fail("mode change");
  if (auto st = WriteAll(fd, bytes); !st) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(st.error().WithCode(ErrorCode::kIo));
  }
  if (::fsync(fd) != 0) return fail("sync");
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("close");
  if (before_rename) before_rename(temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
  // The rename itself reaches the disk with the folder.
  int dir = ::open(ParentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<bool> ReplaceFileIfChanged(const std::string& path, std::string_view bytes, mode_t mode) {
  if (auto old = ReadWholeFile(path); old && *old == bytes) return false;
  if (auto st = ReplaceFile(path, bytes, mode); !st)
    return Fail("could not write " + path, st.error());
  return true;
}

}  // namespace morvi

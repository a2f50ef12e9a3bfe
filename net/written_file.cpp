/*
 * Hashes bytes as they pass through and remembers a finished file by its open descriptor, device,
 * inode, size and digest. A path can later be matched to that file, and its digest returned,
 * without reading the contents again. A hashing failure is sticky and ends as an empty digest,
 * which Hold refuses.
 */
#include "net/written_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "app/core/text_util.h"

namespace morvi::game {

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256Stream::Update(std::string_view bytes) {
  if (ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) ok_ = false;
}

std::string Sha256Stream::FinishHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) != 1) return "";
  // The context is spent, so later updates are ignored and a second call returns an empty string.
  ok_ = false;
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
}

Result<WrittenFile> WrittenFile::Hold(UniqueFd fd, std::string sha256) {
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || sha256.empty())
    return Fail(ErrorCode::kIo, "could not keep hold of a written file");
  WrittenFile file;
  file.fd_ = std::move(fd);
  file.dev_ = st.st_dev;
  file.ino_ = st.st_ino;
  file.size_ = st.st_size;
  file.sha256_ = std::move(sha256);
  return file;
}

// The held descriptor keeps the inode from being reused, so equal numbers mean the same file.
// lstat does not follow a symbolic link at the path, so a link to the file is no match.
bool WrittenFile::IsAt(const std::string& path) const {
  struct stat st {};
  return fd_.ok() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ &&
         st.st_ino == ino_ && st.st_size == size_;
}

std::optional<std::string> WrittenFiles::DigestAt(const std::string& path) const {
  for (const WrittenFile& f : files_)
    if (f.IsAt(path)) return f.sha256();
  return std::nullopt;
}

}  // namespace morvi::game

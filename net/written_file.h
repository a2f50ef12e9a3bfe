// Digests of bytes this process wrote, carried with the files it wrote them
// into, so that one install need not read back what it has just written.
//
// A digest stands for a file only while this process still holds the file
// open (its inode cannot then be reused by another file) and the path names
// that very file, with the size written. Nothing here outlives the install
// that made it: every check outside one install reads the file.
#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"
#include "net/bounded_read.h"

namespace morvi::game {

// An incremental SHA-256.
class Sha256Stream {
 public:
  Sha256Stream();
  // Whether the digest could be started.
  bool ok() const { return ok_; }
  void Update(std::string_view bytes);
  // The lower-case hexadecimal digest of everything given, or "" when the
  // digest failed.
  std::string FinishHex();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
};

// A file this process wrote and holds open, with the SHA-256 of the bytes
// it wrote into it.
class WrittenFile {
 public:
  // Takes `fd`, open on the file just written and flushed, and the digest of
  // its bytes. Fails when the file cannot be examined.
  static Result<WrittenFile> Hold(UniqueFd fd, std::string sha256);

  // Whether `path` itself (a final link is not followed) is this file, still
  // of the size it had when it was taken.
  bool IsAt(const std::string& path) const;
  const std::string& sha256() const { return sha256_; }

 private:
  WrittenFile() = default;
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = -1;
  std::string sha256_;
};

// The files one install wrote.
class WrittenFiles {
 public:
  void Add(WrittenFile file) { files_.push_back(std::move(file)); }
  // The digest of the file at `path`, when it is one of these.
  std::optional<std::string> DigestAt(const std::string& path) const;

 private:
  std::vector<WrittenFile> files_;
};

}  // namespace morvi::game

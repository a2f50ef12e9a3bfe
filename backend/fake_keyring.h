// Test support: puts the stand-in secret-tool of testdata/ on PATH in a
// folder of its own, where it keeps its state (see the script), and installs
// the keyring as both credential stores while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backend/keyring.h"
#include "testing/files.h"
#include "testing/scoped_path.h"

namespace morvi::testing {

class FakeKeyring {
 public:
  // Installs the stand-in in `dir` and puts `dir` first on PATH.
  explicit FakeKeyring(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const char* src = std::getenv("MORVI_SOURCE_DIR");
    std::filesystem::path script =
        std::filesystem::path(src ? src : ".") / "testdata" / "fake-secret-tool";
    std::filesystem::copy_file(script, dir_ / "secret-tool",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dir_ / "secret-tool", std::filesystem::perms(0755));
    path_.Set(dir_.string() + ":/usr/bin:/bin");
    previous_ = InstallCredentialStore(KeyringStoreFor(CredentialSlot::kSession));
    previous_music_ =
        InstallCredentialStore(KeyringStoreFor(CredentialSlot::kMusic), CredentialSlot::kMusic);
  }
  ~FakeKeyring() {
    InstallCredentialStore(std::move(previous_music_), CredentialSlot::kMusic);
    InstallCredentialStore(std::move(previous_));
  }
  FakeKeyring(const FakeKeyring&) = delete;
  FakeKeyring& operator=(const FakeKeyring&) = delete;

  void SetMode(const std::string& mode) const { Write("mode", mode); }
  void SetEntry(const std::string& secret) const { Write("entry", secret); }
  void Release() const { Write("release", ""); }
  bool HasEntry() const { return std::filesystem::exists(dir_ / "entry"); }
  std::string Entry() const { return Read("entry"); }
  // The entry of another account than the session's.
  bool HasEntry(const std::string& account) const {
    return std::filesystem::exists(dir_ / ("entry-" + account));
  }
  std::string Entry(const std::string& account) const { return Read("entry-" + account); }
  void SetEntry(const std::string& account, const std::string& secret) const {
    Write("entry-" + account, secret);
  }
  std::string Calls() const { return Read("calls"); }
  std::string Stdin() const { return Read("stdin"); }
  void ClearCalls() const { std::filesystem::remove(dir_ / "calls"); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const { return ReadFileText(dir_ / name); }

  std::filesystem::path dir_;
  ScopedPath path_;
  std::shared_ptr<CredentialStore> previous_;
  std::shared_ptr<CredentialStore> previous_music_;
};

}  // namespace morvi::testing

#include "app/core/credential_store.h"

#include <mutex>

namespace morvi {

namespace {

class NoCredentialStore : public CredentialStore {
 public:
  Status Delete() override { return Fail(ErrorCode::kIo, kText); }
  Result<std::string> Load() override { return Fail(ErrorCode::kIo, kText); }
  Status Save(const std::string&) override { return Fail(ErrorCode::kIo, kText); }

 private:
  static constexpr const char* kText = "no credential store is installed";
};

struct Installed {
  std::mutex mu;
  std::shared_ptr<CredentialStore> stores[2] = {std::make_shared<NoCredentialStore>(),
                                                std::make_shared<NoCredentialStore>()};
};

// Never destroyed: a worker may still save the settings while the process
// exits.
Installed& Slot() {
  static auto* s = new Installed;
  return *s;
}

}  // namespace

std::shared_ptr<CredentialStore> Credentials(CredentialSlot slot) {
  auto& s = Slot();
  std::lock_guard lock(s.mu);
  return s.stores[static_cast<size_t>(slot)];
}

std::shared_ptr<CredentialStore> InstallCredentialStore(std::shared_ptr<CredentialStore> store,
                                                        CredentialSlot slot) {
  if (!store) store = std::make_shared<NoCredentialStore>();
  auto& s = Slot();
  std::lock_guard lock(s.mu);
  std::swap(s.stores[static_cast<size_t>(slot)], store);
  return store;
}

}  // namespace morvi

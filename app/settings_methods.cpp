#include "app/settings_methods.h"

#include "app/core/bound.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"

namespace morvi {

nlohmann::ordered_json LoadConfig(CallContext&) { return ToLauncherSettings(Settings().Get()); }

namespace {

constexpr const char* kSaveFailedText = "settings not saved: ";

}  // namespace

// A failed save is logged and returned: the settings stay changed in memory,
// but the interface must not say they were saved.
Result<nlohmann::ordered_json> SaveSettings(CallContext&, nlohmann::json changes) {
  auto& store = Settings();
  StoredSettings changed =
      store.Update([&](StoredSettings& s) { ApplySettingsChanges(s, changes); });
  if (auto saved = store.Save(); !saved) {
    AppendLauncherLog(kSaveFailedText + saved.error().Text());
    return Fail(saved.error());
  }
  return ToLauncherSettings(changed);
}

}  // namespace morvi

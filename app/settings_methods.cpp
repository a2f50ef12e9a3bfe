#include "app/settings_methods.h"

#include "app/core/bound.h"
#include "app/core/settings.h"

namespace morvi {

nlohmann::ordered_json LoadConfig(App&) { return ToLauncherSettings(Settings().Get()); }

nlohmann::ordered_json SaveSettings(App&, nlohmann::json changes) {
  return ToLauncherSettings(
      Settings().UpdateAndSave([&](StoredSettings& s) { ApplySettingsChanges(s, changes); }));
}

void RegisterSettingsMethods(MethodRegistry& r) {
  r.Add("LoadConfig", &LoadConfig);
  r.Add("SaveSettings", &SaveSettings, {"changes"});
}

}  // namespace morvi

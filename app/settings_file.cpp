// Placeholder until the settings file lands: defaults only, nothing saved.
#include "app/bound.h"
#include "app/settings.h"

namespace morvi {

StoredSettings LoadSettingsFile() { return StoredSettings{}; }
Status SaveSettingsFile(const StoredSettings&) { return {}; }
// Hands back the id the record holds, even an empty one; none is made here.
std::string EnsureInstallID(SettingsStore& store) { return store.Get().install_uuid; }
// An object without keys rather than null, so both bound methods answer with a JSON object.
nlohmann::ordered_json ToLauncherSettings(const StoredSettings&) { return nlohmann::ordered_json::object(); }
nlohmann::ordered_json LoadConfig(App&) { return ToLauncherSettings(Settings().Get()); }
nlohmann::ordered_json SaveSettings(App&, nlohmann::json) { return ToLauncherSettings(Settings().Get()); }

void RegisterSettingsMethods(MethodRegistry& r) {
  r.Add("LoadConfig", &LoadConfig);
  r.Add("SaveSettings", &SaveSettings);
}

}  // namespace morvi

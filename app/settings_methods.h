// Bound methods of the settings.
#pragma once

#include <nlohmann/json.hpp>

namespace morvi {

class App;

nlohmann::ordered_json LoadConfig(App&);
nlohmann::ordered_json SaveSettings(App&, nlohmann::json changes);

}  // namespace morvi

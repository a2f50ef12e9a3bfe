// Writes the interface's generated modules from the C++ tables: the binding
// module (one exported function per bound method, with its named, typed
// parameters, addressed by its position in the alphabetical list of names),
// the method list, and the event names. A file whose content is unchanged is
// left as it is, so that nothing built from it is rebuilt.
#include <iostream>
#include <sstream>
#include <string>

#include "app/core/bound.h"
#include "app/core/events.h"
#include "app/core/file_util.h"
#include "app/core/settings.h"

namespace {

std::string BindingModule(const std::vector<const morvi::BoundMethod*>& methods) {
  std::ostringstream js;
  js << "// Generated at build time from the bound methods of App. Do not edit.\n"
        "const call = (id, args) => window.__morviCall(id, args);\n";
  for (size_t i = 0; i < methods.size(); ++i) {
    const auto& m = *methods[i];
    std::string params;
    for (const auto& p : m.params) params += (params.empty() ? "" : ", ") + p.name;
    js << "\n";
    if (!m.params.empty()) {
      js << "/**\n";
      for (const auto& p : m.params) js << " * @param {" << p.type << "} " << p.name << "\n";
      js << " */\n";
    }
    js << "export function " << m.name << "(" << params << ") { return call(" << i << ", ["
       << params << "]); }\n";
  }
  return js.str();
}

std::string MethodList(const std::vector<const morvi::BoundMethod*>& methods) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < methods.size(); ++i) {
    const auto& m = *methods[i];
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const auto& p : m.params) params.push_back({{"name", p.name}, {"type", p.type}});
    list.push_back({{"id", i}, {"name", m.name}, {"arity", m.arity}, {"params", params}});
  }
  return list.dump(2) + "\n";
}

std::string EventModule() {
  std::ostringstream js;
  js << "// Generated at build time from the event table of the launcher. Do not edit.\n"
        "// Each constant is an event's name; payloadKeys lists the members of its\n"
        "// payload.\n";
  for (const auto* e : morvi::events::kAll)
    js << "export const " << e->id << " = " << nlohmann::json(e->name).dump() << ";\n";
  js << "\nexport const payloadKeys = Object.freeze({\n";
  for (const auto* e : morvi::events::kAll) {
    nlohmann::json keys = nlohmann::json::array();
    for (const char* k : e->keys) keys.push_back(k);
    js << "  " << nlohmann::json(e->name).dump() << ": Object.freeze(" << keys.dump() << "),\n";
  }
  js << "});\n";
  return js.str();
}

std::string SettingsDefaultsModule() {
  return "// Generated at build time from the launcher's settings defaults. Do not edit.\n"
         "export const settingsDefaults = Object.freeze(" +
         morvi::SettingsDefaults().dump(2) + ");\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: gen_bindings APP_JS METHODS_JSON EVENTS_JS SETTINGS_DEFAULTS_JS\n";
    return 2;
  }
  const auto methods = morvi::AllMethods().Sorted();
  int rc = 0;
  for (const auto& [path, text] :
       {std::pair<std::string, std::string>{argv[1], BindingModule(methods)},
        {argv[2], MethodList(methods)},
        {argv[3], EventModule()},
        {argv[4], SettingsDefaultsModule()}}) {
    if (auto st = morvi::ReplaceFileIfChanged(path, text); !st) {
      std::cerr << "gen_bindings: " << st.error().Text() << "\n";
      rc = 1;
    }
  }
  return rc;
}

// Writes the interface's binding module from the registered bound methods:
// one exported function per method, addressed by its position in the
// alphabetical list of names.
#include <fstream>
#include <iostream>

#include "app/core/bound.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_bindings APP_JS METHODS_JSON\n";
    return 2;
  }
  const auto methods = morvi::AllMethods().Sorted();
  std::ofstream js(argv[1]);
  js << "// Generated at build time from the bound methods of App. Do not edit.\n"
        "const call = (id, args) => window.__morviCall(id, args);\n\n";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < methods.size(); ++i) {
    const auto& m = *methods[i];
    std::string params;
    for (size_t a = 0; a < m.arity; ++a) params += (a ? ", a" : "a") + std::to_string(a);
    js << "export function " << m.name << "(" << params << ") { return call(" << i << ", ["
       << params << "]); }\n";
    list.push_back({{"id", i}, {"name", m.name}, {"arity", m.arity}});
  }
  std::ofstream json_out(argv[2]);
  json_out << list.dump(2) << "\n";
  // Closed here so that a failed final write is noticed.
  js.close();
  json_out.close();
  return js && json_out ? 0 : 1;
}

// Writes the model files of testing/model_writer.h, with what a decoder
// must make of each, as one JSON document for the interface's tests:
//   model_fixtures OUT.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "content/media/models.h"
#include "testing/model_writer.h"

namespace {

using morvi::testing::ModelSpec;
using nlohmann::json;

json Fixture(const std::string& name, const ModelSpec& spec) {
  auto written = morvi::testing::WriteModel(spec);
  return {{"name", name},
          {"base64", morvi::EncodeBase64(written.bytes)},
          {"trailer", written.trailer},
          {"expected", morvi::testing::ExpectedModel(spec)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: model_fixtures OUT.json\n";
    return 2;
  }
  json fixtures = json::array();
  for (const auto& model : morvi::testing::FixtureModels())
    fixtures.push_back(Fixture(model.name, model.spec));
  // The corners of the formats: a global priority of 0, no triangles, and
  // vertices without triangles in "type1".
  ModelSpec flat = morvi::testing::FixtureModels()[0].spec;
  flat.format = "old";
  flat.priority = 0;
  fixtures.push_back(Fixture("old, priority 0", flat));
  ModelSpec none = flat;
  none.format = "type2";
  none.triangles.clear();
  none.colors.clear();
  fixtures.push_back(Fixture("type2 without triangles", none));
  none.format = "type1";
  fixtures.push_back(Fixture("type1 without triangles", none));
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << fixtures.dump(1) << "\n";
    if (!out.flush()) return 1;
  }
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}

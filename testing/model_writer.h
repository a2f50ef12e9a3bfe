// A small writer of the game's four model file formats ("old", "type1",
// "type2", "type3"), for the fake backend's models and the tests of the
// interface's decoder: vertices go out as delta-coded streams behind their
// flag bytes, triangles as the four triangle kinds (the writer picks the
// shortest kind that reaches each triangle from the one before), then the
// face colours, the optional sections the flags call for and the trailer.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace morvi::testing {

struct ModelSpec {
  std::string format = "type2";
  std::vector<std::array<int, 3>> vertices;   // file coordinates
  std::vector<std::array<int, 3>> triangles;  // vertex indices
  std::vector<uint16_t> colors;               // packed HSL, one per triangle
  // 255 writes `priorities` (one per triangle); anything else is the one
  // priority of every triangle.
  int priority = 0;
  std::vector<uint8_t> priorities;
  std::vector<uint8_t> triangle_skins;  // empty: none
  std::vector<uint8_t> vertex_skins;    // empty: none
  bool alpha = false;
  bool textures = false;
  int textured = 0;  // textured triangle count
};

struct WrittenModel {
  std::string bytes;
  // The trailer as the backend reports it (CacheModelTrailer's keys).
  nlohmann::json trailer;
};

WrittenModel WriteModel(const ModelSpec& spec);

// What a decoder of the written file gives, field by field (the parsed
// model's keys; arrays as lists, y negated in `positions`).
nlohmann::json ExpectedModel(const ModelSpec& spec);

// The model as the backend decodes it for the reference set and the import
// preview (CacheReferenceMesh: positions in file coordinates).
nlohmann::json MeshOf(const ModelSpec& spec, int64_t id);

// The models the fake backend serves, by id, with a name each.
struct NamedModel {
  int64_t id = 0;
  std::string name;
  ModelSpec spec;
};
std::vector<NamedModel> FixtureModels();

// A model at the format's limits: 65,535 vertices and 65,535 triangles
// (a strip of the second and third triangle kinds), for the benchmarks.
ModelSpec LargestModel();

// Packs hue (0..63), saturation (0..7) and lightness (0..127).
constexpr uint16_t Hsl(int hue, int saturation, int lightness) {
  return static_cast<uint16_t>((hue << 10) | (saturation << 7) | lightness);
}

}  // namespace morvi::testing

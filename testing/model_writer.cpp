/*
 * Turns a ModelSpec into the bytes of a model file, and into the JSON that decoders of that file
 * are expected to give. WriteModel has Encode build the delta-coded streams, fills the optional
 * sections, joins them in the order of the chosen format and puts the trailer last. ExpectedModel
 * and MeshOf work from the spec alone and never read the written bytes, so they check a decoder
 * independently. The rest builds sample specs: boxes, grids and one strip at the size limit.
 */
#include "testing/model_writer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace morvi::testing {
namespace {

using nlohmann::json;

// High byte first: 300 goes out as 0x01, 0x2C. Only the low 16 bits are kept, so counts and
// lengths have to stay within 0..65535.
void PutU16(std::string& out, int value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}
void PutU8(std::string& out, int value) { out.push_back(static_cast<char>(value & 0xFF)); }

// One or two bytes: -64..63 in one, -16384..16383 in two.
void PutDelta(std::string& out, int value) {
  // The offset keeps the first byte below 128: -64 becomes 0 and 63 becomes 127. A reader can
  // therefore tell the short form from the long one by the first byte alone.
  if (value >= -64 && value < 64) {
    PutU8(out, value + 64);
  } else if (value >= -16384 && value < 16384) {
    // The offset sets the top bit: -16384 becomes 0x8000, 16383 becomes 0xFFFF, and 100 becomes
    // 0xC064.
    PutU16(out, value + 49152);
  } else {
    // Reached when two successive vertices, or two successive indices, lie too far apart for two
    // bytes.
    throw std::invalid_argument("model delta out of range");
  }
}

// The streams are kept apart because the formats place them in different orders and the trailer
// states the length of x, y, z and triangle_data separately.
struct Streams {
  std::string vertex_flags, x, y, z;
  std::string triangle_types, triangle_data;
  std::string colors;
};

// Walks the vertices and then the triangles, writing each as its difference from the one before.
// Both walks start from zeros, and a reader has to start the same way.
Streams Encode(const ModelSpec& spec) {
  Streams s;
  std::array<int, 3> last{0, 0, 0};
  for (const auto& v : spec.vertices) {
    int flags = 0;
    std::string* out[3] = {&s.x, &s.y, &s.z};
    for (int axis = 0; axis < 3; ++axis) {
      // An unchanged axis writes no delta and leaves its bit clear, so x, y and z may be shorter
      // than the vertex list. A first vertex (10, 0, -5) gives flags 5, the x byte 74, the z byte
      // 59 and nothing in y.
      int d = v[axis] - last[axis];
      if (d != 0) {
        flags |= 1 << axis;
        PutDelta(*out[axis], d);
      }
    }
    // Written even when the flags are 0, so this stream has one byte per vertex.
    PutU8(s.vertex_flags, flags);
    last = v;
  }
  // a, b and c are the corners of the previous triangle and prev is the last index written. They
  // must change exactly as a reader's copies do, or every later triangle comes out wrong.
  int a = 0, b = 0, c = 0, prev = 0;
  for (const auto& t : spec.triangles) {
    // The exact repeat is tested first, as it costs no index data at all.
    if (t[0] == a && t[1] == b && t[2] == c) {
      PutU8(s.triangle_types, 0);  // the same three indices again
    } else if (t[0] == a && t[1] == c) {
      // Keeps the first corner and moves the old third corner to second place: after (0, 1, 2),
      // the triangle (0, 2, 3) needs only the delta 1, the byte 65.
      PutU8(s.triangle_types, 2);
      PutDelta(s.triangle_data, t[2] - prev);
      b = c;
      c = t[2];
      prev = c;
    } else if (t[0] == c && t[1] == b) {
      // Keeps the second corner and moves the old third corner to first place, as in (0, 1, 2)
      // followed by (2, 1, 3).
      PutU8(s.triangle_types, 3);
      PutDelta(s.triangle_data, t[2] - prev);
      a = c;
      c = t[2];
      prev = c;
    } else if (t[0] == b && t[1] == a) {
      // Crosses the shared edge the other way round, as in (0, 1, 2) followed by (1, 0, 3).
      PutU8(s.triangle_types, 4);
      PutDelta(s.triangle_data, t[2] - prev);
      std::swap(a, b);
      c = t[2];
      prev = c;
    } else {
      // No shared edge in a usable order, so all three corners are written, each relative to the
      // index written just before it. After a triangle ending in 3, (4, 6, 5) gives the deltas 1,
      // 2 and -1.
      PutU8(s.triangle_types, 1);
      PutDelta(s.triangle_data, t[0] - prev);
      PutDelta(s.triangle_data, t[1] - t[0]);
      PutDelta(s.triangle_data, t[2] - t[1]);
      a = t[0];
      b = t[1];
      c = t[2];
      prev = c;
    }
  }
  for (uint16_t color : spec.colors) PutU16(s.colors, color);
  return s;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

// Builds the sections, then the trailer, and returns the file with the trailer's values as JSON.
// The priority and skin lists are copied as they are, so the spec has to supply one entry per
// triangle or vertex where it uses them. Throws std::invalid_argument on a wrong colour count, an
// unknown format or a delta that does not fit.
WrittenModel WriteModel(const ModelSpec& spec) {
  const int vc = static_cast<int>(spec.vertices.size());
  const int tc = static_cast<int>(spec.triangles.size());
  const int ttc = spec.textured;
  if (static_cast<int>(spec.colors.size()) != tc) throw std::invalid_argument("one colour a face");
  Streams s = Encode(spec);
  const bool per_triangle = spec.priority == 255;
  // The list goes into the file only when the priority is 255; with another value the trailer byte
  // alone speaks for all triangles.
  const std::string priorities = per_triangle ? Bytes(spec.priorities) : "";
  const std::string tri_skins = Bytes(spec.triangle_skins);
  const std::string vert_skins = Bytes(spec.vertex_skins);
  // From here on the sections are filler: fixed bytes of the right length, so that the sections
  // after them start where a reader expects. An unused section is an empty string and adds
  // nothing.
  const std::string texture_flags = spec.textures ? std::string(tc, '\0') : "";
  const std::string alphas = spec.alpha ? std::string(tc, '\x20') : "";
  const std::string render_types(ttc, '\0');
  const std::string mappings(6 * ttc, '\0');
  const std::string face_textures = spec.textures ? std::string(2 * tc, '\xFF') : "";
  const std::string texture_extra(6 * ttc, '\x01');
  std::string out;
  json trailer{{"format", spec.format},
               {"vertexCount", vc},
               {"triangleCount", tc},
               {"texturedTriangleCount", ttc},
               {"useTextures", spec.textures ? 1 : 0},
               {"useTrianglePriority", spec.priority},
               {"useAlpha", spec.alpha ? 1 : 0},
               {"useTriangleSkins", tri_skins.empty() ? 0 : 1},
               {"useVertexSkins", vert_skins.empty() ? 0 : 1},
               {"dataLengthX", s.x.size()},
               {"dataLengthY", s.y.size()},
               {"dataLengthZ", s.z.size()},
               {"dataLengthTriangle", s.triangle_data.size()}};
  const int flag_textures = spec.textures ? 1 : 0;
  const int flag_alpha = spec.alpha ? 1 : 0;
  const int flag_tri_skins = tri_skins.empty() ? 0 : 1;
  const int flag_vert_skins = vert_skins.empty() ? 0 : 1;
  // These four lengths depend on the deltas and cannot be worked out from the counts, so each
  // trailer carries them as 16-bit values.
  auto lengths = [&](std::string& t) {
    PutU16(t, static_cast<int>(s.x.size()));
    PutU16(t, static_cast<int>(s.y.size()));
    PutU16(t, static_cast<int>(s.z.size()));
    PutU16(t, static_cast<int>(s.triangle_data.size()));
  };
  // The trailer is collected separately and joined on at the end. All four formats begin it with
  // the same three counts.
  std::string t;
  PutU16(t, vc);
  PutU16(t, tc);
  PutU8(t, ttc);
  // The only format without a marker at the end. Its trailer takes 18 bytes: 5 for the counts, 5
  // for the flags and 8 for the lengths.
  if (spec.format == "old") {
    out = s.vertex_flags + s.triangle_types + priorities + tri_skins + texture_flags + vert_skins +
          alphas + s.triangle_data + s.colors + mappings + s.x + s.y + s.z;
    PutU8(t, flag_textures);
    PutU8(t, spec.priority);
    PutU8(t, flag_alpha);
    PutU8(t, flag_tri_skins);
    PutU8(t, flag_vert_skins);
    lengths(t);
  } else if (spec.format == "type2") {
    // The sections come in the same order as in "old"; only the trailer differs, 23 bytes with the
    // marker 255, 254 at its end.
    out = s.vertex_flags + s.triangle_types + priorities + tri_skins + texture_flags + vert_skins +
          alphas + s.triangle_data + s.colors + mappings + s.x + s.y + s.z;
    PutU8(t, flag_textures);
    PutU8(t, spec.priority);
    PutU8(t, flag_alpha);
    PutU8(t, flag_tri_skins);
    PutU8(t, flag_vert_skins);
    PutU8(t, 0);  // no animaya groups
    lengths(t);
    PutU16(t, static_cast<int>(vert_skins.size()));
    PutU8(t, 255);
    PutU8(t, 254);
  } else if (spec.format == "type3") {
    // The face textures stand for the textures here, the texture
    // coordinates take one section of their own.
    out = render_types + s.vertex_flags + texture_flags + s.triangle_types + priorities +
          tri_skins + vert_skins + alphas + s.triangle_data + face_textures + texture_extra +
          s.colors + s.x + s.y + s.z;
    PutU8(t, flag_textures);
    PutU8(t, spec.priority);
    PutU8(t, flag_alpha);
    PutU8(t, flag_tri_skins);
    PutU8(t, flag_textures);  // face textures
    PutU8(t, flag_vert_skins);
    PutU8(t, 0);  // no animaya groups
    lengths(t);
    PutU16(t, static_cast<int>(texture_extra.size()));
    PutU16(t, static_cast<int>(vert_skins.size()));
    // The last byte tells the marked formats apart: 253 here, 254 for "type2" and 255 for "type1".
    // This trailer is the longest, 26 bytes.
    PutU8(t, 255);
    PutU8(t, 253);
    trailer["useFaceTextures"] = flag_textures;
  } else if (spec.format == "type1") {
    const std::string face_render = spec.textures ? std::string(tc, '\0') : "";
    const std::string tex = spec.textures && ttc > 0 ? face_textures : "";
    out = render_types + s.vertex_flags + face_render + s.triangle_types + priorities + tri_skins +
          vert_skins + alphas + s.triangle_data + tex + texture_extra + s.colors + s.x + s.y + s.z;
    PutU8(t, flag_textures);  // face render types
    PutU8(t, spec.priority);
    PutU8(t, flag_alpha);
    PutU8(t, flag_tri_skins);
    PutU8(t, flag_textures);
    PutU8(t, flag_vert_skins);
    lengths(t);
    PutU16(t, static_cast<int>(texture_extra.size()));
    PutU8(t, 255);
    PutU8(t, 255);
  } else {
    throw std::invalid_argument("unknown model format " + spec.format);
  }
  // The trailer has to come last, since a reader locates it from the end of the file and needs it
  // to find the sections.
  return {out + t, trailer};
}

json ExpectedModel(const ModelSpec& spec) {
  const int vc = static_cast<int>(spec.vertices.size());
  const int tc = static_cast<int>(spec.triangles.size());
  json m{{"format", spec.format}, {"vertexCount", vc}, {"triangleCount", tc}};
  json positions = json::array(), indices = json::array(), colors = json::array();
  // Only the positions have y negated; the bounds further down keep file coordinates. A vertex at
  // y = -80 is listed as 80 here but gives a minY of -80.
  for (const auto& v : spec.vertices) positions.insert(positions.end(), {v[0], -v[1], v[2]});
  for (const auto& t : spec.triangles) indices.insert(indices.end(), {t[0], t[1], t[2]});
  for (uint16_t c : spec.colors) colors.push_back(c);
  m["positions"] = positions;
  m["triangleIndices"] = indices;
  m["faceColorsHsl"] = colors;
  const bool type1 = spec.format == "type1";
  // Applies to the three formats other than "type1" when either count is 0. The counts stay as
  // they are, and the keys added further down, such as the flags, are left out.
  if (!type1 && (vc == 0 || tc == 0)) {  // the short record: empty arrays
    m["positions"] = json::array();
    m["triangleIndices"] = json::array();
    m["faceColorsHsl"] = json::array();
    m["faceColorsRgb"] = json::array();
    m["bounds"] = nullptr;
    return m;
  }
  // Stays null only for a "type1" model without vertices, as the other formats have returned by
  // now.
  json bounds = nullptr;
  if (vc > 0) {
    std::array<int, 3> lo = spec.vertices[0], hi = spec.vertices[0];
    for (const auto& v : spec.vertices)
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], v[axis]);
        hi[axis] = std::max(hi[axis], v[axis]);
      }
    bounds = {{"minX", lo[0]}, {"minY", lo[1]}, {"minZ", lo[2]},
              {"maxX", hi[0]}, {"maxY", hi[1]}, {"maxZ", hi[2]}};
  }
  m["bounds"] = bounds;
  if (type1) {
    m["trianglePriority"] = nullptr;
    m["triangleSkin"] = nullptr;
  } else {
    // A single priority is spread over the triangles: priority 10 with 12 triangles gives twelve
    // tens.
    m["trianglePriority"] =
        spec.priority == 255 ? json(spec.priorities) : json(std::vector<int>(tc, spec.priority));
    m["triangleSkin"] = spec.triangle_skins.empty() ? json(nullptr) : json(spec.triangle_skins);
    m["texturedTriangleCount"] = spec.textured;
  }
  m["vertexSkin"] = spec.vertex_skins.empty() ? json(nullptr) : json(spec.vertex_skins);
  // The same conditions as in WriteModel, so the two have to be changed together. useAnimaya is 0
  // because no format here writes such groups.
  json flags{{"useTextures", spec.textures ? 1 : 0},
             {"useTrianglePriority", spec.priority},
             {"useAlpha", spec.alpha ? 1 : 0},
             {"useTriangleSkins", spec.triangle_skins.empty() ? 0 : 1},
             {"useVertexSkins", spec.vertex_skins.empty() ? 0 : 1},
             {"useAnimaya", 0}};
  if (spec.format == "type3") flags["useFaceTextures"] = spec.textures ? 1 : 0;
  m["flags"] = flags;
  return m;
}

// Takes the indices, colours and bounds from ExpectedModel and the rest from the spec. The indices
// and colours are therefore empty when ExpectedModel gave its short record, while the positions
// still list every vertex.
json MeshOf(const ModelSpec& spec, int64_t id) {
  json expected = ExpectedModel(spec);
  json positions = json::array(), priorities = json::array();
  for (const auto& v : spec.vertices) positions.insert(positions.end(), {v[0], v[1], v[2]});
  // Priority 0 leaves the list empty instead of filling it with zeros.
  if (spec.priority == 255) {
    priorities = spec.priorities;
  } else if (spec.priority != 0) {
    priorities = std::vector<int>(spec.triangles.size(), spec.priority);
  }
  // The same six numbers as a flat list, minimum corner first; an empty list takes the place of
  // null.
  json bounds = json::array();
  if (expected["bounds"].is_object()) {
    const json& b = expected["bounds"];
    bounds = {b["minX"], b["minY"], b["minZ"], b["maxX"], b["maxY"], b["maxZ"]};
  }
  return {{"id", id},
          {"vertexCount", spec.vertices.size()},
          {"triangleCount", spec.triangles.size()},
          {"positions", positions},
          {"triangleIndices", expected["triangleIndices"]},
          {"faceColorsHsl", expected["faceColorsHsl"]},
          {"vertexSkin", spec.vertex_skins},
          {"triangleSkin", spec.triangle_skins},
          {"trianglePriority", priorities},
          {"bounds", bounds},
          {"textureIds", json::array()}};
}

namespace {

// A box of six faces in two colours a face pair, drawn as a strip of the
// four triangle kinds.
ModelSpec Box(const std::string& format, int w, int h, int d) {
  ModelSpec m;
  m.format = format;
  // Vertices 0 to 3 are the ring at y = 0 and 4 to 7 the ring at y = -h, because up is negative in
  // file coordinates. The vertex skins in FixtureModels rely on this order.
  m.vertices = {{-w, 0, -d},  {w, 0, -d},  {w, 0, d},  {-w, 0, d},
                {-w, -h, -d}, {w, -h, -d}, {w, -h, d}, {-w, -h, d}};
  // Each face is two neighbouring entries, so i / 2 below is the number of the face. The hue runs
  // from 8 to 48 and the lightness from 50 to 70.
  m.triangles = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                 {1, 5, 6}, {1, 6, 2}, {2, 6, 7}, {2, 7, 3}, {3, 7, 4}, {3, 4, 0}};
  for (int i = 0; i < 12; ++i) m.colors.push_back(Hsl(8 + 8 * (i / 2), 6, 50 + 4 * (i / 2)));
  return m;
}

// A grid of quads lying in y = 0, `cols` by `rows`, in stripes of colour.
ModelSpec Grid(const std::string& format, int cols, int rows, int cell) {
  ModelSpec m;
  m.format = format;
  // Both loops include their end, as a grid has one more line of vertices than it has cells: 6 by
  // 4 cells make 35 vertices and 48 triangles.
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      // The surface rolls by up to 20 units to either side of y = 0. It follows from the column
      // and row alone, so each run gives the same model.
      int height = static_cast<int>(std::lround(20 * std::sin(c * 0.4) * std::cos(r * 0.3)));
      m.vertices.push_back({(c - cols / 2) * cell, -height, (r - rows / 2) * cell});
    }
  auto at = [cols](int c, int r) { return r * (cols + 1) + c; };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Both triangles of a cell start at the same corner and share the diagonal, so the second
      // one can be written as kind 2.
      m.triangles.push_back({at(c, r), at(c + 1, r), at(c + 1, r + 1)});
      m.triangles.push_back({at(c, r), at(c + 1, r + 1), at(c, r + 1)});
      uint16_t color = Hsl(20 + (r % 4) * 6, 5, 40 + (c % 5) * 8);
      // Pushed twice, once for each triangle of the cell, to keep one colour per triangle.
      m.colors.push_back(color);
      m.colors.push_back(color);
    }
  return m;
}

}  // namespace

// Together the five models cover all four formats, and the optional sections are spread among
// them.
std::vector<NamedModel> FixtureModels() {
  std::vector<NamedModel> out;
  // One colour on every face: the view's pixel probe looks for it.
  ModelSpec crate = Box("type2", 60, 80, 40);
  crate.colors.assign(crate.triangles.size(), Hsl(0, 7, 64));
  out.push_back({1, "Crate", crate});

  ModelSpec pillar = Box("old", 20, 160, 20);
  // Takes the branch that writes a list, with the priorities 0 to 11 over the box's twelve
  // triangles.
  pillar.priority = 255;
  for (size_t i = 0; i < pillar.triangles.size(); ++i)
    pillar.priorities.push_back(static_cast<uint8_t>(i % 12));
  pillar.triangle_skins.assign(pillar.triangles.size(), 1);
  out.push_back({2, "Pillar", pillar});

  // Two vertex groups (the bottom ring 0, the top ring 1) that the
  // animation archives move.
  ModelSpec statue = Box("type3", 40, 120, 40);
  statue.vertex_skins = {0, 0, 0, 0, 1, 1, 1, 1};
  // The first pair is the face at y = 0, the second pair the one at y = -120, and the remaining
  // eight are the sides.
  statue.triangle_skins = {0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
  statue.textures = true;
  statue.textured = 1;
  statue.alpha = true;
  out.push_back({3, "Statue", statue});

  out.push_back({4, "Rug", Grid("type1", 6, 4, 30)});
  // 2,000 triangles, for the frame rate of the view.
  out.push_back({5, "Hillside", Grid("type2", 40, 25, 12)});
  return out;
}

// 65,535 is the largest count a 16-bit trailer field holds. The strip also keeps the index data
// within that limit: 3 bytes for the first triangle and one for each of the next 65,532 make
// exactly 65,535, and the two repeats add none.
ModelSpec LargestModel() {
  ModelSpec m;
  m.format = "type2";
  constexpr int kCount = 65535;
  for (int i = 0; i < kCount; ++i)
    m.vertices.push_back({(i % 2) * 20 - 10, -(i / 256), (i / 2) % 128});
  // (0, 1, 2), then each triangle takes one new vertex, alternating the
  // kinds that keep the first and the second corner; the last two repeat.
  std::array<int, 3> t{0, 1, 2};
  m.triangles.push_back(t);
  for (int next = 3; next < kCount; ++next) {
    // An odd index keeps the first corner and an even one the second: 3 gives (0, 2, 3), then 4
    // gives (3, 2, 4). Each new index is one above the last, so its delta takes one byte.
    t = next % 2 ? std::array<int, 3>{t[0], t[2], next} : std::array<int, 3>{t[2], t[1], next};
    m.triangles.push_back(t);
  }
  while (m.triangles.size() < kCount) m.triangles.push_back(m.triangles.back());
  for (int i = 0; i < kCount; ++i) m.colors.push_back(Hsl(i % 64, 5, 30 + i % 64));
  return m;
}

}  // namespace morvi::testing

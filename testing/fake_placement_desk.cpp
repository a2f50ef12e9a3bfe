/*
 * Serves NPC placements from memory: it makes up a repeatable set of spawns, lets staff stage
 * changes to them as drafts, and draws the map tiles behind them. Routes wraps each handler in the
 * permission and body checks, so handlers start from an accepted caller. A change passes through
 * Stage, which saves a draft, then Preview, which judges the chosen drafts and hands out a plan
 * token, then Publish, which applies that plan and moves the source revision on. That revision
 * ties the steps together: drafts and plans remember the one they were made against and are
 * refused or marked as conflicts once it differs. The state is shared under mu_; helpers ending in
 * Locked expect the caller to hold it, the constructor aside, and must not take it themselves.
 */
#include "testing/fake_placement_desk.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "admin/placement_endpoints.h"
#include "testing/desk_text.h"
#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

constexpr int64_t kMaxPer = 250;
constexpr int64_t kMaxNpcId = 14476;
// The widest position a placement may have. Between kAtlasMax and this value it is accepted with a
// warning, so x = 16400 can be staged while x = 40000 is an error.
constexpr int64_t kMaxCoordinate = 32767;
// Planes up to 15 are valid in placements and in the plane filter, but tiles are drawn for 0 to 3
// only, so plane 4 passes validation with a warning and counts as excluded from the viewer.
constexpr int64_t kMaxPlane = 15;
constexpr int64_t kAtlasMax = 16383;
constexpr size_t kMaxDescription = 120;
// Width and height of a tile image in pixels. Underlay reports it as tile_size, and TilePng
// centres the region number by it.
constexpr int kTileSide = 64;

const char* const kReadPermissions[] = {"game.cachemanager", "game.devtools"};
constexpr const char* kDeployPermission = "game.cache-deploy";
// The order in which Preview lists its gates. Each name needs an entry in Preview's judged map,
// because the lookup there uses at(), which throws for a missing name.
const char* const kGates[] = {"source_revision_current", "drafts_valid", "unique_targets",
                              "backup_written"};
// The position gives the NPC number, counted from 1: number 1 is Goblin and number 20 is Imp,
// while 21 is shown as "NPC 21". Inserting or reordering names renames existing numbers, and
// changing their count also changes what the constructor draws.
const char* const kNpcNames[] = {"Goblin",      "Guard",        "Banker",       "Cow",
                                 "Chicken",     "Giant rat",    "Man",          "Woman",
                                 "Dark wizard", "Hill giant",   "Skeleton",     "Zombie",
                                 "Shopkeeper",  "Fishing spot", "Cook",         "Al-Kharid warrior",
                                 "Barbarian",   "Black knight", "White knight", "Imp"};

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

bool Holds(const std::vector<std::string>& held, const char* name) {
  return std::find(held.begin(), held.end(), name) != held.end();
}

// ---- A small PNG of one region: a terrain colour, a darker border and the
// region's number in the middle. Stored (uncompressed) deflate blocks keep
// the encoder short.
uint32_t Crc32(const std::string& data, uint32_t crc = 0) {
  // Built on the first call and kept. Each entry is the effect of one byte value shifted out bit
  // by bit with the reflected polynomial, which is why the loop below shifts right.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG lengths and checksums and the Adler-32 at the end of a zlib
// stream require.
void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers the four type letters and the data.
// Mixing up the two makes decoders reject the image.
void Chunk(std::string& png, const char* type, const std::string& data) {
  PutU32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  PutU32(png, Crc32(body));
}

// Wraps raw bytes in a valid zlib stream without compressing them: two header bytes, stored
// blocks, then an Adler-32 of the input.
std::string Zlib(const std::string& raw) {
  std::string out = "\x78\x01";
  size_t at = 0;
  // A stored block holds at most 65535 bytes. A tile is 64 rows of 1 + 64 * 3 bytes, 12352 in all,
  // so it fits in one block. The test comes at the end of the loop so that empty input still gets
  // the final block a stream must have.
  do {
    size_t n = std::min<size_t>(raw.size() - at, 65535);
    bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    // The block length and then its complement, both low byte first, unlike the big-endian fields
    // elsewhere in the image. Decoders compare the two to detect a damaged block.
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32: a starts at 1 and sums the bytes, b sums the successive values of a, both modulo
  // 65521, the largest prime below 65536.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutU32(out, (b << 16) | a);
  return out;
}

// Digits 0-9 on a 3 by 5 grid, one row of three bits each.
constexpr std::array<std::array<uint8_t, 5>, 10> kDigits = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 1, 1},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

// The result depends on region and plane alone, so Tile and RegionTile give identical bytes for
// the same pair and a test can compare them. The region must not be negative, since its decimal
// digits index kDigits directly.
std::string TilePng(int64_t region, int64_t plane) {
  std::vector<std::array<uint8_t, 3>> pixels(kTileSide * kTileSide);
  // Higher planes are lighter in red and blue. Plane 3 adds 60, which gives at most 52 + 39 + 60 =
  // 151 for red, so the channels stay within a byte for planes 0 to 3.
  const uint8_t shade = static_cast<uint8_t>(20 * plane);
  const std::array<uint8_t, 3> ground = {static_cast<uint8_t>(52 + (region * 7) % 40 + shade),
                                         static_cast<uint8_t>(92 + (region * 13) % 60),
                                         static_cast<uint8_t>(48 + (region * 5) % 30 + shade)};
  for (int y = 0; y < kTileSide; ++y)
    for (int x = 0; x < kTileSide; ++x) {
      bool border = x == 0 || y == 0 || x == kTileSide - 1 || y == kTileSide - 1;
      auto& px = pixels[y * kTileSide + x];
      px = ground;
      if (border)
        for (auto& c : px) c = static_cast<uint8_t>(c / 2);
    }
  const std::string digits = std::to_string(region);
  const int scale = 2, advance = 4 * scale;
  // Each digit takes 8 pixels, 6 drawn and 2 of gap, and adding scale leaves the last gap out of
  // the centring. Region 12850 has five digits: (64 - 40 + 2) / 2 = 13, so the number covers
  // columns 13 to 50.
  int left = (kTileSide - static_cast<int>(digits.size()) * advance + scale) / 2;
  int top = (kTileSide - 5 * scale) / 2;
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto& glyph = kDigits[digits[i] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col) {
        // The leftmost column of a glyph is its highest bit: row value 6 is binary 110 and lights
        // columns 0 and 1.
        if (!((glyph[row] >> (2 - col)) & 1)) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            int x = left + static_cast<int>(i) * advance + col * scale + dx;
            int y = top + row * scale + dy;
            pixels[y * kTileSide + x] = {245, 240, 225};
          }
      }
  }
  std::string raw;
  for (int y = 0; y < kTileSide; ++y) {
    // Each PNG row starts with a filter byte; 0 means the pixels follow unfiltered.
    raw.push_back(0);
    for (int x = 0; x < kTileSide; ++x)
      for (uint8_t c : pixels[y * kTileSide + x]) raw.push_back(static_cast<char>(c));
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutU32(header, kTileSide);
  PutU32(header, kTileSide);
  // The length 5 is given because the text contains zero bytes, at which a plain C string would
  // end. After the depth and the colour type come compression, filter and interlace, all 0.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", Zlib(raw));
  Chunk(png, "IEND", "");
  return png;
}

// JSON may carry a whole number as 5 or as 5.0, and both count. Text, null and 5.5 do not.
bool IsWhole(const json& v) {
  return v.is_number_integer() || (v.is_number_float() && std::isfinite(v.get<double>()) &&
                                   std::floor(v.get<double>()) == v.get<double>());
}

// Gives 0 for a missing or unsuitable field, so the result alone cannot tell an absent field from
// a real 0. IssuesLocked therefore checks presence and type separately before it trusts the range.
int64_t Int(const json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !IsWhole(*it)) return 0;
  return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
}

json Issue(const std::string& path, const std::string& severity, const std::string& message) {
  return {{"path", path}, {"severity", severity}, {"message", message}};
}

bool HasError(const json& issues) {
  return std::any_of(issues.begin(), issues.end(),
                     [](const json& i) { return i.value("severity", "") == "error"; });
}

// The placement fields a draft keeps, from what the launcher sent.
json Working(const json& p) {
  json out = json::object();
  for (const char* k :
       {"npc_id", "x", "y", "plane", "walk_type", "min_x", "max_x", "min_y", "max_y"})
    out[k] = Int(p, k);
  out["bounds_enabled"] = p.value("bounds_enabled", false);
  out["description"] = p.contains("description") && p["description"].is_string()
                           ? p["description"].get<std::string>()
                           : "";
  return out;
}

}  // namespace

FakePlacementDesk::FakePlacementDesk(Authorize authorize, int count)
    : authorize_(std::move(authorize)) {
  // Set once here, so tile addresses built from it stay valid through publications, which renew
  // the source revision instead.
  underlay_revision_ = Sha256Hex("underlay 1");
  NewSourceRevisionLocked();
  // Regions around the town at (3200, 3200), columns and rows 40..59.
  for (int64_t column = 40; column < 60; ++column)
    for (int64_t row = 40; row < 60; ++row) regions_.insert((column << 8) | row);
  const char* const sources[] = {"primary", "primary", "primary", "supplemental", "runtime"};
  // A fixed seed gives the same placements on every run, so tests can rely on them. Adding,
  // removing or reordering calls of next changes every value drawn afterwards.
  uint64_t seed = 12345;
  auto next = [&seed](uint64_t bound) {
    // A linear congruential step that relies on unsigned wrap-around. The low bits of such a
    // generator repeat after short cycles, so the result is taken from the top 31 bits.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  for (int i = 0; i < count; ++i) {
    int64_t plane = i % 10 == 9 ? 1 + static_cast<int64_t>(next(4)) : 0;  // a few on 1..4
    int64_t x = 2880 + static_cast<int64_t>(next(700));
    int64_t y = 2880 + static_cast<int64_t>(next(700));
    // Replaced after the draw, so the sequence stays as it was. 16400 is above kAtlasMax but below
    // kMaxCoordinate, which makes this a valid placement that counts as viewer_excluded.
    if (i == count - 1) x = 16400;  // one outside the atlas
    int64_t npc = 1 + static_cast<int64_t>(next(std::size(kNpcNames)));
    // Of every five placements three are primary, one is supplemental and one is runtime. The
    // runtime ones are marked not editable, so Stage refuses to change them with 403.
    std::string source = sources[i % std::size(sources)];
    std::string key = source + "/" + std::to_string(next_key_++);
    // Gives -8 to 2, the range IssuesLocked accepts. List counts negative values as fixed and the
    // rest as roaming, and bounds are given to some roaming placements only.
    int64_t walk = static_cast<int64_t>(next(11)) - 8;
    bool bounds = walk >= 0 && i % 3 == 0;
    json p = {{"key", key},
              {"npc_id", npc},
              {"name", kNpcNames[npc - 1]},
              {"x", x},
              {"y", y},
              {"plane", plane},
              {"walk_type", walk},
              {"bounds_enabled", bounds},
              {"min_x", bounds ? x - 4 : x},
              {"max_x", bounds ? x + 4 : x},
              {"min_y", bounds ? y - 4 : y},
              {"max_y", bounds ? y + 4 : y},
              {"description", i % 4 == 0 ? "" : std::string(kNpcNames[npc - 1]) + " spawn"},
              {"source", source},
              {"editable", source != "runtime"},
              {"source_line_number", i + 1}};
    // Hashed before the field is added, so the digest covers the record without itself. Publish
    // keeps to the same rule. Object keys are sorted when dumped, so equal records give equal
    // digests whatever order the fields were set in.
    p["record_sha256"] = Sha256Hex(p.dump());
    placements_.emplace(key, std::move(p));
  }
}

std::vector<FakeRoute> FakePlacementDesk::Routes() {
  // Reads need one of the cache tools' permissions; the publication also
  // the deploy permission.
  auto guarded = [this](auto method, bool deploy) {
    return [this, method, deploy](const RecordedRequest& r) {
      auto staff = authorize_(r);
      if (!staff) return Refuse(401, "unauthorized");
      if (std::none_of(std::begin(kReadPermissions), std::end(kReadPermissions),
                       [&](const char* p) { return Holds(staff->permissions, p); }))
        return Refuse(403, "forbidden");
      if (deploy && !Holds(staff->permissions, kDeployPermission))
        return Refuse(403, std::string("missing permission ") + kDeployPermission);
      if (r.method != "GET" && !r.Json().is_object())
        return Refuse(400, "the body must be a JSON object");
      return method(r, *staff);
    };
  };
  // Fits the methods that have no use for the caller to the two-argument form that guarded calls.
  // Stage needs the name for its draft and so has its own lambda. The handlers keep a plain
  // pointer to this desk, which must outlive the routes.
  auto plain = [](Reply (FakePlacementDesk::*m)(const RecordedRequest&), FakePlacementDesk* d) {
    return [d, m](const RecordedRequest& r, const Staff&) { return (d->*m)(r); };
  };
  std::vector<FakeRoute> routes;
  auto add = [&](const api::Endpoint& endpoint, auto handler, bool deploy = false) {
    routes.push_back(LauncherRoute(endpoint, guarded(handler, deploy)));
  };
  add(ep::kNpcPlacementUnderlay, plain(&FakePlacementDesk::Underlay, this));
  add(ep::kNpcPlacementUnderlayTile, plain(&FakePlacementDesk::Tile, this));
  add(ep::kNpcPlacementList, plain(&FakePlacementDesk::List, this));
  add(ep::kNpcPlacementMap, plain(&FakePlacementDesk::Map, this));
  add(ep::kNpcPlacement, plain(&FakePlacementDesk::Get, this));
  add(ep::kNpcPlacementValidate, plain(&FakePlacementDesk::Validate, this));
  add(ep::kNpcPlacementStage,
      [this](const RecordedRequest& r, const Staff& staff) { return Stage(r, staff); });
  add(ep::kNpcPlacementStaging, plain(&FakePlacementDesk::Staging, this));
  add(ep::kNpcPlacementDiscard, plain(&FakePlacementDesk::Discard, this));
  add(ep::kNpcPlacementPreview, plain(&FakePlacementDesk::Preview, this));
  add(ep::kNpcPlacementPublish, plain(&FakePlacementDesk::Publish, this), true);
  return routes;
}

void FakePlacementDesk::NewSourceRevisionLocked() {
  // Derived from a counter rather than from the placements, so putting a placement back where it
  // was still gives a new revision, and older drafts and plans stay outdated.
  source_revision_ = Sha256Hex("placements " + std::to_string(++revision_counter_));
}

Reply FakePlacementDesk::Underlay(const RecordedRequest&) {
  std::lock_guard lock(mu_);
  return JsonReply({{"revision", underlay_revision_},
                    {"regions", std::vector<int64_t>(regions_.begin(), regions_.end())},
                    {"tile_size", kTileSide}});
}

Reply FakePlacementDesk::Tile(const RecordedRequest& r) {
  auto region = ParseInt(r.Param("region"), 0, 65535);
  auto plane = ParseInt(r.Param("plane"), 0, 3);
  std::lock_guard lock(mu_);
  // Counted before the checks below, so requests answered 400 or 404 count as well as those that
  // get an image.
  ++tile_requests_;
  if (!region || !plane) return Refuse(400, "invalid_tile");
  if (r.Param("revision") != underlay_revision_) return Refuse(404, "unknown_revision");
  if (!regions_.contains(*region)) return Refuse(404, "unknown_region");
  Reply png;
  png.content_type = "image/png";
  png.body = TilePng(*region, *plane);
  return png;
}

const FakePlacementDesk::Draft* FakePlacementDesk::DraftOfLocked(const std::string& key) const {
  // A staged creation has an empty key. The test for an empty key keeps creations from matching
  // one another, so several can be staged side by side.
  for (const auto& d : drafts_)
    if (!key.empty() && d.key == key) return &d;
  return nullptr;
}

// Worked out afresh on each call and not stored, so a draft can turn from staged to conflict
// without being touched. The order matters: a draft made against an older revision is a conflict
// even if its fields are also invalid. Deletions carry no placement and skip the field checks.
std::string FakePlacementDesk::DraftStatusLocked(const Draft& d) const {
  if (d.base_revision != source_revision_) return "conflict";
  if (d.operation != "create" && !placements_.contains(d.key)) return "conflict";
  if (!d.placement.is_null() && HasError(IssuesLocked(d.placement, d.key))) return "invalid";
  return "staged";
}

json FakePlacementDesk::ItemLocked(const json& p) const {
  json item = p;
  const Draft* d = DraftOfLocked(p.value("key", ""));
  item["draft_status"] = d ? DraftStatusLocked(*d) : "clean";
  return item;
}

Reply FakePlacementDesk::List(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "invalid_query");
  auto text = [&](const char* key, const char* fallback) {
    auto it = query->find(key);
    return it == query->end() ? std::string(fallback) : it->second;
  };
  // With page at most 2^31 and per at most 250, the products that select the page below stay far
  // inside 64 bits.
  auto page = ParseInt(text("page", "1"), 1, int64_t{1} << 31);
  auto per = ParseInt(text("per", "100"), 1, kMaxPer);
  std::optional<int64_t> plane;
  if (query->contains("plane")) {
    plane = ParseInt(query->at("plane"), 0, kMaxPlane);
    // A plane that is present but unreadable is refused. Left empty, it would look like no filter
    // and list every plane.
    if (!plane) return Refuse(400, "invalid_plane");
  }
  const std::string movement = text(ep::kNpcPlacementMovementKey, "all");
  const std::string source = text("source", "all");
  const std::string draft = text("draft", "all");
  // A filter is one of its values; the launcher never sends "all", which
  // the service takes as a bad filter.
  auto filter_ok = [&](const char* key, std::initializer_list<const char*> allowed) {
    auto it = query->find(key);
    return it == query->end() || std::any_of(allowed.begin(), allowed.end(),
                                             [&](const char* a) { return it->second == a; });
  };
  if (!page || !per || !filter_ok(ep::kNpcPlacementMovementKey, {"roaming", "fixed"}) ||
      !filter_ok("source", {"primary", "supplemental", "runtime"}) ||
      !filter_ok("draft", {"staged", "invalid", "conflict", "clean"}))
    return Refuse(400, "invalid_query");
  std::string search = text("search", "");
  std::transform(search.begin(), search.end(), search.begin(),
                 [](unsigned char c) { return std::tolower(c); });

  std::lock_guard lock(mu_);
  json items = json::array();
  json planes = json::object();
  int64_t configured = 0, fixed = 0, roaming = 0, excluded = 0;
  int64_t matched = 0;
  // The summary counts are taken before the filters and so describe all placements, whatever was
  // asked for. The continue statements affect only total and items.
  for (const auto& [key, p] : placements_) {
    int64_t walk = p["walk_type"].get<int64_t>();
    int64_t x = p["x"].get<int64_t>(), y = p["y"].get<int64_t>(), pl = p["plane"].get<int64_t>();
    ++configured;
    (walk < 0 ? fixed : roaming) += 1;
    std::string plane_key = std::to_string(pl);
    planes[plane_key] = planes.value(plane_key, 0) + 1;
    if (x > kAtlasMax || y > kAtlasMax || pl > 3) ++excluded;

    json item = ItemLocked(p);
    if (plane && pl != *plane) continue;
    if (movement == "roaming" && walk < 0) continue;
    if (movement == "fixed" && walk >= 0) continue;
    if (source != "all" && p["source"] != source) continue;
    if (draft != "all" && item["draft_status"] != draft) continue;
    if (!search.empty()) {
      // The text searched looks like "Goblin primary/7 #1 Goblin spawn", so a name, a key, a
      // number or a word of the description finds it. It is a substring match: "#1" also finds
      // "#12".
      std::string hay = p["name"].get<std::string>() + " " + key + " #" +
                        std::to_string(p["npc_id"].get<int64_t>()) + " " +
                        p["description"].get<std::string>();
      std::transform(hay.begin(), hay.end(), hay.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (hay.find(search) == std::string::npos) continue;
    }
    // Counts every match but keeps those of the asked page: page 2 with 100 per page keeps matches
    // 100 to 199, counted from 0. A page past the end gives no items and still the right total.
    if (matched >= (*page - 1) * *per && matched < *page * *per) items.push_back(std::move(item));
    ++matched;
  }
  return JsonReply(
      {{"items", items},
       {"total", matched},
       {"page", *page},
       {"per", *per},
       {"summary",
        {{"total", configured},
         {"configured", configured},
         {"fixed_facing", fixed},
         {"roaming", roaming},
         {"planes", planes},
         {"staged", drafts_.size()},
         {"viewer_excluded", excluded}}},
       {"scope",
        {{"managed", {"npc_spawns.primary", "npc_spawns.supplemental", "npc_spawns.runtime"}},
         {"excluded", {"instanced minigame spawns", "pet followers"}}}},
       {"source_revision", source_revision_}});
}

// Answers all points at once, without pages and with just the fields a map needs. Draft states are
// left out, so staged changes do not show here until they are published.
Reply FakePlacementDesk::Map(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "invalid_query");
  std::optional<int64_t> plane;
  if (query->contains("plane")) {
    plane = ParseInt(query->at("plane"), 0, kMaxPlane);
    if (!plane) return Refuse(400, "invalid_plane");
  }
  std::lock_guard lock(mu_);
  json points = json::array();
  for (const auto& [key, p] : placements_) {
    if (plane && p["plane"] != *plane) continue;
    points.push_back({{"key", key},
                      {"npc_id", p["npc_id"]},
                      {"name", p["name"]},
                      {"x", p["x"]},
                      {"y", p["y"]},
                      {"plane", p["plane"]},
                      {"source", p["source"]},
                      {"editable", p["editable"]}});
  }
  return JsonReply({{"points", points}, {"source_revision", source_revision_}});
}

json FakePlacementDesk::DraftJsonLocked(const Draft& d) const {
  json placement = d.placement;
  // A deletion has no placement of its own and shows the live one it would remove. If that is gone
  // too, an empty object is used and the name becomes "NPC 0".
  if (placement.is_null()) {
    auto it = placements_.find(d.key);
    placement = it == placements_.end() ? json::object() : Working(it->second);
  }
  int64_t npc = Int(placement, "npc_id");
  placement["npc_name"] = npc >= 1 && npc <= static_cast<int64_t>(std::size(kNpcNames))
                              ? kNpcNames[npc - 1]
                              : "NPC " + std::to_string(npc);
  return {{"id", d.id},
          {"revision", std::to_string(d.revision)},
          {"status", DraftStatusLocked(d)},
          {"operation", d.operation},
          {"key", d.key},
          {"placement", placement},
          {"npc_name", placement["npc_name"]},
          {"actor_name", d.actor},
          {"saved_at", d.saved_at},
          {"base_revision", d.base_revision}};
}

Reply FakePlacementDesk::Get(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  auto it = placements_.find(r.Param("key"));
  if (it == placements_.end()) return Refuse(404, "unknown_placement");
  json reply = {{"placement", ItemLocked(it->second)},
                {"source_line_number", it->second["source_line_number"]},
                {"source_revision", source_revision_}};
  if (const Draft* d = DraftOfLocked(it->first)) reply["draft"] = DraftJsonLocked(*d);
  return JsonReply(reply);
}

// Checks the fields and then the rest of the placements. An empty key means a new placement;
// otherwise it names the one being replaced, which must exist, be editable, and is left out of the
// search for a shared tile. Warnings are listed too, but HasError ignores them, so they do not
// block staging.
json FakePlacementDesk::IssuesLocked(const json& p, const std::string& key) const {
  json issues = json::array();
  // A missing field is an error here, although Int would read it as 0 and most ranges allow 0.
  auto whole = [&](const char* field, int64_t lo, int64_t hi) {
    auto it = p.find(field);
    if (it == p.end() || !IsWhole(*it) || Int(p, field) < lo || Int(p, field) > hi)
      issues.push_back(Issue(field, "error",
                             std::string(field) + " must be a whole number from " +
                                 std::to_string(lo) + " to " + std::to_string(hi) + "."));
  };
  whole("npc_id", 0, kMaxNpcId);
  whole("x", 0, kMaxCoordinate);
  whole("y", 0, kMaxCoordinate);
  whole("plane", 0, kMaxPlane);
  whole("walk_type", -8, 2);
  // Bounds are looked at only when they are switched on, so leftover values in a placement without
  // bounds do no harm. The edges count as inside: x = min_x passes.
  if (p.value("bounds_enabled", false)) {
    for (const char* f : {"min_x", "max_x", "min_y", "max_y"}) whole(f, 0, kMaxCoordinate);
    if (Int(p, "min_x") > Int(p, "x") || Int(p, "x") > Int(p, "max_x") ||
        Int(p, "min_y") > Int(p, "y") || Int(p, "y") > Int(p, "max_y"))
      issues.push_back(Issue("bounds", "error", "The spawn tile must lie inside its bounds."));
  }
  auto description = p.find("description");
  if (description != p.end() &&
      (!description->is_string() || description->get<std::string>().size() > kMaxDescription))
    issues.push_back(Issue("description", "error", "The description is at most 120 characters."));
  // 0 lies within the range checked above, but it is also what a draft holds when no number was
  // sent, so it gets its own message.
  if (Int(p, "npc_id") == 0)
    issues.push_back(Issue("npc_id", "error", "Choose the NPC this placement spawns."));
  if (Int(p, "x") > kAtlasMax || Int(p, "y") > kAtlasMax || Int(p, "plane") > 3)
    issues.push_back(
        Issue("plane", "warning", "Outside the world viewer's limits; it will not show on maps."));
  if (!key.empty()) {
    auto it = placements_.find(key);
    if (it == placements_.end())
      issues.push_back(Issue("source_key", "error", "There is no placement " + key + "."));
    else if (!it->second.value("editable", false))
      issues.push_back(Issue("source_key", "error", "This placement is owned by code."));
  }
  // Two spawns on one tile are refused.
  for (const auto& [other, q] : placements_)
    if (other != key && q["x"] == Int(p, "x") && q["y"] == Int(p, "y") &&
        q["plane"] == Int(p, "plane")) {
      issues.push_back(
          Issue("x", "error", "Another NPC already spawns on this tile (" + other + ")."));
      // One message is enough, however many placements share the tile.
      break;
    }
  return issues;
}

Reply FakePlacementDesk::Validate(const RecordedRequest& r) {
  // Judges without saving. Problems in the fields come back as issues with ok false, while a
  // request of the wrong shape is refused with 400.
  json body = r.Json();
  if (!body.contains(ep::kNpcPlacementKey) || !body[ep::kNpcPlacementKey].is_object())
    return Refuse(400, "placement_required");
  std::string key;
  if (body.contains(ep::kNpcPlacementSourceKeyKey)) {
    if (!body[ep::kNpcPlacementSourceKeyKey].is_string()) return Refuse(400, "invalid_key");
    key = body[ep::kNpcPlacementSourceKeyKey].get<std::string>();
  }
  std::lock_guard lock(mu_);
  json issues = IssuesLocked(body[ep::kNpcPlacementKey], key);
  return JsonReply({{"ok", !HasError(issues)}, {"issues", issues}});
}

Reply FakePlacementDesk::Stage(const RecordedRequest& r, const Staff& staff) {
  json body = r.Json();
  // Tells an absent field, which reads as empty text, from one of the wrong type, which gives no
  // value and is refused below.
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!body.contains(k)) return std::string();
    if (!body[k].is_string()) return std::nullopt;
    return body[k].get<std::string>();
  };
  auto operation = text(ep::kNpcPlacementOperationKey);
  auto key = text(ep::kNpcPlacementSourceKeyKey);
  auto base = text(ep::kNpcPlacementSourceRevisionKey);
  auto queue_id = text(ep::kNpcPlacementQueueIdKey);
  auto queue_revision = text(ep::kNpcPlacementQueueRevisionKey);
  if (!operation || !key || !base || !queue_id || !queue_revision)
    return Refuse(400, "invalid_body");
  bool has_placement = body.contains(ep::kNpcPlacementKey);
  if (*operation == "create") {
    if (!key->empty() || !has_placement) return Refuse(400, "a creation takes a placement, no key");
  } else if (*operation == "update") {
    if (key->empty() || !has_placement) return Refuse(400, "an update takes a key and a placement");
  } else if (*operation == "delete") {
    if (key->empty() || has_placement) return Refuse(400, "a deletion takes a key only");
  } else {
    return Refuse(400, "unknown_operation");
  }
  if (has_placement && !body[ep::kNpcPlacementKey].is_object())
    return Refuse(400, "placement_required");

  std::lock_guard lock(mu_);
  // The caller must have read the current revision. This comes before the key is looked up, so a
  // stale caller is told to reload rather than that the placement is unknown.
  if (*base != source_revision_) return Refuse(409, "The live placements changed; reload first.");
  if (!key->empty()) {
    auto it = placements_.find(*key);
    if (it == placements_.end()) return Refuse(404, "unknown_placement");
    if (!it->second.value("editable", false)) return Refuse(403, "code_owned");
  }
  Draft* existing = nullptr;
  // With a queue id the call replaces that draft, provided its revision is the one the caller saw
  // and the key is the same. If two people edit revision 1, the first save makes it 2 and the
  // second gets 409 instead of overwriting it.
  if (!queue_id->empty()) {
    auto it = std::find_if(drafts_.begin(), drafts_.end(),
                           [&](const Draft& d) { return d.id == *queue_id; });
    if (it == drafts_.end()) return Refuse(404, "unknown_draft");
    if (std::to_string(it->revision) != *queue_revision)
      return Refuse(409, "The staged draft changed since it was read.");
    if (it->key != *key) return Refuse(409, "The draft belongs to another placement.");
    existing = &*it;
  } else if (DraftOfLocked(*key)) {
    return Refuse(409, "This placement already has a staged draft.");
  }
  json placement = has_placement ? Working(body[ep::kNpcPlacementKey]) : json();
  if (has_placement) {
    // Checks what was sent rather than the filtered copy, in which a missing field has already
    // become 0. Returning here, before drafts_ is touched, leaves the earlier draft as it was.
    json issues = IssuesLocked(body[ep::kNpcPlacementKey], *key);
    if (HasError(issues)) return JsonReply({{"ok", false}, {"issues", issues}});
  }
  if (!existing) {
    // Starts at revision 0 because the shared code below adds 1, so a first save has revision 1.
    // The pointer is taken after the insertion, as adding an element may move the others.
    drafts_.push_back(Draft{.id = "draft-" + std::to_string(next_draft_++), .revision = 0});
    existing = &drafts_.back();
  }
  existing->revision += 1;
  existing->operation = *operation;
  existing->key = *key;
  existing->placement = placement;
  // Saving again also anchors an older draft to the current revision, which is how a conflict
  // after a publication can be resolved without discarding the draft.
  existing->base_revision = source_revision_;
  existing->actor = staff.name;
  existing->saved_at = UtcNow();
  return JsonReply(
      {{"ok", true}, {"issues", json::array()}, {"draft", DraftJsonLocked(*existing)}});
}

Reply FakePlacementDesk::Staging(const RecordedRequest&) {
  std::lock_guard lock(mu_);
  json items = json::array();
  for (const auto& d : drafts_) items.push_back(DraftJsonLocked(d));
  return JsonReply({{"items", items}, {"summary", {{"total", drafts_.size()}}}});
}

Reply FakePlacementDesk::Discard(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains(ep::kNpcPlacementRevisionKey) ||
      !body[ep::kNpcPlacementRevisionKey].is_string())
    return Refuse(400, "revision_required");
  std::lock_guard lock(mu_);
  auto it = std::find_if(drafts_.begin(), drafts_.end(),
                         [&](const Draft& d) { return d.id == r.Param("id"); });
  if (it == drafts_.end()) return Refuse(404, "unknown_draft");
  if (std::to_string(it->revision) != body[ep::kNpcPlacementRevisionKey].get<std::string>())
    return Refuse(409, "The staged draft changed since it was read.");
  // Copied first, since the iterator is no longer valid after the erase.
  std::string id = it->id;
  drafts_.erase(it);
  return JsonReply({{"ok", true}, {"discarded", id}});
}

Reply FakePlacementDesk::Preview(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains(ep::kNpcPlacementIdsKey) || !body[ep::kNpcPlacementIdsKey].is_array() ||
      body[ep::kNpcPlacementIdsKey].empty())
    return Refuse(400, "ids_required");
  // Held until the answer is ready, so every draft is judged against the same placements and
  // revision.
  std::lock_guard lock(mu_);
  Plan plan;
  std::set<std::string> targets;
  bool current = true, valid = true, unique = true;
  int64_t before = static_cast<int64_t>(placements_.size()), after = before;
  for (const auto& id : body[ep::kNpcPlacementIdsKey]) {
    if (!id.is_string()) return Refuse(400, "invalid_id");
    auto it = std::find_if(drafts_.begin(), drafts_.end(),
                           [&](const Draft& d) { return d.id == id.get<std::string>(); });
    if (it == drafts_.end()) return Refuse(404, "unknown_draft");
    std::string status = DraftStatusLocked(*it);
    current = current && status != "conflict";
    // A conflict fails this gate as well as the previous one: a single outdated draft turns both
    // source_revision_current and drafts_valid to false.
    valid = valid && status == "staged";
    // insert reports false when the key was already there. Creations have no key yet and are left
    // out, so two of them do not look like one target.
    if (!it->key.empty()) unique = unique && targets.insert(it->key).second;
    // With 100 placements, two creations and one deletion give an after_count of 101; updates
    // leave it alone.
    after += it->operation == "create" ? 1 : it->operation == "delete" ? -1 : 0;
    // The draft's revision is kept with its id, so Publish can tell whether the draft was saved
    // again after this preview.
    plan.drafts.emplace_back(it->id, it->revision);
  }
  const std::map<std::string, std::pair<bool, std::string>> judged = {
      {"source_revision_current",
       {current, current ? "Every draft is anchored to the live revision."
                         : "A draft was staged against an older revision."}},
      {"drafts_valid", {valid, valid ? "Every draft passed validation." : "A draft is not valid."}},
      {"unique_targets",
       {unique, unique ? "Each placement is changed once."
                       : "A placement is "
                         "changed twice."}},
      {"backup_written", {true, "A backup of the live placements will be taken."}}};
  json gates = json::array();
  bool safe = true;
  for (const char* name : kGates) {
    auto [passed, detail] = judged.at(name);
    // A gate named through FailGate fails whatever was found above, and with it the whole preview,
    // so no token is given.
    if (failing_gates_.contains(name)) {
      passed = false;
      detail = "Failed by the operator's checks.";
    }
    safe = safe && passed;
    gates.push_back({{"name", name}, {"passed", passed}, {"detail", detail}});
  }
  json reply = {{"safe_to_publish", safe},
                {"gates", gates},
                {"warnings", json::array({"Every active NPC entity is cleared and respawned."})},
                {"expected_revision", source_revision_},
                {"candidate_revision", Sha256Hex(source_revision_ + body.dump())},
                {"operation_count", plan.drafts.size()},
                {"before_count", before},
                {"after_count", after}};
  // The token exists only when every gate passed. The plan is moved into plans_ here, after the
  // reply has read its draft count.
  if (safe) {
    std::string token =
        "placement-plan-" + Sha256Hex(std::to_string(++plan_counter_)).substr(0, 24);
    plan.expected_revision = source_revision_;
    plans_[token] = std::move(plan);
    reply["plan_token"] = token;
  }
  return JsonReply(reply);
}

Reply FakePlacementDesk::Publish(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains(ep::kNpcPlacementPlanTokenKey) ||
      !body[ep::kNpcPlacementPlanTokenKey].is_string())
    return Refuse(400, "plan_token_required");
  // Must be the JSON value true: an absent field reads as null, and 1 or "true" do not equal it
  // either.
  if (body.value(ep::kNpcPlacementConfirmKey, json()) != true)
    return Refuse(400, "confirmation_required");
  std::lock_guard lock(mu_);
  auto plan = plans_.find(body[ep::kNpcPlacementPlanTokenKey].get<std::string>());
  if (plan == plans_.end()) return Refuse(404, "unknown_plan");
  if (plan->second.used) return Refuse(409, "This plan was already published.");
  // The plan is spent from this point, even if a check below refuses it. After such a refusal a
  // new preview is needed; sending the same token again gets 409.
  plan->second.used = true;
  if (plan->second.expected_revision != source_revision_)
    return Refuse(409, "The live placements changed since the plan was verified.");
  // Goes through all the drafts before any is applied. A draft discarded or saved again since the
  // preview ends the call here with the placements unchanged; checking inside the next loop could
  // stop halfway.
  for (const auto& [id, revision] : plan->second.drafts) {
    auto it = std::find_if(drafts_.begin(), drafts_.end(),
                           [&](const Draft& d) { return d.id == id && d.revision == revision; });
    if (it == drafts_.end())
      return Refuse(409, "A draft of the plan changed since it was verified.");
  }
  for (const auto& [id, revision] : plan->second.drafts) {
    auto it = std::find_if(drafts_.begin(), drafts_.end(),
                           [&, &draft_id = id](const Draft& d) { return d.id == draft_id; });
    // Refers into drafts_, so the erase at the end of the loop body has to stay after the last use
    // of d.
    const Draft& d = *it;
    if (d.operation == "delete") {
      placements_.erase(d.key);
    } else {
      // A creation gets its key only now, from the counter the constructor also used, so the key
      // cannot clash with an existing one. An update starts from a copy of the live record, which
      // keeps the fields a draft does not carry.
      std::string key = d.operation == "create" ? "primary/" + std::to_string(next_key_++) : d.key;
      json p = d.operation == "create" ? json{{"key", key},
                                              {"source", "primary"},
                                              {"editable", true},
                                              {"source_line_number", next_key_}}
                                       : placements_[key];
      for (const auto& [field, value] : d.placement.items()) p[field] = value;
      int64_t npc = Int(p, "npc_id");
      // Looked up again, because the update may have changed npc_id and the old name would stay on
      // the record.
      p["name"] = npc >= 1 && npc <= static_cast<int64_t>(std::size(kNpcNames))
                      ? kNpcNames[npc - 1]
                      : "NPC " + std::to_string(npc);
      // The old digest is removed before dumping, otherwise it would become part of the new one.
      p.erase("record_sha256");
      p["record_sha256"] = Sha256Hex(p.dump());
      placements_[key] = std::move(p);
    }
    drafts_.erase(it);
  }
  // One new revision for the whole plan, after its last change. Drafts that were not part of the
  // plan now show as conflicts, and other plans made against the old revision are refused.
  NewSourceRevisionLocked();
  return JsonReply({{"ok", true},
                    {"source_revision", source_revision_},
                    {"runtime",
                     {{"backup_id", "placements-backup-" + std::to_string(++backups_)},
                      {"configured_spawns", placements_.size()}}}});
}

// Takes effect in the previews that follow. Publish does not judge gates again, so call this
// before the preview whose outcome it should change. A name that is not in kGates has no effect.
void FakePlacementDesk::FailGate(const std::string& gate) {
  std::lock_guard lock(mu_);
  failing_gates_.insert(gate);
}

// Moves a live placement without a draft, as a change from elsewhere would: staged drafts become
// conflicts and verified plans are refused. The new position is not validated. An unknown key
// changes nothing, not even the revision.
void FakePlacementDesk::ChangeSource(const std::string& key, int64_t x, int64_t y) {
  std::lock_guard lock(mu_);
  auto it = placements_.find(key);
  if (it == placements_.end()) return;
  it->second["x"] = x;
  it->second["y"] = y;
  NewSourceRevisionLocked();
}

// Returns a copy, or JSON null for an unknown key, so a test can confirm a deletion and keep an
// earlier record to compare with.
json FakePlacementDesk::Placement(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = placements_.find(key);
  return it == placements_.end() ? json() : it->second;
}

std::vector<std::string> FakePlacementDesk::Keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [key, p] : placements_) keys.push_back(key);
  return keys;
}

std::string FakePlacementDesk::SourceRevision() const {
  std::lock_guard lock(mu_);
  return source_revision_;
}

std::string FakePlacementDesk::UnderlayRevision() const {
  std::lock_guard lock(mu_);
  return underlay_revision_;
}

size_t FakePlacementDesk::DraftCount() const {
  std::lock_guard lock(mu_);
  return drafts_.size();
}

size_t FakePlacementDesk::TileRequests() const {
  std::lock_guard lock(mu_);
  return tile_requests_;
}

std::vector<int64_t> FakePlacementDesk::Regions() const {
  std::lock_guard lock(mu_);
  return {regions_.begin(), regions_.end()};
}

// Gives the image Tile would serve, without counting a request. An unknown region or a plane
// outside 0 to 3 gives no value, where the endpoint would refuse.
std::optional<std::string> FakePlacementDesk::RegionTile(int64_t region, int64_t plane) const {
  if (plane < 0 || plane > 3) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!regions_.contains(region)) return std::nullopt;
  return TilePng(region, plane);
}

}  // namespace morvi::testing

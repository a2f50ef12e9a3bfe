/*
 * Answers the texture editor's endpoints from maps in memory, all guarded by one mutex. Routes
 * puts a session check in front of the handlers, which read the request, take the lock and find
 * their texture with FindLocked. An edit runs through Save, Preview and Publish: Save stores a
 * draft on top of a live revision, Preview records a plan for it and hands out a token, and
 * Publish spends that token to copy the draft over the live texture. Live textures and drafts draw
 * revisions from one counter, so no number is given out twice. Helpers ending in Locked expect the
 * caller to hold mu_, which cannot be locked twice by one thread.
 */
#include "testing/fake_texture_desk.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "app/core/base64.h"
#include "app/core/png_header.h"
#include "content/media/texture_endpoints.h"
#include "testing/fake_images.h"
#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

// Browse repeats this limit as text in its error message, so the two have to change together.
constexpr int64_t kMaxPer = 120;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// One editable setting. Both bounds are inclusive; Save enforces them and DetailLocked sends the
// same rows to the client.
struct Setting {
  const char* key;
  const char* label;
  int64_t min;
  int64_t max;
  const char* help;
};
// The constructor seeds a live value for each of these keys. A key added here but not there would
// show null as its "before" in a preview until a publication sets it.
const Setting kSchema[] = {
    {"animation_direction", "Animation direction", 0, 4, "0 still, 1 up, 2 left, 3 down, 4 right"},
    {"animation_speed", "Animation speed", 0, 255, "Pixels moved every 20 ticks"},
    {"opaque", "Opaque", 0, 1, "1 when the texture has no see-through pixels"},
};

// The names repeat after ten textures, so the constructor appends the id to tell them apart: id 12
// becomes "Water 12".
const char* const kNames[] = {"Brick wall", "Grass",  "Water", "Lava", "Roof tiles",
                              "Sand",       "Marble", "Wood",  "Moss", "Stone floor"};

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

std::string Sha256Hex(const std::string& data) {
  // The buffer fits the longest digest the library makes. SHA-256 fills 32 bytes of it, which
  // become 64 hex digits.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte goes first, so 0xA7 is written as "a7".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 0x7F can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A checkerboard of 8-pixel squares in two colours of the texture's own.
std::string SeedPng(int64_t id, int64_t size) {
  std::string rgba;
  // Four bytes per pixel, so a side of 64 takes 16384 bytes.
  rgba.reserve(static_cast<size_t>(size * size * 4));
  // The product is reduced before the offset is added, so each channel stays at or below 239 and
  // fits a byte. For id 6 the red value is 40 + 222 % 200 = 62.
  const unsigned char a[] = {static_cast<unsigned char>(40 + id * 37 % 200),
                             static_cast<unsigned char>(60 + id * 53 % 180),
                             static_cast<unsigned char>(80 + id * 71 % 160)};
  for (int64_t y = 0; y < size; ++y)
    for (int64_t x = 0; x < size; ++x) {
      // Squares alternate along both axes: pixel (8, 0) gives 1 + 0 and is dark, pixel (8, 8)
      // gives 1 + 1 and is light.
      bool dark = ((x / 8) + (y / 8)) % 2 == 1;
      for (unsigned char c : a) rgba += static_cast<char>(dark ? c / 2 : c);
      // Alpha is full everywhere, which agrees with the "opaque" setting of 1 that the constructor
      // seeds.
      rgba += static_cast<char>(0xFF);
    }
  return RgbaPng(static_cast<uint32_t>(size), static_cast<uint32_t>(size), rgba);
}

// These paths only appear in replies; the desk keeps pixels and settings in textures_ and writes
// no files.
std::string Path(int64_t id) { return "textures/" + std::to_string(id) + ".png"; }
std::string SettingsPath(int64_t id) { return "textures/" + std::to_string(id) + ".json"; }

}  // namespace

// No lock is taken here, as no other thread can know the object yet. A count of 0 leaves the desk
// empty, and lookups then end in 404.
FakeTextureDesk::FakeTextureDesk(Authorize authorize, int count)
    : authorize_(std::move(authorize)) {
  for (int64_t id = 0; id < count; ++id) {
    Texture t;
    t.name = std::string(kNames[id % std::size(kNames)]) + " " + std::to_string(id);
    t.size = id % 4 == 3 ? 128 : 64;
    t.png = SeedPng(id, t.size);
    // Ids 2, 7, 12 and so on are seeded as moving upwards at speed 2; the rest stand still.
    t.fields = {{"animation_direction", id % 5 == 2 ? 1 : 0},
                {"animation_speed", id % 5 == 2 ? 2 : 0},
                {"opaque", 1}};
    // Seeding takes the first revisions: with 40 textures, id 0 gets 1 and id 39 gets 40, so the
    // first later change gets 41.
    t.revision = next_revision_++;
    textures_.emplace(id, std::move(t));
  }
}

std::vector<FakeRoute> FakeTextureDesk::Routes() {
  // Wraps a member handler in the session check. The lambdas capture this, so the desk must
  // outlive the routes it returns.
  auto with_session = [this](Reply (FakeTextureDesk::*handle)(const RecordedRequest&)) {
    return [this, handle](const RecordedRequest& r) {
      // Only the presence of a session counts here. An account with an empty permission list
      // passes, and Publish looks at the permissions itself.
      if (!authorize_(r)) return Refuse(401, "unauthorized");
      return (this->*handle)(r);
    };
  };
  // The two image routes do their own session check because Png takes a second argument and does
  // not fit the handler type with_session expects.
  return {
      LauncherRoute(ep::kTextureBrowse, with_session(&FakeTextureDesk::Browse)),
      LauncherRoute(ep::kTextureList, with_session(&FakeTextureDesk::List)),
      LauncherRoute(ep::kTexture, with_session(&FakeTextureDesk::Show)),
      LauncherRoute(ep::kTexturePng,
                    [this](const RecordedRequest& r) {
                      if (!authorize_(r)) return Refuse(401, "unauthorized");
                      return Png(r, false);
                    }),
      LauncherRoute(ep::kTextureDraftPng,
                    [this](const RecordedRequest& r) {
                      if (!authorize_(r)) return Refuse(401, "unauthorized");
                      return Png(r, true);
                    }),
      LauncherRoute(ep::kTextureDraftSave, with_session(&FakeTextureDesk::Save)),
      LauncherRoute(ep::kTextureDraftDiscard, with_session(&FakeTextureDesk::Discard)),
      LauncherRoute(ep::kTexturePreview, with_session(&FakeTextureDesk::Preview)),
      LauncherRoute(ep::kTexturePublish, with_session(&FakeTextureDesk::Publish)),
  };
}

std::optional<FakeTextureDesk::Live> FakeTextureDesk::LiveTexture(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = textures_.find(id);
  if (it == textures_.end()) return std::nullopt;
  // Copies are returned, so the caller can keep them after the lock is released and later edits do
  // not show in them.
  return Live{it->second.png, it->second.size, it->second.fields, it->second.revision};
}

// A stale draft counts as well; an unknown id gives false.
bool FakeTextureDesk::HasDraft(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = textures_.find(id);
  return it != textures_.end() && it->second.draft.has_value();
}

// Does nothing for an unknown id. A draft is left in place, but its base no longer equals the live
// revision, and that is what makes it stale.
void FakeTextureDesk::ReplaceLive(int64_t id, const std::string& png) {
  std::lock_guard lock(mu_);
  auto it = textures_.find(id);
  if (it == textures_.end()) return;
  it->second.png = png;
  it->second.revision = next_revision_++;
}

// Finds the texture named by the request's id parameter. Null covers both an id that does not
// parse within 0 to 65535 and one that is not stored, and id is written only on success. The
// pointer leads into textures_, so use it only while the lock is held.
FakeTextureDesk::Texture* FakeTextureDesk::FindLocked(const RecordedRequest& r, int64_t& id) {
  auto parsed = ParseInt(r.Param("id"), 0, 65535);
  if (!parsed) return nullptr;
  auto it = textures_.find(*parsed);
  if (it == textures_.end()) return nullptr;
  id = *parsed;
  return &it->second;
}

// Builds the editor's view: the draft's values where there is a draft, with the live settings and
// live revision beside them. The "revision" it reports is the one the next Save has to send back.
json FakeTextureDesk::DetailLocked(int64_t id, const Texture& t) const {
  const bool draft = t.draft.has_value();
  // A draft that changes only settings has no pixels of its own, so size and hash then describe
  // the live image.
  const std::string& png = draft && t.draft->png ? *t.draft->png : t.png;
  json schema = json::array();
  for (const auto& s : kSchema)
    schema.push_back({{"key", s.key},
                      {"label", s.label},
                      {"kind", "integer"},
                      {"min", s.min},
                      {"max", s.max},
                      {"help", s.help}});
  std::string status = "live";
  // Say texture 5 is live at revision 6 and has a draft with base 6, which is "draft". Once
  // ReplaceLive moves the live revision to 41, the same draft reads "stale".
  if (draft) status = t.draft->base == t.revision ? "draft" : "stale";
  return {{"id", id},
          {"fields", draft ? t.draft->fields : t.fields},
          {"live_fields", t.fields},
          {"schema", schema},
          {"image",
           {{"width", t.size},
            {"height", t.size},
            {"source_type", draft && t.draft->png ? "draft" : "cache"},
            {"format", "png"},
            {"bytes", png.size()},
            {"sha256", Sha256Hex(png)},
            {"has_alpha", true}}},
          {"revision", draft ? t.draft->revision : t.revision},
          {"live_revision", t.revision},
          {"draft_status", status},
          {"image_changed", draft && t.draft->png.has_value()},
          {"cache_path", Path(id)},
          {"has_definition", true}};
}

Reply FakeTextureDesk::Browse(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  int64_t page = 1, per = 60;
  if (query->contains("page")) {
    // The upper bound also keeps the paging products below small: 2^31 pages of 120 is far inside
    // 64 bits.
    auto v = ParseInt(query->at("page"), 1, int64_t{1} << 31);
    if (!v) return Refuse(400, "page must be a whole number from 1");
    page = *v;
  }
  if (query->contains("per")) {
    auto v = ParseInt(query->at("per"), 1, kMaxPer);
    if (!v) return Refuse(400, "per must be a whole number from 1 to 120");
    per = *v;
  }
  std::string filter = query->contains("filter") ? query->at("filter") : "all";
  if (filter != "all" && filter != "draft" && filter != "live")
    return Refuse(400, "filter must be all, draft or live");
  std::string search = query->contains("search") ? query->at("search") : "";
  std::string needle = Lower(search);
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  for (const auto& [id, t] : textures_) {
    // A texture matches when its name contains the search text in any case, or when the text is
    // exactly its id. An empty search matches everything.
    if (!needle.empty() && Lower(t.name).find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    std::string status = "live";
    if (t.draft) status = t.draft->base == t.revision ? "draft" : "stale";
    // "draft" lets stale drafts through too, while "live" leaves only textures without a draft.
    if (filter == "draft" && status == "live") continue;
    if (filter == "live" && status != "live") continue;
    // Before it is raised, total is the zero-based position of this match. Page 2 with 60 per page
    // therefore takes positions 60 to 119.
    if (total >= (page - 1) * per && total < page * per)
      items.push_back({{"id", id},
                       {"name", t.name},
                       {"has_image", true},
                       {"has_definition", true},
                       {"draft_status", status}});
    // Counting goes on past the requested page so that the reply gives the number of all matches.
    // A page beyond the end has no items but still the right total.
    ++total;
  }
  return JsonReply({{"total", total}, {"page", page}, {"per", per}, {"items", items}});
}

// A shorter form of Browse: it searches names only, has no filter and returns just id and name.
Reply FakeTextureDesk::List(const RecordedRequest& r) {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  // The defaults pass through the same parser as given values, so one check covers both.
  auto page = ParseInt(query->contains("page") ? query->at("page") : "1", 1, int64_t{1} << 31);
  auto per = ParseInt(query->contains("per") ? query->at("per") : "60", 1, kMaxPer);
  if (!page || !per) return Refuse(400, "page and per must be whole numbers in range");
  std::string needle = Lower(query->contains("search") ? query->at("search") : "");
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  for (const auto& [id, t] : textures_) {
    if (!needle.empty() && Lower(t.name).find(needle) == std::string::npos) continue;
    if (total >= (*page - 1) * *per && total < *page * *per)
      items.push_back({{"id", id}, {"name", t.name}});
    ++total;
  }
  return JsonReply({{"total", total}, {"page", *page}, {"per", *per}, {"items", items}});
}

Reply FakeTextureDesk::Show(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  int64_t id = 0;
  Texture* t = FindLocked(r, id);
  if (!t) return Refuse(404, "no such texture");
  return JsonReply(DetailLocked(id, *t));
}

Reply FakeTextureDesk::Png(const RecordedRequest& r, bool draft) {
  std::lock_guard lock(mu_);
  int64_t id = 0;
  Texture* t = FindLocked(r, id);
  if (!t) return Refuse(404, "no such texture");
  // A draft holding only settings is refused like a missing one; the live image is not sent in its
  // place.
  if (draft && !(t->draft && t->draft->png)) return Refuse(404, "the texture has no draft image");
  Reply reply;
  reply.content_type = "image/png";
  reply.body = draft ? *t->draft->png : t->png;
  return reply;
}

// Stores or replaces the draft. The draft is assigned only after the last check, so a refused save
// leaves an earlier draft as it was. "png" must be present, but may be empty to bring no new
// pixels.
Reply FakeTextureDesk::Save(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.is_object() || !body.contains("revision") || !body["revision"].is_number_integer() ||
      !body.contains("fields") || !body["fields"].is_object() || !body.contains("png") ||
      !body["png"].is_string())
    return Refuse(400, "revision, fields and png are required");
  // These settings replace the draft's whole set and are not merged with earlier ones. A setting
  // left out of the request is absent from the draft.
  std::map<std::string, int64_t> fields;
  for (const auto& [key, value] : body["fields"].items()) {
    const Setting* s = nullptr;
    for (const auto& candidate : kSchema)
      if (key == candidate.key) s = &candidate;
    if (!s) return Refuse(400, "unknown setting " + key);
    // The type is checked before the value is read, since get would throw on a string. A number
    // such as 1.0 is refused too, because it is not stored as an integer.
    if (!value.is_number_integer() || value.get<int64_t>() < s->min ||
        value.get<int64_t>() > s->max)
      return Refuse(400, key + " must be a whole number from " + std::to_string(s->min) + " to " +
                             std::to_string(s->max));
    fields[key] = value.get<int64_t>();
  }
  std::lock_guard lock(mu_);
  int64_t id = 0;
  Texture* t = FindLocked(r, id);
  if (!t) return Refuse(404, "no such texture");
  // With a draft, the client must have read the draft's revision; the live one is accepted only
  // when there is no draft.
  const int64_t current = t->draft ? t->draft->revision : t->revision;
  if (body["revision"].get<int64_t>() != current)
    return Refuse(409, "texture " + std::to_string(id) + " changed since it was read: revision " +
                           std::to_string(current) + " is current");
  // Starts from the pixels of the earlier draft, so saving settings with an empty "png" keeps an
  // image saved before.
  std::optional<std::string> png = t->draft ? t->draft->png : std::nullopt;
  const std::string text = body["png"].get<std::string>();
  if (!text.empty()) {
    std::string_view encoded(text);
    if (!encoded.starts_with(kDataUrlPrefix)) return Refuse(400, "png must be a PNG data URL");
    encoded.remove_prefix(kDataUrlPrefix.size());
    auto bytes = DecodeBase64(encoded);
    // Text that does not decode and bytes without a readable PNG size both end up as an empty size
    // and share one refusal.
    auto size = bytes ? ReadPngSize(*bytes) : std::nullopt;
    if (!size) return Refuse(400, "png is not a PNG image");
    if (size->width != t->size || size->height != t->size)
      return Refuse(
          400, "the image must be " + std::to_string(t->size) + " x " + std::to_string(t->size));
    png = *bytes;
  }
  // Saving again keeps the first base. A draft made on live revision 6 stays stale after the live
  // texture moves to 41, however often it is saved, until Discard removes it.
  const int64_t base = t->draft ? t->draft->base : t->revision;
  // Each save takes a new revision, which also invalidates plans previewed from the earlier save.
  t->draft = Draft{fields, png, next_revision_++, base};
  return JsonReply(DetailLocked(id, *t));
}

Reply FakeTextureDesk::Discard(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.is_object() || !body.contains("revision") || !body["revision"].is_number_integer())
    return Refuse(400, "revision is required");
  std::lock_guard lock(mu_);
  int64_t id = 0;
  Texture* t = FindLocked(r, id);
  if (!t) return Refuse(404, "no such texture");
  if (!t->draft) return Refuse(404, "texture " + std::to_string(id) + " has no draft");
  // The revision must be the draft's own. Its base is not compared, so a stale draft can be
  // discarded.
  if (body["revision"].get<int64_t>() != t->draft->revision)
    return Refuse(409, "the draft of texture " + std::to_string(id) + " changed since it was read");
  t->draft.reset();
  // With the draft gone, the reply carries the live revision, ready for the next save.
  return JsonReply(DetailLocked(id, *t));
}

json FakeTextureDesk::FieldChangesLocked(const Texture& t) const {
  json changes = json::array();
  if (!t.draft) return changes;
  // Live keys come first, then those only the draft has, so each key is compared once.
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.fields) keys.push_back(k);
  for (const auto& [k, v] : t.draft->fields)
    if (!t.fields.contains(k)) keys.push_back(k);
  for (const auto& k : keys) {
    auto live = t.fields.find(k);
    auto next = t.draft->fields.find(k);
    json before = live == t.fields.end() ? json(nullptr) : json(live->second);
    json after = next == t.draft->fields.end() ? json(nullptr) : json(next->second);
    if (before != after) changes.push_back({{"field", k}, {"before", before}, {"after", after}});
  }
  return changes;
}

// Leaves the texture unchanged but records a plan when there is something to publish. Without a
// draft it still succeeds, with no operations and an empty token.
Reply FakeTextureDesk::Preview(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.is_object() || !body.contains("revision") || !body["revision"].is_number_integer())
    return Refuse(400, "revision is required");
  std::lock_guard lock(mu_);
  int64_t id = 0;
  Texture* t = FindLocked(r, id);
  if (!t) return Refuse(404, "no such texture");
  const int64_t current = t->draft ? t->draft->revision : t->revision;
  if (body["revision"].get<int64_t>() != current)
    return Refuse(409, "texture " + std::to_string(id) + " changed since it was read");
  if (t->draft && t->draft->base != t->revision)
    return Refuse(409, "the live texture changed after this draft was saved");
  json operations = json::array();
  bool image = false;
  json changes = FieldChangesLocked(*t);
  // A draft image identical to the live one is not an operation.
  if (t->draft && t->draft->png && *t->draft->png != t->png) {
    image = true;
    operations.push_back({{"path", Path(id)},
                          {"before", Sha256Hex(t->png)},
                          {"after", Sha256Hex(*t->draft->png)},
                          {"bytes", t->draft->png->size()}});
  }
  // The settings are sorted maps, so equal settings dump to the same text and give the same hash.
  if (!changes.empty())
    operations.push_back({{"path", SettingsPath(id)},
                          {"before", Sha256Hex(json(t->fields).dump())},
                          {"after", Sha256Hex(json(t->draft->fields).dump())},
                          {"bytes", json(t->draft->fields).dump().size()}});
  std::string token;
  std::string sha = Sha256Hex(operations.dump());
  // With nothing to do the token stays empty, and Publish refuses an empty token.
  if (!operations.empty()) {
    token = "texture-plan-" + std::to_string(next_plan_++);
    // Operations exist only when there is a draft, so current is the draft's revision here, which
    // Publish compares later.
    plans_[token] = Plan{id, current, sha, false};
  }
  return JsonReply({{"id", id},
                    {"revision", current},
                    {"plan_token", token},
                    {"plan_sha256", sha},
                    {"operations", operations},
                    {"field_changes", changes},
                    {"image_changed", image}});
}

Reply FakeTextureDesk::Publish(const RecordedRequest& r) {
  // Asks for the account again because the session check in Routes does not pass the permissions
  // on.
  auto held = authorize_(r);
  if (!held || std::find(held->begin(), held->end(), kTextureDeployPermission) == held->end())
    return Refuse(
        403, "publishing a texture needs the permission " + std::string(kTextureDeployPermission));
  json body = r.Json();
  if (!body.is_object() || body.value("confirm", false) != true)
    return Refuse(400, "confirm must be true");
  if (!body.contains("plan_token") || !body["plan_token"].is_string() ||
      body["plan_token"].get<std::string>().empty())
    return Refuse(400, "plan_token is required");
  std::lock_guard lock(mu_);
  int64_t id = 0;
  Texture* t = FindLocked(r, id);
  if (!t) return Refuse(404, "no such texture");
  auto it = plans_.find(body["plan_token"].get<std::string>());
  if (it == plans_.end()) return Refuse(409, "unknown plan token");
  Plan& plan = it->second;
  if (plan.used) return Refuse(409, "the plan was already published");
  if (plan.id != id) return Refuse(409, "the plan belongs to another texture");
  // The plan holds only if the same save is still the draft and the live texture is still the one
  // it was based on. A new save, a discard or a live change each break it.
  if (!t->draft || t->draft->revision != plan.revision || t->draft->base != t->revision)
    return Refuse(409, "the plan is stale: the texture changed since the preview");
  // Set after the last refusal, so a refused attempt does not use up the token.
  plan.used = true;
  json files = json::array();
  // The file list and the backup name have to be worked out before the draft is copied, while the
  // old pixels, settings and revision are still there.
  if (t->draft->png && *t->draft->png != t->png) files.push_back(Path(id));
  if (t->draft->fields != t->fields) files.push_back(SettingsPath(id));
  std::string backup =
      "backups/textures/" + std::to_string(id) + "-r" + std::to_string(t->revision) + ".png";
  // A draft without pixels leaves the live image alone.
  if (t->draft->png) t->png = *t->draft->png;
  t->fields = t->draft->fields;
  t->draft.reset();
  // The new live revision makes any revision a client read earlier out of date for Save.
  t->revision = next_revision_++;
  return JsonReply({{"published", true},
                    {"backup", backup},
                    {"plan_sha256", plan.sha256},
                    {"files", files},
                    {"detail", DetailLocked(id, *t)}});
}

}  // namespace morvi::testing

// The backend's sprite editor, for the fake backend: named media sprites
// and indexed sprite groups whose frames it draws as small PNGs, a saved
// project (draft) per group pinned to its revision (409 for a stale one; a
// draft whose source changed since it was saved is "conflict"), imports of
// project files, of its own ZIP and binary exports and of PNG frames
// (quantised to the group's palette), exports in five formats, the live
// textures that match a group, and a publication that needs a preview of
// the saved project whose plan token it uses up once. It refuses what the
// service refuses: no session (401), an unknown group, sprite or frame
// (404), a body that is not a JSON object, a malformed project or image
// (400), a publication without confirmation or with a stale plan (409).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

// An RGBA PNG of `width` × `height` (stored, not compressed) and its reader,
// which reads back exactly what the writer writes (nothing when it is
// another kind of PNG).
std::string EncodeRgbaPng(int width, int height, const std::string& rgba);
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::string rgba;
};
std::optional<RgbaImage> DecodeRgbaPng(const std::string& png);

class FakeSpriteDesk : public FakeDesk {
 public:
  using Authorize = std::function<bool(const RecordedRequest&)>;
  explicit FakeSpriteDesk(Authorize authorize);

  std::vector<FakeRoute> Routes() override;

  // Adds a source group of `frames` frames of `width` × `height` with a
  // palette of three colours and a small pattern in each frame.
  void SeedGroup(const std::string& key, int width, int height, int frames);
  // Adds (or replaces) a source group with this project document.
  void SeedDocument(const std::string& key, nlohmann::json document);
  // Changes the source of a group, as a new cache would.
  void ChangeSource(const std::string& key);
  void SetLiveTargets(const std::string& key, std::vector<int64_t> texture_ids);

  // The saved project of a group (null when there is none), and what was
  // published to each destination (its path) so far.
  nlohmann::json Draft(const std::string& key) const;
  std::map<std::string, std::string> Published() const;

 private:
  struct Group {
    nlohmann::json source;
    int64_t source_version = 1;
    std::optional<nlohmann::json> draft;
    std::string revision;  // of the draft
    int64_t draft_source_version = 0;
    std::vector<int64_t> live_targets;
  };
  struct Plan {
    std::string key;
    std::string revision;
    std::string path;
    int64_t frame = 0;
    bool used = false;
  };

  Reply MediaSprite(const RecordedRequest& r);
  Reply List(const RecordedRequest& r);
  Reply Detail(const RecordedRequest& r);
  Reply FramePng(const RecordedRequest& r);
  Reply LiveTargets(const RecordedRequest& r);
  Reply Save(const RecordedRequest& r);
  Reply Export(const RecordedRequest& r);
  Reply Import(const RecordedRequest& r);
  Reply Preview(const RecordedRequest& r);
  Reply Publish(const RecordedRequest& r);
  Reply Discard(const RecordedRequest& r);

  // The handler behind the session check and, for an action, the check
  // that the body is a JSON object.
  FakeBackend::Handler Guarded(Reply (FakeSpriteDesk::*method)(const RecordedRequest&),
                               bool action);
  const nlohmann::json& CurrentLocked(const Group& g) const;

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<std::string, Group> groups_;
  std::map<std::string, std::string> sprites_;  // name -> PNG
  std::map<std::string, Plan> plans_;
  std::map<std::string, std::string> published_;
  int64_t next_revision_ = 1;
  int64_t next_plan_ = 1;
};

}  // namespace morvi::testing

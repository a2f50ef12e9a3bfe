// The backend's texture editor, for the fake backend: textures of 64 and
// 128 pixels a side with their settings, one draft per texture (settings
// and, optionally, new pixels) saved against the revision last read (409
// for a stale one), a preview of the draft that issues a plan token which
// one publication uses up, and the publication, which makes the draft live
// under a new revision and names the backup of what it replaced. It refuses
// what the service refuses: no session (401), a publication without the
// deploy permission (403), an unknown texture (404), a setting outside the
// schema or its range, an image that is not a PNG of the texture's size, a
// publication without confirmation, a bad query (400), a stale revision or
// a plan token that is unknown, used, of another texture or stale (409).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

// The permission a publication needs.
inline constexpr const char* kTextureDeployPermission = "game.cache-deploy";

class FakeTextureDesk : public FakeDesk {
 public:
  // The permissions of the account the request belongs to, or nothing when
  // it carries no valid session.
  using Authorize = std::function<std::optional<std::vector<std::string>>(const RecordedRequest&)>;
  // Seeds `count` textures with ids from 0: every fourth 128 pixels a side,
  // the others 64.
  explicit FakeTextureDesk(Authorize authorize, int count = 40);

  std::vector<FakeRoute> Routes() override;

  // What is live of a texture: its PNG, size, settings and revision.
  struct Live {
    std::string png;
    int64_t size = 0;
    std::map<std::string, int64_t> fields;
    int64_t revision = 0;
  };
  std::optional<Live> LiveTexture(int64_t id) const;
  bool HasDraft(int64_t id) const;
  // Publishes new pixels as another editor would, so that a draft saved
  // before is stale.
  void ReplaceLive(int64_t id, const std::string& png);

 private:
  struct Draft {
    std::map<std::string, int64_t> fields;
    std::optional<std::string> png;  // new pixels, when the draft changes them
    int64_t revision = 0;
    int64_t base = 0;  // the live revision it was made on
  };
  struct Texture {
    std::string name;
    int64_t size = 64;
    std::string png;
    std::map<std::string, int64_t> fields;
    int64_t revision = 0;
    std::optional<Draft> draft;
  };
  struct Plan {
    int64_t id = 0;
    int64_t revision = 0;
    std::string sha256;
    bool used = false;
  };

  Reply Browse(const RecordedRequest& r);
  Reply List(const RecordedRequest& r);
  Reply Show(const RecordedRequest& r);
  Reply Png(const RecordedRequest& r, bool draft);
  Reply Save(const RecordedRequest& r);
  Reply Discard(const RecordedRequest& r);
  Reply Preview(const RecordedRequest& r);
  Reply Publish(const RecordedRequest& r);

  // Under the lock.
  Texture* FindLocked(const RecordedRequest& r, int64_t& id);
  nlohmann::json DetailLocked(int64_t id, const Texture& t) const;
  // The settings a draft changes: field, before, after (null when absent).
  nlohmann::json FieldChangesLocked(const Texture& t) const;

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<int64_t, Texture> textures_;
  std::map<std::string, Plan> plans_;
  int64_t next_revision_ = 1;
  int64_t next_plan_ = 1;
};

}  // namespace morvi::testing

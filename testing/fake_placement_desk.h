// The backend's NPC placement editor, for the fake backend: a few hundred
// static spawns over several regions and planes with a live source
// revision, the map underlay (a catalog of regions and, for each, a small
// PNG tile with the region's number drawn in it), validation that reports
// issues, a review queue of create, update and delete drafts each with its
// own revision and pinned to the source revision it was staged against, a
// preview that judges its gates and issues a plan token, and the
// publication of that plan, which applies its drafts once, moves the source
// revision on and so changes the next list. It refuses what the service
// refuses: no session (401), a missing permission (403), an unknown key,
// draft, region or tile revision (404), a stale source or draft revision,
// a used plan token or a plan overtaken by another publication (409), a
// malformed query or body and a publication without confirmation (400).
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

class FakePlacementDesk : public FakeDesk {
 public:
  // Who is asking: a name for the queue and the permissions held; nothing
  // when the request carries no valid session.
  struct Staff {
    std::string name;
    std::vector<std::string> permissions;
  };
  using Authorize = std::function<std::optional<Staff>(const RecordedRequest&)>;
  // Seeds `count` placements (a few hundred by default).
  explicit FakePlacementDesk(Authorize authorize, int count = 320);

  std::vector<FakeRoute> Routes() override;

  // Makes the named gate of every plan fail from now on.
  void FailGate(const std::string& gate);
  // Changes a placement as another editor's publication would: the source
  // revision moves on and drafts staged before are in conflict.
  void ChangeSource(const std::string& key, int64_t x, int64_t y);

  // What the desk holds: one placement (null when there is none), the live
  // source revision, the underlay catalog's revision, the number of drafts
  // and of tile requests served.
  nlohmann::json Placement(const std::string& key) const;
  std::vector<std::string> Keys() const;
  std::string SourceRevision() const;
  std::string UnderlayRevision() const;
  size_t DraftCount() const;
  size_t TileRequests() const;
  // The region ids of the underlay catalog.
  std::vector<int64_t> Regions() const;
  // The ground of one region of the catalog on a plane (0..3), as its tile
  // draws it; nothing for a region outside the catalog. Not counted as a
  // tile request.
  std::optional<std::string> RegionTile(int64_t region, int64_t plane) const;

 private:
  struct Draft {
    std::string id;
    int64_t revision = 1;
    std::string operation;
    std::string key;
    nlohmann::json placement;  // null for a deletion
    std::string base_revision;
    std::string actor;
    std::string saved_at;
  };
  struct Plan {
    std::vector<std::pair<std::string, int64_t>> drafts;  // id, revision
    std::string expected_revision;
    bool used = false;
  };

  Reply Underlay(const RecordedRequest& r);
  Reply Tile(const RecordedRequest& r);
  Reply List(const RecordedRequest& r);
  Reply Map(const RecordedRequest& r);
  Reply Get(const RecordedRequest& r);
  Reply Validate(const RecordedRequest& r);
  Reply Stage(const RecordedRequest& r, const Staff& staff);
  Reply Staging(const RecordedRequest& r);
  Reply Discard(const RecordedRequest& r);
  Reply Preview(const RecordedRequest& r);
  Reply Publish(const RecordedRequest& r);

  // Under the lock.
  nlohmann::json IssuesLocked(const nlohmann::json& placement, const std::string& key) const;
  std::string DraftStatusLocked(const Draft& d) const;
  const Draft* DraftOfLocked(const std::string& key) const;
  nlohmann::json DraftJsonLocked(const Draft& d) const;
  nlohmann::json ItemLocked(const nlohmann::json& p) const;
  void NewSourceRevisionLocked();

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> placements_;
  std::vector<Draft> drafts_;
  std::map<std::string, Plan> plans_;
  std::set<std::string> failing_gates_;
  std::set<int64_t> regions_;
  std::string source_revision_;
  std::string underlay_revision_;
  int64_t revision_counter_ = 0;
  int64_t next_draft_ = 1;
  int64_t next_key_ = 1;
  int64_t backups_ = 0;
  int64_t plan_counter_ = 0;
  size_t tile_requests_ = 0;
};

}  // namespace morvi::testing

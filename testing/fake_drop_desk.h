// The backend's NPC drop catalog, for the fake backend: drop tables of NPCs
// (owner ids from 0) and of the system (negative owner ids), each with its
// ordered rules, under one catalog revision. A verification (of a change,
// a deletion or a rollback) works the candidate catalog out against the
// revision it was based on, judges its gates (one fails on a rate that
// cannot happen: weights past the roll's outcomes, a chance of nothing
// in 0) and issues a plan token that one publication uses up. A
// publication makes the candidate the live catalog under a new revision,
// which the journal records with its summary, actor and counts, so the
// next read shows it; any earlier revision can be verified back. It
// refuses what the service refuses: no session (401), no drop permission
// (403), an unknown owner, revision or plan (404), a stale expected
// revision or a used or unsafe plan (409), a publication without
// confirmation or a malformed body or query (400).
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

class FakeDropDesk : public FakeDesk {
 public:
  struct Caller {
    std::string name;
    std::vector<std::string> permissions;
  };
  // Who is asking, or nothing when the request carries no valid session.
  using Authorize = std::function<std::optional<Caller>(const RecordedRequest&)>;
  explicit FakeDropDesk(Authorize authorize);

  std::vector<FakeRoute> Routes() override;

  // The permission every request needs.
  static constexpr const char* kPermission = "game.drops.manage";

  // Replaces the catalog with these tables (owner id to {"owner_name",
  // "weighted_roll_max", "rules"}) as one imported revision, the journal's
  // only one; plans issued before are gone.
  void Import(const std::map<int64_t, nlohmann::json>& tables);
  // A small world: NPC tables of goblins, cows and guards and one system
  // reward table.
  void SeedWorld();

  std::string LiveRevision() const;
  // The live table of `owner_id` (null when there is none).
  nlohmann::json LiveTable(int64_t owner_id) const;
  size_t RevisionCount() const;
  size_t PublishCount() const;

 private:
  using Catalog = std::map<int64_t, nlohmann::json>;
  struct Revision {
    std::string id;
    std::string published_at;
    std::string summary;
    std::string actor_name;
    std::string action;
    std::optional<int64_t> owner_id;  // none: the whole catalog
    std::optional<int64_t> audit_receipt_id;
    Catalog catalog;
  };
  struct Plan {
    std::string expected_revision;
    std::string summary;
    std::string action;
    std::optional<int64_t> owner_id;
    Catalog candidate;
    std::string candidate_revision;
    bool safe = false;
    bool used = false;
  };

  std::optional<Reply> Refused(const RecordedRequest& r, Caller* who = nullptr) const;
  Reply List(const RecordedRequest& r);
  Reply Get(const RecordedRequest& r);
  Reply History(const RecordedRequest& r);
  Reply Preview(const RecordedRequest& r);
  Reply RollbackPreview(const RecordedRequest& r);
  Reply Publish(const RecordedRequest& r);

  // Under the lock.
  const Revision* FindLocked(const std::string& id) const;
  nlohmann::json PlanLocked(Plan plan);
  void PushRevisionLocked(Revision rev);

  Authorize authorize_;
  mutable std::mutex mu_;
  std::vector<Revision> revisions_;  // oldest first; the last is live
  std::map<std::string, Plan> plans_;
  int64_t next_plan_ = 1;
  int64_t next_receipt_ = 9001;
  size_t publishes_ = 0;
};

}  // namespace morvi::testing

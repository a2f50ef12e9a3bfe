// The backend's content cache, for the fake backend: definition records of
// six kinds that keep their TOML and a revision per save, lists that parse
// their query (paging, search), a deploy gate that works out the pending
// edits from the saves against what is live, issues a plan token that one
// publication uses up and refuses a stale or reused one, and a version log
// that grows with every save and publication and whose saves can be
// reverted file by file. The NPC record editor keeps a draft per NPC
// (saved against the revision last read, 409 for a stale one) as the
// working record that the deploy gate publishes. Beside them, the authoritative item and NPC
// definitions of the game server's source files: drafts pinned to the
// revision they were saved against (a stale base is refused with 409),
// the staging queue, a preview that judges its gates and issues a plan
// token, and the publication of a plan that applies its drafts once. It
// refuses what the service refuses: no session,
// unknown ids, kinds and commits, an empty or malformed TOML text, a
// publication without confirmation, a bad query.
//
// Paths are matched as they came on the request line, so an escaped "/"
// stays inside its segment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_backend.h"

namespace morvi::testing {

class FakeContentDesk {
 public:
  // Tells who is asking (an e-mail address), or nothing when the request
  // carries no valid session.
  using Authorize = std::function<std::optional<std::string>(const RecordedRequest&)>;
  explicit FakeContentDesk(Authorize authorize);

  // Serves the content endpoints on `backend`; the desk must outlive the
  // backend's last request.
  void Install(FakeBackend& backend);
  // The same through `route` (method, path with an optional "*", handler),
  // for a server that checks requests before the desk sees them.
  using Route = std::function<void(const std::string&, const std::string&, FakeBackend::Handler)>;
  void Install(const Route& route);

  // Adds `count` live records of `kind` ("items", "npcs", "locs", "seqs",
  // "sprites", "interfaces") with ids from `first_id`, named after `name`
  // and their id, in one commit of the version log.
  void Seed(const std::string& kind, int64_t first_id, int count, const std::string& name);
  // Adds (or replaces) a live record of `kind` with this TOML text.
  void SeedToml(const std::string& kind, int64_t id, const std::string& toml);
  // Makes the named gate fail on every plan from now on.
  void FailGate(const std::string& gate);
  // Answers each publication this much later, after it took effect.
  void DelayPublishReplies(std::chrono::milliseconds delay);

  // The authoritative definitions ("item", "npc") of the game server's
  // source files: adds a live record of `kind` whose values are `values`
  // (an object with at least "name").
  void SeedDefinition(const std::string& kind, int64_t id, nlohmann::json values);
  // Changes a live record as an edit of the source files would, so that a
  // draft based on it becomes stale.
  void ChangeDefinitionSource(const std::string& kind, int64_t id, const nlohmann::json& values);
  // Players online, which a publication waits for to be 0.
  void SetPlayersOnline(int64_t count);
  // The live values of a definition (null when there is none) and whether
  // it has a draft.
  nlohmann::json LiveDefinition(const std::string& kind, int64_t id) const;
  bool HasDraft(const std::string& kind, int64_t id) const;

  // The record's stored text and revision (nothing when there is none).
  std::optional<std::string> Toml(const std::string& kind, int64_t id) const;
  int64_t Revision(const std::string& kind, int64_t id) const;
  // Whether what is live of the record is its current revision.
  bool IsLive(const std::string& kind, int64_t id) const;
  size_t CommitCount() const;

 private:
  struct Record {
    std::string toml;
    nlohmann::json fields;
    std::string name;  // the "name" field, and in lower case for the search
    std::string lower;
    int64_t revision = 1;
    int64_t live_revision = 1;
    std::string live_toml;
  };
  struct Change {
    std::string kind;
    int64_t id = 0;
    std::string before;
  };
  struct Commit {
    std::string sha;
    std::string author;
    std::string when;
    std::string subject;
    std::vector<std::string> files;
    bool revertable = false;
    std::vector<Change> changes;
  };
  struct Plan {
    std::string kind;
    std::vector<int64_t> ids;
    std::map<int64_t, int64_t> revisions;  // of the changed records
    bool used = false;
  };
  using Kind = std::map<int64_t, Record>;

  struct NpcDraftState {
    nlohmann::json definition;
    std::string revision;
    std::string base;  // the live record's digest it was saved against
    std::vector<std::string> changed;
    std::string actor;
    std::string saved_at;
  };

  Reply NpcList(const RecordedRequest& r);
  Reply NpcShow(const RecordedRequest& r);
  Reply NpcSchema(const RecordedRequest& r);
  Reply NpcStaging(const RecordedRequest& r);
  // `key` is the body's key of the route's form: the definition or "toml".
  Reply NpcValidate(const RecordedRequest& r, const std::string& author, std::string_view key);
  Reply NpcSaveDraft(const RecordedRequest& r, const std::string& author, std::string_view key);
  Reply NpcReset(const RecordedRequest& r, const std::string& author);
  Reply NpcSave(const RecordedRequest& r, const std::string& author);
  // Under the lock.
  nlohmann::json NpcDetailLocked(int64_t id, const Record& rec) const;
  nlohmann::json NpcBodyDefinitionLocked(const nlohmann::json& body, int64_t id,
                                         std::string_view key, std::string& error);
  std::string NpcRevisionLocked(int64_t id, const Record& rec) const;

  struct DefinitionDraft {
    nlohmann::json values;  // the whole record as the draft has it
    std::string revision;
    std::string base;  // the live revision it was saved against
    std::vector<std::string> changed;
    std::string actor;
    std::string saved_at;
  };
  struct Definition {
    nlohmann::json live;
    std::string live_revision;
    std::optional<DefinitionDraft> draft;
  };
  struct DefinitionPlan {
    std::string kind;
    std::vector<int64_t> ids;
    std::map<int64_t, std::string> revisions;  // of the drafts previewed
    std::string source;
    bool used = false;
  };
  using DefinitionKind = std::map<int64_t, Definition>;

  Reply DefinitionList(const RecordedRequest& r);
  Reply DefinitionShow(const RecordedRequest& r);
  Reply DefinitionSave(const RecordedRequest& r, const std::string& author);
  Reply DefinitionDiscard(const RecordedRequest& r, const std::string& author);
  Reply DefinitionStaging(const RecordedRequest& r);
  Reply DefinitionPreview(const RecordedRequest& r, const std::string& author);
  Reply DefinitionPublish(const RecordedRequest& r, const std::string& author);
  // Under the lock.
  nlohmann::json DefinitionDetailLocked(const std::string& kind, int64_t id,
                                        const Definition& d) const;
  nlohmann::json SourceFileLocked(const std::string& kind) const;
  std::string SourceRevisionLocked(const std::string& kind) const;
  std::string StampLocked();

  Reply List(const RecordedRequest& r);
  Reply Show(const RecordedRequest& r);
  Reply Save(const RecordedRequest& r, const std::string& author);
  Reply Preview(const RecordedRequest& r, const std::string& author);
  Reply Publish(const RecordedRequest& r, const std::string& author);
  Reply Log(const RecordedRequest& r);
  Reply Revert(const RecordedRequest& r, const std::string& author);
  // A save of a record of `kind`.
  Reply SaveAs(const std::string& kind, const RecordedRequest& r, const std::string& author);

  // The deploy report of `ids` (all of the kind when empty); sets
  // `changed` to the records that differ from live. Under the lock.
  nlohmann::json PlanLocked(const std::string& type, const std::string& kind,
                            const std::vector<int64_t>& ids, std::vector<int64_t>& changed) const;
  void CommitLocked(const std::string& author, const std::string& subject,
                    std::vector<std::string> files, bool revertable, std::vector<Change> changes);
  Record* FindLocked(const std::string& kind, int64_t id);

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<std::string, Kind> kinds_;
  std::vector<Commit> commits_;  // oldest first
  std::map<std::string, Plan> plans_;
  std::set<std::string> failing_gates_;
  std::chrono::milliseconds publish_delay_{0};
  int64_t next_plan_ = 1;
  std::map<int64_t, NpcDraftState> npc_drafts_;  // of the NPC editor, by id
  std::map<std::string, DefinitionKind> definitions_;
  std::map<std::string, int64_t> source_serial_;
  std::map<std::string, DefinitionPlan> definition_plans_;
  int64_t players_online_ = 0;
  int64_t next_draft_ = 1;
  int64_t next_receipt_ = 1;
  int64_t clock_ = 0;
};

}  // namespace morvi::testing

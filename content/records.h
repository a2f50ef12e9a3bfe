// The records of the content cache that the editors share: definition
// lists, details and save results, the deploy gate's report, the cache
// source and its counts, and the version log. Each crosses to the interface
// with snake_case keys in the order declared here; every integer is a
// signed 64-bit value.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace morvi {

struct CacheItemListEntry {
  int64_t id = 0;
  std::string name;
};

struct CacheItemList {
  int64_t total = 0;
  int64_t page = 0;
  int64_t per = 0;
  std::vector<CacheItemListEntry> items;
};

// `fields` is the record as the backend parsed it: always a JSON object.
struct CacheItemDetail {
  int64_t id = 0;
  std::string toml;
  nlohmann::json fields = nlohmann::json::object();
};

struct CacheSaveResult {
  int64_t id = 0;
  int64_t size = 0;
  std::string sha256;
  nlohmann::json fields = nlohmann::json::object();
};

struct CacheDeployResult {
  bool ok = false;
  bool destructive = false;
  bool published = false;
  bool refused = false;
  bool safe_to_publish = false;
  // Null when the backend gives no count (never left out).
  std::optional<int64_t> pending_edits;
  std::vector<int64_t> changed_ids;
  std::map<std::string, bool> gates;
  std::string live_archive_sha256;
  std::string planned_archive_sha256;
  int64_t live_archive_size = 0;
  int64_t planned_archive_size = 0;
  std::string live_manifest_sha256;
  std::string planned_manifest_sha256;
  nlohmann::json manifest = nlohmann::json::object();
  std::string plan_token;
  nlohmann::json runtime = nlohmann::json::object();
  std::string publish_blocker;  // left out when empty
  int64_t exit_code = 0;
  int64_t elapsed_ms = 0;
  std::string diagnostic;  // left out when empty
  std::string error;       // left out when empty
};

struct CacheSource {
  std::string id;
  std::string name;
  std::string url;
  bool is_default = false;
};

// A count of -1 could not be fetched.
struct CacheStats {
  CacheSource source;
  int64_t item_count = 0;
  int64_t npc_count = 0;
  int64_t loc_count = 0;
  int64_t seq_count = 0;
  int64_t sprite_count = 0;
  int64_t interface_count = 0;
  std::string error;  // left out when empty
};

struct CacheVcsEntry {
  std::string sha;
  std::string short_sha;
  std::string author_name;
  std::string author_email;
  std::string when;
  std::string subject;
  std::vector<std::string> files;
  int64_t file_count = 0;
  bool files_truncated = false;
  bool revertable = false;
};

struct CacheVcsLog {
  std::string head;
  std::vector<CacheVcsEntry> entries;
  bool has_more = false;
  std::string next_cursor;
};

struct CacheVcsRevertResult {
  bool ok = false;
  std::string head;
  std::string error;  // left out when empty
};

// To the interface (ordered keys) and from the backend's replies (unknown
// keys ignored, missing or null keys leave the default, a wrong type is a
// decode error; the free-form objects become {} when they are not objects).
// The source and the counts are the launcher's own and are never decoded.
void to_json(nlohmann::ordered_json& j, const CacheItemListEntry& v);
void from_json(const nlohmann::json& j, CacheItemListEntry& v);
void to_json(nlohmann::ordered_json& j, const CacheItemList& v);
void from_json(const nlohmann::json& j, CacheItemList& v);
void to_json(nlohmann::ordered_json& j, const CacheItemDetail& v);
void from_json(const nlohmann::json& j, CacheItemDetail& v);
void to_json(nlohmann::ordered_json& j, const CacheSaveResult& v);
void from_json(const nlohmann::json& j, CacheSaveResult& v);
void to_json(nlohmann::ordered_json& j, const CacheDeployResult& v);
void from_json(const nlohmann::json& j, CacheDeployResult& v);
void to_json(nlohmann::ordered_json& j, const CacheSource& v);
void to_json(nlohmann::ordered_json& j, const CacheStats& v);
void to_json(nlohmann::ordered_json& j, const CacheVcsEntry& v);
void from_json(const nlohmann::json& j, CacheVcsEntry& v);
void to_json(nlohmann::ordered_json& j, const CacheVcsLog& v);
void from_json(const nlohmann::json& j, CacheVcsLog& v);
void to_json(nlohmann::ordered_json& j, const CacheVcsRevertResult& v);
void from_json(const nlohmann::json& j, CacheVcsRevertResult& v);

}  // namespace morvi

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

#include "app/core/record_codec.h"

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

constexpr auto RecordFields(const CacheItemListEntry*) {
  using codec::Field;
  return codec::Fields("list entry", Field("id", &CacheItemListEntry::id),
                       Field("name", &CacheItemListEntry::name));
}
constexpr auto RecordFields(const CacheItemList*) {
  using codec::Field;
  return codec::Fields("list", Field("total", &CacheItemList::total),
                       Field("page", &CacheItemList::page), Field("per", &CacheItemList::per),
                       Field("items", &CacheItemList::items));
}
constexpr auto RecordFields(const CacheSource*) {
  using codec::Field;
  return codec::Fields("cache source", Field("id", &CacheSource::id),
                       Field("name", &CacheSource::name), Field("url", &CacheSource::url),
                       Field("is_default", &CacheSource::is_default));
}
constexpr auto RecordFields(const CacheStats*) {
  using codec::Field;
  return codec::Fields(
      "cache statistics", Field("source", &CacheStats::source),
      Field("item_count", &CacheStats::item_count), Field("npc_count", &CacheStats::npc_count),
      Field("loc_count", &CacheStats::loc_count), Field("seq_count", &CacheStats::seq_count),
      Field("sprite_count", &CacheStats::sprite_count),
      Field("interface_count", &CacheStats::interface_count),
      Field("error", &CacheStats::error, codec::kOmitEmpty));
}
constexpr auto RecordFields(const CacheVcsEntry*) {
  using codec::Field;
  return codec::Fields(
      "version log entry", Field("sha", &CacheVcsEntry::sha),
      Field("short_sha", &CacheVcsEntry::short_sha),
      Field("author_name", &CacheVcsEntry::author_name),
      Field("author_email", &CacheVcsEntry::author_email), Field("when", &CacheVcsEntry::when),
      Field("subject", &CacheVcsEntry::subject), Field("files", &CacheVcsEntry::files),
      Field("file_count", &CacheVcsEntry::file_count),
      Field("files_truncated", &CacheVcsEntry::files_truncated),
      Field("revertable", &CacheVcsEntry::revertable));
}
constexpr auto RecordFields(const CacheVcsLog*) {
  using codec::Field;
  return codec::Fields(
      "version log", Field("head", &CacheVcsLog::head), Field("entries", &CacheVcsLog::entries),
      Field("has_more", &CacheVcsLog::has_more), Field("next_cursor", &CacheVcsLog::next_cursor));
}
constexpr auto RecordFields(const CacheVcsRevertResult*) {
  using codec::Field;
  return codec::Fields("revert result", Field("ok", &CacheVcsRevertResult::ok),
                       Field("head", &CacheVcsRevertResult::head),
                       Field("error", &CacheVcsRevertResult::error, codec::kOmitEmpty));
}

// The records with a free-form member (`fields`, `manifest`, `runtime`),
// which becomes {} when the reply's value is not an object, keep their own
// codec: to the interface with their keys in order, from the backend with
// unknown keys ignored, missing or null keys left at their default and a
// value of the wrong type refused.
void to_json(nlohmann::ordered_json& j, const CacheItemDetail& v);
void from_json(const nlohmann::json& j, CacheItemDetail& v);
void to_json(nlohmann::ordered_json& j, const CacheSaveResult& v);
void from_json(const nlohmann::json& j, CacheSaveResult& v);
void to_json(nlohmann::ordered_json& j, const CacheDeployResult& v);
void from_json(const nlohmann::json& j, CacheDeployResult& v);

}  // namespace morvi

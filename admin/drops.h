// The bound methods of the NPC drop tables: the paged list of tables, one
// table with its history, the catalog's revision journal, the verification
// of a change or of a rollback into a publication plan, and the publication
// of a verified plan. The catalog and its checks live on the backend: each
// method shapes one request and answers the backend's object as it came.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/error.h"

namespace morvi {

class CallContext;
class MethodRegistry;

// The list's page size: 1..kNpcDropMaxPer, else kNpcDropDefaultPer.
inline constexpr int64_t kNpcDropMaxPer = 250;
inline constexpr int64_t kNpcDropDefaultPer = 100;
// The journal's length: 1..kNpcDropMaxHistory, else kNpcDropDefaultHistory.
inline constexpr int64_t kNpcDropMaxHistory = 200;
inline constexpr int64_t kNpcDropDefaultHistory = 50;

// Bound. An owner type other than "npc", "system" or "all" lists "npc".
Result<nlohmann::json> NpcDropList(CallContext&, const std::string& search, int64_t page,
                                   int64_t per, const std::string& owner_type);
Result<nlohmann::json> NpcDropGet(CallContext&, int64_t owner_id, const std::string& owner_type);
// The whole catalog's journal, or one owner's when `whole_catalog` is false.
Result<nlohmann::json> NpcDropHistory(CallContext&, int64_t owner_id, bool whole_catalog,
                                      int64_t limit);
// `table` is the candidate table as an object; `operation` goes as given.
Result<nlohmann::json> NpcDropPreview(CallContext&, const std::string& operation,
                                      const nlohmann::json& table,
                                      const std::string& expected_revision);
Result<nlohmann::json> NpcDropRollbackPreview(CallContext&, const std::string& expected_revision,
                                              const std::string& target_revision, int64_t owner_id,
                                              bool whole_catalog);
Result<nlohmann::json> NpcDropPublish(CallContext&, const std::string& plan_token, bool confirm);

void RegisterDropMethods(MethodRegistry& r);

}  // namespace morvi

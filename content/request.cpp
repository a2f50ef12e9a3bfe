/*
 * Small helpers that bring request arguments into range, refuse negative ids and reduce free-form
 * reply values to objects.
 */
#include "content/request.h"

namespace morvi::staff {

int64_t InRangeOr(int64_t value, int64_t lo, int64_t hi, int64_t fallback) {
  // Both bounds count as inside.
  return value < lo || value > hi ? fallback : value;
}

Paging NormalizePaging(int64_t page, int64_t per, int64_t max_per, int64_t default_per) {
  // The size is not clamped: with max_per 100 and default_per 25, a per of 500 gives 25, not 100.
  return {page < 1 ? 1 : page, InRangeOr(per, 1, max_per, default_per)};
}

Status CheckId(int64_t id, std::string_view what) {
  // Zero passes; only negative ids are refused.
  if (id < 0) return Fail("The " + std::string(what) + " " + std::to_string(id) + " is not valid.");
  return {};
}

nlohmann::json FreeObject(const nlohmann::json& value) {
  return value.is_object() ? value : nlohmann::json::object();
}

void to_json(nlohmann::json& j, const FreeForm& v) { j = v.value; }
void to_json(nlohmann::ordered_json& j, const FreeForm& v) { j = v.value; }
void from_json(const nlohmann::json& j, FreeForm& v) { v.value = FreeObject(j); }

}  // namespace morvi::staff

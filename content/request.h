// The shape every staff request to the backend takes, shared by the content,
// media and administration methods: the session is checked first (methods
// register with Needs::kSession: the not-signed-in error, nothing sent),
// then the arguments are normalised (paging, id ranges) with the helpers
// here; the request then goes to its endpoint record with its path
// arguments and an api::Query of only the values that are set
// (backend/request_target.h), which also refuses a segment that is empty,
// "." or "..". Time limits and reply limits are the endpoint records'.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/core/error.h"

namespace morvi::staff {

// A value in [lo, hi], or `fallback` for anything outside.
int64_t InRangeOr(int64_t value, int64_t lo, int64_t hi, int64_t fallback);

struct Paging {
  int64_t page = 1;
  int64_t per = 0;
};
// A page below 1 becomes 1; a page size outside [1, max_per] becomes
// `default_per`.
Paging NormalizePaging(int64_t page, int64_t per, int64_t max_per, int64_t default_per);

// Refuses a negative id; the error names what it is and the id.
Status CheckId(int64_t id, std::string_view what = "id");

// A free-form object of a reply: the value when it is a JSON object, an
// empty object for anything else (absent, null, another type).
nlohmann::json FreeObject(const nlohmann::json& value);

// A free-form object member of a record with a field list: read as
// FreeObject reads it, written as it stands.
struct FreeForm {
  nlohmann::json value = nlohmann::json::object();
};
void to_json(nlohmann::json& j, const FreeForm& v);
void to_json(nlohmann::ordered_json& j, const FreeForm& v);
void from_json(const nlohmann::json& j, FreeForm& v);

}  // namespace morvi::staff

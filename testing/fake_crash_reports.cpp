/*
 * Keeps posted crash reports in memory. A request passes the session check, then the shape and
 * type checks, and is then stored under the mutex. A refused report leaves the store unchanged.
 */
#include "testing/fake_crash_reports.h"

#include "backend/endpoints.h"
#include "support/endpoints.h"

namespace morvi::testing {

FakeCrashReports::FakeCrashReports(std::function<bool(const RecordedRequest&)> authorized)
    : authorized_(std::move(authorized)) {}

Reply FakeCrashReports::Handle(const RecordedRequest& r) {
  if (!authorized_(r)) return JsonReply({{"error", "unauthorized"}}, 401);
  // Broken JSON gives a discarded value instead of an exception, and the object test below turns
  // that into a 400.
  auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (!body.is_object() || body.size() != 6)
    return JsonReply({{"error", "a report is an object of six members"}}, 400);
  // The const view makes each contains() test necessary, because operator[] on a const object must
  // not meet a missing key.
  const auto& v = body;
  bool typed = v.contains("client_version") && v["client_version"].is_string() &&
               v.contains("exit_code") && v["exit_code"].is_number_integer() &&
               v.contains("session_ms") && v["session_ms"].is_number_integer() &&
               v["session_ms"].get<int64_t>() >= 0 && v.contains("tail") && v["tail"].is_string() &&
               v.contains("vm_crash_file") && v["vm_crash_file"].is_string() &&
               v.contains("vm_crash_log") && v["vm_crash_log"].is_string();
  if (!typed) return JsonReply({{"error", "malformed report"}}, 400);
  std::lock_guard lock(mu_);
  reports_.push_back(r.body);
  // The id is the count after the push, so the first report gets 1.
  return JsonReply({{"id", reports_.size()}}, 201);
}

std::vector<FakeRoute> FakeCrashReports::Routes() {
  return {LauncherRoute(endpoints::kCrashReport,
                        [this](const RecordedRequest& r) { return Handle(r); })};
}

std::vector<std::string> FakeCrashReports::Reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}

}  // namespace morvi::testing

#include "testing/fake_model_desk.h"

#include <algorithm>

#include "content/media/model_endpoints.h"
#include "testing/fake_query.h"

namespace morvi::testing {
namespace {

using nlohmann::json;
namespace ep = morvi::endpoints;

constexpr int64_t kMaxPer = 500;

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

FakeModelDesk::FakeModelDesk(Authorize authorize) : authorize_(std::move(authorize)) {
  for (auto& model : FixtureModels()) {
    auto written = WriteModel(model.spec);
    AddModel(model.id, model.name, std::move(written.bytes), std::move(written.trailer));
  }
}

void FakeModelDesk::AddModel(int64_t id, const std::string& name, std::string bytes, json trailer) {
  std::lock_guard lock(mu_);
  models_[id] = Model{name, std::move(bytes), std::move(trailer)};
}

std::vector<FakeRoute> FakeModelDesk::Routes() {
  auto guarded = [this](Reply (FakeModelDesk::*handler)(const RecordedRequest&) const) {
    return [this, handler](const RecordedRequest& r) {
      if (!authorize_(r)) return Refuse(401, "unauthorized");
      return (this->*handler)(r);
    };
  };
  return {LauncherRoute(ep::kCacheModels, guarded(&FakeModelDesk::List)),
          LauncherRoute(ep::kCacheModel, guarded(&FakeModelDesk::Show)),
          LauncherRoute(ep::kCacheModelRaw, guarded(&FakeModelDesk::Raw))};
}

Reply FakeModelDesk::List(const RecordedRequest& r) const {
  auto query = ParseQuery(r.query);
  if (!query) return Refuse(400, "malformed query");
  int64_t page = 1, per = 200;
  if (query->contains("page")) {
    auto v = ParseInt(query->at("page"), 1, int64_t{1} << 31);
    if (!v) return Refuse(400, "page must be a whole number from 1");
    page = *v;
  }
  if (query->contains("per")) {
    auto v = ParseInt(query->at("per"), 1, kMaxPer);
    if (!v) return Refuse(400, "per must be a whole number from 1 to 500");
    per = *v;
  }
  const std::string search = query->contains("search") ? query->at("search") : "";
  const std::string needle = Lower(search);
  std::lock_guard lock(mu_);
  json items = json::array();
  int64_t total = 0;
  const int64_t first = (page - 1) * per;
  for (const auto& [id, model] : models_) {
    if (!needle.empty() && Lower(model.name).find(needle) == std::string::npos &&
        std::to_string(id) != search)
      continue;
    if (total >= first && total < first + per) items.push_back({{"id", id}, {"name", model.name}});
    ++total;
  }
  return JsonReply({{"total", total}, {"page", page}, {"per", per}, {"items", items}});
}

const FakeModelDesk::Model* FakeModelDesk::Find(const RecordedRequest& r) const {
  auto id = ParseInt(r.Param("id"), 0, INT64_MAX / 10);
  if (!id) return nullptr;
  auto it = models_.find(*id);
  return it == models_.end() ? nullptr : &it->second;
}

Reply FakeModelDesk::Show(const RecordedRequest& r) const {
  std::lock_guard lock(mu_);
  const Model* model = Find(r);
  if (model == nullptr) return Refuse(404, "model not found");
  json body{{"id", std::stoll(r.Param("id"))}, {"size", model->bytes.size()}};
  if (!model->trailer.is_null()) body["trailer"] = model->trailer;
  return JsonReply(body);
}

Reply FakeModelDesk::Raw(const RecordedRequest& r) const {
  std::lock_guard lock(mu_);
  const Model* model = Find(r);
  if (model == nullptr) return Refuse(404, "model not found");
  Reply reply;
  reply.body = model->bytes;
  reply.content_type = "application/octet-stream";
  return reply;
}

}  // namespace morvi::testing

// The backend's game models, for the fake backend: a list that parses its
// query (paging, search by name or id), each model's record with the
// trailer the backend decodes, and the model file's raw bytes. The models
// are written by testing/model_writer.h. It refuses what the service
// refuses: no session (401), an unknown model (404), a bad query (400).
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
#include "testing/model_writer.h"

namespace morvi::testing {

class FakeModelDesk : public FakeDesk {
 public:
  // Whether the request carries a valid session.
  using Authorize = std::function<bool(const RecordedRequest&)>;
  // Serves the fixture models of testing/model_writer.h.
  explicit FakeModelDesk(Authorize authorize);

  std::vector<FakeRoute> Routes() override;

  // Adds (or replaces) a model of these bytes and trailer.
  void AddModel(int64_t id, const std::string& name, std::string bytes,
                nlohmann::json trailer = nullptr);

 private:
  struct Model {
    std::string name;
    std::string bytes;
    nlohmann::json trailer;
  };
  Reply List(const RecordedRequest& r) const;
  Reply Show(const RecordedRequest& r) const;
  Reply Raw(const RecordedRequest& r) const;
  const Model* Find(const RecordedRequest& r) const;

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<int64_t, Model> models_;
};

}  // namespace morvi::testing

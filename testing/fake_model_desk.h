// The backend's game models, for the fake backend: a list that parses its
// query (paging, search by name or id), each model's record with the
// trailer the backend decodes, and the model file's raw bytes; animation
// archives (decoded, as JSON) that move the fixture statue and the NPCs
// that use each sequence; the reference set's objects (paged, fetched
// again on request) and its models as decoded meshes; and the import of a
// reference model as a new game model or in place of one: a preview that
// issues a plan token, used once by the publication, which writes the
// model. The models are written by testing/model_writer.h. It refuses what
// the service refuses: no session (401), an unknown model, archive, object
// or plan (404), a used or expired plan (409), a bad query or body (400).
#pragma once

#include <chrono>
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
  // The model's bytes ("" when there is none).
  std::string ModelBytes(int64_t id) const;
  // How many import plans were published.
  int64_t PublishedImports() const;

  // The sequence the archives animate, and its archive.
  static constexpr int64_t kAnimatedSeq = 1;
  static constexpr int64_t kArchive = 5;

 private:
  struct Model {
    std::string name;
    std::string bytes;
    nlohmann::json trailer;
    std::optional<ModelSpec> spec;  // for the mesh of a replaced model
  };
  struct Plan {
    int64_t source_model = 0;
    int64_t target = 0;
    std::chrono::steady_clock::time_point issued;
    bool used = false;
  };
  Reply List(const RecordedRequest& r) const;
  Reply Show(const RecordedRequest& r) const;
  Reply Raw(const RecordedRequest& r) const;
  Reply Archive(const RecordedRequest& r) const;
  Reply UsedBy(const RecordedRequest& r) const;
  Reply ReferenceList(const RecordedRequest& r) const;
  Reply ReferenceObject(const RecordedRequest& r) const;
  Reply ReferenceRefresh(const RecordedRequest& r);
  Reply ReferenceModel(const RecordedRequest& r) const;
  Reply ImportPreview(const RecordedRequest& r);
  Reply ImportPublish(const RecordedRequest& r);
  const Model* Find(const RecordedRequest& r) const;
  nlohmann::json ReferenceListLocked(int64_t page, int64_t per, const std::string& search) const;

  Authorize authorize_;
  mutable std::mutex mu_;
  std::map<int64_t, Model> models_;
  std::map<int64_t, nlohmann::json> archives_;
  std::map<int64_t, nlohmann::json> reference_objects_;  // id to {name, toml, fields}
  std::map<int64_t, std::pair<std::string, ModelSpec>> reference_models_;
  int64_t fetches_ = 1;
  std::map<std::string, Plan> plans_;
  int64_t published_ = 0;
};

}  // namespace morvi::testing

// The backend's chunked client-log upload, as the fake backend serves it:
// chunks of one upload must come in order, from 0, each at most 2 MiB, all
// naming the same count and size; the last one completes the upload and is
// answered with a link under the backend's address. The last chunk taken may
// come again (its answer was lost on the way) and is answered again.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testing/fake_desk.h"

namespace morvi::testing {

class FakeLogUploads : public FakeDesk {
 public:
  // `authorized` tells whether a request carries a valid session.
  FakeLogUploads(std::string base, std::function<bool(const RecordedRequest&)> authorized);

  // Answers one chunk request.
  Reply Handle(const RecordedRequest& r);
  // The chunk endpoint (a multipart form), and the stored logs at their
  // links.
  std::vector<FakeRoute> Routes() override;

  // The bytes of a completed upload, by its id.
  std::optional<std::string> Completed(const std::string& upload_id) const;
  // The link path of a completed upload: "/logs/<id>".
  static std::string LinkPath(const std::string& upload_id);

 private:
  struct Upload {
    std::string name;
    int64_t count = 0;
    int64_t size = 0;
    int64_t next = 0;
    std::string bytes;
  };
  std::string base_;
  std::function<bool(const RecordedRequest&)> authorized_;
  mutable std::mutex mu_;
  std::map<std::string, Upload> open_;
  std::map<std::string, std::string> done_;
};

}  // namespace morvi::testing

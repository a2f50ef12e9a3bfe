// The backend's cache repack service, for the fake backend: a raw sprite
// workspace filled through import sessions (begin, batches, finish; a
// session's files join the workspace only when it finishes), and full cache
// builds that move through their phases on the desk's clock ("queued", then
// "running" phase by phase, then "complete" and verified, or failed), each
// complete build a real ZIP archive with its SHA-256 and byte count, served
// at the job's own path. It refuses what the service refuses: no session
// (401), an unknown job, session or entry (404), a second build while one
// runs or a batch for a finished session (409), a malformed body, a path
// that is not a raw sprite's, data that is not base64, a file above 18 MiB
// or a batch of more than 500 files (400). A fault switch spoils the next
// downloads: one wrong byte, more bytes than the job promised, fewer, or a
// stall before the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

class FakeRepackDesk : public FakeDesk {
 public:
  using Authorize = std::function<bool(const RecordedRequest&)>;
  struct Options {
    // How long each phase of a build takes on the desk's clock.
    std::chrono::milliseconds phase = std::chrono::milliseconds(1000);
    // Bytes of packed cache data in each build beyond its own entries.
    int64_t padding_bytes = 64 * 1024;
    // Where the build archives are written; made and removed by the desk.
    std::string dir;
  };
  enum class Fault { kNone, kWrongByte, kTooManyBytes, kTooFewBytes, kStall };

  FakeRepackDesk(Authorize authorize, Options options);
  ~FakeRepackDesk() override;
  FakeRepackDesk(const FakeRepackDesk&) = delete;
  FakeRepackDesk& operator=(const FakeRepackDesk&) = delete;

  std::vector<FakeRoute> Routes() override;

  // Spoils every download from now on (kNone heals it); a stall holds the
  // body back for `stall`.
  void SetFault(Fault fault, std::chrono::milliseconds stall = std::chrono::seconds(5));
  // The next build fails with `error`.
  void FailNextBuild(const std::string& error);
  // Moves the desk's clock on.
  void Advance(std::chrono::milliseconds by);

  // What the desk holds: the raw workspace (path to bytes), the sessions
  // that finished, the number of batches taken, and a job's record as the
  // service shows it.
  std::map<std::string, std::string> RawFiles() const;
  std::vector<std::string> FinishedSessions() const;
  size_t Batches() const;
  nlohmann::json JobRecord(const std::string& id);
  // The bytes of a complete job's archive as served unspoilt.
  std::string ArchivePath(const std::string& id);

 private:
  struct Build {
    std::string id;
    std::chrono::steady_clock::time_point started;
    int64_t raw_files = 0;
    std::string failure;
    bool built = false;
    std::string archive;
    std::string sha256;
    int64_t bytes = 0;
    std::map<std::string, std::string> raw;
  };
  struct Session {
    std::map<std::string, std::string> files;
    bool finished = false;
  };

  std::chrono::steady_clock::time_point NowLocked() const;
  nlohmann::json RecordLocked(Build& job);
  void BuildLocked(Build& job);
  std::string NewIdLocked();

  Reply List(const RecordedRequest& r);
  Reply Start(const RecordedRequest& r);
  Reply GetJob(const RecordedRequest& r);
  Reply DeleteJob(const RecordedRequest& r);
  Reply ClearRaw(const RecordedRequest& r);
  Reply RemoveRaw(const RecordedRequest& r);
  Reply Begin(const RecordedRequest& r);
  Reply Batch(const RecordedRequest& r);
  Reply Finish(const RecordedRequest& r);
  Reply Download(const RecordedRequest& r);

  Authorize authorize_;
  Options options_;
  mutable std::mutex mu_;
  std::chrono::milliseconds offset_{0};
  uint64_t next_id_ = 1;
  std::map<std::string, std::string> raw_;
  std::map<std::string, Session> sessions_;
  std::vector<std::string> finished_;
  size_t batches_ = 0;
  std::vector<Build> jobs_;  // oldest first
  std::string fail_next_;
  Fault fault_ = Fault::kNone;
  std::chrono::milliseconds stall_{0};
};

}  // namespace morvi::testing

/*
 * Serves a simulated repack service from memory, with real ZIP files on disk for its builds.
 * Uploaded files pass from a session into the raw workspace, and starting a build takes a snapshot
 * of that workspace. No thread drives a build: RecordLocked derives its state from the desk's
 * clock whenever someone asks, and writes the archive on the first request after the last phase.
 * One mutex guards the shared state, and the methods ending in Locked expect it to be held
 * already.
 */
#include "testing/fake_repack_desk.h"

#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <utility>

#include "app/core/base64.h"
#include "content/media/repack_endpoints.h"

namespace morvi::testing {
namespace {

namespace ep = endpoints;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxBatchFiles = 500;
constexpr size_t kMaxRawFile = size_t{18} << 20;
constexpr const char* kPhases[] = {"Collecting sprites",        "Packing numeric cache files",
                                   "Packing named files",       "Compiling indexed groups",
                                   "Writing the build archive", "Verifying the build"};
// Six phases of 100 steps each, so the progress total is 600.
constexpr int64_t kPhaseCount = std::size(kPhases);
constexpr int64_t kStepsPerPhase = 100;
constexpr int64_t kNumericFiles = 1200;
constexpr int64_t kNamedFiles = 48;
constexpr int64_t kGroups = 3;

Reply Refuse(int status, const std::string& error) { return JsonReply({{"error", error}}, status); }

// Allows up to three directories before the file name. No segment may start with a dot, so
// "../x.png" is refused, as is "a/b/c/d/e.png" with its four directories.
bool IsRawPath(const std::string& path) {
  static const std::regex kPattern(
      R"(^([A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}/){0,3}[A-Za-z0-9_-][A-Za-z0-9_.-]{0,59}\.png$)");
  return std::regex_match(path, kPattern);
}

std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and sets the fail state, yet still delivers bytes;
  // without the gcount test the tail of the file would be left out of the hash.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  std::array<unsigned char, 32> md{};
  EVP_DigestFinal_ex(ctx, md.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned char b : md) {
    std::array<char, 3> two{};
    std::snprintf(two.data(), two.size(), "%02x", b);
    hex += two.data();
  }
  return hex;
}

// Packed cache data: the same pseudo-random block over and over.
const std::string& PaddingBlock() {
  // Filled once, on first use, and shared by every build afterwards. The starting value is fixed,
  // so the 8 MiB are the same in each run; it must not be zero, because the shifts and xors below
  // would then yield zeros for ever.
  static const std::string block = [] {
    std::string b(size_t{8} << 20, '\0');
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (char& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return block;
}

// Reads the whole file into memory, lets `change` alter the bytes and writes them to `to`, leaving
// the source as it was. The temporary stream is closed at the end of its statement, so the copy is
// complete on disk before its path is returned.
std::string Copy(const std::string& from, const std::string& to,
                 const std::function<void(std::string&)>& change) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  change(bytes);
  std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
  return to;
}

}  // namespace

FakeRepackDesk::FakeRepackDesk(Authorize authorize, Options options)
    : authorize_(std::move(authorize)), options_(std::move(options)) {
  if (options_.dir.empty()) {
    std::string base = (fs::temp_directory_path() / "morvi-repack-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so base holds the real directory name
    // afterwards.
    if (::mkdtemp(base.data())) options_.dir = base;
  } else {
    fs::create_directories(options_.dir);
  }
}

// Removes the whole directory, also one the caller named in the options, so nothing else should be
// kept there. The error_code overload reports a failed removal without throwing out of the
// destructor.
FakeRepackDesk::~FakeRepackDesk() {
  std::error_code ec;
  fs::remove_all(options_.dir, ec);
}

std::vector<FakeRoute> FakeRepackDesk::Routes() {
  // Wraps a handler so that the session check comes first: a request without one gets 401 whatever
  // its body or id. The check runs before the handler takes the lock.
  auto route = [this](const api::Endpoint& endpoint,
                      Reply (FakeRepackDesk::*handler)(const RecordedRequest&)) {
    return LauncherRoute(endpoint, [this, handler](const RecordedRequest& r) {
      if (!authorize_(r)) return Refuse(401, "unauthorized");
      return (this->*handler)(r);
    });
  };
  // Later routes win: the raw workspace's own paths after the job's.
  return {route(ep::kRepackList, &FakeRepackDesk::List),
          route(ep::kRepackStart, &FakeRepackDesk::Start),
          route(ep::kRepackJob, &FakeRepackDesk::GetJob),
          route(ep::kRepackJobDelete, &FakeRepackDesk::DeleteJob),
          route(ep::kRepackDownload, &FakeRepackDesk::Download),
          route(ep::kRepackClearImport, &FakeRepackDesk::ClearRaw),
          route(ep::kRepackRawEntryDelete, &FakeRepackDesk::RemoveRaw),
          route(ep::kRepackRawBegin, &FakeRepackDesk::Begin),
          route(ep::kRepackRawBatch, &FakeRepackDesk::Batch),
          route(ep::kRepackRawFinish, &FakeRepackDesk::Finish)};
}

void FakeRepackDesk::SetFault(Fault fault, std::chrono::milliseconds stall) {
  std::lock_guard lock(mu_);
  fault_ = fault;
  stall_ = stall;
}

// The error waits until a build is accepted; a Start refused with 409 does not use it up. An empty
// string means no failure.
void FakeRepackDesk::FailNextBuild(const std::string& error) {
  std::lock_guard lock(mu_);
  fail_next_ = error;
}

// Only shifts the offset; a build that becomes due through this is written when its record is next
// asked for.
void FakeRepackDesk::Advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mu_);
  offset_ += by;
}

std::map<std::string, std::string> FakeRepackDesk::RawFiles() const {
  std::lock_guard lock(mu_);
  return raw_;
}

std::vector<std::string> FakeRepackDesk::FinishedSessions() const {
  std::lock_guard lock(mu_);
  return finished_;
}

size_t FakeRepackDesk::Batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

json FakeRepackDesk::JobRecord(const std::string& id) {
  std::lock_guard lock(mu_);
  for (auto& job : jobs_)
    if (job.id == id) return RecordLocked(job);
  return nullptr;
}

// Asks for the record first, because that is what writes the archive of a build whose time is up.
// The path is empty for an unknown job and for one still queued or running.
std::string FakeRepackDesk::ArchivePath(const std::string& id) {
  std::lock_guard lock(mu_);
  for (auto& job : jobs_)
    if (job.id == id) {
      RecordLocked(job);
      return job.archive;
    }
  return {};
}

Clock::time_point FakeRepackDesk::NowLocked() const { return Clock::now() + offset_; }

// Jobs and import sessions draw on the same counter, so their ids do not collide. The first is
// 5eed000000009e37; sixteen digits and the terminator fill the 17 characters.
std::string FakeRepackDesk::NewIdLocked() {
  std::array<char, 17> id{};
  std::snprintf(id.data(), id.size(), "%016llx",
                static_cast<unsigned long long>(0x5eed000000000000ULL + next_id_++ * 0x9e37));
  return id.data();
}

// The archive of a complete build: a manifest, the raw sprites it compiled
// and the packed cache data, stored.
void FakeRepackDesk::BuildLocked(Build& job) {
  // Set before any work, so that a build is attempted once and later records reuse its result.
  job.built = true;
  job.archive = options_.dir + "/" + job.id + ".zip";
  int err = 0;
  zip_t* za = zip_open(job.archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    job.failure = "could not write the build archive";
    return;
  }
  // libzip does not copy the buffers given to it here and reads them only in zip_close. The
  // manifest text therefore has to outlive the add calls, and the reserve keeps it from being
  // moved. The raw files and the padding block live long enough by themselves.
  std::vector<std::string> held;
  held.reserve(job.raw.size() + 1);
  auto add = [&](const std::string& name, const char* data, size_t size) {
    zip_source_t* src = zip_source_buffer(za, data, size, 0);
    zip_int64_t at = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (at < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      zip_source_free(src);
      return;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
  };
  held.push_back(json{
      {"job", job.id},
      {"numeric_files", kNumericFiles + job.raw_files},
      {"named_files", kNamedFiles},
      {"groups",
       kGroups}}.dump());
  add("manifest.json", held.back().data(), held.back().size());
  for (const auto& [path, bytes] : job.raw) add("raw/" + path, bytes.data(), bytes.size());
  const std::string& block = PaddingBlock();
  // Cuts the padding into entries of at most one block: 20 MiB become parts 0 and 1 of 8 MiB and
  // part 2 of 4 MiB. Zero adds no entry.
  int64_t left = options_.padding_bytes;
  for (int part = 0; left > 0; ++part) {
    size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    add("cache/main_file_cache." + std::to_string(part), block.data(), n);
    left -= static_cast<int64_t>(n);
  }
  // The file is written here. A failed close leaves the handle open, so it has to be discarded.
  if (zip_close(za) != 0) {
    zip_discard(za);
    job.failure = "could not write the build archive";
    return;
  }
  // The snapshot can go only now that zip_close has read it. The hash and size also have to wait
  // until the file is complete.
  job.raw.clear();
  job.sha256 = FileSha256(job.archive);
  std::error_code ec;
  job.bytes = static_cast<int64_t>(fs::file_size(job.archive, ec));
}

// Works out the job's state from the time since its start, counted in phase lengths. With phases
// of 1000 ms, 2500 ms give step 2, the second phase, and 1500 * 100 / 1000 = 150 of 600 steps
// done. The first phase length is spent queued, so the result is due after seven.
json FakeRepackDesk::RecordLocked(Build& job) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(NowLocked() - job.started);
  // A phase of zero would divide by zero below, so it counts as 1 ms.
  const int64_t phase_ms = std::max<int64_t>(1, options_.phase.count());
  const int64_t step = elapsed.count() / phase_ms;  // 0: queued, 1..6: running
  json record = {{"id", job.id}, {"raw_files", job.raw_files}};
  if (step == 0) {
    record.update({{"status", "queued"},
                   {"phase", "Waiting for a build worker"},
                   {"done", 0},
                   {"total", kPhaseCount * kStepsPerPhase}});
    return record;
  }
  if (step <= kPhaseCount) {
    const int64_t into = elapsed.count() - phase_ms;
    record.update({{"status", "running"},
                   {"phase", kPhases[step - 1]},
                   {"done", into * kStepsPerPhase / phase_ms},
                   {"total", kPhaseCount * kStepsPerPhase}});
    return record;
  }
  // A failure set at the start shows only here, after the job has gone through its phases, and
  // keeps any archive from being written.
  if (!job.built && job.failure.empty()) BuildLocked(job);
  if (!job.failure.empty()) {
    record.update({{"status", "failed"}, {"error", job.failure}, {"verified", false}});
    return record;
  }
  record.update({{"status", "complete"},
                 {"phase", "Verified"},
                 {"done", kPhaseCount * kStepsPerPhase},
                 {"total", kPhaseCount * kStepsPerPhase},
                 {"numeric_files", kNumericFiles + job.raw_files},
                 {"named_files", kNamedFiles},
                 {"groups", kGroups},
                 {"bytes", job.bytes},
                 {"verified", true},
                 {"sha256", job.sha256}});
  return record;
}

Reply FakeRepackDesk::List(const RecordedRequest&) {
  std::lock_guard lock(mu_);
  int64_t bytes = 0;
  for (const auto& [path, data] : raw_) bytes += static_cast<int64_t>(data.size());
  json jobs = json::array();
  // Newest first. Asking for the records may write archives that have become due, all under the
  // lock.
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) jobs.push_back(RecordLocked(*it));
  return JsonReply({{"raw_import", {{"files", raw_.size()}, {"bytes", bytes}}}, {"jobs", jobs}});
}

Reply FakeRepackDesk::Start(const RecordedRequest& r) {
  if (!r.Json().is_object()) return Refuse(400, "invalid_body");
  std::lock_guard lock(mu_);
  for (auto& job : jobs_) {
    // The status is worked out afresh, so a build whose time has run out no longer blocks the next
    // one.
    std::string status = RecordLocked(job).value("status", "");
    if (status == "queued" || status == "running")
      return Refuse(409, "A build is already running.");
  }
  Build job;
  job.id = NewIdLocked();
  job.started = NowLocked();
  // A copy, so later imports, removals or a clear do not change this build. The count is kept
  // separately because the snapshot is emptied once the archive is written.
  job.raw = raw_;
  job.raw_files = static_cast<int64_t>(raw_.size());
  job.failure = std::exchange(fail_next_, {});
  jobs_.push_back(std::move(job));
  return JsonReply(RecordLocked(jobs_.back()));
}

Reply FakeRepackDesk::GetJob(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  for (auto& job : jobs_)
    if (job.id == r.Param("id")) return JsonReply(RecordLocked(job));
  return Refuse(404, "not found");
}

// Takes a job in any state; deleting a queued or running one makes room for a new build.
Reply FakeRepackDesk::DeleteJob(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->id != r.Param("id")) continue;
    if (!it->archive.empty()) ::unlink(it->archive.c_str());
    jobs_.erase(it);
    return JsonReply({{"deleted", true}});
  }
  return Refuse(404, "not found");
}

// Empties the workspace only: files in open sessions and the snapshots of builds already started
// remain.
Reply FakeRepackDesk::ClearRaw(const RecordedRequest&) {
  std::lock_guard lock(mu_);
  size_t n = raw_.size();
  raw_.clear();
  return JsonReply({{"cleared", n}});
}

Reply FakeRepackDesk::RemoveRaw(const RecordedRequest& r) {
  // A raw entry's id is the path's position in the sorted workspace, as
  // sixteen hexadecimal digits.
  std::lock_guard lock(mu_);
  // Positions shift after a removal: with a.png, b.png and c.png, removing entry 0 makes b.png the
  // new entry 0. An id therefore holds only for the workspace as it stands.
  size_t i = 0;
  for (auto it = raw_.begin(); it != raw_.end(); ++it, ++i) {
    std::array<char, 17> id{};
    std::snprintf(id.data(), id.size(), "%016zx", i);
    if (r.Param("id") != id.data()) continue;
    raw_.erase(it);
    return JsonReply({{"removed", true}});
  }
  return Refuse(404, "not found");
}

Reply FakeRepackDesk::Begin(const RecordedRequest& r) {
  if (!r.Json().is_object()) return Refuse(400, "invalid_body");
  std::lock_guard lock(mu_);
  std::string id = NewIdLocked();
  sessions_[id];
  return JsonReply({{"id", id}});
}

Reply FakeRepackDesk::Batch(const RecordedRequest& r) {
  json body = r.Json();
  // The json default lets a missing field or one of another type fail the type test and end in a
  // 400, where asking for a string directly would throw on the wrong type.
  if (!body.is_object() || !body.value("id", json()).is_string() ||
      !body.value("files", json()).is_array())
    return Refuse(400, "invalid_body");
  const json& files = body["files"];
  if (files.size() > kMaxBatchFiles) return Refuse(400, "too many files in one batch");
  // Files are checked and decoded here before the session is touched, so one bad entry refuses the
  // whole batch and stores nothing. A path given twice keeps its last data: in an empty session
  // the reply then says 2 taken but 1 file.
  std::map<std::string, std::string> taken;
  for (const auto& f : files) {
    if (!f.is_object() || !f.value("path", json()).is_string() ||
        !f.value("data", json()).is_string())
      return Refuse(400, "invalid_file_entry");
    const std::string path = f["path"].get<std::string>();
    if (!IsRawPath(path)) return Refuse(400, "not a raw sprite path: " + path);
    auto bytes = DecodeBase64(f["data"].get_ref<const std::string&>());
    if (!bytes) return Refuse(400, "data is not base64: " + path);
    if (bytes->size() > kMaxRawFile) return Refuse(400, "raw sprite above 18 MiB: " + path);
    taken[path] = std::move(*bytes);
  }
  std::lock_guard lock(mu_);
  auto it = sessions_.find(body["id"].get<std::string>());
  if (it == sessions_.end()) return Refuse(404, "unknown_session");
  if (it->second.finished) return Refuse(409, "session_finished");
  for (auto& [path, bytes] : taken) it->second.files[path] = std::move(bytes);
  ++batches_;
  return JsonReply({{"taken", files.size()}, {"files", it->second.files.size()}});
}

Reply FakeRepackDesk::Finish(const RecordedRequest& r) {
  json body = r.Json();
  if (!body.is_object() || !body.value("id", json()).is_string())
    return Refuse(400, "finish names no session");
  std::lock_guard lock(mu_);
  auto it = sessions_.find(body["id"].get<std::string>());
  if (it == sessions_.end()) return Refuse(404, "unknown_session");
  if (it->second.finished) return Refuse(409, "session_finished");
  // The session itself stays in the map, so a later batch or finish for it gets 409 and not 404.
  it->second.finished = true;
  size_t n = it->second.files.size();
  // A file replaces one of the same path in the workspace. Finishing 3 files, one of them already
  // among 5 held, reports 3 files and 7 raw_files.
  for (auto& [path, bytes] : it->second.files) raw_[path] = std::move(bytes);
  it->second.files.clear();
  finished_.push_back(it->first);
  return JsonReply({{"files", n}, {"raw_files", raw_.size()}});
}

Reply FakeRepackDesk::Download(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  for (auto& job : jobs_) {
    if (job.id != r.Param("id")) continue;
    // Asking for the status also writes an archive that is due, so the file exists before a case
    // below uses it.
    if (RecordLocked(job).value("status", "") != "complete") return Refuse(409, "not_complete");
    // The spoiling cases work on a copy beside the archive, so the job's own file still matches
    // its recorded hash and size and can be served intact once the fault is healed.
    switch (fault_) {
      case Fault::kNone:
        return FileReply(job.archive);
      case Fault::kWrongByte:
        return FileReply(Copy(job.archive, job.archive + ".wrong", [](std::string& b) {
          // Flips one bit in the middle; the length stays right, so only the hash gives it away.
          b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x01);
        }));
      case Fault::kTooManyBytes: {
        // Without a length, so that only the bytes themselves tell.
        Reply reply = FileReply(Copy(job.archive, job.archive + ".long",
                                     [](std::string& b) { b.append(size_t{1} << 20, 'x'); }));
        reply.chunked = true;
        return reply;
      }
      case Fault::kTooFewBytes:
        return FileReply(Copy(job.archive, job.archive + ".short",
                              [](std::string& b) { b.resize(b.size() - 1); }));
      case Fault::kStall: {
        Reply reply = FileReply(job.archive);
        reply.stall = stall_;
        return reply;
      }
    }
  }
  return Refuse(404, "not found");
}

}  // namespace morvi::testing

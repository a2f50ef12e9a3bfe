/*
 * Runs the repack methods end to end against a fake backend, on which a fake repack desk plays the
 * service, and a recording shell that answers the dialogs. The fixture signs in, gives the desk a
 * clock that moves when a test advances it, and keeps a sprite folder and a save folder under the
 * temporary root. Tests call the methods by name as JSON calls, then check three sides: the
 * result, the requests the backend saw, and the files or events left behind. Most refusals are
 * also checked for what they must not cause, such as a request or a dialog. The last test calls
 * the download helper directly, to hand it digests and sizes of its own.
 */
#include "content/media/repack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "app/core/events.h"
#include "app/core/instance.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "content/media/editor_action.h"
#include "content/media/repack_endpoints.h"
#include "testing/fake_backend.h"
#include "testing/fake_repack_desk.h"
#include "testing/folder_methods.h"
#include "testing/recording_shell.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
namespace ep = endpoints;
using nlohmann::json;
using testing::FakeRepackDesk;
using testing::RecordedRequest;
using namespace std::chrono_literals;

// The desk accepts requests that carry this token as their bearer, and Call signs in with it
// unless told otherwise.
constexpr const char* kToken = "repack-test-token";
// The length of one phase on the desk's clock. Two phases after its start a job is running, and
// after eight it has ended, which is why the tests advance by 2 and then 6.
constexpr auto kPhase = 100ms;

// Missing parent folders are created, so a test can name a nested sprite directly; a file already
// there is cut to nothing first.
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own backend, desk, shell and folders. The session lives in two places: the
// settings hold the token and the identity that requests carry, while each call brings the token
// in its own session.
class RepackTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // The install and device headers are filled from the settings through this hook, so the values
    // stored below are what the route test expects to see in the requests.
    api::SetRequestHooks({.identity = [] { return Settings().Identity(); }});
    backend_ = std::make_unique<testing::FakeBackend>();
    backend_->UseAsBackend();
    desk_ = std::make_unique<FakeRepackDesk>(
        [](const RecordedRequest& r) {
          return r.Header("Authorization") == "Bearer " + std::string(kToken);
        },
        FakeRepackDesk::Options{.phase = kPhase, .dir = (root_ / "desk").string()});
    desk_->Install(*backend_);
    // The settings are replaced by defaults before the test's values go in, so nothing an earlier
    // test stored carries over.
    Settings().Replace(StoredSettings{});
    Settings().Update([](StoredSettings& s) {
      s.token = kToken;
      s.install_uuid = "install-1";
      s.device_hash = "device-1";
    });
    shell_ = std::make_shared<testing::RecordingShell>();
    folder_ = root_ / "sprites";
    fs::create_directories(folder_);
    // The save folder is apart from the desk's own folder, so a listing of it shows the saved
    // build and any temporary file left beside it, and nothing else.
    saves_ = root_ / "saves";
    fs::create_directories(saves_);
  }
  void TearDown() override {
    Settings().Replace(StoredSettings{});
    // The backend goes first: the desk was installed on it, and a backend that outlived the desk
    // could still be asked for the desk's answers.
    backend_.reset();
    desk_.reset();
    TempHomeTest::TearDown();
  }

  // Goes through the registered methods rather than the C++ functions, so the registration is
  // tested too: the name, the argument list and the need for a session. An empty token makes a
  // signed-out call.
  Result<json> Call(const std::string& name, json args, const std::string& token = kToken) {
    CallContext call(shell_, {}, CallSession{.token = token});
    return testing::FolderMethods<&RegisterRepackMethods>().Call(call, name, args);
  }
  Result<json> Action(const std::string& action, const std::string& id = "",
                      const std::string& payload = "{}") {
    return Call("MorviCacheRepackAction", {action, id, payload});
  }
  // Sets the dialog's answer to the sprite folder each time. A test that wants a cancelled dialog
  // or another folder must call the method itself, or its answer would be overwritten here.
  Result<json> Import() {
    shell_->SetFolderDialogAnswer(folder_.string());
    return Call("MorviImportRawSpriteFolder", json::array());
  }
  // A build started now and brought to its end on the desk's clock.
  std::string CompleteJob() {
    // Eight phases take the job to its end. When the start is refused the failure is recorded and
    // "" comes back, so a caller goes on with an id that no job has.
    auto job = Action("start");
    EXPECT_TRUE(job) << job.error().Text();
    desk_->Advance(kPhase * 8);
    return job ? job->value("id", "") : "";
  }
  // Every file in the save folder.
  std::vector<std::string> SavedFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(saves_)) names.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<testing::FakeBackend> backend_;
  std::unique_ptr<FakeRepackDesk> desk_;
  std::shared_ptr<testing::RecordingShell> shell_;
  fs::path folder_;
  fs::path saves_;
};

// One request per action is checked for method, path and headers; then come bad actions, ids and
// payloads, which must be stopped with no request at all, and last the calls without a session.
TEST_F(RepackTest, ActionsGoToTheirRoutesAndRefuseBadInputBeforeSending) {
  auto job = Action("start");
  ASSERT_TRUE(job) << job.error().Text();
  const std::string id = job->value("id", "");
  ASSERT_TRUE(media::IsRepackId(id)) << id;
  struct Case {
    std::string action, id;
    std::string method, path;
  };
  const std::string base = "/api/launcher/cache/repack";
  // The order matters: "delete" stands last because it removes the job that "status" and "job" ask
  // for. The raw entry id is well formed but names nothing, so its request must still go out.
  const Case cases[] = {
      {"list", "", "GET", base},
      {"status", id, "GET", base + "/" + id},
      {"job", id, "GET", base + "/" + id},
      {"clear-import", "", "DELETE", base + "/raw"},
      {"remove-raw", "0000000000000009", "DELETE", base + "/raw/0000000000000009"},
      {"delete", id, "DELETE", base + "/" + id},
  };
  for (const auto& c : cases) {
    // Forgetting the earlier requests makes the count below belong to this one action.
    backend_->ClearRequests();
    auto reply = Action(c.action, c.id);
    ASSERT_EQ(backend_->RequestCount(), 1u) << c.action;
    auto sent = backend_->LastRequest();
    EXPECT_EQ(sent.method, c.method) << c.action;
    EXPECT_EQ(sent.path, c.path) << c.action;
    EXPECT_EQ(sent.Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(sent.Header("X-Morvi-Install"), "install-1");
    EXPECT_EQ(sent.Header("X-Morvi-Device"), "device-1");
    if (c.action == "remove-raw") {
      EXPECT_FALSE(reply);  // no such entry: the service's own refusal
    } else {
      EXPECT_TRUE(reply) << c.action << ": " << reply.error().Text();
    }
  }

  // Refused before anything is sent.
  const std::string at_limit =
      "{\"a\":\"" + std::string(media::kActionPayloadLimit - 8, 'x') + "\"}";
  // The text around the filling is six characters before it and two after, the 8 taken off above,
  // so the payload is a valid object of exactly the limit.
  ASSERT_EQ(at_limit.size(), media::kActionPayloadLimit);
  // Action names match by case, and "download" is no action although the service has a download
  // path. Among the ids, "raw" is too short, which keeps "status" from reaching the workspace's
  // path; "abc/defgh" is long enough and fails for its slash alone; 65 letters are one too many.
  const Case refused[] = {
      {"Start", "", "", ""},
      {"download", id, "", ""},
      {"status", "", "", ""},
      {"status", "raw", "", ""},
      {"delete", "../x1234567", "", ""},
      {"delete", "abc/defgh", "", ""},
      {"status", std::string(65, 'a'), "", ""},
  };
  for (const auto& c : refused) {
    backend_->ClearRequests();
    EXPECT_FALSE(Action(c.action, c.id)) << c.action << " " << c.id;
    EXPECT_EQ(backend_->RequestCount(), 0u) << c.action << " " << c.id;
  }
  // The first four are not JSON objects. The last is still a valid object, as a trailing space is
  // allowed in JSON, so its length of one over the limit is the one reason to refuse it.
  for (const std::string& payload :
       std::vector<std::string>{"[]", "null", "{", "", at_limit + " "}) {
    backend_->ClearRequests();
    EXPECT_FALSE(Action("list", "", payload)) << payload.substr(0, 8);
    EXPECT_EQ(backend_->RequestCount(), 0u);
  }
  backend_->ClearRequests();
  // A payload of exactly the limit passes, and its size on arrival shows that it was sent whole,
  // even with a DELETE.
  EXPECT_TRUE(Action("clear-import", "", at_limit));
  EXPECT_EQ(backend_->LastRequest().body.size(), media::kActionPayloadLimit);

  backend_->ClearRequests();
  // Signed out, all three methods must stop before any request and, as the last check shows,
  // before a dialog opens.
  auto signed_out = Call("MorviCacheRepackAction", {"list", "", "{}"}, "");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), kNotSignedInText);
  EXPECT_FALSE(Call("MorviImportRawSpriteFolder", json::array(), ""));
  EXPECT_FALSE(Call("MorviSaveCacheRepack", {id}, ""));
  EXPECT_EQ(backend_->RequestCount(), 0u);
  EXPECT_TRUE(shell_->calls().empty());
}

// Follows one job from queued through running to complete, and reads the fields the save method
// depends on: the status, the verified flag and a digest of 64 digits.
TEST_F(RepackTest, AJobMovesThroughItsPhasesAndABuildRunsOnceAtATime) {
  auto job = Action("start");
  ASSERT_TRUE(job);
  const std::string id = job->value("id", "");
  EXPECT_EQ(job->value("status", ""), "queued");
  EXPECT_FALSE(Action("start"));  // one build at a time
  desk_->Advance(kPhase * 2);
  auto running = Action("status", id);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->value("status", ""), "running");
  EXPECT_FALSE(running->value("phase", "").empty());
  desk_->Advance(kPhase * 6);
  auto done = Action("status", id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value("status", ""), "complete");
  EXPECT_EQ(done->value("verified", false), true);
  EXPECT_EQ(done->value("sha256", "").size(), 64u);
  // A single entry shows that the refused second start left no job behind.
  auto list = Action("list");
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["jobs"].size(), 1u);
  EXPECT_EQ((*list)["jobs"][0]["id"], id);
}

// 501 files are one more than a batch may hold, the smallest folder that must be split by count.
// The contents are a few bytes each, so the text limit plays no part.
TEST_F(RepackTest, AFolderOf501SpritesGoesInTwoBatchesWithAnEventEach) {
  // Numbering from 1000 keeps the names equally long, so their order by name is their order by
  // number. The last, i = 500, is s1500.png with the content "png500", which is looked up below.
  for (int i = 0; i < 501; ++i)
    WriteFile(folder_ / ("s" + std::to_string(1000 + i) + ".png"), "png" + std::to_string(i));
  auto result = Import();
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(*result, (json{{"files", 501}, {"ignored", 0}}));
  auto batches = backend_->RequestsTo(ep::kRepackRawBatch);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].Json()["files"].size(), 500u);
  EXPECT_EQ(batches[1].Json()["files"].size(), 1u);
  // The "done" count is a running total, not the size of the batch: 500 after the first and 501
  // after the second.
  auto progress = shell_->EventsNamed(events::kRepackImport.name);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].payload, (json{{"done", 500}, {"total", 501}}));
  EXPECT_EQ(progress[1].payload, (json{{"done", 501}, {"total", 501}}));
  // The finish names the session the batches went to; the files are in the
  // workspace, byte for byte.
  auto finish = backend_->RequestsTo(ep::kRepackRawFinish);
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].Json()["id"], batches[0].Json()["id"]);
  EXPECT_EQ(desk_->FinishedSessions().size(), 1u);
  auto raw = desk_->RawFiles();
  ASSERT_EQ(raw.size(), 501u);
  EXPECT_EQ(raw["s1500.png"], "png500");
  EXPECT_EQ(shell_->calls(), std::vector<std::string>{"folder-dialog:Choose a raw sprite folder"});
}

// Mixes one good sprite with five entries that must be skipped and counted, among them three that
// carry a sprite's extension but fail for their name or their kind.
TEST_F(RepackTest, LinksAndOtherFilesAreIgnoredAndLinkedFoldersNeverEntered) {
  WriteFile(folder_ / "notes.txt", "hello");
  // A sprite in a subfolder keeps its path relative to the chosen folder, with a slash, as its
  // name in the workspace.
  WriteFile(folder_ / "4" / "12_3.png", "sprite");
  WriteFile(folder_ / ".hidden.png", "hidden");
  WriteFile(root_ / "outside" / "secret.png", "outside");
  fs::create_symlink(root_ / "outside" / "secret.png", folder_ / "link.png");
  // The linked folder counts as one ignored entry. What lies behind it is neither counted nor
  // sent, so secret.png must not turn up through either link.
  fs::create_directory_symlink(root_ / "outside", folder_ / "linked");
  // The pipe has a valid sprite name, so its type has to give it away. Opening a pipe to read
  // normally waits for a writer, and an import that tried it could hang here.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
  auto result = Import();
  ASSERT_TRUE(result) << result.error().Text();
  // notes.txt, .hidden.png, link.png, linked, pipe.png
  EXPECT_EQ(*result, (json{{"files", 1}, {"ignored", 5}}));
  auto raw = desk_->RawFiles();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw.begin()->first, "4/12_3.png");
  EXPECT_EQ(raw.begin()->second, "sprite");

  // The chosen folder itself may not be a link.
  shell_->SetFolderDialogAnswer((folder_ / "linked").string());
  backend_->ClearRequests();
  // Called directly because Import would set the answer back to the sprite folder.
  EXPECT_FALSE(Call("MorviImportRawSpriteFolder", json::array()));
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

// Tells three outcomes apart: an empty folder succeeds with zero counts, a cancelled dialog
// succeeds with null, and a file over the limit is an error.
TEST_F(RepackTest, AnEmptyFolderACancelledDialogAndAnOversizedFile) {
  auto empty = Import();
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, (json{{"files", 0}, {"ignored", 0}}));
  EXPECT_TRUE(shell_->EventsNamed(events::kRepackImport.name).empty());

  backend_->ClearRequests();
  // An empty path is how the recording shell says that the user cancelled.
  shell_->SetFolderDialogAnswer(std::string());
  auto cancelled = Call("MorviImportRawSpriteFolder", json::array());
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(backend_->RequestCount(), 0u);

  WriteFile(folder_ / "1.png", "small");
  WriteFile(folder_ / "2.png", std::string(static_cast<size_t>(media::kRawFileLimit), 'x'));
  auto at_limit = Import();
  ASSERT_TRUE(at_limit) << at_limit.error().Text();
  EXPECT_EQ(desk_->RawFiles()["2.png"].size(), static_cast<size_t>(media::kRawFileLimit));
  // One file of 18 MiB is 24 MiB of base64: a batch of its own.
  EXPECT_EQ(backend_->RequestsTo(ep::kRepackRawBatch).size(), 2u);

  // One oversized file refuses the whole import, the two good files included, and the error names
  // it. No request goes out, so the sizes must be judged before the session begins.
  WriteFile(folder_ / "3.png", std::string(19 << 20, 'x'));
  backend_->ClearRequests();
  auto too_big = Import();
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().message().find("3.png"), std::string::npos);
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

TEST_F(RepackTest, TheFolderMayHoldExactly512MiBOfRawSprites) {
  // Sparse files: the total is judged from their sizes before anything is
  // read. The session is refused, so nothing is read or sent after the walk.
  backend_->On(ep::kRepackRawBegin, testing::JsonReply({{"error", "closed for the test"}}, 503));
  // 512 MiB is 28 files of 18 MiB, which make 504, and a last one of 8 MiB, so no single file
  // breaks its own limit.
  int64_t left = media::kRawTotalLimit;
  for (int i = 0; left > 0; ++i) {
    const int64_t size = std::min(left, media::kRawFileLimit);
    const fs::path file = folder_ / (std::to_string(i) + ".png");
    WriteFile(file, "");
    // Resizing sets the length without writing any data, which keeps half a gibibyte off the disk
    // where the file system supports sparse files.
    fs::resize_file(file, static_cast<uintmax_t>(size));
    left -= size;
  }
  const std::string cap_text = "larger than 512 MiB together";
  auto at_cap = Import();
  // This import fails too, but for the refused session. The missing cap text and the one request
  // to begin a session show that the total itself was accepted.
  ASSERT_FALSE(at_cap);
  EXPECT_EQ(at_cap.error().message().find(cap_text), std::string::npos) << at_cap.error().Text();
  EXPECT_EQ(backend_->RequestsTo(ep::kRepackRawBegin).size(), 1u);

  // One byte more, in a subfolder, takes the total over the cap: the sum covers the whole tree,
  // and this time no session is asked for.
  WriteFile(folder_ / "sub" / "one.png", "x");
  backend_->ClearRequests();
  auto over = Import();
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message().find(cap_text), std::string::npos) << over.error().Text();
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

// The saved file must equal the desk's archive byte for byte and stand alone in the folder, so the
// older build is replaced and no temporary file remains.
TEST_F(RepackTest, AVerifiedBuildReplacesTheChosenFile) {
  const std::string id = CompleteJob();
  const fs::path dest = saves_ / "cache.zip";
  WriteFile(dest, "an older build");
  shell_->SetSaveDialogAnswer(dest.string());
  auto saved = Call("MorviSaveCacheRepack", {id});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, dest.string());
  EXPECT_EQ(ReadFile(dest), ReadFile(desk_->ArchivePath(id)));
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{"cache.zip"});
  auto options = shell_->last_save_options();
  EXPECT_EQ(options.default_filename, "morvi-cache-" + id + ".zip");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].pattern, "*.zip");
  // The archive came from the job's own path, with the session.
  auto got = backend_->RequestsTo(ep::kRepackDownload);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Param("id"), id);
  EXPECT_EQ(got[0].Header("Authorization"), std::string("Bearer ") + kToken);

  // Cancelled: nothing asked for, nothing written.
  backend_->ClearRequests();
  shell_->SetSaveDialogAnswer(std::string());
  auto cancelled = Call("MorviSaveCacheRepack", {id});
  ASSERT_TRUE(cancelled);
  // A cancelled save gives an empty text, where a cancelled import gives null. Just the download
  // path is checked for silence, since the job's record may be read before the dialog opens.
  EXPECT_EQ(*cancelled, "");
  EXPECT_TRUE(backend_->RequestsTo(ep::kRepackDownload).empty());
}

TEST_F(RepackTest, ABuildNotCompleteAndVerifiedIsRefusedBeforeTheDialog) {
  auto job = Action("start");
  ASSERT_TRUE(job);
  desk_->Advance(kPhase * 2);  // running
  auto running = Call("MorviSaveCacheRepack", {job->value("id", "")});
  ASSERT_FALSE(running);
  // Two phases and six more finish the first job. That has to happen before the next start, as one
  // build runs at a time.
  desk_->Advance(kPhase * 6);
  desk_->FailNextBuild("a sprite would not decode");
  auto failed_job = Action("start");
  ASSERT_TRUE(failed_job);
  desk_->Advance(kPhase * 8);
  EXPECT_EQ(Action("status", failed_job->value("id", ""))->value("status", ""), "failed");
  EXPECT_FALSE(Call("MorviSaveCacheRepack", {failed_job->value("id", "")}));
  // Neither the running nor the failed job may bring up a dialog, so the job's state is judged
  // before the user is asked for a place.
  EXPECT_TRUE(shell_->calls().empty());
}

// Each fault is tried twice, with no file at the destination and with an older one. Afterwards the
// folder must hold exactly what it held before.
TEST_F(RepackTest, ASpoiltDownloadLeavesTheDestinationAsItWasAndNoTemporaryFile) {
  // The idle limit is cut to half a second, well below the 3 seconds given to the desk with each
  // fault, so the stalled download ends by the limit and not by the desk resuming.
  Scoped<media::RepackDownloadOptions> quick(media::RepackDownloadOptions{.idle_timeout = 500ms});
  const std::string id = CompleteJob();
  const fs::path dest = saves_ / "cache.zip";
  struct Case {
    const char* name;
    FakeRepackDesk::Fault fault;
  };
  const Case cases[] = {{"one wrong byte", FakeRepackDesk::Fault::kWrongByte},
                        {"more bytes than promised", FakeRepackDesk::Fault::kTooManyBytes},
                        {"fewer bytes than promised", FakeRepackDesk::Fault::kTooFewBytes},
                        {"a stall", FakeRepackDesk::Fault::kStall}};
  for (const auto& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over a file" : ""));
      // Clears what the round before left, so that the case without a file really starts with
      // none.
      fs::remove(dest);
      if (existing) WriteFile(dest, "an older build");
      desk_->SetFault(c.fault, 3s);
      shell_->SetSaveDialogAnswer(dest.string());
      auto saved = Call("MorviSaveCacheRepack", {id});
      EXPECT_FALSE(saved);
      if (existing) {
        EXPECT_EQ(ReadFile(dest), "an older build");
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{"cache.zip"});
      } else {
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
      }
      // A wrong byte leaves the length right, so the digest is what must catch it, and the error
      // has to say so.
      if (c.fault == FakeRepackDesk::Fault::kWrongByte && !saved) {
        EXPECT_NE(saved.error().message().find("SHA-256"), std::string::npos);
      }
    }
  }
  // The same job saves normally once the fault is gone, over the older build that the last round
  // left: a failed download does not spoil the job or the place.
  desk_->SetFault(FakeRepackDesk::Fault::kNone);
  shell_->SetSaveDialogAnswer(dest.string());
  EXPECT_TRUE(Call("MorviSaveCacheRepack", {id}));
  EXPECT_EQ(ReadFile(dest), ReadFile(desk_->ArchivePath(id)));
}

TEST_F(RepackTest, TheDownloadTakesOnlyAWellFormedDigestAndComparesItInLowerCase) {
  const std::string id = CompleteJob();
  // The true digest and size come from the desk's own record, so each call below can change one of
  // them and keep the rest right.
  json job = desk_->JobRecord(id);
  const std::string sha = job["sha256"];
  const int64_t bytes = job["bytes"];
  const fs::path dest = saves_ / "a.zip";
  CallContext call(shell_, {}, CallSession{.token = kToken});
  std::string upper = sha;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(media::DownloadVerifiedFile(call, id, dest.string(), upper, bytes));
  // Digests of 63 digits, 65 digits, 64 characters with a "g" among them, and none at all. They
  // are refused by their form, before a request.
  for (const std::string& bad :
       std::vector<std::string>{sha.substr(1), sha + "0", "g" + sha.substr(1), std::string()}) {
    backend_->ClearRequests();
    EXPECT_FALSE(media::DownloadVerifiedFile(call, id, (saves_ / "b.zip").string(), bad, bytes));
    EXPECT_EQ(backend_->RequestCount(), 0u);
  }
  // The right digest does not excuse a size that is off by one.
  EXPECT_FALSE(media::DownloadVerifiedFile(call, id, (saves_ / "b.zip").string(), sha, bytes + 1));
  EXPECT_FALSE(
      media::DownloadVerifiedFile(call, "../" + id, (saves_ / "b.zip").string(), sha, bytes));
  // The refused calls all aimed at b.zip, so its absence shows that none of them left a file,
  // whole or partial.
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{"a.zip"});
}

}  // namespace
}  // namespace morvi

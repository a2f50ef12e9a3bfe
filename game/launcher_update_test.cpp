/*
 * Runs the update check against a fake HTTP backend and a temporary home folder. The fixture
 * points the manifest address at the backend, and each test then sets a fault or release data
 * through world_ before it calls the code. The leftover file serves as the witness: it has to
 * survive a failed check and a refused self-update, and be gone after a successful check.
 */
#include "game/launcher_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/call_context.h"
#include "testing/fake_backend.h"
#include "testing/fake_launcher_world.h"
#include "testing/temp_home.h"

namespace morvi {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::FakeLauncherWorld;
using testing::Fault;

class LauncherUpdateTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // An ofstream does not create missing folders, so without this PutLeftover would write
    // nothing.
    fs::create_directories(DataDir());
  }
  // The temporary stream is closed at the end of the statement, so the file is complete when this
  // returns.
  void PutLeftover() { std::ofstream(UpdateLeftoverPath()) << "half an update"; }
  bool LeftoverThere() const { return fs::exists(UpdateLeftoverPath()); }

  CallContext call_;
  // Must stay declared before manifest_ and world_: members are initialised in declaration order,
  // and both initialisers use backend_.
  FakeBackend backend_;
  Scoped<LauncherUpdateOptions> manifest_{
      LauncherUpdateOptions{backend_.Url(FakeLauncherWorld::kManifestPath)}};
  FakeLauncherWorld world_{backend_};
};

TEST_F(LauncherUpdateTest, ManifestFaults) {
  struct Case {
    Fault fault;
    bool ok;
  };
  // The size limit is inclusive: a body of exactly the limit passes and a larger one fails.
  const Case cases[] = {
      {Fault::kNone, true},      {Fault::kExactLimit, true}, {Fault::kOverLimit, false},
      {Fault::kRedirect, false}, {Fault::kHtml, false},      {Fault::kDown, false},
      {Fault::kNotFound, false}, {Fault::kStall, false},
  };
  for (const auto& c : cases) {
    world_.Change([&](auto& s) {
      s.manifest_fault = c.fault;
      // Set for each case and longer than the 600 ms given to the stall case, so that fetch runs
      // into its deadline and the test does not wait the full 30 seconds.
      s.stall = std::chrono::seconds(3);
    });
    // Only the stall waits out its (short) deadline.
    auto m = FetchUpdateManifest(c.fault == Fault::kStall ? std::chrono::milliseconds(600)
                                                          : kUpdateManifestTimeout);
    EXPECT_EQ(m.has_value(), c.ok)
        << static_cast<int>(c.fault) << (m ? "" : ": " + m.error().Text());
  }
  // The failure carries the status, never the body.
  world_.Change([](auto& s) { s.manifest_fault = Fault::kDown; });
  auto down = FetchUpdateManifest();
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().Has(ErrorCode::kHttp));
  // The fault still answers over HTTP, with 503, so the status can be checked along with the error
  // code.
  EXPECT_EQ(down.error().http_status(), 503);
  EXPECT_EQ(down.error().Text().find("Something went wrong"), std::string::npos);
  // A redirect is refused even when it leads to the same manifest.
  world_.Change([](auto& s) { s.manifest_fault = Fault::kRedirect; });
  auto moved = FetchUpdateManifest();
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Has(ErrorCode::kHttp));
  EXPECT_EQ(moved.error().http_status(), 301);
  EXPECT_EQ(backend_.RequestsTo(FakeLauncherWorld::kManifestPath).back().Header("Accept"),
            "application/json");
}

TEST_F(LauncherUpdateTest, CheckOffersNothingAndClearsTheLeftoverOnlyOnSuccess) {
  world_.Change([](auto& s) {
    s.launcher_next = "9.0";
    s.maintenance = true;
  });
  PutLeftover();
  world_.Change([](auto& s) { s.manifest_fault = Fault::kDown; });
  EXPECT_FALSE(CheckForUpdate(call_));
  // The fetch failed before the removal step, so the file is still there.
  EXPECT_TRUE(LeftoverThere());

  world_.Change([](auto& s) { s.manifest_fault = Fault::kNone; });
  auto status = CheckForUpdate(call_);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_FALSE(LeftoverThere());
  // Comparing the dumped text checks the key order too. maintenance_message is absent because it
  // is empty, while needs_update is written although it is false.
  EXPECT_EQ(status->dump(),
            nlohmann::ordered_json({{"current_version", "3.04"},
                                    {"server_version", "9.0"},
                                    {"needs_update", false},
                                    {"maintenance", true},
                                    {"download_url", "https://updates.morvi.gg/launcher/morvi-9.0"},
                                    {"download_size", 31457280}})
                .dump());
  // Nothing there to remove is no failure.
  EXPECT_TRUE(CheckForUpdate(call_));
}

TEST_F(LauncherUpdateTest, SelfUpdateAlwaysFailsAndTouchesNothing) {
  PutLeftover();
  auto st = PerformSelfUpdate(call_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kSelfUpdateText);
  EXPECT_TRUE(LeftoverThere());
  // No request at all reached the backend.
  EXPECT_EQ(backend_.RequestCount(), 0U);
}

}  // namespace
}  // namespace morvi

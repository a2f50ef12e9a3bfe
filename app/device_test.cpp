#include "app/device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "backend/endpoints.h"
#include "testing/session_fixture.h"

namespace morvi {
namespace {

using nlohmann::json;
using testing::JsonReply;

class DeviceTest : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    Settings().Update(
        [](StoredSettings& s) { s.install_uuid = "2f0c7e9a-4b1d-4c3e-9a5f-0123456789ab"; });
  }
};

TEST_F(DeviceTest, RegistersOncePerInstallation) {
  backend_->On(endpoints::kDeviceRegister, JsonReply({{"device_hash", "dev-hash-1"}}));
  auto first = Call("ObserveDevice");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, "dev-hash-1");
  auto second = Call("ObserveDevice");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "dev-hash-1");
  ASSERT_EQ(backend_->RequestCount(), 1u);

  auto req = backend_->LastRequest();
  EXPECT_FALSE(req.HasHeader("Authorization"));
  json body = req.Json();
  EXPECT_EQ(body.size(), 7u);
  EXPECT_EQ(body["install_id"], "2f0c7e9a-4b1d-4c3e-9a5f-0123456789ab");
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["launcher_version"], "3.04");
  EXPECT_EQ(body["memory_mb"], 0);
  EXPECT_EQ(body["cpu_count"], std::thread::hardware_concurrency());
  EXPECT_EQ(body["cpu"],
            std::to_string(std::thread::hardware_concurrency()) + " logical processors");
  EXPECT_FALSE(body["timezone"].get<std::string>().empty());
  EXPECT_EQ(Settings().Get().device_hash, "dev-hash-1");
  EXPECT_EQ(SettingsFileJson().value("device_hash", ""), "dev-hash-1");
}

TEST_F(DeviceTest, ConcurrentFirstCallsRegisterOnce) {
  backend_->On(endpoints::kDeviceRegister, JsonReply({{"device_hash", "dev-hash-2"}}));
  std::vector<std::thread> calls;
  for (int i = 0; i < 4; ++i) calls.emplace_back([&] { (void)Call("ObserveDevice"); });
  for (auto& t : calls) t.join();
  EXPECT_EQ(backend_->RequestCount(), 1u);
  EXPECT_EQ(Settings().Get().device_hash, "dev-hash-2");
}

TEST_F(DeviceTest, EmptyHashOrFailureStoresNothing) {
  backend_->On(endpoints::kDeviceRegister, JsonReply({{"device_hash", ""}}));
  auto r = Call("ObserveDevice");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
  backend_->On(endpoints::kDeviceRegister, JsonReply({{"error", "busy"}}, 503));
  r = Call("ObserveDevice");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "busy");
  EXPECT_EQ(backend_->RequestCount(), 2u);  // tried again each time
  EXPECT_EQ(Settings().Get().device_hash, "");
}

TEST_F(DeviceTest, SnapshotTellsWhetherTheJavaRuntimeExists) {
  // The launcher folder alone is not enough: the runtime's executable counts.
  std::filesystem::create_directories(DataDir());
  DeviceInfo before = SnapshotDeviceInfo();
  std::filesystem::create_directories(DataDir() / "jre" / "bin");
  std::ofstream(DataDir() / "jre" / "bin" / "java") << "#!/bin/sh\n";
  DeviceInfo after = SnapshotDeviceInfo();
  EXPECT_EQ(before.client_folder, kJavaRuntimeMissing);
  EXPECT_EQ(after.client_folder, kJavaRuntimePresent);
  EXPECT_EQ(after.processors, std::to_string(std::max(1u, std::thread::hardware_concurrency())) +
                                  " logical processors");
  EXPECT_EQ(after.platform, "linux");
  EXPECT_EQ(after.memory_mb, 0);
  EXPECT_FALSE(after.time_zone.empty());
}

}  // namespace
}  // namespace morvi

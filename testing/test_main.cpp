// Test entry: every test process gets its own temporary HOME and XDG
// folders, so no test ever touches the real home.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string base = (std::filesystem::temp_directory_path() / "morvi-test-XXXXXX").string();
  if (!mkdtemp(base.data())) return 2;
  for (const char* sub : {"home", "cache", "data", "config", "run"}) {
    std::filesystem::create_directories(base + "/" + sub);
    std::filesystem::permissions(base + "/" + sub, std::filesystem::perms::owner_all);
  }
  setenv("HOME", (base + "/home").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
  // No test may reach the user's session bus (and through it the real
  // keyring or notification service); tests that need a bus start their own.
  const char* keep_bus = std::getenv("MORVI_TEST_KEEP_BUS");
  if (!keep_bus || !*keep_bus)
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + base + "/run/no-bus").c_str(), 1);
  setenv("MORVI_SOURCE_DIR", MORVI_TEST_SOURCE_DIR, 0);
  setenv("MORVI_BINARY_DIR", MORVI_TEST_BINARY_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // In CI a test that skipped (a tool or a privilege missing) tested nothing.
  const char* ci = std::getenv("CI");
  int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
  if (rc == 0 && skipped > 0 && ci && std::string(ci) == "true") {
    std::fprintf(stderr, "CI: %d test(s) skipped\n", skipped);
    rc = 1;
  }
  std::error_code ec;
  if (!std::getenv("MORVI_KEEP_TEST_HOME")) std::filesystem::remove_all(base, ec);
  return rc;
}

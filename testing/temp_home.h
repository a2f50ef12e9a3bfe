// A fresh HOME (and XDG data and cache folders) for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morvi::testing {

// Points HOME and the XDG data and cache variables at folders under a new root, so that each test
// starts with empty ones. A derived fixture calls this SetUp before it uses root_, and this
// TearDown last, since that deletes the tree.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = (std::filesystem::temp_directory_path() / "morvi-home-XXXXXX").string();
    // mkdtemp fills in the X's inside base itself, so root_ can only be taken from it afterwards.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    root_ = base;
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "cache");
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // The launcher folder under the temporary HOME.
  std::filesystem::path DataDir() const { return home_ / "Morvi"; }

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::string old_home_;
};

}  // namespace morvi::testing

// A stand-in for the desktop's URL opener: a script called like the real
// opener, first on PATH, that records each address it was given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/browser.h"
#include "testing/scoped_path.h"

namespace morvi::testing {

class StandInOpener {
 public:
  StandInOpener() {
    std::string base = (std::filesystem::temp_directory_path() / "morvi-opener-XXXXXX").string();
    if (!mkdtemp(base.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = base;
    log_ = dir_ / "opened.txt";
    auto script = dir_ / kUrlOpenerProgram;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    path_.Set(dir_.string() + ":" + path_.Old());
  }
  ~StandInOpener() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  // The addresses opened so far, waiting (up to a few seconds) until there
  // are at least `count`.
  std::vector<std::string> Opened(size_t count = 0) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> lines;
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Leaves only an empty folder on PATH, so that no opener can be found.
  void HideOpener() { path_.Set((dir_ / "empty").string()); }

 private:
  ScopedPath path_;
  std::filesystem::path dir_;
  std::filesystem::path log_;
};

}  // namespace morvi::testing

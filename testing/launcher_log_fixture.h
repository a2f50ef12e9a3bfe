// Test support: a temporary home whose launcher log the test reads back.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "app/core/launcher_log.h"
#include "testing/temp_home.h"

namespace morvi::testing {

class LauncherLogTest : public TempHomeTest {
 protected:
  std::vector<std::string> Lines() {
    std::ifstream in(LauncherLogPath());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The message part of a line, after the timestamp and one space.
  static std::string Message(const std::string& line) { return line.substr(line.find(' ') + 1); }
};

}  // namespace morvi::testing

// Test fixture for the second-instance listener and the hand-off to it: a
// temporary HOME, and a stand-in for ParseDeepLink that records every
// launcher link the listener hands on. Tear-down stops the listener.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "launch/instance_listener.h"
#include "launch/listeners.h"
#include "testing/temp_home.h"

namespace morvi::testing {

class InstanceLinkTest : public TempHomeTest {
 protected:
  using Links = std::vector<std::vector<std::string>>;

  void SetUp() override {
    TempHomeTest::SetUp();
    SetInstanceLinkSink([this](const std::vector<std::string>& args) {
      std::lock_guard lock(links_mu_);
      links_.push_back(args);
    });
  }
  void TearDown() override {
    StopInstanceListener();
    SetInstanceLinkSink(nullptr);
    TempHomeTest::TearDown();
  }

  // The links handed on so far, oldest first.
  Links links() {
    std::lock_guard lock(links_mu_);
    return links_;
  }
  void ClearLinks() {
    std::lock_guard lock(links_mu_);
    links_.clear();
  }

 private:
  std::mutex links_mu_;
  Links links_;
};

}  // namespace morvi::testing

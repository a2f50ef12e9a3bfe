// The backend's store of abnormal-exit reports, as the fake backend serves
// it: a signed-in POST of a JSON object with the six report members of
// their types is kept (with the members' order as sent); anything else is
// refused.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_desk.h"

namespace morvi::testing {

class FakeCrashReports : public FakeDesk {
 public:
  // `authorized` tells whether a request carries a valid session.
  explicit FakeCrashReports(std::function<bool(const RecordedRequest&)> authorized);

  Reply Handle(const RecordedRequest& r);
  std::vector<FakeRoute> Routes() override;

  // The bodies of the reports taken, oldest first, as sent.
  std::vector<std::string> Reports() const;

 private:
  std::function<bool(const RecordedRequest&)> authorized_;
  mutable std::mutex mu_;
  std::vector<std::string> reports_;
};

}  // namespace morvi::testing

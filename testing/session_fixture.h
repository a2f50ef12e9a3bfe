// The session fixture with App and every bound method of the launcher, for
// the test programs that link App (testing/session_base.h has the rest).
#pragma once

#include "app/app.h"
#include "testing/session_base.h"

namespace morvi::testing {

class SessionTest : public SessionTestBase {
 protected:
  const MethodRegistry& Methods() const override { return AllMethods(); }

  App app_;
};

}  // namespace morvi::testing

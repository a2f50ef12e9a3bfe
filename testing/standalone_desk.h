// What a desk of the stand-alone fake backend (tools/fake_backend) is given
// of its one account. A desk that the program serves as it is defines, at
// the start of a line of its source,
//   std::unique_ptr<FakeDesk> Standalone<Name>Desk(const StandaloneAccount& account) {
// and tools/standalone_desks.cmake lists it at build time: the program has
// no line of its own for it.
#pragma once

#include <functional>

#include "testing/fake_desk.h"

namespace morvi::testing {

struct StandaloneAccount {
  // Whether the request carries a live session of the account.
  std::function<bool(const RecordedRequest&)> signed_in;
};

}  // namespace morvi::testing

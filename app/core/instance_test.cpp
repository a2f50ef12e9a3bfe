#include "app/core/instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace morvi {
namespace {

struct Address {
  std::string url = "built-in";
};

TEST(InstanceTest, TheNewestInstalledIsCurrentWhicheverScopeEndsFirst) {
  EXPECT_EQ(Current<Address>()->url, "built-in");
  std::optional<Scoped<Address>> outer(std::in_place, Address{"outer"});
  std::optional<Scoped<Address>> inner(std::in_place, Address{"inner"});
  EXPECT_EQ(Current<Address>()->url, "inner");
  // A fixture's scope may end before one a test began after it.
  outer.reset();
  EXPECT_EQ(Current<Address>()->url, "inner");
  std::shared_ptr<Address> held = Current<Address>();
  inner.reset();
  EXPECT_EQ(Current<Address>()->url, "built-in");
  // A caller that took the instance keeps it after its scope ended.
  EXPECT_EQ(held->url, "inner");
}

TEST(InstanceTest, AFreshInstanceStartsFromItsDefaults) {
  Current<Address>()->url = "changed";
  {
    Scoped<Address> fresh;
    EXPECT_EQ(Current<Address>()->url, "built-in");
    fresh->url = "changed inside";
    EXPECT_EQ(Current<Address>()->url, "changed inside");
  }
  EXPECT_EQ(Current<Address>()->url, "changed");
}

// An instance with workers of its own is never built by default once its
// scope has ended: whatever asks for it then fails at once.
struct Watched {
  static constexpr bool kScopedOnly = true;
  int runs = 0;
};

TEST(InstanceDeathTest, AScopedOnlyInstanceAfterItsScopeEndsStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(Current<Watched>()->runs, 0);  // before any scope: the built-in one
  {
    Scoped<Watched> live;
    Current<Watched>()->runs = 1;
  }
  EXPECT_DEATH((void)Current<Watched>(), "an instance was asked for after its scope ended");
  Scoped<Watched> again;  // a new scope makes it usable again
  EXPECT_EQ(Current<Watched>()->runs, 0);
}

}  // namespace
}  // namespace morvi

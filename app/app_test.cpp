#include <gtest/gtest.h>
#include "app/app.h"
TEST(VersionTest, IsFixed) {
  morvi::App app;
  EXPECT_EQ(morvi::Version(app), "3.04");
}

#include "app/core/random_id.h"

#include <gtest/gtest.h>

#include <set>

namespace morvi {
namespace {

TEST(RandomIdTest, InstallIdIsVersionFourVariantOne) {
  for (int i = 0; i < 50; ++i) {
    auto id = NewInstallID();
    ASSERT_TRUE(id) << id.error().Text();
    ASSERT_EQ(id->size(), 36u);
    for (size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ((*id)[pos], '-') << *id;
    EXPECT_EQ((*id)[14], '4') << *id;
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef-"), std::string::npos) << *id;
  }
}

TEST(RandomIdTest, HexTokenAndPairingCodeShapes) {
  auto a = RandomHexToken(32), b = RandomHexToken(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);

  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    auto code = NewPairingCode(2, 4);
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), 9u);
    EXPECT_EQ((*code)[4], '-');
    for (size_t k = 0; k < code->size(); ++k)
      if (k != 4) seen.insert((*code)[k]);
  }
  for (char banned : std::string("ILO01")) EXPECT_FALSE(seen.count(banned)) << banned;
  for (char c : seen)
    EXPECT_NE(std::string("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(c), std::string::npos) << c;
}

// Bytes that fall in the uneven tail of 0..255 are drawn again instead of
// wrapping around onto the first letters.
TEST(RandomIdTest, PairingCodeRedrawsBiasedBytes) {
  std::vector<unsigned char> feed = {255, 250, 248, 0, 31, 1, 32, 247};
  size_t next = 0;
  Scoped<RandomSource> source(RandomSource{.fill = [&](unsigned char* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) buf[i] = next < feed.size() ? feed[next++] : 2;
    return true;
  }});
  auto code = NewPairingCode(1, 5);
  ASSERT_TRUE(code);
  // 255, 250 and 248 are refused; 0, 31, 1, 32, 247 map to A, A, B, B, 9.
  EXPECT_EQ(*code, "AABB9");
}

TEST(RandomIdTest, FailingSourceIsAnError) {
  Scoped<RandomSource> failing(RandomSource{.fill = [](unsigned char*, size_t) { return false; }});
  EXPECT_FALSE(NewInstallID());
  EXPECT_FALSE(RandomHexToken(32));
  EXPECT_FALSE(NewPairingCode(2, 4));
  EXPECT_FALSE(RandomBytes(16));
}

}  // namespace
}  // namespace morvi

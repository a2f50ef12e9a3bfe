/*
 * Checks the codec against known pairs, malformed texts and round trips over many lengths.
 */
#include "app/core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace morvi {
namespace {

TEST(Base64, EncodesTheStandardVectorsAndDecodesThemBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(EncodeBase64(raw), text) << text;
    EXPECT_EQ(DecodeBase64(text), raw) << text;
  }
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
  // Covers wrong lengths, misplaced or excess padding, nonzero bits under padding, whitespace and
  // the URL-safe characters.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "Zm 9", "Zg==Zg==", "Zm9-",
                           "Zm9_", "Zg=Z", "Zm8=Zm9v", "Zm9v====", "Zm=v"})
    EXPECT_FALSE(DecodeBase64(text)) << text;
}

TEST(Base64, EveryLengthAndByteComesBackWhole) {
  std::string bytes;
  // 97 is odd, so 256 steps in a row give 256 different bytes; 300 steps cover them all.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 97 + 13) & 0xFF);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const std::string raw = bytes.substr(bytes.size() - n);
    const std::string text = EncodeBase64(raw);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(Base64DecodedSize(text), n) << n;
    EXPECT_EQ(DecodeBase64(text), raw) << n;
  }
}

}  // namespace
}  // namespace morvi

#include "app/core/browser.h"

#include <gtest/gtest.h>

#include "testing/stand_in_opener.h"

namespace morvi {
namespace {

TEST(OpenInBrowserTest, OpensOnlyWebAddressesWithAHost) {
  struct Case {
    std::string address;
    std::string opened;  // "" when refused
  };
  const std::vector<Case> cases = {
      {"HTTPS://morvi.gg/news/1?x=y#top", "https://morvi.gg/news/1?x=y#top"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
      {"mailto:support@morvi.gg", ""},
      {"/user/profile", ""},
      {"morvi.gg/news", ""},
      {"http:///no-host", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"data:text/html,hi", ""},
      {"https://morvi.gg/\nsecond-line", ""},
      {"", ""},
  };
  testing::StandInOpener opener;
  size_t expected = 0;
  for (const auto& c : cases) {
    auto st = OpenInBrowser(c.address);
    EXPECT_EQ(st.has_value(), !c.opened.empty()) << c.address;
    if (!c.opened.empty()) {
      auto opened = opener.Opened(++expected);
      ASSERT_EQ(opened.size(), expected) << c.address;
      EXPECT_EQ(opened.back(), c.opened);
    }
  }
  // Nothing refused reached the opener.
  EXPECT_EQ(opener.Opened().size(), expected);
}

TEST(OpenInBrowserTest, MissingOpenerIsAnError) {
  testing::StandInOpener opener;
  opener.HideOpener();
  auto st = OpenInBrowser("https://morvi.gg/");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find(kUrlOpenerProgram), std::string::npos) << st.error().Text();
}

TEST(SitePageUrlTest, AcceptsOnlyPathsOnTheSite) {
  struct Case {
    std::string target;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"/user/profile#username", true},
      {"/", true},
      {"user/profile", false},
      {"//evil.example/x", false},
      {"/\\evil.example", false},
      {"/a\\b", false},
      {"/a\nb", false},
      {std::string("/a\0b", 4), false},
      {"https://evil.example/", false},
      {"@evil.example", false},
  };
  std::string base = MORVI_SITE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (const auto& c : cases) {
    auto url = SitePageUrl(c.target);
    ASSERT_EQ(url.has_value(), c.accepted) << c.target;
    if (c.accepted) {
      EXPECT_EQ(*url, base + c.target);
    }
  }
}

}  // namespace
}  // namespace morvi

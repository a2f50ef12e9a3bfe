/*
 * Checks the asset server from its small parts up to the whole chain: content types, header sets,
 * the fixed security headers, path decoding and bundle lookup. The chain is built as a handler
 * wrapped in the security middleware and called directly with a request and an empty or prepared
 * response, so no window or web view is needed. Tests of served files read the real embedded
 * bundle and therefore fail when its index or its bindings script is absent. No state passes from
 * one test to another.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvi {
namespace {

TEST(ContentTypeTest, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The upper-case ".CSS" shows that case does not matter. In "/dir.js/file" the dot belongs to
  // the folder, so the name has no extension and gets the general binary type, as "/noext" does.
  const std::vector<Case> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/js/app.js", "text/javascript; charset=utf-8"},
      {"/js/x.mjs", "text/javascript; charset=utf-8"},
      {"/css/app.CSS", "text/css; charset=utf-8"},
      {"/assets/icon.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/a.svg", "image/svg+xml"},
      {"/js/bindings/methods.json", "application/json"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/f.ttf", "font/ttf"},
      {"/notes.txt", "text/plain; charset=utf-8"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeFor(c.path), c.type) << c.path;
}

TEST(HeaderSetTest, ReplaceDropsEveryEarlierValueWhateverItsCase) {
  HeaderSet h;
  h.Append("X-A", "1");
  h.Append("x-a", "2");
  h.Append("Other", "o");
  // Both earlier values go, though each is spelled differently from the name given here; "Other"
  // must survive.
  h.Replace("X-a", "3");
  EXPECT_EQ(h.Count("x-A"), 1u);
  EXPECT_EQ(*h.Get("X-A"), "3");
  EXPECT_EQ(*h.Get("other"), "o");
  EXPECT_EQ(h.Get("missing"), nullptr);
}

TEST(AssetSecurityMiddlewareTest, FixedHeadersOnceWhateverCameBeforeOrAfter) {
  bool next_saw_headers = false;
  auto handler = AssetSecurityMiddleware([&](const AssetRequest& req, AssetResponse& res) {
    EXPECT_EQ(req.path, "/x");
    // The headers must be in place before the inner handler runs, not only after it.
    next_saw_headers = res.headers.Get("Content-Security-Policy") != nullptr;
    // The inner handler tries both ways to spoil a header: a second value under another spelling,
    // and a replaced value. Neither may remain in the result.
    res.headers.Append("content-security-policy", "default-src *");
    res.headers.Replace("X-Content-Type-Options", "sniff");
    res.status = 201;
  });
  AssetResponse res;
  // Two values set before the call, in different case, must also shrink to the one fixed value.
  res.headers.Append("referrer-policy", "unsafe-url");
  res.headers.Append("Referrer-Policy", "origin");
  handler({"GET", "/x", ""}, res);
  EXPECT_TRUE(next_saw_headers);
  EXPECT_EQ(res.status, 201);
  // The frame origin is part of the policy's text, so this comparison also pins which origin the
  // middleware lets into frames.
  const auto headers = SecurityHeaders("https://map.morvi.gg");
  ASSERT_EQ(headers.size(), 3u);
  for (const auto& [name, value] : headers) {
    EXPECT_EQ(res.headers.Count(name), 1u) << name;
    EXPECT_EQ(*res.headers.Get(name), value) << name;
  }
}

// Every directive of the page's policy, each once: a loosened source or a
// directive that went missing (and so fell back to default-src, or to
// nothing for base-uri, form-action and frame-ancestors) fails here.
TEST(AssetSecurityMiddlewareTest, ContentSecurityPolicyHasEveryDirective) {
  // Without a frame origin the policy must say 'none' for frames; with one it must name that
  // origin and nothing else.
  for (const char* frames : {"", "http://127.0.0.1:8123"}) {
    SCOPED_TRACE(frames);
    // Stays empty when the header is missing, which leaves no directives and fails the comparison
    // at the end.
    std::string csp;
    for (const auto& [name, value] : SecurityHeaders(frames))
      if (name == "Content-Security-Policy") csp = value;
    std::map<std::string, std::string> directives;
    std::istringstream in(csp);
    // Splits the policy at semicolons. " img-src 'self' data: blob:" loses its leading space, then
    // divides at the first space into the name "img-src" and the value "'self' data: blob:". A
    // blank part, as after a final semicolon, is skipped.
    for (std::string part; std::getline(in, part, ';');) {
      auto begin = part.find_first_not_of(' ');
      if (begin == std::string::npos) continue;
      part = part.substr(begin);
      auto space = part.find(' ');
      std::string name = part.substr(0, space);
      // The map would keep only the last of two equal names, so a repeat has to be caught before
      // it is stored.
      EXPECT_FALSE(directives.contains(name)) << name << " appears twice";
      directives[name] = space == std::string::npos ? "" : part.substr(space + 1);
    }
    // Whole maps are compared, so an additional directive fails just as a missing or changed one
    // does.
    const std::map<std::string, std::string> expected = {
        {"default-src", "'self'"},         {"script-src", "'self'"},
        {"style-src", "'self'"},           {"style-src-attr", "'unsafe-inline'"},
        {"img-src", "'self' data: blob:"}, {"font-src", "'self'"},
        {"connect-src", "'self'"},         {"frame-src", *frames ? frames : "'none'"},
        {"object-src", "'none'"},          {"base-uri", "'none'"},
        {"form-action", "'none'"},         {"frame-ancestors", "'none'"},
    };
    EXPECT_EQ(directives, expected);
  }
}

TEST(EmbeddedAssetServerTest, ServesBundleFilesAndHandsOtherPathsOn) {
  // Records what reaches the fallback. The list is compared whole at the end, which also proves
  // that the two bundle files served first never got there.
  std::vector<std::string> handed_on;
  auto handler =
      AssetSecurityMiddleware(EmbeddedAssetServer([&](const AssetRequest& req, AssetResponse& res) {
        handed_on.push_back(req.method + " " + req.path);
        NotFoundHandler()(req, res);
      }));

  AssetResponse index;
  handler({"GET", "/", ""}, index);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(*index.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index.Body().find("<html"), std::string::npos);
  EXPECT_TRUE(BundleHas("/index.html"));

  AssetResponse bindings;
  handler({"GET", "/js/bindings/app.js", ""}, bindings);
  EXPECT_EQ(bindings.status, 200);
  EXPECT_EQ(*bindings.headers.Get("content-type"), "text/javascript; charset=utf-8");
  EXPECT_NE(bindings.Body().find("export function Version("), std::string::npos);

  // Dot segments and doubled slashes are not tidied into a bundle path: although two of these
  // would then name the index, each goes to the fallback exactly as written.
  for (const char* path :
       {"/missing.js", "/../frontend/index.html", "/./index.html", "//index.html"}) {
    AssetResponse res;
    handler({"GET", path, ""}, res);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.headers.Count("Content-Security-Policy"), 1u) << path;
    EXPECT_EQ(res.headers.Count("Content-Type"), 1u) << path;
  }
  // The path is in the bundle, but the method is not GET, so the fallback answers.
  AssetResponse posted;
  handler({"POST", "/index.html", ""}, posted);
  EXPECT_EQ(posted.status, 404);
  EXPECT_EQ(handed_on, (std::vector<std::string>{"GET /missing.js", "GET /../frontend/index.html",
                                                 "GET /./index.html", "GET //index.html",
                                                 "POST /index.html"}));
}

TEST(DecodeRequestPathTest, EscapesThatNameNoFileAreRefused) {
  struct Case {
    const char* encoded;
    std::optional<std::string> decoded;
  };
  // An empty path decodes to an empty string, which differs from the refusal given for a NUL, a
  // bad escape or a cut-off one.
  const std::vector<Case> cases = {
      {"/js/app.js", "/js/app.js"}, {"/a%20b.css", "/a b.css"},          {"", ""},
      {"/%00", std::nullopt},       {"/index.html%00.js", std::nullopt}, {"/%zz", std::nullopt},
      {"/%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeRequestPath(c.encoded), c.decoded) << c.encoded;
  EXPECT_EQ(DecodeRequestPath(nullptr), std::nullopt);
}

TEST(BundlePathTest, FoldersMapToTheirIndex) {
  EXPECT_EQ(BundlePath("/"), "/morvi/frontend/index.html");
  EXPECT_EQ(BundlePath(""), "/morvi/frontend/index.html");
  // The final slash is what marks a folder; the index name is appended to it.
  EXPECT_EQ(BundlePath("/views/"), "/morvi/frontend/views/index.html");
  EXPECT_EQ(BundlePath("/js/a.js"), "/morvi/frontend/js/a.js");
}

}  // namespace
}  // namespace morvi

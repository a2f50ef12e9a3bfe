/*
 * Opens web addresses by handing them to a separate opener program, and builds addresses on the
 * game's site from a path. OpenInBrowser checks and normalises an address before it passes it to
 * StartUrlOpener; SitePageUrl only returns the text.
 */
#include "app/core/browser.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/core/child_process.h"
#include "app/core/text_util.h"

namespace morvi {

namespace {

constexpr const char* kRefusedAddress =
    "Only web addresses (http or https) can be opened in the browser.";
constexpr const char* kRefusedTarget = "That page is not on the game's web site.";

bool HasControl(std::string_view s) {
  for (char c : s) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

Status OpenInBrowser(const std::string& address) {
  if (HasControl(address)) return Fail(kRefusedAddress);
  GError* err = nullptr;
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, &err);
  if (!uri) {
    g_clear_error(&err);
    return Fail(kRefusedAddress);
  }
  // GUri keeps the scheme in small letters.
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // The host must be there and not empty, so a bare "https:" is refused.
  bool accepted = scheme &&
                  (std::strcmp(scheme, "https") == 0 || std::strcmp(scheme, "http") == 0) && host &&
                  *host;
  std::string url;
  if (accepted) {
    char* text = g_uri_to_string(uri);
    url = text;
    g_free(text);
  }
  // scheme and host point into uri, so it is released only after their last use.
  g_uri_unref(uri);
  if (!accepted) return Fail(kRefusedAddress);
  return StartUrlOpener(url);
}

Status StartUrlOpener(const std::string& address) {
  const std::string failed =
      std::string("The browser could not be started (") + kUrlOpenerProgram + "): ";
  // An empty path means the program was not found, reported with the system's text for ENOENT.
  std::string path = FindProgramInPath(kUrlOpenerProgram);
  if (path.empty()) return Fail(failed + ErrorText(ENOENT));
  if (auto st = StartDetached(path, {address}); !st) return Fail(failed + st.error().Text());
  return {};
}

Result<std::string> SitePageUrl(const std::string& target) {
  // A second slash is refused because "//name" denotes a host rather than a path. "/" alone
  // passes.
  if (target.empty() || target[0] != '/' || (target.size() > 1 && target[1] == '/') ||
      target.find('\\') != std::string::npos || HasControl(target))
    return Fail(kRefusedTarget);
  std::string_view base = MORVI_SITE_URL;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + target;
}

}  // namespace morvi

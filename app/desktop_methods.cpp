// Browser opening, hand-off, device observation, developer tools and deep
// links, as bound methods.
#include "app/core/bound.h"
#include "app/core/browser.h"
#include "app/core/settings.h"
#include "app/deep_link.h"
#include "app/device.h"
#include "app/site_methods.h"
#include "backend/session.h"

namespace morvi {

namespace {

constexpr const char* kDevToolsPermission = "game.devtools";

}  // namespace

Status OpenDeveloperTools(App&) {
  std::string token = Settings().Token();
  if (token.empty()) return Fail("Sign in to use the developer tools.");
  auto user = ApiFetchCurrentUser(token);
  if (!user) return Fail("Developer tools: your access could not be checked", user.error());
  if (!user->HasPermission(kDevToolsPermission))
    return Fail("Your account may not use the developer tools.");
  return Fail("The developer tools cannot be opened in this launcher.");
}

void RegisterDesktopMethods(MethodRegistry& r) {
  r.Add("OpenExternal", &OpenExternal, {"address"});
  r.Add("OpenWithHandoff", &OpenWithHandoff, {"target"});
  r.Add("ObserveDevice", &ObserveDevice);
  r.Add("OpenDeveloperTools", &OpenDeveloperTools);
  r.Add("ConsumeDeepLink", &ConsumeDeepLink);
}

}  // namespace morvi

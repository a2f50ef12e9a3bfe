#include "app/desktop_methods.h"

#include "app/core/browser.h"
#include "app/core/call_context.h"
#include "app/core/settings.h"
#include "app/deep_link.h"
#include "app/device.h"
#include "app/site_methods.h"
#include "backend/session.h"

namespace morvi {

namespace {

constexpr const char* kDevToolsPermission = "game.devtools";

}  // namespace

Status OpenDeveloperTools(CallContext& call) {
  auto user = ApiFetchCurrentUser(call.token());
  if (!user) return Fail("Developer tools: your access could not be checked", user.error());
  if (!user->HasPermission(kDevToolsPermission))
    return Fail("Your account may not use the developer tools.");
  return Fail("The developer tools cannot be opened in this launcher.");
}

}  // namespace morvi

#include "app/site_methods.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/core/browser.h"
#include "app/core/launcher_log.h"
#include "app/core/settings.h"
#include "backend/api_client.h"
#include "backend/endpoints.h"

namespace morvi {

Status OpenExternal(CallContext&, std::string address) { return OpenInBrowser(address); }

Status OpenWithHandoff(CallContext&, std::string target) {
  if (target.empty()) return {};
  auto fallback = SitePageUrl(target);
  if (!fallback) return Fail(fallback.error());
  std::string token = Settings().Token();
  if (token.empty()) return OpenInBrowser(*fallback);

  auto answered =
      api::CallWithToken<nlohmann::json>(token, endpoints::kHandoff, {{"target", target}});
  if (!answered) {
    AppendLauncherLog("site hand-off failed, opening the plain page: " + answered.error().Text());
    return OpenInBrowser(*fallback);
  }
  const nlohmann::json& reply = *answered;
  std::string url;
  if (reply.is_object()) {
    auto it = reply.find("url");
    if (it != reply.end() && it->is_string()) {
      url = it->get<std::string>();
    } else if (it != reply.end() && !it->is_null()) {
      AppendLauncherLog("site hand-off failed, opening the plain page: unreadable reply");
    }
  }
  return OpenInBrowser(url.empty() ? *fallback : url);
}

}  // namespace morvi

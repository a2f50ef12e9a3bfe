#include "backend/methods.h"

#include "admin/methods.h"
#include "app/app.h"
#include "app/core/bound.h"
#include "app/deep_link.h"
#include "app/desktop_methods.h"
#include "app/device.h"
#include "app/log_methods.h"
#include "app/settings_methods.h"
#include "app/site_methods.h"
#include "app/window_methods.h"
#include "content/media/methods.h"
#include "content/methods.h"
#include "game/methods.h"
#include "launch/methods.h"
#include "music/methods.h"
#include "support/methods.h"

namespace morvi {

#ifdef MORVI_AUTOMATION
void RegisterAutomationMethods(MethodRegistry&);  // shell/test_methods.cpp
#endif

// The methods of app/: the version, the window, the settings, the
// launcher log, the site and the desktop.
void RegisterAppMethods(MethodRegistry& r) {
  r.Add("Version", &Version);
  r.Add("LogFrontendError", &LogFrontendError, {"description"});
  r.Add("SaveLogTail", &SaveLogTail, {"content"});

  r.Add("LoadConfig", &LoadConfig);
  r.Add("SaveSettings", &SaveSettings, {"changes"});

  r.Add("RequestClose", &RequestClose);
  r.Add("ShowWindow", &ShowWindow);
  r.Add("SetLastTab", &SetLastTab, {"view"});
  r.Add("LastTab", &LastTab);
  r.Add("ShowToast", &ShowToast, {"title", "message"});
  r.Add("ShowPrivacyNoticeIfNeeded", &ShowPrivacyNoticeIfNeeded);

  r.Add("OpenExternal", &OpenExternal, {"address"});
  r.Add("OpenWithHandoff", &OpenWithHandoff, {"target"});
  r.Add("ObserveDevice", &ObserveDevice);
  r.Add("OpenDeveloperTools", &OpenDeveloperTools, {},
        Needs::Session("Sign in to use the developer tools."));
  r.Add("ConsumeDeepLink", &ConsumeDeepLink);
}

// The subsystems, listed once: each folder registers its own methods.
constexpr void (*kSubsystemMethods[])(MethodRegistry&) = {
    &RegisterBackendMethods,    &RegisterGameMethods,   &RegisterSupportMethods,
    &RegisterContentMethods,    &RegisterMediaMethods,  &RegisterAdminMethods,
    &RegisterMusicMethods,      &RegisterLaunchMethods, &RegisterAppMethods,
#ifdef MORVI_AUTOMATION
    &RegisterAutomationMethods,
#endif
};

const MethodRegistry& AllMethods() {
  static const MethodRegistry registry = [] {
    MethodRegistry r;
    for (auto* register_methods : kSubsystemMethods) register_methods(r);
    return r;
  }();
  return registry;
}

}  // namespace morvi

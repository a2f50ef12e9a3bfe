#include "app/core/bound.h"

namespace morvi {

// Each folder registers its own bound methods.
void RegisterCoreMethods(MethodRegistry&);
void RegisterSettingsMethods(MethodRegistry&);
void RegisterWindowMethods(MethodRegistry&);
void RegisterDesktopMethods(MethodRegistry&);
void RegisterAccountMethods(MethodRegistry&);
void RegisterLogMethods(MethodRegistry&);
void RegisterGameMethods(MethodRegistry&);
void RegisterDiagnosticsMethods(MethodRegistry&);  // support/diagnostics.cpp
void RegisterTicketMethods(MethodRegistry&);       // support/tickets.cpp
void RegisterPlayMethods(MethodRegistry&);         // app/play.cpp
void RegisterContentMethods(MethodRegistry&);      // content/methods.cpp
#ifdef MORVI_AUTOMATION
void RegisterAutomationMethods(MethodRegistry&);  // shell/test_methods.cpp
#endif

const MethodRegistry& AllMethods() {
  static const MethodRegistry registry = [] {
    MethodRegistry r;
    RegisterCoreMethods(r);
    RegisterSettingsMethods(r);
    RegisterWindowMethods(r);
    RegisterDesktopMethods(r);
    RegisterAccountMethods(r);
    RegisterLogMethods(r);
    RegisterGameMethods(r);
    RegisterDiagnosticsMethods(r);
    RegisterTicketMethods(r);
    RegisterPlayMethods(r);
    RegisterContentMethods(r);
#ifdef MORVI_AUTOMATION
    RegisterAutomationMethods(r);
#endif
    return r;
  }();
  return registry;
}

}  // namespace morvi

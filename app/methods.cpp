#include "app/bound.h"

namespace morvi {

// Each folder registers its own bound methods.
void RegisterCoreMethods(MethodRegistry&);
void RegisterSettingsMethods(MethodRegistry&);
void RegisterWindowMethods(MethodRegistry&);
void RegisterDesktopMethods(MethodRegistry&);
void RegisterAccountMethods(MethodRegistry&);

const MethodRegistry& AllMethods() {
  static const MethodRegistry registry = [] {
    MethodRegistry r;
    RegisterCoreMethods(r);
    RegisterSettingsMethods(r);
    RegisterWindowMethods(r);
    RegisterDesktopMethods(r);
    RegisterAccountMethods(r);
    return r;
  }();
  return registry;
}

}  // namespace morvi

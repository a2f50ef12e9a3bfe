// The bound methods of one folder in a registry of their own, for a test
// program that calls them the way the interface does without linking App.
#pragma once

#include "app/core/bound.h"

namespace morvi::testing {

template <void (*Register)(MethodRegistry&)>
const MethodRegistry& FolderMethods() {
  static const MethodRegistry registry = [] {
    MethodRegistry r;
    Register(r);
    return r;
  }();
  return registry;
}

}  // namespace morvi::testing

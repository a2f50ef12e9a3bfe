#include "app/early_args.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "launch/instance_listener.h"

namespace morvi {
namespace {

// Plain data only: this runs before any initialiser, the C++ library's
// included.
int saved_count = 0;
char** saved = nullptr;

bool IsLink(const char* arg) {
  return ::strncasecmp(arg, kDeepLinkPrefix.data(), kDeepLinkPrefix.size()) == 0;
}

void SaveAndWipe(int argc, char** argv, char** /*envp*/) {
  if (argc <= 0 || argv == nullptr) return;
  auto** copy = static_cast<char**>(std::calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  if (copy == nullptr) return;
  for (int i = 0; i < argc; ++i) {
    copy[i] = argv[i] ? ::strdup(argv[i]) : nullptr;
    if (argv[i] && !copy[i]) {
      for (int j = 0; j < i; ++j) std::free(copy[j]);
      std::free(static_cast<void*>(copy));
      return;  // the links stay; main reads them from argv
    }
  }
  saved = copy;
  saved_count = argc;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && IsLink(argv[i])) std::memset(argv[i], 'x', std::strlen(argv[i]));
}

// The program's pre-initialisers run before every library's initialiser.
__attribute__((section(".preinit_array"), used)) void (*const kSaveAndWipe)(int, char**,
                                                                            char**) = &SaveAndWipe;

}  // namespace

std::vector<std::string> EarlyArguments(int argc, char** argv) {
  std::vector<std::string> args;
  if (saved) {
    for (int i = 1; i < saved_count; ++i) args.emplace_back(saved[i] ? saved[i] : "");
  } else {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  }
  return args;
}

}  // namespace morvi

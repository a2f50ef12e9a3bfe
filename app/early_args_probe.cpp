// Started by the tests with a launcher link among its arguments. Prints the
// command line as the program's own initialiser could read it from /proc,
// then the arguments main got:
//   initialiser: <cmdline, NULs as spaces>
//   arg: <argument>          (one line each)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/early_args.h"

namespace {

// Plain data: the initialiser may run before those of the C++ objects here.
char early_cmdline[4096];

__attribute__((constructor)) void LookEarly() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t got = 0;
  for (ssize_t n; got + 1 < sizeof early_cmdline &&
                  (n = ::read(fd, early_cmdline + got, sizeof early_cmdline - 1 - got)) > 0;)
    got += static_cast<size_t>(n);
  ::close(fd);
  for (size_t i = 0; i < got; ++i)
    if (early_cmdline[i] == '\0') early_cmdline[i] = ' ';
  early_cmdline[got] = '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("initialiser: %s\n", early_cmdline);
  for (const auto& a : morvi::EarlyArguments(argc, argv)) std::printf("arg: %s\n", a.c_str());
  return 0;
}

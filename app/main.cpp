// Program entry.
#include <cstdio>

#include "app/app.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  morvi::App app;
  morvi::ShellOptions options;
  auto status = morvi::RunShell(app, options);
  if (!status) {
    std::fprintf(stderr, "morvi: %s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}

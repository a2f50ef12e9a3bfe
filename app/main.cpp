// Program entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/deep_link.h"
#include "app/season_icon.h"
#include "backend/keyring.h"
#include "launch/instance_client.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool automation = false;
#ifdef MORVI_AUTOMATION
  for (const auto& a : args) automation = automation || a == "--automation";
#endif
  // A second start hands its link to the running launcher and ends.
  if (!automation && morvi::HandOffToRunningInstance(args)) return 0;

  morvi::InstallCredentialStore(std::make_shared<morvi::KeyringStore>());
  morvi::ParseDeepLink(args);
  morvi::App app;
  morvi::ShellOptions options;
  options.icon_png = morvi::CurrentSeasonIconPng();
  options.automation = automation;
  auto status = morvi::RunShell(app, options);
  if (!status) {
    std::fprintf(stderr, "morvi: could not start: %s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}

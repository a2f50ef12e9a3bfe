// Program entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/asset_proxy.h"
#include "app/automation_options.h"
#include "app/deep_link.h"
#include "app/early_args.h"
#include "app/season_icon.h"
#include "backend/keyring.h"
#include "launch/instance_client.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
#ifdef MORVI_AUTOMATION
  morvi::InstallAutomationOptions();
#endif
  // A link's token would stay in the process's command line, which every
  // local user can read: it was copied and overwritten before anything else
  // ran (app/early_args.h); the wipe here covers a copy that failed.
  std::vector<std::string> args = morvi::EarlyArguments(argc, argv);
  morvi::WipeDeepLinkArguments(argc, argv);
  bool automation = false;
#ifdef MORVI_AUTOMATION
  for (const auto& a : args) automation = automation || a == "--automation";
#endif
  // A second start hands its link to the running launcher and ends.
  if (!automation) {
    switch (morvi::HandOffToRunningInstance(args)) {
      case morvi::HandOff::kDelivered:
        return 0;
      case morvi::HandOff::kUnreachable:
        std::fprintf(stderr, "%s\n", morvi::kUnreachableInstanceText);
        return 1;
      case morvi::HandOff::kNone:
        break;
    }
  }

  morvi::InstallCredentialStore(morvi::KeyringStoreFor(morvi::CredentialSlot::kSession));
  morvi::InstallCredentialStore(morvi::KeyringStoreFor(morvi::CredentialSlot::kMusic),
                                morvi::CredentialSlot::kMusic);
  morvi::ParseDeepLink(args);
  morvi::App app;
  morvi::ShellOptions options;
  options.icon_png = morvi::CurrentSeasonIconPng();
  options.automation = automation;
  // Item icons, news and music covers: fetched by the local image handler,
  // whose tables GetNews and SpotifyNowPlaying fill.
  morvi::AssetProxyHandler& images = morvi::LocalImageHandler();
  morvi::SetNewsImageSink(&images);
  morvi::SetMusicCoverSink(&images);
  options.asset_handler = morvi::LocalImageAssets(images);
  auto status = morvi::RunShell(app, options);
  if (!status) {
    std::fprintf(stderr, "morvi: could not start: %s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}

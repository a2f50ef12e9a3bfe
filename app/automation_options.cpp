/*
 * Reads the environment once and turns the variables that are set into scoped overrides for the
 * backend, trust, host mapping, release key, update and music options. A variable that is unset or
 * empty counts the same, and no override is built for it. The overrides live together in one heap
 * object that stays alive until the process ends.
 */
#include "app/automation_options.h"

#ifdef MORVI_AUTOMATION
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/instance.h"
#include "backend/api_client.h"
#include "backend/transport.h"
#include "game/client_release.h"
#include "game/launcher_update.h"
#include "music/spotify.h"

namespace morvi {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
  return value ? value : "";
}

// Empty pieces are dropped, so "a,,b," gives {"a", "b"}. An empty string gives an empty list,
// which the caller takes as no mapping at all.
std::vector<std::string> SplitCommas(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    if (!entry.empty()) out.emplace_back(entry);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return out;
}

struct Installed {
  std::optional<Scoped<api::BackendOptions>> backend;
  std::optional<Scoped<http::TrustedAuthorities>> trust;
  std::optional<Scoped<http::HostMapping>> hosts;
  std::optional<Scoped<game::ReleaseKey>> release_key;
  std::optional<Scoped<LauncherUpdateOptions>> update;
  std::optional<Scoped<SpotifyServiceOptions>> music;
};

}  // namespace

void InstallAutomationOptions() {
  // The pointer doubles as the done flag: a second call returns before it reads the environment
  // again.
  static Installed* installed = nullptr;
  if (installed) return;
  installed = new Installed();  // never destroyed
  if (std::string base = Env("MORVI_TEST_BACKEND_URL"); !base.empty())
    installed->backend.emplace(api::BackendOptions{base});
  if (std::string ca = Env("MORVI_TEST_CA_FILE"); !ca.empty())
    installed->trust.emplace(http::TrustedAuthorities{ca});
  if (auto hosts = SplitCommas(Env("MORVI_TEST_CONNECT_TO")); !hosts.empty())
    installed->hosts.emplace(http::HostMapping{hosts});
  // The key and its id count only as a pair; either one alone installs nothing.
  std::string key = Env("MORVI_TEST_RELEASE_KEY"), key_id = Env("MORVI_TEST_RELEASE_KEY_ID");
  if (!key.empty() && !key_id.empty())
    installed->release_key.emplace(game::ReleaseKey{key, key_id});
  if (std::string url = Env("MORVI_TEST_UPDATE_MANIFEST_URL"); !url.empty())
    installed->update.emplace(LauncherUpdateOptions{url});
  // The accounts address switches the whole group on: without it the API address and the port are
  // not even read. An unset port leaves the struct's own default in place.
  if (std::string accounts = Env("MORVI_TEST_MUSIC_ACCOUNTS_URL"); !accounts.empty()) {
    SpotifyServiceOptions music;
    music.accounts_base = accounts;
    music.api_base = Env("MORVI_TEST_MUSIC_API_URL");
    if (std::string port = Env("MORVI_TEST_MUSIC_CALLBACK_PORT"); !port.empty())
      music.callback_port = std::atoi(port.c_str());
    installed->music.emplace(std::move(music));
  }
}

}  // namespace morvi
#endif

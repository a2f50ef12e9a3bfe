/*
 * Guards the start of the game client with a row of checks and registers the start, stop and query
 * methods. PlayGame tests a precondition, takes a claim, checks the runtime and only then
 * launches; the first check that fails ends it with that error.
 */
#include "game/play.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "app/bound.h"
#include "app/file_util.h"
#include "app/paths.h"
#include "launch/game_launch.h"

namespace morvi {

Status CheckInstalledRuntime(const std::string& java) {
  struct stat st;
  // stat comes first because st holds nothing usable until it succeeds. The file type is tested
  // too, since a folder can also pass X_OK.
  if (stat(java.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(java.c_str(), X_OK) != 0)
    return Fail(ErrorCode::kNotFound, "The Java runtime is not installed: no program at " + java);
  // Two levels up from the program: /x/jre/bin/java gives /x/jre.
  const std::string root = ParentPath(ParentPath(java));
  for (const char* part : {"release", "lib"}) {
    const std::string path = JoinPath(root, part);
    if (stat(path.c_str(), &st) != 0)
      return Fail(ErrorCode::kNotFound,
                  "The Java runtime at " + root + " is incomplete: " + path + " is missing");
  }
  return {};
}

Status PlayGame(App& app) {
  // This status exists only inside the if; the PlayClaim below is a separate object.
  if (auto claim = FormatPlayPrecondition(); !claim) return claim;
  PlayClaim claim;  // released on every way out from here

  const std::string data_dir = LauncherDataDir();
  (void)MakeDirs(data_dir, 0755);
  // The runtime is provisioned by the preparation flow; Play needs it whole.
  if (auto runtime = CheckInstalledRuntime(ClientInstallDir()); !runtime)
    return Fail(ErrorCode::kWrapped, "Java runtime", runtime.error());
  return LaunchGameClient(app.shell());
}

Status StopGame(App&) { return StopGameProcess(); }

bool IsGameRunning(App&) { return GameRunning(); }

void RegisterPlayMethods(MethodRegistry& r) {
  r.Add("PlayGame", &PlayGame);
  r.Add("StopGame", &StopGame);
  r.Add("IsGameRunning", &IsGameRunning);
}

}  // namespace morvi

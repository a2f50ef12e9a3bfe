/*
 * Turns progress values into "loader:progress" events on a shell context, either directly or
 * through a callback bound to one loader name.
 */
#include "game/loader_progress.h"

#include <utility>

namespace morvi {

void EmitLoaderProgress(const std::shared_ptr<ShellContext>& shell, const std::string& loader,
                        const std::string& title, const std::string& detail, int64_t pct, bool done,
                        const std::string& err) {
  if (!shell) return;
  shell->Emit(kLoaderProgressEvent, LoaderProgress{loader, title, detail, pct, done, err});
}

ProgressFunc LoaderReporter(std::function<std::shared_ptr<ShellContext>()> shell,
                            std::string loader) {
  // Both values are moved into the closure, so the callback does not depend on the caller's
  // arguments staying alive.
  return [shell = std::move(shell), loader = std::move(loader)](
             const std::string& title, const std::string& detail, int64_t pct) {
    // An empty function counts as no shell and must not be called.
    EmitLoaderProgress(shell ? shell() : nullptr, loader, title, detail, pct, false, "");
  };
}

}  // namespace morvi

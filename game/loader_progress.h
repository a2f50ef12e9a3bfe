// The "loader:progress" event: one row of the home view's loader list, and
// the progress callback long preparation steps report through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/core/events.h"
#include "app/core/record_codec.h"
#include "app/core/shell_context.h"
#include "net/download.h"

namespace morvi {

class App;

inline constexpr const char* kLoaderProgressEvent = events::kLoaderProgress.name;

// Loader names.
inline constexpr const char* kLoaderLauncher = "launcher";
inline constexpr const char* kLoaderJre = "jre";
inline constexpr const char* kLoaderClient = "client";
inline constexpr const char* kLoaderCache = "cache";
inline constexpr const char* kLoaderCleanup = "cleanup";

struct LoaderProgress {
  std::string loader;
  std::string title;
  std::string detail;
  int64_t pct = 0;  // passed through as given, never clamped
  bool done = false;
  std::string err;  // left out of the JSON when empty
};

// Keys in sorted order, as the page has always had them.
constexpr auto RecordFields(const LoaderProgress*) {
  using codec::Field;
  return codec::Fields("loader progress", Field("detail", &LoaderProgress::detail),
                       Field("done", &LoaderProgress::done),
                       Field("err", &LoaderProgress::err, codec::kOmitEmpty),
                       Field("loader", &LoaderProgress::loader), Field("pct", &LoaderProgress::pct),
                       Field("title", &LoaderProgress::title));
}

// Title, detail and percentage of one intermediate step. Callers that take
// one may be given none and test for it before each call.
using ProgressFunc =
    std::function<void(const std::string& title, const std::string& detail, int64_t pct)>;

// Emits "loader:progress" with the values exactly as given; does nothing
// when `shell` is null (before start-up stored it).
void EmitLoaderProgress(const std::shared_ptr<ShellContext>& shell, const std::string& loader,
                        const std::string& title, const std::string& detail, int64_t pct, bool done,
                        const std::string& err);

// A ProgressFunc that emits for `loader` with done false and no error,
// asking `shell` for the shell context at each call.
ProgressFunc LoaderReporter(std::function<std::shared_ptr<ShellContext>()> shell,
                            std::string loader);

}  // namespace morvi

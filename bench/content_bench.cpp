// Definition lists of 200 records through the bound method, page after
// page, against the curl command line (the floor) asking the same fake
// backend for the same pages over one kept-alive connection, in alternating
// rounds of the same run.
//
//   content_bench [passes] [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/bound.h"
#include "app/core/call_context.h"
#include "backend/endpoints.h"
#include "bench/side_by_side.h"
#include "content/endpoints.h"
#include "testing/fake_backend.h"
#include "testing/fake_content_desk.h"

namespace {

// Seeding and paging share these two values: 10 pages of 200 need 2000 records, so even page 10
// comes back full, which the size check in the timed loop relies on.
constexpr int kPages = 10;
constexpr int kPer = 200;
const char* const kToken = "bench-token";

}  // namespace

int main(int argc, char** argv) {
  using morvi::bench::Median;
  using morvi::bench::Seconds;
  int passes = argc > 1 ? std::atoi(argv[1]) : 20;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  morvi::testing::FakeBackend backend;
  backend.UseAsBackend();
  // Maps a request's bearer token to an account: only the benchmark's token yields one, so both
  // sides must send it.
  morvi::testing::FakeContentDesk desk([](const morvi::testing::RecordedRequest& r) {
    return r.Header("Authorization") == std::string("Bearer ") + kToken
               ? std::optional<std::string>("bench@morvi.gg")
               : std::nullopt;
  });
  desk.Install(backend);
  desk.Seed("items", 1, kPages * kPer, "Rune sword");
  const auto& methods = morvi::AllMethods();

  // The pages as the method asks for them, for curl.
  auto dir = std::filesystem::temp_directory_path();
  // The process id in the name keeps runs going on at the same time from overwriting each other's
  // config.
  std::string config = (dir / ("content_bench_" + std::to_string(getpid()) + ".curl")).string();
  {
    // The enclosing block closes the stream, so the config is flushed to disk before curl first
    // reads it.
    std::ofstream out(config);
    out << "header = \"Accept: application/json\"\n"
        << "header = \"Authorization: Bearer " << kToken << "\"\n";
    // Each url needs its own output line, since curl pairs them in order. With the default 20
    // passes this lists 200 transfers for one curl process, which lets it reuse its connection.
    for (int p = 0; p < passes; ++p)
      for (int page = 1; page <= kPages; ++page)
        out << "url = \"" << backend.Url(morvi::endpoints::kCacheItems.path) << "?page=" << page
            << "&per=" << kPer << "\"\noutput = \"/dev/null\"\n";
  }
  auto ours = [&] {
    for (int p = 0; p < passes; ++p)
      for (int page = 1; page <= kPages; ++page) {
        // A fresh context for each page, so its construction is part of the measured time.
        morvi::CallContext call(nullptr, {}, morvi::CallSession{.token = kToken});
        auto r = methods.CallOrdered(call, "CacheListItems", {"", page, kPer});
        // An error or a short page ends the run early with false.
        if (!r || (*r)["items"].size() != kPer) return false;
        if (r->dump().empty()) return false;  // the text the page receives
      }
    return true;
  };
  auto floor = [&] { return morvi::bench::Shell("curl -sf -K " + config); };

  ours();
  floor();  // warm both up
  std::vector<double> a, b, ratio;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(Seconds(ours));
    b.push_back(Seconds(floor));
    // Dividing times from the same round keeps slow drift of the machine out of the ratio; the
    // median is then taken over these quotients, not from the two medians.
    ratio.push_back(a.back() / b.back());
  }
  std::filesystem::remove(config);
  // Pages per timed run: 20 passes of 10 pages give 200, so a median of 0.4 s prints as 2.000 ms
  // per page.
  int requests = passes * kPages;
  std::printf("%d list pages of %d records, %d rounds\n", requests, kPer, rounds);
  std::printf("%-40s %10s\n", "", "median ms/page");
  std::printf("%-40s %10.3f\n", "CacheListItems (bound method)", Median(a) * 1000 / requests);
  std::printf("%-40s %10.3f\n", "curl, one connection (floor)", Median(b) * 1000 / requests);
  std::printf("ratio method/curl: median %.2fx (target <= 1.20x), min %.2fx, max %.2fx\n",
              Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
              *std::max_element(ratio.begin(), ratio.end()));
  return 0;
}

// Small JSON GETs to a local fake backend over kept-alive connections: the
// backend client against the curl command line (the floor) driving the same
// requests to the same server in the same run, at the same concurrency: N
// client threads against N curl processes, one kept-alive connection each.
//
//   api_bench [requests] [connections]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/api_client.h"
#include "testing/fake_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvi::testing::FakeBackend;

struct Figures {
  double per_second = 0;
  double mean_ms = 0;
};

// The benchmark's one endpoint.
constexpr morvi::api::Endpoint kBench{morvi::api::Method::kGet, "/api/bench",
                                      std::chrono::seconds(10), morvi::api::kMiB, false};

// `requests` GETs spread over `workers` threads, each with its own
// connection from the pool.
Figures RunClient(int requests, int workers) {
  std::vector<double> total_ms(workers, 0.0);
  std::vector<int> failures(workers, 0);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      int mine = requests / workers + (w < requests % workers ? 1 : 0);
      for (int i = 0; i < mine; ++i) {
        auto t0 = Clock::now();
        if (!morvi::api::CallWithToken<morvi::api::json>("bench-token", kBench)) ++failures[w];
        total_ms[w] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double sum = 0;
  int failed = 0;
  for (int w = 0; w < workers; ++w) {
    sum += total_ms[w];
    failed += failures[w];
  }
  if (failed) std::fprintf(stderr, "client: %d requests failed\n", failed);
  return {requests / secs, sum / requests};
}

// The same requests from `processes` curl processes at once, each sending
// its share one after another over its one kept-alive connection: the same
// concurrency as the client's threads, one connection each.
Figures RunCurl(const std::string& url, int requests, int processes) {
  auto dir = std::filesystem::temp_directory_path();
  std::string stem = (dir / ("api_bench_" + std::to_string(getpid()))).string();
  std::vector<std::string> commands;
  for (int p = 0; p < processes; ++p) {
    std::string config = stem + "." + std::to_string(p) + ".curl";
    std::ofstream out(config);
    out << "write-out = \"%{time_total}\\n\"\n"
        << "header = \"Accept: application/json\"\n"
        << "header = \"Authorization: Bearer bench-token\"\n";
    int mine = requests / processes + (p < requests % processes ? 1 : 0);
    for (int i = 0; i < mine; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    commands.push_back("curl -s -K " + config + " > " + stem + "." + std::to_string(p) +
                       ".times 2>/dev/null");
  }
  std::vector<int> codes(processes, 0);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < processes; ++p)
    threads.emplace_back([&, p] {
      codes[p] = std::system(commands[p].c_str());  // NOLINT(cert-env33-c): the benchmark's own
    });
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double sum = 0;
  int n = 0;
  for (int p = 0; p < processes; ++p) {
    if (codes[p] != 0) std::fprintf(stderr, "curl %d exited with %d\n", p, codes[p]);
    std::string base = stem + "." + std::to_string(p);
    std::ifstream in(base + ".times");
    for (double t; in >> t; ++n) sum += t * 1000.0;
    std::filesystem::remove(base + ".curl");
    std::filesystem::remove(base + ".times");
  }
  if (n != requests) std::fprintf(stderr, "curl: %d of %d requests answered\n", n, requests);
  return {requests / secs, n ? sum / n : 0};
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  int connections = argc > 2 ? std::atoi(argv[2]) : 8;
  FakeBackend backend;
  backend.UseAsBackend();
  backend.On(kBench, morvi::testing::JsonReply({{"ok", true}, {"n", 1}}));
  const std::string url = backend.Url(kBench.path);

  // Warm both up once: connections, DNS, page cache of the curl binary.
  RunClient(200, connections);
  RunCurl(url, 200, connections);

  std::printf("%d small JSON GETs to %s\n", requests, url.c_str());
  std::printf("%-48s %12s %12s\n", "", "requests/s", "mean ms");
  Figures seq_client = RunClient(requests / 4, 1);
  Figures seq_curl = RunCurl(url, requests / 4, 1);
  Figures par_client = RunClient(requests, connections);
  Figures par_curl = RunCurl(url, requests, connections);
  auto row = [](const char* name, Figures f) {
    std::printf("%-48s %12.0f %12.3f\n", name, f.per_second, f.mean_ms);
  };
  row("client, 1 connection", seq_client);
  row("curl (floor), 1 connection", seq_curl);
  std::string p = std::to_string(connections) + " connections";
  row(("client, " + p).c_str(), par_client);
  row(("curl (floor), " + std::to_string(connections) + " processes, " + p).c_str(), par_curl);
  std::printf(
      "throughput ratio client/curl: %.2fx with %d connections (target >= 0.90x), %.2fx with 1\n",
      par_client.per_second / par_curl.per_second, connections,
      seq_client.per_second / seq_curl.per_second);
  return 0;
}

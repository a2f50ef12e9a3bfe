// Threads that production code may not start or detach, and look-alikes.
#include <thread>

void Refused(std::thread& t) {
  std::thread a([] {});
  std::jthread b{[] {}};
  t.detach();
  std::thread([] {}).detach();
}

void Allowed(Result<std::thread> started, std::vector<std::thread>& all) {
  unsigned n = std::thread::hardware_concurrency();
  std::thread::id id = std::this_thread::get_id();
  all.push_back(std::move(*started));
  // std::thread(x) in a comment, and t.detach() too
  const char* s = "t.detach()";
  (void)n, (void)id, (void)s;
}

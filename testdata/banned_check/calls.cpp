// Calls that the banned-function check refuses, and look-alikes it allows.
#include <cstring>
#include <ctime>

void Refused(int err, std::time_t t) {
  const char* a = std::strerror(err);
  std::tm* b = localtime(&t);
  (void)a, (void)b;
}

void Allowed(int err, std::time_t t, Clock& clock) {
  char buf[64];
  std::tm tm{};
  (void)strerror_r(err, buf, sizeof buf);
  localtime_r(&t, &tm);
  clock.rand();  // a member of the same name
  // strerror(err) in a comment
  const char* s = "gmtime(&t)";
  (void)s;
}

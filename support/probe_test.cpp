#include "support/probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace morvi {
namespace {

using std::chrono::milliseconds;

// A loopback listener. With `silent` its one-slot backlog is filled first,
// so that the kernel drops further connection attempts unanswered, as a
// host behind a dropping firewall does.
class Listener {
 public:
  explicit Listener(bool silent) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 0), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    if (silent) {
      filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
  }
  ~Listener() {
    if (filler_ >= 0) close(filler_);
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

int ClosedPort() {
  Listener l(false);
  return l.port();  // closed again when `l` goes
}

TEST(ProbeTcpEndpoint, AnswersTheTimeOrWhyNot) {
  Listener open(false);
  EXPECT_TRUE(std::regex_match(ProbeTcpEndpoint("127.0.0.1", open.port(), milliseconds(2000)),
                               std::regex("[0-9]+ms")));

  std::string refused = ProbeTcpEndpoint("127.0.0.1", ClosedPort(), milliseconds(2000));
  EXPECT_TRUE(refused.starts_with(kProbeFailurePrefix)) << refused;
  EXPECT_EQ(refused.find("timed out"), std::string::npos) << refused;

  for (int bad_port : {0, -1, 65536}) {
    EXPECT_TRUE(ProbeTcpEndpoint("127.0.0.1", bad_port, milliseconds(100))
                    .starts_with(kProbeFailurePrefix));
  }
  EXPECT_TRUE(ProbeTcpEndpoint("", 443, milliseconds(100)).starts_with(kProbeFailurePrefix));
}

TEST(ProbeTcpEndpoint, GivesUpOnASilentHostAtItsTimeout) {
  Listener silent(true);
  auto start = std::chrono::steady_clock::now();
  std::string out = ProbeTcpEndpoint("127.0.0.1", silent.port(), milliseconds(300));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(out, std::string(kProbeFailurePrefix) + "timed out after 300ms");
  // Without its own deadline the connect would wait for the kernel's SYN
  // retries, which take minutes.
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace morvi

/*
 * Exercises preview, submission and bundling through the bound method names, against a fake
 * backend and real loopback sockets. The fixture signs a user in, installs the fake support desk
 * and points all three probes at a closed port, so a test that does not care about probes loses no
 * time on them. Tests that do care install their own ProbeTargets for their scope. Log files are
 * written into the data folder before the call, and the results are checked both in the reply and
 * in what the backend received.
 */
#include "support/diagnostics.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "app/core/device_info.h"
#include "app/core/version.h"
#include "backend/endpoints.h"
#include "backend/transport.h"
#include "launch/bridge.h"
#include "launch/bridge_upload.h"
#include "launch/listeners.h"
#include "net/loopback.h"
#include "support/checks.h"
#include "support/endpoints.h"
#include "support/methods.h"
#include "support/probe.h"
#include "support/redact.h"
#include "testing/fake_support_desk.h"
#include "testing/session_base.h"

namespace morvi {
namespace {

using nlohmann::json;

// A well-formed UUID, since submission refuses anything else before it reaches the backend.
const char* kRequestId = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";

// A loopback port that accepts, one that refuses, and one whose full
// backlog leaves new connections unanswered.
struct Ports {
  // The listening and silent sockets stay open for the life of the object, as their ports must
  // keep behaving the same way through a whole test.
  Ports() {
    listening = Open(&listen_fd, 4);
    // With a backlog of 0 the one connection made by filler_fd fills the queue. Nothing ever
    // accepts it, so Linux leaves later connection attempts unanswered and a probe runs into its
    // time limit.
    silent = Open(&silent_fd, 0);
    sockaddr_in addr = Loopback(silent);
    filler_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(filler_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int closed_fd = -1;
    // Opening a socket first yields a port number that the system had free; closing it again makes
    // connections to that port be refused at once.
    closed = Open(&closed_fd, 0);
    close(closed_fd);
  }
  // Closing the descriptors here also ends the filler connection, so the next test's Ports starts
  // with a fresh queue.
  ~Ports() {
    close(filler_fd);
    close(silent_fd);
    close(listen_fd);
  }
  // The port is converted to network byte order here, and Open converts it back with ntohs.
  // Callers handle plain host-order numbers.
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }
  // Binds to port 0, which lets the system choose a free port, and reads the choice back with
  // getsockname. Fixed numbers could collide with other processes or with tests running in
  // parallel.
  static int Open(int* fd, int backlog) {
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(*fd, backlog), 0);
    EXPECT_EQ(getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    return ntohs(addr.sin_port);
  }
  // These initializers run before the constructor body, so the values that Open stores are not
  // overwritten.
  int listening = 0, silent = 0, closed = 0;
  int listen_fd = -1, silent_fd = -1, filler_fd = -1;
};

// Member order matters: ports_ is built before SetUp reads its port numbers, and token_ comes
// before desk_, whose callback compares against it. The callback maps a request bearing that token
// to the user "bo" and any other to no user.
class DiagnosticsTest : public testing::FolderSessionTest<&RegisterSupportMethods> {
 protected:
  void SetUp() override {
    SessionTestBase::SetUp();
    desk_.Install(*backend_);
    // A fixed install id lets the preview test compare against an exact value.
    Settings().Update(
        [](StoredSettings& s) { s.install_uuid = "9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4"; });
    SignIn(token_, MakeUser(3, "bo@example.org"));
    // Every probe is refused at once unless a test says otherwise.
    probes_.emplace(ProbeTargets{"127.0.0.1", ports_.closed, "127.0.0.1", ports_.closed,
                                 "127.0.0.1", ports_.closed});
  }

  std::string token_ = Token("diagnostics");
  Ports ports_;
  std::optional<Scoped<ProbeTargets>> probes_;
  testing::FakeSupportDesk desk_{[this](const testing::RecordedRequest& r) {
    return r.Header("Authorization") == "Bearer " + token_ ? std::optional<std::string>("bo")
                                                           : std::nullopt;
  }};
};

TEST_F(DiagnosticsTest, PreviewCarriesDeviceFactsProbesAndRedactedTails) {
  // Each probe gets a different outcome: the game port accepts, the cache port refuses and the web
  // port never answers. This covers a time in milliseconds, an immediate failure and a timeout in
  // one preview.
  Scoped<ProbeTargets> probes(ProbeTargets{"127.0.0.1", ports_.listening, "127.0.0.1",
                                           ports_.closed, "127.0.0.1", ports_.silent});
  // A launcher log longer than its window, its newest line holding the token.
  std::string filler;
  // The filler alone is 6490 bytes: 10 lines of 31 bytes, 90 of 32 and 100 of 33. That exceeds the
  // 4096-byte window, so the reader has to cut the log.
  for (int i = 0; i < 200; ++i)
    filler += "2026-12-31T04:00:00.000 line " + std::to_string(i) + "\n";
  std::filesystem::create_directories(DataDir() / "logs");
  // Opening the stream truncates the file, so anything the launcher logged during set-up is gone
  // and the content is exactly what is written here.
  std::ofstream(DataDir() / "launcher.log") << filler << "signed in with " << token_ << "\n";
  std::ofstream(DataDir() / "logs" / "session-latest.txt")
      << "[main] INFO connecting password=hunter2\n";

  auto preview = Call("PreviewSupportReport");
  ASSERT_TRUE(preview.has_value()) << preview.error().Text();
  const json& p = *preview;
  EXPECT_TRUE(IsUuid(p.value("request_id", ""))) << p.dump();
  EXPECT_EQ(p["launcher_version"], kLauncherVersion);
  EXPECT_EQ(p["os"], "linux");
  EXPECT_EQ(p["jre"], kJavaRuntimeMissing);
  EXPECT_EQ(p["cpu"], FormatDeviceField());
  EXPECT_EQ(p["install_uuid"], "9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4");
  // The time depends on the machine, so only its form is checked.
  EXPECT_TRUE(std::regex_match(p["ping_game"].get<std::string>(), std::regex("[0-9]+ms")));
  EXPECT_TRUE(p["ping_cache_cdn"].get<std::string>().starts_with(kProbeFailurePrefix));
  // The 2000 ms are kProbeTimeout, 2 s, so changing that constant changes this text.
  EXPECT_EQ(p["ping_web"], std::string(kProbeFailurePrefix) + "timed out after 2000ms");
  // Empty members are left out, the memory figure (always 0) among them.
  for (const char* absent : {"session_uuid", "gpu", "abilities", "ram_bytes", "note", "subject"})
    EXPECT_FALSE(p.contains(absent)) << absent;

  std::string launcher = p["launcher_log_tail"];
  EXPECT_LE(launcher.size(), static_cast<size_t>(kReportLauncherLogBytes));
  // The cut falls inside the filler, and a window starts after the first line feed it contains.
  // The tail must therefore begin with a whole line and not with a fragment.
  EXPECT_TRUE(launcher.starts_with("2026-12-31T04:00:00.000 line ")) << launcher.substr(0, 40);
  // The newest line has to survive the cut, with its token replaced by the marker.
  EXPECT_TRUE(launcher.ends_with("signed in with " + std::string(kSessionTokenMarker) + "\n"));
  EXPECT_EQ(p["client_log_tail"],
            "[main] INFO connecting password=" + std::string(kSecretMarker) + "\n");
}

#ifdef MORVI_AUTOMATION
// A test build pointed at a local fake by host mappings probes the fake,
// never the game's own hosts.
TEST_F(DiagnosticsTest, HostMappingsOfATestBuildTakeTheProbes) {
  // An empty ProbeTargets hides the fixture's closed ports: without a game host, the built-in
  // targets are used, and those are what the mappings below apply to.
  Scoped<ProbeTargets> built_in;
  std::vector<std::string> mapping;
  for (const auto& t :
       {endpoints::kProbeGameServer, endpoints::kProbeCacheHost, endpoints::kProbeWebBackend})
    mapping.push_back(std::string(t.host) + ":" + std::to_string(t.port) +
                      ":127.0.0.1:" + std::to_string(ports_.listening));
  // The lambda limits the mapping to this one call, so that the check after it can show that the
  // mapping ends with its scope.
  auto preview = [&] {
    Scoped<http::HostMapping> mapped(http::HostMapping{mapping});
    return Call("PreviewSupportReport");
  }();
  ASSERT_TRUE(preview.has_value()) << preview.error().Text();
  for (const char* probe : {"ping_game", "ping_cache_cdn", "ping_web"})
    EXPECT_TRUE(std::regex_match((*preview)[probe].get<std::string>(), std::regex("[0-9]+ms")))
        << probe << " " << preview->dump();

  EXPECT_EQ(http::MappedAddress("play.morvi.test", 43500), std::nullopt);
  // An entry reads host:port:address:port. The first is complete; the second has no target port
  // and must be ignored without spoiling the first.
  Scoped<http::HostMapping> mapped(
      http::HostMapping{{"play.morvi.test:43500:127.0.0.1:8080", "bad.test:1:nowhere"}});
  EXPECT_EQ(http::MappedAddress("play.morvi.test", 43500),
            std::pair(std::string("127.0.0.1"), 8080));
  // The port is part of the match: a mapping for 43500 does not apply to 443 on the same host.
  EXPECT_EQ(http::MappedAddress("play.morvi.test", 443), std::nullopt);
  EXPECT_EQ(http::MappedAddress("bad.test", 1), std::nullopt);
}
#endif

TEST_F(DiagnosticsTest, SubmitRefusesARequestIdThatIsNoUuid) {
  // The third id is one digit short, 35 characters instead of 36, and the last has the form of a
  // relative path.
  for (const char* id : {"", "1234", "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1", "../../tickets"}) {
    auto r = Call("SubmitSupportReport", {{{"request_id", id}, {"note", "help"}}});
    EXPECT_FALSE(r.has_value()) << id;
  }
  // A count of zero shows that the id is checked before anything goes out, not that the backend
  // turned the report down.
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

TEST_F(DiagnosticsTest, SubmitSendsTheRedactedReportAndAnswersTheTicket) {
  // Secrets are placed in all three redacted fields, as if the user had pasted them in after the
  // preview. Subject and ping_game hold ordinary text that must arrive unchanged.
  json edited{{"request_id", kRequestId},
              {"subject", "Game will not start"},
              {"category", "technical"},
              {"note", "my token " + token_ + " leaked?"},
              {"launcher_log_tail", "Authorization: Bearer " + token_},
              {"client_log_tail", "mail bo@example.org"},
              {"ping_game", "12ms"}};
  auto ref = Call("SubmitSupportReport", {edited});
  ASSERT_TRUE(ref.has_value()) << ref.error().Text();
  ASSERT_TRUE(ref->is_string());
  std::string reference = *ref;
  EXPECT_TRUE(IsTicketReference(reference)) << reference;

  // Read from the request the backend recorded, so this checks what left the launcher and not what
  // the caller passed in.
  json sent = backend_->LastRequest().Json();
  EXPECT_EQ(sent["note"], "my token " + std::string(kSessionTokenMarker) + " leaked?");
  EXPECT_EQ(sent["launcher_log_tail"], "Authorization: Bearer " + std::string(kSessionTokenMarker));
  EXPECT_EQ(sent["client_log_tail"], "mail " + std::string(kSecretMarker));
  EXPECT_EQ(sent["subject"], "Game will not start");
  EXPECT_EQ(sent["ping_game"], "12ms");
  EXPECT_EQ(desk_.Ticket(reference)["subject"], "Game will not start");
  // The reference is also written to the launcher's own log once the ticket exists.
  EXPECT_NE(LauncherLog().find("ticket " + reference), std::string::npos);

  // A retry of the same report opens no second ticket.
  EXPECT_EQ(*Call("SubmitSupportReport", {edited}), reference);
  EXPECT_EQ(desk_.TicketCount(), 1u);
}

TEST_F(DiagnosticsTest, BundleCollectsAndSubmitsWithTheNote) {
  // A log with bytes that are not UTF-8 still goes out as JSON.
  std::filesystem::create_directories(DataDir() / "logs");
  // Neither 0xFF nor 0xFE can begin a UTF-8 sequence, so each is replaced on its own and two
  // replacement characters are expected below. Left as they were, they would make nlohmann::json
  // throw when the report is written out.
  std::ofstream(DataDir() / "logs" / "session-latest.txt") << "bad \xff\xfe bytes\n";
  auto ref = Call("CollectSupportBundle", {"crashed at " + token_});
  ASSERT_TRUE(ref.has_value()) << ref.error().Text();
  json stored = desk_.Ticket(*ref)["diagnostics"];
  EXPECT_EQ(stored["note"], "crashed at " + std::string(kSessionTokenMarker));
  EXPECT_EQ(stored["os"], "linux");
  EXPECT_EQ(stored["client_log_tail"], "bad \uFFFD\uFFFD bytes\n");
  // The fixture's closed port refuses the probe, and the bundle is sent all the same: an
  // unreachable host is a finding in the report, not an error.
  EXPECT_TRUE(stored["ping_web"].get<std::string>().starts_with(kProbeFailurePrefix));
}

TEST_F(DiagnosticsTest, FailuresReachTheCaller) {
  // The backend's own message comes back unchanged.
  backend_->On(endpoints::kSupportDiagnostics,
               testing::JsonReply({{"error", "Support is offline."}}, 503));
  // A request id is all a report needs, as every other member may be empty.
  auto r = Call("SubmitSupportReport", {{{"request_id", kRequestId}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Support is offline.");
  EXPECT_EQ(r.error().http_status(), 503);

  // A success without a reference is no success.
  backend_->On(endpoints::kSupportDiagnostics, testing::JsonReply({{"ok", true}}));
  r = Call("SubmitSupportReport", {{{"request_id", kRequestId}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Has(ErrorCode::kDecode));

  // Closing the session takes the token away. The request log is cleared after it, so the final
  // count covers just the two calls below.
  CloseSession();
  backend_->ClearRequests();
  r = Call("SubmitSupportReport", {{{"request_id", kRequestId}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Has(ErrorCode::kUnauthorized));
  // The bundle is collected before the token is asked for, so this call still runs its probes and
  // then fails without a request.
  EXPECT_FALSE(Call("CollectSupportBundle", {"note"}).has_value());
  EXPECT_EQ(backend_->RequestCount(), 0u);
}

// Plays the game client's part: connects to the bridge, sends a hello with the launch token and a
// session id, and expects the preview to carry that id.
TEST_F(DiagnosticsTest, PreviewNamesTheGameSessionThatTheBridgeAccepted) {
  SetBridgeSessionSource(&CurrentBridgeSessionId);  // as start-up wires it
  // An interval of 24 hours keeps the periodic flush from running during the test.
  Scoped<ClientBridge> bridge(ClientBridgeOptions{.flush_interval = std::chrono::hours(24)});
  ASSERT_TRUE(StartClientBridge(shell_).has_value());
  BridgeLaunch launch = BridgeLaunchArgs();
  ASSERT_TRUE(launch.up);
  auto fd = ConnectLoopback(launch.port, std::chrono::seconds(2));
  ASSERT_TRUE(fd.has_value());
  // The hello is one JSON object on a single line; the final line feed marks its end for the
  // bridge.
  ASSERT_TRUE(SendAll(fd->get(), json{{"type", "hello"},
                                      {"token", launch.token},
                                      {"session_uuid", "c0ffee00-1111-4222-8333-444455556666"}}
                                         .dump() +
                                     "\n"));
  LineReader reader(fd->get());
  // The preview must wait for this acknowledgement. Asked earlier, it could run before the bridge
  // had taken in the hello and would then find no session id. The 10 s deadline turns a missing
  // answer into a failure, not a hang.
  auto ack = reader.Next(4096, LineReader::Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(ack.has_value());
  EXPECT_NE(ack->find(kBridgeHelloAck), std::string::npos) << *ack;

  auto preview = Call("PreviewSupportReport");
  ASSERT_TRUE(preview.has_value()) << preview.error().Text();
  EXPECT_EQ((*preview)["session_uuid"], "c0ffee00-1111-4222-8333-444455556666");
}

}  // namespace
}  // namespace morvi

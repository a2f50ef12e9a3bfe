// Reachability of the game's hosts, as support diagnostics report it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace morvi {

// Starts every failed probe's text.
inline constexpr std::string_view kProbeFailurePrefix = "unreachable: ";

// Opens a TCP connection to host:port (name lookup included) within
// `timeout`, closes it, and answers the time it took as "<ms>ms"; a failure
// is kProbeFailurePrefix followed by why. Never takes much longer than
// `timeout`, however slow the name server or the host.
std::string ProbeTcpEndpoint(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace morvi

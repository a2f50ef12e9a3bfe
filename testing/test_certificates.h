// Test support: a certificate authority made once per process, and a server
// certificate it signed for 127.0.0.1, localhost and the release host, as
// PEM files in a private folder.
#pragma once

#include <string>

namespace morvi::testing {

struct TestCertificates {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// Made on first use; a failure throws.
const TestCertificates& TestPki();

}  // namespace morvi::testing

/*
 * Checks the encoder from the outside. One test sends the SVG through an external renderer and
 * barcode reader and compares the text that comes back; the others check symbol sizes, the length
 * limit and the margin directly. Decoded drives the round trip, with Run starting each program and
 * a temporary folder passing the images between them.
 */
#include "testing/qr_code.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace morvi::testing {
namespace {

// Runs `argv` and returns its exit status; its standard output goes to `out`.
int Run(const std::vector<std::string>& argv, std::string& out) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  // While the parent holds a write end, read would never see end of file. Draining the pipe before
  // waitpid keeps a child with much output from blocking on a full pipe.
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Draws `text`, renders the SVG as a bitmap and reads it back with a
// barcode reader.
std::string Decoded(const std::string& text) {
  const std::string svg = QrCodeSvg(text);
  if (svg.empty()) return "<not encoded>";
  std::string dir = (std::filesystem::temp_directory_path() / "morvi-qr-XXXXXX").string();
  if (!mkdtemp(dir.data())) return "<no folder>";
  const std::string svg_path = dir + "/code.svg", png_path = dir + "/code.png";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // converter opens it.
  std::ofstream(svg_path) << svg;
  std::string ignored, decoded;
  std::string result;
  if (Run({MORVI_RSVG_CONVERT, "-o", png_path, svg_path}, ignored) != 0)
    result = "<not rendered>";
  else if (Run({MORVI_ZBARIMG, "--raw", "-q", png_path}, decoded) != 0)
    result = "<not decoded>";
  else
    result = decoded.substr(0, decoded.find_last_not_of('\n') + 1);
  std::filesystem::remove_all(dir);
  return result;
}

TEST(QrCode, ABarcodeReaderReadsBackTheText) {
  const std::string secret = "JBRHI0BCWULT3DMSVBNY";
  const std::vector<std::string> texts = {
      "otpauth://totp/M",
      "otpauth://totp/Morvi:player@morvi.test?secret=" + secret + "&issuer=Morvi",
      "otpauth://totp/Morvi:a-rather-long-account-name@example.morvi.test?secret=" + secret +
          secret + secret + secret +
          "&issuer=Morvi&algorithm=SHA1&digits=6&period=30",  // version 10
  };
  for (const std::string& text : texts) EXPECT_EQ(Decoded(text), text) << text.size();
}

// A symbol's side is 17 + 4 * version modules: 21 for version 1, 25 for version 2 and 57 for
// version 10.
TEST(QrCode, SizesFollowTheTextAndStopAtTheLargestVersion) {
  // Byte capacities at level M: version 1 holds 14, version 10 holds 213.
  const std::vector<std::pair<size_t, size_t>> cases = {{14, 21}, {15, 25}, {213, 57}};
  for (auto [length, side] : cases) {
    auto modules = EncodeQr(std::string(length, 'a'));
    ASSERT_TRUE(modules) << length;
    EXPECT_EQ(modules->size(), side) << length;
  }
  EXPECT_FALSE(EncodeQr(std::string(214, 'a')));
  EXPECT_EQ(QrCodeSvg(std::string(214, 'a')), "");
}

TEST(QrCode, TheSvgKeepsAFourModuleQuietZone) {
  const std::string svg = QrCodeSvg("otpauth://totp/M");  // version 2: 25 modules
  EXPECT_NE(svg.find("viewBox=\"0 0 33 33\""), std::string::npos) << svg;
  const std::regex module(R"(M(\d+) (\d+)h1v1h-1z)");
  int lowest = 100, highest = -1;
  for (std::sregex_iterator it(svg.begin(), svg.end(), module), end; it != end; ++it)
    for (int i = 1; i <= 2; ++i) {
      lowest = std::min(lowest, std::stoi((*it)[i]));
      highest = std::max(highest, std::stoi((*it)[i]));
    }
  // Dark modules span the whole symbol, since finder patterns touch its edges: with a margin of 4
  // they run from 4 to 4 + 24 = 28.
  EXPECT_EQ(lowest, 4);
  EXPECT_EQ(highest, 28);
}

}  // namespace
}  // namespace morvi::testing

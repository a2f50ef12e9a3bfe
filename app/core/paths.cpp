#include "app/core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace morvi {

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(std::move(el));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(a + "/" + b);
}

std::string ParentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(path.substr(0, slash));
}

std::string LauncherDataDir() {
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): read-only
  return JoinPath(home ? home : "", "Morvi");
}

std::string JavaExecutableSubpath() { return JoinPath("bin", "java"); }

std::string ClientInstallDir() {
  return JoinPath(JoinPath(LauncherDataDir(), "jre"), JavaExecutableSubpath());
}

std::string ClientJarPath() { return JoinPath(LauncherDataDir(), kClientJarName); }

std::string ClientCacheDir() { return JoinPath(LauncherDataDir(), "game"); }

std::string FindPayloadDir(const std::string& executable) {
  std::string candidate = JoinPath(ParentPath(executable), "payload");
  struct stat st {};
  if (stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return candidate;
}

std::string PayloadDir() {
#ifdef MORVI_AUTOMATION
  if (auto location = Current<PayloadLocation>(); !location->dir.empty()) {
    struct stat st {};
    return stat(location->dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? location->dir : "";
  }
#endif
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string exe(buf.data(), static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.ends_with(deleted))
    exe.resize(exe.size() - deleted.size());
  return FindPayloadDir(exe);
}

}  // namespace morvi

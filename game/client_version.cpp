/*
 * Keeps a floor under the client version of a data folder. Version texts are parsed into strings
 * of digits and compared part by part, and one small record file holds the highest version so far.
 * Raising reads that record, compares, and swaps in a new file; checking reads the same record and
 * refuses what is lower. A refusal is recognised later by the opening words of its message, so the
 * check and the recogniser depend on one shared constant.
 */
#include "game/client_version.h"

#include <algorithm>

#include "app/core/paths.h"
#include "app/core/text_util.h"
#include "net/bounded_read.h"
#include "game/file_ops.h"

namespace morvi::game {
namespace {

constexpr size_t kMaxRecord = 256;
// Both the start of a refusal's message and the mark IsBelowHighestVersion searches for; no other
// error text may begin with it.
constexpr std::string_view kOlderClient = "only an older game client is at hand: ";

// Strips leading zeros; "000" becomes "0".
std::string Canonical(const std::string& digits) {
  size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// Needs inputs without leading zeros: then the longer string is the larger number, and equal
// lengths compare as text. "10" beats "9" by its length, although as text it would sort first.
// Nothing is converted to an integer, so a long component cannot overflow.
int CompareDecimal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

VersionNumber ParseVersionNumber(const std::string& text) {
  VersionNumber v;
  if (text.empty()) return v;
  bool nonzero = false;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty part rejects "1..2" and ".1", and also "1.", where start equals the text's size and
    // substr yields "".
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return {};
    v.components.push_back(Canonical(part));
    nonzero = nonzero || v.components.back() != "0";
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!nonzero) return {};
  v.usable = true;
  return v;
}

VersionOrder CompareVersions(const std::string& a, const std::string& b) {
  VersionNumber x = ParseVersionNumber(a), y = ParseVersionNumber(b);
  if (!x.usable || !y.usable) return {};
  const size_t n = std::max(x.components.size(), y.components.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string zero = "0";
    const std::string& p = i < x.components.size() ? x.components[i] : zero;
    const std::string& q = i < y.components.size() ? y.components[i] : zero;
    // The first difference decides: for "1.10" and "1.9" the strings "10" and "9" give +1 at i =
    // 1.
    if (int c = CompareDecimal(p, q); c != 0) return {c, true};
  }
  return {0, true};
}

Result<std::string> ReadHighestClientVersion(const std::string& data_dir) {
  const std::string path = JoinPath(data_dir, kClientHighestVersionName);
  auto text = ReadBoundedFile(path, kMaxRecord);
  if (!text) {
    // A missing file is the normal state before the first install. An existing but blank file is
    // different: it fails the parse below and is an error.
    if (text.error().Has(ErrorCode::kNotFound)) return std::string();
    return Fail("could not read the highest installed client version", text.error());
  }
  std::string version(TrimSpace(*text));
  if (!ParseVersionNumber(version).usable)
    return Fail(ErrorCode::kDecode, path + " does not hold a client version");
  return version;
}

Status RaiseHighestClientVersion(const std::string& data_dir, const std::string& version) {
  if (!ParseVersionNumber(version).usable)
    return Fail("\"" + version + "\" is not a client version");
  auto highest = ReadHighestClientVersion(data_dir);
  // A record that cannot be read is replaced only by a version of a set
  // that was just verified, which is what this is.
  if (highest && !highest->empty() && CompareVersions(version, *highest).order <= 0) return {};
  const std::string path = JoinPath(data_dir, kClientHighestVersionName);
  // The name is fixed and WriteFileSynced refuses an existing file, so a leftover from an
  // interrupted run has to go first.
  const std::string fresh = path + ".new";
  (void)RemoveFile(fresh);
  if (auto written = WriteFileSynced(fresh, version + "\n", 0644); !written)
    return Fail("could not record the installed client version", written.error());
  if (auto renamed = RenamePath(fresh, path); !renamed) {
    (void)RemoveFile(fresh);
    return Fail("could not record the installed client version", renamed.error());
  }
  if (auto synced = SyncDir(data_dir); !synced)
    return Fail("could not record the installed client version", synced.error());
  return {};
}

Status CheckNotBelowHighestVersion(const std::string& data_dir, const std::string& version,
                                   std::string_view what) {
  auto highest = ReadHighestClientVersion(data_dir);
  if (!highest) return std::unexpected(highest.error());
  if (highest->empty()) return {};
  VersionOrder order = CompareVersions(version, *highest);
  // Versions that cannot be ordered are refused too, not only lower ones.
  if (order.comparable && order.order >= 0) return {};
  return Fail(std::string(kOlderClient) + std::string(what) + " is version " + version +
              ", and this launcher has already installed " + *highest +
              "; it does not go back to an older client");
}

bool IsBelowHighestVersion(const Error& error) {
  // Callers may have wrapped the refusal in errors of their own, so each message down the cause
  // chain is tested.
  for (const Error* e = &error; e; e = e->cause())
    if (e->message().starts_with(kOlderClient)) return true;
  return false;
}

}  // namespace morvi::game

/*
 * Builds the target of a backend request from a path template, named arguments and a query.
 * RequestTarget fills the path first and passes a failure on untouched; only then does it add the
 * encoded query. Paths and queries share one escaping routine, which differs between them only in
 * how it writes a space.
 */
#include "backend/request_target.h"

#include <set>

namespace morvi::api {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Percent-encodes every byte but the unreserved ones; with `plus`, a space
// becomes "+" (form encoding).
void AppendEscaped(std::string& out, std::string_view text, bool plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The bytes are taken as unsigned, or those above 0x7F could give a negative index into kHex.
  // The byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  AppendEscaped(out, segment, false);
  return out;
}

Result<std::string> FillPath(const Endpoint& endpoint, const PathArgs& args) {
  std::string_view path = endpoint.path;
  std::string out;
  out.reserve(path.size());
  std::set<std::string_view> used;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t open = path.find('{', pos);
    if (open == std::string_view::npos) {
      out += path.substr(pos);
      break;
    }
    size_t close = path.find('}', open);
    if (close == std::string_view::npos)
      return Fail("the request path " + std::string(path) + " has an unclosed segment");
    out += path.substr(pos, open - pos);
    std::string_view name = path.substr(open + 1, close - open - 1);
    // When two arguments share a name, the last one wins.
    const PathArg* arg = nullptr;
    for (const auto& a : args)
      if (a.name == name) arg = &a;
    if (arg == nullptr) return Fail("the request has no value for its " + std::string(name));
    // Dots are unreserved, so escaping would leave "." and ".." as they are; they have to be
    // refused here.
    if (arg->value.empty() || arg->value == "." || arg->value == "..")
      return Fail("the " + std::string(name) + " of the request cannot be \"" + arg->value + "\"");
    AppendEscaped(out, arg->value, false);
    used.insert(name);
    pos = close + 1;
  }
  // Catches a misspelt or surplus argument, which the loop above never looks at.
  for (const auto& a : args)
    if (!used.contains(a.name))
      return Fail("the request path " + std::string(path) + " has no " + std::string(a.name));
  return out;
}

Query& Query::Set(std::string_view key, std::string_view value) {
  auto it = values_.find(key);
  if (it == values_.end())
    values_.emplace(std::string(key), std::string(value));
  else
    it->second = value;
  return *this;
}

Query& Query::SetIfNotEmpty(std::string_view key, std::string_view value) {
  if (!value.empty()) Set(key, value);
  return *this;
}

std::string Query::Encode() const {
  std::string out;
  for (const auto& [key, value] : values_) {
    // The separator goes before every pair but the first, which is safe to tell from out because
    // each pair writes at least its "=".
    if (!out.empty()) out += '&';
    AppendEscaped(out, key, true);
    out += '=';
    AppendEscaped(out, value, true);
  }
  return out;
}

Result<std::string> RequestTarget(const Endpoint& endpoint, const PathArgs& args,
                                  const Query& query) {
  auto path = FillPath(endpoint, args);
  if (!path) return path;
  if (!query.empty()) *path += "?" + query.Encode();
  return path;
}

}  // namespace morvi::api

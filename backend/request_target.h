// Where a backend request goes: an endpoint's path template with its named
// segments filled in, each escaped as one path segment, and the query of the
// values that are set, its keys in sorted order.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.h"
#include "backend/endpoints.h"

namespace morvi::api {

// The value of one named segment of a path template ("{id}"); integers are
// written in decimal.
struct PathArg {
  PathArg(std::string_view n, std::string_view v) : name(n), value(v) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) PathArg(std::string_view n, I v)
      : name(n), value(std::to_string(v)) {}

  std::string_view name;
  std::string value;
};
using PathArgs = std::vector<PathArg>;

// `segment` percent-encoded so that it stays one path segment: everything
// but the unreserved characters (letters, digits, "-", ".", "_", "~") is
// escaped, "/" and "?" included.
std::string EscapePathSegment(std::string_view segment);

// The endpoint's path with every "{name}" replaced by the escaped value of
// its argument. Fails, before anything is sent, when a segment has no
// argument, an argument names no segment, or a value is empty, "." or ".."
// (which would name another path).
Result<std::string> FillPath(const Endpoint& endpoint, const PathArgs& args);

// The query of a request: only the values that are set are sent, as a form-
// encoded query ("a=1&b=x+y") with the keys in sorted order. Setting a key
// again replaces its value. A flag has no overload of its own: it is sent
// as the text the caller chooses (SetIf(top_level, "top", "1")).
class Query {
 public:
  // Always sent, also when empty.
  Query& Set(std::string_view key, std::string_view value);
  template <std::integral I>
  requires(!std::same_as<I, bool>) Query& Set(std::string_view key, I value) {
    return Set(key, std::string_view(std::to_string(value)));
  }
  // Sent only when `value` is not empty.
  Query& SetIfNotEmpty(std::string_view key, std::string_view value);
  // Sent only when `when` is true.
  template <class V>
  Query& SetIf(bool when, std::string_view key, const V& value) {
    if (when) Set(key, value);
    return *this;
  }

  bool empty() const { return values_.empty(); }
  // The encoded query without its "?" ("" when nothing is set).
  std::string Encode() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The escaped path followed by "?" and the query when one is set.
Result<std::string> RequestTarget(const Endpoint& endpoint, const PathArgs& args,
                                  const Query& query);

}  // namespace morvi::api

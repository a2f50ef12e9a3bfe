// Registration of the bound methods, with typed adapters between the
// interface's JSON arguments and the C++ signatures.
//
// A bound method is a free function whose first parameter is the call's
// context (app/core/call_context.h):
//   Result<T> Name(CallContext&, A1, A2, ...)   a value or an error
//   Status    Name(CallContext&, ...)           nothing or an error
//   T         Name(CallContext&, ...)           a value that cannot fail
// Arguments arrive as one JSON array; each element is decoded strictly into
// its parameter type. Results are encoded with to_json into ordered JSON, so
// a record's keys reach the interface in the order its to_json writes them.
// What a method needs before it runs (a session) is declared with it and
// checked once, after the arguments are decoded and before the method runs.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/call_context.h"
#include "app/core/error.h"
#include "app/core/json_text.h"

namespace morvi {

using nlohmann::json;
using nlohmann::ordered_json;

// A result that is one JSON text (UTF-8) already, such as a large reply
// passed on without being read into values first: the page gets the text
// as it stands, so the method answers for it being JSON.
struct WrittenJson {
  std::string text;
};

// What a method answers: values, or a text written already.
using BoundAnswer = std::variant<ordered_json, WrittenJson>;

// The answer's JSON text, taken out of it.
inline std::string AnswerText(BoundAnswer&& answer) {
  if (auto* written = std::get_if<WrittenJson>(&answer)) return std::move(written->text);
  return JsonText(std::move(std::get<ordered_json>(answer)));
}

namespace bound_detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<Result<T>> : std::true_type {
  using Value = T;
};

inline const char* KindOf(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
      return "binary";
    case json::value_t::discarded:
      return "nothing";
    default:
      return "a number";
  }
}

// Decodes one argument; fills `why` and returns false when it does not fit.
template <class T>
bool Decode(const json& j, T& out, std::string& why) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, json>) {
    out = j;
    return true;
  } else if constexpr (std::is_same_v<U, bool>) {
    if (!j.is_boolean()) return why = std::string("must be a boolean, got ") + KindOf(j), false;
    out = j.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (!j.is_string()) return why = std::string("must be a string, got ") + KindOf(j), false;
    out = j.get<std::string>();
    return true;
  } else if constexpr (std::is_integral_v<U>) {
    if (!j.is_number()) return why = std::string("must be a number, got ") + KindOf(j), false;
    double d = j.get<double>();
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<U>::lowest()) ||
        d > static_cast<double>(std::numeric_limits<U>::max()))
      return why = "is out of range", false;
    out = j.is_number_float() ? static_cast<U>(std::trunc(d)) : j.get<U>();
    return true;
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!j.is_number()) return why = std::string("must be a number, got ") + KindOf(j), false;
    out = j.get<U>();
    return true;
  } else {
    try {
      out = j.get<U>();
      return true;
    } catch (const json::exception& e) {
      why = std::string("does not fit: ") + e.what();
      return false;
    }
  }
}

// The type of a parameter as the interface sees it.
template <class T>
constexpr const char* JsTypeOf() {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "string";
  } else if constexpr (std::is_arithmetic_v<U>) {
    return "number";
  } else if constexpr (std::is_same_v<U, json>) {
    return "any";
  } else {
    return "object";
  }
}

// A result as ordered JSON: records with an ordered to_json keep their key
// order; others go through plain JSON (keys sorted).
template <class V>
ordered_json Encode(V&& v) {
  if constexpr (std::is_constructible_v<ordered_json, V>) {
    return ordered_json(std::forward<V>(v));
  } else {
    return ordered_json(json(std::forward<V>(v)));
  }
}

}  // namespace bound_detail

// What a method needs before it runs. A method without a session is
// refused with `signed_out` (kNotSignedInText unless given) and kUnauthorized,
// before anything is sent. A method that must check something else first
// registers without it and asks CallContext::RequireToken itself.
struct Needs {
  bool session = false;
  const char* signed_out = kNotSignedInText;

  static const Needs kNothing;
  static const Needs kSession;
  // A session, refused with `text` when there is none.
  static constexpr Needs Session(const char* text) { return Needs{true, text}; }
};
inline constexpr Needs Needs::kNothing{};
inline constexpr Needs Needs::kSession{true, kNotSignedInText};

struct BoundParam {
  std::string name;
  std::string type;  // "boolean", "string", "number", "object" or "any"
};

// One bound method, type-erased.
struct BoundMethod {
  std::string name;
  size_t arity = 0;
  std::vector<BoundParam> params;
  Needs needs;
  // Decodes `args` (a JSON array), runs the method and encodes its result.
  // Decoding failures are errors naming the method and the argument.
  std::function<Result<BoundAnswer>(CallContext&, const json& args)> invoke;
};

class MethodRegistry {
 public:
  // Registers `fn` under `name`; `params` names its parameters after the
  // context in order, `needs` says what the call must have before `fn` runs.
  // A missing or empty parameter name fails at once.
  template <class R, class... A>
  void Add(const std::string& name, R (*fn)(CallContext&, A...),
           const std::array<const char*, sizeof...(A)>& params = {}, Needs needs = {}) {
    BoundMethod m;
    m.name = name;
    m.arity = sizeof...(A);
    m.needs = needs;
    const char* types[] = {bound_detail::JsTypeOf<A>()..., nullptr};
    for (size_t i = 0; i < sizeof...(A); ++i) {
      if (params[i] == nullptr || *params[i] == '\0')
        throw std::invalid_argument("bound method " + name + ": parameter " +
                                    std::to_string(i + 1) + " has no name");
      m.params.push_back({params[i], types[i]});
    }
    m.invoke = [name, fn, needs](CallContext& call, const json& args) -> Result<BoundAnswer> {
      return Invoke<R, A...>(name, fn, needs, call, args, std::index_sequence_for<A...>{});
    };
    // Two methods under one name would leave the page calling whichever
    // was added last: a programming error, refused at start-up.
    if (!methods_.emplace(name, std::move(m)).second) {
      std::fprintf(stderr, "morvi: bound method \"%s\" registered twice\n", name.c_str());
      std::abort();
    }
  }

  // Methods in alphabetical order of their names; the page addresses a
  // method by its position in this list.
  std::vector<const BoundMethod*> Sorted() const {
    std::vector<const BoundMethod*> out;
    out.reserve(methods_.size());
    for (const auto& [_, m] : methods_) out.push_back(&m);
    return out;
  }
  const BoundMethod* Find(const std::string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
  }
  size_t size() const { return methods_.size(); }

  // Calls a method by name with a JSON array of arguments; the result keeps
  // the order in which the method's record wrote its keys (a text written
  // already is read as the page reads it).
  Result<ordered_json> CallOrdered(CallContext& call, const std::string& name,
                                   const json& args) const {
    const BoundMethod* m = Find(name);
    if (!m) return Fail("unknown method \"" + name + "\"");
    auto r = m->invoke(call, args);
    if (!r) return std::unexpected(r.error());
    if (auto* written = std::get_if<WrittenJson>(&*r)) {
      auto value = ReadJsonText(written->text);
      if (!value) return Fail(name + " answered a text that is not JSON");
      return std::move(*value);
    }
    return std::move(std::get<ordered_json>(*r));
  }
  // The same, as plain JSON (for callers that look values up by key).
  Result<json> Call(CallContext& call, const std::string& name, const json& args) const {
    auto r = CallOrdered(call, name, args);
    if (!r) return std::unexpected(r.error());
    return json(*r);
  }

 private:
  template <class R, class... A, size_t... I>
  static Result<BoundAnswer> Invoke(const std::string& name, R (*fn)(CallContext&, A...),
                                    Needs needs, CallContext& call, const json& args,
                                    std::index_sequence<I...>) {
    if (!args.is_array())
      return Fail(name + ": arguments must be a JSON array, got " +
                  std::string(bound_detail::KindOf(args)));
    if (args.size() != sizeof...(A))
      return Fail(name + ": expected " + std::to_string(sizeof...(A)) + " argument" +
                  (sizeof...(A) == 1 ? "" : "s") + ", got " + std::to_string(args.size()));
    std::tuple<std::decay_t<A>...> values;
    std::string why;
    size_t bad = 0;
    bool ok = true;
    ((ok = ok && (bound_detail::Decode(args[I], std::get<I>(values), why) || ((bad = I), false))),
     ...);
    if (!ok) return Fail(name + ": argument " + std::to_string(bad + 1) + " " + why);
    if (needs.session && !call.signed_in()) return Fail(ErrorCode::kUnauthorized, needs.signed_out);

    if constexpr (bound_detail::IsExpected<R>::value) {
      using V = typename bound_detail::IsExpected<R>::Value;
      R r = fn(call, std::get<I>(std::move(values))...);
      if (!r) return std::unexpected(r.error());
      if constexpr (std::is_void_v<V>) {
        return BoundAnswer(std::in_place_index<0>, nullptr);
      } else if constexpr (std::is_same_v<V, WrittenJson>) {
        return BoundAnswer(std::in_place_index<1>, std::move(*r));
      } else {
        return BoundAnswer(std::in_place_index<0>, bound_detail::Encode(std::move(*r)));
      }
    } else if constexpr (std::is_void_v<R>) {
      fn(call, std::get<I>(std::move(values))...);
      return BoundAnswer(std::in_place_index<0>, nullptr);
    } else {
      return BoundAnswer(std::in_place_index<0>,
                         bound_detail::Encode(fn(call, std::get<I>(std::move(values))...)));
    }
  }

  std::map<std::string, BoundMethod> methods_;
};

// Every bound method of the program, registered by each folder's
// Register*Methods function (app/methods.cpp lists them).
const MethodRegistry& AllMethods();

}  // namespace morvi

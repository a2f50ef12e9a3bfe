// One field list per record drives both its JSON reading and writing.
//
//   struct User { int64_t id = 0; std::string name; std::optional<std::string> mail; };
//   constexpr auto RecordFields(const User*) {
//     return codec::Fields<User>("user", codec::Field("id", &User::id),
//                                codec::Field("name", &User::name, codec::kOmitEmpty),
//                                codec::Field("mail", &User::mail));
//   }
//
// declared beside the record (found by argument-dependent lookup), makes
// `json(user)`, `ordered_json(user)` and `j.get<User>()` work:
// - writing puts the keys in the list's order (in an ordered_json); a field
//   with kOmitEmpty is left out when it is empty ("", false, 0, an empty list
//   or map, an absent optional); an absent optional without it is written as
//   null, never left out;
// - reading starts from a default record, requires an object, ignores unknown
//   keys, leaves a field as it was when its key is missing or null, and fails
//   on a value of the wrong type (naming the field); an integer field takes
//   only a JSON integer that it holds exactly (no fraction, no float, no
//   value out of its range), so 64-bit ids stay exact;
// - a list of optionals ("a slot may be empty") is written and read with
//   null for an empty slot;
// - keys are written as they stand in the list, or, for a record made with
//   KeyStyle::kCamelCase, converted from snake_case ("game_username" goes
//   out and is read as "gameUsername").
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvi::codec {

// A decoding failure, of the library's own exception type, so that every
// decoder that catches json::exception also catches this one.
class DecodeError : public nlohmann::json::exception {
 public:
  explicit DecodeError(const std::string& what) : nlohmann::json::exception(0, what.c_str()) {}
};

enum Option : unsigned {
  kAlways = 0,
  kOmitEmpty = 1U << 0,
};

enum class KeyStyle { kAsWritten, kCamelCase };

// "game_username" -> "gameUsername".
std::string CamelCaseKey(std::string_view snake);

template <class R, class M>
struct FieldOf {
  std::string_view key;
  M R::*member;
  unsigned options = kAlways;
};

template <class R, class M>
constexpr FieldOf<R, M> Field(std::string_view key, M R::*member, unsigned options = kAlways) {
  return {key, member, options};
}

template <class R, class... Fs>
struct RecordOf {
  std::string_view name;  // for the error of a value that is not an object
  KeyStyle style;
  std::tuple<Fs...> fields;
};

template <class R, class... M>
constexpr auto Fields(std::string_view name, FieldOf<R, M>... fields) {
  return RecordOf<R, FieldOf<R, M>...>{name, KeyStyle::kAsWritten, {fields...}};
}
template <class R, class... M>
constexpr auto Fields(std::string_view name, KeyStyle style, FieldOf<R, M>... fields) {
  return RecordOf<R, FieldOf<R, M>...>{name, style, {fields...}};
}

template <class R>
concept HasFields = requires(const R* r) {
  RecordFields(r);
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class M>
bool IsEmpty(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == M{};
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <class I, class J>
I ExactInteger(const J& j) {
  if (j.is_number_unsigned()) {
    auto v = j.template get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<I>::max()))
      throw DecodeError("integer out of range: " + std::to_string(v));
    return static_cast<I>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.template get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (v < 0) throw DecodeError("integer out of range: " + std::to_string(v));
      if (static_cast<uint64_t>(v) > std::numeric_limits<I>::max())
        throw DecodeError("integer out of range: " + std::to_string(v));
    } else {
      if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
        throw DecodeError("integer out of range: " + std::to_string(v));
    }
    return static_cast<I>(v);
  }
  throw DecodeError(std::string("expected an integer, got ") + j.type_name() +
                    (j.is_number_float() ? " " + j.dump() : ""));
}

template <class T>
struct IsListOfOptional : std::false_type {};
template <class T>
struct IsListOfOptional<std::vector<std::optional<T>>> : std::true_type {};

template <class J, class M>
void ReadValue(const J& j, M& out) {
  if constexpr (IsOptional<M>::value) {
    typename M::value_type value{};
    ReadValue(j, value);
    out = std::move(value);
  } else if constexpr (IsListOfOptional<M>::value) {
    if (!j.is_array()) throw DecodeError(std::string("expected an array, got ") + j.type_name());
    out.clear();
    for (const auto& item : j) {
      auto& slot = out.emplace_back();
      if (!item.is_null()) ReadValue(item, slot);
    }
  } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
    out = ExactInteger<M>(j);
  } else {
    j.get_to(out);
  }
}

template <class J, class M>
J WriteValue(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return v ? WriteValue<J>(*v) : J(nullptr);
  } else if constexpr (IsListOfOptional<M>::value) {
    J list = J::array();
    for (const auto& item : v) list.push_back(WriteValue<J>(item));
    return list;
  } else {
    return J(v);
  }
}

inline std::string KeyOf(std::string_view key, KeyStyle style) {
  return style == KeyStyle::kCamelCase ? CamelCaseKey(key) : std::string(key);
}

template <class R>
constexpr auto kRecord = RecordFields(static_cast<const R*>(nullptr));

}  // namespace detail

template <class J, HasFields R>
void Write(J& j, const R& record) {
  const auto& rec = detail::kRecord<R>;
  j = J::object();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& value = record.*(field.member);
              if ((field.options & kOmitEmpty) != 0 && detail::IsEmpty(value)) return;
              j[detail::KeyOf(field.key, rec.style)] = detail::WriteValue<J>(value);
            }(),
            ...);
      },
      rec.fields);
}

template <class J, HasFields R>
void Read(const J& j, R& record) {
  const auto& rec = detail::kRecord<R>;
  if (!j.is_object()) throw DecodeError(std::string(rec.name) + " must be an object");
  record = R{};
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const std::string key = detail::KeyOf(field.key, rec.style);
              auto it = j.find(key);
              if (it == j.end() || it->is_null()) return;
              try {
                detail::ReadValue(*it, record.*(field.member));
              } catch (const nlohmann::json::exception& e) {
                throw DecodeError("field \"" + key + "\": " + e.what());
              }
            }(),
            ...);
      },
      rec.fields);
}

}  // namespace morvi::codec

NLOHMANN_JSON_NAMESPACE_BEGIN
template <class R>
requires morvi::codec::HasFields<R>
struct adl_serializer<R, void> {
  template <class J>
  static void to_json(J& j, const R& record) {
    morvi::codec::Write(j, record);
  }
  template <class J>
  static void from_json(const J& j, R& record) {
    morvi::codec::Read(j, record);
  }
};
NLOHMANN_JSON_NAMESPACE_END

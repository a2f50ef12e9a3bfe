#include "content/request.h"

#include "app/core/settings.h"

namespace morvi::staff {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> SessionToken() {
  std::string token = Settings().Token();
  if (token.empty()) return Fail(ErrorCode::kUnauthorized, kNotSignedInText);
  return token;
}

int64_t InRangeOr(int64_t value, int64_t lo, int64_t hi, int64_t fallback) {
  return value < lo || value > hi ? fallback : value;
}

Paging NormalizePaging(int64_t page, int64_t per, int64_t max_per, int64_t default_per) {
  return {page < 1 ? 1 : page, InRangeOr(per, 1, max_per, default_per)};
}

Status CheckId(int64_t id, std::string_view what) {
  if (id < 0) return Fail("The " + std::string(what) + " " + std::to_string(id) + " is not valid.");
  return {};
}

Result<std::string> PathSegment(std::string_view value) {
  if (value.empty()) return Fail("An empty name cannot be part of a request path.");
  if (value == "." || value == "..")
    return Fail("\"" + std::string(value) + "\" cannot be part of a request path.");
  return PercentEncode(value);
}

std::string IdSegment(int64_t id) { return std::to_string(id); }

Query& Query::Text(const std::string& key, std::string_view value) {
  if (!value.empty()) values_[key] = PercentEncode(value);
  return *this;
}

Query& Query::Int(const std::string& key, int64_t value) {
  values_[key] = std::to_string(value);
  return *this;
}

std::string Query::Encode() const {
  std::string out;
  for (const auto& [key, value] : values_) {
    out += out.empty() ? '?' : '&';
    out += PercentEncode(key);
    out += '=';
    out += value;
  }
  return out;
}

nlohmann::json FreeObject(const nlohmann::json& value) {
  return value.is_object() ? value : nlohmann::json::object();
}

}  // namespace morvi::staff

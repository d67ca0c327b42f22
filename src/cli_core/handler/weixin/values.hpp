// Lenient readers of JSON members shared by the channel's files: a member that is absent or of another
// type counts as absent. "Integer" means a JSON number written without fraction or exponent.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::weixin {

// object[key], or nullptr when `object` is not an object or has no such member.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An integer that fits a signed 64-bit value.
inline std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// A non-negative integer that fits an unsigned 64-bit value.
inline std::optional<std::uint64_t> as_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

inline std::optional<std::int64_t> i64_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  return v == nullptr ? std::nullopt : as_i64(*v);
}

inline std::optional<std::uint64_t> u64_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = member(object, key);
  return v == nullptr ? std::nullopt : as_u64(*v);
}

}  // namespace quorvane::cli_core::handler::weixin

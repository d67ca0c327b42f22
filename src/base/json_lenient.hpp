// Lenient reading of request and tool parameters: a key counts only when `params` is an object holding
// the expected JSON type under it; a missing key, a value of another type and params that are not an
// object all read as "not given". The strict reader (json_strict.hpp) is for values whose wrong type is
// an error with the reader's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::base::lenient {

// The value under `key` whatever its type, or nullptr.
inline const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// The string under `key` in place (no copy), or nullptr.
inline const std::string* string(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = member(params, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// A copy of the string under `key`.
inline std::optional<std::string> text(const nlohmann::json& params, std::string_view key) {
  const std::string* s = string(params, key);
  if (s == nullptr) return std::nullopt;
  return *s;
}

// The number under `key` when it is a non-negative integer (no fraction, no exponent) that fits an
// unsigned 64-bit number.
inline std::optional<std::uint64_t> count(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = member(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// The boolean under `key`.
inline std::optional<bool> flag(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = member(params, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace quorvane::base::lenient

/*
 * Converts JSON integers to 64-bit values with a range check: i64_member and u64_member look a
 * member up and hand it to as_i64 or as_u64.
 */
#include "cli_core/handler/weixin/values.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace quorvane::cli_core::handler::weixin {

using nlohmann::json;

std::optional<std::int64_t> as_i64(const json& v) {
  // nlohmann's is_number_integer is also true for unsigned values, so this test comes first;
  // 9223372036854775808 gives none instead of wrapping to a negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached by signed storage, such as a value built from a C++ int: 5 passes, -1 gives none.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> i64_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v == nullptr ? std::nullopt : as_i64(*v);
}

std::optional<std::uint64_t> u64_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v == nullptr ? std::nullopt : as_u64(*v);
}

}  // namespace quorvane::cli_core::handler::weixin

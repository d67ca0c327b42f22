// Lenient readers of JSON members shared by the channel's files: a member that is absent or of another
// type counts as absent. "Integer" means a JSON number written without fraction or exponent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json_lenient.hpp"

namespace quorvane::cli_core::handler::weixin {

// object[key], or nullptr when `object` is not an object or has no such member.
using base::lenient::member;

// An integer that fits a signed 64-bit value.
std::optional<std::int64_t> as_i64(const nlohmann::json& v);

// A non-negative integer that fits an unsigned 64-bit value.
std::optional<std::uint64_t> as_u64(const nlohmann::json& v);

// as_i64 / as_u64 of object[key]; none when the member is absent.
std::optional<std::int64_t> i64_member(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> u64_member(const nlohmann::json& object, std::string_view key);

}  // namespace quorvane::cli_core::handler::weixin

#pragma once
// Lenient reading of tool parameters: a key counts only when it holds the expected JSON type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::tools::util {

// The string under `key`, or nullptr when missing or not a string (or params not an object).
inline const std::string* string_param(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// The number under `key` when it is written as a non-negative integer (no fraction, no exponent).
inline std::optional<std::uint64_t> non_negative_integer_param(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// True only when `key` holds the JSON value true.
inline bool true_param(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return false;
    auto it = params.find(key);
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

inline std::string missing_parameter(std::string_view name) {
    return "Missing required parameter: " + std::string(name);
}

}  // namespace quorvane::tools::util

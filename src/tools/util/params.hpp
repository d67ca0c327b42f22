#pragma once
// The error text of a tool call that lacks a required parameter. Parameters themselves are read with
// base/json_lenient.hpp.

#include <string>
#include <string_view>

namespace quorvane::tools::util {

inline std::string missing_parameter(std::string_view name) {
  return "Missing required parameter: " + std::string(name);
}

}  // namespace quorvane::tools::util

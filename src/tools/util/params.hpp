#pragma once
// The error texts of a tool call whose parameters cannot be used as given: a missing required
// parameter, and a text that would be cut at a NUL. Parameters themselves are read with
// base/json_lenient.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace quorvane::tools::util {

inline std::string missing_parameter(std::string_view name) {
  return "Missing required parameter: " + std::string(name);
}

// A text parameter that reaches a child or a path is cut at a NUL there, so the call would act on
// something else than asked for; such a call is refused before anything is prepared or run. The text
// is "Parameter {name} must not contain NUL" when `value` holds one.
inline std::optional<std::string> nul_in_text_param(std::string_view name, std::string_view value) {
  if (base::process::passable_text(value)) return std::nullopt;
  return "Parameter " + std::string(name) + " must not contain NUL";
}

// The same for a list parameter: "Parameter {name} must not contain NUL: {item} {n}" for the first of
// `values` (counted from 1) that holds a NUL.
inline std::optional<std::string> nul_in_list_param(std::string_view name, std::string_view item,
                                                    const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!base::process::passable_text(values[i])) {
      return "Parameter " + std::string(name) + " must not contain NUL: " + std::string(item) + " " +
             std::to_string(i + 1);
    }
  }
  return std::nullopt;
}

}  // namespace quorvane::tools::util

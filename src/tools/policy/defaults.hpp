#pragma once
// The built-in permission rules, compiled into the program.

#include <span>

#include "tools/policy/rule.hpp"

namespace quorvane::tools::policy {

// The 39 built-in rules in their fixed order: write/edit path rules, read rules, utility tools,
// process command rules, and the catch-alls of the three process subjects.
std::span<const PolicyRule> builtin_rules();

}  // namespace quorvane::tools::policy

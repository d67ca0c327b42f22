#pragma once
// Helpers for the tool tests: a temporary directory and result inspection.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "base/temp_dir_testutil.hpp"
#include "tools/types.hpp"

namespace quorvane::tools::testing {

using TempDir = quorvane::testutil::TempDir;

// The text of a result's single text item.
inline std::string text_of(const ToolResult& r) {
  if (r.content.size() != 1) return "<" + std::to_string(r.content.size()) + " items>";
  if (const auto* t = std::get_if<ToolContent::Text>(&r.content[0].value)) return t->text;
  return "<image>";
}

inline ToolResult run(const Tool& tool, nlohmann::json params) {
  return tool.execute(std::move(params), std::nullopt, nullptr);
}

}  // namespace quorvane::tools::testing

// The built-in tools of this build, in the order they are offered. Agent runs get the core set; direct
// calls of the front end (tool.execute, tool.list) also get the display tools and OCR. tool_search, which
// indexes whatever set its caller keeps, is added by the caller.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/types.hpp"

namespace quorvane::tools {

namespace backup {
class BackupManager;
}

enum class ToolSet {
  AgentRun,    // read, write, edit, glob, grep, ls, run_process, python_execute, web_search, web_fetch
  DirectCall,  // the agent set plus render_ui, preview_file and ocr
};

struct CatalogueOptions {
  std::string cwd;
  // What run_process and python_execute run against; their backups go to `backup` when given. The
  // write and edit tools record no backups.
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> runtime_cwd;
  std::shared_ptr<backup::BackupManager> backup;
};

std::vector<ToolPtr> default_tools(ToolSet set, const CatalogueOptions& options);

}  // namespace quorvane::tools

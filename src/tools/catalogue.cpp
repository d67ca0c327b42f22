/*
 * Assembles the built-in tools for one caller, binding the file tools to the working directory and
 * the two process tools also to the workspace, runtime directory and backup manager. The order of
 * the push_back calls is the order in which the tools are offered.
 */
#include "tools/catalogue.hpp"

#include "tools/edit.hpp"
#include "tools/glob.hpp"
#include "tools/grep.hpp"
#include "tools/ls.hpp"
#include "tools/ocr/tool.hpp"
#include "tools/preview_file.hpp"
#include "tools/python_execute.hpp"
#include "tools/read.hpp"
#include "tools/render_ui.hpp"
#include "tools/run_process/tool.hpp"
#include "tools/web_fetch.hpp"
#include "tools/web_search.hpp"
#include "tools/write.hpp"

namespace quorvane::tools {

std::vector<ToolPtr> default_tools(ToolSet set, const CatalogueOptions& options) {
  const std::string& cwd = options.cwd;
  const bool direct = set == ToolSet::DirectCall;
  auto run_process = RunProcessTool::with_workspace_and_runtime_cwd(cwd, options.workspace, options.runtime_cwd);
  auto python_execute = PythonExecuteTool::with_workspace_and_runtime_cwd(cwd, options.workspace, options.runtime_cwd);
  // with_backup consumes the tool and returns it configured, so this must happen while both are
  // still plain values, before they move into shared pointers below. Without a manager they stay
  // as built.
  if (options.backup) {
    run_process = std::move(run_process).with_backup(options.backup);
    python_execute = std::move(python_execute).with_backup(options.backup);
  }
  std::vector<ToolPtr> list = {
      std::make_shared<ReadTool>(cwd), std::make_shared<WriteTool>(cwd), std::make_shared<EditTool>(cwd),
      std::make_shared<GlobTool>(cwd), std::make_shared<GrepTool>(cwd),  std::make_shared<LsTool>(cwd),
  };
  // Inserted here, the display tools come between ls and run_process, while OCR goes last; the
  // shared tools keep the same relative order in both sets.
  if (direct) {
    list.push_back(std::make_shared<RenderUiTool>());
    list.push_back(std::make_shared<PreviewMediaTool>(cwd));
  }
  list.push_back(std::make_shared<RunProcessTool>(std::move(run_process)));
  list.push_back(std::make_shared<PythonExecuteTool>(std::move(python_execute)));
  list.push_back(std::make_shared<WebSearchTool>());
  list.push_back(std::make_shared<WebFetchTool>());
  if (direct) list.push_back(std::make_shared<ocr::OcrTool>(cwd));
  return list;
}

}  // namespace quorvane::tools

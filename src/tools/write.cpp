/*
 * Turns a set of JSON parameters into one whole-file write. The parameters are checked first, then
 * missing parent directories are made, special files are turned away, an optional backup is taken,
 * and the content is replaced last. A failure ends the call with its own error text, apart from a
 * failed backup, which does not stop the write. Disk work runs through the blocking helpers, so a
 * result can fail in two ways: the background task itself, or the I/O inside it.
 */
#include "tools/write.hpp"

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/file_write.hpp"
#include "tools/util/params.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools {

std::string_view WriteTool::name() const { return "write"; }

std::string_view WriteTool::description() const {
  return "Write content to a file. Creates the file and parent directories if they do not exist. Overwrites "
         "existing content.";
}

nlohmann::json WriteTool::parameters() const {
  return {
      {"type", "object"},
      {"required", {"file_path", "content"}},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
        {"content", {{"type", "string"}, {"description", "The content to write"}}}}},
  };
}

ToolResult WriteTool::execute(nlohmann::json params, std::optional<base::CancellationToken>,
                              const UpdateCallback*) const {
  // Null stands for a value of the wrong type as well as an absent one, so a content of 5 is
  // reported as missing.
  const std::string* file_path = base::lenient::string(params, "file_path");
  if (file_path == nullptr) return ToolResult::error(util::missing_parameter("file_path"));
  auto resolved = util::resolve_path_param("file_path", *file_path, cwd_);
  if (!resolved) return ToolResult::error(std::move(resolved.error()));
  const std::filesystem::path path = std::move(*resolved);
  const std::string* content_ptr = base::lenient::string(params, "content");
  if (content_ptr == nullptr) return ToolResult::error(util::missing_parameter("content"));
  std::string content = *content_ptr;

  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    // The lambda returns error text, empty on success, which keeps a failed mkdir apart from a
    // failed task.
    auto made = util::run_blocking([parent]() -> std::string {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      return ec ? base::fs::io_error_text(ec) : std::string();
    });
    if (!made) return ToolResult::error(std::string("Error creating directories: ") + util::kBackgroundTaskFailed);
    if (!made->empty()) return ToolResult::error("Error creating directories: " + *made);
  }

  // A FIFO, device or socket is neither backed up (copying it could block) nor replaced.
  if (auto meta = util::stat_blocking(path); meta && meta->error == 0 && !S_ISREG(meta->mode) && !S_ISDIR(meta->mode)) {
    // A path that cannot be stat'ed, such as a new file, passes this check, and so does a
    // directory, which the write then rejects.
    return ToolResult::error(std::string("Error writing file: ") + util::kNotRegularFileText);
  }

  // Has to come before the replacement, while the old content is still on disk.
  if (backup_) util::run_blocking([this, path] { util::save_before_write(backup_, path); });

  // Counted before content is moved into the lambda below.
  const std::size_t chars = base::unicode::char_count(content);
  auto written =
      util::run_blocking([path, data = std::move(content)] { return util::replace_file_content(path, data); });
  if (!written) return ToolResult::error(std::string("Error writing file: ") + util::kBackgroundTaskFailed);
  if (!*written) return ToolResult::error("Error writing file: " + written->error());
  return ToolResult::text(fmt::format("Successfully wrote {} characters to {}", chars, path.string()));
}

}  // namespace quorvane::tools

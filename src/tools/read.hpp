#pragma once
// read: numbered slices of a text file within a line and byte budget, with a continuation hint.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tools/types.hpp"

namespace quorvane::tools {

namespace read {

// Largest file read (8 MiB); guidance documents skip it but stop at the hard ceiling below.
inline constexpr std::uint64_t kMaxFileBytes = 8388608;
// A guidance document larger than this is refused too, so that one file cannot exhaust memory.
inline constexpr std::uint64_t kGuidanceCeilingBytes = 32ull * 1024 * 1024;

// True when the last component is GEMINI.md, CLAUDE.md, AGENTS.md or SKILL.md (ASCII case ignored).
bool is_unbounded_guidance_doc(const std::filesystem::path& path);

// The error text for anything but a regular file (a FIFO, a device, a socket, /dev/stdin): the file
// tools never open those in a way that could block or take someone else's input.
inline constexpr const char* kNotRegularFile = "not a regular file";

// The line as it is, or its first 700 characters, " …[line clipped]… " and its last 300.
std::pair<std::string, bool> clip_line_for_display(std::string_view line);

}  // namespace read

// Reads the whole file as UTF-8 text on the blocking pool, refusing anything but a regular file
// (opened without blocking and checked before reading: `read::kNotRegularFile`) and more than `max_bytes` bytes
// (also when the file grows, or never ends, after its size was checked). The error is the text
// that follows "Error reading file: ", or the size read when the file was too large.
struct ReadFileError {
  std::string text;
  bool too_large = false;
};
std::expected<std::string, ReadFileError> read_file_content(const std::filesystem::path& path, std::uint64_t max_bytes);

class ReadTool : public Tool {
 public:
  explicit ReadTool(std::filesystem::path cwd) : cwd_(std::move(cwd)) {}

  std::string_view name() const override;
  std::string_view description() const override;
  nlohmann::json parameters() const override;
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override;
  ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                     const UpdateCallback* on_update) const override;

 private:
  std::filesystem::path cwd_;
};

}  // namespace quorvane::tools

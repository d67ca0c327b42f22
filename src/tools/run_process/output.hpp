#pragma once
// Output capture and the texts a run reports: the combined output cut to its last 100 lines and
// 30000 bytes, the exit-code and signal lines, and the texts of the run's log events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/run_process/types.hpp"
#include "tools/types.hpp"

namespace quorvane::tools::run_process {

inline constexpr std::size_t kMaxOutputLines = 100;
inline constexpr std::size_t kMaxOutputBytes = 30000;

// The end of one output stream: enough of its last bytes for the line and byte cuts, plus the number
// of line feeds in the bytes that were dropped, so that memory stays bounded however much a process
// prints while the cut result is the same as over every byte.
class OutputTail {
 public:
  // `keep`: bytes always kept (more than the byte cut, so that a character or invalid sequence cut at
  // the front of the kept part never reaches the result).
  explicit OutputTail(std::size_t keep = kMaxOutputBytes + 2048) : keep_(keep) {}

  void append(std::string_view data);
  const std::string& bytes() const { return bytes_; }
  std::uint64_t dropped_newlines() const { return dropped_newlines_; }
  bool dropped() const { return dropped_; }
  std::uint64_t total() const { return total_; }

 private:
  std::size_t keep_;
  std::string bytes_;
  std::uint64_t dropped_newlines_ = 0;
  bool dropped_ = false;
  std::uint64_t total_ = 0;
};

// Invalid UTF-8 replaced by U+FFFD; no other encoding is tried.
std::string decode_process_output(std::string_view bytes);

// Standard output followed by standard error, cut to the last 100 lines and 30000 bytes with a
// "[... N lines truncated ...]" note for the line cut. No exit-code line.
std::string cut_output(const OutputTail& out, const OutputTail& err);

// The result of a finished process: the cut output, "\n[Exit code: N]" for a non-zero code, or
// "\n[Process killed by signal]" without a code; "(no output)" for an empty successful run.
ToolResult finalize_output(std::string_view stdout_bytes, std::string_view stderr_bytes, std::optional<int> code,
                           bool success);
ToolResult finalize_output(const OutputTail& out, const OutputTail& err, std::optional<int> code, bool success);

// The first line of standard error, or "process exited with code N".
std::string process_error_message(std::optional<int> code, std::string_view stderr_text);

// PATH (length and first entries) and a few runtime variables of the pairs, for the log.
std::string summarize_environment(const std::optional<EnvPairs>& pairs);

// Seconds as a decimal without exponent and without a trailing ".0" (120 -> "120", 0.5 -> "0.5").
std::string format_seconds(double seconds);

}  // namespace quorvane::tools::run_process

/*
 * Turns what a process printed into the text and error flag of its result, and builds short texts
 * for error messages and logs. Bytes enter an OutputTail through append; later each stream is
 * decoded, the two are joined, cut_text shortens them and finish adds the status line. Both
 * finalize_output overloads follow this path, one from whole buffers and one from tails that also
 * carry a count of the line feeds they dropped.
 */
#include "tools/run_process/output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"

namespace quorvane::tools::run_process {

namespace {

std::string cut_text(std::string joined, std::uint64_t extra_newlines) {
  std::uint64_t pieces = static_cast<std::uint64_t>(std::count(joined.begin(), joined.end(), '\n')) + 1;
  // Pieces are line feeds plus one, so text ending in a line feed has an empty last piece. Line
  // feeds dropped earlier are added so that the note reports the same number as a full capture
  // would.
  const std::uint64_t total_pieces = pieces + extra_newlines;
  if (joined.size() <= kMaxOutputBytes && total_pieces <= kMaxOutputLines) return joined;
  std::string_view text = joined;
  if (pieces > kMaxOutputLines) {
    // Start after the line feed that precedes the last 100 pieces.
    std::size_t pos = text.size();
    // More than 100 pieces means at least 100 line feeds, so every rfind here succeeds and pos - 1
    // cannot wrap.
    for (std::size_t seen = 0; seen < kMaxOutputLines; ++seen) pos = text.rfind('\n', pos - 1);
    text = text.substr(pos + 1);
  }
  if (text.size() > kMaxOutputBytes) {
    std::size_t start = text.size() - kMaxOutputBytes;
    while (start < text.size() && !base::unicode::is_char_boundary(text, start)) ++start;
    text = text.substr(start);
  }
  std::string out;
  // Only the line count produces a note; a byte cut alone leaves no mark. The note is added on top
  // of the 30000 bytes.
  if (total_pieces > kMaxOutputLines) {
    out = "[... " + std::to_string(total_pieces - kMaxOutputLines) + " lines truncated ...]\n";
  }
  out.append(text);
  return out;
}

ToolResult finish(std::string text, std::optional<int> code, bool success) {
  if (code) {
    if (*code != 0) text += "\n[Exit code: " + std::to_string(*code) + "]";
    if (text.empty()) text = "(no output)";
  } else {
    text += "\n[Process killed by signal]";
  }
  ToolResult r = ToolResult::text(std::move(text));
  r.is_error = !success;
  return r;
}

}  // namespace

void OutputTail::append(std::string_view data) {
  total_ += data.size();
  bytes_.append(data);
  // Waiting for twice keep_ means each erase removes more than keep_ bytes, so the remaining bytes
  // are not moved on every small append. The line feeds must be counted before the erase.
  if (bytes_.size() > 2 * keep_) {
    std::size_t drop = bytes_.size() - keep_;
    dropped_newlines_ += static_cast<std::uint64_t>(
        std::count(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop), '\n'));
    bytes_.erase(0, drop);
    dropped_ = true;
  }
}

std::string decode_process_output(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (base::unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return base::unicode::from_utf8_lossy(bytes);
}

std::string cut_output(const OutputTail& out, const OutputTail& err) {
  // Each stream is decoded before joining, so an unfinished character at the end of standard
  // output cannot merge with the first bytes of standard error.
  return cut_text(decode_process_output(out.bytes()) + decode_process_output(err.bytes()),
                  out.dropped_newlines() + err.dropped_newlines());
}

ToolResult finalize_output(std::string_view stdout_bytes, std::string_view stderr_bytes, std::optional<int> code,
                           bool success) {
  return finish(cut_text(decode_process_output(stdout_bytes) + decode_process_output(stderr_bytes), 0), code, success);
}

ToolResult finalize_output(const OutputTail& out, const OutputTail& err, std::optional<int> code, bool success) {
  return finish(cut_output(out, err), code, success);
}

std::string process_error_message(std::optional<int> code, std::string_view stderr_text) {
  std::string_view t = base::unicode::is_valid_utf8(stderr_text) ? base::unicode::trim(stderr_text) : stderr_text;
  if (t.empty()) return "process exited with code " + std::to_string(code.value_or(-1));
  std::string_view line = t.substr(0, t.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::string summarize_environment(const std::optional<EnvPairs>& pairs) {
  if (!pairs) return "none";
  std::string out;
  auto add = [&](const std::string& item) {
    if (!out.empty()) out += "; ";
    out += item;
  };
  for (const auto& [name, value] : *pairs) {
    if (name == "PATH") {
      nlohmann::json head = nlohmann::json::array();
      std::size_t start = 0;
      // The <= lets an empty value, or one ending in a colon, yield a final empty entry, as in
      // head=[""].
      while (head.size() < 4 && start <= value.size()) {
        auto end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        head.push_back(value.substr(start, end - start));
        start = end + 1;
      }
      std::string list = "[";
      for (std::size_t i = 0; i < head.size(); ++i) {
        if (i > 0) list += ", ";
        // The replace handler substitutes invalid UTF-8; the default one would throw.
        list += head[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      list += "]";
      add("PATH(len=" + std::to_string(value.size()) + ", head=" + list + ")");
    } else if (name == "VIRTUAL_ENV" || name == "UV_CACHE_DIR" || name == "UV_DEFAULT_INDEX" ||
               name == "QUORVANE_PYTHON_RUNTIME_ROOT") {
      add(name + "=" + value);
    }
  }
  return out.empty() ? "keys-only" : out;
}

std::string format_seconds(double seconds) {
  if (std::floor(seconds) == seconds && std::fabs(seconds) < 1e18) {
    return std::to_string(static_cast<long long>(seconds));
  }
  // Shortest text that reads back as the same value, in plain decimal form.
  char buf[700];
  // For 0.25, one decimal gives 0.2, which reads back differently, and two decimals match. The
  // largest double has 309 integer digits, so even 340 decimals fit in buf.
  for (int precision = 1; precision <= 340; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*f", precision, seconds);
    if (std::strtod(buf, nullptr) == seconds) break;
  }
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.ends_with('0')) s.pop_back();
    if (s.ends_with('.')) s.pop_back();
  }
  return s;
}

}  // namespace quorvane::tools::run_process

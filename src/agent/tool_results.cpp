/*
 * Turns tool results into blocks for the model and keeps their text within size limits.
 * make_tool_result shapes one result, replacing blank or bulky success output with a short line.
 * prepare_tool_results_for_history then works on a list of results: it drops non-text blocks,
 * replaces single texts that are too long, and goes on with the largest ones left while the total
 * is too high. A replaced text is written to a private file and leaves a tagged note with a
 * preview, and that tag keeps later steps from replacing it again. The only state shared between
 * calls is an atomic file counter.
 */
#include "agent/tool_results.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/json_lenient.hpp"
#include "base/json_strict.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"

namespace quorvane::agent::agent_loop {

namespace {

namespace uni = base::unicode;

// Numbers the persisted files of this process, from 0.
std::atomic<std::uint64_t> TOOL_RESULT_PERSIST_COUNTER{0};

// The pointer leads into the result itself and is good only until its content is assigned. Null
// means there are no items or the first one is not text.
const std::string* first_text(const tools::ToolResult& r) {
  if (r.content.empty()) return nullptr;
  const auto* t = std::get_if<tools::ToolContent::Text>(&r.content.front().value);
  return t ? &t->text : nullptr;
}

std::optional<nlohmann::json> parse_object(const std::string& text) {
  auto parsed = base::json::parse(text);
  // Valid JSON of another kind, such as [1], is refused as well, so callers can look up members
  // straight away.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The first line (without a CR before its LF), trimmed.
std::optional<std::string> rewrite_write_edit(const std::string& text) {
  // Without a line feed this is npos, and substr then takes the whole text as the first line.
  const std::size_t lf = text.find('\n');
  std::string_view first = std::string_view(text).substr(0, lf);
  if (lf != std::string::npos && !first.empty() && first.back() == '\r') first.remove_suffix(1);
  const std::string_view trimmed = uni::trim(first);
  // Reached when the first line is blank but later text is not; make_tool_result handles an
  // entirely blank text before it calls this.
  if (trimmed.empty()) return std::string("write/edit: success");
  // No value means the result stays as it is, so a one-line text keeps even its outer blanks.
  if (lf == std::string::npos) return std::nullopt;
  // If only white space follows the first line there is nothing to shorten: "done\n" is left
  // alone, while "done\n- old" becomes "done".
  if (uni::trim_end(text) == trimmed) return std::nullopt;
  return std::string(trimmed);
}

// Results and tool uses are matched by position, so the two lists must line up. An index past the
// end, or a block that is not a tool use, counts as not a read. The note left for a saved text
// points the model to the read tool, so replacing read results too could send it from one saved
// file to the next.
bool is_read_tool(const std::vector<ai::ContentBlock>& tool_uses, std::size_t i) {
  if (i >= tool_uses.size()) return false;
  const auto* use = std::get_if<ai::ContentBlock::ToolUse>(&tool_uses[i].value);
  return use != nullptr && (use->name == "read" || use->name == "read_file");
}

bool contains_tag(std::string_view text) { return text.find(kPersistedOutputTag) != std::string_view::npos; }

// Opens the results folder, creating it (and its parents) private when missing. An existing folder
// must be a real directory owned by this user: a link or someone else's folder in a shared
// temporary directory could redirect the files.
std::expected<base::Fd, std::error_code> open_results_dir(const std::filesystem::path& dir) {
  if (auto made = base::fs::create_dir_all_with_mode(dir, base::fs::kPrivateDirMode); !made) {
    return std::unexpected(made.error());
  }
  // O_NOFOLLOW refuses a link as the last part of the path, and O_DIRECTORY refuses anything but a
  // directory.
  base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  // The check uses the open descriptor, not the path, so the folder examined is the very one the
  // file is later created in, even if the path is changed in between.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    // No system call failed here, so errno says nothing useful and the code is set by hand.
    return std::unexpected(std::error_code(EPERM, std::system_category()));
  }
  return fd;
}

// Creates `name` in the folder (never through a link, never over an existing file) and writes `data`.
std::expected<void, std::error_code> write_new_file(int dir_fd, const std::string& name, std::string_view data) {
  // O_EXCL makes the call fail if the name exists in any form, and the path is resolved against
  // the checked folder's descriptor.
  base::Fd fd(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, base::fs::kPrivateFileMode));
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  std::error_code error = base::fs::write_all(fd.get(), data);
  // Closing can report a write error that was delayed until then, so the file counts as written
  // only once this succeeds too.
  if (!error) error = fd.close();
  if (error) {
    // A partly written file is removed, so a failed save leaves no cut-off output behind.
    fd.reset();
    ::unlinkat(dir_fd, name.c_str(), 0);
    return std::unexpected(error);
  }
  return {};
}

// Saves the text under a new name and returns its full path. With process 42, id "a/b", clock 5000
// ns and counter 3 the name is "42-a_b-5000-3.txt".
std::expected<std::filesystem::path, std::error_code> persist_text(const std::string& tool_use_id,
                                                                   const std::string& text) {
  const std::filesystem::path dir = tool_results_dir();
  auto dir_fd = open_results_dir(dir);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // The counter keeps names apart within the process even when two calls read the same time or
  // have the same id. Relaxed order is enough, because only the uniqueness of the number matters.
  // A failed save still uses one up.
  const std::uint64_t counter = TOOL_RESULT_PERSIST_COUNTER.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = base::clock().now().time_since_epoch();
  // A clock set before the epoch gives a negative count, which the name shows as 0.
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string name = std::to_string(pid) + "-" + sanitize_tool_use_id(tool_use_id) + "-" +
                           std::to_string(ns < 0 ? 0 : ns) + "-" + std::to_string(counter) + ".txt";
  auto written = write_new_file(dir_fd->get(), name, text);
  if (!written) return std::unexpected(written.error());
  return dir / name;
}

std::string preview_of(const std::string& text) {
  std::string_view preview = uni::take_chars(text, kPersistPreviewChars);
  // Equal byte sizes mean nothing was cut, so the text is shown whole.
  if (preview.size() == text.size()) return text;
  const std::size_t lf = preview.rfind('\n');
  // Ends the preview on a complete line if that keeps enough of it. The offset is in bytes: a last
  // line feed at 751 leaves 752 bytes, while one at 750 or earlier leaves the cut where it fell,
  // perhaps within a line.
  if (lf != std::string_view::npos && lf > 750) preview = preview.substr(0, lf + 1);
  return std::string(preview);
}

}  // namespace

// The result holds only ASCII letters, digits, '-' and '_', so it cannot add a path separator to a
// file name. Different ids may become equal, as "a/b" and "a.b" both give "a_b"; the counter in
// the file name tells them apart.
std::string sanitize_tool_use_id(std::string_view id) {
  if (id.empty()) return "tool-result";
  std::string out;
  std::size_t i = 0;
  while (i < id.size()) {
    // std::isalnum is undefined for negative values, which a plain char can have.
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      out += (std::isalnum(c) != 0 || c == '-') ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One underscore stands for a whole character, not for each of its bytes: "é1" takes three
    // bytes and becomes "_1".
    out += '_';
    // Skip the rest of this character (continuation bytes).
    ++i;
    while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::filesystem::path tool_results_dir() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // The lookup fails, for example, when the configured temporary directory does not exist.
  if (ec) tmp = "/tmp";
  return tmp / kToolResultsDirName;
}

// Gives no value, and so leaves the result unchanged, unless the item is text holding a JSON
// object with a "code" member. {"code":"x","type":"chart","title":" Sales "} gives "render_ui:
// chart ready: Sales"; without type and title it is "render_ui: visual ready".
std::optional<std::string> summarize_render_ui_result(const tools::ToolContent& item) {
  const auto* t = std::get_if<tools::ToolContent::Text>(&item.value);
  if (t == nullptr) return std::nullopt;
  auto obj = parse_object(t->text);
  if (!obj) return std::nullopt;
  if (base::lenient::string(*obj, "code") == nullptr) return std::nullopt;
  const std::string kind = base::lenient::text(*obj, "type").value_or("visual");
  const std::string title(uni::trim(base::lenient::text(*obj, "title").value_or("")));
  if (!title.empty()) return "render_ui: " + kind + " ready: " + title;
  return "render_ui: " + kind + " ready";
}

ai::UserContentBlock make_tool_result(const std::string& id, const std::string& name, tools::ToolResult result) {
  // Errors skip all the rewriting, so the model sees their text in full.
  if (!result.is_error && !result.content.empty()) {
    std::optional<std::string> rewrite;
    const std::string* first = first_text(result);
    // Tested before the tool names, so a blank result of "edit" reads "edit: success" and never
    // gets to rewrite_write_edit.
    if (first != nullptr && (uni::trim(*first).empty() || uni::trim(*first) == "(no output)")) {
      rewrite = name + ": success";
    } else if (name == "edit" || name == "write") {
      if (first != nullptr) rewrite = rewrite_write_edit(*first);
    } else if (name == "render_ui") {
      rewrite = summarize_render_ui_result(result.content.front());
    } else if (name == "preview_file" || name == "preview_media") {
      if (first != nullptr) {
        if (auto obj = parse_object(*first)) {
          // For preview_file, {"mediaType":"image/png","fileName":"a.png"} becomes "preview_file:
          // image/png ready (a.png)". Text that is not a JSON object passes through unchanged.
          rewrite = name + ": " + base::lenient::text(*obj, "mediaType").value_or("media") + " ready (" +
                    base::lenient::text(*obj, "fileName").value_or("unknown") + ")";
        }
      }
    }
    // One text takes the place of the entire content, later items included. The pointer first is
    // dangling from here on.
    if (rewrite) result.content = {tools::ToolContent{tools::ToolContent::Text{std::move(*rewrite)}}};
  }
  // Covers errors as well, so the block always has at least one item. A success without items gets
  // this text, whereas one that returned "(no output)" itself was rewritten above.
  if (result.content.empty()) result.content = {tools::ToolContent{tools::ToolContent::Text{"(no output)"}}};

  std::vector<ai::ToolResultBlock> blocks;
  blocks.reserve(result.content.size());
  for (auto& item : result.content) {
    if (auto* t = std::get_if<tools::ToolContent::Text>(&item.value)) {
      blocks.push_back(ai::ToolResultBlock::text(std::move(t->text)));
      continue;
    }
    auto& img = std::get<tools::ToolContent::Image>(item.value);
    ai::ImageSource source;
    source.type = "base64";
    // Whatever is not one of the three types named here, image/jpeg included, is labelled Jpeg.
    source.media_type = img.media_type == "image/png"    ? ai::ImageMediaType::Png
                        : img.media_type == "image/gif"  ? ai::ImageMediaType::Gif
                        : img.media_type == "image/webp" ? ai::ImageMediaType::Webp
                                                         : ai::ImageMediaType::Jpeg;
    source.data = std::move(img.data);
    blocks.push_back(ai::ToolResultBlock::image(std::move(source)));
  }
  return ai::UserContentBlock::tool_result(id, ai::ToolResultContent::blocks(std::move(blocks)), result.is_error);
}

// Gives a copy of the text if the result consists of exactly one, along with the form it was
// stored in, so that a replacement can restore that form. Lists that are empty, have several
// blocks or hold an image give no value.
std::optional<std::pair<TextResultMode, std::string>> text_result_of(const ai::UserContentBlock& block) {
  const auto* r = std::get_if<ai::UserContentBlock::ToolResult>(&block.value);
  if (r == nullptr) return std::nullopt;
  if (const auto* s = std::get_if<ai::ToolResultContent::Text>(&r->content.value)) {
    return std::pair{TextResultMode::PlainText, s->text};
  }
  const auto& blocks = std::get<ai::ToolResultContent::Blocks>(r->content.value).blocks;
  if (blocks.size() != 1) return std::nullopt;
  const auto* t = std::get_if<ai::ToolResultBlock::Text>(&blocks.front().value);
  if (t == nullptr) return std::nullopt;
  return std::pair{TextResultMode::SingleTextBlock, t->text};
}

std::size_t text_result_char_count(const ai::UserContentBlock& block) {
  auto text = text_result_of(block);
  return text ? uni::char_count(text->second) : 0;
}

// Swaps the text for a note with its length, the saved path and a preview. If saving fails the
// block is replaced all the same, with the error in place of the path, so the history still
// shrinks but the full text is not kept.
void replace_tool_result_text(ai::UserContentBlock& block, TextResultMode mode, const std::string& text) {
  auto* r = std::get_if<ai::UserContentBlock::ToolResult>(&block.value);
  if (r == nullptr) return;
  const std::size_t chars = uni::char_count(text);
  const std::string preview = preview_of(text);
  const std::string preview_line = "Preview (first " + std::to_string(uni::char_count(preview)) + " chars):";
  std::string note;
  auto saved = persist_text(r->tool_use_id, text);
  if (saved) {
    note = std::string(kPersistedOutputTag) + "\nThis non-read tool result was too large (" + std::to_string(chars) +
           " characters).\nFull output saved to: " + saved->string() +
           "\nThis is a tool-result preview, not a source-file/read pagination signal."
           "\nUse the read tool on this saved path with offset/limit only if a specific section is needed.\n\n" +
           preview_line + "\n" + preview;
  } else {
    note = std::string(kPersistedOutputTag) + "\nThis non-read tool result was too large (" + std::to_string(chars) +
           " characters), but saving the full output failed: " + base::fs::io_error_text(saved.error()) +
           ".\nThis is a tool-result preview, not a source-file/read pagination signal.\n\n" + preview_line + "\n" +
           preview;
  }
  // The turn limit can pick a text short enough to be previewed whole, and then no dots are added.
  if (chars > kPersistPreviewChars) note += "\n...";
  note += "\n</persisted-output>";
  if (mode == TextResultMode::PlainText) {
    r->content = ai::ToolResultContent::text(std::move(note));
  } else {
    r->content = ai::ToolResultContent::blocks({ai::ToolResultBlock::text(std::move(note))});
  }
}

std::vector<ai::UserContentBlock> prepare_tool_results_for_history(const std::vector<ai::ContentBlock>& tool_uses,
                                                                   std::vector<ai::UserContentBlock> results) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto* r = std::get_if<ai::UserContentBlock::ToolResult>(&results[i].value);
    if (r == nullptr) continue;
    if (auto* list = std::get_if<ai::ToolResultContent::Blocks>(&r->content.value)) {
      std::size_t non_text = 0;
      std::string texts;
      bool any_text = false;
      for (const auto& b : list->blocks) {
        if (const auto* t = std::get_if<ai::ToolResultBlock::Text>(&b.value)) {
          // A flag is used because texts may still be empty after a first empty block: "" and "a"
          // join to "\na".
          if (any_text) texts += '\n';
          texts += t->text;
          any_text = true;
        } else {
          ++non_text;
        }
      }
      // This runs before the read check below, so images are taken out of read results too. The
      // note carries the tag, which exempts it from both size limits however long the preserved
      // text is.
      if (non_text > 0) {
        std::string note = std::string(kPersistedOutputTag) + "\nThis tool result contained " +
                           std::to_string(non_text) +
                           " non-text block(s); binary payloads were omitted from model history."
                           "\nThe live tool event still carried the original payload.";
        if (!texts.empty()) note += "\n\nPreserved text blocks:\n" + texts;
        note += "\n</persisted-output>";
        r->content = ai::ToolResultContent::blocks({ai::ToolResultBlock::text(std::move(note))});
      }
    }
    if (is_read_tool(tool_uses, i)) continue;
    auto text = text_result_of(results[i]);
    // A text of exactly the limit is kept.
    if (text && !contains_tag(text->second) && uni::char_count(text->second) > kToolResultPersistChars) {
      replace_tool_result_text(results[i], text->first, text->second);
    }
  }

  std::size_t total = 0;
  // Read results and earlier notes count here although they are never chosen below, so the total
  // can stay above the limit after every candidate is used.
  for (const auto& r : results) total += text_result_char_count(r);
  if (total <= kTurnToolResultChars) return results;

  struct Candidate {
    std::size_t index;
    std::size_t chars;
    TextResultMode mode;
    std::string text;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (is_read_tool(tool_uses, i)) continue;
    auto text = text_result_of(results[i]);
    if (!text || contains_tag(text->second)) continue;
    const std::size_t chars = uni::char_count(text->second);
    candidates.push_back({i, chars, text->first, std::move(text->second)});
  }
  // Taking the largest first tends to replace fewer results. The stable sort keeps results of
  // equal length in their original order, so the choice is the same on each run.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.chars > b.chars; });
  for (const auto& c : candidates) {
    // Checked before each replacement, so the smaller results stay whole once the total fits.
    if (total <= kTurnToolResultChars) break;
    replace_tool_result_text(results[c.index], c.mode, c.text);
    // The note takes up room as well: with a total of 900, a text of 500 and a note of 200, 600
    // remain. The subtraction cannot wrap, because the candidate's characters are part of the
    // total.
    total = total - c.chars + text_result_char_count(results[c.index]);
  }
  return results;
}

}  // namespace quorvane::agent::agent_loop

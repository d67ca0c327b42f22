/*
 * Checks OCR requests and passes them on. `execute` settles the action first, then the time-out;
 * status and install answer with the state that `ocr_status` reads, while check and recognize go
 * to `run_runner`, which prepares the runtime itself. For recognize, the file's kind, size and
 * extension are checked beforehand, so a bad request fails without starting Python or installing
 * packages.
 */
#include "tools/ocr/tool.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

#include "base/fs.hpp"
#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools::ocr {

using nlohmann::json;

namespace {

// A positive whole number (an integer, or a float without a fraction); none otherwise.
std::optional<std::uint64_t> positive_whole(const json& params, const char* key) {
  const json* it = base::lenient::member(params, key);
  if (it == nullptr) return std::nullopt;
  // Unsigned has to be tested first, because `is_number_integer` is true for unsigned values too,
  // and one above 2^63 - 1 would turn negative when read as signed.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > 0 ? std::optional(v) : std::nullopt;
  }
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v > 0 ? std::optional(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    // NaN and values below 1 fail the first test, and 2.5 fails the second, while 120.0 gives 120.
    // The upper bound stays below 2^64, about 1.845e19, which keeps the cast defined.
    if (v >= 1 && std::floor(v) == v && v < 1.8e19) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// The comparison is exact, so the caller passes the extension in lower case and without its dot.
bool image_extension(const std::string& ext) {
  for (const char* e : {"png", "jpg", "jpeg", "webp", "bmp", "tif", "tiff"}) {
    if (ext == e) return true;
  }
  return false;
}

// Install ends here as well, so it answers with the state read back after the preparation.
ToolResult status_result() {
  auto s = ocr_status();
  if (!s) return ToolResult::error(s.error());
  return json_result(*s);
}

}  // namespace

std::string_view OcrTool::name() const { return "ocr"; }

std::string_view OcrTool::description() const {
  return "Extract and recognize text from a local image file using Quorvane local OCR / image text recognition. "
         "Use this when the user provides an image or screenshot and the current model cannot directly inspect "
         "images.";
}

json OcrTool::parameters() const {
  json props;
  // `execute` checks the action against its own list of the same four names, so a new action has
  // to be added in both places.
  props["action"] = {{"type", "string"},
                     {"enum", {"recognize", "status", "install", "check"}},
                     {"description", "OCR action. Defaults to recognize when path is present, otherwise status."}};
  props["include_boxes"] = {
      {"type", "boolean"}, {"description", "Whether to include OCR text boxes in the JSON output. Defaults to false."}};
  // The defaults named in these descriptions, 12000 here and 120 for the time-out, repeat
  // constants from the header and must change with them.
  props["max_text_chars"] = {{"type", "number"},
                             {"description", "Maximum recognized text characters to return. Defaults to 12000."}};
  props["path"] = {{"type", "string"}, {"description", "Path to the local image file. Required for recognize."}};
  props["table"] = {
      {"type", "boolean"},
      {"description",
       "Whether to include a heuristic Markdown table reconstruction from OCR boxes. Defaults to false."}};
  props["timeout"] = {{"type", "number"},
                      {"description", "Timeout in seconds for OCR/check execution. Defaults to 120."}};
  return json{{"type", "object"}, {"properties", std::move(props)}};
}

// The last three tags are Chinese for recognition, text recognition and picture recognition.
std::vector<std::string_view> OcrTool::tags() const {
  return {"ocr",      "image", "screenshot", "text",     "recognize", "recognition",
          "rapidocr", "local", "识别",       "文字识别", "图片识别"};
}

std::optional<std::string_view> OcrTool::prompt_snippet() const {
  return "Use ocr to extract text from local images and screenshots before answering text-only questions about "
         "their contents.";
}

ToolResult OcrTool::execute(json params, std::optional<base::CancellationToken> cancel, const UpdateCallback*) const {
  const base::CancellationToken token = cancel.value_or(base::CancellationToken{});
  std::string action;
  if (const std::string* given = base::lenient::string(params, "action")) {
    action = *given;
    if (action != "recognize" && action != "status" && action != "install" && action != "check") {
      return ToolResult::error("Invalid action: " + action + ". Expected recognize, status, install, or check");
    }
  } else {
    // An action that is not a string is treated as absent. The presence of "path" then decides,
    // not its type: a path of 7 selects recognize and fails below as a missing parameter.
    action = base::lenient::member(params, "path") != nullptr ? "recognize" : "status";
  }
  // An unusable time-out such as 0, -5 or 2.5 is not an error but gives the default of 120
  // seconds.
  const std::uint64_t timeout = positive_whole(params, "timeout").value_or(kDefaultTimeoutSecs);

  if (action == "status") return status_result();
  if (action == "install") {
    // Neither the token nor the time-out is passed on here; both serve the runner only.
    if (auto r = ensure_ocr_runtime(options_); !r) return ToolResult::error(r.error());
    return status_result();
  }
  if (action == "check")
    return run_runner(RunnerRequest{"check", std::nullopt, false, 0, false}, timeout, token, options_);

  const std::string* path_param = base::lenient::string(params, "path");
  if (path_param == nullptr) return ToolResult::error("Missing required parameter: path");
  auto given = util::resolve_path_param("path", *path_param, cwd_);
  if (!given) return ToolResult::error(std::move(given.error()));
  std::filesystem::path resolved = std::move(*given);
  std::string shown = base::unicode::from_utf8_lossy(resolved.native());
  struct stat st {};
  // Links are followed, so a link to an image is accepted, with the kind and size of its target.
  // The extension below is still taken from the link's own name.
  if (::stat(resolved.c_str(), &st) != 0) {
    return ToolResult::error("Error: file not found: " + shown + " (" +
                             base::fs::io_error_text(std::error_code(errno, std::system_category())) + ")");
  }
  if (!S_ISREG(st.st_mode)) return ToolResult::error("Error: not a file: " + shown);
  auto size = static_cast<std::uint64_t>(st.st_size);
  // The limit is 25 * 1024 * 1024 bytes; a file of exactly that size passes.
  if (size > kMaxImageBytes) {
    return ToolResult::error("Error: image is too large for OCR (" + std::to_string(size) + " bytes, max " +
                             std::to_string(kMaxImageBytes) + ")");
  }
  std::string filename = resolved.filename().native();
  std::string ext;
  // The last dot counts, so "a.b.PNG" gives "PNG". A leading dot marks a hidden file, so ".png"
  // has no extension, and neither does a name that is not valid UTF-8. The empty extension is then
  // refused as unsupported.
  if (auto dot = filename.rfind('.'); dot != std::string::npos && dot > 0 && base::unicode::is_valid_utf8(filename)) {
    ext = filename.substr(dot + 1);
  }
  ext = base::unicode::ascii_lower(ext);
  if (!image_extension(ext)) return ToolResult::error("Error: unsupported OCR image type: ." + ext);

  // The values follow the field order of `RunnerRequest`. Both flags are bools, so swapping them
  // would still compile. A text limit that is not a positive whole number falls back to 12000.
  RunnerRequest req{"recognize", shown, base::lenient::flag(params, "include_boxes").value_or(false),
                    positive_whole(params, "max_text_chars").value_or(kDefaultMaxTextChars),
                    base::lenient::flag(params, "table").value_or(false)};
  return run_runner(req, timeout, token, options_);
}

}  // namespace quorvane::tools::ocr

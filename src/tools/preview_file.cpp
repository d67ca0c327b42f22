/*
 * Describes a local media file as compact JSON holding its name, kind, MIME type, path and size.
 * The kind comes from the extension alone, and the file's contents are not read. Execution
 * resolves the path against the tool's directory, checks the file's status, looks the extension up
 * in a fixed table and builds the answer, returning an error result at the first step that fails.
 */
#include "tools/preview_file.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/fs.hpp"
#include "base/json_lenient.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "tools/util/blocking.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools {

namespace preview_file {

std::optional<MediaKind> media_kind(std::string_view ext) {
  // The size must equal the number of rows. A larger size would add rows with an empty key, and
  // files without an extension would then match them.
  static constexpr std::array<std::pair<std::string_view, MediaKind>, 18> kTable = {{
      {"jpg", {"image", "image/jpeg"}},
      {"jpeg", {"image", "image/jpeg"}},
      {"png", {"image", "image/png"}},
      {"gif", {"image", "image/gif"}},
      {"webp", {"image", "image/webp"}},
      {"bmp", {"image", "image/bmp"}},
      {"svg", {"image", "image/svg+xml"}},
      {"mp3", {"audio", "audio/mpeg"}},
      {"wav", {"audio", "audio/wav"}},
      {"ogg", {"audio", "audio/ogg"}},
      {"m4a", {"audio", "audio/mp4"}},
      {"flac", {"audio", "audio/flac"}},
      {"aac", {"audio", "audio/aac"}},
      {"mp4", {"video", "video/mp4"}},
      {"webm", {"video", "video/webm"}},
      {"mov", {"video", "video/quicktime"}},
      {"avi", {"video", "video/x-msvideo"}},
      {"mkv", {"video", "video/x-matroska"}},
  }};
  for (const auto& [e, kind] : kTable) {
    if (e == ext) return kind;
  }
  return std::nullopt;
}

}  // namespace preview_file

std::string_view PreviewMediaTool::name() const { return "preview_media"; }

std::string_view PreviewMediaTool::description() const {
  return "Preview media files (images, audio, video) inline in the chat. This tool ONLY works with media files. For "
         "text-based files (.md, .txt, .json, .csv, etc.), use the read tool instead. It does not extract text, "
         "perform OCR, or inspect image contents.";
}

nlohmann::json PreviewMediaTool::parameters() const {
  return {
      {"type", "object"},
      {"required", {"path"}},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "The absolute path to the media file to preview."}}}}},
  };
}

std::optional<std::string_view> PreviewMediaTool::prompt_snippet() const {
  return "Use preview_media to show images, play audio, or play video from the local filesystem inline in the chat. "
         "Do NOT use it to inspect image contents or extract text; use tool_search to find ocr for image text.";
}

std::optional<std::vector<std::string_view>> PreviewMediaTool::prompt_guidelines() const {
  return std::vector<std::string_view>{
      "Use preview_media ONLY when the user asks to see/view an image, listen to audio, or watch a video",
      "Do NOT use preview_media to answer questions about image text, screenshots, QR labels, document scans, or "
      "visual contents; use tool_search to find ocr when image text matters",
      "Always provide an absolute file path",
      "Supported formats: images (jpg, png, gif, webp, bmp, svg), audio (mp3, wav, ogg, m4a, flac, aac), video (mp4, "
      "webm, mov, avi, mkv)",
      "NEVER use this tool for text-based files such as .md, .txt, .json, .csv, .log, .html — use the read tool "
      "instead",
  };
}

ToolResult PreviewMediaTool::execute(nlohmann::json params, std::optional<base::CancellationToken>,
                                     const UpdateCallback*) const {
  const std::string* given = base::lenient::string(params, "path");
  // A path that is not a string is reported the same way as a missing one.
  if (given == nullptr) return ToolResult::error("Error: path is required");
  auto resolved = util::resolve_path_param("path", *given, cwd_);
  if (!resolved) return ToolResult::error(std::move(resolved.error()));
  const std::filesystem::path path = std::move(*resolved);
  // File names may hold bytes that are not UTF-8. Messages and JSON use this readable form, while
  // the file itself is looked up through the untouched path.
  const std::string shown = base::unicode::from_utf8_lossy(path.string());

  auto meta = util::stat_blocking(path);
  // No result at all means the lookup did not finish, so there is no error number to explain and a
  // fixed text takes its place.
  if (!meta) return ToolResult::error("Error: file not found: " + shown + " (" + util::kBackgroundTaskFailed + ")");
  if (meta->error != 0) {
    return ToolResult::error("Error: file not found: " + shown + " (" +
                             base::fs::io_error_text(std::error_code(meta->error, std::system_category())) + ")");
  }
  // Checked before the extension, so a directory named photos.png is reported as not a file.
  if (!S_ISREG(meta->mode)) return ToolResult::error("Error: not a file: " + shown);

  const std::string file_name = path.filename().string();
  // Only the last extension counts: "archive.tar.GZ" gives "GZ" after the dot is removed, while
  // "README" and ".png" give nothing and end as unsupported.
  std::string ext = std::filesystem::path(file_name).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // Clearing a broken extension keeps the error message below valid UTF-8.
  if (!base::unicode::is_valid_utf8(ext)) ext.clear();
  // Lower-cased for the lookup only, so the error message shows the extension as the file spells
  // it.
  auto kind = preview_file::media_kind(base::unicode::to_lower(ext));
  if (!kind) return ToolResult::error("Error: unsupported file type: ." + ext);

  nlohmann::json out = nlohmann::json::object();
  // The name falls back to "unknown" when it cannot be written as JSON text, while the path field
  // still carries the lossy form.
  out["fileName"] = !file_name.empty() && base::unicode::is_valid_utf8(file_name) ? file_name : std::string("unknown");
  out["mediaType"] = std::string(kind->media_type);
  out["mimeType"] = std::string(kind->mime_type);
  out["path"] = shown;
  out["size"] = meta->size;
  return ToolResult::text(base::json::dump_compact(out));
}

}  // namespace quorvane::tools

#pragma once
// The local OCR runtime: a per-owner Python runtime ("quorvane-ocr") with RapidOCR on the ONNX runtime,
// the embedded runner script rapidocr-runner.py written into it, its status, and one-shot runs of the
// runner (one compact JSON request on stdin, one JSON result line on stdout).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "tools/python_runtime/owner.hpp"
#include "tools/types.hpp"

namespace quorvane::tools::ocr {

inline constexpr std::string_view kOcrOwnerId = "quorvane-ocr";
inline constexpr std::string_view kRunnerFileName = "rapidocr-runner.py";
inline constexpr std::string_view kRunnerEntryName = "quorvane-ocr";
inline constexpr std::string_view kRapidocrVersion = "3.8.1";
inline constexpr std::string_view kOnnxruntimeVersion = "1.23.2";

// The runner script's text (embedded in the binary).
std::string_view rapidocr_runner_script();

// The OCR owner for its runtime directory: one script "quorvane-ocr" -> rapidocr-runner.py with the
// pinned rapidocr and onnxruntime requirements.
python_runtime::PythonRuntimeOwnerHint ocr_owner(const std::filesystem::path& runtime_dir);

// Writes the runner script into the runtime directory (replacing it); returns its path.
std::expected<std::filesystem::path, std::string> write_runner_script(const std::filesystem::path& runtime_dir);

// How the OCR runtime is prepared; tests replace the package-index choice.
struct OcrRuntimeOptions {
  python_runtime::OwnerMaterializeOptions materialize{};
};

// Makes the OCR runtime exist and match the owner (on the blocking pool; waits for it). Preparations
// in this process run one at a time.
std::expected<void, std::string> ensure_ocr_runtime(const OcrRuntimeOptions& options = {});

struct OcrStatus {
  bool installed = false;
  bool ready = false;
  std::string runner_path;
  std::string venv_path;
  std::optional<std::string> error;
};

// Reads the file system only.
std::expected<OcrStatus, std::string> ocr_status();

// The status object, keys in declaration order.
nlohmann::ordered_json status_json(const OcrStatus& status);

// The status as two-space pretty JSON in a text result.
ToolResult json_result(const OcrStatus& status);

struct RunnerRequest {
  std::string action;               // "check" or "recognize"
  std::optional<std::string> path;  // null for "check"
  bool include_boxes = false;
  std::uint64_t max_text_chars = 0;
  bool table = false;
};

// Compact JSON: action, path, includeBoxes, maxTextChars, table.
std::string serialize_runner_request(const RunnerRequest& request);

// Ensures the runtime, then runs the runner entry point once with the request. The time-out covers
// only the runner's run; on time-out or cancellation its process group is killed and reaped.
ToolResult run_runner(const RunnerRequest& request, std::uint64_t timeout_secs,
                      const base::CancellationToken& cancel = base::CancellationToken{},
                      const OcrRuntimeOptions& options = {});

}  // namespace quorvane::tools::ocr

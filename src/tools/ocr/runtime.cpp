/*
 * Prepares a Python environment for OCR and runs a script in it, one process per request.
 * `run_runner` first calls `ensure_ocr_runtime`, which writes the script and then materializes the
 * owner built by `ocr_owner`; `ocr_status` compares the same owner with the manifest without
 * preparing anything. Each of the three looks up the runtime's paths afresh by owner id. Failures
 * travel as strings in `std::expected` and become error results in `run_runner`.
 */
#include "tools/ocr/runtime.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/deadline.hpp"
#include "base/fs.hpp"
#include "base/json_strict.hpp"
#include "base/process.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"

namespace quorvane::tools::ocr {

namespace pr = python_runtime;
using std::filesystem::path;

namespace {

// Links are followed, so a link whose target is gone counts as missing.
bool ocr_exists(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// A path may hold arbitrary bytes, while this text ends up in messages and JSON, so invalid UTF-8
// is replaced. File access keeps using the path itself.
std::string ocr_text(const path& p) { return base::unicode::from_utf8_lossy(p.native()); }

// Serialises preparations of the OCR runtime in this process: two requests never install packages or
// rewrite the runner and the manifest at the same time.
std::mutex& ocr_prepare_mutex() {
  // The mutex is never destroyed, so a pool thread that still holds it while the process exits
  // does not lose it.
  static auto* m = new std::mutex();
  return *m;
}

}  // namespace

// Preparation and status check both build the owner here, so they compare like with like. The
// requirements come out as "rapidocr==3.8.1" and "onnxruntime==1.23.2".
pr::PythonRuntimeOwnerHint ocr_owner(const path& runtime_dir) {
  pr::PythonRuntimeOwnerHint owner;
  owner.owner_id = std::string(kOcrOwnerId);
  owner.label = "Quorvane Local OCR";
  owner.source = "agent";
  owner.source_root = ocr_text(runtime_dir);
  owner.scripts.push_back(
      {std::string(kRunnerEntryName),
       std::string(kRunnerFileName),
       {"rapidocr==" + std::string(kRapidocrVersion), "onnxruntime==" + std::string(kOnnxruntimeVersion)}});
  return owner;
}

std::expected<path, std::string> write_runner_script(const path& runtime_dir) {
  std::error_code ec;
  // A directory that already exists is not an error here, so repeated preparations pass.
  std::filesystem::create_directories(runtime_dir, ec);
  if (ec) {
    return std::unexpected("failed to create OCR runtime dir " + ocr_text(runtime_dir) + ": " +
                           base::fs::io_error_text(ec));
  }
  path file = runtime_dir / std::string(kRunnerFileName);
  if (auto w = base::fs::write_atomic(file, rapidocr_runner_script(), 0644); !w) {
    return std::unexpected("failed to write OCR runner " + ocr_text(file) + ": " + base::fs::io_error_text(w.error()));
  }
  return file;
}

std::expected<void, std::string> ensure_ocr_runtime(const OcrRuntimeOptions& options) {
  auto rx = base::spawn_blocking([options]() -> std::expected<void, std::string> {
    // The lock is taken inside the job and held to its end, so a second request waits on a pool
    // thread until the first has finished all its steps.
    std::lock_guard serial(ocr_prepare_mutex());
    auto env = pr::python_script_runtime_environment(kOcrOwnerId);
    if (!env) return std::unexpected(env.error());
    // The script is written first, so it is in place when the owner that names it is materialized.
    if (auto w = write_runner_script(env->runtime_dir); !w) return std::unexpected(w.error());
    auto done = pr::materialize_python_runtime_owner(ocr_owner(env->runtime_dir), options.materialize);
    if (!done) return std::unexpected(done.error());
    return {};
  });
  // This token is never cancelled, so the wait lasts until the preparation ends.
  auto r = rx.wait(base::CancellationToken{});
  if (!r) return std::unexpected(std::string("OCR runtime task failed: background task failed"));
  return std::move(*r);
}

std::expected<OcrStatus, std::string> ocr_status() {
  auto env = pr::python_script_runtime_environment(kOcrOwnerId);
  if (!env) return std::unexpected(env.error());
  OcrStatus s;
  s.installed = pr::owner_manifest_contract_match(*env, ocr_owner(env->runtime_dir));
  path runner = env->runtime_dir / std::string(kRunnerFileName);
  // `installed` rests on the manifest alone, while `ready` also needs the files on disk: with the
  // manifest intact and the virtual environment deleted, the status is installed but not ready.
  s.ready = s.installed && ocr_exists(env->venv_dir) && ocr_exists(runner) &&
            ocr_exists(env->bin_dir / std::string(kRunnerEntryName));
  s.runner_path = ocr_text(runner);
  s.venv_path = ocr_text(env->venv_dir);
  return s;
}

// The ordered type keeps the keys as inserted, where plain `json` would sort them. "error" is
// present even without an error, as null.
nlohmann::ordered_json status_json(const OcrStatus& s) {
  nlohmann::ordered_json j;
  j["installed"] = s.installed;
  j["ready"] = s.ready;
  j["ownerId"] = kOcrOwnerId;
  j["engine"] = "rapidocr";
  j["runtime"] = "onnxruntime-cpu";
  j["rapidocrVersion"] = kRapidocrVersion;
  j["onnxruntimeVersion"] = kOnnxruntimeVersion;
  j["ocrVersion"] = "PP-OCRv5";
  j["modelType"] = "mobile";
  j["runnerPath"] = s.runner_path;
  j["venvPath"] = s.venv_path;
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json(nullptr);
  return j;
}

ToolResult json_result(const OcrStatus& status) {
  return ToolResult::text(base::json::dump_pretty(status_json(status), 2));
}

std::string serialize_runner_request(const RunnerRequest& r) {
  nlohmann::ordered_json j;
  j["action"] = r.action;
  j["path"] = r.path ? nlohmann::ordered_json(*r.path) : nlohmann::ordered_json(nullptr);
  j["includeBoxes"] = r.include_boxes;
  j["maxTextChars"] = r.max_text_chars;
  j["table"] = r.table;
  return base::json::dump_compact(j);
}

ToolResult run_runner(const RunnerRequest& request, std::uint64_t timeout_secs, const base::CancellationToken& cancel,
                      const OcrRuntimeOptions& options) {
  // The runtime is ensured before each run, so a caller need not install it first. This step is
  // not covered by `timeout_secs`.
  if (auto ready = ensure_ocr_runtime(options); !ready) return ToolResult::error(ready.error());
  auto env = pr::python_script_runtime_environment(kOcrOwnerId);
  if (!env) return ToolResult::error(env.error());

  base::process::Options opts;
  path entry = env->bin_dir / std::string(kRunnerEntryName);
  opts.argv = {entry.native()};
  opts.cwd = env->runtime_dir;
  // The two variables are added to the inherited environment, not put in its place. They make
  // Python use UTF-8 on its standard streams whatever the locale, matching the request written to
  // stdin and the decoding below.
  auto vars = base::process::current_environment();
  vars["PYTHONIOENCODING"] = "utf-8";
  vars["PYTHONUTF8"] = "1";
  opts.env = std::move(vars);
  opts.stdin_data = serialize_runner_request(request);
  // The caps are 64 MiB for stdout and 1 MiB for stderr.
  opts.stdout_cap = 64 << 20;
  opts.stderr_cap = 1 << 20;
  // A time-out too large for the clock saturates: it waits without limit in practice.
  opts.timeout =
      base::saturating_duration_cast<std::chrono::milliseconds>(std::chrono::duration<std::uint64_t>(timeout_secs));
  // The answer goes out at the time-out or the cancellation; a runner that ignores SIGTERM is killed
  // and reaped after the grace period without holding the answer back.
  opts.reap_in_background = true;
  auto r = base::process::run(opts, cancel);
  if (!r) {
    return ToolResult::error("failed to start OCR runner shim " + ocr_text(entry) + ": " + r.error().message);
  }
  // Time-out and cancellation are tested before the exit code, since a process stopped for either
  // reason would otherwise be reported as a plain runner failure.
  if (r->timed_out) return ToolResult::error("OCR runner timed out");
  if (r->cancelled) return ToolResult::error("OCR runner failed: cancelled");
  std::string out = base::unicode::from_utf8_lossy(r->out.data);
  std::string_view out_trimmed = base::unicode::trim(out);
  if (r->exit_code != 0) {
    std::string err = base::unicode::from_utf8_lossy(r->err.data);
    std::string_view detail = base::unicode::trim(err);
    // With nothing on stderr, whatever the runner printed on stdout serves as the detail.
    if (detail.empty()) detail = out_trimmed;
    return ToolResult::error("OCR runner failed: " + std::string(detail));
  }
  // Blank output is an error even with exit code 0, because the caller expects a result line.
  if (out_trimmed.empty()) return ToolResult::error("OCR runner returned empty output");
  return ToolResult::text(std::string(out_trimmed));
}

}  // namespace quorvane::tools::ocr

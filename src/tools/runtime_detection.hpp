#pragma once
// Which external runtimes this machine offers: a private uv, Bun and Python shipped beside the running
// executable, and the system's python3/python, uv, bun and node found on PATH.
//
// The first call of `DetectedRuntimes::detect` probes all seven at once (one thread each) and keeps the
// answer for the life of the process; concurrent first callers wait for that one detection, and every
// later call returns a copy of it. A runtime that is missing or does not answer sensibly is absent; a
// probe that runs longer than its time limit counts as not answering.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::tools::runtime_detection {

// One detected runtime.
struct RuntimeInfo {
  // How to start it: the full path of a private copy; the bare name ("uv", "bun", "node") of a system
  // runtime found through PATH; the system Python's own canonical interpreter path.
  std::string path;
  // Never empty, e.g. "3.12.4", "0.5.11", "v1.1.38", "v20.11.0".
  std::string version;
  bool is_private = false;  // found beside the executable

  bool operator==(const RuntimeInfo&) const = default;
};

// The text a detection fails with when one of its probe threads cannot be created.
inline constexpr const char* kFailedToSpawnThread = "failed to spawn thread";

struct DetectedRuntimes {
  std::optional<RuntimeInfo> node;
  std::optional<RuntimeInfo> bun;
  std::optional<RuntimeInfo> python;  // system Python 3
  std::optional<RuntimeInfo> uv;
  std::optional<RuntimeInfo> private_bun;
  std::optional<RuntimeInfo> private_python;
  std::optional<RuntimeInfo> private_uv;

  // The process-wide answer, detecting first when no detection has completed yet. Only the directory
  // given by the call that performs the detection counts; later arguments are ignored. Fails only
  // with "failed to spawn thread" (nothing is stored then, so a later call tries again). Blocking:
  // asynchronous callers run it as blocking work.
  static std::expected<DetectedRuntimes, std::string> detect(const std::optional<std::filesystem::path>& bin_dir);

  // The base interpreter of managed environments: the private Python, else the system Python.
  const std::optional<RuntimeInfo>& base_python() const { return private_python ? private_python : python; }
  // The uv that preparation runs: the private uv, else the system uv.
  const std::optional<RuntimeInfo>& preferred_uv() const { return private_uv ? private_uv : uv; }
  // The Bun of command rewriting: the private Bun, else the system Bun.
  const std::optional<RuntimeInfo>& preferred_bun() const { return private_bun ? private_bun : bun; }

  bool operator==(const DetectedRuntimes&) const = default;
};

// The directory holding the running executable; none when it cannot be named or has no parent.
std::optional<std::filesystem::path> infer_bin_dir();

// Time limit of one probe process (a hung runtime would otherwise block every caller of `detect`).
inline constexpr std::chrono::milliseconds kProbeTimeout{15000};

// Runs `program arguments...` and reads a version from its output: stdout, or stderr when stdout is
// blank; the first white-space separated piece (with "(),;" stripped from its ends) that starts with
// an ASCII digit or "v" and contains a ".". None when it cannot start, exits unsuccessfully, runs past
// the time limit or prints no version. `path` is `program` unchanged, `is_private` false.
std::optional<RuntimeInfo> probe(const std::string& program, const std::vector<std::string>& arguments);

// The version piece of a probe's output text (see `probe`); none when there is none.
std::optional<std::string> parse_version_text(const std::string& output);

// "v" put in front of a Bun version unless it starts with one already.
std::string bun_version_form(std::string version);

// System runtimes.
std::optional<RuntimeInfo> detect_python();  // "python3", then "python"; must report 3.x
std::optional<RuntimeInfo> detect_bun();
std::optional<RuntimeInfo> detect_uv();
std::optional<RuntimeInfo> detect_node();

// Private copies beside the executable directory X: X/uv, X/bun, and <parent of X>/runtime/python/bin/
// python3 then .../python. None without a directory (no file-system access then).
std::optional<RuntimeInfo> detect_private_uv(const std::optional<std::filesystem::path>& bin_dir);
std::optional<RuntimeInfo> detect_private_bun(const std::optional<std::filesystem::path>& bin_dir);
std::optional<RuntimeInfo> detect_private_python(const std::optional<std::filesystem::path>& bin_dir);

// Reads the Python probe's standard output: the last line (counting from the end) that holds
// {"executable": s, "version": s} (other keys ignored, a repeated key refused) or ["executable",
// "version"]. Returns (executable, version).
std::optional<std::pair<std::string, std::string>> parse_python_probe_output(const std::string& stdout_text);

namespace testing {
// Forgets the stored detection so that the next `detect` probes again. Tests only.
void reset_detection_cache();
// How many detections have run in this process. Tests only.
int detection_count();
}  // namespace testing

}  // namespace quorvane::tools::runtime_detection

/*
 * Finds runtimes by starting candidate programs and reading a version from what they print. Most
 * candidates go through `probe`, which runs the program with `run_probe` and picks the version out
 * of free text. The system Python instead runs a small script and is judged by the JSON line it
 * prints. `run_detection` gives each of the seven lookups its own thread and result slot and joins
 * them all before it returns. `DetectedRuntimes::detect` puts a process-wide cache in front, so a
 * successful round of probes is not repeated. Lookups report failure as an empty optional; only a
 * thread that cannot be created makes the whole detection fail.
 */
#include "tools/runtime_detection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/json_strict.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"

namespace quorvane::tools::runtime_detection {

namespace fs = std::filesystem;
namespace uni = base::unicode;

namespace {

// The program that the Python probe runs: one JSON line with the interpreter's path and version.
constexpr const char* kPythonProbeScript =
    "import json, sys; print(json.dumps({\"executable\": sys.executable, \"version\": sys.version.split()[0]}))";

// Follows symbolic links, so a dangling link counts as missing, as does a path that `stat` may not
// reach.
bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Runs the program and returns (stdout, stderr) of a successful exit.
std::optional<std::pair<std::string, std::string>> run_probe(const std::string& program,
                                                             const std::vector<std::string>& arguments) {
  base::process::Options opts;
  opts.argv.reserve(arguments.size() + 1);
  opts.argv.push_back(program);
  opts.argv.insert(opts.argv.end(), arguments.begin(), arguments.end());
  opts.timeout = kProbeTimeout;
  opts.stdout_cap = 64 * 1024;
  opts.stderr_cap = 64 * 1024;
  opts.kill_grace = std::chrono::milliseconds(500);
  auto r = base::process::run(opts, base::CancellationToken{});
  // A failed start, a timeout, a cancellation and a non-zero exit all look the same to callers: no
  // output, even if a version was printed before the failure.
  if (!r || r->timed_out || r->cancelled || r->exit_code != 0) return std::nullopt;
  return std::make_pair(std::move(r->out.data), std::move(r->err.data));
}

bool is_strip_char(char c) { return c == '(' || c == ')' || c == ',' || c == ';'; }

// Splits valid UTF-8 at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view s) {
  // The pieces are views into `s`, so the text must outlive them. For " a b" the outer loop skips
  // to index 1, the inner loop stops at 2 and "a" is stored; the next round stores "b".
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::string_view rest = s.substr(i);
    std::string_view trimmed = uni::trim_start(rest);
    i += rest.size() - trimmed.size();
    // Only trailing white space was left; without this exit an empty piece would be added.
    if (i >= s.size()) break;
    // Find the end of the piece: the first white-space character.
    std::size_t j = i;
    while (j < s.size()) {
      std::string_view tail = s.substr(j);
      // `trim_start` shortens the tail only when its first character is white space, which makes
      // it the test for the end of a piece.
      if (uni::trim_start(tail).size() != tail.size()) break;
      // Advance one character.
      std::size_t step = 1;
      while (j + step < s.size() && !uni::is_char_boundary(s, j + step)) ++step;
      // Moving by whole characters keeps every tail valid UTF-8; stopping inside a multi-byte
      // character would hand `trim_start` a broken sequence.
      j += step;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_version_text(const std::string& output) {
  std::string text = uni::from_utf8_lossy(output);
  // In "uv 0.5.11 (c4d0caaee 2024-12-19)" the piece "uv" fails the first-character test and
  // "0.5.11" is returned before the bracketed part is looked at. "(3.12.1)," is stripped to
  // "3.12.1" first, and "v20" is passed over because it has no dot.
  for (std::string_view piece : split_white_space(text)) {
    while (!piece.empty() && is_strip_char(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_strip_char(piece.back())) piece.remove_suffix(1);
    if (piece.empty()) continue;
    char c = piece.front();
    if (!((c >= '0' && c <= '9') || c == 'v')) continue;
    if (piece.find('.') == std::string_view::npos) continue;
    return std::string(piece);
  }
  return std::nullopt;
}

std::string bun_version_form(std::string version) {
  if (version.starts_with('v')) return version;
  return "v" + version;
}

std::optional<RuntimeInfo> probe(const std::string& program, const std::vector<std::string>& arguments) {
  auto outputs = run_probe(program, arguments);
  if (!outputs) return std::nullopt;
  std::string out = uni::from_utf8_lossy(outputs->first);
  std::string text(uni::trim(out));
  // Only blank stdout leads to stderr. If stdout holds text without a version, the result is none
  // and stderr is not consulted.
  if (text.empty()) {
    std::string err = uni::from_utf8_lossy(outputs->second);
    text = std::string(uni::trim(err));
  }
  if (text.empty()) return std::nullopt;
  auto version = parse_version_text(text);
  if (!version) return std::nullopt;
  return RuntimeInfo{program, std::move(*version), false};
}

std::optional<std::pair<std::string, std::string>> parse_python_probe_output(const std::string& stdout_text) {
  std::string text = uni::from_utf8_lossy(stdout_text);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // `start` may equal the size: text ending in a newline then yields one last empty line, which
  // the scan below skips, and the missing newline ends the loop.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = nl == std::string::npos ? std::string_view(text).substr(start)
                                                    : std::string_view(text).substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Going backwards lets noise before or after the answer be ignored: a line that is not JSON, or
  // has the wrong shape, just moves the scan one line up.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = uni::trim(*it);
    if (line.empty()) continue;
    auto doc = base::json::parse_doc(line);
    if (!doc) continue;
    if (doc->is_array()) {
      if (doc->size() == 2 && (*doc)[0].is_string() && (*doc)[1].is_string()) {
        return std::make_pair((*doc)[0].get<std::string>(), (*doc)[1].get<std::string>());
      }
      continue;
    }
    if (!doc->is_object()) continue;
    std::optional<std::string> executable, version;
    bool usable = true;
    for (auto m = doc->begin(); m != doc->end() && usable; ++m) {
      std::optional<std::string>* slot = nullptr;
      if (m.key() == "executable") slot = &executable;
      if (m.key() == "version") slot = &version;
      if (slot == nullptr) continue;
      // A slot that is already filled means the key came twice. That, or a value that is not a
      // string, rejects the whole line rather than picking one of the values.
      if (slot->has_value() || !m.value().is_string()) {
        usable = false;
        break;
      }
      *slot = m.value().get<std::string>();
    }
    if (usable && executable && version) return std::make_pair(std::move(*executable), std::move(*version));
  }
  return std::nullopt;
}

namespace {

std::optional<RuntimeInfo> detect_python_named(const std::string& name) {
  auto outputs = run_probe(name, {"-c", kPythonProbeScript});
  if (!outputs) return std::nullopt;
  auto parsed = parse_python_probe_output(outputs->first);
  if (!parsed) return std::nullopt;
  auto& [executable, version] = *parsed;
  // The dot must directly follow the 3: "3.13.0rc1" passes, while "3", "30.1" and "2.7.18" are
  // refused.
  if (version.size() < 2 || !version.starts_with("3.")) return std::nullopt;
  std::error_code ec;
  fs::path path = fs::canonical(fs::path(executable), ec);
  // If the path cannot be resolved, the reported one is kept and the existence check decides. An
  // empty `sys.executable` ends there as not found.
  if (ec) path = fs::path(executable);
  if (!path_exists(path)) return std::nullopt;
  std::string lowered = path.native();
  // The fragment searched for below is lower case with backslashes, so the copy is brought into
  // that form first. `path` itself stays untouched and is what gets returned.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  if (lowered.find("\\appdata\\local\\microsoft\\windowsapps\\") != std::string::npos) return std::nullopt;
  return RuntimeInfo{uni::from_utf8_lossy(path.native()), std::move(version), false};
}

std::optional<RuntimeInfo> private_probe(const fs::path& file) {
  if (!path_exists(file)) return std::nullopt;
  auto info = probe(uni::from_utf8_lossy(file.native()), {"--version"});
  // `probe` reports `is_private` as false, so the mark has to be set afterwards.
  if (info) info->is_private = true;
  return info;
}

}  // namespace

std::optional<RuntimeInfo> detect_python() {
  for (const char* name : {"python3", "python"}) {
    // A `python3` that is refused, for example because it reports 2.7.18, does not end the search;
    // `python` is still tried.
    if (auto info = detect_python_named(name)) return info;
  }
  return std::nullopt;
}

std::optional<RuntimeInfo> detect_bun() {
  auto info = probe("bun", {"--version"});
  if (info) info->version = bun_version_form(std::move(info->version));
  return info;
}

std::optional<RuntimeInfo> detect_uv() { return probe("uv", {"--version"}); }

std::optional<RuntimeInfo> detect_node() { return probe("node", {"--version"}); }

std::optional<RuntimeInfo> detect_private_uv(const std::optional<fs::path>& bin_dir) {
  if (!bin_dir) return std::nullopt;
  return private_probe(*bin_dir / "uv");
}

std::optional<RuntimeInfo> detect_private_bun(const std::optional<fs::path>& bin_dir) {
  if (!bin_dir) return std::nullopt;
  auto info = private_probe(*bin_dir / "bun");
  if (info) info->version = bun_version_form(std::move(info->version));
  return info;
}

std::optional<RuntimeInfo> detect_private_python(const std::optional<fs::path>& bin_dir) {
  if (!bin_dir) return std::nullopt;
  // For "/opt/app/bin" the root is "/opt/app". A directory without a usable parent, such as "/" or
  // the relative "bin", serves as the root itself.
  fs::path root = bin_dir->has_parent_path() && bin_dir->parent_path() != *bin_dir ? bin_dir->parent_path() : *bin_dir;
  for (const char* name : {"python3", "python"}) {
    if (auto info = private_probe(root / "runtime" / "python" / "bin" / name)) return info;
  }
  return std::nullopt;
}

std::optional<fs::path> infer_bin_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  if (!exe.has_parent_path() || exe.parent_path() == exe) return std::nullopt;
  return exe.parent_path();
}

namespace {

// The set-once cell. `ready` is read without the lock on the fast path; the mutex serialises the
// first detection so that concurrent first callers wait for it and then read the same value.
struct DetectionCache {
  std::mutex mu;
  std::atomic<bool> ready{false};
  DetectedRuntimes value;
  std::atomic<int> runs{0};
};

DetectionCache& cache() {
  static DetectionCache* c = new DetectionCache();  // never destroyed: probe threads may outlive exit
  return *c;
}

std::expected<DetectedRuntimes, std::string> run_detection(const std::optional<fs::path>& bin_dir) {
  DetectedRuntimes d;
  using Probe = std::optional<RuntimeInfo> (*)(const std::optional<fs::path>&);
  // Started in this order and joined in the same order; each thread writes only its own slot.
  std::array<std::pair<Probe, std::optional<RuntimeInfo>*>, 7> probes{{
      {&detect_private_bun, &d.private_bun},
      {&detect_private_python, &d.private_python},
      {&detect_private_uv, &d.private_uv},
      {[](const std::optional<fs::path>&) { return detect_node(); }, &d.node},
      {[](const std::optional<fs::path>&) { return detect_bun(); }, &d.bun},
      {[](const std::optional<fs::path>&) { return detect_python(); }, &d.python},
      {[](const std::optional<fs::path>&) { return detect_uv(); }, &d.uv},
  }};
  std::vector<std::thread> threads;
  // Room for all seven is reserved up front, so adding a thread never has to grow the vector.
  threads.reserve(probes.size());
  bool spawn_failed = false;
  for (auto& [fn, slot] : probes) {
    try {
      threads.emplace_back([fn = fn, slot = slot, &bin_dir] {
        try {
          *slot = fn(bin_dir);
        } catch (...) {
          *slot = std::nullopt;  // a probe that ends abnormally contributes nothing
        }
      });
    } catch (const std::system_error&) {
      // The threads already running are still joined below, because they write into `d` and read
      // `bin_dir`; destroying a joinable `std::thread` would also terminate the process.
      spawn_failed = true;
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (spawn_failed) return std::unexpected(std::string(kFailedToSpawnThread));
  return d;
}

}  // namespace

std::expected<DetectedRuntimes, std::string> DetectedRuntimes::detect(const std::optional<fs::path>& bin_dir) {
  DetectionCache& c = cache();
  if (c.ready.load(std::memory_order_acquire)) return c.value;
  // The lock is held for the whole detection. One lookup may try two Python names in turn, so with
  // 15 s per probe waiting callers can be held for about 30 s, plus the time taken to stop hung
  // programs.
  std::lock_guard lock(c.mu);
  // Callers that waited for the lock find the value here; without this second look each of them
  // would detect again.
  if (c.ready.load(std::memory_order_acquire)) return c.value;
  c.runs.fetch_add(1);
  auto d = run_detection(bin_dir);
  // `ready` stays false on failure, so the next caller starts over. The attempt has been counted
  // all the same.
  if (!d) return d;
  c.value = std::move(*d);
  // Must come after the value is written: the release store pairs with the acquire load above, so
  // whoever sees true also sees the complete value.
  c.ready.store(true, std::memory_order_release);
  return c.value;
}

namespace testing {

// Call it only while no other thread is inside `detect`, whose fast path copies the value without
// taking the lock. The run counter is not reset, so tests compare it with an earlier reading.
void reset_detection_cache() {
  DetectionCache& c = cache();
  std::lock_guard lock(c.mu);
  c.ready.store(false, std::memory_order_release);
  c.value = DetectedRuntimes{};
}

int detection_count() { return cache().runs.load(); }

}  // namespace testing

}  // namespace quorvane::tools::runtime_detection

#pragma once
// The four public Python package indexes that uv package commands may use, and the user-wide health
// record of each ("pypi-index-health.json"): candidates, the state file with its strict reader, the
// network fingerprint that invalidates stored measurements, the due rule for a new probe round,
// how a probe outcome is recorded, and the ranking that turns health into an order of preference.
//
// Nothing here fails towards the caller: a file that cannot be read counts as absent, and write
// failures come back as text for the caller to ignore. No lock guards the file; the last writer wins,
// but every write replaces the file atomically (temporary file + rename), so a reader never sees
// half a state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::base::http {
struct Error;
}

namespace quorvane::tools::python_runtime {

// One known index (memory only).
struct PackageIndexCandidate {
  std::string id;             // links the candidate to its health record
  std::string index_url;      // Simple-API base URL, no trailing slash
  std::string region_hint;    // informational; copied into the health record
  std::uint8_t priority = 0;  // lower is preferred; the ranking's last tie-breaker

  friend bool operator==(const PackageIndexCandidate&, const PackageIndexCandidate&) = default;
};

// The health of one index, as stored in `sources` (keys in this order).
struct SourceHealthRecord {
  std::string id;
  std::string index_url;
  std::string region_hint;
  std::uint8_t priority = 0;
  std::optional<std::string> last_probe_status;  // "success", "http-error", "network-error"
  std::optional<std::uint16_t> last_http_status;
  std::optional<std::uint64_t> last_ttfb_ms;
  std::optional<std::uint64_t> last_total_ms;
  std::optional<std::uint64_t> last_download_signal_ms;
  std::optional<std::uint64_t> last_success_at;
  std::optional<std::uint64_t> last_failure_at;
  std::optional<std::string> last_failure_class;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const SourceHealthRecord&, const SourceHealthRecord&) = default;
};

// The whole content of "pypi-index-health.json".
struct GlobalIndexHealthState {
  std::uint32_t version = 1;
  std::string network_fingerprint_hash;
  std::vector<std::string> probe_target_projects;
  std::optional<std::uint64_t> probed_at;   // Unix seconds of the last probe round
  std::vector<SourceHealthRecord> sources;  // in the order the records were added

  friend bool operator==(const GlobalIndexHealthState&, const GlobalIndexHealthState&) = default;
};

// The result of probing one index. `failure_class` is present exactly when the probe failed.
struct ProbeOutcome {
  std::optional<std::uint16_t> http_status;
  std::optional<std::uint64_t> ttfb_ms;
  std::optional<std::uint64_t> total_ms;
  std::optional<std::uint64_t> download_signal_ms;
  std::optional<std::string> failure_class;

  friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

inline constexpr std::string_view kGlobalIndexHealthFileName = "pypi-index-health.json";
// Stored measurements older than this are re-measured by the next refresh.
inline constexpr std::uint64_t kIndexProbeIntervalSecs = 86400;

// Environment variables that replace the built-in base URL of one candidate (a loopback fake index
// in tests, a company mirror for a user): QUORVANE_PACKAGE_INDEX_TUNA, _USTC, _ALIYUN, _PYPI.
// A set, non-empty value is used with its trailing "/" removed.
inline constexpr std::string_view kPackageIndexUrlEnvPrefix = "QUORVANE_PACKAGE_INDEX_";

// "tuna", "ustc", "aliyun", "pypi" with priorities 0 to 3, in that order.
std::vector<PackageIndexCandidate> default_public_index_candidates();

// ~/.quorvane/pypi-index-health.json (HOME, else USERPROFILE); the system temporary directory
// joined with the file name when neither is set.
std::filesystem::path global_index_health_path();

// SipHash-1-3 (zero key) over HTTP_PROXY, HTTPS_PROXY, NO_PROXY and the host name, each followed
// by 0xFF; 16 lowercase hexadecimal digits.
std::string network_fingerprint_hash();

// Version 1, the fingerprint, the built-in probe projects, never probed, one fresh record per
// candidate in candidate order.
GlobalIndexHealthState fresh_global_index_health_state(const std::vector<PackageIndexCandidate>& candidates,
                                                       std::string_view fingerprint);

// A record for the candidate with every measurement absent and no failures.
SourceHealthRecord fresh_source_health_record(const PackageIndexCandidate& candidate);

// Appends a fresh record for every candidate whose id no record has; never changes or removes one.
void ensure_health_candidates(GlobalIndexHealthState& state, const std::vector<PackageIndexCandidate>& candidates);

// True when a stored state may be kept: version 1 and the same fingerprint.
bool health_state_is_current(const GlobalIndexHealthState& state, std::string_view fingerprint);

// True when a probe round is due at `now_secs`: never probed, or more than 86400 s since `probed_at`.
bool health_probes_due(const GlobalIndexHealthState& state, std::uint64_t now_secs);

// Records one probe outcome in the record (timings copied, absent ones clearing the stored ones).
void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome);
void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome, std::uint64_t now_secs);

// The candidates in order of preference from the records (record order, scores, 150 ms window,
// priority). A candidate without a record is left out; a record without a candidate is skipped.
std::vector<PackageIndexCandidate> ranked_candidates(const std::vector<SourceHealthRecord>& records,
                                                     const std::vector<PackageIndexCandidate>& candidates);

// The ranking score of one record (status bonus, failures, time and download penalties).
std::int64_t health_score(const SourceHealthRecord& record);

// "not-found" (404), "rate-limit" (429), "server" (5xx), else "http".
std::string classify_http_failure(std::uint16_t status);

// "timeout", "dns", "tls", "connect" or "network" for a request that got no usable response.
std::string classify_request_error(const base::http::Error& error);

// Unix seconds of the wall clock; 0 before the epoch.
std::uint64_t index_clock_now_secs();

// The state file's text: pretty-printed JSON (two spaces), keys in declaration order, a final line feed.
std::string serialize_global_index_health_state(const GlobalIndexHealthState& state);

// Strict reading of the state file's text (object or array forms); none when it breaks any rule.
std::optional<GlobalIndexHealthState> parse_global_index_health_state(std::string_view text);

// Reads and parses the state file; none when it is missing, unreadable or invalid.
std::optional<GlobalIndexHealthState> read_json_file(const std::filesystem::path& path);

// Writes the state when its text differs from the file (parent directories created, temporary file
// + rename). The error text is "failed to create parent dir: {}" or "failed to write {}: {}".
std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const GlobalIndexHealthState& state);

}  // namespace quorvane::tools::python_runtime

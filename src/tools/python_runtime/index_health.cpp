/*
 * Ranks four public Python package indexes by stored probe measurements. Candidates come from a
 * built-in table with environment overrides and are tied to health records by id alone. A state
 * file is parsed strictly, and its version and network fingerprint decide whether its measurements
 * still count; probe outcomes then update single records. Ranking scores each record but returns
 * the matching candidate, so the URL and priority stored in the file do not affect the result.
 * Status words such as "success" are compared literally by the score, so they must change in both
 * places. No state is kept between calls.
 */
#include "tools/python_runtime/index_health.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <limits>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "base/hash.hpp"
#include "base/http.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "tools/python_runtime/index_state_file.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools::python_runtime {

namespace json = base::json;

namespace {

// The id links a candidate to its stored record, so changing one would orphan the measurements on
// disk. A row's position in the table becomes its priority, so reordering rows changes how ties
// are decided.
struct BuiltinIndex {
  std::string_view id;
  std::string_view default_url;
  std::string_view env_suffix;
  std::string_view region_hint;
};

// The product's base URLs of the Simple API of each index; see kPackageIndexUrlEnvPrefix.
constexpr BuiltinIndex kBuiltinIndexes[] = {
    {"tuna", "https://pypi.tuna.tsinghua.edu.cn/simple", "TUNA", "cn-mainland"},
    {"ustc", "https://mirrors.ustc.edu.cn/pypi/simple", "USTC", "cn-mainland"},
    {"aliyun", "https://mirrors.aliyun.com/pypi/simple", "ALIYUN", "cn-mainland"},
    {"pypi", "https://pypi.org/simple", "PYPI", "global"},
};

std::string configured_index_url(const BuiltinIndex& index) {
  std::string name = std::string(kPackageIndexUrlEnvPrefix) + std::string(index.env_suffix);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::string(index.default_url);
  // Strips every trailing slash, so "simple//" becomes "simple". A value made only of slashes
  // shrinks to nothing and falls back to the built-in URL below.
  std::string url = value;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? std::string(index.default_url) : url;
}

// An environment value as fingerprint text: empty when unset or not valid UTF-8.
std::string fingerprint_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::string_view text(value);
  // Valid UTF-8 never contains the byte 0xFF, so this check is what lets network_fingerprint_hash
  // use 0xFF as an unambiguous separator.
  return base::unicode::is_valid_utf8(text) ? std::string(text) : std::string();
}

std::string fingerprint_host_name() {
  // The last byte of the zeroed buffer is held back from gethostname, so the text stays terminated
  // even when a long name is cut off.
  char buf[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string_view text(buf);
  return base::unicode::is_valid_utf8(text) ? std::string(text) : std::string();
}

// ---- JSON form --------------------------------------------------------------------------------

template <class T>
json::Doc health_nullable(const std::optional<T>& v) {
  return v ? json::Doc(*v) : json::Doc(nullptr);
}

// The order of these assignments is the order of the keys in the file; keep it in step with the
// field list in read_source_record.
json::Doc health_record_doc(const SourceHealthRecord& r) {
  json::Doc d = json::Doc::object();
  d["id"] = r.id;
  d["index_url"] = r.index_url;
  d["region_hint"] = r.region_hint;
  d["priority"] = r.priority;
  d["last_probe_status"] = health_nullable(r.last_probe_status);
  d["last_http_status"] = health_nullable(r.last_http_status);
  d["last_ttfb_ms"] = health_nullable(r.last_ttfb_ms);
  d["last_total_ms"] = health_nullable(r.last_total_ms);
  d["last_download_signal_ms"] = health_nullable(r.last_download_signal_ms);
  d["last_success_at"] = health_nullable(r.last_success_at);
  d["last_failure_at"] = health_nullable(r.last_failure_at);
  d["last_failure_class"] = health_nullable(r.last_failure_class);
  d["consecutive_failures"] = r.consecutive_failures;
  return d;
}

// An unsigned integer no wider than `max` ("u8", "u16").
json::Result<std::uint64_t> read_health_narrow_uint(const json::Doc& v, std::uint64_t max, std::string_view expected) {
  auto n = json::read_u64(v);
  if (!n) return n;
  // The limit is checked before the callers narrow the value: 256 cast to eight bits would become
  // 0, the most preferred priority.
  if (*n > max) return std::unexpected(json::invalid_value(v, expected));
  return n;
}

json::Status read_source_record(const json::Doc& v, SourceHealthRecord& r) {
  auto priority = [&](const json::Doc& p) -> json::Status {
    auto n = read_health_narrow_uint(p, 0xFF, "u8");
    if (!n) return std::unexpected(n.error());
    r.priority = static_cast<std::uint8_t>(*n);
    return {};
  };
  auto http_status = [&](const json::Doc& p) -> json::Status {
    if (p.is_null()) {
      r.last_http_status.reset();
      return {};
    }
    auto n = read_health_narrow_uint(p, 0xFFFF, "u16");
    if (!n) return std::unexpected(n.error());
    r.last_http_status = static_cast<std::uint16_t>(*n);
    return {};
  };
  using F = json::Field<json::Doc>;
  // A field's place in this list is also its position in the array form, so inserting one in the
  // middle would change the meaning of existing arrays.
  return json::read_record<json::Doc>(v, {.expected = "struct SourceHealthRecord"},
                                      {
                                          F("id", &r.id),
                                          F("index_url", &r.index_url),
                                          F("region_hint", &r.region_hint),
                                          F("priority", F::Custom(priority)),
                                          F("last_probe_status", &r.last_probe_status),
                                          F("last_http_status", F::Custom(http_status), json::Absent::OptionalKey),
                                          F("last_ttfb_ms", &r.last_ttfb_ms),
                                          F("last_total_ms", &r.last_total_ms),
                                          F("last_download_signal_ms", &r.last_download_signal_ms),
                                          F("last_success_at", &r.last_success_at),
                                          F("last_failure_at", &r.last_failure_at),
                                          F("last_failure_class", &r.last_failure_class),
                                          F("consecutive_failures", &r.consecutive_failures),
                                      });
}

// The version is only stored here, so a file with version 2 still parses; health_state_is_current
// is what turns it down.
json::Status read_health_state(const json::Doc& v, GlobalIndexHealthState& s) {
  auto sources = [&](const json::Doc& list) -> json::Status {
    s.sources.clear();
    return json::read_sequence<json::Doc>(list, [&](const json::Doc& item) -> json::Status {
      // A new record for each entry keeps optional values of one entry from showing up in the
      // next. The first bad entry ends the read, so a single broken record refuses the whole
      // state.
      SourceHealthRecord record;
      if (auto st = read_source_record(item, record); !st) return st;
      s.sources.push_back(std::move(record));
      return {};
    });
  };
  using F = json::Field<json::Doc>;
  return json::read_record<json::Doc>(v, {.expected = "struct GlobalIndexHealthState"},
                                      {
                                          F("version", &s.version),
                                          F("network_fingerprint_hash", &s.network_fingerprint_hash),
                                          F("probe_target_projects", &s.probe_target_projects),
                                          F("probed_at", &s.probed_at),
                                          F("sources", F::Custom(sources)),
                                      });
}

// ---- Ranking ----------------------------------------------------------------------------------

constexpr std::uint64_t kNoTotalTieKey = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// The window is inclusive: totals of 1000 and 1150 ms tie, 1000 and 1151 ms do not.
constexpr std::uint64_t kTieWindowMs = 150;

// The pointer refers into the caller's candidates, which must stay in place until the result is
// copied out. The tie key is the total time, or kNoTotalTieKey when none was measured, which puts
// such an entry behind any realistic time at equal score.
struct RankedEntry {
  const PackageIndexCandidate* candidate;
  std::int64_t score;
  std::uint64_t tie_key;
};

// Whether `a` goes before `b`. Not transitive (the tie window), so only the insertion sort below
// gives a defined order.
bool goes_before(const RankedEntry& a, const RankedEntry& b) {
  if (a.score != b.score) return a.score > b.score;
  // Subtracts the smaller key from the larger because unsigned subtraction would otherwise wrap.
  // Two entries without a total get gap 0 and fall through to the priority.
  std::uint64_t gap = a.tie_key > b.tie_key ? a.tie_key - b.tie_key : b.tie_key - a.tie_key;
  if (gap > kTieWindowMs) return a.tie_key < b.tie_key;
  return a.candidate->priority < b.candidate->priority;
}

}  // namespace

std::vector<PackageIndexCandidate> default_public_index_candidates() {
  std::vector<PackageIndexCandidate> out;
  std::uint8_t priority = 0;
  for (const auto& index : kBuiltinIndexes) {
    out.push_back({std::string(index.id), configured_index_url(index), std::string(index.region_hint), priority++});
  }
  return out;
}

std::filesystem::path global_index_health_path() {
  if (auto p = util::quorvane_user_dir(std::string(kGlobalIndexHealthFileName))) return *p;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / std::string(kGlobalIndexHealthFileName);
}

std::string network_fingerprint_hash() {
  std::string bytes;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"}) {
    bytes += fingerprint_env_text(name);
    // A separator follows even an empty value, so the same text in another variable gives other
    // bytes: "a" as HTTP_PROXY yields a FF FF FF, as NO_PROXY FF FF a FF. Changing the order of
    // the names changes the hash and makes stored states count as outdated.
    bytes += '\xFF';
  }
  bytes += fingerprint_host_name();
  bytes += '\xFF';
  return base::siphash13_hex16(bytes);
}

SourceHealthRecord fresh_source_health_record(const PackageIndexCandidate& candidate) {
  SourceHealthRecord r;
  r.id = candidate.id;
  r.index_url = candidate.index_url;
  r.region_hint = candidate.region_hint;
  r.priority = candidate.priority;
  return r;
}

GlobalIndexHealthState fresh_global_index_health_state(const std::vector<PackageIndexCandidate>& candidates,
                                                       std::string_view fingerprint) {
  GlobalIndexHealthState s;
  s.version = 1;
  s.network_fingerprint_hash = std::string(fingerprint);
  s.probe_target_projects = {"pip", "packaging", "setuptools"};
  for (const auto& c : candidates) s.sources.push_back(fresh_source_health_record(c));
  return s;
}

// Matching by id alone means a stored record keeps its old URL and priority even when the
// candidate now has others. New records go to the end because ranked_candidates starts from record
// order.
void ensure_health_candidates(GlobalIndexHealthState& state, const std::vector<PackageIndexCandidate>& candidates) {
  for (const auto& c : candidates) {
    bool known = std::any_of(state.sources.begin(), state.sources.end(),
                             [&](const SourceHealthRecord& r) { return r.id == c.id; });
    if (!known) state.sources.push_back(fresh_source_health_record(c));
  }
}

bool health_state_is_current(const GlobalIndexHealthState& state, std::string_view fingerprint) {
  return state.version == 1 && state.network_fingerprint_hash == fingerprint;
}

bool health_probes_due(const GlobalIndexHealthState& state, std::uint64_t now_secs) {
  if (!state.probed_at) return true;
  // A probed_at ahead of the clock counts as age 0; plain unsigned subtraction would wrap to a
  // huge age and start a round at once.
  std::uint64_t age = now_secs > *state.probed_at ? now_secs - *state.probed_at : 0;
  return age > kIndexProbeIntervalSecs;
}

void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome) {
  apply_probe_outcome(record, outcome, index_clock_now_secs());
}

void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome, std::uint64_t now_secs) {
  // The measurements are replaced before the branch, so they describe the latest probe whether it
  // worked or not. Of the two timestamps only the matching one is set below, so the last success
  // stays known after a failure and the other way round.
  record.last_http_status = outcome.http_status;
  record.last_ttfb_ms = outcome.ttfb_ms;
  record.last_total_ms = outcome.total_ms;
  record.last_download_signal_ms = outcome.download_signal_ms;
  if (!outcome.failure_class) {
    record.last_probe_status = "success";
    record.last_success_at = now_secs;
    record.last_failure_class.reset();
    record.consecutive_failures = 0;
    return;
  }
  // A failure with status 503 becomes "http-error"; one without a status, or with 302, becomes
  // "network-error".
  bool http_error = outcome.http_status && *outcome.http_status >= 400;
  record.last_probe_status = http_error ? "http-error" : "network-error";
  record.last_failure_at = now_secs;
  record.last_failure_class = outcome.failure_class;
}

// Higher is better. A success with 1000 ms total and a 400 ms download signal scores 10000 - 1000
// - 200 = 8800. A record without status or timings scores 0 - 2000 - 1000 = -3000, so an
// unmeasured index ranks above one with a recorded network error and no timings.
std::int64_t health_score(const SourceHealthRecord& record) {
  std::int64_t bonus = 0;
  if (record.last_probe_status == "success") {
    bonus = 10000;
  } else if (record.last_probe_status == "http-error") {
    bonus = -2000;
  } else if (record.last_probe_status == "network-error") {
    bonus = -3000;
  }
  // The cap is applied before the cast, so a stored value beyond the signed range becomes 10000
  // instead of a negative penalty.
  std::int64_t time_penalty =
      record.last_total_ms ? static_cast<std::int64_t>(std::min<std::uint64_t>(*record.last_total_ms, 10000)) : 2000;
  std::int64_t download_penalty =
      record.last_download_signal_ms
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(*record.last_download_signal_ms, 10000) / 2)
          : 1000;
  return bonus - 1000 * static_cast<std::int64_t>(record.consecutive_failures) - time_penalty - download_penalty;
}

std::vector<PackageIndexCandidate> ranked_candidates(const std::vector<SourceHealthRecord>& records,
                                                     const std::vector<PackageIndexCandidate>& candidates) {
  std::vector<RankedEntry> entries;
  // Walking the records makes their order the starting order of the sort, and two records with one
  // id yield the candidate twice.
  for (const auto& record : records) {
    auto it = std::find_if(candidates.begin(), candidates.end(),
                           [&](const PackageIndexCandidate& c) { return c.id == record.id; });
    if (it == candidates.end()) continue;
    entries.push_back({&*it, health_score(record), record.last_total_ms.value_or(kNoTotalTieKey)});
  }
  // Straight insertion: each entry moves forward while it goes before the one directly ahead.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // An entry stops at the first neighbour it does not beat, even if it would beat one further
    // ahead. std::sort cannot replace this, since it requires a strict weak ordering.
    for (std::size_t j = i; j > 0 && goes_before(entries[j], entries[j - 1]); --j) {
      std::swap(entries[j], entries[j - 1]);
    }
  }
  std::vector<PackageIndexCandidate> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(*e.candidate);
  return out;
}

std::string classify_http_failure(std::uint16_t status) {
  if (status == 404) return "not-found";
  if (status == 429) return "rate-limit";
  if (status >= 500 && status <= 599) return "server";
  return "http";
}

// Evidence is tried from the time limit through the curl code and the error kind to the message
// text, and the first match wins. Only a connect failure gets as far as the text.
std::string classify_request_error(const base::http::Error& error) {
  using base::http::ErrorKind;
  // Any of the time limits, the connect limit included.
  if (error.kind == ErrorKind::Timeout || error.curl_code == CURLE_OPERATION_TIMEDOUT) return "timeout";
  switch (error.curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return "tls";
    default:
      break;
  }
  if (error.kind == ErrorKind::Tls) return "tls";
  if (error.kind == ErrorKind::Connect) {
    // Another failure while connecting: the message decides, as for a proxy that cannot resolve.
    const std::string& text = error.message;
    // DNS words come first, so a message that also mentions a certificate is still "dns".
    if (base::unicode::contains_ascii_ci(text, "dns") ||
        base::unicode::contains_ascii_ci(text, "name or service not known")) {
      return "dns";
    }
    if (base::unicode::contains_ascii_ci(text, "certificate") || base::unicode::contains_ascii_ci(text, "tls") ||
        base::unicode::contains_ascii_ci(text, "ssl")) {
      return "tls";
    }
    return "connect";
  }
  return "network";
}

std::uint64_t index_clock_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A negative count would turn into a huge unsigned time and make stored probes look long
  // overdue.
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

// Equal states give equal text, which write_json_file needs for leaving an unchanged file alone.
std::string serialize_global_index_health_state(const GlobalIndexHealthState& state) {
  json::Doc d = json::Doc::object();
  d["version"] = state.version;
  d["network_fingerprint_hash"] = state.network_fingerprint_hash;
  d["probe_target_projects"] = state.probe_target_projects;
  d["probed_at"] = health_nullable(state.probed_at);
  json::Doc sources = json::Doc::array();
  for (const auto& r : state.sources) sources.push_back(health_record_doc(r));
  d["sources"] = std::move(sources);
  return json::dump_pretty(d, 2) + "\n";
}

std::optional<GlobalIndexHealthState> parse_global_index_health_state(std::string_view text) {
  auto doc = json::parse_doc(text);
  // Text that is not JSON is dropped here without a log line; JSON of the wrong shape is logged
  // below at debug level.
  if (!doc) return std::nullopt;
  GlobalIndexHealthState state;
  state.sources.clear();
  if (auto st = read_health_state(*doc, state); !st) {
    spdlog::debug("package index health file ignored: {}", st.error().message);
    return std::nullopt;
  }
  return state;
}

std::optional<GlobalIndexHealthState> read_json_file(const std::filesystem::path& path) {
  auto text = read_index_state_text(path);
  if (!text) return std::nullopt;
  return parse_global_index_health_state(*text);
}

std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                 const GlobalIndexHealthState& state) {
  return write_index_state_text(path, serialize_global_index_health_state(state));
}

}  // namespace quorvane::tools::python_runtime

/*
 * Measures how quickly each package index answers and keeps the results in a health file. A
 * refresh loads the stored state and returns it unchanged if no round is due; otherwise it probes
 * the candidates, folds the outcomes into their records, stamps the round and saves. Probing an
 * index means fetching a few project pages, timing a small download linked from each, and reducing
 * the samples to one outcome. The two refresh functions share these steps but differ in whether
 * the indexes are probed in turn or at once, and in what happens when no client can be built.
 * Cancelling the token drops the round before anything is changed or saved.
 */
#include "tools/python_runtime/index_probe.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "base/http.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"

namespace quorvane::tools::python_runtime {

namespace http = base::http;

namespace {

// A page is an index listing; anything beyond this is not one worth timing.
constexpr std::size_t kMaxIndexPageBytes = 64u << 20;

using ProbeClock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measurement. Parts of a
// millisecond are cut off, so a very quick answer reads as 0.
std::uint64_t probe_elapsed_ms(ProbeClock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ProbeClock::now() - start).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The comparison subtracts instead of adding, so the check itself cannot overflow. With a two
// below the maximum and b = 5, a is larger than the maximum minus 5, and the result is the
// maximum.
std::uint64_t probe_saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Returns a view into the caller's text, which must stay alive while the result is used. Text made
// only of slashes becomes empty.
std::string_view strip_index_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

http::Request index_page_request(const ProbeHttpClient& client, std::string url) {
  http::Request req;
  req.url = std::move(url);
  req.follow_redirects = true;  // mirrors may send pages and files elsewhere (at most 10 hops, http/https)
  req.timeouts.connect = client.limits.connect;
  // A concurrent probe has one limit for the whole exchange. A blocking one limits the head and
  // the body separately, so a slow head does not use up the time for the body.
  if (client.mode == ProbeClientMode::Concurrent) {
    req.timeouts.total = client.limits.request;
  } else {
    req.timeouts.head = client.limits.request;
    req.timeouts.body = client.limits.request;
  }
  return req;
}

ProbeOutcome probe_index(const ProbeHttpClient& client, const PackageIndexCandidate& candidate) {
  std::string base(strip_index_trailing_slashes(candidate.index_url));
  std::vector<ProbeOutcome> samples;
  std::vector<std::string> failures;
  // One failed project does not end the probe. Both lists keep project order, which the summary
  // relies on when it picks the first failure.
  for (auto project : kProbeTargetProjects) {
    auto result = probe_project_page_async(client, base, project);
    if (auto* sample = std::get_if<ProbeOutcome>(&result)) {
      samples.push_back(std::move(*sample));
    } else {
      failures.push_back(std::move(std::get<std::string>(result)));
    }
  }
  auto outcome = summarize_probe_outcomes(samples, failures);
  spdlog::debug("package index probe {}: {}", candidate.id,
                outcome.failure_class ? *outcome.failure_class : std::string("success"));
  return outcome;
}

// Loads the stored state, or starts afresh when it is missing, invalid or from another network.
GlobalIndexHealthState load_current_health_state(const std::vector<PackageIndexCandidate>& candidates) {
  auto stored = read_json_file(global_index_health_path());
  GlobalIndexHealthState state;
  // Version 0 makes a state that was not read from a file fail the check below, so it takes the
  // same path as an outdated one.
  state.version = 0;
  if (stored) state = std::move(*stored);
  auto fingerprint = network_fingerprint_hash();
  if (health_state_is_current(state, fingerprint)) {
    ensure_health_candidates(state, candidates);
  } else {
    state = fresh_global_index_health_state(candidates, fingerprint);
  }
  return state;
}

void apply_probe_outcomes(GlobalIndexHealthState& state,
                          const std::vector<std::pair<std::string, ProbeOutcome>>& pairs) {
  // Read once, so that records updated in the same round carry the same time.
  std::uint64_t now = index_clock_now_secs();
  for (const auto& [id, outcome] : pairs) {
    auto it = std::find_if(state.sources.begin(), state.sources.end(),
                           [&](const SourceHealthRecord& r) { return r.id == id; });
    // An outcome whose id has no record is skipped; no record is created here.
    if (it != state.sources.end()) apply_probe_outcome(*it, outcome, now);
  }
}

void save_health_state(const GlobalIndexHealthState& state) {
  auto path = global_index_health_path();
  // A failed write is only logged, because the caller still holds the state and can decide from
  // it. The next run then sees the older file.
  if (auto written = write_json_file(path, state); !written) {
    spdlog::debug("package index health not saved: {}", written.error());
  }
}

}  // namespace

std::optional<ProbeHttpClient> build_probe_client(ProbeClientMode mode, const IndexProbeLimits& limits,
                                                  const base::CancellationToken& token) {
  if (auto ready = http::ensure_available(); !ready) {
    spdlog::debug("package index probe client unavailable: {}", ready.error().message);
    return std::nullopt;
  }
  return ProbeHttpClient{mode, limits, token};
}

std::string project_page_url(std::string_view index_url, std::string_view project) {
  std::string url(strip_index_trailing_slashes(index_url));
  url += '/';
  url += project;
  url += '/';
  return url;
}

std::optional<std::string> first_distribution_href(std::string_view page_text) {
  // Built once, on first use, and then shared; a const RE2 may be used by several threads at once,
  // as concurrent probes do. The group takes the link up to the closing quote, so
  // "x-1.0.tar.gz#sha256=ab" is returned with its fragment.
  static const RE2 re(R"re(href=["']([^"']+\.(?:whl|tar\.gz|zip)[^"']*)["'])re");
  std::string href;
  if (!RE2::PartialMatch(page_text, re, &href)) return std::nullopt;
  return href;
}

std::optional<std::uint64_t> extract_download_signal_async(const ProbeHttpClient& client, std::string_view page_url,
                                                           std::string_view page_text) {
  auto href = first_distribution_href(page_text);
  if (!href) return std::nullopt;
  auto url = http::resolve_url_reference(page_url, *href);
  if (!url) return std::nullopt;
  auto start = ProbeClock::now();
  http::Request req;
  req.url = std::move(*url);
  req.follow_redirects = true;
  // Asks for the first 64 bytes. Both 206 and a plain 200 from a server that ignores ranges pass
  // the status check below.
  req.headers = {{"Range", "bytes=0-63"}};
  req.timeouts.connect = client.limits.connect;
  req.timeouts.total = client.limits.request;
  auto response = http::send(std::move(req), client.token);
  // A failed download gives no value rather than an error, so a page that loaded still counts as a
  // good sample.
  if (!response) return std::nullopt;
  std::uint16_t status = response->status();
  std::uint64_t ms = probe_elapsed_ms(start);
  response->close();  // only the time to the head counts; no body byte is read
  if (status < 200 || status > 299) return std::nullopt;
  return ms;
}

ProjectProbeResult probe_project_page_async(const ProbeHttpClient& client, std::string_view index_url,
                                            std::string_view project) {
  std::string url = project_page_url(index_url, project);
  // Both times run from this one start, so the total includes the wait for the head.
  auto start = ProbeClock::now();
  auto response = http::send(index_page_request(client, url), client.token);
  if (!response) return classify_request_error(response.error());
  std::uint64_t ttfb = probe_elapsed_ms(start);
  std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    response->close();
    return classify_http_failure(status);
  }
  auto body = response->read_all(kMaxIndexPageBytes);
  if (!body) return classify_request_error(body.error());
  // Taken before the text is converted and the file is fetched, so neither adds to the page's
  // time.
  std::uint64_t total = probe_elapsed_ms(start);
  // Only ASCII link syntax is searched, so any ASCII-compatible charset reads the same as UTF-8.
  std::string text = base::unicode::from_utf8_lossy(*body);
  ProbeOutcome sample;
  sample.http_status = status;
  sample.ttfb_ms = ttfb;
  sample.total_ms = total;
  sample.download_signal_ms = extract_download_signal_async(client, url, text);
  return sample;
}

ProbeOutcome summarize_probe_outcomes(const std::vector<ProbeOutcome>& samples,
                                      const std::vector<std::string>& failures) {
  ProbeOutcome out;
  // Failures matter only when no page succeeded. If two of three projects load, the outcome is a
  // success averaged over those two, and the third is not mentioned.
  if (samples.empty()) {
    if (!failures.empty()) out.failure_class = failures.front();
    return out;
  }
  std::uint64_t ttfb_sum = 0;
  std::uint64_t total_sum = 0;
  for (const auto& s : samples) {
    if (!out.http_status && s.http_status) out.http_status = s.http_status;
    ttfb_sum = probe_saturating_add(ttfb_sum, s.ttfb_ms.value_or(0));
    total_sum = probe_saturating_add(total_sum, s.total_ms.value_or(0));
    // The download time is the best of the samples, not their mean, so one slow file does not
    // count against the index.
    if (s.download_signal_ms && (!out.download_signal_ms || *s.download_signal_ms < *out.download_signal_ms)) {
      out.download_signal_ms = s.download_signal_ms;
    }
  }
  // Whole-number division: totals of 100 and 201 ms give 150. The early return above keeps the
  // divisor from being zero.
  out.ttfb_ms = ttfb_sum / samples.size();
  out.total_ms = total_sum / samples.size();
  return out;
}

// Does the same work as the async variant; the mode held by the client decides how the page limits
// are applied.
ProbeOutcome probe_single_index_sync(const ProbeHttpClient& client, const PackageIndexCandidate& candidate) {
  return probe_index(client, candidate);
}

ProbeOutcome probe_single_index_async(const ProbeHttpClient& client, const PackageIndexCandidate& candidate) {
  return probe_index(client, candidate);
}

std::vector<std::pair<std::string, ProbeOutcome>> probe_public_indexes_outcomes_async(
    const std::vector<PackageIndexCandidate>& candidates, const IndexProbeLimits& limits,
    const base::CancellationToken& token) {
  std::vector<std::pair<std::string, ProbeOutcome>> out;
  auto client = build_probe_client(ProbeClientMode::Concurrent, limits, token);
  // An empty list means nothing was tried, so callers leave the existing records as they are.
  if (!client) return out;
  using Receiver = decltype(base::spawn_blocking([] { return ProbeOutcome{}; }));
  std::vector<Receiver> running;
  running.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    // The task captures copies of the client and the candidate, so it depends on neither the loop
    // variable nor this function's locals.
    running.push_back(
        base::spawn_blocking([c = *client, candidate] { return probe_single_index_async(c, candidate); }));
  }
  // Joined in candidate order, so the results come back in that order whatever finished first. The
  // probes end on their own (time limits) or soon after the caller's token is cancelled.
  const base::CancellationToken never;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto outcome = running[i].wait(never);
    // A probe the pool could not start runs here instead; every request is bounded by its limits.
    out.emplace_back(candidates[i].id,
                     outcome ? std::move(*outcome) : probe_single_index_async(*client, candidates[i]));
  }
  return out;
}

GlobalIndexHealthState refresh_global_index_health(const std::vector<PackageIndexCandidate>& candidates,
                                                   const IndexProbeLimits& limits,
                                                   const base::CancellationToken& token) {
  auto state = load_current_health_state(candidates);
  // Returns without saving, so the file stays untouched between rounds.
  if (!health_probes_due(state, index_clock_now_secs())) return state;
  if (auto client = build_probe_client(ProbeClientMode::Blocking, limits, token)) {
    std::vector<std::pair<std::string, ProbeOutcome>> pairs;
    for (const auto& candidate : candidates) {
      // Checked before each index, so a cancelled round starts no further probes.
      if (token.is_cancelled()) break;
      pairs.emplace_back(candidate.id, probe_single_index_sync(*client, candidate));
    }
    // A cancelled round measured nothing trustworthy: keep it due and leave the file alone.
    if (token.is_cancelled()) return state;
    apply_probe_outcomes(state, pairs);
    state.probed_at = index_clock_now_secs();
  }
  // Without a client the round is not counted (probed_at unchanged), so the next refresh retries.
  save_health_state(state);
  return state;
}

// Probes the indexes at the same time, so a round lasts about as long as the slowest one when the
// pool has room for them all.
GlobalIndexHealthState refresh_global_index_health_async(const std::vector<PackageIndexCandidate>& candidates,
                                                         const IndexProbeLimits& limits,
                                                         const base::CancellationToken& token) {
  auto state = load_current_health_state(candidates);
  if (!health_probes_due(state, index_clock_now_secs())) return state;
  auto pairs = probe_public_indexes_outcomes_async(candidates, limits, token);
  // Must come before the outcomes are applied: requests cut short by the cancellation would
  // otherwise be recorded as failures of the index.
  if (token.is_cancelled()) return state;
  apply_probe_outcomes(state, pairs);
  // Also without a client: the next round then waits its full interval.
  state.probed_at = index_clock_now_secs();
  save_health_state(state);
  return state;
}

}  // namespace quorvane::tools::python_runtime

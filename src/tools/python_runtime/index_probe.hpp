#pragma once
// Probing the package indexes and refreshing the health state file.
//
// A probe fetches the Simple-API pages of "pip", "packaging" and "setuptools" from one index, times
// them, and times a ranged GET of the first distribution file named on each page. The refresh loads
// the health state, starts it afresh when the network changed, probes when a round is due (at most
// once per 86400 s) and saves it. The blocking refresh probes the indexes one after another on the
// calling thread; the concurrent one probes all of them at the same time (one pool thread per index,
// joined by the caller) and applies the results in candidate order.
//
// Every request honours the caller's cancellation token; a refresh whose token is cancelled during
// the probes returns the state it had loaded without recording anything, so the round stays due.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cancel.hpp"
#include "tools/python_runtime/index_health.hpp"

namespace quorvane::tools::python_runtime {

inline constexpr std::array<std::string_view, 3> kProbeTargetProjects = {"pip", "packaging", "setuptools"};

// Time limits of the probe requests (the defaults are the product's; tests pass shorter ones).
struct IndexProbeLimits {
  std::chrono::milliseconds connect{1500};
  // Concurrent client: start of a request to its last body byte. Blocking client: start to the
  // response head, and again head to the last body byte. The ranged download always gets it once.
  std::chrono::milliseconds request{4000};
};

// How the probe client bounds a page request (see IndexProbeLimits::request).
enum class ProbeClientMode { Blocking, Concurrent };

// The probe HTTP client of one refresh: time limits and the caller's token. No User-Agent and no
// header of its own; redirects are not followed, proxies and TLS trust are the HTTP client's.
struct ProbeHttpClient {
  ProbeClientMode mode = ProbeClientMode::Concurrent;
  IndexProbeLimits limits;
  base::CancellationToken token;
};

// A client for one refresh; none when the HTTP library cannot be loaded.
std::optional<ProbeHttpClient> build_probe_client(ProbeClientMode mode, const IndexProbeLimits& limits = {},
                                                  const base::CancellationToken& token = {});

// "{base}/{project}/" where base is the index URL with every trailing "/" removed.
std::string project_page_url(std::string_view index_url, std::string_view project);

// The first capture of href=["']([^"']+\.(?:whl|tar\.gz|zip)[^"']*)["'] in the page, as it stands.
std::optional<std::string> first_distribution_href(std::string_view page_text);

// Milliseconds to the response head of a GET with "Range: bytes=0-63" for the first distribution
// link of the page, resolved against the page URL; none when there is no link, the request fails or
// the status is outside 200 to 299. The body is not read.
std::optional<std::uint64_t> extract_download_signal_async(const ProbeHttpClient& client, std::string_view page_url,
                                                           std::string_view page_text);

// A sample (a ProbeOutcome without failure class) or the failure class of the page.
using ProjectProbeResult = std::variant<ProbeOutcome, std::string>;

// One project page of one index, with its download signal.
ProjectProbeResult probe_project_page_async(const ProbeHttpClient& client, std::string_view index_url,
                                            std::string_view project);

// Means of the samples' timings, the smallest download signal; the first failure when no sample.
ProbeOutcome summarize_probe_outcomes(const std::vector<ProbeOutcome>& samples,
                                      const std::vector<std::string>& failures);

// The three project pages of one index, one after another. The two forms differ only in the
// client they are meant for (blocking or concurrent limits).
ProbeOutcome probe_single_index_sync(const ProbeHttpClient& client, const PackageIndexCandidate& candidate);
ProbeOutcome probe_single_index_async(const ProbeHttpClient& client, const PackageIndexCandidate& candidate);

// Every candidate probed at the same time with one concurrent client; (id, outcome) in candidate
// order. Empty when the client cannot be built.
std::vector<std::pair<std::string, ProbeOutcome>> probe_public_indexes_outcomes_async(
    const std::vector<PackageIndexCandidate>& candidates, const IndexProbeLimits& limits = {},
    const base::CancellationToken& token = {});

// Loads, validates, probes when due and saves the health state; never fails. The blocking form
// probes index after index; the asynchronous form probes all indexes at once.
GlobalIndexHealthState refresh_global_index_health(const std::vector<PackageIndexCandidate>& candidates,
                                                   const IndexProbeLimits& limits = {},
                                                   const base::CancellationToken& token = {});
GlobalIndexHealthState refresh_global_index_health_async(const std::vector<PackageIndexCandidate>& candidates,
                                                         const IndexProbeLimits& limits = {},
                                                         const base::CancellationToken& token = {});

}  // namespace quorvane::tools::python_runtime

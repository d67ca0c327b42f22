/*
 * Runs the probe client, the per-index probes and the refresh against a fake package index on
 * loopback. A test usually sets rules that make certain path prefixes slow, failing or redirected,
 * runs a probe, then checks both the returned outcome and the request log of the server. The pure
 * text helpers are tested without a server. The refresh tests add a temporary home directory and
 * point the candidates' URLs at the fake index, so that the saved state file can be compared with
 * the returned state. The server is shared by the tests of a suite, so rules and log have to be
 * reset before each one.
 */
#include "tools/python_runtime/index_probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "tools/python_runtime/fake_index_testutil.hpp"
#include "tools/python_runtime/index_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::python_runtime {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::candidate_ids;
using testing::closed_loopback_port;
using testing::ScopedEnv;
using testutil::FakePackageIndex;
using tools::testing::TempDir;

// Generous limits for requests meant to succeed (seconds to spare on a loaded machine); short ones
// where a limit is the point, against delays that outlast them by seconds.
constexpr IndexProbeLimits kProbeRoomyLimits{10'000ms, 20'000ms};
constexpr IndexProbeLimits kProbeShortLimits{10'000ms, 500ms};
// For a round in which one page must time out while others succeed: 2.5 s is well below the 10 s
// delay of the slow page, yet leaves room for the undelayed pages.
constexpr IndexProbeLimits kProbeMidLimits{10'000ms, 2500ms};

// Header names are compared without regard to case, so both sides are lowered first. The cast to
// unsigned char is needed because std::tolower is undefined for negative char values. The first
// match wins.
std::optional<std::string> recorded_request_header(const json& request, std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& h : request["headers"]) {
    std::string n = h[0].get<std::string>();
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return h[1].get<std::string>();
  }
  // An absent header is told apart from an empty one, which lets tests assert that a header was
  // not sent at all.
  return std::nullopt;
}

// Keeps the order of the log, which the tests use to check which request came before another.
std::vector<std::string> request_paths(const json& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r["path"].get<std::string>());
  return out;
}

// Fixture for tests that need the server. The server pointer is static because the suite-level
// functions are static, while the environment guard is a member and so belongs to one test.
class IndexProbe : public ::testing::Test {
 protected:
  // A derived fixture inherits this pair, so its suite builds a server of its own after the
  // previous suite has deleted the earlier one.
  static void SetUpTestSuite() { index_ = new FakePackageIndex(); }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }
  // The reset drops the rules and the request log of the previous test; without it, path lists and
  // counts would include foreign requests. Proxy variables are removed so that the machine's
  // settings cannot divert loopback requests, and SSL_CERT_FILE so that certificate trust starts
  // from the defaults.
  void SetUp() override {
    ASSERT_TRUE(index_->ok());
    index_->reset();
    for (auto n : {"SSL_CERT_FILE", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                   "NO_PROXY", "no_proxy"}) {
      env_.unset(n);
    }
  }

  // ASSERT macros return void and cannot be used in a function with a result, so a failed build is
  // recorded with EXPECT and a default client is returned to let the test run on.
  static ProbeHttpClient client(ProbeClientMode mode, IndexProbeLimits limits = kProbeRoomyLimits) {
    auto c = build_probe_client(mode, limits);
    EXPECT_TRUE(c);
    return c.value_or(ProbeHttpClient{});
  }
  static PackageIndexCandidate candidate(const std::string& id, const std::string& url, std::uint8_t priority = 0) {
    return {id, url, "test", priority};
  }

  static FakePackageIndex* index_;
  ScopedEnv env_;
};
FakePackageIndex* IndexProbe::index_ = nullptr;

// Checks that trailing slashes collapse whatever their number, and that a link is returned raw:
// the fragment and the "&amp;" entity stay in the text.
TEST(IndexProbeText, PageUrlsAndDistributionLinks) {
  EXPECT_EQ(project_page_url("https://h/simple///", "pip"), "https://h/simple/pip/");
  EXPECT_EQ(project_page_url("https://h/pypi/simple", "setuptools"), "https://h/pypi/simple/setuptools/");

  struct Case {
    const char* page;
    std::optional<std::string> want;
  };
  // The third case shows that a link without a distribution suffix is passed over and the search
  // goes on to the next one.
  const Case cases[] = {
      {R"(<a href="../../packages/ab/cd/pip-0.2.tar.gz#sha256=abc">x</a>)",
       "../../packages/ab/cd/pip-0.2.tar.gz#sha256=abc"},
      {R"(<a href='/f/x-1.0-py3-none-any.whl'>)", "/f/x-1.0-py3-none-any.whl"},
      {R"(<a href="a.html">a</a><a href="https://files/x-1.zip?x=1&amp;y">)", "https://files/x-1.zip?x=1&amp;y"},
      {R"(<a href="x-2.tar.gz.asc">sig</a><a href="x-1.whl">)", "x-2.tar.gz.asc"},  // the text after the suffix counts
      {R"(<a href="x-1.WHL">)", std::nullopt},                                      // case-sensitive
      {R"(<a href="x-1.tar.bz2">)", std::nullopt},
      {R"(<a href=x-1.whl>)", std::nullopt},  // unquoted
      {"no links", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_distribution_href(c.page), c.want) << c.page;
}

// One good sample is enough for success, so the "timeout" beside the samples leaves no failure
// class. Samples without a download time are left out of the minimum: the values none, 30 and 12
// give 12, and with the last sample gone 30 remains.
TEST(IndexProbeText, SummaryMeansAndFirstFailure) {
  std::vector<ProbeOutcome> samples = {ProbeOutcome{200, 10, 100, std::nullopt, {}}, ProbeOutcome{203, 21, 201, 30, {}},
                                       ProbeOutcome{200, 0, 0, 12, {}}};
  auto s = summarize_probe_outcomes(samples, {"timeout"});
  EXPECT_EQ(s, (ProbeOutcome{200, 10, 100, 12, std::nullopt}));  // 31/3 and 301/3 rounded down
  auto two = summarize_probe_outcomes({samples[0], samples[1]}, {"timeout"});
  EXPECT_EQ(two, (ProbeOutcome{200, 15, 150, 30, std::nullopt}));
  auto failed = summarize_probe_outcomes({}, {"not-found", "server", "timeout"});
  EXPECT_EQ(failed, (ProbeOutcome{.failure_class = "not-found"}));
  // With neither samples nor failures the outcome stays at its defaults, without a failure class.
  EXPECT_EQ(summarize_probe_outcomes({}, {}), ProbeOutcome{});
}

TEST_F(IndexProbe, PageSampleWithRangedDownloadOfTheRelativeLink) {
  auto c = client(ProbeClientMode::Concurrent);
  auto r = probe_project_page_async(c, index_->url("/a/simple///"), "pip");
  // The std::get in the message would throw on a successful result, but gtest evaluates the
  // streamed part only when the assertion fails.
  ASSERT_TRUE(std::holds_alternative<ProbeOutcome>(r)) << std::get<std::string>(r);
  const auto& sample = std::get<ProbeOutcome>(r);
  EXPECT_EQ(sample.http_status, 200);
  ASSERT_TRUE(sample.ttfb_ms && sample.total_ms && sample.download_signal_ms);
  // Equality is allowed because both times are whole milliseconds, and on loopback the body can
  // end in the same millisecond as the head.
  EXPECT_LE(*sample.ttfb_ms, *sample.total_ms);
  EXPECT_FALSE(sample.failure_class);

  auto reqs = index_->requests();
  // The page, then its first file link resolved against the page URL, without the fragment.
  ASSERT_EQ(request_paths(reqs), (std::vector<std::string>{"/a/simple/pip/", "/a/packages/ab/cd/pip-1.0.tar.gz"}));
  EXPECT_EQ(recorded_request_header(reqs[1], "Range"), "bytes=0-63");
  EXPECT_FALSE(recorded_request_header(reqs[0], "Range"));
  for (const auto& req : reqs) EXPECT_FALSE(recorded_request_header(req, "User-Agent")) << req.dump();
}

// Each row makes the pip page fail in one way and names the class expected. Both client modes must
// agree on every row, even though they measure the request limit differently.
TEST_F(IndexProbe, PageFailureClasses) {
  struct Case {
    json rule;
    IndexProbeLimits limits;
    const char* want;
  };
  const Case cases[] = {
      {{{"status", 404}}, kProbeRoomyLimits, "not-found"},
      {{{"status", 429}}, kProbeRoomyLimits, "rate-limit"},
      {{{"status", 503}}, kProbeRoomyLimits, "server"},
      {{{"status", 418}}, kProbeRoomyLimits, "http"},
      {{{"drop", true}}, kProbeRoomyLimits, "network"},  // connection closed without an answer
      {{{"head_delay", 5}}, kProbeShortLimits, "timeout"},
      // The head arrives in time but the body does not: a slow body is a time-out too.
      {{{"body_delay", 5}}, kProbeShortLimits, "timeout"},
  };
  for (auto mode : {ProbeClientMode::Concurrent, ProbeClientMode::Blocking}) {
    for (const auto& c : cases) {
      // The table is const, so the rule is copied before the prefix is added. The prefix covers
      // just the project pages, which are what decides the failure class.
      json rule = c.rule;
      rule["prefix"] = "/a/simple/";
      index_->set_rules(json::array({rule}));
      auto r = probe_project_page_async(client(mode, c.limits), index_->url("/a/simple"), "pip");
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << rule.dump();
      EXPECT_EQ(std::get<std::string>(r), c.want) << rule.dump() << " mode " << static_cast<int>(mode);
    }
  }
  // A port nobody listens on is refused before a connection exists and gives "connect", unlike the
  // dropped connection in the table, which was accepted first and gives "network".
  auto refused =
      probe_project_page_async(client(ProbeClientMode::Concurrent),
                               "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/simple", "pip");
  EXPECT_EQ(std::get<std::string>(refused), "connect");
  // A URL that cannot be parsed is reported as a failure class too, not thrown as an exception.
  auto invalid = probe_project_page_async(client(ProbeClientMode::Concurrent), "not a url", "pip");
  EXPECT_EQ(std::get<std::string>(invalid), "network");
}

TEST_F(IndexProbe, BlockingLimitsHeadAndBodySeparatelyConcurrentLimitsTheWhole) {
  // 2 s to the head and 2 s more for the body: within 3.5 s each (1.5 s to spare), not within 3.5 s in
  // all (the delays are lower bounds no load can shorten).
  index_->set_rules(json::array({{{"prefix", "/a/simple/"}, {"head_delay", 2.0}, {"body_delay", 2.0}}}));
  const IndexProbeLimits limits{10'000ms, 3500ms};
  // Both probes run under the same rule and the same limits, so the mode alone accounts for the
  // different results.
  auto blocking = probe_project_page_async(client(ProbeClientMode::Blocking, limits), index_->url("/a/simple"), "pip");
  EXPECT_TRUE(std::holds_alternative<ProbeOutcome>(blocking));
  auto concurrent =
      probe_project_page_async(client(ProbeClientMode::Concurrent, limits), index_->url("/a/simple"), "pip");
  ASSERT_TRUE(std::holds_alternative<std::string>(concurrent));
  EXPECT_EQ(std::get<std::string>(concurrent), "timeout");
}

// The download time is optional information: losing it must not turn a page that was read
// successfully into a failure.
TEST_F(IndexProbe, DownloadSignalAbsentWithoutFailure) {
  auto c = client(ProbeClientMode::Concurrent);
  // The three ways to lose the signal are a page without a file link, a ranged request answered
  // outside 200 to 299, and a file host that refuses the connection.
  const json rules[] = {
      json::array({{{"prefix", "/a/simple/"}, {"page", "<a href=\"notes.html\">no files</a>"}}}),
      json::array({{{"prefix", "/a/packages/"}, {"range_status", 416}}}),
      json::array({{{"prefix", "/a/simple/"},
                    {"page", "<a href=\"http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/x-1.whl\">"}}}),
  };
  for (const auto& r : rules) {
    index_->set_rules(r);
    auto outcome = probe_single_index_async(c, candidate("a", index_->url("/a/simple")));
    EXPECT_FALSE(outcome.failure_class) << r.dump();
    EXPECT_EQ(outcome.http_status, 200) << r.dump();
    EXPECT_TRUE(outcome.total_ms) << r.dump();
    EXPECT_FALSE(outcome.download_signal_ms) << r.dump();
  }
  // An absolute-path link resolves against the index host.
  index_->reset();
  index_->set_rules(json::array({{{"prefix", "/a/simple/"}, {"page", "<a href='/a/packages/x-1.zip'>"}}}));
  EXPECT_TRUE(probe_single_index_async(c, candidate("a", index_->url("/a/simple"))).download_signal_ms);
  // The log was reset before this probe, so entry 0 is the pip page and entry 1 the download that
  // follows it.
  EXPECT_EQ(request_paths(index_->requests())[1], "/a/packages/x-1.zip");
}

TEST_F(IndexProbe, RedirectsAreFollowed) {
  index_->set_rules(json::array({{{"prefix", "/a/simple/pip/"}, {"redirect", "/b/simple/pip/"}},
                                 {{"prefix", "/a/packages/"}, {"redirect", "/c/packages/x.whl"}}}));
  auto r = probe_project_page_async(client(ProbeClientMode::Blocking), index_->url("/a/simple"), "pip");
  ASSERT_TRUE(std::holds_alternative<ProbeOutcome>(r)) << std::get<std::string>(r);
  EXPECT_EQ(std::get<ProbeOutcome>(r).http_status, 200);
  EXPECT_TRUE(std::get<ProbeOutcome>(r).download_signal_ms);
  // The file link is resolved against the page URL that was asked for.
  EXPECT_EQ(request_paths(index_->requests()),
            (std::vector<std::string>{"/a/simple/pip/", "/b/simple/pip/", "/a/packages/ab/cd/pip-1.0.tar.gz",
                                      "/c/packages/x.whl"}));
}

// When all three pages fail, the outcome carries just the failure class, with no status or times.
// The comparisons are of whole outcomes, so a stray timing would fail them.
TEST_F(IndexProbe, IndexOutcomes) {
  auto c = client(ProbeClientMode::Blocking, kProbeMidLimits);
  index_->set_rules(json::array({{{"prefix", "/a/"}, {"status", 404}}, {{"prefix", "/b/"}, {"status", 503}}}));
  EXPECT_EQ(probe_single_index_sync(c, candidate("a", index_->url("/a/simple"))),
            (ProbeOutcome{.failure_class = "not-found"}));
  EXPECT_EQ(probe_single_index_sync(c, candidate("b", index_->url("/b/simple"))),
            (ProbeOutcome{.failure_class = "server"}));
  EXPECT_EQ(probe_single_index_sync(c, candidate("x", "not a url")), (ProbeOutcome{.failure_class = "network"}));

  // "pip" times out; the other two pages make the index a success.
  index_->reset();
  index_->set_rules(json::array({{{"prefix", "/a/simple/pip/"}, {"head_delay", 10}}}));
  auto partial = probe_single_index_sync(c, candidate("a", index_->url("/a/simple")));
  EXPECT_FALSE(partial.failure_class);
  EXPECT_EQ(partial.http_status, 200);
  auto seen = request_paths(index_->requests());
  // Downloads are logged as well, so only page paths are counted. Three pages means that the
  // timeout of the first project did not stop the probes of the other two.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& p) { return p.find("/simple/") != p.npos; }), 3);
}

// The same server is probed twice and only SSL_CERT_FILE changes in between, so the variable is
// what turns the "tls" failure into a success. Each probe gets a newly built client.
TEST_F(IndexProbe, TlsFailureAndTrustThroughCaFile) {
  TempDir tls;
  FakePackageIndex secure(tls.path());
  ASSERT_TRUE(secure.ok());
  ASSERT_FALSE(secure.ca_file().empty());
  auto untrusted =
      probe_single_index_async(client(ProbeClientMode::Concurrent), candidate("s", secure.url("/s/simple")));
  EXPECT_EQ(untrusted.failure_class, "tls");

  env_.set("SSL_CERT_FILE", secure.ca_file());
  auto trusted = probe_single_index_async(client(ProbeClientMode::Concurrent), candidate("s", secure.url("/s/simple")));
  // Dereferencing the optional in the message is valid because the message is evaluated only if
  // the assertion fails, which is when a failure class is present.
  EXPECT_FALSE(trusted.failure_class) << *trusted.failure_class;
  EXPECT_TRUE(trusted.download_signal_ms);
}

TEST_F(IndexProbe, ConcurrentProbesReturnInCandidateOrder) {
  // The first index is the slowest (seconds longer than the other indexes need on a loaded machine);
  // every index is probed at the same time.
  index_->set_rules(
      json::array({{{"prefix", "/a/simple/pip/"}, {"head_delay", 3.0}}, {{"prefix", "/c/"}, {"status", 404}}}));
  // The 3 s delay of index a is within the 20 s request limit, so a is expected to succeed late,
  // while c fails early. Results ordered by completion would therefore not match the candidate
  // list.
  std::vector<PackageIndexCandidate> cs;
  for (std::string id : {"a", "b", "c", "d"}) cs.push_back(candidate(id, index_->url("/" + id + "/simple")));
  auto pairs = probe_public_indexes_outcomes_async(cs, kProbeRoomyLimits);
  ASSERT_EQ(pairs.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(pairs[i].first, cs[i].id);
  EXPECT_FALSE(pairs[0].second.failure_class);
  EXPECT_FALSE(pairs[1].second.failure_class);
  EXPECT_EQ(pairs[2].second.failure_class, "not-found");
  auto seen = request_paths(index_->requests());
  // Index d was done with its pages while index a still waited for its first one.
  auto pos = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
  EXPECT_LT(pos("/d/simple/setuptools/"), pos("/a/simple/packaging/"));
}

// ---- Refresh ------------------------------------------------------------------------------------

class IndexRefresh : public IndexProbe {
 protected:
  // The base part runs first to clear rules and proxy settings. HOME then moves to a temporary
  // directory, which keeps the tests away from the user's real state file, and the URL variables
  // send each default candidate to its own path prefix, for example TUNA to "/tuna/simple".
  void SetUp() override {
    IndexProbe::SetUp();
    env_.set("HOME", home_.str());
    env_.unset("USERPROFILE");
    for (std::string id : {"TUNA", "USTC", "ALIYUN", "PYPI"}) {
      std::string lower = id;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      env_.set(std::string(kPackageIndexUrlEnvPrefix) + id, index_->url("/" + lower + "/simple"));
    }
    path_ = home_.path() / ".quorvane" / "pypi-index-health.json";
  }
  // Detects a rewrite even when the content is the same: the file is replaced by renaming a
  // temporary one over it, and as both exist at that moment their inode numbers differ. A missing
  // file gives 0.
  ino_t inode() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempDir home_;
  std::filesystem::path path_;
};

// Source 2 is aliyun, the one index set to fail. Its status becomes the general "network-error"
// while the class keeps the detail "server", and ranking moves it from third place to last.
TEST_F(IndexRefresh, BlockingRoundProbesSavesAndIsNotRepeatedWithinTheInterval) {
  index_->set_rules(json::array({{{"prefix", "/aliyun/"}, {"status", 503}}}));
  auto cs = default_public_index_candidates();
  std::uint64_t before = index_clock_now_secs();
  auto state = refresh_global_index_health(cs, kProbeRoomyLimits);
  ASSERT_EQ(state.sources.size(), 4u);
  ASSERT_TRUE(state.probed_at);
  EXPECT_GE(*state.probed_at, before);
  EXPECT_EQ(state.sources[0].last_probe_status, "success");
  EXPECT_EQ(state.sources[2].last_probe_status, "network-error");
  EXPECT_EQ(state.sources[2].last_failure_class, "server");
  EXPECT_EQ(read_json_file(path_), state);
  EXPECT_EQ(ranked_candidates(state.sources, cs).back().id, "aliyun");
  auto seen = request_paths(index_->requests());
  EXPECT_EQ(seen.front(), "/tuna/simple/pip/");  // index after index, in candidate order
  EXPECT_EQ(seen.back(), "/pypi/packages/ab/cd/setuptools-1.0.tar.gz");
  // That is 18 requests for the three working indexes plus 3 for aliyun, 21 in all; a failed page
  // names no file to download.
  EXPECT_EQ(seen.size(), 3u * 2 * 3 + 3);  // three indexes with page + download, aliyun pages only

  // Within the interval: no probe, no write.
  auto ino = inode();
  index_->reset();
  auto again = refresh_global_index_health(cs, kProbeRoomyLimits);
  EXPECT_EQ(again, state);
  EXPECT_TRUE(index_->requests().empty());
  EXPECT_EQ(inode(), ino);

  // A new network (NO_PROXY changed) discards every measurement and probes again.
  env_.set("NO_PROXY", "example.org");
  // The earlier reset also removed the 503 rule, so aliyun succeeds this time, which shows that
  // its old failure was not carried over.
  auto moved = refresh_global_index_health(cs, kProbeRoomyLimits);
  EXPECT_NE(moved.network_fingerprint_hash, state.network_fingerprint_hash);
  EXPECT_EQ(moved.sources[2].last_probe_status, "success");
  EXPECT_FALSE(index_->requests().empty());
}

TEST_F(IndexRefresh, StaleOrForeignFilesAreReplaced) {
  auto cs = default_public_index_candidates();
  auto fp = network_fingerprint_hash();
  // A recent round of this network with an extra record: kept, completed, not probed.
  auto recent = fresh_global_index_health_state({cs[0]}, fp);
  recent.sources.push_back(SourceHealthRecord{.id = "elsewhere", .index_url = "https://e/simple"});
  recent.probed_at = index_clock_now_secs() - 60;
  ASSERT_TRUE(write_json_file(path_, recent));
  auto kept = refresh_global_index_health_async(cs, kProbeRoomyLimits);
  EXPECT_TRUE(index_->requests().empty());
  // The loaded order is kept and missing candidates are appended: tuna, elsewhere, ustc, aliyun,
  // pypi.
  ASSERT_EQ(kept.sources.size(), 5u);
  EXPECT_EQ(kept.sources[1].id, "elsewhere");
  EXPECT_EQ(kept.sources[4].id, "pypi");
  EXPECT_EQ(read_json_file(path_), recent);  // completed in memory only

  // 86401 s old: due.
  recent.probed_at = index_clock_now_secs() - 86401;
  ASSERT_TRUE(write_json_file(path_, recent));
  auto due = refresh_global_index_health_async(cs, kProbeRoomyLimits);
  EXPECT_FALSE(index_->requests().empty());
  EXPECT_EQ(due.sources[1].id, "elsewhere");  // strangers stay in the file
  EXPECT_EQ(read_json_file(path_), due);

  // Another version: replaced by a fresh state.
  auto v2 = due;
  v2.version = 2;
  // A current probe time rules out age as the cause, leaving the version as the only reason to
  // replace the state. The count of 4 afterwards shows that "elsewhere" went with the old file.
  v2.probed_at = index_clock_now_secs();
  ASSERT_TRUE(write_json_file(path_, v2));
  auto replaced = refresh_global_index_health_async(cs, kProbeRoomyLimits);
  EXPECT_EQ(replaced.version, 1u);
  ASSERT_EQ(replaced.sources.size(), 4u);
}

TEST_F(IndexRefresh, AsyncRoundAppliesInCandidateOrder) {
  // The delay applies to each of tuna's three pages, at least 1.5 s together, so the first
  // candidate is likely to finish last and still has to come first in the state.
  index_->set_rules(
      json::array({{{"prefix", "/tuna/simple/"}, {"head_delay", 0.5}}, {{"prefix", "/pypi/"}, {"status", 404}}}));
  auto state = refresh_global_index_health_async(default_public_index_candidates(), kProbeRoomyLimits);
  ASSERT_EQ(state.sources.size(), 4u);
  EXPECT_EQ(state.sources[0].id, "tuna");
  EXPECT_EQ(state.sources[0].last_probe_status, "success");
  EXPECT_EQ(state.sources[3].last_failure_class, "not-found");
  EXPECT_EQ(read_json_file(path_), state);
}

// The 5 s delay is below the 20 s limit, so without the cancellation this round would succeed and
// be saved. Both the missing probe time and the missing file show that the next refresh is still
// due.
TEST_F(IndexRefresh, CancelledRoundRecordsNothing) {
  index_->set_rules(json::array({{{"prefix", "/"}, {"head_delay", 5}}}));
  base::CancellationToken token;
  // Waits for the first logged request so that the cancellation falls within the probes and not
  // before them. The thread uses the local token by reference and must be joined before the test
  // ends.
  std::thread canceller([&] {
    while (index_->requests().empty()) std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  auto state = refresh_global_index_health_async(default_public_index_candidates(), kProbeRoomyLimits, token);
  canceller.join();
  EXPECT_FALSE(state.probed_at);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace quorvane::tools::python_runtime

/*
 * Checks the index list, the health record rules and the state file without sending a request.
 * Small helpers build candidates from the built-in table and records with chosen timings, and
 * fixed clock values are passed in where time matters, so expected scores and ages can be worked
 * out by hand. Several ranking checks first assert that scores are equal, so that the order
 * afterwards can only come from the tie rules. The file tests compare exact text, feed the strict
 * reader accepted and refused input, and then write real files in a temporary directory.
 */
#include "tools/python_runtime/index_health.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "base/hash.hpp"
#include "base/http.hpp"
#include "tools/python_runtime/index_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::python_runtime {
namespace {

using testing::candidate_ids;
using testing::closed_loopback_port;
using testing::ScopedEnv;
using tools::testing::TempDir;

// Candidates without environment overrides.
std::vector<PackageIndexCandidate> builtin_candidates() {
  // A developer's own override variable would otherwise end up in the list, so all four are unset
  // before it is built.
  ScopedEnv env;
  for (auto id : {"TUNA", "USTC", "ALIYUN", "PYPI"}) env.unset(std::string(kPackageIndexUrlEnvPrefix) + id);
  return default_public_index_candidates();
}

// Leaves consecutive_failures at 0, so the score is 10000 - total - download / 2 while both times
// stay at or below 10000. Tests choose the pair to get equal scores with different totals.
SourceHealthRecord success_record(const PackageIndexCandidate& c, std::uint64_t total, std::uint64_t download) {
  auto r = fresh_source_health_record(c);
  r.last_probe_status = "success";
  r.last_total_ms = total;
  r.last_download_signal_ms = download;
  return r;
}

TEST(IndexCandidates, BuiltinListAndOverrides) {
  auto cs = builtin_candidates();
  ASSERT_EQ(candidate_ids(cs), (std::vector<std::string>{"tuna", "ustc", "aliyun", "pypi"}));
  // Listed in table order, because the loop compares by position; the same index also gives the
  // expected priority and marks the last entry as the only global one.
  const char* paths[] = {"/simple", "/pypi/simple", "/pypi/simple", "/simple"};
  for (std::size_t i = 0; i < cs.size(); ++i) {
    EXPECT_TRUE(cs[i].index_url.starts_with("https://")) << cs[i].index_url;
    EXPECT_TRUE(cs[i].index_url.ends_with(paths[i])) << cs[i].index_url;
    EXPECT_EQ(cs[i].priority, i);
    EXPECT_EQ(cs[i].region_hint, i < 3 ? "cn-mainland" : "global");
  }

  ScopedEnv env;
  // Two slashes at the end show that the whole run is removed, not just one.
  env.set("QUORVANE_PACKAGE_INDEX_USTC", "http://127.0.0.1:9/u/simple//");
  env.set("QUORVANE_PACKAGE_INDEX_PYPI", "");  // empty: the built-in URL stays
  auto over = default_public_index_candidates();
  EXPECT_EQ(over[1].index_url, "http://127.0.0.1:9/u/simple");
  EXPECT_EQ(over[3].index_url, cs[3].index_url);
  EXPECT_EQ(over[0].index_url, cs[0].index_url);
}

TEST(IndexHealthPath, HomeThenUserprofileThenTemp) {
  ScopedEnv env;
  env.set("HOME", "/h");
  EXPECT_EQ(global_index_health_path(), std::filesystem::path("/h/.quorvane/pypi-index-health.json"));
  env.unset("HOME");
  env.set("USERPROFILE", "/u");
  EXPECT_EQ(global_index_health_path(), std::filesystem::path("/u/.quorvane/pypi-index-health.json"));
  env.unset("USERPROFILE");
  EXPECT_EQ(global_index_health_path(), std::filesystem::temp_directory_path() / "pypi-index-health.json");
}

TEST(NetworkFingerprint, ProxyVariablesAndHostName) {
  ScopedEnv env;
  for (auto n : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "https_proxy"}) env.unset(n);
  char host[HOST_NAME_MAX + 2] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string h(host);

  std::string base = network_fingerprint_hash();
  EXPECT_EQ(base.size(), 16u);
  // Three unset variables leave three bare separators, then comes the host name with its own.
  EXPECT_EQ(base, base::siphash13_hex16(std::string("\xFF\xFF\xFF") + h + "\xFF"));

  env.set("https_proxy", "http://lower:1");  // only the upper-case names are read
  EXPECT_EQ(network_fingerprint_hash(), base);
  env.set("HTTPS_PROXY", "http://p:1");
  // The lone first separator belongs to the empty HTTP_PROXY, the one after the URL to
  // HTTPS_PROXY, and the next to the empty NO_PROXY.
  EXPECT_EQ(network_fingerprint_hash(), base::siphash13_hex16("\xFFhttp://p:1\xFF\xFF" + h + "\xFF"));
  // 0xC3 opens a two-byte sequence and "(" cannot continue it. The earlier value is replaced too,
  // so the hash has to return to the base value.
  env.set("HTTPS_PROXY", "\xC3(");  // not valid UTF-8: counts as empty
  EXPECT_EQ(network_fingerprint_hash(), base);
  env.set("NO_PROXY", "a");
  EXPECT_NE(network_fingerprint_hash(), base);
}

TEST(IndexHealthState, FreshStateEnsureAndValidity) {
  auto cs = builtin_candidates();
  auto s = fresh_global_index_health_state(cs, "00112233aabbccdd");
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.probe_target_projects, (std::vector<std::string>{"pip", "packaging", "setuptools"}));
  EXPECT_FALSE(s.probed_at);
  ASSERT_EQ(s.sources.size(), 4u);
  EXPECT_EQ(s.sources[2], fresh_source_health_record(cs[2]));
  EXPECT_TRUE(health_state_is_current(s, "00112233aabbccdd"));
  EXPECT_FALSE(health_state_is_current(s, "00112233aabbccde"));
  s.version = 2;
  EXPECT_FALSE(health_state_is_current(s, "00112233aabbccdd"));

  // Records are only appended: a stranger stays, existing ones keep their stored copies.
  GlobalIndexHealthState stored = fresh_global_index_health_state({}, "f");
  SourceHealthRecord stranger{.id = "mirror-x", .index_url = "https://x/simple", .region_hint = "eu", .priority = 9};
  // Stored priority 7 and the old URL must survive the call below, yet have no say in the ranking,
  // where the candidate's own priority 3 counts.
  SourceHealthRecord old_pypi{.id = "pypi", .index_url = "https://old/simple", .region_hint = "r", .priority = 7};
  stored.sources = {stranger, old_pypi};
  ensure_health_candidates(stored, cs);
  // Two stored records plus three missing candidates make five; "pypi" is recognized by id, and
  // the other three follow in candidate order.
  ASSERT_EQ(stored.sources.size(), 5u);
  EXPECT_EQ(stored.sources[0], stranger);
  EXPECT_EQ(stored.sources[1], old_pypi);
  EXPECT_EQ(stored.sources[2].id, "tuna");
  EXPECT_EQ(stored.sources[4].id, "aliyun");
  // The stranger never ranks.
  EXPECT_EQ(candidate_ids(ranked_candidates(stored.sources, cs)),
            (std::vector<std::string>{"tuna", "ustc", "aliyun", "pypi"}));
}

TEST(IndexHealthState, ProbesDueAfterMoreThan86400Seconds) {
  GlobalIndexHealthState s;
  const std::uint64_t now = 1'700'000'000;
  EXPECT_TRUE(health_probes_due(s, now));  // never probed
  // Exactly one interval old is not yet due; the rule needs more than 86400 seconds.
  s.probed_at = now - 86400;
  EXPECT_FALSE(health_probes_due(s, now));
  s.probed_at = now - 86401;
  EXPECT_TRUE(health_probes_due(s, now));
  s.probed_at = now + 5000;  // from the future: age 0
  EXPECT_FALSE(health_probes_due(s, now));
  s.probed_at = 1;  // a clock before the epoch reads 0
  EXPECT_FALSE(health_probes_due(s, 0));
}

TEST(IndexHealthState, ApplyProbeOutcome) {
  auto cs = builtin_candidates();
  auto r = fresh_source_health_record(cs[0]);
  r.consecutive_failures = 3;
  r.last_failure_at = 5;
  r.last_failure_class = "dns";
  apply_probe_outcome(r, ProbeOutcome{200, 40, 90, 12, std::nullopt}, 100);
  EXPECT_EQ(r.last_probe_status, "success");
  EXPECT_EQ(r.last_http_status, 200);
  EXPECT_EQ(r.last_ttfb_ms, 40u);
  EXPECT_EQ(r.last_total_ms, 90u);
  EXPECT_EQ(r.last_download_signal_ms, 12u);
  EXPECT_EQ(r.last_success_at, 100u);
  EXPECT_EQ(r.last_failure_at, 5u);  // kept
  EXPECT_FALSE(r.last_failure_class);
  EXPECT_EQ(r.consecutive_failures, 0u);

  r.consecutive_failures = 1;
  // No status is given, so the word is "network-error" although the class says "not-found": the
  // class is stored as it is and does not steer the word.
  apply_probe_outcome(r, ProbeOutcome{.failure_class = "not-found"}, 200);
  EXPECT_EQ(r.last_probe_status, "network-error");
  EXPECT_EQ(r.last_failure_class, "not-found");
  EXPECT_EQ(r.last_failure_at, 200u);
  EXPECT_EQ(r.last_success_at, 100u);
  EXPECT_EQ(r.consecutive_failures, 1u);
  EXPECT_FALSE(r.last_http_status || r.last_ttfb_ms || r.last_total_ms || r.last_download_signal_ms);

  apply_probe_outcome(r, ProbeOutcome{.http_status = 503, .failure_class = "server"}, 300);
  EXPECT_EQ(r.last_probe_status, "http-error");
  // A redirect status lies below 400 and so does not count as an HTTP error.
  apply_probe_outcome(r, ProbeOutcome{.http_status = 302, .failure_class = "http"}, 300);
  EXPECT_EQ(r.last_probe_status, "network-error");
}

TEST(IndexRanking, ScoresAndTables) {
  auto cs = builtin_candidates();
  // No measurements: all score -3000 and share a tie key, so priority decides.
  auto fresh = fresh_global_index_health_state(cs, "f").sources;
  // No status gives no bonus; the missing total costs 2000 and the missing download signal 1000.
  for (const auto& r : fresh) EXPECT_EQ(health_score(r), -3000);
  // Reversed input shows that the priority, not the record order, settles a full tie: each entry
  // moves all the way to the front.
  std::vector<SourceHealthRecord> reversed(fresh.rbegin(), fresh.rend());
  EXPECT_EQ(candidate_ids(ranked_candidates(reversed, cs)),
            (std::vector<std::string>{"tuna", "ustc", "aliyun", "pypi"}));

  // 1000 ms vs 1200 ms, downloads 400 and 0: both 8800; 200 ms apart, so the faster goes first
  // although its priority is worse.
  std::vector<SourceHealthRecord> a = {success_record(cs[0], 1200, 0), success_record(cs[3], 1000, 400)};
  // The sums are 10000 - 1200 - 0 for the first and 10000 - 1000 - 400 / 2 for the second.
  EXPECT_EQ(health_score(a[0]), 8800);
  EXPECT_EQ(health_score(a[1]), 8800);
  EXPECT_EQ(candidate_ids(ranked_candidates(a, cs)), (std::vector<std::string>{"pypi", "tuna"}));

  // 1000 vs 1100, downloads 240 and 40: both 8880; only 100 ms apart, so priority decides.
  std::vector<SourceHealthRecord> b = {success_record(cs[3], 1000, 240), success_record(cs[1], 1100, 40)};
  EXPECT_EQ(health_score(b[0]), 8880);
  EXPECT_EQ(health_score(b[1]), 8880);
  EXPECT_EQ(candidate_ids(ranked_candidates(b, cs)), (std::vector<std::string>{"ustc", "pypi"}));

  // Window edge: 150 ms apart is still a tie, 151 is not.
  std::vector<SourceHealthRecord> c150 = {success_record(cs[3], 1000, 300), success_record(cs[0], 1150, 0)};
  EXPECT_EQ(health_score(c150[0]), health_score(c150[1]));
  EXPECT_EQ(candidate_ids(ranked_candidates(c150, cs)), (std::vector<std::string>{"tuna", "pypi"}));
  std::vector<SourceHealthRecord> c151 = {success_record(cs[3], 1000, 302), success_record(cs[0], 1151, 0)};
  // Raising the download signal by 2 takes off one more point, which keeps the scores equal at
  // 8849 while the totals move 151 apart.
  EXPECT_EQ(health_score(c151[0]), health_score(c151[1]));
  EXPECT_EQ(candidate_ids(ranked_candidates(c151, cs)), (std::vector<std::string>{"pypi", "tuna"}));

  // Failures and caps.
  auto failing = fresh_source_health_record(cs[0]);
  failing.last_probe_status = "network-error";
  failing.consecutive_failures = 2;
  // The status gives -3000, two failures -2000, and the missing times -2000 and -1000.
  EXPECT_EQ(health_score(failing), -8000);
  failing.last_probe_status = "http-error";
  EXPECT_EQ(health_score(failing), -7000);
  // Both times lie above the cap of 10000, so this record must score like one exactly at the cap.
  auto slow = success_record(cs[0], 25000, 30000);
  auto capped = success_record(cs[0], 10000, 10000);
  EXPECT_EQ(health_score(slow), health_score(capped));
  EXPECT_EQ(health_score(capped), 10000 - 10000 - 5000);
  auto odd = success_record(cs[0], 0, 3);  // the download penalty is halved rounding down
  EXPECT_EQ(health_score(odd), 9999);
  // An unrecognized word gets bonus 0, so only the download penalty of 3 / 2 = 1 is left.
  odd.last_probe_status = "unknown-word";
  EXPECT_EQ(health_score(odd), -1);
}

TEST(IndexRanking, InsertionSortGivesDefinedOrderForNonTransitiveTies) {
  auto cs = builtin_candidates();
  // Equal scores; tie keys 0, 100, 200 with priorities 2, 1, 0: B before A, C before B, but A
  // before C. The straight insertion over the record order decides.
  auto A = success_record(cs[2], 0, 400);
  auto B = success_record(cs[1], 100, 200);
  auto C = success_record(cs[0], 200, 0);
  ASSERT_EQ(health_score(A), health_score(B));
  ASSERT_EQ(health_score(B), health_score(C));
  // B passes A on priority, as 100 ms is within the window. C then meets A first, loses to it by
  // 200 ms and stops, so it never gets compared with B, which it would beat.
  EXPECT_EQ(candidate_ids(ranked_candidates({A, B, C}, cs)), (std::vector<std::string>{"ustc", "aliyun", "tuna"}));
  // No entry moves: B does not beat C, and A does not beat B. A is never compared with C.
  EXPECT_EQ(candidate_ids(ranked_candidates({C, B, A}, cs)), (std::vector<std::string>{"tuna", "ustc", "aliyun"}));
  EXPECT_EQ(candidate_ids(ranked_candidates({B, C, A}, cs)), (std::vector<std::string>{"tuna", "ustc", "aliyun"}));
}

TEST(IndexRanking, CandidateFieldsRecordsWithoutCandidateAndDuplicates) {
  auto cs = builtin_candidates();
  auto stale = fresh_source_health_record(cs[1]);
  // The stored copies are made to disagree with the candidate, so the checks below can tell which
  // side the result is taken from.
  stale.index_url = "https://stale/simple";
  stale.priority = 0;
  auto r = ranked_candidates({stale, stale, SourceHealthRecord{.id = "nobody"}}, cs);
  ASSERT_EQ(r.size(), 2u);  // the same candidate twice, the stranger skipped
  EXPECT_EQ(r[0], cs[1]);   // the candidate's fields, not the record's copies
  EXPECT_EQ(r[1], cs[1]);
  EXPECT_TRUE(ranked_candidates({}, cs).empty());
}

TEST(IndexFailureClasses, HttpStatusesAndRequestErrors) {
  EXPECT_EQ(classify_http_failure(404), "not-found");
  EXPECT_EQ(classify_http_failure(429), "rate-limit");
  EXPECT_EQ(classify_http_failure(500), "server");
  EXPECT_EQ(classify_http_failure(503), "server");
  EXPECT_EQ(classify_http_failure(599), "server");
  EXPECT_EQ(classify_http_failure(600), "http");
  EXPECT_EQ(classify_http_failure(403), "http");
  EXPECT_EQ(classify_http_failure(304), "http");

  using base::http::Error;
  using base::http::ErrorKind;
  struct Case {
    Error error;
    const char* want;
  };
  // The rows cover different steps of the decision. The issuer error is "tls" by its curl code
  // although its kind is Transport, the proxy message is "dns" by its text because its code only
  // says that connecting failed, and the time-out with code 0 is recognized by its kind. Errors
  // that fit no rule, such as a cancelled request, end up as "network".
  const Case cases[] = {
      {{ErrorKind::Connect, "Couldn't resolve host name: Could not resolve host: x.invalid",
        CURLE_COULDNT_RESOLVE_HOST},
       "dns"},
      {{ErrorKind::Connect, "Couldn't resolve proxy name", CURLE_COULDNT_RESOLVE_PROXY}, "dns"},
      {{ErrorKind::Connect, "Couldn't connect to server: Failed to connect to 127.0.0.1 port 1", CURLE_COULDNT_CONNECT},
       "connect"},
      {{ErrorKind::Connect, "proxy said: name or service not known", CURLE_COULDNT_CONNECT}, "dns"},
      {{ErrorKind::Tls, "SSL peer certificate or SSH remote key was not OK", CURLE_PEER_FAILED_VERIFICATION}, "tls"},
      {{ErrorKind::Tls, "SSL connect error", CURLE_SSL_CONNECT_ERROR}, "tls"},
      {{ErrorKind::Transport, "no alternative certificate subject name", CURLE_SSL_ISSUER_ERROR}, "tls"},
      {{ErrorKind::Timeout, "Timeout was reached: Connection timed out after 1500 milliseconds",
        CURLE_OPERATION_TIMEDOUT},
       "timeout"},
      {{ErrorKind::Timeout, "response body not received within the time-out", 0}, "timeout"},
      {{ErrorKind::Transport, "Failure when receiving data from the peer", CURLE_RECV_ERROR}, "network"},
      {{ErrorKind::Transport, "connection closed before message completed", CURLE_PARTIAL_FILE}, "network"},
      {{ErrorKind::InvalidRequest, "URL using bad/illegal format or missing URL", CURLE_URL_MALFORMAT}, "network"},
      {{ErrorKind::Cancelled, "request cancelled", 0}, "network"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_request_error(c.error), c.want) << c.error.message;
}

// ---- The state file -----------------------------------------------------------------------------

TEST(IndexHealthFile, SerializedFormIsPrettyOrderedWithNulls) {
  GlobalIndexHealthState s =
      fresh_global_index_health_state({{"tuna", "https://t/simple", "cn-mainland", 0}}, "0123456789abcdef");
  // Sets one optional value in the state and one in the record, so the text shows numbers next to
  // nulls.
  s.probed_at = 7;
  s.sources[0].last_http_status = 200;
  // The whole text is compared, so a changed key order, indent or final line feed fails here. That
  // text is also what decides whether the file is rewritten.
  EXPECT_EQ(serialize_global_index_health_state(s),
            "{\n"
            "  \"version\": 1,\n"
            "  \"network_fingerprint_hash\": \"0123456789abcdef\",\n"
            "  \"probe_target_projects\": [\n"
            "    \"pip\",\n"
            "    \"packaging\",\n"
            "    \"setuptools\"\n"
            "  ],\n"
            "  \"probed_at\": 7,\n"
            "  \"sources\": [\n"
            "    {\n"
            "      \"id\": \"tuna\",\n"
            "      \"index_url\": \"https://t/simple\",\n"
            "      \"region_hint\": \"cn-mainland\",\n"
            "      \"priority\": 0,\n"
            "      \"last_probe_status\": null,\n"
            "      \"last_http_status\": 200,\n"
            "      \"last_ttfb_ms\": null,\n"
            "      \"last_total_ms\": null,\n"
            "      \"last_download_signal_ms\": null,\n"
            "      \"last_success_at\": null,\n"
            "      \"last_failure_at\": null,\n"
            "      \"last_failure_class\": null,\n"
            "      \"consecutive_failures\": 0\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // The round trip compares every field, including absent ones, which must come back as absent and
  // not as 0.
  auto back = parse_global_index_health_state(serialize_global_index_health_state(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(IndexHealthFile, StrictReader) {
  // Left without its closing brace so that each case can add further keys before closing the
  // record.
  const std::string rec = R"({"id":"tuna","index_url":"u","region_hint":"r","priority":1,"consecutive_failures":2)";
  // Wraps record text in an otherwise valid state; extra goes in after the sources array and must
  // start with a comma.
  auto state = [](const std::string& sources, const std::string& extra = "") {
    return R"({"version":1,"network_fingerprint_hash":"h","probe_target_projects":["pip"],"sources":[)" + sources +
           "]" + extra + "}";
  };
  // Accepted.
  auto minimal = parse_global_index_health_state(state(rec + "}"));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->probed_at);  // missing optional keys read as null
  EXPECT_FALSE(minimal->sources[0].last_probe_status);
  EXPECT_EQ(minimal->sources[0].priority, 1);
  EXPECT_EQ(minimal->sources[0].consecutive_failures, 2u);
  auto extra = parse_global_index_health_state(state(rec + R"(,"later":true})", R"(,"probed_at":null,"x":[1])"));
  ASSERT_TRUE(extra);  // unknown keys ignored
  // Values are taken by position. In the state, 5 is probed_at; in the record, 1 to 4 are
  // last_ttfb_ms to last_success_at, the two nulls are the failure fields, and 255 and 4294967295
  // are the largest values their fields can hold.
  auto arrays = parse_global_index_health_state(
      R"([1,"h",["pip"],5,[["tuna","u","r",255,"success",206,1,2,3,4,null,null,4294967295]]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->probed_at, 5u);
  EXPECT_EQ(arrays->sources[0].priority, 255);
  EXPECT_EQ(arrays->sources[0].last_http_status, 206);
  EXPECT_EQ(arrays->sources[0].consecutive_failures, 4294967295u);
  auto other_version = parse_global_index_health_state(R"({"version":2,"network_fingerprint_hash":"h",
      "probe_target_projects":[],"sources":[]})");
  ASSERT_TRUE(other_version);  // readable; the refresh replaces it
  EXPECT_EQ(other_version->version, 2u);

  // Refused as a whole.
  const std::string refused[] = {
      "",
      "not json",
      state(rec + "}") + " x",
      state(rec + R"(,"priority":2})"),  // a key twice
      R"({"version":1,"version":1,"network_fingerprint_hash":"h","probe_target_projects":[],"sources":[]})",
      state(R"({"id":"tuna","index_url":"u","region_hint":"r","priority":256,"consecutive_failures":0})"),
      state(R"({"id":"tuna","index_url":"u","region_hint":"r","priority":-1,"consecutive_failures":0})"),
      state(R"({"id":"tuna","index_url":"u","region_hint":"r","priority":1.0,"consecutive_failures":0})"),
      state(rec + R"(,"last_http_status":65536})"),
      state(rec + R"(,"last_total_ms":-5})"),
      state(R"({"id":"tuna","index_url":"u","region_hint":"r","priority":1})"),  // no consecutive_failures
      state(R"({"index_url":"u","region_hint":"r","priority":1,"consecutive_failures":0})"),
      state(R"({"id":"tuna","index_url":"u","region_hint":"r","priority":1,"consecutive_failures":4294967296})"),
      R"({"network_fingerprint_hash":"h","probe_target_projects":[],"sources":[]})",
      R"({"version":1,"probe_target_projects":[],"sources":[]})",
      R"({"version":1,"network_fingerprint_hash":"h","sources":[]})",
      R"({"version":1,"network_fingerprint_hash":"h","probe_target_projects":[]})",
      R"({"version":1,"network_fingerprint_hash":"h","probe_target_projects":[1],"sources":[]})",
      R"({"version":1,"network_fingerprint_hash":"h","probe_target_projects":[],"sources":{}})",
      R"([1,"h",["pip"],5])",                                                  // array form: too short
      R"([1,"h",["pip"],5,[],6])",                                             // too long
      state(R"(["tuna","u","r",1,null,null,null,null,null,null,null,null])"),  // record array short
      "[]",
      "null",
  };
  // Several rows sit one step past a limit: 256 for eight bits, 65536 for sixteen and 4294967296
  // for thirty-two. A key that may be missing from an object may not be missing from an array:
  // four state values or twelve record values are one too few. The text is printed on failure to
  // identify the row.
  for (const auto& text : refused) EXPECT_FALSE(parse_global_index_health_state(text)) << text;
}

TEST(IndexHealthFile, WriteOnlyWhenChangedThroughRename) {
  TempDir dir;
  // Neither parent directory exists yet, so the first write also has to create both.
  auto path = dir.path() / "deep" / ".quorvane" / "pypi-index-health.json";
  auto s = fresh_global_index_health_state({{"tuna", "https://t/simple", "cn-mainland", 0}}, "h");
  ASSERT_TRUE(write_json_file(path, s));
  ASSERT_EQ(read_json_file(path), s);
  struct stat before {};
  // Inode and modification time are kept as evidence: a rewrite through a temporary file would
  // change the inode.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(write_json_file(path, s));  // same text: untouched
  struct stat same {};
  ASSERT_EQ(::stat(path.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);
  EXPECT_EQ(same.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  s.probed_at = 1;
  ASSERT_TRUE(write_json_file(path, s));  // changed: a new file renamed over the old one
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read_json_file(path), s);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left behind

  // An unreadable or invalid file reads as absent; a parent that is a file cannot be created.
  dir.write("bad.json", "{\"version\":1");
  EXPECT_FALSE(read_json_file(dir / "bad.json"));
  EXPECT_FALSE(read_json_file(dir / "missing.json"));
  // Uses that regular file as a parent directory; the failure must come back as text, not as an
  // exception.
  auto blocked = write_json_file(dir / "bad.json" / "x.json", s);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("failed to create parent dir: ")) << blocked.error();
}

}  // namespace
}  // namespace quorvane::tools::python_runtime

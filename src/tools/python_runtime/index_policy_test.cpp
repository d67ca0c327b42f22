/*
 * Checks how a uv command is classified, which package index it is then given, and how its result
 * changes later choices. The first tests call the classifiers, the decision function and the
 * policy file reader directly, with state held in memory. The later ones go through two JSON
 * files: a health file under the home directory that is shared by workspaces, and a policy file
 * under the host directory. There, a resolve call reads health and policy, picks an index and
 * stores the pick, and a record call writes the command's result back, so the order of calls
 * within a test matters.
 */
#include "tools/python_runtime/index_policy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>

#include "tools/python_runtime/fake_index_testutil.hpp"
#include "tools/python_runtime/index_testutil.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools::python_runtime {
namespace {

using namespace std::chrono_literals;
using Kind = PythonPackageCommandKind;
using testing::candidate_ids;
using testing::closed_loopback_port;
using testing::ScopedEnv;
using tools::testing::TempDir;

// The whole command arrives as one string, so anything that needs a shell to interpret it (pipes,
// redirects, substitutions, a second line) must give no kind. Outer blanks are trimmed before
// matching, which is why "uv pip install  " fails just like the form without a package.
TEST(PackageCommandKind, ShellText) {
  struct Case {
    const char* text;
    std::optional<Kind> want;
  };
  const Case cases[] = {
      {"  uv pip install requests \t", Kind::Install},
      {"uv pip install requests && echo ok", std::nullopt},
      {"uv pip install x | tee log", std::nullopt},
      {"uv pip install x; ls", std::nullopt},
      {"uv pip install x > out", std::nullopt},
      {"uv pip install $(cat reqs)", std::nullopt},
      {"uv pip install `cat reqs`", std::nullopt},
      {"uv pip install x\nuv run y", std::nullopt},
      {"uv pip install", std::nullopt},
      {"uv pip install  ", std::nullopt},  // trimmed first
      {"uv pip list", std::nullopt},
      {"uv sync", Kind::Lock},
      {"uv sync --frozen", Kind::Lock},
      {"uv lock", Kind::Lock},
      {"uv lock --upgrade", Kind::Lock},
      {"uv add httpx", Kind::Lock},
      {"uv remove httpx", Kind::Lock},
      {"uv add", std::nullopt},
      {"uv remove", std::nullopt},
      {"uv run", Kind::RuntimeExec},
      {"uv run python x.py", Kind::RuntimeExec},
      {"uv venv .venv", Kind::RuntimeExec},
      {"uv venv", Kind::RuntimeExec},
      {"uv  sync", std::nullopt},  // double blank after uv
      {"uvx ruff", std::nullopt},
      {"pip install x", std::nullopt},
      {"/usr/bin/uv sync", std::nullopt},
      {"uv", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  // The command text is streamed into the message because a mismatch in a table loop would
  // otherwise not say which row failed.
  for (const auto& c : cases) EXPECT_EQ(classify_python_package_command(c.text), c.want) << c.text;
}

// Here the program and its arguments are already split, and the rules are looser than for one
// string: {"pip", "install"} and {"remove"} count without a package name, while "uv pip install"
// and "uv remove" as text do not. Only the program name is trimmed; it must then be exactly "uv",
// with no path, suffix or capitals.
TEST(PackageCommandKind, ProgramWithArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* program;
    Args args;
    std::optional<Kind> want;
  };
  const Case cases[] = {
      {"uv", {"pip", "install", "x"}, Kind::Install},
      {" uv ", {"pip", "install"}, Kind::Install},
      {"uv", {"pip"}, std::nullopt},
      {"uv", {"pip", "list"}, std::nullopt},
      {"uv", {"pip", " install"}, std::nullopt},  // arguments are not trimmed
      {"uv", {"add", "x"}, Kind::Lock},
      {"uv", {"remove"}, Kind::Lock},
      {"uv", {"sync"}, Kind::Lock},
      {"uv", {"lock"}, Kind::Lock},
      {"uv", {"run", "python"}, Kind::RuntimeExec},
      {"uv", {"venv"}, Kind::RuntimeExec},
      {"uv", {"tool", "install", "x"}, std::nullopt},
      {"uv", {}, std::nullopt},
      {"/usr/bin/uv", {"sync"}, std::nullopt},
      {"uv.exe", {"sync"}, std::nullopt},
      {"UV", {"sync"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_python_package_process(c.program, c.args), c.want) << c.program << " " << c.args.size();
  }
}

// ---- The decision --------------------------------------------------------------------------------

class IndexDecision : public ::testing::Test {
 protected:
  // The override variables are cleared first because the candidates are built from the
  // environment; a developer's own setting would otherwise change the URLs under test. The
  // fingerprint "f" can be any text, since these tests never load the state through the code that
  // compares it.
  void SetUp() override {
    for (std::string id : {"TUNA", "USTC", "ALIYUN", "PYPI"}) env_.unset(std::string(kPackageIndexUrlEnvPrefix) + id);
    cs_ = default_public_index_candidates();
    health_ = fresh_global_index_health_state(cs_, "f");
  }
  // Measured: pypi fastest, then tuna, ustc, aliyun (far apart, so the ranking is by speed).
  void measured() {
    // The positions follow the candidate order tuna, ustc, aliyun, pypi, so pypi gets 100 ms
    // although it is listed last. That separates ranking by speed from ranking by position.
    const std::uint64_t totals[] = {400, 700, 1000, 100};
    for (std::size_t i = 0; i < 4; ++i) {
      // Status, first-byte time and download time are the same for the four records, so the total
      // is the one measurement that can order them. The final 1 is the time of the measurement.
      apply_probe_outcome(health_.sources[i], ProbeOutcome{200, 10, totals[i], 20, std::nullopt}, 1);
    }
  }
  // Returns a reference so that a test can damage a record in place. An unknown id throws, which
  // fails the test instead of quietly editing nothing.
  SourceHealthRecord& rec(const std::string& id) {
    for (auto& r : health_.sources) {
      if (r.id == id) return r;
    }
    throw std::runtime_error("no record " + id);
  }

  ScopedEnv env_;
  std::vector<PackageIndexCandidate> cs_;
  GlobalIndexHealthState health_;
};

TEST_F(IndexDecision, FirstInstallTakesTheBestRankedAndFallsBackToTheRest) {
  // The policy is both input and output: the call reads the earlier selection from it and writes
  // the new one back.
  WorkspaceIndexPolicyState policy;
  auto d = resolve_python_package_policy_from_state(Kind::Install, health_, policy, cs_);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->primary_source_id, "tuna");
  EXPECT_EQ(d->primary_index_url, cs_[0].index_url);
  // Nothing is measured yet, so the ranking falls back to candidate order, and the chosen index is
  // left out of its own fallback list.
  EXPECT_EQ(candidate_ids(d->fallback_candidates), (std::vector<std::string>{"ustc", "aliyun", "pypi"}));
  EXPECT_EQ(policy.selected_source_id, "tuna");
  EXPECT_EQ(policy.selected_index_url, cs_[0].index_url);
  EXPECT_EQ(policy.selection_reason, "auto-install");
  // An install must not fix the canonical index; that choice stays open until the first Lock.
  EXPECT_FALSE(policy.canonical_source_id);

  measured();
  // A new policy is needed here. The first one now has tuna selected and would keep it, hiding the
  // effect of the measurements.
  WorkspaceIndexPolicyState other;
  d = resolve_python_package_policy_from_state(Kind::Install, health_, other, cs_);
  EXPECT_EQ(d->primary_source_id, "pypi");
  EXPECT_EQ(candidate_ids(d->fallback_candidates), (std::vector<std::string>{"tuna", "ustc", "aliyun"}));
}

// Aliyun is the slowest of the four at 1000 ms, so staying with it can only come from the stored
// selection and not from the ranking.
TEST_F(IndexDecision, SelectedIndexKeptUntilTwoConsecutiveFailures) {
  measured();
  // The record gets a URL that differs from the candidate's, which shows which of the two the
  // decision hands out.
  rec("aliyun").index_url = "https://recorded/simple";
  WorkspaceIndexPolicyState policy;
  policy.selected_source_id = "aliyun";
  policy.selection_reason = "successful-install";
  // One failure is below the limit of two, so the selection survives. The others follow in order
  // of speed: 100, 400 and 700 ms.
  rec("aliyun").consecutive_failures = 1;
  auto d = resolve_python_package_policy_from_state(Kind::Install, health_, policy, cs_);
  EXPECT_EQ(d->primary_source_id, "aliyun");
  EXPECT_EQ(d->primary_index_url, "https://recorded/simple");  // the record's URL
  EXPECT_EQ(candidate_ids(d->fallback_candidates), (std::vector<std::string>{"pypi", "tuna", "ustc"}));
  EXPECT_EQ(policy.selection_reason, "auto-install");

  // The second failure reaches the limit. The choice falls to the fastest index, and the policy is
  // rewritten so that later installs start there too.
  rec("aliyun").consecutive_failures = 2;
  d = resolve_python_package_policy_from_state(Kind::Install, health_, policy, cs_);
  EXPECT_EQ(d->primary_source_id, "pypi");
  EXPECT_EQ(candidate_ids(d->fallback_candidates), (std::vector<std::string>{"tuna", "ustc", "aliyun"}));
  EXPECT_EQ(policy.selected_source_id, "pypi");

  policy.selected_source_id = "gone";  // no such record
  d = resolve_python_package_policy_from_state(Kind::Install, health_, policy, cs_);
  EXPECT_EQ(d->primary_source_id, "pypi");
}

// Lock gets one index and no fallbacks, so the same index serves each later Lock, even when it is
// failing and others are healthy.
TEST_F(IndexDecision, LockIsPinnedToTheCanonicalIndex) {
  measured();
  WorkspaceIndexPolicyState policy;
  auto first = resolve_python_package_policy_from_state(Kind::Lock, health_, policy, cs_);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (PythonPackageCommandPolicy{Kind::Lock, "pypi", cs_[3].index_url, {}}));
  EXPECT_EQ(policy.canonical_source_id, "pypi");
  EXPECT_EQ(policy.canonical_index_url, cs_[3].index_url);
  // With nothing selected before, the first Lock also fills in the install selection, so both
  // kinds start on the same index.
  EXPECT_EQ(policy.selected_source_id, "pypi");
  EXPECT_EQ(policy.selection_reason, "initialized-canonical");

  // Failing badly, yet still the only index for Lock; the policy is left alone.
  rec("pypi").consecutive_failures = 7;
  rec("pypi").last_probe_status = "network-error";
  // Comparing the whole struct later catches a change to any field, not just to the canonical
  // ones.
  auto snapshot = policy;
  auto pinned = resolve_python_package_policy_from_state(Kind::Lock, health_, policy, cs_);
  EXPECT_EQ(*pinned, (PythonPackageCommandPolicy{Kind::Lock, "pypi", cs_[3].index_url, {}}));
  EXPECT_EQ(policy, snapshot);

  // A canonical id without a record is chosen afresh.
  policy.canonical_source_id = "gone";
  auto fresh = resolve_python_package_policy_from_state(Kind::Lock, health_, policy, cs_);
  // Pypi is still the fastest at 100 ms, but its seven failures push it down the ranking, so tuna
  // with 400 ms wins. This also shows that the earlier Lock result came from the pin.
  EXPECT_EQ(fresh->primary_source_id, "tuna");
  EXPECT_EQ(policy.canonical_source_id, "tuna");
}

TEST_F(IndexDecision, NoCandidateOrRuntimeExecGivesNone) {
  // One policy goes through the three calls and must come out untouched: a call that decides
  // nothing may not store anything.
  WorkspaceIndexPolicyState policy;
  EXPECT_FALSE(resolve_python_package_policy_from_state(Kind::Install, health_, policy, {}));
  EXPECT_FALSE(resolve_python_package_policy_from_state(Kind::Lock, health_, policy, {}));
  // At this level RuntimeExec has no decision. The functions that work through the files answer it
  // themselves, with a policy that names no index.
  EXPECT_FALSE(resolve_python_package_policy_from_state(Kind::RuntimeExec, health_, policy, cs_));
  EXPECT_EQ(policy, WorkspaceIndexPolicyState{});
}

// ---- The policy file ----------------------------------------------------------------------------

TEST(IndexPolicyFile, FormAndStrictReader) {
  WorkspaceIndexPolicyState s;
  s.selected_source_id = "ustc";
  s.last_success_at = 12;
  // The text is compared exactly: fixed key order, two-space indent, unset fields written as null
  // and a newline at the end.
  EXPECT_EQ(serialize_workspace_index_policy(s),
            "{\n"
            "  \"version\": 1,\n"
            "  \"canonical_source_id\": null,\n"
            "  \"canonical_index_url\": null,\n"
            "  \"selected_source_id\": \"ustc\",\n"
            "  \"selected_index_url\": null,\n"
            "  \"selection_reason\": null,\n"
            "  \"last_lock_source_id\": null,\n"
            "  \"last_install_source_id\": null,\n"
            "  \"last_success_at\": 12,\n"
            "  \"last_failure_at\": null,\n"
            "  \"last_failure_class\": null\n"
            "}\n");
  EXPECT_EQ(parse_workspace_index_policy(serialize_workspace_index_policy(s)), s);
  // Absent optional fields read as unset and unknown keys are skipped, so the short object equals
  // the full one.
  EXPECT_EQ(parse_workspace_index_policy(R"({"version":1,"selected_source_id":"ustc","last_success_at":12,"x":0})"), s);
  // The array form gives the values in the written key order. Counting from zero, item 3 is
  // selected_source_id and item 8 is last_success_at.
  EXPECT_EQ(parse_workspace_index_policy(R"([1,null,null,"ustc",null,null,null,null,12,null,null])"), s);
  auto v2 = parse_workspace_index_policy(R"({"version":2})");
  ASSERT_TRUE(v2);  // readable; the resolution starts from an empty state instead
  EXPECT_EQ(v2->version, 2u);
  // The version is required, may appear once and must fit 32 unsigned bits: 4294967296 is one more
  // than the largest value. Wrong types and arrays that are too short are refused as a whole, with
  // no partial state returned.
  for (const char* bad : {"", "{", R"({"selected_source_id":"x"})", R"({"version":1,"version":1})", R"({"version":-1})",
                          R"({"version":4294967296})", R"({"version":1,"last_success_at":"1"})",
                          R"({"version":1,"selection_reason":5})", R"([1,null])", "[]", "7"}) {
    EXPECT_FALSE(parse_workspace_index_policy(bad)) << bad;
  }
  EXPECT_EQ(workspace_index_policy_path("/w"), std::filesystem::path("/w/.quorvane/pypi-index-policy.json"));
}

// ---- Resolution and recording through the files -------------------------------------------------

class IndexPolicyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The health file lives under the home directory, so HOME must point to a temporary one before
    // anything is resolved. Otherwise the tests would read and overwrite the real file of whoever
    // runs them.
    env_.set("HOME", home_.str());
    env_.unset("USERPROFILE");
    // Nothing listens there: a probe that should not happen would still end at once.
    std::string dead = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
    for (std::string id : {"TUNA", "USTC", "ALIYUN", "PYPI"}) {
      env_.set(std::string(kPackageIndexUrlEnvPrefix) + id, dead + "/" + id + "/simple");
    }
    // Must come after the overrides are set, because the candidate URLs are taken from them.
    cs_ = default_public_index_candidates();
    health_path_ = home_.path() / ".quorvane" / "pypi-index-health.json";
    host_ = host_dir_.path();
    policy_path_ = host_dir_.path() / ".quorvane" / "pypi-index-policy.json";
  }
  // A recent measured round (no probe due): pypi, tuna, ustc, aliyun by speed.
  void write_health() {
    // The real fingerprint is required. With any other, loading would drop these measurements and
    // start an empty state whose probes are due.
    auto s = fresh_global_index_health_state(cs_, network_fingerprint_hash());
    const std::uint64_t totals[] = {400, 700, 1000, 100};
    for (std::size_t i = 0; i < 4; ++i) {
      apply_probe_outcome(s.sources[i], ProbeOutcome{200, 10, totals[i], 20, std::nullopt}, 1);
    }
    // Ten seconds old is recent enough that no round is due, so a resolve call uses the numbers
    // above unchanged.
    s.probed_at = index_clock_now_secs() - 10;
    ASSERT_TRUE(write_json_file(health_path_, s));
  }
  // A missing or unreadable file gives an empty state, so the expectations fail with a message
  // instead of dereferencing an empty optional.
  GlobalIndexHealthState health() { return read_json_file(health_path_).value_or(GlobalIndexHealthState{}); }
  const SourceHealthRecord& rec(const GlobalIndexHealthState& s, const std::string& id) {
    for (const auto& r : s.sources) {
      if (r.id == id) return r;
    }
    // Static because the function returns a reference, which must outlive the call.
    static SourceHealthRecord none;
    return none;
  }
  WorkspaceIndexPolicyState policy() {
    // Version 0 marks a file that is missing or cannot be read; a stored policy is expected to
    // carry version 1.
    return read_workspace_index_policy(policy_path_).value_or(WorkspaceIndexPolicyState{.version = 0});
  }
  // Tells whether a file was replaced: a new file put in its place has another inode number even
  // when its content is equal. A missing file gives 0.
  static ino_t inode(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  ScopedEnv env_;
  TempDir home_;
  // Kept apart from the home directory because both files sit in a ".quorvane" folder; a shared
  // root would hide a file written to the wrong place.
  TempDir host_dir_;
  std::optional<std::filesystem::path> host_;
  std::vector<PackageIndexCandidate> cs_;
  std::filesystem::path health_path_;
  std::filesystem::path policy_path_;
};

// Follows one workspace through a series of installs. Each step depends on the files the previous
// one left, so steps cannot be reordered or removed on their own.
TEST_F(IndexPolicyFiles, InstallCycleFollowsSuccessesAndNetworkFailures) {
  write_health();
  auto health_inode = inode(health_path_);
  auto first = resolve_python_package_policy_sync(host_, Kind::Install);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->primary_source_id, "pypi");
  EXPECT_EQ(inode(health_path_), health_inode);  // recent health: neither probed nor rewritten
  auto p = policy();
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.selected_source_id, "pypi");
  EXPECT_EQ(p.selection_reason, "auto-install");

  // Say the install went through the second index.
  std::uint64_t before = index_clock_now_secs();
  // The URL differs from the configured one on purpose: the URL that really worked must be stored
  // and offered again by the next resolve.
  record_python_package_command_result(host_, Kind::Install, "tuna", "https://used/simple", true, std::nullopt);
  p = policy();
  EXPECT_EQ(p.selected_source_id, "tuna");
  EXPECT_EQ(p.selected_index_url, "https://used/simple");
  EXPECT_EQ(p.last_install_source_id, "tuna");
  EXPECT_EQ(p.selection_reason, "successful-install");
  ASSERT_TRUE(p.last_success_at);
  // The clock counts whole seconds, so both readings may fall in the same second and be equal.
  EXPECT_GE(*p.last_success_at, before);
  auto h = health();
  EXPECT_EQ(rec(h, "tuna").index_url, "https://used/simple");
  EXPECT_EQ(rec(h, "tuna").last_probe_status, "success");

  // The next install starts there again, and the reason goes back to "auto-install".
  auto next = resolve_python_package_policy_sync(host_, Kind::Install);
  EXPECT_EQ(next->primary_source_id, "tuna");
  EXPECT_EQ(next->primary_index_url, "https://used/simple");
  EXPECT_EQ(policy().selection_reason, "auto-install");

  // A semantic failure does not count against the index; network failures do.
  record_python_package_command_result(host_, Kind::Install, "tuna", "https://used/simple", false, "semantic");
  // The failure class is stored in both files, yet the count stays at 0, so a package that cannot
  // be resolved does not drive the workspace off a working index.
  EXPECT_EQ(rec(health(), "tuna").consecutive_failures, 0u);
  EXPECT_EQ(rec(health(), "tuna").last_failure_class, "semantic");
  p = policy();
  EXPECT_EQ(p.last_failure_class, "semantic");
  EXPECT_EQ(p.last_install_source_id, "tuna");
  EXPECT_EQ(p.selected_source_id, "tuna");
  // The first network failure brings the count to 1, still under the limit, so the next resolve
  // stays with tuna. The timeout after it makes 2, and the choice moves to pypi.
  record_python_package_command_result(host_, Kind::Install, "tuna", "https://used/simple", false, "dns");
  EXPECT_EQ(resolve_python_package_policy_sync(host_, Kind::Install)->primary_source_id, "tuna");
  record_python_package_command_result(host_, Kind::Install, "tuna", "https://used/simple", false, "timeout");
  EXPECT_EQ(rec(health(), "tuna").consecutive_failures, 2u);
  auto moved = resolve_python_package_policy_sync(host_, Kind::Install);
  EXPECT_EQ(moved->primary_source_id, "pypi");
  EXPECT_EQ(candidate_ids(moved->fallback_candidates).back(), "tuna");  // now ranked last

  // A success clears the count and the policy's failure.
  record_python_package_command_result(host_, Kind::Install, "pypi", cs_[3].index_url, true, std::nullopt);
  p = policy();
  // Both failure fields are cleared together, so no time is left without its class.
  EXPECT_FALSE(p.last_failure_at);
  EXPECT_FALSE(p.last_failure_class);
  EXPECT_EQ(rec(health(), "pypi").consecutive_failures, 0u);
}

TEST_F(IndexPolicyFiles, LockPinsTheFirstChoiceEvenWhileFailing) {
  write_health();
  auto first = resolve_python_package_policy_async(host_, Kind::Lock);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->primary_source_id, "pypi");
  EXPECT_TRUE(first->fallback_candidates.empty());
  auto p = policy();
  EXPECT_EQ(p.canonical_source_id, "pypi");
  EXPECT_EQ(p.selected_source_id, "pypi");
  EXPECT_EQ(p.selection_reason, "initialized-canonical");

  // Three failures are one more than an install selection would survive, so a Lock that still
  // returns pypi is held by the pin.
  for (int i = 0; i < 3; ++i) {
    record_python_package_command_result(host_, Kind::Lock, "pypi", cs_[3].index_url, false, "dns");
  }
  EXPECT_EQ(rec(health(), "pypi").consecutive_failures, 3u);
  auto pinned = resolve_python_package_policy_async(host_, Kind::Lock);
  EXPECT_EQ(*pinned, (PythonPackageCommandPolicy{Kind::Lock, "pypi", cs_[3].index_url, {}}));
  EXPECT_EQ(policy().last_failure_class, "dns");
  // The last Lock source names the last success; failed attempts must leave it empty.
  EXPECT_FALSE(policy().last_lock_source_id);

  record_python_package_command_result(host_, Kind::Lock, "pypi", cs_[3].index_url, true, std::nullopt);
  p = policy();
  EXPECT_EQ(p.last_lock_source_id, "pypi");
  EXPECT_EQ(p.canonical_index_url, cs_[3].index_url);
  EXPECT_EQ(p.selection_reason, "initialized-canonical");  // a Lock success leaves the install choice alone
}

// The three texts cover a newer version, a missing version and unreadable content. Two of them
// name ustc, so getting pypi, the fastest, proves that nothing was carried over from them.
TEST_F(IndexPolicyFiles, ForeignPolicyVersionsStartEmpty) {
  write_health();
  for (const char* text : {R"({"version":2,"canonical_source_id":"ustc"})",
                           R"({"canonical_source_id":"ustc","selected_source_id":"ustc"})", "garbage"}) {
    // Written again in each pass because the resolve below replaces the file with a version 1
    // policy.
    host_dir_.write(".quorvane/pypi-index-policy.json", text);
    auto d = resolve_python_package_policy_sync(host_, Kind::Lock);
    EXPECT_EQ(d->primary_source_id, "pypi") << text;
    auto p = policy();
    EXPECT_EQ(p.version, 1u) << text;
    EXPECT_EQ(p.canonical_source_id, "pypi") << text;
  }
}

TEST_F(IndexPolicyFiles, RuntimeExecAndNoHost) {
  // No health file is written beforehand, so its absence afterwards shows that this kind neither
  // probes nor stores anything.
  auto exec = resolve_python_package_policy_sync(host_, Kind::RuntimeExec);
  EXPECT_EQ(exec, (PythonPackageCommandPolicy{Kind::RuntimeExec, {}, {}, {}}));
  EXPECT_FALSE(std::filesystem::exists(health_path_));
  EXPECT_FALSE(std::filesystem::exists(host_dir_.path() / ".quorvane"));
  EXPECT_EQ(resolve_python_package_process_policy(host_, "uv", {"venv"}),
            (PythonPackageCommandPolicy{Kind::RuntimeExec, {}, {}, {}}));
  // An unclassified command gives no policy at all, unlike RuntimeExec, which gives one with empty
  // index fields.
  EXPECT_FALSE(resolve_python_package_process_policy(host_, "uv", {"pip", "list"}));
  EXPECT_FALSE(std::filesystem::exists(health_path_));

  // No host directory: decided from an empty policy, only the health file is kept.
  write_health();
  auto d = resolve_python_package_process_policy(std::nullopt, "uv", {"pip", "install", "x"});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, Kind::Install);
  EXPECT_EQ(d->primary_source_id, "pypi");
  // The class "server" counts as a network failure, so the shared record goes to 1 even though
  // there is no workspace to note it in.
  record_python_package_command_result(std::nullopt, Kind::Install, "ustc", "https://u/simple", false, "server");
  EXPECT_EQ(rec(health(), "ustc").consecutive_failures, 1u);
  EXPECT_FALSE(std::filesystem::exists(host_dir_.path() / ".quorvane"));
}

TEST_F(IndexPolicyFiles, RecordingEdges) {
  // No health file yet: a fresh one is made and kept even for an unknown index.
  record_python_package_command_result(std::nullopt, Kind::Install, "nobody", "https://n/simple", false, "dns");
  auto h = health();
  ASSERT_EQ(h.sources.size(), 4u);
  // Each record's priority is its position in the candidate list, so it finds the matching
  // candidate. Equality with a fresh record shows that the unknown id changed none of them.
  for (const auto& r : h.sources) EXPECT_EQ(r, fresh_source_health_record(cs_[r.priority]));
  // Recording a result is not a probe round, so the first real round stays due.
  EXPECT_FALSE(h.probed_at);

  // A stored state is used whatever its fingerprint; the count stops at the largest value.
  h.network_fingerprint_hash = "another-network";
  // One more failure would wrap the count to 0 and make the worst index look healthy, so it has to
  // stay at the maximum.
  h.sources[1].consecutive_failures = std::numeric_limits<std::uint32_t>::max();
  ASSERT_TRUE(write_json_file(health_path_, h));
  record_python_package_command_result(std::nullopt, Kind::Install, "ustc", "https://u/simple", false, "connect");
  h = health();
  EXPECT_EQ(h.network_fingerprint_hash, "another-network");
  EXPECT_EQ(h.sources[1].consecutive_failures, std::numeric_limits<std::uint32_t>::max());
  // A failure without a class replaces the stored "connect" with nothing, so an old class cannot
  // be taken for the latest one.
  record_python_package_command_result(std::nullopt, Kind::Install, "ustc", "https://u/simple", false, std::nullopt);
  EXPECT_FALSE(health().sources[1].last_failure_class);

  EXPECT_TRUE(is_network_failure_class("connect"));
  EXPECT_TRUE(is_network_failure_class("network"));
  // These three are answers from an index that was reached, so they do not count towards leaving
  // it.
  EXPECT_FALSE(is_network_failure_class("semantic"));
  EXPECT_FALSE(is_network_failure_class("not-found"));
  EXPECT_FALSE(is_network_failure_class("rate-limit"));
}

TEST_F(IndexPolicyFiles, DueProbesRunBeforeTheDecision) {
  testutil::FakePackageIndex index;
  ASSERT_TRUE(index.ok());
  for (std::string id : {"tuna", "ustc", "aliyun", "pypi"}) {
    std::string upper = id;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Replaces the dead addresses from the fixture. The resolve call takes no candidates and
    // builds its own from the environment, so the change reaches it while cs_ keeps the old URLs.
    env_.set(std::string(kPackageIndexUrlEnvPrefix) + upper, index.url("/" + id + "/simple"));
  }
  index.set_rules(nlohmann::json::array({{{"prefix", "/tuna/"}, {"status", 503}}}));
  auto d = resolve_python_package_policy_async(host_, Kind::Install, {}, IndexProbeLimits{10'000ms, 20'000ms});
  ASSERT_TRUE(d);
  // The other three are timed for real and may finish in any order, so only the place of the
  // failing index is fixed.
  EXPECT_NE(d->primary_source_id, "tuna");
  ASSERT_EQ(d->fallback_candidates.size(), 3u);
  EXPECT_EQ(d->fallback_candidates.back().id, "tuna");
  auto h = health();
  EXPECT_TRUE(h.probed_at);
  EXPECT_EQ(rec(h, "tuna").last_failure_class, "server");
  EXPECT_EQ(policy().selected_source_id, d->primary_source_id);
  // Each healthy index gets a page request and a file request for each of three projects, 3 * 2 *
  // 3 = 18. Tuna answers its three pages with 503 and is not asked for files, which makes 21.
  EXPECT_EQ(index.requests().size(), 3u * 2 * 3 + 3);
}

}  // namespace
}  // namespace quorvane::tools::python_runtime

/*
 * Exercises the hooks feature from file text to finished run. The first tests feed hooks files and
 * handler configurations to the reader, the hash and discovery, and check keys, order, trust
 * states and messages. Trust changes go through the request handler and are then seen by
 * discovering again, so the configuration file carries the state between the two. The run tests
 * skip discovery: they build trusted entries by hand, run real shell commands through the runner
 * and compare the recorded Started and Completed events with the returned outcome. Tests that look
 * for leftover processes read /proc, so they need Linux.
 */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/temp_dir_testutil.hpp"
#include "cli_core/handler/hook_methods.hpp"
#include "cli_core/hooks/discovery.hpp"
#include "cli_core/hooks/runner.hpp"

namespace quorvane::cli_core::hooks {
namespace {

namespace fs = std::filesystem;

using quorvane::testutil::TempDir;

// Polls `pred` until it holds or a minute passes (what is awaited is quick; the deadline only absorbs
// a loaded machine); returns whether it held.
template <class Pred>
bool eventually(Pred pred) {
  // The steady clock keeps the deadline unaffected by changes to the wall clock. The predicate is
  // tested before the deadline, so it runs at least once, and a condition that comes true during
  // the last sleep still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Creates the parent directories first, since opening an ofstream does not. The stream is a
// temporary, closed at the end of its statement, so the file is complete when the function
// returns. An existing file is replaced, and binary mode keeps the bytes exactly as given.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Reference hash made by Python rather than by the code under test. The JSON travels through a
// file, so its quotes and control characters need no shell quoting. OrderedDict keeps the key
// order, the separators drop all spaces, and ensure_ascii=False leaves non-ASCII text as UTF-8. If
// Python cannot be started or prints nothing, the result is empty and matches no hash.
std::string python_hash(const std::string& obj_json) {
  TempDir d;
  write(d.path() / "in.json", obj_json);
  std::string cmd =
      "/usr/bin/python3 -c \"import json,hashlib,sys,collections;"
      "o=json.load(open(sys.argv[1],encoding='utf-8'),object_pairs_hook=collections.OrderedDict);"
      "print(hashlib.sha256(json.dumps(o,separators=(',',':'),ensure_ascii=False).encode()).hexdigest())\" " +
      (d.path() / "in.json").string();
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[128] = {};
  // Collects whatever is printed; the 64 hex digits and their newline fit in one read of the
  // 128-byte buffer.
  std::string out;
  while (f && std::fgets(buf, sizeof buf, f)) out += buf;
  if (f) ::pclose(f);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(HookHash, MatchesPythonCompactDump) {
  struct Case {
    HookEventName event;
    std::optional<std::string> matcher;
    HookHandlerConfig handler;
  };
  // Puts the awkward values in one handler: a quote, a tab, a control character, a backslash,
  // non-ASCII text, and the largest 64-bit unsigned timeout, which a detour through a signed
  // integer or a double would change.
  HookHandlerConfig full{
      HookHandlerType::Command, "echo \"é\"\t\x01 ✓ /\\", "cmd.exe /c x", 18446744073709551615ull, true, "Checking…"};
  HookHandlerConfig bare{HookHandlerType::Command, "true", std::nullopt, std::nullopt, false, std::nullopt};
  HookHandlerConfig prompt{HookHandlerType::Prompt, "", std::nullopt, std::nullopt, false, std::nullopt};
  // The third matcher covers escaping: Python writes \b, \f, \n and \r in their short forms and
  // leaves 0x7f as a raw byte, so the hashed text must do the same.
  std::vector<Case> cases = {{HookEventName::PreToolUse, "Bash", full},
                             {HookEventName::SessionStart, std::nullopt, bare},
                             {HookEventName::UserPromptSubmit, "\x7f\n\b\f\r", bare},
                             {HookEventName::PermissionRequest, std::nullopt, prompt}};
  for (const auto& c : cases) {
    // An ordered object is needed because the key order is part of the hashed bytes; the default
    // nlohmann::json would sort the keys.
    nlohmann::ordered_json h = {{"type", std::string(handler_type_text(c.handler.type))}};
    // A command handler lists all its fields, with null for an unset optional one, while a prompt
    // handler is hashed with its type alone. Leaving a null field out would give another hash.
    if (c.handler.type == HookHandlerType::Command) {
      h["command"] = c.handler.command;
      h["commandWindows"] = c.handler.command_windows ? nlohmann::ordered_json(*c.handler.command_windows) : nullptr;
      h["timeout"] = c.handler.timeout ? nlohmann::ordered_json(*c.handler.timeout) : nullptr;
      h["async"] = c.handler.async;
      h["statusMessage"] = c.handler.status_message ? nlohmann::ordered_json(*c.handler.status_message) : nullptr;
    }
    nlohmann::ordered_json o;
    o["event_name"] = std::string(event_name_text(c.event));
    o["matcher"] = c.matcher ? nlohmann::ordered_json(*c.matcher) : nullptr;
    o["handler"] = h;
    // The indentation from dump(2) does not reach the hash, because Python parses the text and
    // writes it again in compact form.
    EXPECT_EQ(compute_hook_hash(c.event, c.matcher, c.handler), python_hash(o.dump(2)));
  }
}

// Each row pairs a file text with a fragment that the error must contain, so the rest of the
// message may change without breaking the test.
TEST(HooksFile, StrictReaderErrors) {
  struct Case {
    const char* text;
    const char* error_part;  // empty: valid
  };
  // Event names are case-sensitive, and unknown ones are skipped whatever they hold. The two
  // spellings of the timeout, and of the Windows command, count as one field. Problems surface in
  // document order: "timeout": "5" followed by timeout_sec fails on the string, but "timeout": 5
  // followed by timeout_sec "5" fails as a duplicate before the second value's type matters. Both
  // come ahead of the missing command in those rows. A byte order mark is not skipped, and a
  // prompt handler ignores its command, even a number.
  const Case cases[] = {
      {"{}", ""},
      {R"({"hooks": {}})", ""},
      {R"({"hooks": {"pretooluse": [1], "Other": 2}})", ""},
      {"", "EOF while parsing"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"null", "expected struct HooksFile"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "shell", "command": "x"}]}]}})", "unknown variant `shell`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"command": "x"}]}]}})", "missing field `type`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command"}]}]}})", "missing field `command`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x", "async": null}]}]}})",
       "expected a boolean"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x", "timeout": -1}]}]}})", "u64"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x", "timeout": 2.5}]}]}})", "u64"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x", "timeout": 1, "timeout_sec": 2}]}]}})",
       "duplicate field `timeout`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x", "command_windows": "a", "commandWindows": "b"}]}]}})",
       "duplicate field `commandWindows`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "command": "x", "command": "y"}]}]}})",
       "duplicate field `command`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "timeout_sec": 1, "timeout_sec": 2}]}]}})",
       "duplicate field `timeout`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "timeout": "5", "timeout_sec": 5}]}]}})",
       "invalid type: string \"5\", expected u64"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "command", "timeout": 5, "timeout_sec": "5"}]}]}})",
       "duplicate field `timeout`"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [{"command_windows": 1, "type": "command", "commandWindows": "w"}]}]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"hooks": {"PreToolUse": [{"matcher": 3, "hooks": []}]}})", "expected a string"},
      {R"({"hooks": {"PreToolUse": [{"matcher": null, "hooks": [{"type": "prompt", "command": 5}]}]}})", ""},
      {R"({"hooks": {"PreToolUse": {}}})", "expected a sequence"},
      {R"({"hooks": {"PreToolUse": [[]]}})", "expected struct MatcherGroup"},
      {R"({"hooks": {"PreToolUse": [{"hooks": [7]}]}})", "expected internally tagged enum HookHandlerConfig"},
  };
  for (const auto& c : cases) {
    auto r = parse_hooks_file(c.text);
    if (*c.error_part == 0) {
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error().message);
    } else {
      // ASSERT rather than EXPECT, because the next line calls error(), which is only valid when
      // the result holds no value.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << " -> " << r.error().message;
    }
  }
}

// The byte 0xff cannot occur in UTF-8. It sits under a key the reader does not know, yet the whole
// file is refused, and with the "read" message rather than the "parse" one.
TEST(HooksFile, InvalidUtf8IsAReadError) {
  TempDir d;
  write(d.path() / "hooks.json", "{\"hooks\":{}, \"x\": \"\xff\"}");
  std::vector<std::string> errors;
  EXPECT_FALSE(load_hooks_file((d.path() / "hooks.json").string(), errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("failed to read hooks config ")) << errors[0];
}

// Three handlers: two commands and one prompt. UserPromptSubmit is written first on purpose of the
// order check below, where the PreToolUse hooks are expected ahead of it.
const char* kTwoHooks = R"({"hooks": {
  "UserPromptSubmit": [{"hooks": [{"type": "command", "command": "b"}]}],
  "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "a", "timeout_sec": 5},
                                              {"type": "prompt"}]}]}})";

// Walks one set of hooks through its trust states: first discovery, changes made through the
// request handler, then a rewritten file. The indexes 0 to 3 mean the same hooks throughout: the
// PreToolUse command, the prompt, the UserPromptSubmit command and the project's hook.
TEST(Discovery, OrderStatusAndTrust) {
  TempDir d;
  // Only the path is made here. No configuration file exists at the first discovery, which must
  // therefore work without one.
  auto cfg = (d.path() / "home" / "config.toml").string();
  write(d.path() / "home" / "hooks.json", kTwoHooks);
  write(d.path() / "proj" / ".quorvane" / "hooks.json",
        R"({"hooks": {"PostToolUse": [{"hooks": [{"type": "command", "command": "c"}]}]}})");
  auto cwd = (d.path() / "proj").string();
  auto r = discover_hooks(cfg, cwd);
  // Three handlers from the user file and one from the project file. ASSERT guards the indexing
  // that follows.
  ASSERT_EQ(r.hooks.size(), 4u);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.warnings.size(), 1u);
  const std::string user_file = (d.path() / "home" / "hooks.json").string();
  // The position reads event:group:handler, so pre-tool-use:0:1 is the second handler of the first
  // group. Keys use the same form with the file path in front.
  EXPECT_EQ(r.warnings[0], "unsupported hook handler type in " + user_file + " at pre-tool-use:0:1");
  EXPECT_EQ(r.hooks[0].key, user_file + ":pre-tool-use:0:0");
  EXPECT_EQ(r.hooks[0].timeout_sec, 5u);
  EXPECT_EQ(r.hooks[2].key, user_file + ":user-prompt-submit:0:0");
  EXPECT_EQ(r.hooks[3].source, HookSource::Project);
  // The numbering runs on across both files instead of starting again at 0 for the project.
  for (std::size_t i = 0; i < r.hooks.size(); ++i) EXPECT_EQ(r.hooks[i].display_order, static_cast<std::int64_t>(i));
  // A command starts out untrusted, while a prompt handler requires no trust and is reported as
  // trusted from the start.
  EXPECT_EQ(r.hooks[0].trust_status, HookTrustStatus::Untrusted);
  EXPECT_EQ(r.hooks[1].trust_status, HookTrustStatus::Trusted);
  EXPECT_FALSE(r.hooks[1].requires_trust);
  EXPECT_FALSE(r.hooks[1].command.has_value());
  EXPECT_EQ(*r.project_hooks_path, cwd + "/.quorvane/hooks.json");

  // Trust the first, a stale hash for the third, disable the second.
  auto call = [&](const char* method, nlohmann::json params) {
    params["config_path"] = cfg;
    return handler::hook_methods::handle_hooks(Request::make("1", method, params));
  };
  EXPECT_FALSE(call("hooks.trust", {{"key", r.hooks[0].key}, {"current_hash", r.hooks[0].current_hash}}).error);
  // The request succeeds although the hash fits nothing: the handler stores what it is given, and
  // the mismatch shows up at discovery as Modified.
  EXPECT_FALSE(call("hooks.trust", {{"key", r.hooks[2].key}, {"current_hash", "stale"}}).error);
  EXPECT_FALSE(call("hooks.set-enabled", {{"key", r.hooks[1].key}, {"enabled", false}}).error);
  // Enabling and trust are separate: the disabled prompt stays Trusted, and the project hook,
  // which no request touched, stays Untrusted.
  auto r2 = discover_hooks(cfg, cwd);
  EXPECT_EQ(r2.hooks[0].trust_status, HookTrustStatus::Trusted);
  EXPECT_EQ(r2.hooks[1].trust_status, HookTrustStatus::Trusted);
  EXPECT_FALSE(r2.hooks[1].enabled);
  EXPECT_EQ(r2.hooks[2].trust_status, HookTrustStatus::Modified);
  EXPECT_EQ(r2.hooks[3].trust_status, HookTrustStatus::Untrusted);

  // Reformatting and the other timeout name keep the hash; statusMessage changes it.
  write(
      d.path() / "home" / "hooks.json",
      R"({"hooks":{"PreToolUse":[{"hooks":[{"timeout":5,"command":"a","type":"command"},{"type":"prompt"}],"matcher":"Bash"}],
            "UserPromptSubmit":[{"hooks":[{"type":"command","command":"b","statusMessage":"s"}]}]}})");
  // Keys depend on path, event and position, none of which the rewrite changes, so the stored
  // state still finds its hook. For hook 0 the hash is also unchanged, although its fields were
  // reordered and timeout_sec became timeout.
  auto r3 = discover_hooks(cfg, cwd);
  EXPECT_EQ(r3.hooks[0].trust_status, HookTrustStatus::Trusted);
  EXPECT_EQ(r3.hooks[2].trust_status, HookTrustStatus::Modified);
}

// In the first half the working directory's project file is the very file beside the
// configuration. It must be listed once, as the user's: 3 hooks, not 6.
TEST(Discovery, SameFileReadOnceAndBadFileKeepsOther) {
  TempDir d;
  auto cfg = (d.path() / ".quorvane" / "config.toml").string();
  write(d.path() / ".quorvane" / "hooks.json", kTwoHooks);
  auto r = discover_hooks(cfg, d.path().string());
  EXPECT_EQ(r.hooks.size(), 3u);
  for (const auto& h : r.hooks) EXPECT_EQ(h.source, HookSource::User);

  // In the second half one unknown handler type makes the whole user file invalid. That costs one
  // error text and the user's hooks, while the 3 from the project file are still returned.
  TempDir e;
  auto cfg2 = (e.path() / "home" / "config.toml").string();
  write(e.path() / "home" / "hooks.json", R"({"hooks": {"PreToolUse": [{"hooks": [{"type": "x"}]}]}})");
  write(e.path() / "p" / ".quorvane" / "hooks.json", kTwoHooks);
  auto r2 = discover_hooks(cfg2, (e.path() / "p").string());
  EXPECT_EQ(r2.hooks.size(), 3u);
  ASSERT_EQ(r2.errors.size(), 1u);
  EXPECT_TRUE(
      r2.errors[0].starts_with("failed to parse hooks config " + (e.path() / "home" / "hooks.json").string() + ": "));
}

TEST(Discovery, UserHooksFileBesideTheConfiguration) {
  // The parent is taken by path components: the "/./" before the file name goes, but the inner
  // "//" stays, and a trailing slash as in "a/b/" does not count as a component. A bare file name
  // gives a bare "hooks.json", whereas an empty path or "/" has no parent and falls back to "./".
  const std::pair<const char*, const char*> cases[] = {
      {"/h/.quorvane/config.toml", "/h/.quorvane/hooks.json"},
      {"config.toml", "hooks.json"},
      {"./config.toml", "./hooks.json"},
      {"/config.toml", "/hooks.json"},
      {"a//b/./config.toml", "a//b/hooks.json"},
      {"a/b/", "a/hooks.json"},
      {"", "./hooks.json"},
      {"/", "./hooks.json"},
  };
  for (const auto& [config, expected] : cases) EXPECT_EQ(user_hooks_path(config), expected) << config;
}

// An entry without a matcher accepts any target, even an absent one. With a matcher the target
// must be present and equal to it, including its case.
TEST(Discovery, Matches) {
  HookDiscoveryEntry e;
  EXPECT_TRUE(e.matches(std::nullopt));
  EXPECT_TRUE(e.matches("x"));
  e.matcher = "Bash";
  EXPECT_FALSE(e.matches(std::nullopt));
  EXPECT_FALSE(e.matches("bash"));
  EXPECT_TRUE(e.matches("Bash"));
}

TEST(HooksMethods, ParamErrors) {
  using handler::hook_methods::handle_hooks;
  // Turns success into the text "ok", so a request that wrongly succeeds shows up as a plain
  // mismatch.
  auto msg = [](const Response& r) { return r.error ? r.error->message : std::string("ok"); };
  EXPECT_EQ(msg(handle_hooks(Request::make("1", "hooks.trust", nullptr))), "missing params");
  // A parameter of the wrong type is reported just like an absent one: the number 1 as key here,
  // and the string "false" as enabled below.
  EXPECT_EQ(msg(handle_hooks(Request::make("1", "hooks.trust", {{"key", 1}, {"current_hash", "h"}}))),
            "missing params.key");
  EXPECT_EQ(msg(handle_hooks(Request::make("1", "hooks.trust", {{"key", "k"}}))), "missing params.current_hash");
  EXPECT_EQ(msg(handle_hooks(Request::make("1", "hooks.set-enabled", {{"key", "k"}, {"enabled", "false"}}))),
            "missing params.enabled");
  // Method names are case-sensitive, so "hooks.List" is unknown.
  EXPECT_EQ(msg(handle_hooks(Request::make("1", "hooks.List", nlohmann::json::object()))),
            "unknown hooks method: hooks.List");
}

// ---- Runs with real scripts ------------------------------------------------------------------------

struct Recorder {
  // Guards `events` while the notifier appends. The tests read `events` without it, which is fine
  // once run_hooks_for_event has returned, as it makes its calls before that.
  std::mutex mu;
  std::vector<HookRuntimeEvent> events;
  // The callback keeps a pointer to this recorder, so the recorder must outlive every copy of it.
  HookNotifier notifier() {
    return [this](HookRuntimeEvent e) {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    };
  }
};

// Builds an entry that passes the runner's filters: a command, trusted, with no matcher and with
// `enabled` left at its default. The runner executes `handler.command` and reads
// `handler.timeout`, so those are the fields to fill.
HookDiscoveryEntry command_entry(const std::string& cmd, HookEventName ev = HookEventName::PreToolUse,
                                 std::optional<std::uint64_t> timeout = std::nullopt) {
  HookDiscoveryEntry e;
  e.key = "k:" + cmd;
  e.event_name = ev;
  e.handler_type = HookHandlerType::Command;
  e.requires_trust = true;
  e.trust_status = HookTrustStatus::Trusted;
  e.handler.command = cmd;
  e.handler.timeout = timeout;
  return e;
}

TEST(HookRuns, OutcomeRules) {
  TempDir d;
  const nlohmann::json payload = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}};
  {
    // Block without reason stops the walk; first replacement input wins.
    Recorder rec;
    // The first entry offers a replacement input, the second saves its stdin and then blocks, and
    // the third would leave a file behind if it ever ran. The second's toolInput of 2 must lose to
    // the {"a": 1} found earlier.
    std::vector<HookDiscoveryEntry> entries = {
        command_entry(R"(echo '{"toolInput": {"a": 1}, "systemMessage": "m"}'; echo warn >&2)"),
        command_entry(R"(cat > )" + (d.path() / "payload").string() +
                      R"(; echo '{"continue": false, "toolInput": 2}')"),
        command_entry("touch " + (d.path() / "never").string())};
    auto o =
        run_hooks_for_event(entries, HookEventName::PreToolUse, "Bash", d.path().string(), payload, rec.notifier());
    EXPECT_TRUE(o.blocked);
    EXPECT_EQ(o.block_reason, "blocked by hook");
    EXPECT_EQ(**o.updated_input, nlohmann::json({{"a", 1}}));
    EXPECT_FALSE(fs::exists(d.path() / "never"));
    std::ifstream in(d.path() / "payload");
    std::string sent((std::istreambuf_iterator<char>(in)), {});
    // The command receives compact JSON with no newline at the end.
    EXPECT_EQ(sent, R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})");
    // Each executed entry reports twice, so entry i has its Started event at 2i and its Completed
    // event at 2i+1. Four events therefore mean that two entries ran.
    ASSERT_EQ(rec.events.size(), 4u);
    const auto& first = rec.events[1].run;
    EXPECT_EQ(first.status, HookRunStatus::Completed);
    // The systemMessage comes first, followed by what the command wrote to stderr.
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[0].kind, HookOutputEntryKind::Feedback);
    EXPECT_EQ(first.entries[0].text, "m");
    EXPECT_EQ(first.entries[1].kind, HookOutputEntryKind::Warning);
    EXPECT_EQ(rec.events[3].run.status, HookRunStatus::Blocked);
    EXPECT_EQ(rec.events[3].run.status_message, "blocked by hook");
    EXPECT_EQ(rec.events[2].run.id, rec.events[3].run.id);
    EXPECT_TRUE(rec.events[0].run.id.starts_with("hook-"));
  }
  {
    // PostToolUse never blocks; plain output is feedback; invalid field type is feedback.
    Recorder rec;
    // The first entry's "continue": false has no effect for this event, so all three run. In the
    // third, "no" is not a boolean, which makes the whole output plain text instead of a response
    // with one bad field.
    std::vector<HookDiscoveryEntry> entries = {
        command_entry(R"(echo '{"continue": false}')", HookEventName::PostToolUse),
        command_entry("echo hello", HookEventName::PostToolUse),
        command_entry(R"(echo '{"continue": "no"}')", HookEventName::PostToolUse)};
    auto o = run_hooks_for_event(entries, HookEventName::PostToolUse, "Bash", std::nullopt, payload, rec.notifier());
    EXPECT_FALSE(o.blocked);
    ASSERT_EQ(rec.events.size(), 6u);
    EXPECT_EQ(rec.events[3].run.entries.at(0).text, "hello");
    EXPECT_EQ(rec.events[5].run.entries.at(0).text, R"({"continue": "no"})");
  }
  {
    // Exit status, signal, untrusted/disabled/matcher filters, time-out killing the group.
    Recorder rec;
    // Each entry that must be filtered out would create a file of its own name, so an absent file
    // proves it never ran. Modified trust is refused like no trust at all, and the matcher "bash"
    // differs from the target "Bash" only in case.
    auto untrusted = command_entry("touch " + (d.path() / "untrusted").string());
    untrusted.trust_status = HookTrustStatus::Modified;
    auto disabled = command_entry("touch " + (d.path() / "disabled").string());
    disabled.enabled = false;
    auto other = command_entry("touch " + (d.path() / "other").string());
    other.matcher = "bash";
    // Of the three that run, the first asks to block but exits with 3, so its output is not
    // considered. The second is killed by a signal and has no exit code, hence "unknown". The last
    // has a timeout of 0, which is raised to one second.
    std::vector<HookDiscoveryEntry> entries = {
        untrusted,
        disabled,
        other,
        command_entry(R"(echo '{"continue": false}'; exit 3)"),
        command_entry("kill -9 $$"),
        command_entry("(sleep 30; touch " + (d.path() / "orphan").string() + ") & sleep 30", HookEventName::PreToolUse,
                      0)};
    auto o = run_hooks_for_event(entries, HookEventName::PreToolUse, "Bash", std::nullopt, payload, rec.notifier());
    EXPECT_FALSE(o.blocked);
    // Six events are three runs: skipped entries report nothing, and a failed run does not keep
    // the next one from starting.
    ASSERT_EQ(rec.events.size(), 6u);
    EXPECT_EQ(rec.events[1].run.status_message, "hook command exited with status 3");
    EXPECT_EQ(rec.events[3].run.status_message, "hook command exited with status unknown");
    EXPECT_EQ(rec.events[5].run.status_message, "hook command timed out");
    EXPECT_EQ(rec.events[5].run.status, HookRunStatus::Failed);
    EXPECT_EQ(rec.events[5].run.entries.at(0).kind, HookOutputEntryKind::Error);
    for (const char* f : {"untrusted", "disabled", "other"}) EXPECT_FALSE(fs::exists(d.path() / f)) << f;
  }
}

// One command per case: what its output and exit make of the run and of the outcome.
TEST(HookRuns, CommandOutputForms) {
  // `status` and `entries` describe the Completed event's run, while `blocked` describes the
  // outcome returned to the caller. `big_payload` has a default so that most rows can leave it
  // out.
  struct Case {
    const char* name;
    std::string command;
    HookRunStatus status;
    std::vector<std::pair<HookOutputEntryKind, std::string>> entries;
    bool blocked;
    bool big_payload = false;
  };
  using K = HookOutputEntryKind;
  // Larger than a Linux pipe's default 64 KiB buffer, so the write cannot finish unless the
  // command reads.
  const std::string big(300000, 'x');
  // The printf escape \377 is the byte 0xff, which becomes U+FFFD; the expected literal is split
  // because "\xBDb" would read as a single hex escape. Unread payloads have two results: if the
  // command closes its input and keeps running, the write error fails the run, but if it exits,
  // its exit status and output decide. A failed command loses its stderr text. The background
  // child's answer, a second after the shell has gone, still blocks because output is read to its
  // end.
  const std::vector<Case> cases = {
      {"blank lines around {}", R"(printf '\n\n{}\n\n')", HookRunStatus::Completed, {}, false},
      {"invalid UTF-8 replaced before parsing",
       R"(printf '{"systemMessage": "a\377b"}')",
       HookRunStatus::Completed,
       {{K::Feedback,
         "a\xEF\xBF\xBD"
         "b"}},
       false},
      {"repeated key is no response",
       R"(echo '{"continue": false, "continue": false}')",
       HookRunStatus::Completed,
       {{K::Feedback, R"({"continue": false, "continue": false})"}},
       false},
      {"text after the object",
       R"(echo '{"continue": false} x')",
       HookRunStatus::Completed,
       {{K::Feedback, R"({"continue": false} x)"}},
       false},
      {"another JSON value", "echo '[1]'", HookRunStatus::Completed, {{K::Feedback, "[1]"}}, false},
      {"null continue is absent",
       R"(echo '{"continue": null, "reason": "r", "Continue": 1}')",
       HookRunStatus::Completed,
       {},
       false},
      {"reason given",
       R"(echo '{"continue": false, "reason": "nope"}'; echo e >&2)",
       HookRunStatus::Blocked,
       {{K::Warning, "e"}},
       true},
      {"stderr only", "echo '  warn  ' >&2", HookRunStatus::Completed, {{K::Warning, "warn"}}, false},
      {"stderr of a failed command",
       "echo out; echo err >&2; exit 1",
       HookRunStatus::Failed,
       {{K::Error, "hook command exited with status 1"}},
       false},
      {"command that closes its input and runs on",
       "exec 0<&-; sleep 30",
       HookRunStatus::Failed,
       {{K::Error, "failed to write hook payload: Broken pipe"}},
       false,
       true},
      {"command that exits without reading a large payload",
       R"(echo '{"continue": false, "reason": "no"}')",
       HookRunStatus::Blocked,
       {},
       true,
       true},
      {"failing command that never reads a large payload",
       "exit 3",
       HookRunStatus::Failed,
       {{K::Error, "hook command exited with status 3"}},
       false,
       true},
      {"output of a background child is read to its end",
       R"((sleep 1; echo '{"continue": false, "reason": "late"}') &)",
       HookRunStatus::Blocked,
       {},
       true},
  };
  for (const auto& c : cases) {
    Recorder rec;
    std::vector<HookDiscoveryEntry> entries = {command_entry(c.command)};
    const nlohmann::json payload = {{"big", c.big_payload ? big : std::string()}};
    auto o = run_hooks_for_event(entries, HookEventName::PreToolUse, "Bash", std::nullopt, payload, rec.notifier());
    ASSERT_EQ(rec.events.size(), 2u) << c.name;
    const auto& run = rec.events[1].run;
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.status_message.value_or("");
    // Copied into pairs so that one comparison checks kinds, texts, order and number together.
    std::vector<std::pair<HookOutputEntryKind, std::string>> got;
    for (const auto& e : run.entries) got.emplace_back(e.kind, e.text);
    EXPECT_EQ(got, c.entries) << c.name;
    EXPECT_EQ(o.blocked, c.blocked) << c.name;
  }
}

// A child that the command left behind, still holding its output at the time-out, is killed with the
// command's group.
TEST(HookRuns, LeftBehindChildTimesOutWithTheGroup) {
  TempDir d;
  const std::string pid_file = (d.path() / "pid").string();
  // The time-out must end the run after the left-behind child has written its pid. Should a loaded
  // machine not get it that far in time, try again with twice the time (1 s is the shortest time-out).
  std::string pid;
  // The values 0, 2, 4, 8 and 16 run as 1, 2, 4, 8 and 16 seconds. Doubling 16 gives 32, which
  // ends the loop, so there are at most five tries.
  for (std::uint64_t timeout = 0; pid.empty() && timeout <= 16; timeout = timeout == 0 ? 2 : timeout * 2) {
    // Removes the pid of an earlier try, which would otherwise be taken for this one's.
    fs::remove(pid_file);
    Recorder rec;
    // The exec keeps the inner shell's pid, so the number in the file is that of the sleeping
    // process itself. The outer shell exits at once, but the sleep still holds the output pipes,
    // and the run goes on until its time-out.
    std::vector<HookDiscoveryEntry> entries = {
        command_entry("sh -c 'echo $$ > " + pid_file + "; exec sleep 60' &", HookEventName::PreToolUse, timeout)};
    run_hooks_for_event(entries, HookEventName::PreToolUse, "Bash", std::nullopt, nlohmann::json::object(),
                        rec.notifier());
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].run.status_message, "hook command timed out");
    std::ifstream pid_in(pid_file);
    pid_in >> pid;
  }
  ASSERT_FALSE(pid.empty());
  // SIGKILL takes effect when the process next runs: wait until it is gone, or a zombie waiting for
  // its new parent to reap it (it would otherwise sleep for a minute).
  auto ended = [&] {
    // A process that is gone has no stat file, which leaves the text empty. A zombie's line looks
    // like "123 (sleep) Z 1 ...", so the search includes the parenthesis that closes the command
    // name.
    std::ifstream stat_in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_in)), {});
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  };
  EXPECT_TRUE(eventually(ended)) << pid;
}

// Most hooks never read their input: their outcome is their exit status and output, however the
// payload write and the exit are scheduled. 200 runs of each form with every core kept busy.
TEST(HookRuns, NonReadingHookOutcomeIsStableUnderLoad) {
  std::atomic<bool> stop{false};
  std::vector<std::jthread> load;
  // hardware_concurrency() may return 0 when the number is unknown, so at least two threads are
  // started.
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&stop] {
      // Being volatile, the counter has to be really written on each pass, which keeps the core
      // busy.
      volatile unsigned long long x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  // The small payload fits in the pipe even if nobody reads it; the large one does not, so its
  // write is still pending when the command exits.
  const nlohmann::json small = {{"hook_event_name", "PreToolUse"}};
  const nlohmann::json large = {{"big", std::string(200000, 'x')}};
  // Counts runs by what they reported. A single odd result adds another key or lowers a count, and
  // the final comparison prints the whole tally.
  std::map<std::string, int> outcomes;
  for (int i = 0; i < 200; ++i) {
    const nlohmann::json& payload = i % 2 == 0 ? small : large;
    for (const char* command : {"echo hi", "echo hi; exit 3"}) {
      Recorder rec;
      std::vector<HookDiscoveryEntry> entries = {command_entry(command)};
      run_hooks_for_event(entries, HookEventName::PreToolUse, "Bash", std::nullopt, payload, rec.notifier());
      ASSERT_EQ(rec.events.size(), 2u);
      const auto& run = rec.events[1].run;
      // The status message is preferred and the first entry's text is the fallback. These entries
      // configure no status message, so "echo hi" is counted by its output and the failing form by
      // its error.
      ++outcomes[std::string(command) + " -> " +
                 run.status_message.value_or(run.entries.empty() ? "" : run.entries[0].text)];
    }
  }
  // The load threads watch this flag alone, so it must be set before `load` is destroyed and joins
  // them.
  stop = true;
  const std::map<std::string, int> want = {{"echo hi -> hi", 200},
                                           {"echo hi; exit 3 -> hook command exited with status 3", 200}};
  EXPECT_EQ(outcomes, want);
}

// Cancelling the run kills the running command's whole group at once and runs no further entry.
TEST(HookRuns, CancelKillsTheGroupAtOnce) {
  TempDir d;
  const std::string pid_file = (d.path() / "pid").string();
  Recorder rec;
  // The shell records its own pid, used below as the id of the group, and waits on a background
  // sleep, so the group has two members. The 300-second limit keeps the time-out from ending the
  // run before the cancellation does.
  std::vector<HookDiscoveryEntry> entries = {
      command_entry("sleep 100 & echo $$ > " + pid_file + "; wait", HookEventName::PreToolUse, 300),
      command_entry("touch " + (d.path() / "never").string())};
  base::CancellationToken cancel;
  // Waits until a whole number can be read from the file, as the file may exist before its content
  // does.
  std::jthread canceller([&] {
    eventually([&] {
      std::ifstream in(pid_file);
      pid_t pid = 0;
      return static_cast<bool>(in >> pid);
    });
    // Gives the shell a moment to get from writing the file to its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  auto o = run_hooks_for_event(entries, HookEventName::PreToolUse, "Bash", std::nullopt, nlohmann::json::object(),
                               rec.notifier(), cancel);
  canceller.join();
  EXPECT_FALSE(o.blocked);
  // Both events belong to the first entry. The cancelled run still gets its Completed event, and
  // the second entry never starts.
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[1].run.status, HookRunStatus::Failed);
  EXPECT_EQ(rec.events[1].run.status_message, "hook command cancelled");
  EXPECT_FALSE(fs::exists(d.path() / "never"));
  std::ifstream pid_in(pid_file);
  pid_t group = 0;
  pid_in >> group;
  // The search below compares group ids with this number, so it is meaningless if no pid was read.
  ASSERT_GT(group, 0);
  // The runner killed the group and reaped its leader before returning; the orphaned sleep may take
  // a moment to be reaped by its new parent.
  auto alive = [group] {
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "stat");
      std::string line;
      if (!std::getline(in, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 1));
      std::string state;
      long long ppid = 0, pgrp = 0;
      fields >> state >> ppid >> pgrp;
      if (fields && pgrp == group && state != "Z" && state != "X") return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] { return !alive(); }));
}

// The working directory does not exist, so the command cannot be started. The run still has its
// Started and Completed events, and the failure does not block.
TEST(HookRuns, SpawnFailureStillReportsBothLines) {
  Recorder rec;
  std::vector<HookDiscoveryEntry> entries = {command_entry("true")};
  auto o = run_hooks_for_event(entries, HookEventName::PreToolUse, "x", "/nonexistent/dir/q", nlohmann::json::object(),
                               rec.notifier());
  EXPECT_FALSE(o.blocked);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_TRUE(rec.events[1].run.status_message->starts_with("failed to spawn hook command: "));
}

// Unset means 10 seconds; values outside 1 to 300 are moved to the nearer end.
TEST(HookRuns, TimeoutLimits) {
  EXPECT_EQ(effective_timeout_secs(std::nullopt), 10u);
  EXPECT_EQ(effective_timeout_secs(0), 1u);
  EXPECT_EQ(effective_timeout_secs(301), 300u);
}

}  // namespace
}  // namespace quorvane::cli_core::hooks

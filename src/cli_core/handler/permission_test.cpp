/*
 * Exercises the prompt broker directly, the permission methods through the dispatcher, and the
 * sharing of backup sessions per workspace. In the broker tests a prompt blocks on a thread of its
 * own while the test thread reads the event line from the channel, takes the id out of it and
 * answers, holds or waits. The method tests compare whole response lines as text, so the error
 * wording counts as part of the contract. Time-outs are kept short only where running out of time
 * is the point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/json_strict.hpp"
#include "base/temp_dir_testutil.hpp"
#include "cli_core/handler/dispatcher.hpp"
#include "cli_core/handler/permission.hpp"
#include "cli_core/handler/security_context.hpp"

namespace quorvane::cli_core::handler {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Owns both ends a prompt needs: the broker with the sending side and the receiver that keeps the
// channel open. Declare it before the futures it hands out: a future from std::async waits for its
// thread when destroyed, so the threads end while the rig still exists.
struct BrokerRig {
  explicit BrokerRig(std::chrono::milliseconds timeout = 60s) {
    auto [tx, rx] = base::make_channel<std::string>();
    rx_ = std::move(rx);
    broker = std::make_shared<PermissionBroker>(std::move(tx), timeout);
  }
  // Starts a prompt on its own thread and returns its future with the parsed event line.
  std::pair<std::future<PermissionOutcome>, json> ask(std::optional<std::string> session = "s", bool dangerous = false,
                                                      json params = {{"file_path", "/x"}}) {
    // The arguments are captured by value because ask() returns while the thread is still using
    // them.
    auto fut = std::async(std::launch::async, [this, session, dangerous, params] {
      return broker->request_permission("read", params, "why",
                                        dangerous ? std::optional<std::uint64_t>(10) : std::nullopt, dangerous,
                                        !dangerous, session);
    });
    // Reading the line before returning gives the tests a fixed order. The broker registers a
    // prompt before it emits it, so the id can be answered right away, and successive calls get
    // their counts in the order of the calls.
    auto line = rx_.recv_until(std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(line.has_value());
    // Without a line the event is a null JSON value, so the failure is reported by the expectation
    // above and not by reading an empty optional.
    return {std::move(fut), line ? json::parse(*line) : json()};
  }
  base::LineReceiver rx_;
  std::shared_ptr<PermissionBroker> broker;
};

TEST(PermissionBroker, EventLineAndAnswer) {
  BrokerRig rig;
  auto [fut, event] = rig.ask();
  const std::string id = event["id"];
  EXPECT_TRUE(id.starts_with("perm-"));
  // The prefix has 5 characters and the UUID in text form 36, 41 in all.
  EXPECT_EQ(id.size(), 5u + 36u);
  // The whole object is compared, so an added, missing or renamed field fails the test, as does
  // leaving out a null one.
  EXPECT_EQ(event, (json{{"event", "permission_request"},
                         {"id", id},
                         {"data",
                          {{"allow_session_scope", true},
                           {"countdown_seconds", nullptr},
                           {"dangerous", false},
                           {"grant_pattern", nullptr},
                           {"grant_subject", "read"},
                           {"params", {{"file_path", "/x"}}},
                           {"reason", "why"},
                           {"request_count_for_session", 1},
                           {"request_id", id},
                           {"session_id", "s"},
                           {"tool", "read"}}}}));
  EXPECT_TRUE(rig.broker->resolve({id, "allow", "session"}));
  auto outcome = fut.get();
  EXPECT_TRUE(outcome.allowed);
  EXPECT_EQ(outcome.scope, "session");
  // The first answer took the entry out of the map, so a second answer and a late hold both find
  // nothing.
  EXPECT_FALSE(rig.broker->resolve({id, "allow", std::nullopt}));
  EXPECT_FALSE(rig.broker->set_hold(id, true));
  EXPECT_EQ(rig.broker->pending_count(), 0u);
}

TEST(PermissionBroker, CountsDangerAndDecisions) {
  BrokerRig rig;
  auto [f1, e1] = rig.ask("s");
  auto [f2, e2] = rig.ask("s");
  // Without a session the count has a key of its own and starts at 1, although "read" was already
  // asked twice in session "s".
  auto [f3, e3] = rig.ask(std::nullopt, true);
  auto [f4, e4] = rig.ask("s", false, {{"mode", "terminal"}});
  EXPECT_EQ(e1["data"]["request_count_for_session"], 1);
  EXPECT_EQ(e2["data"]["request_count_for_session"], 2);
  EXPECT_EQ(e3["data"]["request_count_for_session"], 1);
  EXPECT_EQ(e3["data"]["session_id"], nullptr);
  EXPECT_EQ(e3["data"]["dangerous"], true);
  EXPECT_EQ(e3["data"]["countdown_seconds"], 10);
  EXPECT_EQ(e3["data"]["allow_session_scope"], false);
  EXPECT_EQ(e3["data"]["grant_subject"], nullptr);
  EXPECT_EQ(e4["data"]["request_count_for_session"], 3);  // same tool "read": same subject
  // Answers in any order; only an exact "allow" allows.
  EXPECT_TRUE(rig.broker->resolve({e3["id"], "deny", std::nullopt}));
  // These answers go straight to the broker without the clean-up done by permission.respond, so
  // its own parsing has to deny them. resolve() is still true: it reports that a prompt was found,
  // not that the call was allowed.
  EXPECT_TRUE(rig.broker->resolve({e2["id"], "Allow", std::nullopt}));
  EXPECT_TRUE(rig.broker->resolve({e1["id"], "allow", std::nullopt}));
  EXPECT_TRUE(rig.broker->resolve({e4["id"], "yes", std::nullopt}));
  EXPECT_FALSE(f3.get().allowed);
  EXPECT_FALSE(f2.get().allowed);
  EXPECT_TRUE(f1.get().allowed);
  EXPECT_FALSE(f4.get().allowed);
}

TEST(PermissionBroker, TimeOutAndHold) {
  // Short enough to run out during the test; the waits below are multiples of it.
  BrokerRig rig(150ms);
  auto [timed, e1] = rig.ask();
  auto outcome = timed.get();
  EXPECT_FALSE(outcome.allowed);
  EXPECT_EQ(outcome.scope, std::nullopt);
  // The time-out removes the entry before the outcome is returned, so once get() is done a late
  // answer cannot find the prompt.
  EXPECT_FALSE(rig.broker->resolve({e1["id"], "allow", std::nullopt}));

  // A prompt put on hold within its time-out. A loaded machine may let the time-out pass before the hold
  // arrives: then the prompt is gone and was denied, and a fresh one is tried.
  auto ask_held = [&rig] {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto [fut, event] = rig.ask();
      // False means that the time-out came first and the prompt is gone; only a prompt that
      // accepted the hold is returned.
      if (rig.broker->set_hold(event["id"], true)) return std::pair{std::move(fut), std::move(event)};
      EXPECT_FALSE(fut.get().allowed);
    }
    ADD_FAILURE() << "no prompt could be held before its time-out";
    // An empty future, which the callers detect with valid() before they use it.
    return std::pair<std::future<PermissionOutcome>, json>{};
  };

  // Held well past the time-out, the prompt still waits; an answer while held is taken at once.
  auto [held, e2] = ask_held();
  ASSERT_TRUE(held.valid());
  // 600 ms is four times the time-out of 150 ms, so a prompt whose clock ran on during the hold
  // would have ended by now.
  EXPECT_EQ(held.wait_for(600ms), std::future_status::timeout);
  // Holding a held prompt again wakes it without releasing it; it has to go back to waiting.
  EXPECT_TRUE(rig.broker->set_hold(e2["id"], true));
  EXPECT_TRUE(rig.broker->resolve({e2["id"], "allow", "once"}));
  EXPECT_TRUE(held.get().allowed);

  // Released after a hold, the prompt times out later on the time that was left.
  auto [released, e3] = ask_held();
  ASSERT_TRUE(released.valid());
  // Twice the time-out. If time on hold were charged, the prompt would be gone by then and the
  // release below would return false.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(rig.broker->set_hold(e3["id"], false));
  // get() returns only once the time left has run out, at most the 150 ms the prompt started with.
  EXPECT_FALSE(released.get().allowed);
}

TEST(PermissionBroker, ClosedOutputDeniesAtOnce) {
  auto [tx, rx] = base::make_channel<std::string>();
  // Closed before the broker gets its sender, so the very first send fails. The prompt runs on the
  // test's own thread here: if it waited for an answer, the test would hang for the default 60
  // seconds.
  rx.close();
  PermissionBroker broker(std::move(tx));
  auto outcome = broker.request_permission("ls", json::object(), "r", std::nullopt, false, true, std::nullopt);
  EXPECT_FALSE(outcome.allowed);
  EXPECT_EQ(broker.pending_count(), 0u);
}

// ---- The permission methods through the dispatcher ----------------------------------------------------

Response call(const std::shared_ptr<SecurityContext>& security, const char* method, const char* params) {
  // Without params the request carries a JSON null, which the methods answer with "missing
  // params".
  json p = params ? json::parse(params) : json();
  return handle(Request::make("1", method, p), security, std::nullopt);
}

std::string line(const Response& r) { return r.to_line(); }

TEST(PermissionMethods, ParamsAndAnswers) {
  auto [tx, rx] = base::make_channel<std::string>();
  auto security = SecurityContext::create(tx);
  struct Case {
    const char* method;
    const char* params;
    std::string answer;
  };
  // The cases share one security context and run in order: yolo mode is switched on for session
  // "s" before it is read back as true. Code -2 stands for bad parameters and -1 for an unknown
  // method. An object may leave out the optional "scope", but an array must have a place for each
  // field, so ["x","allow"] is rejected.
  const Case cases[] = {
      {"permission.respond", nullptr, R"({"id":"1","error":{"code":-2,"message":"missing params"}})"},
      {"permission.respond", R"({"request_id":"x","decision":"allow"})", R"({"id":"1","result":{"resolved":false}})"},
      {"permission.respond", R"("x")",
       R"({"id":"1","error":{"code":-2,"message":"invalid permission response: invalid type: string \"x\", expected struct PermissionResponseData"}})"},
      {"permission.respond", R"(["x","allow"])",
       R"({"id":"1","error":{"code":-2,"message":"invalid permission response: invalid length 2, expected struct PermissionResponseData with 3 elements"}})"},
      {"permission.set_hold", R"({"request_id":"x","held":"yes"})",
       R"({"id":"1","error":{"code":-2,"message":"invalid permission hold params: invalid type: string \"yes\", expected a boolean"}})"},
      {"permission.set_hold", R"(["x",true])", R"({"id":"1","result":{"updated":false}})"},
      {"permission.set_yolo_mode", R"({"session_id":"s"})",
       R"({"id":"1","error":{"code":-2,"message":"invalid params: missing field `enabled`"}})"},
      {"permission.set_yolo_mode", R"({"session_id":"s","enabled":true})", R"({"id":"1","result":{"enabled":true}})"},
      {"permission.get_yolo_mode", R"({"session_id":"s"})", R"({"id":"1","result":{"enabled":true}})"},
      {"permission.get_yolo_mode", R"({"session_id":""})", R"({"id":"1","result":{"enabled":false}})"},
      {"permission.get_yolo_mode", R"([])",
       R"({"id":"1","error":{"code":-2,"message":"invalid params: invalid length 0, expected struct Params with 1 element"}})"},
      {"permission.get_yolo_mode", R"(["a","b"])",
       R"({"id":"1","error":{"code":-2,"message":"invalid params: invalid length 2, expected fewer elements in array"}})"},
      {"permission.grant_session", R"(["s","ls","*"])", R"({"id":"1","result":{"granted":true}})"},
      {"permission.grant_session", R"(["s","ls"])",
       R"({"id":"1","error":{"code":-2,"message":"invalid params: invalid length 2, expected struct Params with 3 elements"}})"},
      {"permission.bogus", R"({})", R"({"id":"1","error":{"code":-1,"message":"unknown method: permission.bogus"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(call(security, c.method, c.params)), c.answer) << c.method << " " << (c.params ? c.params : "");
  }
  // Both the context and the params are missing; the answer is -3 and not -2 because the context
  // is checked first.
  EXPECT_EQ(line(call(nullptr, "permission.respond", nullptr)),
            R"({"id":"1","error":{"code":-3,"message":"permission broker not available"}})");
  EXPECT_EQ(line(call(nullptr, "permission.set_hold", nullptr)),
            R"({"id":"1","error":{"code":-3,"message":"permission broker not available"}})");
  // These three work on the policy rather than the broker, and their message says so.
  for (const char* m : {"permission.set_yolo_mode", "permission.grant_session", "permission.get_yolo_mode"}) {
    EXPECT_EQ(line(call(nullptr, m, nullptr)),
              R"({"id":"1","error":{"code":-3,"message":"security context not available"}})");
  }
}

TEST(PermissionMethods, RespondNormalisesDecisionAndScope) {
  auto [tx, rx] = base::make_channel<std::string>();
  auto security = SecurityContext::create(tx);
  struct Case {
    const char* decision;
    const char* scope;
    bool allowed;
    std::optional<std::string> scope_out;
  };
  // Decision and scope are cleaned up independently: "ALLOW" is denied but keeps its valid scope
  // "session", while "Session" loses the scope and the call stays allowed.
  const Case cases[] = {
      {"allow", "session", true, "session"},    {"allow", "once", true, "once"},
      {"allow", "Session", true, std::nullopt}, {"allow", "forever", true, std::nullopt},
      {"ALLOW", "session", false, "session"},   {"maybe", nullptr, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Capturing by reference works because the future is collected by get() within the same round
    // of the loop.
    auto fut = std::async(std::launch::async, [&] {
      return security->broker->request_permission("ls", json::object(), "r", std::nullopt, false, true, std::nullopt);
    });
    auto event = json::parse(rx.recv_until(std::chrono::steady_clock::now() + 10s).value());
    // A null scope is sent as JSON null and is read as no scope.
    json params = {{"request_id", event["id"]}, {"decision", c.decision}, {"scope", c.scope ? json(c.scope) : json()}};
    EXPECT_EQ(line(handle(Request::make("1", "permission.respond", params), security, std::nullopt)),
              R"({"id":"1","result":{"resolved":true}})");
    auto outcome = fut.get();
    EXPECT_EQ(outcome.allowed, c.allowed) << c.decision;
    // The scope is checked where the prompt receives it, after the method and the broker have both
    // handled it.
    EXPECT_EQ(outcome.scope, c.scope_out) << c.decision << " " << (c.scope ? c.scope : "");
  }
}

// ---- Backup sessions per workspace --------------------------------------------------------------

TEST(BackupSessions, OnePerWorkspaceEvenUnderConcurrency) {
  // The key is made from the text of the path alone. Repeated and trailing slashes and inner "."
  // parts are dropped, while ".." and a leading "./" stay as written.
  EXPECT_EQ(BackupSessions::key_of("/w"), "/w");
  EXPECT_EQ(BackupSessions::key_of("/w/"), "/w");
  EXPECT_EQ(BackupSessions::key_of("//w/./x//"), "/w/x");
  EXPECT_EQ(BackupSessions::key_of("/w/sub/.."), "/w/sub/..");
  EXPECT_EQ(BackupSessions::key_of("./w"), "./w");

  quorvane::testutil::TempDir tmp("qv-bs-");
  const std::filesystem::path root = tmp.path();
  // Atomic because the factory below may run on several threads at once.
  std::atomic<int> created{0};
  std::atomic<bool> fail{true};
  BackupSessions sessions([&](const std::filesystem::path& ws)
                              -> std::expected<std::shared_ptr<tools::backup::BackupManager>, tools::backup::IoError> {
    if (fail.load())
      return std::unexpected(
          tools::backup::IoError{tools::backup::IoErrorKind::NotFound, "cannot resolve home directory"});
    // Counts only the calls that get past the failure branch, so the first, failing ensure()
    // leaves it at 0.
    ++created;
    std::this_thread::sleep_for(20ms);  // widen the window for racing first calls
    return tools::backup::BackupManager::create_session(ws, root);
  });
  // A failure must not be remembered, or the calls below would go on getting null after `fail` is
  // cleared.
  EXPECT_EQ(sessions.ensure("/w"), nullptr);  // fails once, stores nothing
  fail = false;
  std::vector<std::future<std::shared_ptr<tools::backup::BackupManager>>> calls;
  for (int i = 0; i < 16; ++i) {
    // Eight calls use "/w" and eight "/w/", which have the same key, so the sixteen threads
    // compete for a single session.
    calls.push_back(std::async(std::launch::async, [&, i] { return sessions.ensure(i % 2 ? "/w" : "/w/"); }));
  }
  std::shared_ptr<tools::backup::BackupManager> first;
  for (auto& c : calls) {
    auto m = c.get();
    ASSERT_NE(m, nullptr);
    if (!first) first = m;
    EXPECT_EQ(m, first);
  }
  // Equal pointers alone would not show a session that was created and thrown away; the counter
  // does.
  EXPECT_EQ(created.load(), 1);
  // It names the same directory as "/w", but its key keeps the "..", so it gets a second session.
  auto other = sessions.ensure("/w/sub/..");
  EXPECT_NE(other, first);
  EXPECT_EQ(created.load(), 2);
}

}  // namespace
}  // namespace quorvane::cli_core::handler

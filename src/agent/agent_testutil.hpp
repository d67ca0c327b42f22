/*
 * Replays canned model answers and tool results to the agent loop, and captures what it emits as
 * text lines that a test can compare. Each request takes one script off the front of a queue, and
 * the stream it gets back hands out that script's steps one at a time. Helper functions build the
 * usual scripts: a text answer, a set of tool calls or an error. The request queue and the event
 * list each sit behind their own mutex, so a test may read them while the loop runs on another
 * thread. A script has to be queued before the request that is meant to use it.
 */
#pragma once
// In-process fakes for the agent loop tests: a scripted provider, scripted tools and an event
// recorder that renders each event as "name data" (data in compact JSON).

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.hpp"
#include "agent/types.hpp"
#include "ai/provider.hpp"
#include "base/json_strict.hpp"

namespace quorvane::agent::testutil {

using nlohmann::json;

// Blocks until the attempt's token is cancelled, then fails the stream with "Request aborted".
struct Stall {};
using Step = std::variant<ai::StreamEvent, Stall>;
using Script = std::vector<Step>;

class FakeStream final : public ai::EventStream {
 public:
  FakeStream(Script script, base::CancellationToken cancel) : script_(std::move(script)), cancel_(std::move(cancel)) {}
  // Once the script is used up, or after a stall has ended, every further call returns nullopt, so
  // a text answer gives its delta, then Done, then nullopt.
  std::optional<ai::StreamEvent> next() override {
    if (ended_ || index_ >= script_.size()) return std::nullopt;
    Step& step = script_[index_++];
    if (std::holds_alternative<Stall>(step)) {
      // The result of the wait is ignored: running out the ten minutes gives the same error as a
      // cancellation. Setting ended_ afterwards means that steps placed behind a Stall are not
      // delivered.
      cancel_.wait_for(std::chrono::minutes(10));
      ended_ = true;
      return ai::StreamEvent{ai::StreamEvent::Error{ai::LlmError::StreamError("Request aborted")}};
    }
    return std::get<ai::StreamEvent>(step);
  }

 private:
  Script script_;
  base::CancellationToken cancel_;
  std::size_t index_ = 0;
  bool ended_ = false;
};

// Answers each call with the next script; records every request.
class FakeProvider final : public ai::Provider {
 public:
  explicit FakeProvider(std::vector<Script> scripts = {}) : scripts_(scripts.begin(), scripts.end()) {}
  ai::provider::ProviderType provider_type() const override { return ai::provider::ProviderType::OpenAI; }
  // The interface makes this method const, so the queue, the request log and the mutex are
  // mutable. One lock covers both taking the script and logging the request, which keeps the n-th
  // request paired with the n-th script.
  std::unique_ptr<ai::EventStream> stream(ai::StreamOptions options) const override {
    std::lock_guard lock(mutex_);
    Script script;
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    } else {
      // An empty queue gives a stream with a single error instead of throwing, so one request too
      // many shows up in the test as a failed request.
      script = {ai::StreamEvent{ai::StreamEvent::Error{ai::LlmError::RequestFailed("no script left")}}};
    }
    // A stream without a token stalls for good (until the test's time-out).
    base::CancellationToken token;
    // The token must be copied out here, because the next statement moves options into the log.
    if (options.cancel.has_value()) token = *options.cancel;
    requests_.push_back(std::move(options));
    return std::make_unique<FakeStream>(std::move(script), std::move(token));
  }
  void push(Script s) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(s));
  }
  // Returns a copy, so the caller can inspect it while later requests are still being logged.
  std::vector<ai::StreamOptions> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<Script> scripts_;
  mutable std::vector<ai::StreamOptions> requests_;
};

inline ai::StreamEvent done(std::vector<ai::ContentBlock> content, std::optional<ai::StopReason> stop,
                            std::optional<ai::TokenUsage> usage = std::nullopt) {
  return ai::StreamEvent{ai::StreamEvent::Done{ai::AssistantMessage{std::move(content), stop, usage}}};
}

inline ai::TokenUsage usage(std::uint32_t in, std::uint32_t out) {
  return ai::TokenUsage{in, out, std::nullopt, std::nullopt};
}

// A streamed text answer.
inline Script text_answer(const std::string& text, std::optional<ai::TokenUsage> u = std::nullopt) {
  // The same text goes out as a delta and again in the final message, so a consumer that joins
  // deltas and one that reads Done see the same answer.
  return {ai::StreamEvent{ai::StreamEvent::TextDelta{text}},
          done({ai::ContentBlock::text(text)}, ai::StopReason::EndTurn, u)};
}

struct CallSpec {
  std::string id;
  std::string name;
  json input = json::object();
};

// A streamed answer that calls tools.
inline Script tool_answer(const std::vector<CallSpec>& calls, std::optional<ai::TokenUsage> u = std::nullopt) {
  Script s;
  std::vector<ai::ContentBlock> content;
  for (const auto& c : calls) {
    s.push_back(ai::StreamEvent{ai::StreamEvent::ToolUseStart{c.id, c.name}});
    // The whole input is sent as one delta. Two calls therefore make five steps: start, delta,
    // start, delta and Done.
    s.push_back(ai::StreamEvent{ai::StreamEvent::ToolInputDelta{c.id, base::json::dump_compact(c.input)}});
    content.push_back(ai::ContentBlock::tool_use(c.id, c.name, c.input));
  }
  s.push_back(done(std::move(content), ai::StopReason::ToolUse, u));
  return s;
}

inline Script error_answer(ai::LlmError e) { return {ai::StreamEvent{ai::StreamEvent::Error{std::move(e)}}}; }

using ExecuteFn = std::function<tools::ToolResult(
    const json& input, const std::optional<base::CancellationToken>& cancel, const tools::UpdateCallback* on_update)>;

class FakeTool final : public tools::Tool {
 public:
  FakeTool(std::string name, ExecuteFn fn, bool deferred = false)
      : name_(std::move(name)), fn_(std::move(fn)), deferred_(deferred) {}
  // The view points into name_, so it is valid only while the tool lives; the snippet and
  // guideline views depend on their members in the same way.
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "fake"; }
  json parameters() const override { return json{{"type", "object"}}; }
  bool deferred() const override { return deferred_; }
  std::optional<std::string_view> prompt_snippet() const override {
    return snippet_ ? std::optional<std::string_view>(*snippet_) : std::nullopt;
  }
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override {
    if (guidelines_.empty()) return std::nullopt;
    return std::vector<std::string_view>(guidelines_.begin(), guidelines_.end());
  }
  tools::ToolResult execute(json params, std::optional<base::CancellationToken> cancel,
                            const tools::UpdateCallback* on_update) const override {
    // Counted before fn_ runs, so a call whose function throws is counted too. The counter is
    // atomic because execute may run on several threads at once.
    ++calls;
    return fn_(params, cancel, on_update);
  }

  // Open to the test and not locked, so set this and guidelines_ before the tool is in use on
  // another thread.
  std::optional<std::string> snippet_;
  std::vector<std::string> guidelines_;
  mutable std::atomic<int> calls{0};

 private:
  std::string name_;
  ExecuteFn fn_;
  bool deferred_;
};

inline std::shared_ptr<FakeTool> echo_tool(std::string name, bool deferred = false) {
  return std::make_shared<FakeTool>(
      std::move(name),
      [](const json& input, const auto&, const auto*) {
        return tools::ToolResult::text("ok " + base::json::dump_compact(input));
      },
      deferred);
}

// "name" or "name <compact data>" (the data as the event-line writer would send it).
inline std::string render(const AgentEvent& e) {
  std::string out(event_name(e));
  if (auto data = event_data(e)) out += " " + base::json::dump_compact(*data);
  return out;
}

class Recorder {
 public:
  // The callback captures this, so the recorder must outlive every copy of it.
  EventCallback callback() {
    return [this](AgentEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<std::string> rendered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(render(e));
    return out;
  }
  // Only the events whose name is in `names`.
  std::vector<std::string> rendered(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> out;
    // The unfiltered overload takes the lock itself. Locking here as well would deadlock, since
    // std::mutex is not recursive.
    for (const auto& line : rendered()) {
      for (auto n : names) {
        // The added space makes the whole name count: "tool" selects "tool" and "tool {...}", but
        // not "tool_end {...}".
        if (line == n || line.starts_with(std::string(n) + " ")) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }
  std::vector<AgentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AgentEvent> events_;
};

inline std::string dump(const ai::Message& m) { return base::json::dump_compact(ai::serialize(m)); }

}  // namespace quorvane::agent::testutil

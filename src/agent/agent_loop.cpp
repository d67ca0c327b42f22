/*
 * Drives a conversation between a model and its tools: each pass of the loop calls the model,
 * records its answer, runs the requested tools and appends their results, until one of several
 * exits ends the run. Run holds the state of a single run and is used once, since it moves the
 * messages in and the history out. A step that wants a last answer does not call the model itself;
 * it leaves a pending text, which the next pass sends with no tools on offer. Compaction replaces
 * history and system prompt together, either between turns or inside a model call that overflowed.
 * The free functions at the end hold the loop's stateless decisions.
 */
#include "agent/agent_loop.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "agent/fallback_tool_calls.hpp"
#include "agent/llm_call.hpp"
#include "agent/prompt.hpp"
#include "agent/tool_exec.hpp"
#include "agent/tool_results.hpp"
#include "base/json_strict.hpp"
#include "base/unicode.hpp"
#include "compaction/compact.hpp"
#include "compaction/tokens.hpp"

namespace quorvane::agent::agent_loop {

namespace {

using compaction::utils::saturating_add;

constexpr std::string_view kRepeatedSkipKind = "repeated_tool_call_skipped";
constexpr std::string_view kBudgetSkipKind = "final_reply_tool_call_skipped";

// Copies the tool calls in answer order; an empty result is what tells the loop that the answer is
// final.
std::vector<ai::ContentBlock> tool_uses_of(const std::vector<ai::ContentBlock>& content) {
  std::vector<ai::ContentBlock> out;
  for (const auto& b : content) {
    if (std::holds_alternative<ai::ContentBlock::ToolUse>(b.value)) out.push_back(b);
  }
  return out;
}

std::string repeated_notice(std::string_view tool) {
  return "Skipped: `" + std::string(tool) +
         "` was called with identical arguments 3 turns in a row. Stop repeating this call and answer the user "
         "with what you already have.";
}

std::string budget_notice(std::string_view tool) {
  return "Not executed: `" + std::string(tool) +
         "` was not run because the tool iteration budget is exhausted. Answer the user with the results you "
         "already have.";
}

// The message travels as compact JSON inside an error result, so did_turn_make_progress would not
// count it as a success.
tools::ToolResult skip_result(std::string_view kind, const std::string& message) {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = std::string(kind);
  j["message"] = message;
  return tools::ToolResult::error(base::json::dump_compact(j));
}

// Stays at UINT32_MAX instead of wrapping to 0, which would put the turn counter back under its
// limit.
std::uint32_t saturating_inc(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

class Run {
 public:
  // The callback is moved out of cfg_ into a shared pointer that the model call and the tool
  // execution share. A no-op replaces a missing callback, so emit needs no null check.
  // llm_.provider is a raw pointer kept alive by cfg_.provider.
  explicit Run(AgentLoopConfig config) : cfg_(std::move(config)) {
    on_event_ = std::make_shared<const EventCallback>(cfg_.on_event ? std::move(cfg_.on_event)
                                                                    : EventCallback([](AgentEvent) {}));
    llm_.provider = cfg_.provider.get();
    llm_.model = cfg_.model;
    llm_.thinking_budget = cfg_.thinking_budget;
    llm_.cancel = cfg_.cancel;
    llm_.on_event = on_event_;
    llm_.retry_timing = cfg_.retry_timing;
  }

  AgentRunResult run() {
    // Set-up.
    history_ = std::move(cfg_.messages);
    for (const auto& tool : cfg_.tools) {
      // Null entries are dropped. For a duplicate name the later tool wins in the name map, while
      // always_visible_ keeps both.
      if (!tool) continue;
      const std::string name(tool->name());
      if (tool->deferred()) {
        deferred_[name] = tool;
      } else {
        always_visible_.push_back(tool);
      }
      // Deferred tools are in this map from the start, so it can resolve a name whose schema has
      // not been offered yet.
      tools_by_name_[name] = tool;
    }
    system_prompt_ = build_system_prompt(cfg_.system_prompt, always_visible_);
    if (cfg_.compaction) {
      summary_ = cfg_.compaction->summary;
      covered_ = cfg_.compaction->covered_message_count;
      compacted_total_ = cfg_.compaction->compacted_total;
      // A blank stored summary stays out of the prompt, but summary_ still holds it for the next
      // compaction.
      if (summary_ && !base::unicode::is_blank(*summary_)) {
        system_prompt_ = compaction::compact::inject_summary_into_prompt(system_prompt_, *summary_);
      }
    }
    emit(events::AgentStart{});
    turn_limit_ = cfg_.max_turns;

    for (;;) {
      // Head of a turn.
      if (cfg_.cancel.is_cancelled()) return end(AgentEndReason::Aborted);
      // A pending text gets past the limit, so the turn that carries a notice can still run. With
      // max_turns 0, turn_ 0 >= 0 issues the notice, turn_end reports 0, and the next pass runs
      // turn 1.
      if (turn_ >= turn_limit_ && !pending_user_text_) {
        if (nudge_count_ < 2 && !final_reply_mode_) {
          issue_limit_notice();
          emit(events::TurnEnd{turn_});
          continue;
        }
        return end(AgentEndReason::MaxTurns);
      }
      // The flag was set before the tools of the last turn ran, so this compaction also covers
      // their results. It is cleared even after a failure; the next attempt waits for another
      // answer that is over the threshold.
      if (compaction_due_) {
        if (cfg_.compaction) maybe_run_threshold_compaction();
        compaction_due_ = false;
      }
      turn_ = saturating_inc(turn_);
      emit(events::TurnStart{turn_});

      std::vector<tools::ToolPtr> visible;
      // While a text is pending the list stays empty, so the model is offered no tools and is
      // pushed towards a written answer.
      if (!pending_user_text_) visible = build_turn_visible_tools(always_visible_, deferred_, discovered_);
      const std::vector<nlohmann::json> schemas = build_tool_schemas(visible);

      bool final_reply_turn = false;
      std::expected<ai::AssistantMessage, std::string> called;
      if (pending_user_text_) {
        const std::string text = std::move(*pending_user_text_);
        // Cleared before the call, so one pending text drives one turn. A limit notice is merged
        // into a trailing user message; an empty-answer nudge becomes a message of its own.
        pending_user_text_.reset();
        final_reply_turn = pending_is_limit_notice_;
        pending_is_limit_notice_ = false;
        called = call_final_reply_retry_with_overflow_recovery(text, final_reply_turn, schemas);
      } else {
        called = call_llm_with_overflow_recovery(schemas);
      }
      if (!called) {
        // Cancellation is tested first because it can also surface as a failed call, and it must
        // end as aborted with the history returned. A failure on the limit-notice turn likewise
        // keeps the history and ends as max_turns. None of these exits emits turn_end.
        if (cfg_.cancel.is_cancelled()) return end(AgentEndReason::Aborted);
        if (final_reply_turn) return end(AgentEndReason::MaxTurns);
        return end_with_error(std::move(called.error()));
      }
      ai::AssistantMessage answer = std::move(*called);

      // Must come before the emptiness test and the history update, so that content held back from
      // earlier empty answers is judged and stored with this one.
      merge_pending_final_reply_prefix(answer, pending_reply_prefix_);
      // An empty answer is neither recorded nor announced as complete; its usage is reported and
      // its content waits as the prefix of the next answer. The nudge therefore follows the
      // unchanged history.
      if (should_retry_empty_final_reply(answer, nudge_count_)) {
        if (answer.usage) emit(events::Usage{*answer.usage});
        ++nudge_count_;
        pending_user_text_ = std::string(FINAL_ANSWER_NUDGE);
        pending_is_limit_notice_ = false;
        pending_reply_prefix_ = std::move(answer.content);
        emit(events::TurnEnd{turn_});
        continue;
      }

      history_.push_back(answer.to_message());
      emit(events::MessageComplete{answer});
      if (answer.usage) emit(events::Usage{*answer.usage});
      if (cfg_.compaction && cfg_.compaction->enabled) {
        compaction_due_ = check_compaction_threshold(history_, *cfg_.compaction, answer.usage);
      }

      const std::vector<ai::ContentBlock> calls = tool_uses_of(answer.content);
      if (calls.empty()) {
        emit(events::TurnEnd{turn_});
        return end(ended_by_limit_ ? AgentEndReason::MaxTurns : AgentEndReason::Completed);
      }
      // The model called tools although none were offered. Each call still gets a result, so the
      // history holds no unanswered tool call.
      if (final_reply_turn) {
        skip_calls(calls, kBudgetSkipKind, budget_notice);
        emit(events::TurnEnd{turn_});
        return end(AgentEndReason::MaxTurns);
      }

      const std::string signature = build_tool_call_signature(calls);
      // Compares with the previous tool turn only. Three equal signatures give counts 1, 2 and 3,
      // so two rounds run and the third is skipped; a different signature starts again at 1.
      const bool identical = last_signature_ && *last_signature_ == signature;
      if (identical) {
        repeat_count_ = saturating_inc(repeat_count_);
      } else {
        last_signature_ = signature;
        repeat_count_ = 1;
      }
      if (repeat_count_ > 2) {
        skip_calls(calls, kRepeatedSkipKind, repeated_notice);
        // With both nudges spent, or a limit notice already sent, the run ends instead of asking
        // again.
        if (nudge_count_ >= 2 || final_reply_mode_) {
          emit(events::TurnEnd{turn_});
          return end(AgentEndReason::MaxTurns);
        }
        issue_limit_notice();
        emit(events::TurnEnd{turn_});
        continue;
      }

      ToolExecutionContext exec;
      // The map and the hook lists are borrowed from this Run, so they must stay unchanged while
      // the tools run.
      exec.tools_by_name = &tools_by_name_;
      exec.cancel = cfg_.cancel;
      exec.on_event = on_event_;
      exec.pre_tool_hooks = &cfg_.pre_tool_hooks;
      exec.post_tool_hooks = &cfg_.post_tool_hooks;
      auto outcomes = execute_tools_concurrently(calls, exec);
      std::vector<ai::UserContentBlock> results;
      results.reserve(outcomes.size());
      bool any_blocked = false;
      for (auto& [block, not_blocked] : outcomes) {
        results.push_back(std::move(block));
        if (!not_blocked) any_blocked = true;
      }

      // Discovery and progress both read the results, so they must precede the move into the
      // history below.
      record_discovered_deferred_tools(calls, results, deferred_, discovered_);
      progress_window_.push_back(did_turn_make_progress(identical, results));
      if (progress_window_.size() > 3) progress_window_.erase(progress_window_.begin());
      history_.push_back(ai::Message::user_blocks(prepare_tool_results_for_history(calls, std::move(results))));

      // A blocked call ends the run as completed, after the turn's results have reached the
      // history.
      if (any_blocked) {
        emit(events::TurnEnd{turn_});
        return end(AgentEndReason::Completed);
      }
      // Extends only on the turn that uses up the budget. With max_turns 4 the limit grows to 12
      // at turn 4 and to 20 at turn 12; at turn 20 extended_turns_ is 16 and growth stops.
      if (cfg_.enable_auto_extend_max_turns && turn_ >= turn_limit_ && extended_turns_ < kMaxExtendedTurns &&
          should_auto_extend_turn_budget(progress_window_)) {
        turn_limit_ = turn_limit_ > UINT32_MAX - kAutoExtendTurns ? UINT32_MAX : turn_limit_ + kAutoExtendTurns;
        extended_turns_ += kAutoExtendTurns;
      }
      emit(events::TurnEnd{turn_});
    }
  }

 private:
  template <class E>
  void emit(E event) {
    (*on_event_)(AgentEvent{std::move(event)});
  }

  // The history is moved out, so nothing may use it after this call.
  AgentRunResult end(AgentEndReason reason) {
    emit(events::AgentEnd{reason, std::nullopt});
    return std::move(history_);
  }

  AgentRunResult end_with_error(std::string text) {
    emit(events::AgentEnd{AgentEndReason::Error, text});
    return std::unexpected(std::move(text));
  }

  // Uses up one of the two nudges shared with empty answers. ended_by_limit_ stays set, so even a
  // good final answer is reported as max_turns.
  void issue_limit_notice() {
    final_reply_mode_ = true;
    ended_by_limit_ = true;
    ++nudge_count_;
    pending_user_text_ = std::string(TOOL_LIMIT_NOTICE);
    pending_is_limit_notice_ = true;
  }

  // Every call answered with a skip result, reported by "tool_end", and one user message of them.
  template <class Notice>
  void skip_calls(const std::vector<ai::ContentBlock>& calls, std::string_view kind, Notice notice) {
    std::vector<ai::UserContentBlock> blocks;
    for (const auto& b : calls) {
      const auto& use = std::get<ai::ContentBlock::ToolUse>(b.value);
      tools::ToolResult result = skip_result(kind, notice(use.name));
      // The block is built before the result is moved into the event.
      blocks.push_back(make_tool_result(use.id, use.name, result));
      emit(events::ToolEnd{ToolCall{use.id, use.name, *use.input}, std::move(result)});
    }
    history_.push_back(ai::Message::user_blocks(std::move(blocks)));
  }

  // Passes the configured prompt, not system_prompt_, which may already carry a summary. On
  // failure the state kept here is untouched.
  std::expected<compaction::CompactionResult, std::string> run_compaction(compaction::CompactionReason reason) {
    std::optional<compaction::ExistingSummary> existing;
    if (summary_) existing = compaction::ExistingSummary{*summary_, covered_};
    return compaction::compact::compact(history_, cfg_.system_prompt, existing, compaction_params(*cfg_.compaction),
                                        reason);
  }

  // Takes over a successful compaction: counters and summary first, then the prompt, then the
  // shorter history. The caller chooses which prompt variable is rebuilt.
  void apply_compaction_result(compaction::CompactionResult result, std::string& prompt,
                               const std::vector<tools::ToolPtr>& tool_list, compaction::CompactionReason reason) {
    const std::uint64_t cut = result.compacted_count;
    if (cut > 0) {
      compacted_total_ = saturating_add(compacted_total_, cut);
      // The covered count is kept relative to the shortened history: a reused summary still covers
      // what it covered beyond the cut; a new one covers exactly the messages that were removed.
      const bool reused = summary_ && !base::unicode::is_blank(*summary_) && covered_ >= cut;
      // With a cut of 6, a reused summary covering 8 messages still covers 2 of the rest; one
      // covering 4 was replaced, so the count becomes 0. The old summary_ is needed for this test
      // and is overwritten just after.
      covered_ = reused ? covered_ - cut : 0;
      summary_ = result.summary;
    }
    // Built afresh from the configured prompt, so a new summary replaces the old one instead of
    // piling up behind it.
    prompt = build_system_prompt(cfg_.system_prompt, tool_list);
    if (!result.summary.empty()) prompt = compaction::compact::inject_summary_into_prompt(prompt, result.summary);
    history_ = std::move(result.messages);
    emit(events::Compaction{reason, cut, static_cast<std::uint64_t>(history_.size()), std::move(result.summary)});
  }

  void maybe_run_threshold_compaction() {
    auto result = run_compaction(compaction::CompactionReason::Threshold);
    // A failed threshold compaction is dropped: the run goes on with the full history, and an
    // overflow can still trigger another attempt.
    if (!result) return;
    apply_compaction_result(std::move(*result), system_prompt_, cfg_.tools, compaction::CompactionReason::Threshold);
  }

  // One model call on `messages_for` (rebuilt after a compaction), compacting once on an overflow.
  template <class BuildMessages>
  std::expected<ai::AssistantMessage, std::string> call_with_overflow_recovery(
      BuildMessages messages_for, const std::vector<nlohmann::json>& schemas) {
    std::string prompt = system_prompt_;
    auto first = stream_llm_response(llm_, prompt, messages_for(), schemas);
    // Only an overflow with a compaction config leads on to a retry. The enabled flag is not
    // consulted here; it governs the threshold check.
    if (first || !cfg_.compaction || !compaction::utils::is_context_overflow(first.error())) return first;
    auto compacted = run_compaction(compaction::CompactionReason::Overflow);
    if (!compacted) return std::unexpected("Context overflow and compaction failed: " + compacted.error());
    apply_compaction_result(std::move(*compacted), prompt, always_visible_, compaction::CompactionReason::Overflow);
    // The rebuilt prompt carries the new summary; later turns keep it.
    system_prompt_ = prompt;
    // messages_for runs again because the history was replaced. A second overflow is returned as
    // it is, without another compaction.
    return stream_llm_response(llm_, prompt, messages_for(), schemas);
  }

  std::expected<ai::AssistantMessage, std::string> call_llm_with_overflow_recovery(
      const std::vector<nlohmann::json>& schemas) {
    // The explicit return type hands out a reference; without it the lambda would copy the whole
    // history.
    return call_with_overflow_recovery([this]() -> const std::vector<ai::Message>& { return history_; }, schemas);
  }

  std::expected<ai::AssistantMessage, std::string> call_final_reply_retry_with_overflow_recovery(
      const std::string& text, bool merge, const std::vector<nlohmann::json>& schemas) {
    return call_with_overflow_recovery(
        [this, &text, merge] { return build_final_reply_retry_messages(history_, text, merge); }, schemas);
  }

  AgentLoopConfig cfg_;
  std::shared_ptr<const EventCallback> on_event_;
  LlmCallContext llm_;

  std::vector<ai::Message> history_;
  std::string system_prompt_;
  std::vector<tools::ToolPtr> always_visible_;
  DeferredTools deferred_;
  std::unordered_map<std::string, tools::ToolPtr> tools_by_name_;
  std::vector<std::string> discovered_;
  std::optional<std::string> summary_;
  // Number of leading messages of history_ that summary_ accounts for.
  std::uint64_t covered_ = 0;
  std::uint64_t compacted_total_ = 0;
  bool compaction_due_ = false;
  std::uint32_t turn_ = 0;
  std::uint32_t turn_limit_ = 0;
  std::uint32_t extended_turns_ = 0;
  std::optional<std::string> last_signature_;
  std::uint32_t repeat_count_ = 0;
  std::uint32_t nudge_count_ = 0;
  // Progress of the last three tool turns that were executed, oldest first.
  std::vector<bool> progress_window_;
  std::optional<std::string> pending_user_text_;
  bool pending_is_limit_notice_ = false;
  bool final_reply_mode_ = false;
  bool ended_by_limit_ = false;
  std::vector<ai::ContentBlock> pending_reply_prefix_;
};

}  // namespace

// Tool ids are left out, so a repeated call matches although its id is new. The order of the calls
// counts.
std::string build_tool_call_signature(const std::vector<ai::ContentBlock>& tool_uses) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& b : tool_uses) {
    const auto* use = std::get_if<ai::ContentBlock::ToolUse>(&b.value);
    if (use == nullptr) continue;
    nlohmann::json entry = nlohmann::json::object();
    entry["input"] = normalize_json_value(*use->input);
    entry["name"] = use->name;
    arr.push_back(std::move(entry));
  }
  return base::json::dump_compact(arr);
}

// Thinking blocks add no text, so an answer of pure thinking counts as empty.
bool should_retry_empty_final_reply(const ai::AssistantMessage& answer, std::uint32_t nudge_count) {
  if (nudge_count >= 2) return false;
  std::string text;
  for (const auto& b : answer.content) {
    if (std::holds_alternative<ai::ContentBlock::ToolUse>(b.value)) return false;
    if (const auto* t = std::get_if<ai::ContentBlock::Text>(&b.value)) text += t->text;
  }
  return base::unicode::is_blank(text);
}

void merge_pending_final_reply_prefix(ai::AssistantMessage& answer, std::vector<ai::ContentBlock>& prefix) {
  if (prefix.empty()) return;
  std::vector<ai::ContentBlock> merged = std::move(prefix);
  prefix.clear();
  merged.insert(merged.end(), std::make_move_iterator(answer.content.begin()),
                std::make_move_iterator(answer.content.end()));
  answer.content = std::move(merged);
}

std::vector<ai::Message> build_final_reply_retry_messages(const std::vector<ai::Message>& history,
                                                          std::string_view text, bool merge) {
  // Works on a copy, so the notice or nudge reaches the model without entering the stored history.
  std::vector<ai::Message> out = history;
  if (merge && !out.empty()) {
    if (auto* user = std::get_if<ai::Message::User>(&out.back().value)) {
      if (auto* plain = std::get_if<ai::UserContent::Text>(&user->content.value)) {
        // Joins "hello" and the notice as "hello", a blank line, then the notice; empty text gets
        // no separator.
        if (!plain->text.empty()) plain->text += "\n\n";
        plain->text += text;
      } else {
        // After a tool round the last message holds result blocks, so the text becomes one more
        // block there instead of a second user message in a row.
        std::get<ai::UserContent::Blocks>(user->content.value)
            .blocks.push_back(ai::UserContentBlock::text(std::string(text)));
      }
      return out;
    }
  }
  out.push_back(ai::Message::user_text(std::string(text)));
  return out;
}

bool did_turn_make_progress(bool identical_to_previous, const std::vector<ai::UserContentBlock>& results) {
  // A repeated round gains nothing new, even if its tools succeeded.
  if (identical_to_previous) return false;
  return std::any_of(results.begin(), results.end(), [](const ai::UserContentBlock& b) {
    const auto* r = std::get_if<ai::UserContentBlock::ToolResult>(&b.value);
    return r != nullptr && !r->is_error;
  });
}

bool should_auto_extend_turn_budget(const std::vector<bool>& window) {
  // {true, false, true} is enough; a window holding a single turn is not.
  return std::count(window.begin(), window.end(), true) >= 2;
}

compaction::CompactionParams compaction_params(const AgentCompactionConfig& config) {
  compaction::CompactionParams p;
  p.summarizer = config.summarizer;
  p.keep_turns = 2;
  p.tool_result_max_chars = 4000;
  p.tool_result_preview_chars = 200;
  p.context_window = config.context_window;
  p.reserve_tokens = config.reserve_tokens;
  p.keep_recent_tokens = config.keep_recent_tokens;
  p.enabled = config.enabled;
  return p;
}

bool check_compaction_threshold(const std::vector<ai::Message>& history, const AgentCompactionConfig& config,
                                const std::optional<ai::TokenUsage>& usage) {
  return compaction::compact::check_threshold(history, compaction_params(config), usage);
}

AgentRunResult agent_loop(AgentLoopConfig config) { return Run(std::move(config)).run(); }

}  // namespace quorvane::agent::agent_loop

/*
 * Shrinks a conversation by replacing its older messages with a summary placed in the system
 * prompt. check_threshold tells whether the token count calls for this; compact trims old tool
 * results, finds a cut point, gets a summary for what precedes it and returns the messages after
 * it. No state is kept between calls: an earlier summary comes in as an argument with the number
 * of messages it covers.
 */
#include "compaction/compact.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "compaction/cut_point.hpp"
#include "compaction/prompts.hpp"
#include "compaction/tokens.hpp"
#include "compaction/trim.hpp"

namespace quorvane::compaction {

std::string_view to_string(CompactionReason reason) {
  return reason == CompactionReason::Overflow ? "Overflow" : "Threshold";
}

namespace compact {

namespace {

// Tool results in a summary transcript show at most this many characters.
constexpr std::size_t kTranscriptToolResultChars = 2000;

}  // namespace

bool check_threshold(const std::vector<ai::Message>& messages, const CompactionParams& params,
                     const std::optional<ai::TokenUsage>& usage) {
  if (!params.enabled) return false;
  std::uint32_t count = 0;
  if (usage) {
    count = utils::saturating_add(usage->input_tokens, usage->cache_read_input_tokens.value_or(0));
  } else {
    for (const auto& m : messages) count = utils::saturating_add(count, utils::estimate_message_tokens(m));
  }
  // A reserve as large as the window gives 0 instead of wrapping the unsigned subtraction. With a
  // window of 1000 and a reserve of 200, a count of 800 returns false and 801 returns true.
  const std::uint32_t threshold =
      params.reserve_tokens >= params.context_window ? 0 : params.context_window - params.reserve_tokens;
  return count > threshold;
}

// Appends a block without looking for an earlier one, so pass the prompt without a summary or the
// blocks pile up.
std::string inject_summary_into_prompt(std::string_view system_prompt, std::string_view summary) {
  std::string out(system_prompt);
  if (base::unicode::is_blank(summary)) return out;
  out += "\n\n<history_summary>\n";
  out += prompts::kSummaryPreamble;
  out += "\n\n";
  out += summary;
  out += "\n</history_summary>";
  return out;
}

std::expected<std::string, std::string> generate_summary(const CompactionParams& params, const std::string& prompt) {
  if (!params.summarizer) return std::unexpected(std::string("no summarizer"));
  return params.summarizer(prompt);
}

std::expected<CompactionResult, std::string> compact(const std::vector<ai::Message>& messages,
                                                     std::string_view system_prompt,
                                                     const std::optional<ExistingSummary>& existing,
                                                     const CompactionParams& params, CompactionReason reason) {
  std::vector<ai::Message> trimmed = trim::trim_old_tool_results(
      messages, params.keep_turns, params.tool_result_max_chars, params.tool_result_preview_chars);
  const std::size_t cut = cut_point::find_cut_point(trimmed, params.keep_recent_tokens);
  const bool has_summary = existing && !base::unicode::is_blank(existing->summary);

  CompactionResult result;
  result.reason = reason;
  // Nothing to summarize: the summarizer is not called, but the trimmed messages and any earlier
  // summary still go out.
  if (cut == 0) {
    result.summary = has_summary ? existing->summary : std::string();
    result.system_prompt = inject_summary_into_prompt(system_prompt, result.summary);
    result.messages = std::move(trimmed);
    result.compacted_count = 0;
    return result;
  }

  std::string summary;
  // With a cut of 10, a summary covering 12 messages is reused as it is; one covering 6 is updated
  // with the messages from index 6 up to the cut.
  if (has_summary && existing->covered_message_count >= cut) {
    summary = existing->summary;
  } else {
    std::string prompt;
    if (has_summary) {
      // The covered count and the cut both index the untrimmed `messages`, so trimming must keep
      // message positions.
      const auto from = static_cast<std::size_t>(existing->covered_message_count);
      prompt = prompts::build_update_prompt(
          existing->summary, trim::render_messages_for_summary(messages, from, cut, kTranscriptToolResultChars));
    } else {
      prompt = prompts::build_summary_prompt(
          trim::render_messages_for_summary(messages, 0, cut, kTranscriptToolResultChars));
    }
    auto answer = generate_summary(params, prompt);
    if (!answer) return std::unexpected(std::move(answer.error()));
    summary = std::move(*answer);
  }

  result.system_prompt = inject_summary_into_prompt(system_prompt, summary);
  result.messages.assign(std::make_move_iterator(trimmed.begin() + static_cast<std::ptrdiff_t>(cut)),
                         std::make_move_iterator(trimmed.end()));
  result.summary = std::move(summary);
  result.compacted_count = cut;
  return result;
}

}  // namespace compact
}  // namespace quorvane::compaction

#pragma once
// The fixed texts of a summary request and of the summary block added to a system prompt.

#include <string>
#include <string_view>

namespace quorvane::compaction::prompts {

// Asks for a first summary; the transcript follows it directly.
extern const std::string_view kSummaryPrompt;
// Asks to merge new conversation into an existing summary; holds "{existingSummary}" and
// "{newTranscript}".
extern const std::string_view kUpdateSummaryPromptTemplate;
// The line that introduces a summary inside the system prompt.
extern const std::string_view kSummaryPreamble;

// The first-summary prompt followed by the transcript.
std::string build_summary_prompt(std::string_view transcript);

// The update template with every "{existingSummary}" replaced by the summary, then every
// "{newTranscript}" of the outcome replaced by the transcript.
std::string build_update_prompt(std::string_view existing_summary, std::string_view transcript);

}  // namespace quorvane::compaction::prompts

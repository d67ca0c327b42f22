#pragma once
// Provider for OpenAI-style Chat Completions (kinds openai, openrouter, openai-compatible, holvern):
// one streamed POST to "{base}/v1/chat/completions" ("{base}/chat/completions" for a base ending
// in "/v1").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.hpp"

namespace quorvane::ai::providers::openai {

inline constexpr std::string_view kOpenAIBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api";
// Content of the tool message sent for a call that never got a result.
inline constexpr std::string_view kMissingToolResult = "Tool execution did not complete before the conversation ended.";

// ---- service chunks --------------------------------------------------------------------------

struct OpenAIFunctionDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};
struct OpenAIToolCallDelta {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<OpenAIFunctionDelta> function;
};
struct OpenAIDelta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<std::vector<OpenAIToolCallDelta>> tool_calls;
};
struct OpenAIChoiceMessage {
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
};
struct OpenAIChoice {
  OpenAIDelta delta;
  std::optional<OpenAIChoiceMessage> message;
  std::optional<std::string> finish_reason;
};
struct OpenAIUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};
struct OpenAIStreamChunk {
  std::vector<OpenAIChoice> choices;
  std::optional<OpenAIUsage> usage;
};

// Reads one payload's data as a chunk; the error is the JSON reader's text.
base::json::Result<OpenAIStreamChunk> parse_chunk(std::string_view data);

// ---- request ---------------------------------------------------------------------------------

std::string request_url(const provider::ProviderConfig& config);
std::vector<std::pair<std::string, std::string>> build_headers(const provider::ProviderConfig& config);
Json build_request_body(const StreamOptions& options, provider::ProviderType kind);
// Appends a synthetic tool message for every pending call id, emptying `pending`.
void flush_missing_tool_results(std::vector<std::string>& pending, Json& messages);

// ---- folding ---------------------------------------------------------------------------------

struct ToolCallAccumulator {
  std::string id;
  std::string name;
  std::string arguments;
  bool started = false;
  bool name_emitted = false;
};

class StreamState {
 public:
  std::vector<StreamEvent> process_chunk(const OpenAIStreamChunk& chunk);
  void append_thinking_delta(const std::string& text);
  std::size_t ensure_thinking_block_index();
  AssistantMessage into_message() &&;

 private:
  std::optional<std::size_t> thinking_block_index_;
  std::string thinking_text_;
  std::vector<ContentBlock> blocks_;
  std::optional<std::string> finish_reason_;
  TokenUsage usage_;
  std::map<std::uint32_t, ToolCallAccumulator> tool_calls_;
};

class OpenAIProvider final : public Provider {
 public:
  explicit OpenAIProvider(provider::ProviderConfig config) : config_(std::move(config)) {}
  provider::ProviderType provider_type() const override { return config_.provider_type; }
  std::unique_ptr<EventStream> stream(StreamOptions options) const override;

 private:
  provider::ProviderConfig config_;
};

}  // namespace quorvane::ai::providers::openai

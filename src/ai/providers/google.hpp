#pragma once
// Provider for the Gemini streamGenerateContent API:
// POST "{base}/v1beta/models/{model}:streamGenerateContent?alt=sse&key={key}".
// The model and the key are percent-encoded into the address; the address is never logged or put
// into an error text (HTTP client errors carry no query).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.hpp"

namespace quorvane::ai::providers::google {

inline constexpr std::string_view kDefaultBaseUrl = "https://generativelanguage.googleapis.com";

// ---- service chunks --------------------------------------------------------------------------

struct GeminiFunctionCall {
  std::string name;
  JsonBox args;  // null when absent
};
struct GeminiPart {
  std::optional<std::string> text;
  std::optional<GeminiFunctionCall> function_call;
};
struct GeminiContent {
  std::optional<std::vector<GeminiPart>> parts;
};
struct GeminiCandidate {
  std::optional<GeminiContent> content;
  std::optional<std::string> finish_reason;
};
struct GeminiUsage {
  std::optional<std::uint32_t> prompt_token_count;
  std::optional<std::uint32_t> candidates_token_count;
};
struct GeminiStreamChunk {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiUsage> usage_metadata;
};

base::json::Result<GeminiStreamChunk> parse_chunk(std::string_view data);

// ---- request ---------------------------------------------------------------------------------

// The full address including the key: pass it only to the HTTP client.
std::string request_url(const provider::ProviderConfig& config, const std::string& model);
Json build_request_body(const StreamOptions& options);

// ---- folding ---------------------------------------------------------------------------------

class StreamState {
 public:
  std::vector<StreamEvent> process_chunk(const GeminiStreamChunk& chunk);
  AssistantMessage into_message() &&;

 private:
  std::vector<ContentBlock> content_;
  std::optional<std::string> finish_reason_;
  TokenUsage usage_;
  std::uint32_t tool_call_count_ = 0;
};

class GoogleProvider final : public Provider {
 public:
  explicit GoogleProvider(provider::ProviderConfig config) : config_(std::move(config)) {}
  provider::ProviderType provider_type() const override { return provider::ProviderType::Google; }
  std::unique_ptr<EventStream> stream(StreamOptions options) const override;

 private:
  provider::ProviderConfig config_;
};

}  // namespace quorvane::ai::providers::google

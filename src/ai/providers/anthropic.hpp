#pragma once
// Provider for the Anthropic Messages API: one streamed POST to "{base}/v1/messages".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.hpp"

namespace quorvane::ai::providers::anthropic {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";

// ---- service events --------------------------------------------------------------------------

struct AnthropicUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;
};
struct AnthropicMessageStart {
  std::optional<AnthropicUsage> usage;
};
struct AnthropicContentBlock {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<JsonBox> input;
};
struct AnthropicDelta {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> partial_json;
};

struct AnthropicEvent {
  struct MessageStart {
    AnthropicMessageStart message;
  };
  struct ContentBlockStart {
    std::uint32_t index = 0;
    AnthropicContentBlock content_block;
  };
  struct ContentBlockDelta {
    std::uint32_t index = 0;
    AnthropicDelta delta;
  };
  struct ContentBlockStop {
    std::uint32_t index = 0;
  };
  struct MessageDelta {
    std::optional<std::string> stop_reason;      // delta.stop_reason
    std::optional<std::uint32_t> output_tokens;  // usage.output_tokens
    bool has_usage = false;
  };
  struct MessageStop {};
  struct Error {
    std::optional<std::string> message;
  };
  struct Ping {};
  std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop, MessageDelta, MessageStop, Error,
               Ping>
      value;
};

// Reads one payload's data as an event; the error is the JSON reader's text.
base::json::Result<AnthropicEvent> parse_event(std::string_view data);

// ---- request ---------------------------------------------------------------------------------

std::string request_url(const provider::ProviderConfig& config);
Json build_request_body(const StreamOptions& options);
std::vector<std::pair<std::string, std::string>> build_headers(const provider::ProviderConfig& config);

// ---- folding ---------------------------------------------------------------------------------

// Content blocks one answer may place: a block that starts at a higher index ends the stream with an
// error instead of filling the gap below it (an index is the server's word, up to 2^32 - 1, and each
// position of the gap costs a block). Real answers use a few hundred at most.
inline constexpr std::uint32_t kMaxContentBlocks = 65536;

// Stores `block` at position `index`, filling gaps with empty text blocks.
void ensure_index(std::vector<ContentBlock>& content, std::size_t index, ContentBlock block);

class StreamState {
 public:
  std::vector<StreamEvent> process_event(const AnthropicEvent& event);
  AssistantMessage into_message() &&;

 private:
  std::vector<ContentBlock> content_;
  std::vector<std::string> tool_inputs_;
  TokenUsage usage_;
  std::optional<StopReason> stop_reason_;
};

class AnthropicProvider final : public Provider {
 public:
  explicit AnthropicProvider(provider::ProviderConfig config) : config_(std::move(config)) {}
  provider::ProviderType provider_type() const override { return provider::ProviderType::Anthropic; }
  std::unique_ptr<EventStream> stream(StreamOptions options) const override;

 private:
  provider::ProviderConfig config_;
};

}  // namespace quorvane::ai::providers::anthropic

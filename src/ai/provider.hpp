#pragma once
// The contract through which every model service is reached.
//
// A provider is built once from a `provider::ProviderConfig` (`provider::create_provider`) and is
// immutable afterwards; any number of threads may start streams on it at the same time. `stream`
// returns at once; nothing is sent before the first `next()`. A stream is pulled by one thread at
// a time and ends after `Done` or after an `Error` that ends the call. When the options' token is
// cancelled the stream yields `Error(StreamError("Request aborted"))` and ends; a stalled transfer
// is woken within milliseconds and its connection closed.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/error.hpp"
#include "ai/message.hpp"
#include "base/cancel.hpp"

namespace quorvane::ai {

class Provider;

namespace provider {

enum class ProviderType : std::uint8_t {
  Anthropic = 0,
  OpenAI = 1,
  Google = 2,
  OpenRouter = 3,
  OpenAICompatible = 4,
  Holvern = 5,
};

// "anthropic", "openai", "google", "openrouter", "openai-compatible", "holvern".
std::string_view as_str(ProviderType t);
std::optional<ProviderType> provider_type_from_str(std::string_view s);

struct ProviderConfig {
  std::string api_key;
  std::string model;  // not read by any provider: the request's model is StreamOptions::model
  std::optional<std::string> base_url;
  std::optional<std::map<std::string, std::string>> headers;  // added after the provider's own
  ProviderType provider_type = ProviderType::Anthropic;
};

// Builds the provider serving the configured kind. Never fails: a bad key or address shows up as
// the error of the first call.
std::unique_ptr<Provider> create_provider(ProviderConfig config);

}  // namespace provider

struct StreamOptions {
  std::string model;
  std::vector<Message> messages;
  std::optional<std::string> system;
  std::optional<std::vector<ToolSchema>> tools;
  std::optional<std::uint32_t> max_tokens;  // 8192 when absent
  std::optional<float> temperature;
  std::optional<std::uint32_t> thinking_budget;  // Anthropic only
  std::optional<base::CancellationToken> cancel;
};

inline constexpr std::uint32_t kDefaultMaxTokens = 8192;

struct StreamEvent {
  struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
  };
  struct ThinkingDelta {
    std::string text;
    bool operator==(const ThinkingDelta&) const = default;
  };
  struct ToolCallStart {
    std::string id;
    bool operator==(const ToolCallStart&) const = default;
  };
  struct ToolUseStart {
    std::string id;
    std::string name;
    bool operator==(const ToolUseStart&) const = default;
  };
  struct ToolInputDelta {
    std::string id;
    std::string text;
    bool operator==(const ToolInputDelta&) const = default;
  };
  struct Done {
    AssistantMessage message;
    bool operator==(const Done&) const = default;
  };
  struct Error {
    LlmError error;
    bool operator==(const Error&) const = default;
  };
  std::variant<TextDelta, ThinkingDelta, ToolCallStart, ToolUseStart, ToolInputDelta, Done, Error> value;

  bool operator==(const StreamEvent&) const = default;
};

// One model answer as a sequence of events. Pulled by one thread at a time (it may move between
// threads between calls); destroying it abandons the request and closes its connection.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // The next event, or an empty optional once the stream has ended.
  virtual std::optional<StreamEvent> next() = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual provider::ProviderType provider_type() const = 0;
  // A lazy stream of one call; it owns copies of everything it needs.
  virtual std::unique_ptr<EventStream> stream(StreamOptions options) const = 0;
  // Runs `stream` to its end: the last `Done` message, the first `Error`, or
  // StreamError("No message received").
  std::expected<AssistantMessage, LlmError> complete(StreamOptions options) const;
};

namespace provider::detail {

// What one call sends.
struct HttpCall {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Turns the payloads of one answer into events and the final message.
class PayloadFolder {
 public:
  virtual ~PayloadFolder() = default;
  // Appends the events of one payload. Returns false when the payload ends the call (the events
  // appended, typically an Error, are then the last ones and no Done follows).
  virtual bool on_payload(const std::string& event, const std::string& data, const std::string& id,
                          std::vector<StreamEvent>& out) = 0;
  virtual AssistantMessage finish() = 0;
};

// The call sequence shared by every provider: POST, map a non-2xx status, read server-sent events,
// fold them, end with Done; cancellation ends it with "Request aborted".
std::unique_ptr<EventStream> make_sse_stream(HttpCall call, std::unique_ptr<PayloadFolder> folder,
                                             std::optional<base::CancellationToken> cancel);

// A header value is valid when it holds no control character other than tab (bytes < 0x20, 0x7F).
bool is_valid_header_value(std::string_view v);
// A header name is valid when it is a non-empty HTTP token.
bool is_valid_header_name(std::string_view n);
// Inserts or replaces (names compared without regard to case; stored lower-case).
void put_header(std::vector<std::pair<std::string, std::string>>& headers, std::string name, std::string value);

// Removes every trailing '/'.
std::string trim_trailing_slashes(std::string s);

// A 32-bit temperature widened to double, null when not finite.
Json temperature_json(float t);

}  // namespace provider::detail
}  // namespace quorvane::ai

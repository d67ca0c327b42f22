// The conversation message model shared by every subsystem, and its one JSON form.
//
// Tagged enumerations are structs holding a `std::variant` named `value` over nested variant
// structs (`ContentBlock::ToolUse`, ...). All types are plain values: copies are deep.
//
// Writing (`serialize`) builds a JSON value whose objects keep their keys sorted; it cannot fail.
// An assistant message always writes "stop_reason" (null when absent); "usage", "ref", the two cache
// counts and a false "is_error" are left out.
//
// Reading (`deserialize_*`) returns the whole value or one error whose `message` is the reader's
// text ("missing field `role`", "unknown variant `x`, expected `user` or `assistant`", ...).
// Unknown keys are ignored; records are also accepted as arrays of their fields in declaration order
// (a tagged variant puts its tag first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_strict.hpp"

namespace quorvane::ai {

using base::json::Json;
using base::json::JsonBox;
using ReadError = base::json::Error;
template <class T>
using ReadResult = base::json::Result<T>;

// ---- enumerations written as strings ----------------------------------------------------------

enum class ImageMediaType { Jpeg, Png, Gif, Webp };
// "image/jpeg", "image/png", "image/gif", "image/webp" (also the MIME types providers send).
std::string_view as_str(ImageMediaType t);
// The media type for one of the four strings above, exactly.
std::optional<ImageMediaType> media_type_from_str(std::string_view s);

enum class StopReason { EndTurn, ToolUse, MaxTokens, StopSequence };
// "end_turn", "tool_use", "max_tokens", "stop_sequence".
std::string_view as_str(StopReason r);

// ---- records ----------------------------------------------------------------------------------

struct ImageSource {
  // "base64" for inline data; any string is accepted on reading.
  std::string type = "base64";
  ImageMediaType media_type = ImageMediaType::Png;
  // The image bytes as bare standard base64.
  std::string data;
  // Where a stored copy lies (an image-store reference or a file path).
  std::optional<std::string> ref;

  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

struct TokenUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// ---- tool results -----------------------------------------------------------------------------

// Tagged by "type": "text" or "image".
struct ToolResultBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    ImageSource source;
    friend bool operator==(const Image&, const Image&) = default;
  };
  std::variant<Text, Image> value;

  static ToolResultBlock text(std::string t) { return {Text{std::move(t)}}; }
  static ToolResultBlock image(ImageSource s) { return {Image{std::move(s)}}; }
  friend bool operator==(const ToolResultBlock&, const ToolResultBlock&) = default;
};

// Untagged: a JSON string or an array of blocks.
struct ToolResultContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Blocks {
    std::vector<ToolResultBlock> blocks;
    friend bool operator==(const Blocks&, const Blocks&) = default;
  };
  std::variant<Text, Blocks> value;

  static ToolResultContent text(std::string t) { return {Text{std::move(t)}}; }
  static ToolResultContent blocks(std::vector<ToolResultBlock> b) { return {Blocks{std::move(b)}}; }
  // The string of Text; for Blocks the texts of the text blocks joined by "\n" (images add nothing).
  std::string as_text() const;
  friend bool operator==(const ToolResultContent&, const ToolResultContent&) = default;
};

// ---- user content -----------------------------------------------------------------------------

// Tagged by "type": "text", "image" or "tool_result".
struct UserContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    ImageSource source;
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ToolResult {
    // The id of the tool_use block this answers.
    std::string tool_use_id;
    ToolResultContent content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  std::variant<Text, Image, ToolResult> value;

  static UserContentBlock text(std::string t) { return {Text{std::move(t)}}; }
  static UserContentBlock image(ImageSource s) { return {Image{std::move(s)}}; }
  static UserContentBlock tool_result(std::string id, ToolResultContent c, bool is_error = false) {
    return {ToolResult{std::move(id), std::move(c), is_error}};
  }
  UserContentBlock clone() const { return *this; }
  friend bool operator==(const UserContentBlock&, const UserContentBlock&) = default;
};

// Untagged: a JSON string or an array of blocks.
struct UserContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Blocks {
    std::vector<UserContentBlock> blocks;
    friend bool operator==(const Blocks&, const Blocks&) = default;
  };
  std::variant<Text, Blocks> value;

  static UserContent text(std::string t) { return {Text{std::move(t)}}; }
  static UserContent blocks(std::vector<UserContentBlock> b) { return {Blocks{std::move(b)}}; }
  friend bool operator==(const UserContent&, const UserContent&) = default;
};

// ---- assistant content ------------------------------------------------------------------------

// Tagged by "type": "text", "image", "tool_use", "thinking" or "redacted_thinking".
struct ContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    ImageSource source;
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;  // the tool's name
    JsonBox input;     // the call's arguments as the model gave them
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct Thinking {
    std::string thinking;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  struct RedactedThinking {
    std::string data;
    friend bool operator==(const RedactedThinking&, const RedactedThinking&) = default;
  };
  std::variant<Text, Image, ToolUse, Thinking, RedactedThinking> value;

  static ContentBlock text(std::string t) { return {Text{std::move(t)}}; }
  static ContentBlock image(ImageSource s) { return {Image{std::move(s)}}; }
  static ContentBlock tool_use(std::string id, std::string name, JsonBox input) {
    return {ToolUse{std::move(id), std::move(name), std::move(input)}};
  }
  static ContentBlock thinking(std::string t) { return {Thinking{std::move(t)}}; }
  static ContentBlock redacted_thinking(std::string d) { return {RedactedThinking{std::move(d)}}; }
  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// ---- messages ---------------------------------------------------------------------------------

// Tagged by "role": "user" or "assistant".
struct Message {
  struct User {
    UserContent content;
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    std::vector<ContentBlock> content;
    std::optional<StopReason> stop_reason;
    std::optional<TokenUsage> usage;
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  std::variant<User, Assistant> value;

  static Message user(UserContent c) { return {User{std::move(c)}}; }
  static Message user_text(std::string t) { return {User{UserContent::text(std::move(t))}}; }
  static Message user_blocks(std::vector<UserContentBlock> b) { return {User{UserContent::blocks(std::move(b))}}; }
  static Message assistant(std::vector<ContentBlock> content, std::optional<StopReason> stop_reason = std::nullopt,
                           std::optional<TokenUsage> usage = std::nullopt) {
    return {Assistant{std::move(content), stop_reason, usage}};
  }

  bool is_user() const { return std::holds_alternative<User>(value); }
  bool is_assistant() const { return std::holds_alternative<Assistant>(value); }
  // "user" or "assistant".
  std::string_view role() const { return is_user() ? "user" : "assistant"; }
  friend bool operator==(const Message&, const Message&) = default;
};

// The final answer of one model call: an assistant message without a role.
struct AssistantMessage {
  std::vector<ContentBlock> content;
  std::optional<StopReason> stop_reason;
  std::optional<TokenUsage> usage;

  Message to_message() const { return Message::assistant(content, stop_reason, usage); }
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

// A tool as declared to a model.
struct ToolSchema {
  std::string name;
  std::string description;
  JsonBox input_schema;  // the JSON Schema of the tool's input
  friend bool operator==(const ToolSchema&, const ToolSchema&) = default;
};

// ---- writing ----------------------------------------------------------------------------------

Json serialize(const Message& m);
Json serialize(const std::vector<Message>& ms);
Json serialize(const AssistantMessage& m);
Json serialize(const UserContent& c);
Json serialize(const UserContentBlock& b);
Json serialize(const ContentBlock& b);
Json serialize(const ToolResultContent& c);
Json serialize(const ToolResultBlock& b);
Json serialize(const ImageSource& s);
Json serialize(ImageMediaType t);
Json serialize(StopReason r);
Json serialize(const TokenUsage& u);
Json serialize(const ToolSchema& t);
Json serialize(const std::vector<ToolSchema>& ts);

// ---- reading ----------------------------------------------------------------------------------

ReadResult<Message> deserialize_message(const Json& v);
// One bad message fails the whole list.
ReadResult<std::vector<Message>> deserialize_messages(const Json& v);
ReadResult<ToolSchema> deserialize_tool_schema(const Json& v);
ReadResult<std::vector<ToolSchema>> deserialize_tool_schemas(const Json& v);
// The nested types, read with the rules that apply inside a message.
ReadResult<ContentBlock> deserialize_content_block(const Json& v);
ReadResult<UserContentBlock> deserialize_user_content_block(const Json& v);
ReadResult<ToolResultBlock> deserialize_tool_result_block(const Json& v);
ReadResult<TokenUsage> deserialize_token_usage(const Json& v);
ReadResult<ImageSource> deserialize_image_source(const Json& v);

// Text convenience: parse the text into a JSON value (a repeated key keeps its last value), then read.
ReadResult<Message> parse_message(std::string_view text);
ReadResult<std::vector<Message>> parse_messages(std::string_view text);

}  // namespace quorvane::ai

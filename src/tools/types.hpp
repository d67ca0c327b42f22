#pragma once
// The tool contract: what a tool is for the rest of the system, the results it gives, one call of a
// tool by the model, and the answer of a pre-tool hook.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/json_strict.hpp"

namespace quorvane::tools {

// One content item of a result.
struct ToolContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    std::string data;        // the image bytes in standard base64
    std::string media_type;  // e.g. "image/png"
    friend bool operator==(const Image&, const Image&) = default;
  };
  std::variant<Text, Image> value;
  friend bool operator==(const ToolContent&, const ToolContent&) = default;
};

// The result of one tool call. Failures, refusals, blocks and skips are results with is_error true.
struct ToolResult {
  std::vector<ToolContent> content;
  bool is_error = false;

  static ToolResult text(std::string text);
  static ToolResult error(std::string text);

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// {"content": [...], "is_error": b}; items {"text", "type": "text"} / {"data", "media_type", "type": "image"}.
nlohmann::json to_json(const ToolResult& result);
nlohmann::json to_json(const ToolContent& content);

// Reads a result sent back by the front end: an object ("content" required, "is_error" optional,
// false by default, other keys ignored) or an array [content, is_error]. Errors are the strict
// reader's texts. Use the document form to refuse repeated keys.
base::json::Result<ToolResult> read_tool_result(const base::json::Doc& value);
base::json::Result<ToolResult> read_tool_result(const base::json::Json& value);

// Receives interim results; may be called from any worker thread.
using UpdateCallback = std::function<void(ToolResult)>;

// A tool the model can call. Objects never change after construction and are shared between
// registries, tool lists and wrappers; every operation may be called from several threads at once.
class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  // The JSON Schema of the input object; a fresh value on every call.
  virtual nlohmann::json parameters() const = 0;
  // Not declared to the model up front; found through tool_search.
  virtual bool deferred() const { return false; }
  virtual std::vector<std::string_view> tags() const { return {}; }
  // A one-line summary for the system prompt.
  virtual std::optional<std::string_view> prompt_snippet() const { return std::nullopt; }
  // Guideline lines for the system prompt; a fresh value on every call.
  virtual std::optional<std::vector<std::string_view>> prompt_guidelines() const { return std::nullopt; }

  // Runs one call and returns its result; it never throws and never fails otherwise. It blocks the
  // calling thread until the call is done (run it on a pool thread to run calls concurrently).
  // `cancel`: a token that long-running tools watch to end early. `on_update`: receives interim
  // results; the caller keeps it alive until execute returns.
  virtual ToolResult execute(nlohmann::json params, std::optional<base::CancellationToken> cancel,
                             const UpdateCallback* on_update) const = 0;
};

using ToolPtr = std::shared_ptr<const Tool>;

// One tool call as the agent loop runs it (no JSON form).
struct ToolCall {
  std::string id;
  std::string name;
  nlohmann::json input;
};

// Who blocked a tool call: "explicit_human_deny" or "policy_deny".
enum class BlockSource { ExplicitHumanDeny, PolicyDeny };
std::string_view to_string(BlockSource source);
void to_json(nlohmann::json& j, BlockSource source);

// The answer of a pre-tool hook for one call.
struct PreToolUseResult {
  bool blocked = false;
  std::optional<std::string> reason;
  std::optional<nlohmann::json> updated_input;  // replaces the input when not blocked
  std::optional<BlockSource> source;
};

}  // namespace quorvane::tools

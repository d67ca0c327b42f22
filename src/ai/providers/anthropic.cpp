/*
 * Turns a chat request into one streamed POST and folds the server's events back into an assistant
 * message. stream() builds the URL, headers and body and hands them over with a Folder, which ties
 * parse_event to StreamState::process_event. parse_event finds the "type" tag first and then reads
 * the fields of that variant. process_event does two jobs at once: it returns the events for the
 * consumer and collects blocks, usage and stop reason in the state. into_message() moves that
 * state out, so it has to come last.
 */
#include "ai/providers/anthropic.hpp"

#include <nlohmann/json.hpp>

#include "ai/providers/read_helpers.hpp"

namespace quorvane::ai::providers::anthropic {

namespace {

using base::json::Absent;
using base::json::Doc;
using base::json::Status;
using detail::read_optional;

Status read_usage(const Doc& v, AnthropicUsage& u) {
  return base::json::read_record<Doc>(v, {.expected = "struct AnthropicUsage"},
                                      {{"input_tokens", &u.input_tokens},
                                       {"output_tokens", &u.output_tokens},
                                       {"cache_creation_input_tokens", &u.cache_creation_input_tokens},
                                       {"cache_read_input_tokens", &u.cache_read_input_tokens}});
}

Status read_message_start(const Doc& v, AnthropicMessageStart& m) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct AnthropicMessageStart"},
      {{"usage", [&](const Doc& u) { return read_optional(u, m.usage, read_usage); }, Absent::OptionalKey}});
}

Status read_content_block(const Doc& v, AnthropicContentBlock& b) {
  std::optional<Json> input;
  auto st = base::json::read_record<Doc>(v, {.expected = "struct AnthropicContentBlock"},
                                         {{"type", &b.type}, {"id", &b.id}, {"name", &b.name}, {"input", &input}});
  // The input is read as plain JSON and boxed afterwards. When it is absent, b.input stays unset,
  // and process_event puts an empty object in its place.
  if (input) b.input = JsonBox(std::move(*input));
  return st;
}

Status read_delta(const Doc& v, AnthropicDelta& d) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct AnthropicDelta"},
      {{"type", &d.type}, {"text", &d.text}, {"thinking", &d.thinking}, {"partial_json", &d.partial_json}});
}

// The position in this table is the case number in parse_event's switch, so the two must change
// together. "ping", at 7, is handled by the default branch. The order also shows in the error text
// for an unknown type.
constexpr std::string_view kTypes[] = {"message_start",
                                       "content_block_start",
                                       "content_block_delta",
                                       "content_block_stop",
                                       "message_delta",
                                       "message_stop",
                                       "error",
                                       "ping"};

}  // namespace

// Reads the payload in two passes: one to find the tag, one to read the chosen variant's fields
// from the same value. That is why the tag may stand after other keys, as in
// {"index":0,"type":"content_block_delta",...}.
base::json::Result<AnthropicEvent> parse_event(std::string_view data) {
  auto doc = base::json::parse_doc(data);
  if (!doc) return std::unexpected(doc.error());
  const Doc& v = *doc;

  // Internally tagged by "type": an object holding the tag, or an array with the tag first.
  const Doc* tag = nullptr;
  base::json::RecordOptions opts;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "type") {
        tag = &it.value();
        break;
      }
    }
    if (tag == nullptr) return std::unexpected(base::json::missing_field("type"));
  } else if (v.is_array() && !v.empty()) {
    tag = &v[0];
    // In the array form the tag takes element 0, so the field reader has to start one element
    // later.
    opts.skip = 1;
  } else {
    return std::unexpected(base::json::invalid_type(v, "internally tagged enum AnthropicEvent"));
  }
  auto which = base::json::read_variant_tag(*tag, std::span<const std::string_view>(kTypes), true);
  if (!which) return std::unexpected(which.error());

  AnthropicEvent ev;
  Status st;
  // Copies opts so that the skip count reaches every variant's reader, while the expected text
  // differs from case to case.
  auto rec = [&](std::string_view expected) {
    base::json::RecordOptions o = opts;
    o.expected = expected;
    return o;
  };
  switch (*which) {
    case 0: {
      AnthropicEvent::MessageStart m;
      st = base::json::read_record<Doc>(v, rec("struct variant AnthropicEvent::MessageStart"),
                                        {{"message", [&](const Doc& x) { return read_message_start(x, m.message); }}});
      // The value is stored even if the read failed. The check of st after the switch keeps a
      // half-read event from being returned, so each case that reads fields must assign st.
      ev.value = std::move(m);
      break;
    }
    case 1: {
      AnthropicEvent::ContentBlockStart m;
      st = base::json::read_record<Doc>(v, rec("struct variant AnthropicEvent::ContentBlockStart"),
                                        {{"index", &m.index}, {"content_block", [&](const Doc& x) {
                                                                 return read_content_block(x, m.content_block);
                                                               }}});
      ev.value = std::move(m);
      break;
    }
    case 2: {
      AnthropicEvent::ContentBlockDelta m;
      st = base::json::read_record<Doc>(
          v, rec("struct variant AnthropicEvent::ContentBlockDelta"),
          {{"index", &m.index}, {"delta", [&](const Doc& x) { return read_delta(x, m.delta); }}});
      ev.value = std::move(m);
      break;
    }
    case 3: {
      AnthropicEvent::ContentBlockStop m;
      st = base::json::read_record<Doc>(v, rec("struct variant AnthropicEvent::ContentBlockStop"),
                                        {{"index", &m.index}});
      ev.value = m;
      break;
    }
    case 4: {
      AnthropicEvent::MessageDelta m;
      st = base::json::read_record<Doc>(
          v, rec("struct variant AnthropicEvent::MessageDelta"),
          {{"delta",
            [&](const Doc& x) {
              return base::json::read_record<Doc>(x, {.expected = "struct AnthropicMessageDeltaPayload"},
                                                  {{"stop_reason", &m.stop_reason}});
            }},
           {"usage",
            [&](const Doc& x) -> Status {
              // A null usage counts as none: has_usage stays false, and process_event then keeps
              // the output count it already has.
              if (x.is_null()) return {};
              m.has_usage = true;
              return base::json::read_record<Doc>(x, {.expected = "struct AnthropicUsageDelta"},
                                                  {{"output_tokens", &m.output_tokens}});
            },
            Absent::OptionalKey}});
      ev.value = std::move(m);
      break;
    }
    // No fields are read for this type, so st keeps its default, which means success. The default
    // branch relies on the same thing.
    case 5:
      ev.value = AnthropicEvent::MessageStop{};
      break;
    case 6: {
      AnthropicEvent::Error m;
      st = base::json::read_record<Doc>(
          v, rec("struct variant AnthropicEvent::Error"),
          {{"error", [&](const Doc& x) {
              return base::json::read_record<Doc>(x, {.expected = "struct AnthropicError"}, {{"message", &m.message}});
            }}});
      ev.value = std::move(m);
      break;
    }
    default:
      ev.value = AnthropicEvent::Ping{};
      break;
  }
  if (!st) return std::unexpected(st.error());
  return ev;
}

std::string request_url(const provider::ProviderConfig& config) {
  std::string base = config.base_url ? *config.base_url : std::string(kDefaultBaseUrl);
  return provider::detail::trim_trailing_slashes(std::move(base)) + "/v1/messages";
}

// The fixed headers go in first and the configured ones after them, so a configured header of the
// same name, whatever its case, replaces the fixed value. Moving the loop up would turn that
// around. Configured pairs with an invalid name or value are dropped without an error.
std::vector<std::pair<std::string, std::string>> build_headers(const provider::ProviderConfig& config) {
  using namespace provider::detail;
  std::vector<std::pair<std::string, std::string>> h;
  // A key that cannot be a header value, such as one with a newline, is left out, and the request
  // is built without x-api-key.
  if (is_valid_header_value(config.api_key)) put_header(h, "x-api-key", config.api_key);
  put_header(h, "anthropic-version", "2023-06-01");
  put_header(h, "content-type", "application/json");
  if (config.headers) {
    for (const auto& [name, value] : *config.headers) {
      if (is_valid_header_name(name) && is_valid_header_value(value)) put_header(h, name, value);
    }
  }
  return h;
}

// Optional settings add a key only when they are set. An empty system string counts as set and is
// sent; an empty tool list is not.
Json build_request_body(const StreamOptions& options) {
  const std::uint32_t m = options.max_tokens.value_or(kDefaultMaxTokens);
  Json body = Json::object();
  body["model"] = options.model;
  body["max_tokens"] = m;
  body["stream"] = true;
  body["messages"] = serialize(options.messages);
  if (options.system) body["system"] = *options.system;
  if (options.tools && !options.tools->empty()) body["tools"] = serialize(*options.tools);
  if (options.temperature) body["temperature"] = provider::detail::temperature_json(*options.temperature);
  if (options.thinking_budget) {
    const std::uint32_t b = *options.thinking_budget;
    body["thinking"] = Json{{"type", "enabled"}, {"budget_tokens", b}};
    // A thinking budget excludes a temperature, so this has to run after the temperature was
    // written above.
    body.erase("temperature");
    // The answer limit must leave 4096 tokens beyond the budget. With the default limit of 8192, a
    // budget of 10000 raises it to 14096, while a budget of 1024 needs just 5120 and changes
    // nothing. The sum is 64 bits wide because a budget near 2^32 would wrap in 32.
    const std::uint64_t raised = std::uint64_t{b} + 4096;
    if (std::uint64_t{m} < raised) body["max_tokens"] = raised;
  }
  return body;
}

void ensure_index(std::vector<ContentBlock>& content, std::size_t index, ContentBlock block) {
  while (content.size() <= index) content.push_back(ContentBlock::text(""));
  // A block already at this index is replaced, so a repeated start discards what was collected
  // there.
  content[index] = std::move(block);
}

// Deltas go out as events even when they fit no stored block; the state takes up just those that
// do. Message stop and ping match no branch and change nothing.
std::vector<StreamEvent> StreamState::process_event(const AnthropicEvent& event) {
  std::vector<StreamEvent> out;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AnthropicEvent::MessageStart>) {
          if (e.message.usage) {
            const auto& u = *e.message.usage;
            // A missing input or output count becomes 0, whereas the cache counts stay unset, so
            // "not reported" remains distinct from zero.
            usage_.input_tokens = u.input_tokens.value_or(0);
            usage_.output_tokens = u.output_tokens.value_or(0);
            usage_.cache_creation_input_tokens = u.cache_creation_input_tokens;
            usage_.cache_read_input_tokens = u.cache_read_input_tokens;
          }
        } else if constexpr (std::is_same_v<T, AnthropicEvent::ContentBlockStart>) {
          const auto& b = e.content_block;
          // This check must stay ahead of ensure_index and the resize of tool_inputs_, since both
          // allocate up to the index. The highest index accepted is 65535.
          if (e.index >= kMaxContentBlocks) {
            out.push_back({StreamEvent::Error{LlmError::StreamError(
                "content block index " + std::to_string(e.index) + " is out of range (at most " +
                std::to_string(kMaxContentBlocks) + " blocks)")}});
            return;
          }
          // Text and thinking blocks start empty whatever text the start event carries; content
          // comes from deltas. Other types, such as "redacted_thinking", place no block.
          if (b.type == "text") {
            ensure_index(content_, e.index, ContentBlock::text(""));
          } else if (b.type == "thinking") {
            ensure_index(content_, e.index, ContentBlock::thinking(""));
          } else if (b.type == "tool_use") {
            std::string id = b.id.value_or("");
            std::string name = b.name.value_or("");
            JsonBox input = b.input ? *b.input : JsonBox(Json::object());
            ensure_index(content_, e.index, ContentBlock::tool_use(id, name, std::move(input)));
            // tool_inputs_ uses the same index as content_ but grows only for tool blocks, so it
            // can be shorter, and its entries for other blocks are empty strings. The clear()
            // drops fragments left by an earlier block at this index.
            if (tool_inputs_.size() <= e.index) tool_inputs_.resize(std::size_t{e.index} + 1);
            tool_inputs_[e.index].clear();
            out.push_back({StreamEvent::ToolCallStart{id}});
            out.push_back({StreamEvent::ToolUseStart{id, name}});
          }
        } else if constexpr (std::is_same_v<T, AnthropicEvent::ContentBlockDelta>) {
          const auto& d = e.delta;
          // Null when no block reaches this index. The delta is then still reported but does not
          // enter the final message.
          ContentBlock* block = e.index < content_.size() ? &content_[e.index] : nullptr;
          // The type and its matching field must both be present, so a "signature_delta" falls
          // through all the branches.
          if (d.type == "text_delta" && d.text) {
            if (block) {
              if (auto* t = std::get_if<ContentBlock::Text>(&block->value)) t->text += *d.text;
            }
            out.push_back({StreamEvent::TextDelta{*d.text}});
          } else if (d.type == "thinking_delta" && d.thinking) {
            if (block) {
              if (auto* t = std::get_if<ContentBlock::Thinking>(&block->value)) t->thinking += *d.thinking;
            }
            out.push_back({StreamEvent::ThinkingDelta{*d.thinking}});
          } else if (d.type == "input_json_delta" && d.partial_json) {
            // A fragment such as {"pa is not valid JSON by itself, so fragments are joined as text
            // and parsed when the block stops.
            if (e.index < tool_inputs_.size()) tool_inputs_[e.index] += *d.partial_json;
            std::string id;
            if (block) {
              if (auto* t = std::get_if<ContentBlock::ToolUse>(&block->value)) id = t->id;
            }
            out.push_back({StreamEvent::ToolInputDelta{std::move(id), *d.partial_json}});
          }
        } else if constexpr (std::is_same_v<T, AnthropicEvent::ContentBlockStop>) {
          // Without fragments, or when the joined text does not parse, the tool block keeps the
          // input from its start event.
          if (e.index < tool_inputs_.size() && !tool_inputs_[e.index].empty()) {
            auto parsed = base::json::parse(tool_inputs_[e.index]);
            if (parsed && e.index < content_.size()) {
              if (auto* t = std::get_if<ContentBlock::ToolUse>(&content_[e.index].value)) {
                t->input = JsonBox(std::move(*parsed));
              }
            }
          }
        } else if constexpr (std::is_same_v<T, AnthropicEvent::MessageDelta>) {
          // Values not named here, "end_turn" and "refusal" among them, become EndTurn. Without a
          // value the earlier stop reason stands.
          if (e.stop_reason) {
            const auto& r = *e.stop_reason;
            stop_reason_ = r == "tool_use"        ? StopReason::ToolUse
                           : r == "max_tokens"    ? StopReason::MaxTokens
                           : r == "stop_sequence" ? StopReason::StopSequence
                                                  : StopReason::EndTurn;
          }
          // The count replaces the earlier one and is not added: 1 from message_start followed by
          // 9 here gives 9.
          if (e.has_usage && e.output_tokens) usage_.output_tokens = *e.output_tokens;
        } else if constexpr (std::is_same_v<T, AnthropicEvent::Error>) {
          out.push_back({StreamEvent::Error{LlmError::StreamError(e.message.value_or("Unknown error"))}});
        }
      },
      event.value);
  return out;
}

// Callable on an rvalue only, because it moves the blocks out and leaves the state spent.
AssistantMessage StreamState::into_message() && { return AssistantMessage{std::move(content_), stop_reason_, usage_}; }

namespace {

using Folder = detail::StreamFolder<StreamState, &parse_event, &StreamState::process_event>;

}  // namespace

// The body is serialized before options.cancel is moved out, and the returned stream takes over
// the call and a fresh Folder, so nothing in it refers back to this provider.
std::unique_ptr<EventStream> AnthropicProvider::stream(StreamOptions options) const {
  provider::detail::HttpCall call;
  call.url = request_url(config_);
  call.headers = build_headers(config_);
  call.body = base::json::dump_compact(build_request_body(options));
  return provider::detail::make_sse_stream(std::move(call), std::make_unique<Folder>(), std::move(options.cancel));
}

}  // namespace quorvane::ai::providers::anthropic

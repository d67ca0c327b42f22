/*
 * Talks to chat completion services in the OpenAI format. OpenAIProvider::stream turns the options
 * into an address, headers and a JSON body, and hands them to the SSE stream together with a
 * Folder. For each data payload the Folder combines three pieces: the check for an error object,
 * parse_chunk, and StreamState::process_chunk, which yields events and collects blocks, usage and
 * tool calls. StreamState::into_message closes the fold, and only there do tool calls become
 * content blocks. On the request side, the list of unanswered call ids is what keeps each call
 * paired with a tool message.
 */
#include "ai/providers/openai.hpp"

#include <nlohmann/json.hpp>

#include "ai/providers/read_helpers.hpp"

namespace quorvane::ai::providers::openai {

// ---- Response chunks ------------------------------------------------------------------------------

namespace {

using base::json::Absent;
using base::json::Doc;
using base::json::Field;
using base::json::Status;
using detail::read_list;
using detail::read_optional;

Status read_function(const Doc& v, OpenAIFunctionDelta& f) {
  return base::json::read_record<Doc>(v, {.expected = "struct OpenAIFunctionDelta"},
                                      {{"name", &f.name}, {"arguments", &f.arguments}});
}

// Calls arrive in fragments, so id and function can be missing from an entry; process_chunk joins
// the entries by their index.
Status read_tool_call(const Doc& v, OpenAIToolCallDelta& t) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct OpenAIToolCallDelta"},
      {{"index", &t.index},
       {"id", &t.id},
       {"function", [&](const Doc& f) { return read_optional(f, t.function, read_function); }, Absent::OptionalKey}});
}

Status read_delta(const Doc& v, OpenAIDelta& d) {
  return base::json::read_record<Doc>(v, {.expected = "struct OpenAIDelta"},
                                      {{"content", &d.content},
                                       {"reasoning_content", &d.reasoning_content},
                                       {"reasoning", &d.reasoning},
                                       {"tool_calls",
                                        [&](const Doc& l) {
                                          // Two readers are nested here: the outer one deals with
                                          // the optional, the inner one fills the vector entry by
                                          // entry.
                                          return read_optional(l, d.tool_calls,
                                                               [](const Doc& x, std::vector<OpenAIToolCallDelta>& out) {
                                                                 return read_list(x, out, read_tool_call);
                                                               });
                                        },
                                        Absent::OptionalKey}});
}

Status read_choice_message(const Doc& v, OpenAIChoiceMessage& m) {
  return base::json::read_record<Doc>(v, {.expected = "struct OpenAIChoiceMessage"},
                                      {{"reasoning_content", &m.reasoning_content}, {"reasoning", &m.reasoning}});
}

// "delta" is a plain member and "message" an optional one: process_chunk reads the delta without a
// presence check, but tests the message before using it.
Status read_choice(const Doc& v, OpenAIChoice& c) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct OpenAIChoice"},
      {{"delta", [&](const Doc& d) { return read_delta(d, c.delta); }, Absent::Default},
       {"message", [&](const Doc& m) { return read_optional(m, c.message, read_choice_message); }, Absent::OptionalKey},
       {"finish_reason", &c.finish_reason}});
}

Status read_usage(const Doc& v, OpenAIUsage& u) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct OpenAIUsage"},
      {{"prompt_tokens", &u.prompt_tokens}, {"completion_tokens", &u.completion_tokens}});
}

}  // namespace

// Broken JSON and a wrong shape come back through the same error result. A chunk that was partly
// filled when its reader failed is discarded.
base::json::Result<OpenAIStreamChunk> parse_chunk(std::string_view data) {
  auto doc = base::json::parse_doc(data);
  if (!doc) return std::unexpected(doc.error());
  OpenAIStreamChunk chunk;
  auto st = base::json::read_record<Doc>(
      *doc, {.expected = "struct OpenAIStreamChunk"},
      {{"choices", [&](const Doc& l) { return read_list(l, chunk.choices, read_choice); }, Absent::Default},
       {"usage", [&](const Doc& u) { return read_optional(u, chunk.usage, read_usage); }, Absent::OptionalKey}});
  if (!st) return std::unexpected(st.error());
  return chunk;
}

// ---- request ---------------------------------------------------------------------------------

std::string request_url(const provider::ProviderConfig& config) {
  std::string base;
  if (config.base_url) {
    base = *config.base_url;
  } else if (config.provider_type == provider::ProviderType::OpenAI) {
    base = kOpenAIBaseUrl;
  } else if (config.provider_type == provider::ProviderType::OpenRouter) {
    base = kOpenRouterBaseUrl;
  }
  // Slashes are trimmed first, so that a base ending in "/v1/" is recognised by the test below and
  // does not get a second "/v1". A base without that suffix has it added.
  base = provider::detail::trim_trailing_slashes(std::move(base));
  if (base.ends_with("/v1")) return base + "/chat/completions";
  return base + "/v1/chat/completions";
}

std::vector<std::pair<std::string, std::string>> build_headers(const provider::ProviderConfig& config) {
  using namespace provider::detail;
  std::vector<std::pair<std::string, std::string>> h;
  put_header(h, "content-type", "application/json");
  std::string bearer = "Bearer " + config.api_key;
  // An invalid header is left out and the request still goes ahead, so a key that cannot stand in
  // a header shows up as a missing authorization, not as an error here.
  if (is_valid_header_value(bearer)) put_header(h, "authorization", std::move(bearer));
  if (config.headers) {
    // Configured headers are put in after the built-in ones, each judged by itself: one bad entry
    // does not stop the others.
    for (const auto& [name, value] : *config.headers) {
      if (is_valid_header_name(name) && is_valid_header_value(value)) put_header(h, name, value);
    }
  }
  return h;
}

// Answers every call still open with a placeholder, in call order, because the API rejects a
// history in which a tool call has no tool message after it. It has to run before any message that
// is not a tool result is added. The ids are moved out, so the list is cleared afterwards.
void flush_missing_tool_results(std::vector<std::string>& pending, Json& messages) {
  for (auto& id : pending) {
    messages.push_back(Json{{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", kMissingToolResult}});
  }
  pending.clear();
}

namespace {

// The image travels inside the address as a data URL: WebP data "D" becomes
// "data:image/webp;base64,D". The data is expected to be base64 already.
Json image_part(const ImageSource& source) {
  return Json{
      {"type", "image_url"},
      {"image_url", Json{{"url", "data:" + std::string(as_str(source.media_type)) + ";base64," + source.data}}}};
}

}  // namespace

Json build_request_body(const StreamOptions& options, provider::ProviderType kind) {
  Json messages = Json::array();
  // Ids of calls that the latest assistant message made and that have no tool message yet. The
  // list is empty whenever an assistant or user message is appended.
  std::vector<std::string> pending;
  if (options.system) messages.push_back(Json{{"role", "system"}, {"content", *options.system}});

  for (const auto& message : options.messages) {
    if (const auto* a = std::get_if<Message::Assistant>(&message.value)) {
      flush_missing_tool_results(pending, messages);
      std::string text, thinking;
      Json calls = Json::array();
      std::vector<std::string> ids;
      // The format has one text field, one reasoning field and one call list per message, so
      // blocks of a kind are joined without a separator and the order between kinds is lost.
      for (const auto& block : a->content) {
        if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
          text += t->text;
        } else if (const auto* th = std::get_if<ContentBlock::Thinking>(&block.value)) {
          thinking += th->thinking;
        } else if (const auto* tu = std::get_if<ContentBlock::ToolUse>(&block.value)) {
          // The arguments are sent as a string holding JSON, not as a nested object.
          calls.push_back(
              Json{{"id", tu->id},
                   {"type", "function"},
                   {"function", Json{{"name", tu->name}, {"arguments", base::json::dump_compact(*tu->input)}}}});
          ids.push_back(tu->id);
        }
      }
      Json msg = Json::object();
      msg["role"] = "assistant";
      // A message made up only of calls has null content, not an empty string.
      msg["content"] = text.empty() ? Json(nullptr) : Json(text);
      if (!thinking.empty()) {
        msg["reasoning"] = thinking;
        // Compatible services differ in the key they read for reasoning, so they receive both. The
        // other provider types get "reasoning" alone.
        if (kind == provider::ProviderType::OpenAICompatible) msg["reasoning_content"] = thinking;
      }
      if (!calls.empty()) msg["tool_calls"] = std::move(calls);
      messages.push_back(std::move(msg));
      for (auto& id : ids) pending.push_back(std::move(id));
      continue;
    }
    const auto& user = std::get<Message::User>(message.value);
    if (const auto* text = std::get_if<UserContent::Text>(&user.content.value)) {
      // Plain text can answer no call, so all open calls get their placeholder before the user
      // speaks.
      flush_missing_tool_results(pending, messages);
      messages.push_back(Json{{"role", "user"}, {"content", text->text}});
      continue;
    }
    const auto& blocks = std::get<UserContent::Blocks>(user.content.value).blocks;
    Json parts = Json::array();
    // Tool messages are gathered separately because they must directly follow the assistant
    // message, even where the user's text or image comes first among the blocks.
    Json tool_messages = Json::array();
    for (const auto& block : blocks) {
      if (const auto* t = std::get_if<UserContentBlock::Text>(&block.value)) {
        parts.push_back(Json{{"type", "text"}, {"text", t->text}});
      } else if (const auto* img = std::get_if<UserContentBlock::Image>(&block.value)) {
        parts.push_back(image_part(img->source));
      } else if (const auto* r = std::get_if<UserContentBlock::ToolResult>(&block.value)) {
        auto it = std::find(pending.begin(), pending.end(), r->tool_use_id);
        if (it == pending.end()) continue;  // no pending call: dropped
        // Each result uses up one open call, so a second result for the same id finds nothing and
        // is skipped.
        pending.erase(it);
        tool_messages.push_back(
            Json{{"role", "tool"}, {"tool_call_id", r->tool_use_id}, {"content", r->content.as_text()}});
      }
    }
    // The order is real results, placeholders, then the user's own parts. With calls c1 and c2
    // open and the blocks text and result c2, the output is tool c2, placeholder c1, user text.
    for (auto& m : tool_messages) messages.push_back(std::move(m));
    flush_missing_tool_results(pending, messages);
    // A turn that held only tool results adds no user message.
    if (!parts.empty()) messages.push_back(Json{{"role", "user"}, {"content", std::move(parts)}});
  }
  // Covers a history that ends with an assistant message whose calls were never answered.
  flush_missing_tool_results(pending, messages);

  Json body = Json::object();
  body["model"] = options.model;
  body["messages"] = std::move(messages);
  body["max_tokens"] = options.max_tokens.value_or(kDefaultMaxTokens);
  body["stream"] = true;
  // Without this option a streamed answer carries no token counts. They arrive in a last chunk
  // with an empty choices list, which process_chunk must therefore accept.
  body["stream_options"] = Json{{"include_usage", true}};
  if (options.tools && !options.tools->empty()) {
    Json tools = Json::array();
    for (const auto& t : *options.tools) {
      tools.push_back(
          Json{{"type", "function"},
               {"function", Json{{"name", t.name}, {"description", t.description}, {"parameters", *t.input_schema}}}});
    }
    body["tools"] = std::move(tools);
  }
  if (options.temperature) body["temperature"] = provider::detail::temperature_json(*options.temperature);
  return body;
}

// ---- folding ---------------------------------------------------------------------------------

std::size_t StreamState::ensure_thinking_block_index() {
  // The remembered index is only a shortcut and is checked again before use, because blocks can
  // move. If it no longer fits, the search below finds the block or a new one is made.
  if (thinking_block_index_ && *thinking_block_index_ < blocks_.size() &&
      std::holds_alternative<ContentBlock::Thinking>(blocks_[*thinking_block_index_].value)) {
    return *thinking_block_index_;
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    if (std::holds_alternative<ContentBlock::Thinking>(blocks_[i].value)) {
      thinking_block_index_ = i;
      return i;
    }
  }
  // Reasoning goes before all other content even when text came first: a text block at index 0
  // moves to 1. Tool calls are unaffected, since they are kept outside blocks_ until the end.
  blocks_.insert(blocks_.begin(), ContentBlock::thinking(""));
  thinking_block_index_ = 0;
  return 0;
}

void StreamState::append_thinking_delta(const std::string& text) {
  // An empty delta creates no block, though process_chunk still reports it as an event.
  if (text.empty()) return;
  std::size_t i = ensure_thinking_block_index();
  if (auto* t = std::get_if<ContentBlock::Thinking>(&blocks_[i].value)) t->thinking += text;
  // The copy has to match the block's text, because snapshots are compared against it.
  thinking_text_ += text;
}

std::vector<StreamEvent> StreamState::process_chunk(const OpenAIStreamChunk& chunk) {
  std::vector<StreamEvent> out;
  if (!chunk.choices.empty()) {
    const OpenAIChoice& choice = chunk.choices.front();
    const OpenAIDelta& delta = choice.delta;

    // 1. Reasoning: a delta, or a snapshot of the whole reasoning in "message".
    const std::optional<std::string>& r = delta.reasoning ? delta.reasoning : delta.reasoning_content;
    // A delta takes precedence: when one is present, a snapshot in the same chunk is not looked
    // at.
    if (r) {
      append_thinking_delta(*r);
      out.push_back({StreamEvent::ThinkingDelta{*r}});
    } else if (choice.message && (choice.message->reasoning || choice.message->reasoning_content)) {
      const std::string& s =
          choice.message->reasoning ? *choice.message->reasoning : *choice.message->reasoning_content;
      if (thinking_text_.empty()) {
        std::size_t i = ensure_thinking_block_index();
        std::get<ContentBlock::Thinking>(blocks_[i].value).thinking = s;
        thinking_text_ = s;
        out.push_back({StreamEvent::ThinkingDelta{s}});
      } else if (s == thinking_text_) {
        // nothing new
      } else if (s.size() > thinking_text_.size() && s.starts_with(thinking_text_)) {
        // A snapshot that extends what is known counts as a delta of the new tail: after "ab", the
        // snapshot "abc" sends only "c".
        std::string rest = s.substr(thinking_text_.size());
        append_thinking_delta(rest);
        out.push_back({StreamEvent::ThinkingDelta{std::move(rest)}});
      } else {
        // A snapshot that does not continue the known text replaces it in the message. No event
        // goes out, as a delta can only add to what was already sent.
        std::size_t i = ensure_thinking_block_index();
        std::get<ContentBlock::Thinking>(blocks_[i].value).thinking = s;
        thinking_text_ = s;
      }
    }

    // 2. Text.
    if (delta.content) {
      const std::string& c = *delta.content;
      // Text is joined only to the last block, so the pointer must be taken after the reasoning
      // step, which may have inserted a block and moved the others.
      ContentBlock::Text* last = blocks_.empty() ? nullptr : std::get_if<ContentBlock::Text>(&blocks_.back().value);
      if (last) {
        last->text += c;
      } else {
        blocks_.push_back(ContentBlock::text(c));
      }
      out.push_back({StreamEvent::TextDelta{c}});
    }

    // 3. Tool calls, assembled by index.
    if (delta.tool_calls) {
      for (const auto& entry : *delta.tool_calls) {
        auto it = tool_calls_.find(entry.index);
        if (it == tool_calls_.end()) {
          ToolCallAccumulator acc;
          // The id is fixed by the first entry for an index, since events sent under it must keep
          // matching. Without one, index 0 becomes "call_0"; an id that arrives later is ignored.
          acc.id = entry.id ? *entry.id : "call_" + std::to_string(entry.index);
          if (entry.function && entry.function->name) acc.name = *entry.function->name;
          it = tool_calls_.emplace(entry.index, std::move(acc)).first;
        }
        ToolCallAccumulator& acc = it->second;
        // Takes a name that arrives in a later entry. Once a name is set it stays, so a repeated
        // name is neither appended nor swapped.
        if (entry.function && entry.function->name && !entry.function->name->empty() && acc.name.empty()) {
          acc.name = *entry.function->name;
        }
        if (!acc.started) {
          acc.started = true;
          out.push_back({StreamEvent::ToolCallStart{acc.id}});
        }
        // The name may come later than the start of the call, so it has its own flag. An entry
        // with id "a", name "read" and arguments "{" gives the start, the name and then the input,
        // all under "a".
        if (!acc.name_emitted && !acc.name.empty()) {
          acc.name_emitted = true;
          out.push_back({StreamEvent::ToolUseStart{acc.id, acc.name}});
        }
        if (entry.function && entry.function->arguments) {
          acc.arguments += *entry.function->arguments;
          out.push_back({StreamEvent::ToolInputDelta{acc.id, *entry.function->arguments}});
        }
      }
    }

    // 4. Finish reason.
    if (choice.finish_reason) finish_reason_ = choice.finish_reason;
  }
  // Usage lies outside the choice handling, so a chunk without choices still counts. The numbers
  // replace the earlier ones, and a missing number becomes 0.
  if (chunk.usage) {
    usage_.input_tokens = chunk.usage->prompt_tokens.value_or(0);
    usage_.output_tokens = chunk.usage->completion_tokens.value_or(0);
  }
  return out;
}

// Uses up the state, so it may be called once, after the last chunk. Calls are placed behind all
// text and reasoning, wherever they appeared in the stream.
AssistantMessage StreamState::into_message() && {
  for (auto& [index, acc] : tool_calls_) {
    auto parsed = base::json::parse(acc.arguments);
    // Argument fragments form JSON only when joined, so parsing waits until here. Empty or cut-off
    // arguments, such as "{\"a\":", become an empty object and the call is kept.
    Json input = parsed ? std::move(*parsed) : Json::object();
    blocks_.push_back(ContentBlock::tool_use(std::move(acc.id), std::move(acc.name), JsonBox(std::move(input))));
  }
  std::optional<StopReason> stop;
  if (finish_reason_) {
    // Any reason other than these two, such as "stop", counts as a normal end. With no reason
    // received, the stop stays unset.
    stop = *finish_reason_ == "length"       ? StopReason::MaxTokens
           : *finish_reason_ == "tool_calls" ? StopReason::ToolUse
                                             : StopReason::EndTurn;
  }
  return AssistantMessage{std::move(blocks_), stop, usage_};
}

namespace {

// The message of an error object that a service sent inside the stream, if the chunk is one.
std::optional<std::string> in_stream_error(std::string_view data) {
  auto v = base::json::parse(data);
  // Text that is not JSON is no error object here and is left for parse_chunk to report.
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("error");
  // Some chunks may carry "error" as null, which means no error. A string is the message itself,
  // an object is searched for "message", and anything else gives the general text.
  if (it == v->end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) {
    auto m = it->find("message");
    if (m != it->end() && m->is_string()) return m->get<std::string>();
  }
  return std::string("Unknown error");
}

// A failed call reported inside the stream ends it; it must not pass for a finished answer.
bool ends_with_in_stream_error(const std::string& data, std::vector<StreamEvent>& out) {
  auto message = in_stream_error(data);
  if (!message) return false;
  out.push_back({StreamEvent::Error{LlmError::StreamError(std::move(*message))}});
  return true;
}

using Folder = detail::StreamFolder<StreamState, &parse_chunk, &StreamState::process_chunk, &ends_with_in_stream_error>;

}  // namespace

std::unique_ptr<EventStream> OpenAIProvider::stream(StreamOptions options) const {
  // The address, headers and body are complete before the stream is made, and options is read for
  // the body before its cancel member is moved out. Each call gets a new Folder, so answers do not
  // share folding state.
  provider::detail::HttpCall call;
  call.url = request_url(config_);
  call.headers = build_headers(config_);
  call.body = base::json::dump_compact(build_request_body(options, config_.provider_type));
  return provider::detail::make_sse_stream(std::move(call), std::make_unique<Folder>(), std::move(options.cancel));
}

}  // namespace quorvane::ai::providers::openai

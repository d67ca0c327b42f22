/*
 * Turns a chat into a streamGenerateContent request and folds the streamed chunks into an
 * assistant message. Chunks have no event types: each may carry text, tool calls, a finish reason
 * or usage, and process_chunk takes whatever is there. stream() joins the request builders and a
 * Folder, which ties parse_chunk to StreamState. Tool calls are matched to their results by
 * function name on the wire, so the state invents ids for incoming calls and build_request_body
 * maps ids back to names.
 */
#include "ai/providers/google.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "ai/providers/read_helpers.hpp"
#include "base/http.hpp"

namespace quorvane::ai::providers::google {

namespace {

using base::json::Absent;
using base::json::Doc;
using base::json::Status;
using detail::read_list;
using detail::read_optional;

Status read_function_call(const Doc& v, GeminiFunctionCall& f) {
  Json args;  // null when absent
  auto st = base::json::read_record<Doc>(v, {.expected = "struct GeminiFunctionCall"},
                                         {{"name", &f.name}, {"args", &args, Absent::Default}});
  // Boxed even when "args" was absent, so process_chunk can dereference it without a check. A call
  // without arguments then reports "null" as its input.
  f.args = JsonBox(std::move(args));
  return st;
}

Status read_part(const Doc& v, GeminiPart& p) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct GeminiPart"},
      {{"text", &p.text},
       {"functionCall", [&](const Doc& f) { return read_optional(f, p.function_call, read_function_call); },
        Absent::OptionalKey}});
}

Status read_content(const Doc& v, GeminiContent& c) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct GeminiContent"},
      {{"parts",
        [&](const Doc& l) {
          // The list reader is wrapped in the optional one so that a missing "parts" key leaves
          // c.parts unset, which process_chunk checks before looping.
          return read_optional(l, c.parts,
                               [](const Doc& x, std::vector<GeminiPart>& out) { return read_list(x, out, read_part); });
        },
        Absent::OptionalKey}});
}

Status read_candidate(const Doc& v, GeminiCandidate& c) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct GeminiCandidate"},
      {{"content", [&](const Doc& x) { return read_optional(x, c.content, read_content); }, Absent::OptionalKey},
       {"finishReason", &c.finish_reason}});
}

Status read_usage(const Doc& v, GeminiUsage& u) {
  return base::json::read_record<Doc>(
      v, {.expected = "struct GeminiUsage"},
      {{"promptTokenCount", &u.prompt_token_count}, {"candidatesTokenCount", &u.candidates_token_count}});
}

}  // namespace

// Neither top-level key is required: {} is a valid chunk that folds to no events.
base::json::Result<GeminiStreamChunk> parse_chunk(std::string_view data) {
  auto doc = base::json::parse_doc(data);
  if (!doc) return std::unexpected(doc.error());
  GeminiStreamChunk chunk;
  auto st = base::json::read_record<Doc>(
      *doc, {.expected = "struct GeminiStreamChunk"},
      {{"candidates",
        [&](const Doc& l) {
          return read_optional(l, chunk.candidates, [](const Doc& x, std::vector<GeminiCandidate>& out) {
            return read_list(x, out, read_candidate);
          });
        },
        Absent::OptionalKey},
       {"usageMetadata", [&](const Doc& u) { return read_optional(u, chunk.usage_metadata, read_usage); },
        Absent::OptionalKey}});
  if (!st) return std::unexpected(st.error());
  return chunk;
}

// The model stands in the path and the key in the query, so both are percent-encoded; a raw "/" or
// "&" in them would change the URL's structure. "alt=sse" asks for server-sent events, the format
// stream() sets up a reader for.
std::string request_url(const provider::ProviderConfig& config, const std::string& model) {
  std::string base =
      provider::detail::trim_trailing_slashes(config.base_url ? *config.base_url : std::string(kDefaultBaseUrl));
  return base + "/v1beta/models/" + base::http::percent_encode(model) +
         ":streamGenerateContent?alt=sse&key=" + base::http::percent_encode(config.api_key);
}

// Walks the messages in order, because a tool result can be named only after the call it answers
// has been seen. Assistant messages get the role "model", all others "user".
Json build_request_body(const StreamOptions& options) {
  Json contents = Json::array();
  // The name of the nearest earlier tool call with a given id (ids repeat from turn to turn).
  std::map<std::string, std::string> call_names;
  for (const auto& message : options.messages) {
    Json parts = Json::array();
    std::string role;
    if (const auto* a = std::get_if<Message::Assistant>(&message.value)) {
      role = "model";
      // Only text and tool calls are sent back; thinking blocks are passed over, and so are empty
      // texts.
      for (const auto& block : a->content) {
        if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
          if (!t->text.empty()) parts.push_back(Json{{"text", t->text}});
        } else if (const auto* tu = std::get_if<ContentBlock::ToolUse>(&block.value)) {
          parts.push_back(Json{{"functionCall", Json{{"name", tu->name}, {"args", *tu->input}}}});
        }
      }
      // This message's calls replace earlier ones of the same id (the first within the message
      // counts).
      std::map<std::string, std::string> own;
      for (const auto& block : a->content) {
        if (const auto* tu = std::get_if<ContentBlock::ToolUse>(&block.value)) own.try_emplace(tu->id, tu->name);
      }
      // Done once per assistant message, before later results look ids up. If "gemini_call_1" was
      // "read" in one turn and is "list" in the next, a result after the second turn is named
      // "list", while those after the first were already written as "read".
      for (auto& [id, name] : own) call_names[id] = name;
    } else {
      role = "user";
      const auto& user = std::get<Message::User>(message.value);
      if (const auto* text = std::get_if<UserContent::Text>(&user.content.value)) {
        parts.push_back(Json{{"text", text->text}});
      } else {
        for (const auto& block : std::get<UserContent::Blocks>(user.content.value).blocks) {
          if (const auto* t = std::get_if<UserContentBlock::Text>(&block.value)) {
            parts.push_back(Json{{"text", t->text}});
          } else if (const auto* img = std::get_if<UserContentBlock::Image>(&block.value)) {
            parts.push_back(
                Json{{"inlineData", Json{{"mimeType", as_str(img->source.media_type)}, {"data", img->source.data}}}});
          } else if (const auto* r = std::get_if<UserContentBlock::ToolResult>(&block.value)) {
            auto it = call_names.find(r->tool_use_id);
            // With no earlier call of this id, the id itself serves as the name, so the response
            // is still sent with one.
            std::string name = it != call_names.end() ? it->second : r->tool_use_id;
            parts.push_back(Json{{"functionResponse", Json{{"name", std::move(name)},
                                                           {"response", Json{{"content", r->content.as_text()}}}}}});
          }
        }
      }
    }
    // A message that yields no parts, such as an assistant message with thinking alone, is left
    // out entirely.
    if (!parts.empty()) contents.push_back(Json{{"role", role}, {"parts", std::move(parts)}});
  }

  Json body = Json::object();
  body["contents"] = std::move(contents);
  Json gen = Json{{"maxOutputTokens", options.max_tokens.value_or(kDefaultMaxTokens)}};
  if (options.temperature) gen["temperature"] = provider::detail::temperature_json(*options.temperature);
  body["generationConfig"] = std::move(gen);
  if (options.system) body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", *options.system}}})}};
  if (options.tools && !options.tools->empty()) {
    Json decls = Json::array();
    for (const auto& t : *options.tools) {
      decls.push_back(Json{{"name", t.name}, {"description", t.description}, {"parameters", *t.input_schema}});
    }
    // All functions share a single tools entry; they are not sent as one entry each.
    body["tools"] = Json::array({Json{{"functionDeclarations", std::move(decls)}}});
  }
  return body;
}

// Reads the first candidate only. Within a part, text is handled before a function call, so a part
// with both yields them in that order.
std::vector<StreamEvent> StreamState::process_chunk(const GeminiStreamChunk& chunk) {
  std::vector<StreamEvent> out;
  if (chunk.candidates && !chunk.candidates->empty()) {
    const GeminiCandidate& c = chunk.candidates->front();
    if (c.content && c.content->parts) {
      for (const auto& part : *c.content->parts) {
        if (part.text) {
          // Text joins the last block if that is text too: "Hel" and "lo" give one block "Hello"
          // but two TextDelta events. After a tool call, new text opens a new block, which keeps
          // the order of the answer.
          ContentBlock::Text* last =
              content_.empty() ? nullptr : std::get_if<ContentBlock::Text>(&content_.back().value);
          if (last) {
            last->text += *part.text;
          } else {
            content_.push_back(ContentBlock::text(*part.text));
          }
          out.push_back({StreamEvent::TextDelta{*part.text}});
        }
        if (part.function_call) {
          // The count lasts as long as this state, so ids differ within one answer. Each stream()
          // starts a new Folder, so they repeat in the next answer, which call_names in
          // build_request_body allows for.
          ++tool_call_count_;
          std::string id = "gemini_call_" + std::to_string(tool_call_count_);
          const auto& fc = *part.function_call;
          out.push_back({StreamEvent::ToolCallStart{id}});
          out.push_back({StreamEvent::ToolUseStart{id, fc.name}});
          // Arguments arrive whole, so one delta carries the complete JSON and nothing has to be
          // gathered or parsed later.
          out.push_back({StreamEvent::ToolInputDelta{id, base::json::dump_compact(*fc.args)}});
          content_.push_back(ContentBlock::tool_use(id, fc.name, fc.args));
        }
      }
    }
    // A chunk without a reason leaves the one seen earlier in place.
    if (c.finish_reason) finish_reason_ = c.finish_reason;
  }
  if (chunk.usage_metadata) {
    // Each report replaces the one before and is not added to it; a count missing from the report
    // becomes 0.
    usage_.input_tokens = chunk.usage_metadata->prompt_token_count.value_or(0);
    usage_.output_tokens = chunk.usage_metadata->candidates_token_count.value_or(0);
  }
  return out;
}

AssistantMessage StreamState::into_message() && {
  std::optional<StopReason> stop;
  // Any reason other than "MAX_TOKENS" becomes EndTurn, also for answers that contain tool calls,
  // so callers must look for calls in the content. If no reason arrived, the stop reason stays
  // unset.
  if (finish_reason_) stop = *finish_reason_ == "MAX_TOKENS" ? StopReason::MaxTokens : StopReason::EndTurn;
  return AssistantMessage{std::move(content_), stop, usage_};
}

namespace {

using Folder = detail::StreamFolder<StreamState, &parse_chunk, &StreamState::process_chunk>;

}  // namespace

// The model name goes into the URL, not the body, and the key travels there too, so content-type
// is the only header set here.
std::unique_ptr<EventStream> GoogleProvider::stream(StreamOptions options) const {
  provider::detail::HttpCall call;
  call.url = request_url(config_, options.model);
  call.headers = {{"content-type", "application/json"}};
  call.body = base::json::dump_compact(build_request_body(options));
  return provider::detail::make_sse_stream(std::move(call), std::make_unique<Folder>(), std::move(options.cancel));
}

}  // namespace quorvane::ai::providers::google

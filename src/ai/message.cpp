/*
 * Chat messages, their content blocks, token counts and tool schemas are converted here between
 * C++ values and JSON, in both directions. Reading goes from the public deserialize and parse
 * functions through a small generic runner to static readers, which pick a variant by its tag and
 * then hand a field list to the shared record reader; errors travel back as values. Most variants
 * are built in a fresh object and stored once complete. Writing is a set of serialize overloads
 * that call each other down the same tree. Both directions share the string tables at the top,
 * whose order is tied to the enum values and to the switch cases of the readers.
 */
#include "ai/message.hpp"

#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace quorvane::ai {
namespace bj = base::json;

namespace {

using Status = bj::Status;
using Absent = bj::Absent;
using F = bj::Field<Json>;

// The position of a string here is the numeric value of its ImageMediaType: reading casts the
// found index to the enum and as_str indexes with the enum. Reordering one side without the other
// would silently swap types.
constexpr std::array<std::string_view, 4> kMediaTypes = {"image/jpeg", "image/png", "image/gif", "image/webp"};
// Bound to StopReason by position in the same way, for both reading and writing.
constexpr std::array<std::string_view, 4> kStopReasons = {"end_turn", "tool_use", "max_tokens", "stop_sequence"};
// Index 0 selects the user branch in read_message; the other entry falls to the assistant branch.
constexpr std::array<std::string_view, 2> kRoles = {"user", "assistant"};
// The order must match the switch in read_user_content_block, where 0 is text, 1 is image and the
// default branch takes tool_result. A new type added here without its own case would be read as a
// tool result.
constexpr std::array<std::string_view, 3> kUserBlockTypes = {"text", "image", "tool_result"};
// Matches the cases of read_content_block by position, with redacted_thinking handled by the
// default branch.
constexpr std::array<std::string_view, 5> kContentBlockTypes = {"text", "image", "tool_use", "thinking",
                                                                "redacted_thinking"};
// Index 0 is text; read_tool_result_block treats the remaining index as an image.
constexpr std::array<std::string_view, 2> kResultBlockTypes = {"text", "image"};

// Expected texts of a too-long array inside a message: the number of fields consumed.
constexpr std::string_view kOneInSeq = "1 element in sequence";
// The leading tag is not counted. A tool result in array form is ["tool_result", id, content,
// is_error], four elements in total, yet the text says 3.
constexpr std::string_view kThreeInSeq = "3 elements in sequence";
// Used for ImageSource and TokenUsage, which have no separate tag: the "type" of an image source
// is an ordinary field and is one of its four.
constexpr std::string_view kFourInSeq = "4 elements in sequence";

// Lets readers of different types return an error in one short expression by wrapping it as the
// failed state of Status.
Status fail(bj::Error e) { return std::unexpected(std::move(e)); }

// ---- writing --------------------------------------------------------------------------------------

Json blocks_json(const std::vector<ContentBlock>& blocks) {
  Json arr = Json::array();
  // The reference to the underlying array is taken so that its capacity can be reserved before the
  // blocks are appended.
  auto& a = arr.get_ref<Json::array_t&>();
  a.reserve(blocks.size());
  for (const auto& b : blocks) a.push_back(serialize(b));
  return arr;
}

// Shared by the assistant variant of Message and by AssistantMessage. It writes no role, because
// just one of the two carries it; the Message overload adds it afterwards.
Json assistant_json(const std::vector<ContentBlock>& content, const std::optional<StopReason>& stop,
                    const std::optional<TokenUsage>& usage) {
  Json j = Json::object();
  j["content"] = blocks_json(content);
  // A missing stop reason is written as an explicit null, while missing usage leaves its key out
  // altogether. Both forms are accepted when read back.
  j["stop_reason"] = stop ? serialize(*stop) : Json(nullptr);
  if (usage) j["usage"] = serialize(*usage);
  return j;
}

// ---- reading --------------------------------------------------------------------------------------

Status read_media_type(const Json& v, ImageMediaType* out) {
  // The result is an index into kMediaTypes, which the cast below turns into the enum value.
  auto r = bj::read_unit_variant(v, kMediaTypes);
  if (!r) return fail(std::move(r.error()));
  *out = static_cast<ImageMediaType>(*r);
  return {};
}

Status read_stop_reason(const Json& v, std::optional<StopReason>* out) {
  // Null is a valid value meaning that there is no stop reason, so it must be handled before the
  // string lookup, and it clears whatever out held.
  if (v.is_null()) {
    out->reset();
    return {};
  }
  auto r = bj::read_unit_variant(v, kStopReasons);
  if (!r) return fail(std::move(r.error()));
  *out = static_cast<StopReason>(*r);
  return {};
}

Status read_image_source(const Json& v, ImageSource* out) {
  // The reference is optional, so it is cleared first; a value left in out from earlier use cannot
  // then pass for one that the input gave.
  out->ref.reset();
  // Fields are bound straight to members of out, so its content should not be relied on after a
  // failure. The callers here pass a newly made object and drop it on error.
  return bj::read_record<Json>(
      v, {.expected = "struct ImageSource", .too_long = kFourInSeq},
      {F("type", &out->type), F("media_type", [&](const Json& x) { return read_media_type(x, &out->media_type); }),
       F("data", &out->data), F("ref", &out->ref, Absent::Default)});
}

Status read_token_usage(const Json& v, TokenUsage* out) {
  // The input and output counts are required. The two cache counts may be left out.
  return bj::read_record<Json>(v, {.expected = "struct TokenUsage", .too_long = kFourInSeq},
                               {F("input_tokens", &out->input_tokens), F("output_tokens", &out->output_tokens),
                                F("cache_creation_input_tokens", &out->cache_creation_input_tokens, Absent::Default),
                                F("cache_read_input_tokens", &out->cache_read_input_tokens, Absent::Default)});
}

Status read_optional_usage(const Json& v, std::optional<TokenUsage>* out) {
  if (v.is_null()) {
    out->reset();
    return {};
  }
  // Reads into a local first, so a malformed usage record leaves out untouched.
  TokenUsage u;
  if (auto s = read_token_usage(v, &u); !s) return s;
  *out = u;
  return {};
}

// Reads an internally tagged enumeration: an object holding `tag` (anywhere among its keys), or an
// array whose first element is the tag. `variant(index, value, skip)` reads the variant's fields.
template <class Fn>
Status read_tagged(const Json& v, std::string_view tag, std::string_view expected,
                   std::span<const std::string_view> variants, bool allow_index, Fn&& variant) {
  // For an object, the whole value goes to the variant reader with skip 0, so the record it sees
  // still contains the tag key. The tag is looked up before any other field, so a missing or
  // unknown tag is the error reported even if other fields are bad as well.
  if (v.is_object()) {
    auto it = v.find(tag);
    if (it == v.end()) return fail(bj::missing_field(tag));
    auto idx = bj::read_variant_tag(*it, variants, allow_index);
    if (!idx) return fail(std::move(idx.error()));
    return variant(*idx, v, std::size_t{0});
  }
  // In array form the tag is the first element, and skip 1 makes the fields start after it. For
  // ["text", "hi"], the front selects variant 0 and "hi" is then read as the text field.
  if (v.is_array()) {
    // Must come before the call to front(), which is undefined on an empty array. An empty array
    // is reported as a missing tag, like an object without one.
    if (v.empty()) return fail(bj::missing_field(tag));
    auto idx = bj::read_variant_tag(v.front(), variants, allow_index);
    if (!idx) return fail(std::move(idx.error()));
    return variant(*idx, v, std::size_t{1});
  }
  return fail(bj::invalid_type(v, expected));
}

// Puts the three values that vary between variants into the record reader's options, so that every
// variant reader passes on the skip it received from read_tagged.
bj::RecordOptions variant_options(std::string_view expected, std::string_view too_long, std::size_t skip) {
  return {.expected = expected, .too_long = too_long, .skip = skip};
}

// Reads one struct variant into a fresh `Variant` with `read(variant)` and, when that succeeds, makes it
// `out`'s value.
template <class Variant, class Out, class Read>
Status read_variant(Out* out, Read&& read) {
  // The variant is assigned after the read has succeeded, so a failed read keeps the previous
  // alternative of out and never stores a half-filled one.
  Variant variant;
  if (auto s = read(variant); !s) return s;
  out->value = std::move(variant);
  return {};
}

// The `Text` variant of a block enumeration: one field, "text".
template <class Block>
Status read_text_variant(const Json& rec, std::string_view expected, std::size_t skip, Block* out) {
  // The typename picks the Text type nested in the given block type, which lets three block
  // enumerations share this function although their Text types are distinct.
  return read_variant<typename Block::Text>(out, [&](auto& t) {
    return bj::read_record<Json>(rec, variant_options(expected, kOneInSeq, skip), {F("text", &t.text)});
  });
}

// The `Image` variant of a block enumeration: one field, "source".
template <class Block>
Status read_image_variant(const Json& rec, std::string_view expected, std::size_t skip, Block* out) {
  // The image source is itself a record, so it is read through a nested callback whose error
  // becomes the error of this variant.
  return read_variant<typename Block::Image>(out, [&](auto& im) {
    return bj::read_record<Json>(rec, variant_options(expected, kOneInSeq, skip),
                                 {F("source", [&](const Json& x) { return read_image_source(x, &im.source); })});
  });
}

Status read_tool_result_block(const Json& v, ToolResultBlock* out) {
  return read_tagged(v, "type", "internally tagged enum ToolResultBlock", kResultBlockTypes, true,
                     [&](std::size_t idx, const Json& rec, std::size_t skip) -> Status {
                       if (idx == 0) return read_text_variant(rec, "struct variant ToolResultBlock::Text", skip, out);
                       return read_image_variant(rec, "struct variant ToolResultBlock::Image", skip, out);
                     });
}

// Reads an untagged "text or blocks" enumeration: a string is its `Text` variant, an array whose
// every element `read_block` accepts is its `Blocks` variant, anything else is `mismatch`.
template <class Content, class Block>
Status read_text_or_blocks(const Json& v, Content* out, Status (*read_block)(const Json&, Block*),
                           std::string_view mismatch) {
  // The JSON type alone decides here: a string is taken as text whatever it contains, with no
  // attempt to parse it further.
  if (v.is_string()) {
    out->value = typename Content::Text{v.get_ref<const std::string&>()};
    return {};
  }
  if (v.is_array()) {
    // Blocks are collected in a local value and moved to out when all of them have been read, so a
    // bad third element does not leave the first two behind. An empty array is accepted and gives
    // an empty block list.
    typename Content::Blocks blocks;
    blocks.blocks.reserve(v.size());
    bool ok = true;
    for (const auto& e : v) {
      Block b;
      // The element's own error is dropped. Whoever calls this sees the general mismatch text, so
      // a typo deep inside one block is reported as the whole content not matching.
      if (!read_block(e, &b)) {
        ok = false;
        break;
      }
      blocks.blocks.push_back(std::move(b));
    }
    if (ok) {
      out->value = std::move(blocks);
      return {};
    }
  }
  // Reached both for a value that is neither string nor array and for an array with a rejected
  // element.
  return fail({std::string(mismatch)});
}

Status read_tool_result_content(const Json& v, ToolResultContent* out) {
  return read_text_or_blocks(v, out, &read_tool_result_block,
                             "data did not match any variant of untagged enum ToolResultContent");
}

Status read_user_content_block(const Json& v, UserContentBlock* out) {
  return read_tagged(v, "type", "internally tagged enum UserContentBlock", kUserBlockTypes, true,
                     [&](std::size_t idx, const Json& rec, std::size_t skip) -> Status {
                       switch (idx) {
                         case 0:
                           return read_text_variant(rec, "struct variant UserContentBlock::Text", skip, out);
                         case 1:
                           return read_image_variant(rec, "struct variant UserContentBlock::Image", skip, out);
                         // Handles index 2, "tool_result". Its content is another text-or-blocks
                         // value, so blocks can nest one level here; the inner reader accepts text
                         // and image but no further tool result.
                         default:
                           return read_variant<UserContentBlock::ToolResult>(out, [&](auto& tr) {
                             return bj::read_record<Json>(
                                 rec, variant_options("struct variant UserContentBlock::ToolResult", kThreeInSeq, skip),
                                 {F("tool_use_id", &tr.tool_use_id),
                                  F("content", [&](const Json& x) { return read_tool_result_content(x, &tr.content); }),
                                  F("is_error", &tr.is_error, Absent::Default)});
                           });
                       }
                     });
}

Status read_user_content(const Json& v, UserContent* out) {
  return read_text_or_blocks(v, out, &read_user_content_block,
                             "data did not match any variant of untagged enum UserContent");
}

Status read_content_block(const Json& v, ContentBlock* out) {
  return read_tagged(v, "type", "internally tagged enum ContentBlock", kContentBlockTypes, true,
                     [&](std::size_t idx, const Json& rec, std::size_t skip) -> Status {
                       switch (idx) {
                         case 0:
                           return read_text_variant(rec, "struct variant ContentBlock::Text", skip, out);
                         case 1:
                           return read_image_variant(rec, "struct variant ContentBlock::Image", skip, out);
                         case 2:
                           return read_variant<ContentBlock::ToolUse>(out, [&](auto& tu) {
                             // The input is stored as raw JSON through the reference that get()
                             // returns, so its shape is not checked here; tools define their own
                             // arguments.
                             return bj::read_record<Json>(
                                 rec, variant_options("struct variant ContentBlock::ToolUse", kThreeInSeq, skip),
                                 {F("id", &tu.id), F("name", &tu.name), F("input", &tu.input.get())});
                           });
                         case 3:
                           return read_variant<ContentBlock::Thinking>(out, [&](auto& th) {
                             return bj::read_record<Json>(
                                 rec, variant_options("struct variant ContentBlock::Thinking", kOneInSeq, skip),
                                 {F("thinking", &th.thinking)});
                           });
                         // Handles index 4. Unlike the thinking text above, the data field may be
                         // missing without making the block invalid.
                         default:
                           return read_variant<ContentBlock::RedactedThinking>(out, [&](auto& rt) {
                             return bj::read_record<Json>(
                                 rec, variant_options("struct variant ContentBlock::RedactedThinking", kOneInSeq, skip),
                                 {F("data", &rt.data, Absent::Default)});
                           });
                       }
                     });
}

// Assistant content has no plain string form, so a string is an error here, in contrast to user
// content. The error of the first bad block is passed on unchanged, which tells more than the
// general mismatch given for user content.
Status read_content_blocks(const Json& v, std::vector<ContentBlock>* out) {
  if (!v.is_array()) return fail(bj::invalid_type(v, "a sequence"));
  // Clearing first makes the result replace old content. On a failure, out holds the blocks read
  // before the bad one, which is harmless to the callers here because they discard it.
  out->clear();
  out->reserve(v.size());
  for (const auto& e : v) {
    ContentBlock b;
    if (auto s = read_content_block(e, &b); !s) return s;
    out->push_back(std::move(b));
  }
  return {};
}

Status read_message(const Json& v, Message* out) {
  // The tag is "role" rather than "type", and this is the one call that passes false for
  // allow_index; the block readers pass true.
  return read_tagged(
      v, "role", "internally tagged enum Message", kRoles, false,
      [&](std::size_t idx, const Json& rec, std::size_t skip) -> Status {
        if (idx == 0) {
          return read_variant<Message::User>(out, [&](auto& u) {
            return bj::read_record<Json>(
                rec, variant_options("struct variant Message::User", kOneInSeq, skip),
                {F("content", [&](const Json& x) { return read_user_content(x, &u.content); })});
          });
        }
        // Content is required, while stop_reason and usage may be null, which both callbacks turn
        // into an empty optional. Field order matters for the array form: ["assistant", content,
        // stop_reason, usage].
        return read_variant<Message::Assistant>(out, [&](auto& a) {
          return bj::read_record<Json>(
              rec, variant_options("struct variant Message::Assistant", kThreeInSeq, skip),
              {F("content", [&](const Json& x) { return read_content_blocks(x, &a.content); }),
               F(
                   "stop_reason", [&](const Json& x) { return read_stop_reason(x, &a.stop_reason); },
                   Absent::OptionalKey),
               F(
                   "usage", [&](const Json& x) { return read_optional_usage(x, &a.usage); }, Absent::Default)});
        });
      });
}

// An untagged record with three required fields. The schema is kept as raw JSON and is not
// validated as a schema.
Status read_tool_schema(const Json& v, ToolSchema* out) {
  return bj::read_record<Json>(
      v, {.expected = "struct ToolSchema"},
      {F("name", &out->name), F("description", &out->description), F("input_schema", &out->input_schema.get())});
}

// Adapts the readers, which fill an out pointer and return a Status, to the public form that
// returns either a value or an error. The value starts out default-initialised and is dropped when
// the reader fails.
template <class T, class Fn>
ReadResult<T> run(const Json& v, Fn&& fn) {
  T out{};
  if (auto s = fn(v, &out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// The whole list succeeds or fails together: the first bad element ends the loop and its error is
// returned, without its index, in place of the elements already read.
template <class T, class Fn>
ReadResult<std::vector<T>> run_list(const Json& v, Fn&& fn) {
  if (!v.is_array()) return std::unexpected(bj::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto s = fn(e, &item); !s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// ---- enumerations ---------------------------------------------------------------------------------

std::string_view as_str(ImageMediaType t) { return kMediaTypes[static_cast<std::size_t>(t)]; }

// The inverse of as_str by linear search. The match is exact and case-sensitive, so "image/jpg" or
// "IMAGE/PNG" gives no value.
std::optional<ImageMediaType> media_type_from_str(std::string_view s) {
  for (std::size_t i = 0; i < kMediaTypes.size(); ++i) {
    if (kMediaTypes[i] == s) return static_cast<ImageMediaType>(i);
  }
  return std::nullopt;
}

std::string_view as_str(StopReason r) { return kStopReasons[static_cast<std::size_t>(r)]; }

// Flattens a tool result to one string. Text blocks are joined with a newline and images are
// passed over without leaving a gap: text "a", an image and text "b" give "a\nb". Blocks without
// any text give an empty string.
std::string ToolResultContent::as_text() const {
  if (const auto* t = std::get_if<Text>(&value)) return t->text;
  std::string out;
  // A flag is used instead of testing whether out is empty, because the first text may itself be
  // empty: "" followed by "a" must give "\na", not "a".
  bool first = true;
  for (const auto& b : std::get<Blocks>(value).blocks) {
    if (const auto* t = std::get_if<ToolResultBlock::Text>(&b.value)) {
      if (!first) out.push_back('\n');
      out += t->text;
      first = false;
    }
  }
  return out;
}

// ---- writing --------------------------------------------------------------------------------------

Json serialize(ImageMediaType t) { return Json(std::string(as_str(t))); }
Json serialize(StopReason r) { return Json(std::string(as_str(r))); }

Json serialize(const ImageSource& s) {
  Json j = Json::object();
  j["data"] = s.data;
  j["media_type"] = serialize(s.media_type);
  // An absent reference leaves the key out rather than writing null.
  if (s.ref) j["ref"] = *s.ref;
  j["type"] = s.type;
  return j;
}

Json serialize(const TokenUsage& u) {
  Json j = Json::object();
  // The test is for presence, not for a non-zero count: a cache count of 0 is written as 0, and a
  // missing one omits the key, so the two stay distinct after a round trip.
  if (u.cache_creation_input_tokens) j["cache_creation_input_tokens"] = *u.cache_creation_input_tokens;
  if (u.cache_read_input_tokens) j["cache_read_input_tokens"] = *u.cache_read_input_tokens;
  j["input_tokens"] = u.input_tokens;
  j["output_tokens"] = u.output_tokens;
  return j;
}

// Writes the object form with a "type" key, even if the block was read from the array form.
Json serialize(const ToolResultBlock& b) {
  Json j = Json::object();
  if (const auto* t = std::get_if<ToolResultBlock::Text>(&b.value)) {
    j["text"] = t->text;
    j["type"] = "text";
  } else {
    j["source"] = serialize(std::get<ToolResultBlock::Image>(b.value).source);
    j["type"] = "image";
  }
  return j;
}

Json serialize(const ToolResultContent& c) {
  // Plain text becomes a bare JSON string and is not wrapped in a text block, so that reading it
  // back selects the same alternative. The block alternative gives an array, even when empty.
  if (const auto* t = std::get_if<ToolResultContent::Text>(&c.value)) return Json(t->text);
  Json arr = Json::array();
  for (const auto& b : std::get<ToolResultContent::Blocks>(c.value).blocks) arr.push_back(serialize(b));
  return arr;
}

Json serialize(const UserContentBlock& b) {
  Json j = Json::object();
  // The branches are chosen at compile time for each alternative. The final else takes whatever is
  // not named above it, so a newly added alternative would land there and compile only if it had
  // the same members.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, UserContentBlock::Text>) {
          j["text"] = x.text;
          j["type"] = "text";
        } else if constexpr (std::is_same_v<T, UserContentBlock::Image>) {
          j["source"] = serialize(x.source);
          j["type"] = "image";
        } else {
          j["content"] = serialize(x.content);
          // False is expressed by leaving the key out, which the reader accepts because it marks
          // is_error as optional.
          if (x.is_error) j["is_error"] = true;
          j["tool_use_id"] = x.tool_use_id;
          j["type"] = "tool_result";
        }
      },
      b.value);
  return j;
}

// Follows the same string-or-array rule as ToolResultContent, with capacity reserved since the
// number of blocks is known.
Json serialize(const UserContent& c) {
  if (const auto* t = std::get_if<UserContent::Text>(&c.value)) return Json(t->text);
  Json arr = Json::array();
  const auto& blocks = std::get<UserContent::Blocks>(c.value).blocks;
  arr.get_ref<Json::array_t&>().reserve(blocks.size());
  for (const auto& b : blocks) arr.push_back(serialize(b));
  return arr;
}

// The type strings written in these branches repeat the entries of kContentBlockTypes and must
// stay equal to them, or the written blocks could not be read back.
Json serialize(const ContentBlock& b) {
  Json j = Json::object();
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ContentBlock::Text>) {
          j["text"] = x.text;
          j["type"] = "text";
        } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
          j["source"] = serialize(x.source);
          j["type"] = "image";
        } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse>) {
          j["id"] = x.id;
          // The stored JSON is copied in as a nested value, not as an encoded string.
          j["input"] = x.input.get();
          j["name"] = x.name;
          j["type"] = "tool_use";
        } else if constexpr (std::is_same_v<T, ContentBlock::Thinking>) {
          j["thinking"] = x.thinking;
          j["type"] = "thinking";
        } else {
          // The key is written for every redacted block, including one whose input had no data
          // field.
          j["data"] = x.data;
          j["type"] = "redacted_thinking";
        }
      },
      b.value);
  return j;
}

Json serialize(const Message& m) {
  if (const auto* u = std::get_if<Message::User>(&m.value)) {
    Json j = Json::object();
    j["content"] = serialize(u->content);
    j["role"] = "user";
    return j;
  }
  // With the user case returned above, this get relies on assistant being the sole remaining
  // alternative; it would throw for any other.
  const auto& a = std::get<Message::Assistant>(m.value);
  Json j = assistant_json(a.content, a.stop_reason, a.usage);
  j["role"] = "assistant";
  return j;
}

Json serialize(const std::vector<Message>& ms) {
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(ms.size());
  for (const auto& m : ms) arr.push_back(serialize(m));
  return arr;
}

// The result has no "role" key, so deserialize_message would reject it for a missing tag. Code
// that needs a full message has to wrap the content in Message::Assistant first.
Json serialize(const AssistantMessage& m) { return assistant_json(m.content, m.stop_reason, m.usage); }

Json serialize(const ToolSchema& t) {
  Json j = Json::object();
  j["description"] = t.description;
  // get() gives the held JSON value, so the schema is embedded as an object of its own.
  j["input_schema"] = t.input_schema.get();
  j["name"] = t.name;
  return j;
}

Json serialize(const std::vector<ToolSchema>& ts) {
  Json arr = Json::array();
  for (const auto& t : ts) arr.push_back(serialize(t));
  return arr;
}

// ---- reading --------------------------------------------------------------------------------------

ReadResult<Message> deserialize_message(const Json& v) { return run<Message>(v, read_message); }

// An empty array is valid and gives an empty list. Anything other than an array is a type error,
// including a single message object.
ReadResult<std::vector<Message>> deserialize_messages(const Json& v) { return run_list<Message>(v, read_message); }

ReadResult<ToolSchema> deserialize_tool_schema(const Json& v) { return run<ToolSchema>(v, read_tool_schema); }

ReadResult<std::vector<ToolSchema>> deserialize_tool_schemas(const Json& v) {
  return run_list<ToolSchema>(v, read_tool_schema);
}

// This and the functions below expose single readers for nested parts, so a block or record can be
// read outside a message under the same rules.
ReadResult<ContentBlock> deserialize_content_block(const Json& v) { return run<ContentBlock>(v, read_content_block); }

ReadResult<UserContentBlock> deserialize_user_content_block(const Json& v) {
  return run<UserContentBlock>(v, read_user_content_block);
}

ReadResult<ToolResultBlock> deserialize_tool_result_block(const Json& v) {
  return run<ToolResultBlock>(v, read_tool_result_block);
}

ReadResult<TokenUsage> deserialize_token_usage(const Json& v) { return run<TokenUsage>(v, read_token_usage); }

ReadResult<ImageSource> deserialize_image_source(const Json& v) { return run<ImageSource>(v, read_image_source); }

// Has two failure stages with one error type: text that is not acceptable JSON fails in parse, and
// valid JSON of the wrong shape fails in deserialize_message.
ReadResult<Message> parse_message(std::string_view text) {
  auto v = bj::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return deserialize_message(*v);
}

// Expects one JSON array holding the whole conversation; a failure in any message fails the entire
// call.
ReadResult<std::vector<Message>> parse_messages(std::string_view text) {
  auto v = bj::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return deserialize_messages(*v);
}

}  // namespace quorvane::ai

/*
 * Pins the JSON form of the conversation model by comparing exact text. One table sends message
 * text through the reader, the writer and the reader again; a second feeds faulty values to the
 * individual readers and compares their error messages. Smaller tests cover values built in code,
 * tool declarations, text extraction and faults in the JSON text itself. The tests share no state
 * and can run in any order, but the wording of errors and the order of written keys are part of
 * what they hold fixed.
 */
#include "ai/message.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace quorvane::ai {
namespace {

namespace bj = base::json;

// Comparing this text byte for byte works because the writer sorts object keys and the dump adds
// no spaces, so equal messages give one spelling.
std::string written(const Message& m) { return bj::dump_compact(serialize(m)); }

// Reads `in` as a message and writes it back; `out` is the expected compact text.
struct RoundTrip {
  // Streamed into each assertion, since the loop gives a failure no other hint of which row it
  // came from. The views in this struct point at string literals, so they stay valid for the whole
  // table.
  std::string_view name;
  std::string_view in;
  // Leaving this empty also claims that `in` is already in written form: sorted keys, no spaces,
  // and no null usage or false is_error.
  std::string_view out;  // empty: same as `in`
};

// Rows with an empty `out` must come back unchanged; the others show what reading normalises. For
// example, the array-form usage [1,2,null,5] fills the four counts in declaration order, so input
// is 1, output is 2, cache creation is absent and cache read is 5, and only three keys are
// written.
TEST(Message, RoundTrips) {
  const RoundTrip cases[] = {
      {"user text", R"({"content":"hi","role":"user"})", ""},
      {"user empty blocks stay blocks", R"({"content":[],"role":"user"})", ""},
      {"user blocks",
       R"({"content":[{"text":"look","type":"text"},)"
       R"({"source":{"data":"AAAA","media_type":"image/png","ref":"quorvane-image://c/x.png","type":"base64"},"type":"image"},)"
       R"({"content":"done","is_error":true,"tool_use_id":"t1","type":"tool_result"},)"
       R"({"content":[{"text":"a","type":"text"},{"source":{"data":"","media_type":"image/webp","type":"base64"},"type":"image"}],"tool_use_id":"t2","type":"tool_result"}],"role":"user"})",
       ""},
      {"assistant minimal", R"({"content":[],"role":"assistant","stop_reason":null})", ""},
      {"assistant full",
       R"({"content":[{"text":"x","type":"text"},)"
       R"({"source":{"data":"R0lG","media_type":"image/gif","type":"base64"},"type":"image"},)"
       R"({"id":"call_1","input":{"a":[1,null,"\u0001"],"b":{}},"name":"read","type":"tool_use"},)"
       R"({"id":"call_2","input":null,"name":"ls","type":"tool_use"},)"
       R"({"thinking":"hmm","type":"thinking"},{"data":"","type":"redacted_thinking"}],)"
       R"("role":"assistant","stop_reason":"tool_use","usage":{"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"input_tokens":1,"output_tokens":4294967295}})",
       ""},
      {"every stop reason",
       R"({"content":[],"role":"assistant","stop_reason":"stop_sequence","usage":{"input_tokens":0,"output_tokens":0}})",
       ""},
      {"missing stop_reason reads as none, null usage as none", R"({"usage":null,"role":"assistant","content":[]})",
       R"({"content":[],"role":"assistant","stop_reason":null})"},
      {"thinking signature is dropped",
       R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"sig"}],"stop_reason":"end_turn"})",
       R"({"content":[{"thinking":"t","type":"thinking"}],"role":"assistant","stop_reason":"end_turn"})"},
      {"redacted thinking without data", R"({"role":"assistant","content":[{"type":"redacted_thinking"}]})",
       R"({"content":[{"data":"","type":"redacted_thinking"}],"role":"assistant","stop_reason":null})"},
      {"is_error false or missing is not written",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"x","is_error":false},{"type":"tool_result","tool_use_id":"b","content":[]}]})",
       R"({"content":[{"content":"x","tool_use_id":"a","type":"tool_result"},{"content":[],"tool_use_id":"b","type":"tool_result"}],"role":"user"})"},
      {"any image source type, null ref",
       R"({"role":"user","content":[{"type":"image","source":{"type":"url","media_type":"image/jpeg","data":"d","ref":null}}]})",
       R"({"content":[{"source":{"data":"d","media_type":"image/jpeg","type":"url"},"type":"image"}],"role":"user"})"},
      {"array forms",
       R"(["assistant",[["text","x"],["tool_use","i","n",{}],["thinking","t"],["redacted_thinking"],["image",["base64","image/png","AA"]]],"max_tokens",[1,2,null,5]])",
       R"({"content":[{"text":"x","type":"text"},{"id":"i","input":{},"name":"n","type":"tool_use"},{"thinking":"t","type":"thinking"},{"data":"","type":"redacted_thinking"},{"source":{"data":"AA","media_type":"image/png","type":"base64"},"type":"image"}],"role":"assistant","stop_reason":"max_tokens","usage":{"cache_read_input_tokens":5,"input_tokens":1,"output_tokens":2}})"},
      {"user array form with tool result array", R"(["user",[["tool_result","t","a"]]])",
       R"({"content":[{"content":"a","tool_use_id":"t","type":"tool_result"}],"role":"user"})"},
      {"tool result block array form",
       R"(["user",[["tool_result","t",[["text","a"],[1,["b64","image/gif","x"]]],true]]])",
       R"({"content":[{"content":[{"text":"a","type":"text"},{"source":{"data":"x","media_type":"image/gif","type":"b64"},"type":"image"}],"is_error":true,"tool_use_id":"t","type":"tool_result"}],"role":"user"})"},
      {"block tags by index", R"({"role":"assistant","content":[{"type":0,"text":"a"},{"type":4,"data":"r"}]})",
       R"({"content":[{"text":"a","type":"text"},{"data":"r","type":"redacted_thinking"}],"role":"assistant","stop_reason":null})"},
      {"enumerations as single-key maps",
       R"({"role":"assistant","stop_reason":{"end_turn":null},"content":[{"type":"image","source":{"type":"base64","media_type":{"image/webp":null},"data":"d"}}]})",
       R"({"content":[{"source":{"data":"d","media_type":"image/webp","type":"base64"},"type":"image"}],"role":"assistant","stop_reason":"end_turn"})"},
      {"a repeated key keeps its last value", R"({"role":"user","content":"a","content":"b"})",
       R"({"content":"b","role":"user"})"},
      {"unicode and escapes survive", R"({"content":"\u4e2d\ud83d\ude00 \"q\" \\ \n","role":"user"})",
       "{\"content\":\"\xE4\xB8\xAD\xF0\x9F\x98\x80 \\\"q\\\" \\\\ \\n\",\"role\":\"user\"}"},
  };
  // Adjacent raw literals in a row are joined by the language into one text, so when editing a
  // long row keep the commas and brackets balanced across the pieces.
  for (const auto& c : cases) {
    auto m = parse_message(c.in);
    // This must be an ASSERT because the lines below dereference `m`, which holds no message after
    // an error. It leaves the whole test, so later rows do not run. The streamed error text is
    // evaluated only on failure, when there is an error to read.
    ASSERT_TRUE(m.has_value()) << c.name << ": " << m.error().message;
    std::string expect(c.out.empty() ? c.in : c.out);
    // EXPECT rather than ASSERT, so a wrong spelling in one row still lets the reread and the
    // remaining rows run.
    EXPECT_EQ(written(*m), expect) << c.name;
    // The written form reads back to the same value.
    auto again = parse_message(written(*m));
    // Guards the dereference below, and shows that the reader accepts what the writer produced.
    ASSERT_TRUE(again.has_value()) << c.name;
    // Compares values, not text, so an input with a null usage or a false is_error must equal the
    // message read from output where those keys are left out.
    EXPECT_EQ(*again, *m) << c.name;
  }
}

// Starts from values built in code, so a writer fault shows here without the reader taking part.
TEST(Message, ConstructedValuesWriteSortedKeys) {
  EXPECT_EQ(written(Message::user_text("hi")), R"({"content":"hi","role":"user"})");
  // An empty block list must stay an array; writing it as an empty string would turn Blocks into
  // Text on the next read.
  EXPECT_EQ(written(Message::user_blocks({})), R"({"content":[],"role":"user"})");
  // The keys are given out of order on purpose: the expected text has "a" before "z", which shows
  // that sorting reaches into the tool's arguments too.
  Json input = Json::parse(R"({"z":1,"a":2})");
  // The usage is filled by position: 10 in, 20 out, no cache creation count, 7 cache reads. The
  // two cache counts have the same type, so swapping their declarations would still compile, and
  // the expected key below would then fail.
  auto a = AssistantMessage{
      {ContentBlock::tool_use("id", "grep", input)}, std::nullopt, TokenUsage{10, 20, std::nullopt, 7}};
  // No "role" key appears, because this type is an answer without a role, yet the absent stop
  // reason is still written as null.
  EXPECT_EQ(
      bj::dump_compact(serialize(a)),
      R"({"content":[{"id":"id","input":{"a":2,"z":1},"name":"grep","type":"tool_use"}],"stop_reason":null,"usage":{"cache_read_input_tokens":7,"input_tokens":10,"output_tokens":20}})");
  // The role comes from the variant that to_message selects, not from a stored field.
  EXPECT_EQ(a.to_message().role(), "assistant");
  // The serialized form is a JSON string, so the expected text includes the quotes; as_str gives
  // the bare characters.
  EXPECT_EQ(bj::dump_compact(serialize(StopReason::MaxTokens)), R"("max_tokens")");
  EXPECT_EQ(as_str(ImageMediaType::Jpeg), "image/jpeg");
  // Comparing an optional with a plain value passes only if the optional is filled and the values
  // match.
  EXPECT_EQ(media_type_from_str("image/webp"), ImageMediaType::Webp);
  // Matching is case-sensitive, so a type in another case gives an empty optional and no fallback
  // to PNG.
  EXPECT_EQ(media_type_from_str("image/PNG"), std::nullopt);
  // Copies are deep: changing the copy's input leaves the original alone.
  auto b = ContentBlock::tool_use("i", "n", Json::parse(R"({"k":1})"));
  // Copies the variant together with its boxed JSON input, the one member here that could end up
  // shared between two blocks.
  auto copy = b;
  // The box is reached with an arrow, which is why operator[] is called by name. std::get would
  // throw if the copy held another variant.
  std::get<ContentBlock::ToolUse>(copy.value).input->operator[]("k") = 2;
  // A box that shared its value would show 2 here.
  EXPECT_EQ(std::get<ContentBlock::ToolUse>(b.value).input.get()["k"], 1);
}

// The first declaration carries extra keys (deferred, tags, prompt_snippet) that must be ignored
// and not written back. The second uses the array form, so its three elements are name,
// description and input_schema in that order.
TEST(Message, ToolSchemas) {
  auto t = deserialize_tool_schemas(Json::parse(
      R"([{"name":"read","description":"Read a file","input_schema":{"type":"object"},"deferred":true,"tags":["fs"],"prompt_snippet":"x"},["ls","List",null]])"));
  ASSERT_TRUE(t.has_value()) << t.error().message;
  ASSERT_EQ(t->size(), 2u);
  // A null input_schema is a value in its own right and is written as null. That differs from
  // leaving the key out, which the error table below expects to fail.
  EXPECT_EQ(
      bj::dump_compact(serialize(*t)),
      R"([{"description":"Read a file","input_schema":{"type":"object"},"name":"read"},{"description":"List","input_schema":null,"name":"ls"}])");
}

// Covers where the separator goes, which matters when images or empty texts are mixed in.
TEST(Message, ToolResultAsText) {
  // A plain string comes back untouched, including a line break of its own.
  EXPECT_EQ(ToolResultContent::text("a\nb").as_text(), "a\nb");
  ImageSource img{"base64", ImageMediaType::Png, "AA", std::nullopt};
  // The image between the two texts must not leave a separator behind: the result is "one\ntwo",
  // not "one\n\ntwo".
  EXPECT_EQ(ToolResultContent::blocks(
                {ToolResultBlock::text("one"), ToolResultBlock::image(img), ToolResultBlock::text("two")})
                .as_text(),
            "one\ntwo");
  // With no text block there is nothing to join, so the result is empty and contains no
  // placeholder for the image.
  EXPECT_EQ(ToolResultContent::blocks({ToolResultBlock::image(img)}).as_text(), "");
  EXPECT_EQ(ToolResultContent::blocks({}).as_text(), "");
  // Two empty texts still give one separator. Joining must therefore depend on whether a text
  // block came before, not on whether the text gathered so far is empty.
  EXPECT_EQ(ToolResultContent::blocks({ToolResultBlock::text(""), ToolResultBlock::text("")}).as_text(), "\n");
}

// Every reading error of the model, with its exact text.
TEST(Message, ReaderErrors) {
  using Reader = std::function<std::string(const Json&)>;
  // Generic because each reader returns a different result type; all are reduced to one string
  // here. A reader that wrongly succeeds gives "<ok>", which then fails as an ordinary mismatch
  // instead of asking a successful result for its error.
  auto err = [](auto r) { return r.has_value() ? std::string("<ok>") : r.error().message; };
  // Wrapping each reader in the same std::function type lets rows for different model types share
  // one table. The wrappers capture `err` by reference, so they must not outlive this test.
  Reader message = [&](const Json& v) { return err(deserialize_message(v)); };
  Reader messages = [&](const Json& v) { return err(deserialize_messages(v)); };
  Reader block = [&](const Json& v) { return err(deserialize_content_block(v)); };
  // Called directly because a fault inside user content is hidden when read through a message: the
  // untagged content reports only that no variant matched.
  Reader user_block = [&](const Json& v) { return err(deserialize_user_content_block(v)); };
  // Direct for the same reason, as a tool result's content is untagged as well.
  Reader result_block = [&](const Json& v) { return err(deserialize_tool_result_block(v)); };
  Reader usage = [&](const Json& v) { return err(deserialize_token_usage(v)); };
  Reader source = [&](const Json& v) { return err(deserialize_image_source(v)); };
  Reader schema = [&](const Json& v) { return err(deserialize_tool_schema(v)); };
  // Places the given block text in the content array of an otherwise minimal assistant message.
  // Here the inner error does reach the caller, since assistant content is a plain list and not an
  // untagged choice.
  auto asst = [](std::string_view rest) {
    return std::string(R"({"role":"assistant","content":[)") + std::string(rest) + "]}";
  };

  struct Case {
    // Points at one of the wrappers above, which therefore have to be declared before the table
    // and live as long as it does.
    const Reader* read;
    // Owns its text, unlike the views in the round-trip table, because `asst` returns a temporary
    // string that a view would outlive.
    std::string in;
    std::string_view error;
  };
  // For tagged array forms the reported length leaves out the tag: ["user","hi","x"] is length 2
  // where 1 is expected. Records have no tag, so [1] for usage is length 1 of 4. A short array can
  // fail where an object passes: ["assistant",[]] is refused, though an object may omit
  // stop_reason. Integer tags work for blocks but not for roles. Counts must be integers within
  // u32: 4294967296 is one past the largest value, and 1e3 is refused as a floating point number.
  const Case cases[] = {
      // Message tag and shape
      {&message, R"({"content":"hi"})", "missing field `role`"},
      {&message, R"({"role":"User","content":"x"})", "unknown variant `User`, expected `user` or `assistant`"},
      {&message, R"({"role":"system","content":"x"})", "unknown variant `system`, expected `user` or `assistant`"},
      {&message, R"({"role":0,"content":"x"})", "invalid type: integer `0`, expected variant identifier"},
      {&message, R"({"role":null,"content":"x"})", "invalid type: null, expected variant identifier"},
      {&message, R"("user")", "invalid type: string \"user\", expected internally tagged enum Message"},
      {&message, R"(null)", "invalid type: null, expected internally tagged enum Message"},
      {&message, R"([])", "missing field `role`"},
      {&message, R"({"role":"user"})", "missing field `content`"},
      {&message, R"({"role":"assistant","stop_reason":null})", "missing field `content`"},
      {&messages, R"({"role":"user","content":"x"})", "invalid type: map, expected a sequence"},
      {&messages, R"([{"role":"user","content":"x"},{"role":"bot"}])",
       "unknown variant `bot`, expected `user` or `assistant`"},
      // Untagged contents hide the fault inside
      {&message, R"({"role":"user","content":[{"type":"bogus"}]})",
       "data did not match any variant of untagged enum UserContent"},
      {&message, R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"text"}]})",
       "data did not match any variant of untagged enum UserContent"},
      {&message, R"({"role":"user","content":5})", "data did not match any variant of untagged enum UserContent"},
      {&message, R"({"role":"user","content":null})", "data did not match any variant of untagged enum UserContent"},
      {&user_block, R"({"type":"tool_result","tool_use_id":"t","content":{"text":"x"}})",
       "data did not match any variant of untagged enum ToolResultContent"},
      {&user_block, R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"video"}]})",
       "data did not match any variant of untagged enum ToolResultContent"},
      // Assistant content
      {&message, asst(R"({"type":"bogus"})"),
       "unknown variant `bogus`, expected one of `text`, `image`, `tool_use`, `thinking`, `redacted_thinking`"},
      {&message, R"({"role":"assistant","content":"x"})", "invalid type: string \"x\", expected a sequence"},
      {&message, R"({"role":"assistant","content":[],"stop_reason":"done"})",
       "unknown variant `done`, expected one of `end_turn`, `tool_use`, `max_tokens`, `stop_sequence`"},
      {&message, R"({"role":"assistant","content":[],"stop_reason":"END_TURN"})",
       "unknown variant `END_TURN`, expected one of `end_turn`, `tool_use`, `max_tokens`, `stop_sequence`"},
      {&message, R"({"role":"assistant","content":[],"stop_reason":1})",
       "invalid type: integer `1`, expected string or map"},
      {&message, R"({"role":"assistant","content":[],"stop_reason":{}})",
       "invalid value: map, expected map with a single key"},
      {&message, R"({"role":"assistant","content":[],"stop_reason":{"end_turn":null,"tool_use":null}})",
       "invalid value: map, expected map with a single key"},
      {&message, R"({"role":"assistant","content":[],"stop_reason":{"end_turn":1}})",
       "invalid type: integer `1`, expected unit"},
      {&message, R"({"role":"assistant","content":[],"usage":{"output_tokens":1}})", "missing field `input_tokens`"},
      {&message, R"({"role":"assistant","content":[],"usage":"x"})",
       "invalid type: string \"x\", expected struct TokenUsage"},
      // Blocks
      {&block, R"({"text":"x"})", "missing field `type`"},
      {&block, R"({"type":"Text","text":"x"})",
       "unknown variant `Text`, expected one of `text`, `image`, `tool_use`, `thinking`, `redacted_thinking`"},
      {&block, R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {&block, R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {&block, R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {&block, R"(7)", "invalid type: integer `7`, expected internally tagged enum ContentBlock"},
      {&block, R"({"type":"text"})", "missing field `text`"},
      {&block, R"({"type":"text","text":5})", "invalid type: integer `5`, expected a string"},
      {&block, R"({"type":"text","text":null})", "invalid type: null, expected a string"},
      {&block, R"({"type":"image"})", "missing field `source`"},
      {&block, R"({"type":"tool_use","id":"i","name":"n"})", "missing field `input`"},
      {&block, R"({"type":"tool_use","input":{},"name":"n"})", "missing field `id`"},
      {&block, R"({"type":"tool_use","id":"i","input":{}})", "missing field `name`"},
      {&block, R"({"type":"thinking"})", "missing field `thinking`"},
      {&block, R"({"type":"redacted_thinking","data":1})", "invalid type: integer `1`, expected a string"},
      {&user_block, R"({"type":"video"})", "unknown variant `video`, expected one of `text`, `image`, `tool_result`"},
      {&user_block, R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {&user_block, R"({"type":"tool_result","content":"x"})", "missing field `tool_use_id`"},
      {&user_block, R"({"type":"tool_result","tool_use_id":"t"})", "missing field `content`"},
      {&user_block, R"({"type":"tool_result","tool_use_id":"t","content":"x","is_error":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {&user_block, R"({"type":"tool_result","tool_use_id":"t","content":"x","is_error":null})",
       "invalid type: null, expected a boolean"},
      {&user_block, R"({"type":"text"})", "missing field `text`"},
      {&user_block, R"({"type":"image","source":null})", "invalid type: null, expected struct ImageSource"},
      {&result_block, R"({"type":"image"})", "missing field `source`"},
      {&result_block, R"({"type":"tool_result"})", "unknown variant `tool_result`, expected `text` or `image`"},
      {&result_block, R"({"type":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      // Image sources
      {&source, R"({"media_type":"image/png","data":"d"})", "missing field `type`"},
      {&source, R"({"type":"base64","data":"d"})", "missing field `media_type`"},
      {&source, R"({"type":"base64","media_type":"image/png"})", "missing field `data`"},
      {&source, R"({"type":"base64","media_type":"image/bmp","data":"d"})",
       "unknown variant `image/bmp`, expected one of `image/jpeg`, `image/png`, `image/gif`, `image/webp`"},
      {&source, R"({"type":"base64","media_type":null,"data":"d"})", "invalid type: null, expected string or map"},
      {&source, R"({"type":"base64","media_type":"image/png","data":"d","ref":7})",
       "invalid type: integer `7`, expected a string"},
      {&source, R"({"type":"file_ref","media_type":"image/png","ref":"quorvane-image://c/a.png"})",
       "missing field `data`"},
      // Token counts
      {&usage, R"({"input_tokens":-1,"output_tokens":0})", "invalid value: integer `-1`, expected u32"},
      {&usage, R"({"input_tokens":4294967296,"output_tokens":0})", "invalid value: integer `4294967296`, expected u32"},
      {&usage, R"({"input_tokens":1.0,"output_tokens":0})", "invalid type: floating point `1.0`, expected u32"},
      {&usage, R"({"input_tokens":1e3,"output_tokens":0})", "invalid type: floating point `1000.0`, expected u32"},
      {&usage, R"({"input_tokens":"1","output_tokens":0})", "invalid type: string \"1\", expected u32"},
      {&usage, R"({"input_tokens":1})", "missing field `output_tokens`"},
      {&usage, R"({"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":-5})",
       "invalid value: integer `-5`, expected u32"},
      // Array forms: too short, too long
      {&message, R"(["user"])", "invalid length 0, expected struct variant Message::User with 1 element"},
      {&message, R"(["user","hi","x"])", "invalid length 2, expected 1 element in sequence"},
      {&message, R"(["assistant",[]])", "invalid length 1, expected struct variant Message::Assistant with 3 elements"},
      {&message, R"(["assistant",[],null,null,1])", "invalid length 4, expected 3 elements in sequence"},
      {&message, R"([1,"x"])", "invalid type: integer `1`, expected variant identifier"},
      {&user_block, R"(["text"])", "invalid length 0, expected struct variant UserContentBlock::Text with 1 element"},
      {&user_block, R"(["image"])", "invalid length 0, expected struct variant UserContentBlock::Image with 1 element"},
      {&user_block, R"(["tool_result","t"])",
       "invalid length 1, expected struct variant UserContentBlock::ToolResult with 3 elements"},
      {&user_block, R"(["tool_result","t","c",false,1])", "invalid length 4, expected 3 elements in sequence"},
      {&block, R"(["text"])", "invalid length 0, expected struct variant ContentBlock::Text with 1 element"},
      {&block, R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {&block, R"(["image"])", "invalid length 0, expected struct variant ContentBlock::Image with 1 element"},
      {&block, R"(["tool_use","i","n"])",
       "invalid length 2, expected struct variant ContentBlock::ToolUse with 3 elements"},
      {&block, R"(["thinking"])", "invalid length 0, expected struct variant ContentBlock::Thinking with 1 element"},
      {&block, R"(["redacted_thinking","d","e"])", "invalid length 2, expected 1 element in sequence"},
      {&result_block, R"(["text"])", "invalid length 0, expected struct variant ToolResultBlock::Text with 1 element"},
      {&result_block, R"(["image"])",
       "invalid length 0, expected struct variant ToolResultBlock::Image with 1 element"},
      {&source, R"(["base64","image/png"])", "invalid length 2, expected struct ImageSource with 4 elements"},
      {&source, R"(["base64","image/png","d",null,1])", "invalid length 5, expected 4 elements in sequence"},
      {&usage, R"([1])", "invalid length 1, expected struct TokenUsage with 4 elements"},
      {&usage, R"([1,2,3,4,5])", "invalid length 5, expected 4 elements in sequence"},
      // Tool declarations
      {&schema, R"({"name":"read","input_schema":{}})", "missing field `description`"},
      {&schema, R"({"description":"d","input_schema":{}})", "missing field `name`"},
      {&schema, R"({"name":"read","description":"d"})", "missing field `input_schema`"},
      {&schema, R"({"name":1,"description":"d","input_schema":{}})", "invalid type: integer `1`, expected a string"},
      {&schema, R"(["read","d"])", "invalid length 2, expected struct ToolSchema with 3 elements"},
      {&schema, R"(["read","d",{},1])", "invalid length 4, expected fewer elements in array"},
      {&schema, R"("read")", "invalid type: string \"read\", expected struct ToolSchema"},
  };
  // Rows have no names, so the input text itself identifies a failing one.
  for (const auto& c : cases) {
    // Parsing is kept apart from reading so that the compared error can come only from the model's
    // reader.
    auto v = bj::parse(c.in);
    // Stops the test if a row's own text is not valid JSON, which would be a mistake in the table
    // and leave no value to read below.
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ((*c.read)(*v), c.error) << c.in;
  }
}

// Faults in the text are reported with a line and column, which the model's readers cannot give
// because they see only the parsed value.
TEST(Message, ParseErrorsComeFromTheJsonReader) {
  // Ends inside both the object and the list. The error names the object, the innermost open
  // container.
  auto r = parse_messages("[{\"role\":\"user\"");
  // Must stop here on success, since the next line reads the error.
  ASSERT_FALSE(r.has_value());
  // The column is that of the last character present: the text is 15 characters long.
  EXPECT_EQ(r.error().message, "EOF while parsing an object at line 1 column 15");
  // The message itself is complete and valid at column 29. The space at 30 is allowed, and the
  // stray y at 31 is what gets reported, so a valid prefix is not enough for success.
  EXPECT_EQ(parse_message(R"({"role":"user","content":"x"} y)").error().message,
            "trailing characters at line 1 column 31");
}

}  // namespace
}  // namespace quorvane::ai

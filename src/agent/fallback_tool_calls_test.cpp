/*
 * Exercises the recovery of tool calls from model text at three levels: the body parsers, the
 * value and name helpers, and the rewrite of whole assistant messages. Results are mostly compared
 * as strings made by render, which leaves out the generated ids because they depend on how many
 * ids the process has already drawn. Where ids matter, the tests compare differences between
 * counters and not absolute numbers. In the hash-style table, an empty expected string means that
 * no call was recovered.
 */
#include "agent/fallback_tool_calls.hpp"

#include <gtest/gtest.h>

#include "base/json_strict.hpp"

namespace quorvane::agent::agent_loop {
namespace {

using nlohmann::json;

// Testing out for emptiness is enough to place the separators, because even an empty text block
// renders as "text:" and leaves out non-empty.
std::string render(const std::vector<ai::ContentBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += " | ";
    if (const auto* t = std::get_if<ai::ContentBlock::Text>(&b.value)) {
      out += "text:" + t->text;
    } else if (const auto* u = std::get_if<ai::ContentBlock::ToolUse>(&b.value)) {
      // nlohmann::json keeps object keys sorted, so expected strings list arguments in key order
      // and not in the order the model wrote them.
      out += "use:" + u->name + " " + base::json::dump_compact(*u->input);
    } else {
      out += "other";
    }
  }
  return out;
}

// The prefix "fallback_tool_use_" is 18 characters long, so substr(18) leaves just the counter.
std::uint64_t id_number(const ai::ContentBlock& b) {
  const auto& id = std::get<ai::ContentBlock::ToolUse>(b.value).id;
  EXPECT_TRUE(id.starts_with("fallback_tool_use_")) << id;
  return std::stoull(id.substr(18));
}

TEST(FallbackToolCalls, HashStyleForms) {
  struct Case {
    const char* body;
    const char* calls;  // rendered, empty for no call
  };
  // Double quotes are taken off a value while single quotes stay part of it, and 01 remains a
  // string because JSON numbers have no leading zero. Commas stuck to a value are dropped, but a
  // comma standing alone fails the form, as do a stray word and --x=1. A repeated flag overwrites
  // the earlier one, so --p 1 --p 2 --tool grep gives grep with p 2.
  const Case cases[] = {
      {R"({tool => "function", args => {--tool "read", --path "/tmp/a b"}})", R"(use:read {"path":"/tmp/a b"})"},
      {R"({tool => function, args => {--tool read --n 5 --m 01 --k -2.5 --f true --s 'x'}})",
       R"(use:read {"f":true,"k":-2.5,"m":"01","n":5,"s":"'x'"})"},
      {R"({tool => function, args => {--tool read --path '/x'}})", R"(use:read {"path":"'/x'"})"},
      {R"(  {tool=>function,args=>{--tool   ls}}  )", "use:ls {}"},
      {R"({tool => "read", args => {--path "/x"}})", ""},
      {R"({tool => 'function', args => {--tool read}})", ""},
      {R"({tool => function, args => {--tool read --x=1}})", ""},
      {R"({tool => function, args => {--tool read stray --p 1}})", ""},
      {R"({tool => function, args => {--tool read, , --p 1}})", ""},
      {R"({tool => function, args => {--tool read,, --p 1}})", R"(use:read {"p":1})"},
      {R"({tool => function, args => {--p 1}})", ""},
      {R"({tool => function, args => {--tool 5}})", ""},
      {R"({TOOL => function, args => {--tool read}})", ""},
      {"```json\n{tool => function, args => {--tool read --p 1}}\n```", R"(use:read {"p":1})"},
      {R"({tool => function, args => {--tool read --p 1 --p 2 --tool grep}})", R"(use:grep {"p":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(parse_fallback_tool_uses(c.body)), c.calls) << c.body;
  }
}

TEST(FallbackToolCalls, InvokeForms) {
  // Whitespace around the elements is accepted, and parameter text is typed like a flag value, so
  // 20 arrives as a number.
  const auto one = parse_fallback_tool_uses(
      "\n<invoke name=\"read\">\n  <parameter name=\"path\">/tmp/x</parameter>\n  <parameter "
      "name=\"limit\">20</parameter>\n"
      "</invoke>\n");
  EXPECT_EQ(render(one), R"(use:read {"limit":20,"path":"/tmp/x"})");

  // Tags match in either case, and names may be double-quoted, single-quoted or bare. Entities are
  // decoded before typing: the first parameter becomes a quoted JSON string and ends as a<b
  // without quotes. The text [1, starts like an array but does not parse, so it stays a string.
  const auto two = parse_fallback_tool_uses(
      "<INVOKE name='a'><parameter name=k>&quot;a&lt;b&quot;</parameter></INVOKE><invoke name=\"b\">"
      "<parameter name=\"o\">{\"k\": 1}</parameter><parameter name=\"l\">[1,</parameter></invoke>");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(render(two), R"(use:a {"k":"a<b"} | use:b {"l":"[1,","o":{"k":1}})");
  EXPECT_EQ(id_number(two[1]), id_number(two[0]) + 1);

  // A stray word fails the whole body, but the counter advanced for the element parsed before it.
  const std::string before = create_fallback_tool_use_id();
  EXPECT_TRUE(parse_fallback_tool_uses("<invoke name=\"a\"></invoke> word <invoke name=\"b\"></invoke>").empty());
  const std::string after = create_fallback_tool_use_id();
  // If before took n, the discarded first element took n+1 and after takes n+2, so the second
  // element never drew an id.
  EXPECT_EQ(std::stoull(after.substr(18)), std::stoull(before.substr(18)) + 2);

  // Text beside a parameter or an attribute other than name rejects the form; neither is silently
  // ignored.
  EXPECT_TRUE(parse_fallback_tool_uses("<invoke name=\"a\">x<parameter name=\"p\">1</parameter></invoke>").empty());
  EXPECT_TRUE(parse_fallback_tool_uses("<invoke name=\"x\" id=\"1\"></invoke>").empty());
  EXPECT_TRUE(parse_fallback_tool_uses("").empty());
  EXPECT_EQ(render(parse_fallback_tool_uses("<invoke name=\"&amp;lt;\"></invoke>")), "use:&lt; {}");
}

TEST(FallbackToolCalls, Values) {
  // Blank text gives an empty string and surrounding spaces are trimmed. The form 1e5 stays a
  // string although JSON would accept it as a number, and a lone quote stays text because it does
  // not parse.
  const std::pair<const char*, json> cases[] = {
      {"  ", ""},
      {"5", 5},
      {"-2.5", -2.5},
      {"01", "01"},
      {"1e5", "1e5"},
      {"+1", "+1"},
      {".5", ".5"},
      {"true", true},
      {"null", nullptr},
      {"\"", "\""},
      {"\"q\"", "q"},
      {"[1,", "[1,"},
      {"{\"a\":[1]}", json{{"a", {1}}}},
      {" x y ", "x y"},
      {"&amp;lt;", "&lt;"},
      {"&quot;a&quot;", "a"},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_fallback_tool_value(text), value) << text;
  // Numeric entities such as &#39; are left alone. Replacing &amp; last means that &amp;lt;
  // becomes &lt; and is not decoded a second time to a bare bracket.
  EXPECT_EQ(decode_tool_call_text("&quot;&apos;&lt;&gt;&amp;&#39;"), "\"'<>&&#39;");
  EXPECT_EQ(pick_attribute_value({std::nullopt, std::string_view(""), std::string_view("bare")}), "bare");
  EXPECT_EQ(pick_attribute_value({std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
}

// Starts from EndTurn so that a switch to ToolUse, or its absence, shows in the result.
ai::Message assistant_text(std::vector<ai::ContentBlock> blocks) {
  return ai::Message::assistant(std::move(blocks), ai::StopReason::EndTurn);
}

TEST(NormalizeAssistantToolCalls, SplitsTextAroundWrappers) {
  const std::string valid = "[TOOL_CALL]{tool => function, args => {--tool read --p 1}}[/TOOL_CALL]";
  // The wrapper inside the thinking block is complete, yet it must not become a call. In the text
  // block the malformed wrapper is kept word for word as a block of its own, between "A " and " B
  // ", and no empty text block follows the last call.
  auto m = normalize_assistant_tool_calls(
      assistant_text({ai::ContentBlock::thinking("[TOOL_CALL]{tool => function, args => {--tool x}}[/TOOL_CALL]"),
                      ai::ContentBlock::text("A [TOOL_CALL]bad[/TOOL_CALL] B " + valid)}));
  const auto& a = std::get<ai::Message::Assistant>(m.value);
  EXPECT_EQ(a.stop_reason, ai::StopReason::ToolUse);
  EXPECT_EQ(render(a.content), R"(other | text:A  | text:[TOOL_CALL]bad[/TOOL_CALL] | text: B  | use:read {"p":1})");

  // The opening and closing tags may differ in case, and the lone newline between two wrappers
  // survives as a text block.
  auto lf = normalize_assistant_tool_calls(assistant_text(
      {ai::ContentBlock::text("<MINIMAX:TOOL_CALL><invoke name=\"a\"></invoke></minimax:tool_call>\n" + valid)}));
  EXPECT_EQ(render(std::get<ai::Message::Assistant>(lf.value).content), "use:a {} | text:\n | use:read {\"p\":1}");

  auto lower = normalize_assistant_tool_calls(
      assistant_text({ai::ContentBlock::text("[tool_call]{tool => function, args => {--tool ls}}[/tool_call]")}));
  EXPECT_EQ(render(std::get<ai::Message::Assistant>(lower.value).content), "use:ls {}");
}

TEST(NormalizeAssistantToolCalls, UnchangedCases) {
  const std::string valid = "[TOOL_CALL]{tool => function, args => {--tool read}}[/TOOL_CALL]";
  // One structured tool_use block is enough to turn recovery off, even though the text beside it
  // holds a valid wrapper.
  const ai::Message structured = ai::Message::assistant(
      {ai::ContentBlock::text(valid), ai::ContentBlock::tool_use("t", "x", json::object())}, ai::StopReason::EndTurn);
  EXPECT_EQ(normalize_assistant_tool_calls(structured), structured);
  // A malformed wrapper, an unclosed one and an empty text yield no call, so the blocks are not
  // even split and the stop reason stays EndTurn.
  const ai::Message nothing = assistant_text(
      {ai::ContentBlock::text("x [TOOL_CALL]bad[/TOOL_CALL] y"),
       ai::ContentBlock::text("[TOOL_CALL]{tool => function, args => {--tool read}}"), ai::ContentBlock::text("")});
  EXPECT_EQ(normalize_assistant_tool_calls(nothing), nothing);
}

TEST(NormalizeJsonValue, SortsNestedObjects) {
  json built = json::object();
  // The inner object sits in an array, so sorting has to descend through arrays as well as
  // objects.
  built["b"] = json::array({json{{"z", 1}, {"y", 2}}});
  built["a"] = 1;
  EXPECT_EQ(base::json::dump_compact(normalize_json_value(built)), R"({"a":1,"b":[{"y":2,"z":1}]})");
  EXPECT_EQ(normalize_json_value(json::parse(R"({"q":2,"p":1})")),
            normalize_json_value(json::parse(R"({"p":1,"q":2})")));
}

}  // namespace
}  // namespace quorvane::agent::agent_loop

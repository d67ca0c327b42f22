/*
 * Checks the tool contract from both sides: the defaults a minimal Tool inherits, the exact JSON
 * text written for results, and what read_tool_result accepts or refuses. Reading is driven by a
 * table of JSON texts paired with the expected error message, followed by a closer look at the
 * values of two successful reads.
 */
#include "tools/types.hpp"

#include <gtest/gtest.h>

namespace quorvane::tools {
namespace {

namespace bj = base::json;

// Overrides just the pure virtual methods, so what the Defaults test sees comes from the base
// class.
class Bare : public Tool {
 public:
  std::string_view name() const override { return "bare"; }
  std::string_view description() const override { return "d"; }
  nlohmann::json parameters() const override { return nlohmann::json::object(); }
  ToolResult execute(nlohmann::json, std::optional<base::CancellationToken>, const UpdateCallback*) const override {
    return ToolResult::text("");
  }
};

TEST(ToolContract, Defaults) {
  Bare t;
  EXPECT_FALSE(t.deferred());
  EXPECT_TRUE(t.tags().empty());
  EXPECT_FALSE(t.prompt_snippet());
  EXPECT_FALSE(t.prompt_guidelines());
}

TEST(ToolResultJson, Written) {
  // Comparing whole strings works because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(bj::dump_compact(to_json(ToolResult::error("x"))),
            R"({"content":[{"text":"x","type":"text"}],"is_error":true})");
  EXPECT_EQ(bj::dump_compact(to_json(ToolResult::text(""))),
            R"({"content":[{"text":"","type":"text"}],"is_error":false})");
  ToolResult img{{ToolContent{ToolContent::Image{"QUJD", "image/png"}}}, false};
  EXPECT_EQ(bj::dump_compact(to_json(img)),
            R"({"content":[{"data":"QUJD","media_type":"image/png","type":"image"}],"is_error":false})");
  nlohmann::json src;
  to_json(src, BlockSource::PolicyDeny);
  EXPECT_EQ(src, "policy_deny");
}

TEST(ToolResultJson, Read) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Unknown keys such as "meta" are ignored in an object, but a surplus array element is an error:
  // [[], false, 1] has three elements for two fields. [[]] reads because is_error may be left out
  // at the end.
  const Case cases[] = {
      {R"({"content": []})", nullptr},
      {R"({"content": [], "is_error": false, "meta": 1})", nullptr},
      {R"([[{"type":"text","text":"a"}], true])", nullptr},
      {R"([[]])", nullptr},
      {R"({"content": [{"type": "image", "data": "x"}]})", "missing field `media_type`"},
      {R"({"content": [{"type": "audio"}]})", "unknown variant `audio`, expected `text` or `image`"},
      {R"({"is_error": true})", "missing field `content`"},
      {R"({"content": [], "content": []})", "duplicate field `content`"},
      {R"({"content": [], "is_error": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"content": [], "is_error": null})", "invalid type: null, expected a boolean"},
      {R"({"content": {}})", "invalid type: map, expected a sequence"},
      {R"({"content": [{"text": "a"}]})", "missing field `type`"},
      {R"({"content": [5]})", "invalid type: integer `5`, expected internally tagged enum ToolContent"},
      {R"({"content": [{"type": "text", "text": 1}]})", "invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct ToolResult"},
      {R"([[], false, 1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // Parsed as a document so that the repeated "content" key survives to be reported.
    auto doc = bj::parse_doc(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    auto r = read_tool_result(*doc);
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    } else {
      // Has to be fatal, because the next line calls error(), which is valid only without a value.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // The parsed document is a temporary that ends with this statement; the result owns its strings
  // and stays usable. The item's extra key "x" is ignored.
  auto r = read_tool_result(*bj::parse_doc(
      R"({"content": [{"type":"text","text":"hi"},{"type":"image","data":"d","media_type":"image/gif","x":1}], "is_error": true})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_error);
  ASSERT_EQ(r->content.size(), 2u);
  EXPECT_EQ(std::get<ToolContent::Text>(r->content[0].value).text, "hi");
  EXPECT_EQ(std::get<ToolContent::Image>(r->content[1].value).media_type, "image/gif");
  auto arr = read_tool_result(*bj::parse_doc(R"([[{"type":"text","text":"a"}], true])"));
  EXPECT_TRUE(arr->is_error);
}

}  // namespace
}  // namespace quorvane::tools

/*
 * Checks the JSON declarations built from a tool, and the registry's lookup, replacement and
 * listings, by comparing exact dumps and lists of names. A fake tool with fixed answers takes the
 * place of real ones; its two flags choose whether it is deferred and whether it has tags and
 * prompt texts. Since the registry promises no particular iteration order, most listings are
 * compared through a sorting helper, while the final check leaves them unsorted to pin down their
 * relative order.
 */
#include "tools/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::tools {
namespace {

namespace bj = base::json;

class FakeTool : public Tool {
 public:
  FakeTool(std::string name, bool deferred, bool extras, std::string description = "d")
      : name_(std::move(name)), description_(std::move(description)), deferred_(deferred), extras_(extras) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  // The extra "x-custom" key shows in the dumps that a tool's schema is carried over whole.
  nlohmann::json parameters() const override { return {{"type", "object"}, {"x-custom", 1}}; }
  bool deferred() const override { return deferred_; }
  std::vector<std::string_view> tags() const override {
    if (!extras_) return {};
    return {"b", "a"};
  }
  std::optional<std::string_view> prompt_snippet() const override {
    if (!extras_) return std::nullopt;
    return "snip";
  }
  std::optional<std::vector<std::string_view>> prompt_guidelines() const override {
    if (!extras_) return std::nullopt;
    // An empty list is still a value: the declaration then has "prompt_guidelines":[], whereas
    // nullopt leaves the key out.
    return std::vector<std::string_view>{};
  }
  ToolResult execute(nlohmann::json, std::optional<base::CancellationToken>, const UpdateCallback*) const override {
    return ToolResult::text(description_);
  }

 private:
  std::string name_, description_;
  bool deferred_, extras_;
};

// at() throws on a schema without a name, so such an entry fails the test instead of being
// skipped.
std::vector<std::string> names(const std::vector<nlohmann::json>& schemas) {
  std::vector<std::string> out;
  for (const auto& s : schemas) out.push_back(s.at("name").get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ToolToSchema, Declarations) {
  EXPECT_EQ(
      bj::dump_compact(tool_to_schema(FakeTool("plain", false, false))),
      R"({"deferred":false,"description":"d","input_schema":{"type":"object","x-custom":1},"name":"plain","tags":[]})");
  // Object keys come out sorted, but the tags stay in the tool's own order, "b" before "a".
  EXPECT_EQ(bj::dump_compact(tool_to_schema(FakeTool("rich", true, true))),
            R"({"deferred":true,"description":"d","input_schema":{"type":"object","x-custom":1},"name":"rich",)"
            R"("prompt_guidelines":[],"prompt_snippet":"snip","tags":["b","a"]})");
  EXPECT_EQ(bj::dump_compact(to_tool_schema(tool_to_schema(FakeTool("rich", true, true)))),
            R"({"description":"d","input_schema":{"type":"object","x-custom":1},"name":"rich"})");
}

TEST(ToolRegistry, EmptyAndReplacement) {
  ToolRegistry empty;
  EXPECT_TRUE(empty.to_schemas().empty());
  EXPECT_TRUE(empty.to_static_schemas().empty());
  EXPECT_TRUE(empty.to_deferred_schemas().empty());
  EXPECT_EQ(empty.get("read"), nullptr);

  ToolRegistry r;
  // The two "read" tools differ only in their description, which is how the checks below tell
  // which one stayed.
  r.register_all({std::make_shared<FakeTool>("read", false, false, "first"),
                  std::make_shared<FakeTool>("read", false, false, "second"),
                  std::make_shared<FakeTool>("ocr", true, true), std::make_shared<FakeTool>("ls", false, false)});
  ASSERT_NE(r.get("read"), nullptr);
  EXPECT_EQ((*r.get("read"))->description(), "second");
  // Names match by exact case.
  EXPECT_EQ(r.get("Read"), nullptr);
  EXPECT_EQ(names(r.to_schemas()), (std::vector<std::string>{"ls", "ocr", "read"}));
  EXPECT_EQ(names(r.to_static_schemas()), (std::vector<std::string>{"ls", "read"}));
  EXPECT_EQ(names(r.to_deferred_schemas()), (std::vector<std::string>{"ocr"}));
  for (const auto& s : r.tool_schemas(SchemaKind::All)) EXPECT_EQ(s.size(), 3u);
  auto typed = r.ai_tool_schemas(SchemaKind::Deferred);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].name, "ocr");
  // The typed form and the three-key JSON form must serialize to the same text.
  EXPECT_EQ(bj::dump_compact(ai::serialize(typed[0])), bj::dump_compact(r.tool_schemas(SchemaKind::Deferred)[0]));

  // Static and deferred lists keep the relative order of the full list.
  std::vector<std::string> all, stat;
  // Both listings come from the unchanged registry, so their orders can be compared directly.
  for (const auto& s : r.to_schemas())
    if (!s["deferred"].get<bool>()) all.push_back(s["name"]);
  for (const auto& s : r.to_static_schemas()) stat.push_back(s["name"]);
  EXPECT_EQ(all, stat);
}

}  // namespace
}  // namespace quorvane::tools

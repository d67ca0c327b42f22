// The declarations of the built-in tools as the registry hands them out.
#include <gtest/gtest.h>

#include "base/json_strict.hpp"
#include "tools/edit.hpp"
#include "tools/glob.hpp"
#include "tools/grep.hpp"
#include "tools/ls.hpp"
#include "tools/preview_file.hpp"
#include "tools/read.hpp"
#include "tools/registry.hpp"
#include "tools/render_ui.hpp"
#include "tools/tool_search.hpp"
#include "tools/write.hpp"

namespace quorvane::tools {
namespace {

// Registers nine tools and checks what a model is told about them. Changing a tool's wording, keys
// or guideline count means updating the values here.
TEST(BuiltInTools, Declarations) {
  ToolRegistry r;
  r.register_all({std::make_shared<ReadTool>("/w"), std::make_shared<WriteTool>("/w"), std::make_shared<EditTool>("/w"),
                  std::make_shared<LsTool>("/w"), std::make_shared<GlobTool>("/w"), std::make_shared<GrepTool>("/w"),
                  std::make_shared<PreviewMediaTool>("/w"), std::make_shared<RenderUiTool>(),
                  std::make_shared<ToolSearchTool>(std::vector<DeferredToolEntry>{})});
  // One row per tool: its registered name, whether a prompt_snippet key exists, and how many
  // guidelines it has.
  struct Expect {
    const char* name;
    bool snippet;
    std::size_t guidelines;  // 0: no key
  };
  const Expect expected[] = {{"read", false, 4},         {"write", false, 0},    {"edit", false, 0},
                             {"ls", false, 1},           {"glob", false, 0},     {"grep", false, 0},
                             {"preview_media", true, 5}, {"render_ui", true, 7}, {"tool_search", false, 0}};
  // One schema for each of the nine registered tools; none is held back as deferred, which the
  // next check confirms.
  EXPECT_EQ(r.to_schemas().size(), 9u);
  EXPECT_TRUE(r.to_deferred_schemas().empty());
  for (const auto& e : expected) {
    const ToolPtr* tool = r.get(e.name);
    // An unknown name gives a null pointer, so the test must stop here before the tool is
    // dereferenced.
    ASSERT_NE(tool, nullptr) << e.name;
    auto decl = tool_to_schema(**tool);
    SCOPED_TRACE(e.name);
    EXPECT_EQ(decl["deferred"], false);
    // The tags key is present even when a tool has none, unlike the prompt keys, which are left
    // out altogether.
    EXPECT_EQ(decl["tags"], nlohmann::json::array());
    EXPECT_EQ(decl.contains("prompt_snippet"), e.snippet);
    EXPECT_EQ(decl.contains("prompt_guidelines"), e.guidelines != 0);
    // Indexing a mutable JSON object with an absent key would insert a null, so the size is read
    // only where the key is expected.
    if (e.guidelines != 0) {
      EXPECT_EQ(decl["prompt_guidelines"].size(), e.guidelines);
    }
    EXPECT_EQ(decl["input_schema"]["type"], "object");
  }
  // Compared as a whole string, so a changed word, a new key or different escaping fails the test.
  // The object keys appear in alphabetical order.
  EXPECT_EQ(
      base::json::dump_compact(tool_to_schema(**r.get("glob"))),
      R"J({"deferred":false,"description":"Find files matching a glob pattern (e.g. \"**/*.ts\", \"src/**/*.tsx\"). )J"
      R"J(Returns up to 200 matching file paths.","input_schema":{"properties":{"path":{"description":"Directory )J"
      R"J(to search in (default: working directory)","type":"string"},"pattern":{"description":"Glob pattern to )J"
      R"J(match (e.g. \"**/*.ts\")","type":"string"}},"required":["pattern"],"type":"object"},"name":"glob","tags":[]})J");
  // Both parameters of ls are optional, and the schema then has no "required" key at all rather
  // than an empty list.
  EXPECT_EQ(
      base::json::dump_compact((*r.get("ls"))->parameters()),
      R"J({"properties":{"limit":{"description":"Maximum number of entries to return (default: 500)","type":"integer"},)J"
      R"J("path":{"description":"Directory to list (default: current working directory)","type":"string"}},"type":"object"})J");
  // An array keeps its written order, so this also pins the order of the names; replace_all is
  // absent because it is optional.
  EXPECT_EQ(base::json::dump_compact((*r.get("edit"))->parameters()["required"]),
            R"(["file_path","old_string","new_string"])");
}

}  // namespace
}  // namespace quorvane::tools

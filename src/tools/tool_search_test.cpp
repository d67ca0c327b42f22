/*
 * Runs ToolSearchTool against small in-memory catalogues and pins down the JSON it answers with:
 * limits, scores, order, outside entries and Chinese queries. Catalogue rows come from entry,
 * search makes a call that has to succeed and parses its single text item, and names reduces the
 * parsed value to the matched names in order. Calls meant to fail go through testing::run
 * directly, because search records a test failure for an error result.
 */
#include "tools/tool_search.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tools/tool_testutil.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::text_of;

// The schema is fixed to {"type":"object"}, which is why that value appears in the exact output
// text checked below.
DeferredToolEntry entry(std::string name, std::string description, std::vector<std::string> tags = {}) {
  return {std::move(name), std::move(description), std::move(tags), {{"type", "object"}}};
}

// Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
// Text that does not parse comes back as null.
json search(const ToolSearchTool& tool, json params) {
  auto r = testing::run(tool, std::move(params));
  EXPECT_FALSE(r.is_error) << text_of(r);
  auto parsed = base::json::parse(text_of(r));
  return parsed ? *parsed : json();
}

std::vector<std::string> names(const json& result) {
  std::vector<std::string> out;
  for (const auto& m : result["matches"]) out.push_back(m["name"]);
  return out;
}

TEST(ToolSearch, QueryErrors) {
  ToolSearchTool tool({});
  EXPECT_EQ(text_of(testing::run(tool, {{"query", "   "}})), "Parameter `query` must not be empty or whitespace-only");
  // U+3000 is the full-width space of Chinese text, so the blank check has to reach beyond ASCII.
  EXPECT_EQ(text_of(testing::run(tool, {{"query", "\u3000\t"}})),
            "Parameter `query` must not be empty or whitespace-only");
  EXPECT_EQ(text_of(testing::run(tool, {{"query", 42}})), "Missing required parameter: query");
  EXPECT_EQ(text_of(testing::run(tool, json::object())), "Missing required parameter: query");
}

TEST(ToolSearch, LimitsAndResultShape) {
  std::vector<DeferredToolEntry> catalogue;
  // Fifteen entries lie between the default limit of 10 and the maximum of 100, so `total` shows
  // whether the list was cut.
  for (int i = 0; i < 15; ++i) catalogue.push_back(entry(fmt::format("mail_{:02}", i), "mail things"));
  ToolSearchTool tool(catalogue);
  struct Case {
    json limit;
    std::size_t effective, total;
  };
  // 0 is raised to 1 and 250 lowered to 100, while -3, 2.5, 5.0 and "5" fall back to 10. `total`
  // counts the matches returned, not those found: limit 7 gives 7 of 15.
  const Case cases[] = {{json(), 10, 10}, {0, 1, 1},     {250, 100, 15}, {100, 100, 15}, {-3, 10, 10},
                        {2.5, 10, 10},    {5.0, 10, 10}, {"5", 10, 10},  {7, 7, 7}};
  for (const auto& c : cases) {
    json params = {{"query", "  Mail "}};
    if (!c.limit.is_null()) params["limit"] = c.limit;
    auto r = search(tool, params);
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(r["limit"], c.effective);
    EXPECT_EQ(r["total"], c.total);
    EXPECT_EQ(r["matches"].size(), c.total);
    EXPECT_EQ(r["query"], "Mail");
  }
  auto text = text_of(testing::run(tool, {{"query", "mail"}, {"limit", 1}}));
  EXPECT_EQ(text, R"({"limit":1,"matches":[{"description":"mail things","input_schema":{"type":"object"},)"
                  R"("name":"mail_00","score":5,"tags":[]}],"query":"mail","total":1})");
}

TEST(ToolSearch, ScoringAndOrder) {
  ToolSearchTool tool({entry("send_email", "Send an email", {"Mail", "SMTP"}), entry("send_sms", "Send a text message"),
                       entry("alpha", "email helper"), entry("Zeta", "email helper"),
                       entry("calendar", "events", {"email"})});
  auto r = search(tool, {{"query", "Send  EMAIL send"}});
  // send_sms contains "send" but not "email", so an entry has to match every token to be listed.
  EXPECT_EQ(names(r), (std::vector<std::string>{"send_email"}));
  // The tokens are send and email, worth 5 each for this entry; the repeated send adds nothing, so
  // the score is 5 + 5 = 10.
  EXPECT_EQ(r["matches"][0]["score"], 10);
  EXPECT_EQ(r["matches"][0]["tags"], json({"Mail", "SMTP"}));
  EXPECT_EQ(search(tool, {{"query", "send email"}})["matches"], r["matches"]);
  // Equal scores are ordered by name bytes: upper case first.
  auto helpers = search(tool, {{"query", "email"}});
  EXPECT_EQ(names(helpers), (std::vector<std::string>{"send_email", "Zeta", "alpha", "calendar"}));
  EXPECT_EQ(helpers["matches"][3]["score"], 1);
  EXPECT_EQ(search(tool, {{"query", "smtp"}})["matches"][0]["score"], 1);
  // Punctuation pieces are tokens too.
  auto q = search(tool, {{"query", "?"}});
  EXPECT_EQ(q["total"], 0);
  ToolSearchTool questions({entry("what?", "x"), entry("plain", "no question")});
  EXPECT_EQ(names(search(questions, {{"query", "?"}})), (std::vector<std::string>{"what?"}));
}

TEST(ToolSearch, ExternalDeferredEntries) {
  ToolSearchTool tool({entry("ocr", "Recognise text in images", {"image"})});
  json external = json::array({
      {{"name", "ocr"}, {"description", "image text from the front end"}, {"input_schema", json()}},
      {{"name", "image_resize"}, {"description", "resize an image"}, {"input_schema", json()}, {"extra", 1}},
      json::array({"image_crop", "crop an image", {"img"}, {{"type", "object"}}}),
      {{"name", "image_resize"}, {"description", "second copy"}, {"input_schema", {{"type", "object"}}}},
  });
  // The catalogue's own ocr wins over the external one of the same name. A null schema and the
  // unknown key "extra" are both accepted.
  auto r = search(tool, {{"query", "image"}, {"external_deferred", external}});
  // Equal scores by name; the two external entries of one name both stay, in the order given.
  EXPECT_EQ(names(r), (std::vector<std::string>{"image_crop", "image_resize", "image_resize", "ocr"}));
  EXPECT_EQ(r["matches"][3]["description"], "Recognise text in images");
  EXPECT_TRUE(r["matches"][1]["input_schema"].is_null());
  EXPECT_EQ(r["matches"][2]["description"], "second copy");

  // One unreadable entry makes the whole array count for nothing.
  const json bad_cases[] = {
      json::array({{{"name", "image_x"}, {"description", "d"}}}),
      json::array({{{"name", "image_x"}, {"description", "d"}, {"input_schema", json()}, {"tags", json()}}}),
      json::array({{{"name", "image_x"}, {"description", 5}, {"input_schema", json()}}}),
      json::array({"image_x"}),
      json({{"name", "image_x"}}),
  };
  // In order: no input_schema, null tags, a numeric description, a bare string as entry, and an
  // object where the array belongs. The call still succeeds and searches the catalogue alone.
  for (const auto& bad : bad_cases) {
    EXPECT_EQ(names(search(tool, {{"query", "image"}, {"external_deferred", bad}})), std::vector<std::string>{"ocr"})
        << bad.dump();
  }
}

TEST(ToolSearch, ChineseQueries) {
  // The description has other characters between 发送 and 邮件, so the query 发送邮件 is no substring of
  // it and matches only once it is split into words.
  ToolSearchTool tool({entry("send_email", "发送电子邮件给联系人", {"邮件"}), entry("weather", "查询天气预报"),
                       entry("calendar", "创建日历事件")});
  // Segmentation boundaries follow the dictionary; only check that a Chinese query finds the right tool.
  EXPECT_EQ(names(search(tool, {{"query", "发送邮件"}})), (std::vector<std::string>{"send_email"}));
  EXPECT_EQ(names(search(tool, {{"query", "天气预报"}})), (std::vector<std::string>{"weather"}));
  EXPECT_EQ(names(search(tool, {{"query", "创建 日历"}})), (std::vector<std::string>{"calendar"}));
  auto toks = tool_search::tokens("Send  EMAIL 发送邮件 send");
  // Two English tokens plus at least one Chinese token; the exact number depends on the
  // segmentation.
  ASSERT_GE(toks.size(), 3u);
  EXPECT_EQ(toks[0], "send");
  EXPECT_EQ(toks[1], "email");
  EXPECT_EQ(std::count(toks.begin(), toks.end(), "send"), 1);
}

TEST(ToolSearch, Declaration) {
  ToolSearchTool tool({});
  // The size is in bytes and pins the description, so an edit that changes its length must update
  // this number.
  EXPECT_EQ(tool.description().size(), 545u);
  EXPECT_EQ(
      base::json::dump_compact(tool.parameters()["properties"]["limit"]),
      R"({"description":"Maximum number of matches to return. Defaults to 10.","maximum":100,"minimum":1,"type":"integer"})");
  // The search tool has to be declared up front, since deferred tools are found through it.
  EXPECT_FALSE(tool.deferred());
}

}  // namespace
}  // namespace quorvane::tools

/*
 * Checks the front matter and Python block parsers and the skill builders on in-memory text; paths
 * are plain values and no file is opened. Most tests walk a table of inputs with expected results
 * and print the input on failure, so a new case is usually one more row. The lower-level value and
 * block rules come first, then whole skills built through a small helper, then scalar cleaning and
 * the two Python sections. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "skills/loader.hpp"

namespace quorvane::skills::loader {
namespace {

using types::SkillSource;

// Pins the name rule that build_skill_from_parsed applies: lower-case ASCII letters, digits and
// single inner hyphens pass, and a leading digit is fine. Empty names, hyphens at either end,
// doubled hyphens, upper case and other characters fail.
TEST(SkillName, Rule) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},    {"a1", true},  {"pdf-tools", true}, {"1password", true}, {"a-b-c", true}, {"0", true},
      {"", false},    {"-a", false}, {"a-", false},       {"a--b", false},     {"Abc", false},  {"a_b", false},
      {"a b", false}, {"é", false},  {"a.b", false},      {"-", false},
  };
  for (const auto& c : cases) {
    // The quotes around the printed name make an empty one visible in the failure message.
    EXPECT_EQ(types::is_valid_skill_name(c.name), c.valid) << '"' << c.name << '"';
  }
}

// Covers the choice between string, boolean and integer, with both 64-bit limits and the first
// value beyond each.
TEST(FrontmatterValue, Typing) {
  using V = FrontmatterValue;
  struct Case {
    const char* in;
    V want;
  };
  const Case cases[] = {
      {"", V{std::string("")}},
      {"+", V{std::string("+")}},
      {"-", V{std::string("-")}},
      {"true", V{true}},
      {"false", V{false}},
      {"True", V{std::string("True")}},
      {"FALSE", V{std::string("FALSE")}},
      {"007", V{std::int64_t{7}}},
      {"+42", V{std::int64_t{42}}},
      {"-42", V{std::int64_t{-42}}},
      {"9223372036854775807", V{std::numeric_limits<std::int64_t>::max()}},
      {"-9223372036854775808", V{std::numeric_limits<std::int64_t>::min()}},
      {"9223372036854775808", V{std::string("9223372036854775808")}},
      {"-9223372036854775809", V{std::string("-9223372036854775809")}},
      {"1.5", V{std::string("1.5")}},
      {"1e3", V{std::string("1e3")}},
      {"1_000", V{std::string("1_000")}},
      {"+-1", V{std::string("+-1")}},
      {"\"quoted\"", V{std::string("quoted")}},
      {"\"\"", V{std::string("")}},
      {"\"a\\\"b\"", V{std::string("a\\\"b")}},
      {"\"\"x\"\"", V{std::string("\"x\"")}},
      {"\"", V{std::string("\"")}},
      {"\"open", V{std::string("\"open")}},
      {"'single'", V{std::string("'single'")}},
      {"\"true\"", V{std::string("true")}},
      {"a: b", V{std::string("a: b")}},
  };
  for (const auto& c : cases) {
    // The comparison includes the held type, so a quoted "true" giving a boolean would fail here
    // even though the text looks the same.
    EXPECT_EQ(parse_frontmatter_value(c.in), c.want) << c.in;
  }
}

// Fixes where a block begins and ends. The opening line must be exactly three hyphens at the very
// start, so a leading space, a byte order mark or a trailing space leaves the text untouched; the
// closing line only has to start with them.
TEST(Frontmatter, BlockRecognition) {
  struct Case {
    const char* text;
    bool has_fields;
    const char* body;
  };
  const Case cases[] = {
      // LF and CRLF give the same fields and body.
      {"---\nname: x\n---\n\nBody text\n", true, "Body text"},
      {"---\r\nname: x\r\n---\r\n\r\nBody text\r\n", true, "Body text"},
      // Two hyphen lines in a row: no block, whole text unchanged.
      {"---\n---\nname: x\n", false, "---\n---\nname: x\n"},
      // A key line between them makes the block valid.
      {"---\nname: x\n---\nrest", true, "rest"},
      // Opening without closing: empty map, untrimmed whole text.
      {"---\nname: x\n  body  \n", false, "---\nname: x\n  body  \n"},
      // Closing line with text after the hyphens: the body starts with it.
      {"---\nname: x\n--- tail\nmore", true, "tail\nmore"},
      {"---\nname: x\n----\nmore", true, "-\nmore"},
      // Not an opening line.
      {"----\nname: x\n---\n", false, "----\nname: x\n---\n"},
      {"---", false, "---"},
      {" ---\nname: x\n---\n", false, " ---\nname: x\n---\n"},
      {"\xEF\xBB\xBF---\nname: x\n---\n", false, "\xEF\xBB\xBF---\nname: x\n---\n"},
      {"--- \nname: x\n---\n", false, "--- \nname: x\n---\n"},
      {"", false, ""},
      // Body trimmed of Unicode white space (U+3000, U+00A0).
      {"---\nname: x\n---\n\xE3\x80\x80 hi \xC2\xA0\n", true, "hi"},
  };
  for (const auto& c : cases) {
    auto p = parse_frontmatter(c.text);
    // Looks only at whether there are fields, so a valid block without keys cannot be told from no
    // block in this table. That case is checked separately below.
    EXPECT_EQ(!p.fields.empty(), c.has_fields) << c.text;
    EXPECT_EQ(p.body, c.body) << c.text;
  }
  // Empty front matter: a block that closes on the line right after a blank line.
  auto empty = parse_frontmatter("---\n\n---\nbody");
  // No fields alone would also fit unrecognised text; the body without its hyphen lines is what
  // proves the block was found.
  EXPECT_TRUE(empty.fields.empty());
  EXPECT_EQ(empty.body, "body");
}

TEST(Frontmatter, Lines) {
  auto p = parse_frontmatter(
      "---\n"
      "description: first\n"
      "no colon here\n"
      "  url :  http://x:80/y  \n"
      ": empty key\n"
      "description: second\n"
      "Name: upper\n"
      "\tcount\t: 3\n"
      "---\n");
  // The later of two description lines wins.
  EXPECT_EQ(p.fields.at("description"), FrontmatterValue{std::string("second")});
  // Only the first colon separates, so the scheme and port colons stay in the value.
  EXPECT_EQ(p.fields.at("url"), FrontmatterValue{std::string("http://x:80/y")});
  // A line starting with a colon is stored under the empty key rather than skipped.
  EXPECT_EQ(p.fields.at(""), FrontmatterValue{std::string("empty key")});
  EXPECT_EQ(p.fields.at("Name"), FrontmatterValue{std::string("upper")});
  EXPECT_EQ(p.fields.at("count"), FrontmatterValue{std::int64_t{3}});
  // Keys are case-sensitive: "Name" does not answer to "name".
  EXPECT_FALSE(p.fields.contains("name"));
  // Six lines contain a colon and description occurs twice, which leaves five keys. The line
  // without a colon adds nothing.
  EXPECT_EQ(p.fields.size(), 5u);
  EXPECT_EQ(p.body, "");
}

// Builds a project skill with its content kept. The fallback is passed separately and is not
// worked out from the path, so tests can change it alone.
std::optional<types::Skill> build(const std::string& text, bool alias = false, std::string_view fallback = "dir-name") {
  return build_skill_from_raw(text, "/r/dir-name/SKILL.md", fallback, SkillSource::Project, alias, true);
}

TEST(BuildSkill, NameAndDescription) {
  struct Case {
    const char* text;
    std::optional<std::string> name;  // nullopt: no skill
  };
  // Separates the two ways a name can be unsuitable: 42 and true are not strings and give the
  // fallback, while an empty, single-quoted or badly formed string is used and then rejected.
  // Front matter removes double quotes only.
  const Case cases[] = {
      {"no front matter", "dir-name"},
      {"---\nname: other\n---\n", "other"},
      {"---\nname: \"quoted\"\n---\n", "quoted"},
      {"---\nname: 'single'\n---\n", std::nullopt},
      {"---\nname:\n---\n", std::nullopt},
      {"---\nname: 42\n---\n", "dir-name"},
      {"---\nname: true\n---\n", "dir-name"},
      {"---\nname: Bad_Name\n---\n", std::nullopt},
      {"---\n---\nname: other\n", "dir-name"},
  };
  for (const auto& c : cases) {
    auto s = build(c.text);
    // Stops the test on a mismatch, so the expected name read below is known to exist whenever a
    // skill was built.
    ASSERT_EQ(s.has_value(), c.name.has_value()) << c.text;
    if (s) {
      EXPECT_EQ(s->name, *c.name) << c.text;
    }
  }
  // The fallback has to pass the same name rule.
  EXPECT_FALSE(build("text", false, "Upper").has_value());

  auto s = build("---\ndescription: one\ndescription: \"two: 2\"\n---\nBody\n");
  ASSERT_TRUE(s);
  // One value shows three rules together: the last duplicate wins, the split is at the first
  // colon, and the double quotes are removed.
  EXPECT_EQ(s->description, "two: 2");
  EXPECT_EQ(s->content, "Body");
  EXPECT_EQ(s->path, "/r/dir-name/SKILL.md");
  EXPECT_EQ(s->source, SkillSource::Project);
  // 12 is read as an integer, so it is not taken as text and the description stays empty.
  EXPECT_EQ(build("---\ndescription: 12\n---\n")->description, "");
}

TEST(BuildSkill, DisableAutoInvocation) {
  struct Case {
    const char* front;
    bool alias;
    bool want;
  };
  // Only an unquoted, lower-case true switches the flag on. The alias counts when it is allowed
  // and the main key is missing; a main key of false or even "maybe" is present, so the alias is
  // not consulted.
  const Case cases[] = {
      {"disable-auto-invocation: true", false, true},
      {"disable-auto-invocation: \"true\"", false, false},
      {"disable-auto-invocation: True", false, false},
      {"disable-auto-invocation: 1", false, false},
      {"disable-auto-invocation: yes", false, false},
      {"disable-model-invocation: true", false, false},
      {"disable-model-invocation: true", true, true},
      {"disable-auto-invocation: false\ndisable-model-invocation: true", true, false},
      {"disable-auto-invocation: maybe\ndisable-model-invocation: true", true, false},
      {"other: true", true, false},
  };
  for (const auto& c : cases) {
    // These texts have no name, so the helper's fallback supplies a valid one and a skill is
    // expected in each row.
    auto s = build(std::string("---\n") + c.front + "\n---\n", c.alias);
    ASSERT_TRUE(s) << c.front;
    EXPECT_EQ(s->disable_auto_invocation, c.want) << c.front << " alias=" << c.alias;
  }
}

// Runs the same text with include_body on and off. The Python block sits in the body, below the
// closing line, so both results depend on that one switch.
TEST(BuildSkill, SwitchesForDiscovery) {
  const std::string text = "---\nname: x\n---\nBody\npython_tools:\n- package: black\n";
  auto full = build_skill_from_frontmatter_raw(text, "p", "x", SkillSource::User, false, true);
  ASSERT_TRUE(full);
  // The kept content still includes the Python block; only the newline at the end is trimmed.
  EXPECT_EQ(full->content, "Body\npython_tools:\n- package: black");
  EXPECT_EQ(full->python_runtime.tools.size(), 1u);
  auto summary = build_skill_from_frontmatter_raw(text, "p", "x", SkillSource::User, false, false);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->content, "");
  EXPECT_TRUE(summary->python_runtime.tools.empty());
  // Invalid UTF-8 in the path is replaced.
  auto lossy = build_skill_from_raw("", std::string("/r/a\xFF/SKILL.md"), "a", SkillSource::User, false, true);
  ASSERT_TRUE(lossy);
  // The byte FF is not valid UTF-8 and becomes U+FFFD, written here as EF BF BD. The empty text is
  // no obstacle, because the fallback provides the name.
  EXPECT_EQ(lossy->path, "/r/a\xEF\xBF\xBD/SKILL.md");
}

TEST(CleanScalar, Cases) {
  // The double quotes go first, which exposes the single ones to the next step.
  EXPECT_EQ(clean_scalar("  \"'x'\"  "), "x");
  // The pass for double quotes meets a single quote and removes nothing, and it is not repeated
  // once the single quotes are gone.
  EXPECT_EQ(clean_scalar("'\"x\"'"), "\"x\"");
  // Repeated quotes are all removed, unlike in parse_frontmatter_value, which takes off one pair.
  EXPECT_EQ(clean_scalar("\"\"x\"\""), "x");
  EXPECT_EQ(clean_scalar("\" x \""), " x ");  // not trimmed again
  EXPECT_EQ(clean_scalar("\"\""), "");
  auto kv = parse_key_value("  package :  \"black\" ");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->first, "package");
  EXPECT_EQ(kv->second, "black");
  EXPECT_FALSE(parse_key_value("black").has_value());
  // The rest after the first colon is the value, further colons included.
  EXPECT_EQ(parse_key_value("a: b: c")->second, "b: c");
}

using Tools = std::vector<types::SkillPythonTool>;
using Scripts = std::vector<types::SkillPythonScript>;

TEST(PythonBlocks, Tools) {
  struct Case {
    const char* body;
    Tools want;
  };
  // An item without a package, such as "- black", is dropped. Two package lines without dashes
  // share one entry, so b replaces a. An executable of two quoted spaces is still blank after
  // cleaning and gives way to the package name. A header with extra text after it opens no
  // section.
  const Case cases[] = {
      {"python_tools:\n- package: black\n  executable: blk\n- package: ruff\n", {{"black", "blk"}, {"ruff", "ruff"}}},
      {"python_tools:\n- executable: only\n", {}},
      {"python_tools:\n- package: yt-dlp\n  name: ytdl\n", {{"yt-dlp", "ytdl"}}},
      {"python_tools:\n- black\n- package: ruff\n", {{"ruff", "ruff"}}},
      {"python_tools:\npackage: a\npackage: b\n", {{"b", "b"}}},
      {"python_tools:\n- package: a\n  executable: \"  \"\n", {{"a", "a"}}},
      {"package: before-header\npython_tools:\n- package: a\n", {{"a", "a"}}},
      {"python_tools: extra\n- package: a\n", {}},
      {"  python_tools:  \n  # comment\n\n  - package: 'pkg'\n", {{"pkg", "pkg"}}},
      {"python_tools:\n- package: a\npython_scripts:\n- package: b\npython_tools:\n- package: c\n",
       {{"a", "a"}, {"c", "c"}}},
  };
  for (const auto& c : cases) {
    // Entries are compared in order, with the executable already filled in from the package where
    // it was missing.
    EXPECT_EQ(parse_python_runtime(c.body).tools, c.want) << c.body;
  }
}

TEST(PythonBlocks, Scripts) {
  struct Case {
    const char* body;
    Scripts want;
  };
  // Covers the inline, single-value and indented list forms. In the inline form the trailing comma
  // leaves an empty piece that is dropped. The value '"q"' loses its single quotes in
  // parse_key_value and its double quotes in a second cleaning, giving q.
  const Case cases[] = {
      {"python_scripts:\n- name: conv\n  path: scripts/conv.py\n  requirements: [pandas, \"numpy\", 'x',]\n",
       {{"conv", "scripts/conv.py", {"pandas", "numpy", "x"}}}},
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements: []\n", {{"a", "a.py", {}}}},
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements: pandas, numpy\n", {{"a", "a.py", {"pandas, numpy"}}}},
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements:\n    - pandas\n    - \"numpy\"\n    -  \n",
       {{"a", "a.py", {"pandas", "numpy"}}}},
      // An empty "- " item inside the list is kept as an empty requirement.
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements:\n  - \"\"\n", {{"a", "a.py", {""}}}},
      // A script without a path is dropped at the next item.
      {"python_scripts:\n- name: nopath\n- name: b\n  path: b.py\n", {{"b", "b.py", {}}}},
      // The list flag stays on across comments and blank lines, and a key line turns it off.
      {"python_scripts:\n- name: a\n  requirements:\n  # c\n\n  - r1\n  path: a.py\n", {{"a", "a.py", {"r1"}}}},
      // The next item's "- name:" line is taken as one more requirement; its keys overwrite.
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements:\n    - r1\n- name: b\n  path: b.py\n",
       {{"a", "b.py", {"r1", "name: b"}}}},
      // A line without ":" leaves the flag as it was.
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements:\n  plain\n  - r2\n", {{"a", "a.py", {"r2"}}}},
      // A requirements line replaces the list.
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements:\n  - r1\n  requirements: [r2]\n",
       {{"a", "a.py", {"r2"}}}},
      // Requirement line with no open script is ignored.
      {"python_scripts:\nrequirements:\n- r1\n", {}},
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements: \"[x]\"\n", {{"a", "a.py", {"x"}}}},
      {"python_scripts:\n- name: a\n  path: a.py\n  requirements: '\"q\"'\n", {{"a", "a.py", {"q"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_python_runtime(c.body).scripts, c.want) << c.body;
  }
}

// Text before the first header is ignored, and the "\r" must be gone before headers are compared,
// as they have to match exactly. The second header closes tool a; the end of the text closes
// script s.
TEST(PythonBlocks, CrlfAndMixedSections) {
  auto rt = parse_python_runtime(
      "Intro text\r\npython_tools:\r\n- package: a\r\npython_scripts:\r\n- name: s\r\n  path: s.py\r\n");
  // The outer parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(rt.tools, (Tools{{"a", "a"}}));
  EXPECT_EQ(rt.scripts, (Scripts{{"s", "s.py", {}}}));
}

}  // namespace
}  // namespace quorvane::skills::loader

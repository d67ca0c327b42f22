/*
 * Checks how tool results are shortened, and how oversized or binary ones are replaced before they
 * enter the history. The text rewrites and id cleaning are tested through return values alone,
 * while the PersistTest cases run under a private TMPDIR and inspect the files left there. Those
 * cases build tool_use blocks and results as parallel lists, run the pass, then read the block
 * text back. Sizes sit just around the limits of 100000 characters per result, 200000 per turn and
 * 1500 per preview, so changing a limit or the wording of a note breaks the expectations here.
 */
#include "agent/tool_results.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_testutil.hpp"
#include "base/fs.hpp"
#include "base/temp_dir_testutil.hpp"

namespace quorvane::agent::agent_loop {
namespace {

using namespace testutil;

tools::ToolContent text_item(std::string t) { return tools::ToolContent{tools::ToolContent::Text{std::move(t)}}; }
tools::ToolContent image_item(std::string media) {
  // The payload is fixed because the image check in Rewrites compares the serialized block as one
  // literal; only the media type varies.
  return tools::ToolContent{tools::ToolContent::Image{"QUJD", std::move(media)}};
}

std::string block_json(const ai::UserContentBlock& b) { return base::json::dump_compact(ai::serialize(b)); }

// Reads plain and block content alike as one string. std::get throws when the block is not a
// tool_result, which fails the test.
std::string content_text(const ai::UserContentBlock& b) {
  return std::get<ai::UserContentBlock::ToolResult>(b.value).content.as_text();
}

TEST(MakeToolResult, Rewrites) {
  struct Case {
    const char* name;
    const char* tool;
    tools::ToolResult result;
    std::string expected_text;  // the single text of the block
    bool is_error = false;
  };
  // A blank success becomes the tool's name plus ": success", but a blank error keeps its text.
  // For write and edit, only text after the first line feed triggers the cut: "  Wrote 3 bytes
  // \r\ndetails" becomes the trimmed first line "Wrote 3 bytes", while "Edited\n" stays as it is.
  // The preview and render_ui summaries need a JSON object, so "[1]" passes through unchanged.
  const Case cases[] = {
      {"blank success", "grep", {{text_item(" \n ")}, false}, "grep: success"},
      {"(no output) success", "ls", {{text_item("(no output)"), image_item("image/png")}, false}, "ls: success"},
      {"empty list", "ls", {{}, false}, "(no output)"},
      {"empty list error", "ls", {{}, true}, "(no output)", true},
      {"blank error is kept", "ls", {{text_item("  ")}, true}, "  ", true},
      {"write one line no LF", "write", {{text_item("Wrote 3 bytes")}, false}, "Wrote 3 bytes"},
      {"write two lines", "write", {{text_item("  Wrote 3 bytes  \r\ndetails")}, false}, "Wrote 3 bytes"},
      {"write blank first line", "write", {{text_item("\nlater")}, false}, "write/edit: success"},
      {"edit one line with LF", "edit", {{text_item("Edited\n")}, false}, "Edited\n"},
      {"render_ui without code", "render_ui", {{text_item(R"({"type":"chart"})")}, false}, R"({"type":"chart"})"},
      {"render_ui blank title",
       "render_ui",
       {{text_item(R"({"code":"<b/>","title":"  "})")}, false},
       "render_ui: visual ready"},
      {"render_ui titled",
       "render_ui",
       {{text_item(R"({"code":"x","type":"chart","title":" Sales "})")}, false},
       "render_ui: chart ready: Sales"},
      {"preview_media defaults",
       "preview_media",
       {{text_item(R"({"other":1})")}, false},
       "preview_media: media ready (unknown)"},
      {"preview_file",
       "preview_file",
       {{text_item(R"({"mediaType":"image/png","fileName":"a.png"})")}, false},
       "preview_file: image/png ready (a.png)"},
      {"preview not an object", "preview_file", {{text_item("[1]")}, false}, "[1]"},
      {"other tool untouched", "grep", {{text_item("a\nb")}, false}, "a\nb"},
  };
  for (const auto& c : cases) {
    // The table is const, so the by-value parameter receives a copy and the case stays intact for
    // the checks below.
    auto block = make_tool_result("id1", c.tool, c.result);
    const auto& r = std::get<ai::UserContentBlock::ToolResult>(block.value);
    EXPECT_EQ(r.content.as_text(), c.expected_text) << c.name;
    EXPECT_EQ(r.is_error, c.is_error) << c.name;
    EXPECT_EQ(r.tool_use_id, "id1");
    // Even a single text is expected in list form here; plain strings are not produced for these
    // cases.
    EXPECT_TRUE(std::holds_alternative<ai::ToolResultContent::Blocks>(r.content.value)) << c.name;
  }
  // Both "image/jpg" and an empty media type come out as "image/jpeg", while "image/webp" is kept.
  // The literal also fixes that a successful result carries no error key.
  auto images =
      make_tool_result("i", "grep", {{image_item("image/jpg"), image_item("image/webp"), image_item("")}, false});
  EXPECT_EQ(
      block_json(images),
      R"({"content":[{"source":{"data":"QUJD","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
      R"({"source":{"data":"QUJD","media_type":"image/webp","type":"base64"},"type":"image"},)"
      R"({"source":{"data":"QUJD","media_type":"image/jpeg","type":"base64"},"type":"image"}],"tool_use_id":"i","type":"tool_result"})");
}

TEST(ToolResultIds, Sanitised) {
  // Different characters map to the same '_', so two distinct ids can give the same cleaned name.
  EXPECT_EQ(sanitize_tool_use_id("call:1/2"), "call_1_2");
  EXPECT_EQ(sanitize_tool_use_id(""), "tool-result");
  // One multi-byte character yields one '_', so replacement counts characters and not bytes.
  EXPECT_EQ(sanitize_tool_use_id("a-中b"), "a-_b");
  // Dots and slashes are both replaced, so an id cannot add a directory step to the file path.
  EXPECT_EQ(sanitize_tool_use_id("../x"), "___x");
}

// Each test gets its own temporary directory as TMPDIR.
class PersistTest : public ::testing::Test {
 protected:
  // The assertion stops the test before TMPDIR is changed if no temporary directory could be made.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    const char* old = ::getenv("TMPDIR");
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv changes the variable.
    if (old) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  // The environment belongs to the whole process, so it is put back for later tests. The optional
  // keeps "was unset" apart from "was set to an empty string".
  void TearDown() override {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // The folder name is spelled out instead of taken from the tested code, so a changed name shows
  // up as a failure.
  std::filesystem::path results_dir() const { return dir_ / "quorvane-tool-results"; }
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception, which lets tests assert that nothing was written.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(results_dir(), ec)) out.push_back(e.path());
    return out;
  }

  quorvane::testutil::TempDir tmp_{"qv-agent-"};
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

// Every block has the id "u" whatever the result ids are, so these tests work only because pairing
// goes by position.
ai::ContentBlock use(const std::string& name) { return ai::ContentBlock::tool_use("u", name, json::object()); }
ai::UserContentBlock plain(std::string id, std::string text) {
  return ai::UserContentBlock::tool_result(std::move(id), ai::ToolResultContent::text(std::move(text)));
}
// Same text as plain() would hold, but as a list of one text block, the other form that persisting
// has to preserve.
ai::UserContentBlock single(std::string id, std::string text) {
  return ai::UserContentBlock::tool_result(std::move(id),
                                           ai::ToolResultContent::blocks({ai::ToolResultBlock::text(std::move(text))}));
}
// The line feed after the tag matters: TurnTotal uses a text that starts with the bare tag, and it
// must not count as persisted.
bool persisted(const ai::UserContentBlock& b) { return content_text(b).starts_with("<persisted-output>\n"); }

TEST_F(PersistTest, SingleResultSizeEdges) {
  // The limit itself is allowed: 100000 characters stay and 100001 are moved. Afterwards 100000
  // plus a short note is well below the turn limit, so the first result is not touched by the
  // second pass either.
  auto out = prepare_tool_results_for_history(
      {use("grep"), use("grep")}, {plain("a", std::string(100000, 'x')), single("b:1/2", std::string(100001, 'y'))});
  EXPECT_FALSE(persisted(out[0]));
  ASSERT_TRUE(persisted(out[1]));
  EXPECT_TRUE(std::holds_alternative<ai::ToolResultContent::Blocks>(
      std::get<ai::UserContentBlock::ToolResult>(out[1].value).content.value))
      << "the single-text-block form is kept";
  auto fs = files();
  ASSERT_EQ(fs.size(), 1u);
  const std::string name = fs[0].filename().string();
  // The name begins with the process id and the cleaned tool id. The part between that and ".txt"
  // is left open here.
  EXPECT_TRUE(name.starts_with(std::to_string(::getpid()) + "-b_1_2-")) << name;
  EXPECT_TRUE(name.ends_with(".txt"));
  // The file holds the complete text, not the preview.
  EXPECT_EQ(base::fs::read_file(fs[0]).value(), std::string(100001, 'y'));
  struct stat st {};
  ASSERT_EQ(::stat(fs[0].c_str(), &st), 0);
  // The mask drops the file type bits. File and folder must be accessible to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(results_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The text has no line feed to cut at, so the preview is exactly 1500 characters.
  EXPECT_EQ(content_text(out[1]),
            "<persisted-output>\nThis non-read tool result was too large (100001 characters).\nFull output saved to: " +
                fs[0].string() +
                "\nThis is a tool-result preview, not a source-file/read pagination signal.\n"
                "Use the read tool on this saved path with offset/limit only if a specific section is needed.\n\n"
                "Preview (first 1500 chars):\n" +
                std::string(1500, 'y') + "\n...\n</persisted-output>");
}

TEST_F(PersistTest, TurnTotal) {
  // A read result of 150000 and another of 60000: only the non-read one is persisted.
  auto a = prepare_tool_results_for_history(
      {use("read"), use("grep")}, {plain("r", std::string(150000, 'r')), plain("g", std::string(60000, 'g'))});
  // The sum is 210000, above the turn limit. The larger result belongs to read and is exempt, so
  // the smaller one has to go.
  EXPECT_FALSE(persisted(a[0]));
  EXPECT_TRUE(persisted(a[1]));
  // 120000 and 90000: the first pass takes the 120000 one, the rest fits.
  auto b = prepare_tool_results_for_history(
      {use("x"), use("x")}, {plain("1", std::string(120000, 'a')), plain("2", std::string(90000, 'b'))});
  // 120000 exceeds the single-result limit by itself. Its note plus 90000 is below 200000, so the
  // turn pass has nothing left to do.
  EXPECT_TRUE(persisted(b[0]));
  EXPECT_FALSE(persisted(b[1]));
  // 80000, 80000, 70000: the earlier of the two largest goes first, then the total fits.
  auto c = prepare_tool_results_for_history(
      {use("x"), use("x"), use("x")},
      {plain("1", std::string(80000, 'a')), plain("2", std::string(80000, 'b')), plain("3", std::string(70000, 'c'))});
  // No result is above 100000, but the sum is 230000. Replacing one of 80000 by its note leaves a
  // little over 150000, so reduction stops after one; the tie goes to the earlier position.
  EXPECT_TRUE(persisted(c[0]));
  EXPECT_FALSE(persisted(c[1]));
  EXPECT_FALSE(persisted(c[2]));
  // A marker text is never persisted but counts; read results alone above the limit persist every other.
  const std::string marked = "<persisted-output>" + std::string(150000, 'm');
  // The marked text has 150018 characters and stays even though that is above the single-result
  // limit. The read result alone keeps the sum above 200000, so even the five characters of
  // "small" are moved.
  auto d =
      prepare_tool_results_for_history({use("read_file"), use("x"), use("x")},
                                       {plain("1", std::string(210000, 'r')), plain("2", marked), plain("3", "small")});
  EXPECT_FALSE(persisted(d[0]));
  EXPECT_EQ(content_text(d[1]), marked);
  EXPECT_TRUE(persisted(d[2]));
  // One file from each of the four calls. The id "1" is persisted twice, so equal ids must not
  // overwrite each other's file.
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(PersistTest, PreviewCutAtLineEnd) {
  ai::UserContentBlock b1 = plain("p", std::string(700, 'a') + "\n" + std::string(899, 'b'));
  // Called directly because a text of 1600 characters is far below the limits that make the
  // history pass persist it.
  replace_tool_result_text(b1, TextResultMode::PlainText, std::string(700, 'a') + "\n" + std::string(899, 'b'));
  // The line feed after 700 characters comes too early to be used as the cut, so the preview takes
  // the full 1500: 700 + 1 + 799.
  EXPECT_NE(content_text(b1).find("Preview (first 1500 chars):\n" + std::string(700, 'a') + "\n" +
                                  std::string(799, 'b') + "\n...\n</persisted-output>"),
            std::string::npos);

  // Here the line feed is character 801, late enough to cut at, and it is kept in the preview,
  // hence "first 801 chars".
  const std::string text = std::string(800, 'a') + "\n" + std::string(799, 'b');
  ai::UserContentBlock b2 = plain("p", text);
  replace_tool_result_text(b2, TextResultMode::PlainText, text);
  EXPECT_NE(
      content_text(b2).find("Preview (first 801 chars):\n" + std::string(800, 'a') + "\n\n...\n</persisted-output>"),
      std::string::npos)
      << "a cut after a line feed shows an empty line before the dots";
}

TEST_F(PersistTest, BinaryPayloadNote) {
  auto with_text = ai::UserContentBlock::tool_result(
      "i",
      ai::ToolResultContent::blocks(
          {ai::ToolResultBlock::text("caption"), ai::ToolResultBlock::image({}), ai::ToolResultBlock::text("more")}),
      true);
  auto only_image =
      ai::UserContentBlock::tool_result("j", ai::ToolResultContent::blocks({ai::ToolResultBlock::image({})}));
  // The first result belongs to read: its exemption covers size, not binary payloads. Its two
  // texts survive in order, joined by a line feed.
  auto out = prepare_tool_results_for_history({use("read"), use("x")}, {with_text, only_image});
  EXPECT_EQ(
      content_text(out[0]),
      "<persisted-output>\nThis tool result contained 1 non-text block(s); binary payloads were omitted from model "
      "history.\nThe live tool event still carried the original payload.\n\nPreserved text blocks:\ncaption\nmore\n"
      "</persisted-output>");
  // The replacement must keep the error flag of the original result.
  EXPECT_TRUE(std::get<ai::UserContentBlock::ToolResult>(out[0].value).is_error);
  // Without any text block, the heading for preserved text is left out as well.
  EXPECT_EQ(
      content_text(out[1]),
      "<persisted-output>\nThis tool result contained 1 non-text block(s); binary payloads were omitted from model "
      "history.\nThe live tool event still carried the original payload.\n</persisted-output>");
  EXPECT_TRUE(files().empty());
}

TEST_F(PersistTest, RefusesALinkedOrForeignFolder) {
  // The folder name is taken by a link to another directory: nothing is written through it.
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The link must exist before the call, so that the code finds the folder name already taken.
  std::filesystem::create_directory_symlink(elsewhere, results_dir());
  const std::string text(100001, 'z');
  auto out = prepare_tool_results_for_history({use("x")}, {plain("a", text)});
  const std::string note = content_text(out[0]);
  // The reason after "failed: " depends on the failure, so only the fixed start is compared.
  EXPECT_TRUE(
      note.starts_with("<persisted-output>\nThis non-read tool result was too large (100001 characters), but "
                       "saving the full output failed: "))
      << note.substr(0, 200);
  // With no saved file there is no advice to read a path, but the block is still shortened to a
  // preview.
  EXPECT_NE(note.find(".\nThis is a tool-result preview, not a source-file/read pagination signal.\n\nPreview (first "
                      "1500 chars):\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace quorvane::agent::agent_loop

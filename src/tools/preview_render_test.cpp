/*
 * Runs the media preview and UI rendering tools through the shared test helper and compares their
 * complete text output. The media tests create real files in a temporary directory, so path
 * resolution, file status and error texts are exercised together. Expected JSON lists its keys
 * alphabetically, the order in which nlohmann::json stores them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json_strict.hpp"
#include "tools/preview_file.hpp"
#include "tools/render_ui.hpp"
#include "tools/tool_testutil.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

// Covers each extension in the table, some in upper or mixed case to show that the lookup ignores
// case while fileName keeps the original spelling.
TEST(PreviewMediaTool, MediaTable) {
  TempDir dir;
  PreviewMediaTool tool(dir.path());
  struct Case {
    const char* name;
    const char* media;
    const char* mime;
  };
  const Case cases[] = {
      {"a.jpg", "image", "image/jpeg"},      {"a.JPEG", "image", "image/jpeg"},
      {"Cat.PNG", "image", "image/png"},     {"a.gif", "image", "image/gif"},
      {"a.webp", "image", "image/webp"},     {"a.bmp", "image", "image/bmp"},
      {"a.svg", "image", "image/svg+xml"},   {"a.mp3", "audio", "audio/mpeg"},
      {"a.wav", "audio", "audio/wav"},       {"a.ogg", "audio", "audio/ogg"},
      {"song.M4A", "audio", "audio/mp4"},    {"a.flac", "audio", "audio/flac"},
      {"a.aac", "audio", "audio/aac"},       {"a.mp4", "video", "video/mp4"},
      {"a.webm", "video", "video/webm"},     {"a.mov", "video", "video/quicktime"},
      {"a.avi", "video", "video/x-msvideo"}, {"clip.MKV", "video", "video/x-matroska"},
  };
  for (const auto& c : cases) {
    auto p = dir.write(c.name, "0123");
    auto r = testing::run(tool, {{"path", p.string()}});
    EXPECT_FALSE(r.is_error) << c.name;
    // The doubled braces are literal braces to fmt. The size of 4 is the length of "0123".
    EXPECT_EQ(text_of(r), fmt::format(R"({{"fileName":"{}","mediaType":"{}","mimeType":"{}","path":"{}","size":4}})",
                                      c.name, c.media, c.mime, p.string()));
  }
}

TEST(PreviewMediaTool, SizeLinksAndErrors) {
  TempDir dir;
  PreviewMediaTool tool(dir.path());
  auto cat = dir.write("m/Cat.PNG", std::string(2048, 'p'));
  // A relative path is resolved against the tool's directory and comes back absolute.
  EXPECT_EQ(text_of(testing::run(tool, {{"path", "m/Cat.PNG"}})),
            R"({"fileName":"Cat.PNG","mediaType":"image","mimeType":"image/png","path":")" + cat.string() +
                R"(","size":2048})");
  // The link points to a PNG but is reported as image/gif, because name and type come from the
  // link's own path while the 2048 bytes are the target's.
  std::filesystem::create_symlink(cat, dir / "link.gif");
  EXPECT_EQ(text_of(testing::run(tool, {{"path", "link.gif"}})),
            R"({"fileName":"link.gif","mediaType":"image","mimeType":"image/gif","path":")" +
                (dir / "link.gif").string() + R"(","size":2048})");

  dir.write("notes.TXT", "");
  dir.write("README", "");
  dir.write(".png", "");
  dir.write("archive.tar.GZ", "");
  // The supported extension makes sure that the refusal comes from the file type check and not
  // from the table.
  std::filesystem::create_directory(dir / "photos.png");
  struct Case {
    json params;
    std::string text;
  };
  const Case cases[] = {
      {json::object(), "Error: path is required"},
      {{{"path", 5}}, "Error: path is required"},
      {{{"path", "notes.TXT"}}, "Error: unsupported file type: .TXT"},
      {{{"path", "README"}}, "Error: unsupported file type: ."},
      {{{"path", ".png"}}, "Error: unsupported file type: ."},
      {{{"path", "archive.tar.GZ"}}, "Error: unsupported file type: .GZ"},
      {{{"path", "photos.png"}}, "Error: not a file: " + (dir / "photos.png").string()},
      {{{"path", "gone.png"}},
       "Error: file not found: " + (dir / "gone.png").string() + " (No such file or directory (os error 2))"},
  };
  for (const auto& c : cases) {
    auto r = testing::run(tool, c.params);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(text_of(r), c.text);
  }
}

TEST(RenderUiTool, EchoesItsInput) {
  RenderUiTool tool;
  auto r = testing::run(tool, {{"type", "html"}, {"title", "Sales"}, {"code", "<canvas id=\"c\"></canvas>"}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(text_of(r), R"({"code":"<canvas id=\"c\"></canvas>","title":"Sales","type":"html"})");
  // Empty strings count as present, so an empty title and code are echoed and not refused.
  EXPECT_EQ(text_of(testing::run(tool, {{"type", "chart"}, {"title", ""}, {"code", ""}})),
            R"({"code":"","title":"","type":"chart"})");
  // Mixes quotes, a backslash, a line feed and non-ASCII letters. The output is parsed before
  // comparing, so the test does not depend on how they are escaped.
  const std::string code = "a \"q\" \\ b\nc \u00e9\u4e2d";
  auto parsed = base::json::parse(text_of(testing::run(tool, {{"type", "svg"}, {"title", "t"}, {"code", code}})));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["code"], code);
  // Title and code are both absent here, and the message names title, which fixes the order of the
  // checks.
  EXPECT_EQ(text_of(testing::run(tool, {{"type", "html"}})), "Missing required parameter: title");
  EXPECT_EQ(text_of(testing::run(tool, {{"title", "x"}, {"code", "y"}})), "Missing required parameter: type");
  // A value of the wrong type is reported as missing.
  EXPECT_EQ(text_of(testing::run(tool, {{"type", "html"}, {"title", "x"}, {"code", 1}})),
            "Missing required parameter: code");
  // Pins the number of guidelines, so adding or removing one means updating this count.
  EXPECT_EQ(tool.prompt_guidelines()->size(), 7u);
}

}  // namespace
}  // namespace quorvane::tools

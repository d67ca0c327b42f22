/*
 * Tests the image store and the conversion of image blocks against real files in temporary
 * directories. The store tests cover naming, strict decoding, reference parsing, deletion and the
 * choice of root. The reference tests build messages as JSON, dehydrate them, hydrate them again
 * from saved files and compare the exact result. Expected error texts are spelled out in several
 * places, so a change of wording fails here too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "session/image_refs.hpp"
#include "session/image_store.hpp"
#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

using testing::read_file;
using testing::TempDir;

const std::string kPngB64 = "iVBORw0KGgo=";  // 8 bytes of a PNG signature
// The same 8 bytes that `kPngB64` decodes to: two groups of three and one of two, hence the single
// "=" at its end.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8);

TEST(ImageStore, SaveIsContentAddressed) {
  TempDir dir;
  auto images = ImageStore::create(dir.path());
  auto r1 = images.save("c1", "image/png", kPngB64);
  auto r2 = images.save("c1", "image/png", kPngB64);
  ASSERT_TRUE(r1);
  const std::string digest = image_store::sha256_hex(kPngBytes);
  EXPECT_EQ(*r1, "quorvane-image://c1/" + digest + ".png");
  EXPECT_EQ(*r1, *r2);
  auto jpg = images.save("c1", "image/jpeg", kPngB64);
  EXPECT_EQ(*jpg, "quorvane-image://c1/" + digest + ".jpg");
  // Three saves, two files: the repeated PNG save added none, and the JPEG save differs only in
  // its extension.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "c1"), {}), 2);
  // The space, the slash and the two-byte "ä" each become one underscore, so "chat 1/ä" gives
  // "chat_1__".
  auto other = images.save("chat 1/\xC3\xA4", "image/webp", kPngB64);
  EXPECT_EQ(*other, "quorvane-image://chat_1__/" + digest + ".webp");
  EXPECT_EQ(read_file(*images.resolve_ref(*other)), kPngBytes);
}

TEST(ImageStore, MediaTypesAndIds) {
  // "image/PNG" fails the case-sensitive match and "image/jpg" is not the listed "image/jpeg", so
  // both take the default.
  for (std::string m : {"image/PNG", "image/jpg", "image/svg+xml", "", "image/png"}) {
    EXPECT_EQ(image_store::ext_for_media_type(m), ".png") << m;
  }
  EXPECT_EQ(image_store::ext_for_media_type("image/gif"), ".gif");
  EXPECT_EQ(image_store::sanitize_conversation_id("a.b_c"), "a_b_c");
  EXPECT_EQ(image_store::sanitize_conversation_id(""), "");
}

TEST(ImageStore, StrictBase64) {
  TempDir dir;
  auto images = ImageStore::create(dir.path());
  // In order: missing padding, a space inside, a data URL prefix, and "-" from the URL-safe
  // alphabet.
  for (std::string bad : {"iVBORw0KGgo", "iVBO Rw0KGgo=", "data:image/png;base64,iVBORw0KGgo=", "iVBORw0KGg-="}) {
    auto r = images.save("c", "image/png", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ImageStoreError::Kind::Base64);
    EXPECT_EQ(r.error().display().rfind("Base64 decode error: ", 0), 0u);
  }
  // The directory exists because `save` creates it before decoding; no file was written into it.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "c"));
}

TEST(ImageStore, ResolveRef) {
  auto images = ImageStore::create(std::filesystem::path("/root/images"));
  EXPECT_EQ(*images.resolve_ref("/tmp/a.png"), std::filesystem::path("/tmp/a.png"));
  EXPECT_EQ(*images.resolve_ref(""), std::filesystem::path());
  // The prefix is compared case-sensitively, so this text counts as a plain path.
  EXPECT_EQ(*images.resolve_ref("QUORVANE-IMAGE://a/b.png"), std::filesystem::path("QUORVANE-IMAGE://a/b.png"));
  EXPECT_EQ(*images.resolve_ref("quorvane-image://a_b/x.png"), std::filesystem::path("/root/images/a_b/x.png"));
  // Covers a missing slash, an empty conversation or file part, a second slash, a space, and dot
  // parts on either side.
  for (std::string bad : {"quorvane-image://", "quorvane-image://abc", "quorvane-image:///x.png",
                          "quorvane-image://abc/", "quorvane-image://a/b/c.png", "quorvane-image://a b/x.png",
                          "quorvane-image://../x.png", "quorvane-image://a/..", "quorvane-image://./x.png"}) {
    auto r = images.resolve_ref(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Invalid image ref: " + bad);
  }
}

TEST(ImageStore, DeleteConversation) {
  TempDir dir;
  auto images = ImageStore::create(dir.path());
  ASSERT_TRUE(images.save("c1", "image/png", kPngB64));
  ASSERT_TRUE(images.save("c2", "image/png", kPngB64));
  EXPECT_TRUE(images.delete_conversation("c1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c1"));
  // Deleting a conversation that has no directory succeeds.
  EXPECT_TRUE(images.delete_conversation("never"));
  // The empty id would name the root with every conversation's images.
  EXPECT_FALSE(images.delete_conversation(""));
  EXPECT_TRUE(std::filesystem::exists(dir / "c2"));
}

TEST(ImageStore, DeleteConversationRemovesOnlyDirectoriesAndLinks) {
  TempDir dir;
  auto images = ImageStore::create(dir.path());
  // The link's target holds a subdirectory, so following the link during the removal would show as
  // a lost "keep".
  const auto outside = dir / "outside";
  std::filesystem::create_directories(outside / "keep");
  std::filesystem::create_directory_symlink(outside, dir / "link");
  EXPECT_TRUE(images.delete_conversation("link"));
  // `is_symlink` looks at the link itself, so this checks the link and the next line its target.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));

  { std::ofstream(dir / "file") << "x"; }
  auto r = images.delete_conversation("file");
  ASSERT_FALSE(r);
  // This error comes from the file type check in `delete_conversation`, after a successful
  // `lstat`.
  EXPECT_EQ(r.error().display(), "IO error: Not a directory (os error 20)");
  EXPECT_TRUE(std::filesystem::exists(dir / "file"));

  // A root that is a file: nothing below it can exist, and nothing is removed.
  auto under_file = ImageStore::create(dir / "file");
  r = under_file.delete_conversation("c");
  ASSERT_FALSE(r);
  // The text is the same as above, but here `lstat` itself fails, because a file stands where the
  // path needs a directory.
  EXPECT_EQ(r.error().display(), "IO error: Not a directory (os error 20)");
}

TEST(ImageStore, RootChoice) {
  const char* old = std::getenv("QUORVANE_IMAGES_DIR");
  // Copied at once, since the `setenv` calls below may invalidate the pointer; afterwards `old`
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("QUORVANE_IMAGES_DIR", " /env/images", 1);
  // The leading space survives: the value is tested for blankness but not trimmed.
  EXPECT_EQ(ImageStore::create(std::nullopt).root(), std::filesystem::path(" /env/images"));
  ::setenv("QUORVANE_IMAGES_DIR", "  ", 1);
  EXPECT_EQ(ImageStore::create(std::nullopt).root(), home_dir() / ".quorvane" / "images");
  EXPECT_EQ(ImageStore::create(std::filesystem::path("/given")).root(), std::filesystem::path("/given"));
  // The environment belongs to the whole process, so it is put back for later tests, with an unset
  // variable kept apart from an empty one.
  if (old)
    ::setenv("QUORVANE_IMAGES_DIR", saved.c_str(), 1);
  else
    ::unsetenv("QUORVANE_IMAGES_DIR");
}

TEST(ImageRefs, DehydrateAndCollect) {
  auto message = nlohmann::json::parse(R"({
    "role": "user",
    "content": [
      {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AAAA", "ref": "quorvane-image://c1/x.png"}},
      {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "BBBB", "ref": "  "}},
      {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "CCCC"}},
      {"type": "Image", "source": {"type": "base64", "data": "DDDD", "ref": "r"}},
      {"type": "text", "text": "an image"},
      {"type": "tool_result", "tool_use_id": "t", "is_error": false, "content": [
        {"type": "image", "source": {"type": "base64", "media_type": "image/gif", "data": "EEEE", "ref": "/plain/path.gif"}}]}
    ],
    "a/b~c": {"type": "image", "source": {"type": "base64", "data": "FFFF"}}
  })");
  std::vector<std::string> pointers;
  store::collect_image_block_pointers(message, "", pointers);
  // Object members are visited in sorted key order, so "a/b~c" comes before "content". Elements 3
  // and 4 are missing, as "Image" and "text" are not image blocks, and the tool result is entered
  // to find the block inside it.
  EXPECT_EQ(pointers,
            (std::vector<std::string>{"/a~1b~0c", "/content/0", "/content/1", "/content/2", "/content/5/content/0"}));
  store::dehydrate_image_refs(message);
  // Only "type" and "data" change; the media type and the reference are kept for hydration.
  EXPECT_EQ(message["content"][0]["source"].dump(),
            R"({"media_type":"image/png","ref":"quorvane-image://c1/x.png","type":"file_ref"})");
  // These three keep their data for different reasons: a blank ref, no ref at all, and a type
  // spelled "Image".
  EXPECT_EQ(message["content"][1]["source"]["data"], "BBBB");
  EXPECT_EQ(message["content"][2]["source"]["data"], "CCCC");
  EXPECT_EQ(message["content"][3]["source"]["data"], "DDDD");
  EXPECT_EQ(message["content"][5]["content"][0]["source"].dump(),
            R"({"media_type":"image/gif","ref":"/plain/path.gif","type":"file_ref"})");
}

TEST(ImageRefs, HydrateRoundTripAndFailures) {
  TempDir dir;
  auto images = ImageStore::create(dir / "images");
  const std::string ref = *images.save("c1", "image/png", kPngB64);
  testing::write_file(dir / "plain.gif", "GIF");
  // The inline data is deliberately not that of the files, so the checks below show that hydration
  // takes the files' bytes.
  auto message = nlohmann::json::parse(R"({"role":"user","content":[
    {"type":"image","source":{"type":"base64","media_type":"image/png","data":"ignored","ref":")" +
                                       ref + R"("}},
    {"type":"tool_result","tool_use_id":"t","is_error":false,"content":[
      {"type":"image","source":{"type":"base64","media_type":"image/gif","data":"x","ref":")" +
                                       (dir / "plain.gif").string() + R"("}}]}]})");
  auto stored = message;
  store::dehydrate_image_refs(stored);
  auto hydrated = stored;
  ASSERT_TRUE(store::hydrate_image_refs(images, hydrated));
  EXPECT_EQ(hydrated["content"][0]["source"].dump(),
            R"({"data":")" + kPngB64 + R"(","media_type":"image/png","ref":")" + ref + R"(","type":"base64"})");
  // "R0lG" is base64 for the three bytes "GIF", read through a reference that is a plain path.
  EXPECT_EQ(hydrated["content"][1]["content"][0]["source"]["data"], "R0lG");
  // Dehydrating a hydrated message gives the same stored form.
  auto again = hydrated;
  // This works because hydration leaves "ref" in the source, so the data can be dropped again.
  store::dehydrate_image_refs(again);
  EXPECT_EQ(again, stored);

  // The reference has a conversation but no slash and file, so it fails while being resolved,
  // before a file is opened.
  auto bad_ref = nlohmann::json::parse(
      R"({"content":[{"type":"image","source":{"type":"file_ref","media_type":"image/png","ref":"quorvane-image://c1"}}]})");
  auto r = store::hydrate_image_refs(images, bad_ref);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Image store error: Invalid image ref: quorvane-image://c1");

  // With the file gone the reference still resolves, and the failure comes from reading: an Io
  // error instead of an image store error.
  std::filesystem::remove(*images.resolve_ref(ref));
  auto missing = stored;
  auto m = store::hydrate_image_refs(images, missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, SessionError::Kind::Io);
}

}  // namespace
}  // namespace quorvane::session

/*
 * Checks the manifest's text form byte for byte, then that reading gives back an equal value, and
 * lastly the messages for bad input. The expected strings pin key order, indentation and wording,
 * so a change to the writer or to the JSON reader's messages shows here.
 */
#include "tools/backup/manifest.hpp"

#include <gtest/gtest.h>

namespace quorvane::tools::backup {
namespace {

TEST(Manifest, WritesMembersInDeclarationOrderPrettyWithoutFinalNewline) {
  Manifest empty{"7", "1700000000", {}};
  EXPECT_EQ(serialize_manifest(empty),
            "{\n  \"turn_id\": \"7\",\n  \"started_at\": \"1700000000\",\n  \"changes\": []\n}");

  // The first path holds double quotes, which must come out escaped, the second a two-byte UTF-8
  // letter, which must come out as raw bytes. The Create entry has no copy and so no "backup"
  // line.
  Manifest two{"t",
               "0",
               {Change{ChangeOp::Modify, "/w/a \"q\".py", "originals/1a2b.bak"},
                Change{ChangeOp::Create, "/w/\xC3\xA9.ts", std::nullopt}}};
  EXPECT_EQ(serialize_manifest(two),
            "{\n"
            "  \"turn_id\": \"t\",\n"
            "  \"started_at\": \"0\",\n"
            "  \"changes\": [\n"
            "    {\n"
            "      \"op\": \"modify\",\n"
            "      \"path\": \"/w/a \\\"q\\\".py\",\n"
            "      \"backup\": \"originals/1a2b.bak\"\n"
            "    },\n"
            "    {\n"
            "      \"op\": \"create\",\n"
            "      \"path\": \"/w/\xC3\xA9.ts\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Manifest, ReadsWhatItWritesAndToleratesNullBackupAndUnknownKeys) {
  Manifest m{"3", "12", {Change{ChangeOp::Modify, "/a", "originals/x.bak"}, Change{ChangeOp::Create, "/b", {}}}};
  auto back = parse_manifest(serialize_manifest(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);

  // Unknown keys stand at both levels, "extra" in the root and "size" in the change, and neither
  // may stop the read.
  auto lenient = parse_manifest(
      R"({"extra": 1, "turn_id": "1", "started_at": "2",
          "changes": [{"op": "modify", "path": "/p", "backup": null, "size": 3}]})");
  ASSERT_TRUE(lenient) << lenient.error();
  ASSERT_EQ(lenient->changes.size(), 1u);
  EXPECT_EQ(lenient->changes[0].backup, std::nullopt);
  EXPECT_EQ(lenient->changes[0].op, ChangeOp::Modify);
}

TEST(Manifest, StrictReaderErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each text departs from a valid manifest in one point, so the message can be matched exactly.
  // The change with just an "op" lacks a backup too, yet `path` is what gets reported, since
  // backup is optional.
  const Case cases[] = {
      {R"({"turn_id": "1", "started_at": "2"})", "missing field `changes`"},
      {R"({"turn_id": "1", "changes": []})", "missing field `started_at`"},
      {R"({"turn_id": "1", "turn_id": "1", "started_at": "2", "changes": []})", "duplicate field `turn_id`"},
      {R"({"turn_id": "1", "started_at": "2", "changes": [{"op": "modify"}]})", "missing field `path`"},
      {R"({"turn_id": "1", "started_at": "2", "changes": [{"path": "/a"}]})", "missing field `op`"},
      {R"({"turn_id": "1", "started_at": "2", "changes": [{"op": "delete", "path": "/a"}]})",
       "unknown variant `delete`, expected `modify` or `create`"},
      {R"({"turn_id": "1", "started_at": "2", "changes": [{"op": "create", "path": "/a", "path": "/b"}]})",
       "duplicate field `path`"},
      {R"({"turn_id": 1, "started_at": "2", "changes": []})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // Text that ends in mid-object is not JSON at all; here the position part of the message is
  // checked, not its full wording.
  auto not_json = parse_manifest("{\"turn_id\": ");
  ASSERT_FALSE(not_json);
  EXPECT_NE(not_json.error().find("at line 1 column"), std::string::npos) << not_json.error();
}

}  // namespace
}  // namespace quorvane::tools::backup

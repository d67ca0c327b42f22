/*
 * Pins down the exact text the session store writes and accepts: file names, record lines,
 * compaction files, ids, timestamps and error messages. Whole strings are compared in the encoding
 * tests, so a change in key order, escaping or wording fails. The decoders get good and malformed
 * input, and the last test runs the same lines through both record readers and demands equal
 * results. One test changes HOME for the whole process and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include "base/unicode.hpp"
#include "session/file_names.hpp"
#include "session/store.hpp"
#include "session/test_support.hpp"
#include "session/types.hpp"

namespace quorvane::session {
namespace {

// Each replaced character becomes one underscore, however many bytes it takes: the two-byte é
// gives "_" and the four-byte emoji before z gives "_z". Dots are replaced too, so ".." does not
// survive as a path step and turns into "__".
TEST(SessionIds, SanitisedFileNames) {
  struct Case {
    std::string id;
    std::string file;
  } cases[] = {
      {"abc-1", "abc-1.jsonl"},
      {"a.b", "a_b.jsonl"},
      {"a b", "a_b.jsonl"},
      {"a/b", "a_b.jsonl"},
      {"\xC3\xA9", "_.jsonl"},
      {"", ".jsonl"},
      {"x_y", "x_y.jsonl"},
      {"..", "__.jsonl"},
      {"chat 1/\xC3\xA4", "chat_1__.jsonl"},
      {"\xF0\x9F\x98\x80z", "_z.jsonl"},
  };
  const auto store = SessionStore::create(std::filesystem::path("/s"), std::filesystem::path("/i"));
  for (const auto& c : cases) {
    EXPECT_EQ(store.file_path(c.id), std::filesystem::path("/s") / c.file) << c.id;
  }
  EXPECT_EQ(store.compaction_path("a.b"), std::filesystem::path("/s/a_b.compaction.json"));
  EXPECT_EQ(store.meta_path("a.b"), std::filesystem::path("/s/a_b.meta.json"));
  // Scratch ids follow another rule: dots and underscores stay, while the space, the slash and é
  // each turn into a hyphen.
  EXPECT_EQ(session::sanitize_scratch_id("a b.c_d/é"), "a-b.c_d--");
}

TEST(SessionRecords, LineEncodingIsExact) {
  // In the input role comes before content and b before a, yet the output has them sorted at both
  // depths, while record_id, ts and message keep their fixed order.
  StoredSessionRecord with_id{
      "r1", "2026-03-01T08:05:09.042Z",
      nlohmann::json::parse(R"({"role":"user","content":"hi \"you\"\n","usage":{"b":1,"a":2}})")};
  EXPECT_EQ(
      *store::encode_record_line(with_id),
      R"({"record_id":"r1","ts":"2026-03-01T08:05:09.042Z","message":{"content":"hi \"you\"\n","role":"user","usage":{"a":2,"b":1}}})");
  StoredSessionRecord without_id{std::nullopt, "t", nlohmann::json::parse(R"({"content":"é","role":"user"})")};
  EXPECT_EQ(*store::encode_record_line(without_id),
            "{\"ts\":\"t\",\"message\":{\"content\":\"\xC3\xA9\",\"role\":\"user\"}}");
}

TEST(SessionRecords, LineDecoding) {
  auto ok = store::decode_record_line(R"({"ts":"t","message":{}})");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->record_id);
  EXPECT_EQ(*ok->message, nlohmann::json::object());
  // A null record_id reads as absent, whereas a null message is a value that counts as present;
  // the unknown key is ignored.
  auto null_id = store::decode_record_line(R"({"record_id":null,"ts":"t","message":null,"extra":1})");
  ASSERT_TRUE(null_id);
  EXPECT_FALSE(null_id->record_id);
  EXPECT_TRUE(null_id->message->is_null());
  // A record may also be an array, read by position as record_id, ts, message.
  auto array = store::decode_record_line(R"(["id","t",{"role":"user"}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->record_id, "id");

  // A repeated ts is an error. The array form needs exactly three elements, so both two and four
  // are refused, each with its own text.
  struct Case {
    std::string line;
    std::string error;
  } errors[] = {
      {R"({"record_id":"x","message":{}})", "missing field `ts`"},
      {R"({"ts":"a","ts":"b","message":{}})", "duplicate field `ts`"},
      {R"({"ts":"t"})", "missing field `message`"},
      {R"({"ts":1,"message":{}})", "invalid type: integer `1`, expected a string"},
      {R"({"record_id":5,"ts":"t","message":{}})", "invalid type: integer `5`, expected a string"},
      {R"(["id","t"])", "invalid length 2, expected struct StoredSessionRecord with 3 elements"},
      {R"(["id","t",{},4])", "invalid length 4, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct StoredSessionRecord"},
  };
  for (const auto& c : errors) {
    auto r = store::decode_record_line(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
  auto trailing = store::decode_record_line(R"({"ts":"t","message":{}} x)");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().find("trailing characters"), std::string::npos);
}

// The header view asks for ts alone, so its array form is one element long, not three.
TEST(SessionRecords, HeaderView) {
  EXPECT_EQ(store::decode_record_header(R"({"ts":"t","message":1})")->ts, "t");
  EXPECT_EQ(store::decode_record_header(R"({"message":1})").error(), "missing field `ts`");
  EXPECT_EQ(store::decode_record_header(R"([])").error(),
            "invalid length 0, expected struct SessionRecordHeader with 1 element");
}

TEST(SessionRecords, CompactionFile) {
  CompactionData data{"sum \"q\"", 3, "2026-01-01T00:00:00.000Z"};
  EXPECT_EQ(*store::encode_compaction(data),
            "{\n  \"summary\": \"sum \\\"q\\\"\",\n  \"covered_message_count\": 3,\n  \"updated_at\": "
            "\"2026-01-01T00:00:00.000Z\"\n}");
  EXPECT_EQ(*store::decode_compaction(*store::encode_compaction(data)), data);
  EXPECT_EQ(store::decode_compaction(R"({"summary":"s"})").error(), "missing field `covered_message_count`");
  EXPECT_EQ(store::decode_compaction(R"({"summary":"s","summary":"t","covered_message_count":1})").error(),
            "duplicate field `summary`");
  // -1 is an integer but falls outside the unsigned range, so the text says invalid value, not
  // invalid type.
  EXPECT_EQ(store::decode_compaction(R"({"summary":"s","covered_message_count":-1})").error(),
            "invalid value: integer `-1`, expected u64");
  // Two elements are enough because updated_at is optional; a record array of two is refused.
  auto arr = store::decode_compaction(R"(["s",2])");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->updated_at);
  EXPECT_EQ(store::decode_compaction("true").error(), "invalid type: boolean `true`, expected struct CompactionData");
  EXPECT_EQ(data.to_json().dump(),
            R"({"covered_message_count":3,"summary":"sum \"q\"","updated_at":"2026-01-01T00:00:00.000Z"})");
}

TEST(SessionRecords, IdsAndTimestamps) {
  // 8-4-4-4-12 lower-case hex, version 4, variant 10xx.
  const std::string id = store::new_record_id();
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  // Index 14 opens the third group, which carries the version; index 19 opens the fourth, whose
  // top two bits are 10, leaving 8, 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  testing::ScopedFakeTime time(1'772'352'309'000ULL);  // 2026-03-01T08:05:09.000Z
  EXPECT_EQ(store::now_iso(), "2026-03-01T08:05:09.000Z");
  // Moving the clock by 42 ms shows that the fraction follows the clock and is padded to three
  // digits.
  time->advance(std::chrono::milliseconds(42));
  EXPECT_EQ(store::now_iso(), "2026-03-01T08:05:09.042Z");
}

TEST(SessionRecords, FillMissingRecordIds) {
  // Ids in the four records: absent, blank, and the same one twice. Two get filled, and the
  // repeated id is left alone, since filling does not look for duplicates.
  std::vector<StoredSessionRecord> records{{std::nullopt, "t", nlohmann::json(1)},
                                           {"  ", "t", nlohmann::json(2)},
                                           {"keep", "t", nlohmann::json(3)},
                                           {"keep", "t", nlohmann::json(4)}};
  EXPECT_EQ(store::fill_missing_record_ids(records), 2u);
  EXPECT_TRUE(records[0].record_id && records[0].record_id->size() == 36);
  EXPECT_TRUE(records[1].record_id && records[1].record_id->size() == 36);
  EXPECT_NE(records[0].record_id, records[1].record_id);
  EXPECT_EQ(records[2].record_id, "keep");
  EXPECT_EQ(records[3].record_id, "keep");
}

TEST(SessionErrors, DisplayTexts) {
  EXPECT_EQ(SessionError::out_of_bounds(5, 5).display(), "Index 5 out of bounds (len=5)");
  EXPECT_EQ(SessionError::pending_deletion("s1").display(), "Session 's1' is pending deletion");
  EXPECT_EQ(SessionError::from(DeleteError{DeleteError::Kind::InvalidIntent, "missing session_ids"}).display(),
            "Delete error: invalid delete intent: missing session_ids");
  EXPECT_EQ(SessionError::from(ImageStoreError{ImageStoreError::Kind::InvalidRef, "x"}).display(),
            "Image store error: Invalid image ref: x");
  EXPECT_EQ(SessionError::io(2).display(), "IO error: No such file or directory (os error 2)");
}

TEST(SessionStoreNew, DefaultDirectoryAndNoTaskOutsideRuntime) {
  const char* old_home = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the pointer getenv returned;
  // later old_home only tells whether HOME was set.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/someone", 1);
  auto store = SessionStore::create(std::nullopt, std::filesystem::path("/i"));
  EXPECT_EQ(store.sessions_dir(), std::filesystem::path("/home/someone/.quorvane/sessions"));
  if (old_home)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_FALSE(runtime::inside_runtime());
}

// The bulk reader of stored lines (when built in) must read every line exactly as the strict reader does:
// the same record, or the same error text.
TEST(RecordLineDecoding, AgreesWithTheStrictReader) {
  const std::string deep = std::string(120, '[') + std::string(120, ']');
  // Among the numbers are 18446744073709551615, the largest 64-bit unsigned value, an integer too
  // big for that, and 1e400, which is beyond a double. Negative zero appears as -0 and -0.0, and
  // once as mere text inside a string.
  const std::string lines[] = {
      R"({"record_id":"a","ts":"t","message":{"content":"hi","role":"user"}})",
      R"({"ts":"t","message":null})",
      R"({"record_id":null,"ts":"t","message":{"n":[1,-2,3.5,1e2,18446744073709551615,true,false,null]}})",
      R"({"ts":"t","message":{"a":-0}})",
      R"({"ts":"t","message":{"a":-0.0,"b":-0e1}})",
      R"({"ts":"t","message":{"a": -0,"b":[1, -0 ,-0]}})",
      R"({"record_id":"00000000-0000-4000-8000-000000000001","ts":"t","message":{"a":"x:-0","b":-1}})",
      R"({"ts":"t","message":{"a":1,"a":2}})",
      R"({"ts":"t","message":{"x":{"a":1,"a":2}}})",
      R"({"ts":"t","ts":"u","message":1})",
      R"({"ts":"t","extra":1,"extra":2,"message":1})",
      R"({"ts":"t","extra":{"deep":[1,2]},"message":1})",
      R"({"ts":"t","message":"\ud83d\ude00 \u00e9 \u001b"})",
      R"({"ts":"t","message":"\ud800"})",
      R"({"ts":"t","message":99999999999999999999999})",
      R"({"ts":"t","message":1e400})",
      R"({"ts":"t","message":1} x)",
      R"({"ts":"t","message":1}   )",
      R"({"ts":5,"message":1})",
      R"({"record_id":7,"ts":"t","message":1})",
      R"({"message":1})",
      R"({"ts":"t"})",
      R"(["id","t",{"a":1}])",
      R"({"ts":"t","message":)" + deep + "}",
      "\xEF\xBB\xBF{\"ts\":\"t\",\"message\":1}",
      "{\"ts\":\"t\",\"message\":\"caf\xC3\"}",
      "{\"ts\":\"t\",\"message\":\"a\tb\"}",
      R"({"ts":"t","message":{"content":"caf\u00e9 \"q\" \\ /","role":"user"}})",
  };
  for (const auto& line : lines) {
    auto fast = store::decode_record_line(line);
    auto expected = store::decode_record_line_strict(line);
    // An assertion, because the branches below use both results on the strength of the first one
    // alone.
    ASSERT_EQ(fast.has_value(), expected.has_value()) << line;
    if (fast) {
      EXPECT_EQ(*fast, *expected) << line;
      // Equality alone would miss some differences: the library treats integer 0 and float -0.0 as
      // equal, but they print as 0 and -0.0.
      EXPECT_EQ(fast->message->dump(), expected->message->dump()) << line;
      EXPECT_EQ(fast->message->type(), expected->message->type()) << line;
    } else {
      EXPECT_EQ(fast.error(), expected.error()) << line;
    }
  }
}

}  // namespace
}  // namespace quorvane::session

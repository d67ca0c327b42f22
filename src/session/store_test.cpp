/*
 * Drives the session store against real files in a temporary directory and checks what lands on
 * disk as well as what is read back. StoreTest gives each test a fresh store and helpers that
 * append through it; other inputs are written past the store, to plant malformed, torn or blank
 * lines it would not write itself. CacheTest builds on it with a fake clock and a counter of real
 * scans, since expiry and reuse show only through time and repeated work. The SessionScan tests
 * make their own directories, because there the odd directory entries are the subject.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/fs.hpp"
#include "base/unicode.hpp"
#include "session/prompt_history.hpp"
#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::ScopedFakeTime;
using testing::TempDir;
using testing::write_file;

// The typed message to append and, in user_json, the JSON value it is stored as. The two must stay
// in step: tests append the first and compare the stored record with the second.
ai::Message user(const std::string& text) { return ai::Message::user_text(text); }
json user_json(const std::string& text) { return json{{"role", "user"}, {"content", text}}; }

// Splits at line feeds and drops them. A final line feed adds no empty last element ("a\n" gives
// one line), an inner blank line is kept as an empty string, and text after the last line feed
// counts as a line.
std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < content.size()) {
    auto nl = content.find('\n', start);
    // Without a further line feed `nl` is npos, and `nl - start` is then a huge count that substr
    // cuts to the end of the text.
    out.push_back(content.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Declaration order matters here: members are initialised top to bottom, so `dir` exists when
// `create` gets paths under it, and `spawner` is in place before the store can start background
// work that a later `spawner.join()` waits for.
class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  testing::ScopedSpawner spawner;
  SessionStore store = SessionStore::create(dir / "sessions", dir / "images");

  // Appends n messages with one append_all call. The texts restart at "m0" on each call, so two
  // calls with n = 1 leave "m0" twice in the file. A failure is reported without ending the test,
  // and an empty list is returned.
  std::vector<std::string> append_n(const std::string& id, int n) {
    std::vector<ai::Message> messages;
    for (int i = 0; i < n; ++i) messages.push_back(user("m" + std::to_string(i)));
    auto ids = store.append_all(id, messages);
    // The streamed part runs only when the check fails, so `error()` is not reached on a result
    // that holds ids.
    EXPECT_TRUE(ids) << ids.error().display();
    return ids.value_or(std::vector<std::string>{});
  }
  // The message texts in file order. The session must load and each message must be an object with
  // a string content; nothing is checked on the way.
  std::vector<std::string> contents(const std::string& id) {
    std::vector<std::string> out;
    // The named copy keeps the records alive through the loop; looping straight over the
    // dereferenced temporary would depend on C++23 lifetime extension.
    const auto records = *store.load_stored_records(id);
    for (const auto& r : records) out.push_back((*r.message)["content"]);
    return out;
  }
};

TEST_F(StoreTest, AppendCreatesPrivateDirectoryAndOneLine) {
  auto id = store.append("s1", user("hi"));
  ASSERT_TRUE(id);
  auto ids = std::vector<std::string>{*id};
  const std::string content = read_file(store.file_path("s1"));
  ASSERT_EQ(content.back(), '\n');
  ASSERT_EQ(lines_of(content).size(), 1u);
  const auto record = *store::decode_record_line(lines_of(content)[0]);
  EXPECT_EQ(record.record_id, ids[0]);
  EXPECT_EQ(*record.message, user_json("hi"));
  // `rfind(prefix, 0)` can match only at position 0, so this is a starts-with test. It pins the
  // key order of the record: record_id, ts, then message.
  EXPECT_EQ(content.rfind("{\"record_id\":\"" + ids[0] + "\",\"ts\":\"", 0), 0u);
  EXPECT_NE(content.find("\",\"message\":{\"content\":\"hi\",\"role\":\"user\"}}\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(store.sessions_dir().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions: owner only, for
  // the directory and for the file below.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store.file_path("s1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, AppendAll) {
  auto ids = append_n("s", 3);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  auto records = *store.load_stored_records("s");
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].record_id, ids[i]);
  // An empty batch succeeds and still creates the session file, with no bytes in it.
  auto none = store.append_all("empty", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(std::filesystem::exists(store.file_path("empty")));
  EXPECT_EQ(read_file(store.file_path("empty")), "");
}

TEST_F(StoreTest, LoadSkipsBlankLinesAndCarriageReturns) {
  // Five lines: empty, spaces, a record ended by CRLF, a tab, and a record with no line feed. Two
  // records remain; the last one counts because it is complete JSON and so not torn.
  write_file(store.file_path("s"),
             "\n   \n{\"ts\":\"a\",\"message\":1}\r\n\t\n{\"record_id\":\"x\",\"ts\":\"b\",\"message\":2}");
  auto records = store.load_stored_records("s");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  // A stored message may be any JSON value, here the number 1. The check that it is a real message
  // comes later, in `load` and `load_ui_records`.
  EXPECT_EQ(*(*records)[0].message, 1);
  EXPECT_EQ((*records)[1].record_id, "x");
  // A session without a file loads as no records, not as an error.
  EXPECT_TRUE(store.load_stored_records("missing")->empty());
}

// The bad second line ends with a line feed, so it is data and not a torn tail. Edit and delete
// read all records before writing, hence they return the same error and leave the bytes untouched,
// even though record 0 is fine.
TEST_F(StoreTest, MalformedLineFailsEverythingAndChangesNothing) {
  const std::string content = "{\"ts\":\"a\",\"message\":1}\n{\"ts\":\"b\"}\n";
  write_file(store.file_path("s"), content);
  auto r = store.load_stored_records("s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Deserialize error: missing field `message`");
  EXPECT_EQ(store.edit_message("s", 0, user("x")).error().display(), r.error().display());
  EXPECT_EQ(store.delete_message("s", 0).error().display(), r.error().display());
  EXPECT_EQ(read_file(store.file_path("s")), content);
  // Bytes that are not UTF-8 in a terminated line give an Io error, not a Deserialize one.
  write_file(store.file_path("u"), "{\"ts\":\"\xff\",\"message\":1}\n");
  EXPECT_EQ(store.load_stored_records("u").error().kind, SessionError::Kind::Io);
}

TEST_F(StoreTest, EditAndDeleteTruncateTheHistory) {
  auto ids = append_n("s", 5);
  const auto before = *store.load_stored_records("s");
  // Five records edited at index 2 leave three: 0 and 1 unchanged and the replaced 2; records 3
  // and 4 are dropped.
  ASSERT_TRUE(store.edit_message("s", 2, user("new")));
  auto records = *store.load_stored_records("s");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], before[0]);
  EXPECT_EQ(records[1], before[1]);
  EXPECT_EQ(records[2].record_id, ids[2]);  // the edited record keeps its id
  EXPECT_EQ(*records[2].message, user_json("new"));
  // The index is checked against the current length, 3 after the edit above, not against the five
  // records first written.
  auto oob = store.edit_message("s", 5, user("x"));
  EXPECT_EQ(oob.error().display(), "Index 5 out of bounds (len=3)");
  ASSERT_TRUE(store.delete_message("s", 1));
  EXPECT_EQ(contents("s"), std::vector<std::string>{"m0"});
  // Deleting from index 0 empties the file but does not remove it, so the session still exists.
  ASSERT_TRUE(store.delete_message("s", 0));
  EXPECT_EQ(read_file(store.file_path("s")), "");
  EXPECT_TRUE(store.exists("s"));
  // A missing file counts as zero records, so the answer is out of bounds with len=0 and not an IO
  // error.
  EXPECT_EQ(store.delete_message("missing", 0).error().display(), "Index 0 out of bounds (len=0)");
}

// The three records have no id, a blank id and no id. Editing only the last one must give new ids
// to all of them, since the rewrite fills in whatever is missing.
TEST_F(StoreTest, EditFillsMissingIds) {
  write_file(store.file_path("s"),
             "{\"ts\":\"a\",\"message\":1}\n{\"record_id\":\" \",\"ts\":\"b\",\"message\":2}\n"
             "{\"ts\":\"c\",\"message\":3}\n");
  ASSERT_TRUE(store.edit_message("s", 2, user("x")));
  const auto records = *store.load_stored_records("s");
  for (const auto& r : records) {
    ASSERT_TRUE(r.record_id);
    // The length check is what tells a new id from the blank " ", which would pass the check for
    // presence.
    EXPECT_EQ(r.record_id->size(), 36u);
  }
}

TEST_F(StoreTest, Compaction) {
  // The inner value is tested: no compaction file is a success holding nothing.
  EXPECT_FALSE(*store.load_compaction("s"));
  // Milliseconds since the Unix epoch: 1772352309 s is 2026-03-01 08:05:09 UTC and the last 042
  // are the fraction. It has to be set before the save, which reads the clock.
  ScopedFakeTime time(1'772'352'309'042ULL);
  // The 1999 time given here is not kept: the save stamps `updated_at` with the current time, as
  // the file and the loaded value below show.
  ASSERT_TRUE(store.save_compaction("s", CompactionData{"sum", 4, "1999-01-01T00:00:00.000Z"}));
  EXPECT_EQ(
      read_file(store.compaction_path("s")),
      "{\n  \"summary\": \"sum\",\n  \"covered_message_count\": 4,\n  \"updated_at\": \"2026-03-01T08:05:09.042Z\"\n}");
  EXPECT_EQ(**store.load_compaction("s"), (CompactionData{"sum", 4, "2026-03-01T08:05:09.042Z"}));
  // A summary of nothing but white space reads as no compaction, while a file that is not JSON is
  // an error.
  write_file(store.compaction_path("s"), R"({"summary":" \n ","covered_message_count":1})");
  EXPECT_FALSE(*store.load_compaction("s"));
  write_file(store.compaction_path("s"), "not json");
  EXPECT_EQ(store.load_compaction("s").error().kind, SessionError::Kind::Deserialize);
}

TEST_F(StoreTest, PendingDeletionRefusesEveryOperation) {
  append_n("s", 2);
  SessionDeleteIntentInput in;
  in.session_ids = {"s"};
  // Keep the deletion pending: its session file cannot be removed yet.
  std::filesystem::remove(store.file_path("s"));
  // A directory with a child takes the name of the session file, and a plain remove refuses a
  // directory that is not empty. This has to be set up before `delete_intent`, or the deletion
  // could finish and leave nothing pending.
  write_file(store.file_path("s") / "child", "x");
  ASSERT_TRUE(store.delete_intent(in));
  const std::string text = "Session 's' is pending deletion";
  EXPECT_EQ(store.append("s", user("x")).error().display(), text);
  EXPECT_EQ(store.load_stored_records("s").error().display(), text);
  EXPECT_EQ(store.load_compaction("s").error().display(), text);
  EXPECT_EQ(store.save_compaction("s", CompactionData{"x", 1, {}}).error().display(), text);
  EXPECT_EQ(store.edit_message("s", 0, user("x")).error().display(), text);
  EXPECT_EQ(store.delete_message("s", 0).error().display(), text);
  // `exists` has no error to return, so a pending deletion shows as false, although something
  // still lies at the path.
  EXPECT_FALSE(store.exists("s"));
  EXPECT_TRUE(store.exists("other") == false);
  EXPECT_TRUE(store.rewrite("t", {}));  // rewrite itself makes no check
  EXPECT_TRUE(store.append("t", user("y")));
}

TEST_F(StoreTest, AppendAfterATornTail) {
  append_n("s", 1);
  // An interrupted append left half a record; the next append drops it and starts on a line of its own.
  {
    // Writes past the store, in append mode. The enclosing braces close the stream, so the bytes
    // are in the file before the next append looks at its tail.
    std::ofstream out(store.file_path("s"), std::ios::app | std::ios::binary);
    out << R"({"record_id":"half","ts":"x","mess)";
  }
  append_n("s", 1);
  EXPECT_EQ(contents("s"), (std::vector<std::string>{"m0", "m0"}));
  // A complete record written without a final line feed is kept.
  {
    std::ofstream out(store.file_path("s"), std::ios::app | std::ios::binary);
    out << R"({"ts":"x","message":{"content":"kept","role":"user"}})";
  }
  // The append has to end the kept record's line first; otherwise both records would share one
  // line and the file would no longer load.
  append_n("s", 1);
  EXPECT_EQ(contents("s"), (std::vector<std::string>{"m0", "m0", "kept", "m0"}));
}

// A last line without a line feed that does not read is the torn tail of a killed append: readers skip it,
// the next write under the lock removes it; a bad line anywhere else still fails the read.
TEST_F(StoreTest, TornLastLineIsSkippedAndRemovedByTheNextWrite) {
  const std::string good = R"({"record_id":"a","ts":"t","message":{"content":"m0","role":"user"}})";
  struct Case {
    std::string tail;
    // False covers two kinds of tail, a complete record and plain white space. The checks below
    // therefore also ask whether the tail is blank before they expect a second record.
    bool torn;
  };
  const Case cases[] = {
      {R"({"record_id":"half","ts":"x","mess)", true},
      {"{\"record_id\":\"u\",\"ts\":\"x\",\"message\":{\"content\":\"\xc3", true},  // cut inside a character
      {"{", true},
      {R"({"ts":"x","message":{"content":"kept","role":"user"}})", false},  // a record, only unterminated
      {"  \t", false},
  };
  for (const auto& c : cases) {
    write_file(store.file_path("t"), good + "\n" + c.tail);
    auto records = store.load_stored_records("t");
    ASSERT_TRUE(records) << records.error().display() << " for " << c.tail;
    // Parsed as (torn or blank) ? 1 : 2. The good first line always counts; the tail adds one only
    // when it is a whole record.
    EXPECT_EQ(records->size(), c.torn || base::unicode::trim(c.tail).empty() ? 1u : 2u) << c.tail;
    // The prompt history walks over it in both directions.
    auto older = store::find_prompt_reverse(store.file_path("t"), std::nullopt, {});
    // The reverse search meets the tail first, so it must step over a torn or blank one and go on
    // to "m0", and must stop at "kept" when the tail is a record.
    ASSERT_TRUE(older) << older.error().display();
    ASSERT_TRUE(*older);
    EXPECT_EQ((*older)->first, base::unicode::trim(c.tail).empty() || c.torn ? "m0" : "kept");
    auto newer = store::find_prompt_forward(store.file_path("t"), 0, {});  // from the line after the first
    ASSERT_TRUE(newer) << newer.error().display();
    EXPECT_EQ(newer->has_value(), !c.torn && !base::unicode::trim(c.tail).empty()) << c.tail;
  }
  // An edit rewrites the file without the torn line, and so does an append.
  write_file(store.file_path("t"), good + "\n" + R"({"ts":"x","mess)");
  ASSERT_TRUE(store.edit_message("t", 0, user("edited")));
  EXPECT_EQ(read_file(store.file_path("t")).find("mess\""), std::string::npos);
  EXPECT_EQ(lines_of(read_file(store.file_path("t"))).size(), 1u);
  write_file(store.file_path("t"), good + "\n" + R"({"ts":"x","mess)");
  append_n("t", 1);
  // The new line is taken from the file itself because its id and time differ on every run. The
  // comparison still proves that the first line is unchanged byte for byte and that nothing of the
  // torn line is left between the two.
  EXPECT_EQ(read_file(store.file_path("t")), good + "\n" + lines_of(read_file(store.file_path("t")))[1] + "\n");
  // Not the last line, terminated, or complete JSON that is no record: data, so still an error.
  for (const std::string& content :
       {good + "\n{\"ts\":\"x\"\n", "{\"ts\n" + good + "\n", "{\"ts\n" + good, good + "\n{\"ts\":\"x\"}"}) {
    write_file(store.file_path("t"), content);
    auto r = store.load_stored_records("t");
    ASSERT_FALSE(r) << content;
    EXPECT_EQ(r.error().kind, SessionError::Kind::Deserialize);
  }
}

TEST_F(StoreTest, StaleTempFilesOfRewritesAreRemoved) {
  // Without this wait the background pass could remove a case's file first, and the count checked
  // below would come out as 0.
  spawner.join();  // the store's own start-up clean-up has run
  const auto dir_path = store.sessions_dir();
  ASSERT_TRUE(store.ensure_dir());
  // Two hours old against a minimum age of one hour, so age does not protect these files and only
  // the name decides.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // A name must start with a dot, belong to a session or compaction file and end in exactly 16
  // lower-case hex digits. The kept old files each break one of these: upper-case digits, four
  // digits, a meta file, no leading dot, a plain session file.
  const Case cases[] = {
      {".s.jsonl.tmp-0123456789abcdef", true, true},
      {".a_b.compaction.json.tmp-fedcba9876543210", true, true},
      {".s.jsonl.tmp-0123456789abcdef", false, false},  // young: may be a live writer's
      {".s.jsonl.tmp-0123456789ABCDEF", true, false},
      {".s.jsonl.tmp-0123", true, false},
      {".s.meta.json.tmp-0123456789abcdef", true, false},
      {"s.jsonl.tmp-0123456789abcdef", true, false},
      {"s.jsonl", true, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty directory, so the returned count speaks for its one file.
    std::filesystem::remove_all(dir_path);
    ASSERT_TRUE(store.ensure_dir());
    const auto path = dir_path / c.name;
    write_file(path, "x");
    // Set after the write, because writing would move the modification time back to now.
    if (c.old) std::filesystem::last_write_time(path, old_time);
    EXPECT_EQ(store::remove_stale_temp_files(dir_path, std::chrono::hours(1)), c.removed ? 1u : 0u) << c.name;
    EXPECT_EQ(std::filesystem::exists(path), !c.removed) << c.name;
  }
  // A link and a directory of that name are left alone.
  std::filesystem::remove_all(dir_path);
  ASSERT_TRUE(store.ensure_dir());
  std::filesystem::create_directory(dir_path / ".d.jsonl.tmp-0123456789abcdef");
  std::filesystem::create_symlink(dir / "elsewhere", dir_path / ".l.jsonl.tmp-0123456789abcdef");
  // Both names fit the pattern and the minimum age is zero, so only their file type can keep them.
  EXPECT_EQ(store::remove_stale_temp_files(dir_path, std::chrono::seconds(0)), 0u);
}

// A page reads only its own records and counts the rest; the whole file as the page answers as
// load_ui_records does.
TEST_F(StoreTest, PagesReadOnlyTheirRecords) {
  append_n("p", 7);
  const auto all = *store.load_ui_records("p");
  // Collects one page and also checks that the returned total is 7 for each page, since the total
  // counts the whole file and not what was visited.
  auto page_of = [&](std::uint64_t offset, std::optional<std::uint64_t> limit) {
    std::vector<SessionRecord> out;
    auto total = store.visit_ui_records("p", offset, limit, [&](SessionRecord&& r) { out.push_back(std::move(r)); });
    EXPECT_TRUE(total) << total.error().display();
    EXPECT_EQ(total.value_or(0), 7u);
    return out;
  };
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
    // The expected page as the half-open range [begin, end) of `all`.
    std::size_t begin, end;
  };
  // Offset and end are both cut to the 7 records: {5, 20} gives 5 to 7 and {9, none} gives
  // nothing. In the last case 1 + UINT64_MAX wraps to 0, so an end computed by plain addition
  // would return an empty page instead of records 1 to 6.
  const Case cases[] = {{0, std::nullopt, 0, 7}, {0, 3, 0, 3}, {5, 20, 5, 7},        {7, 1, 7, 7},
                        {9, std::nullopt, 7, 7}, {2, 0, 2, 2}, {1, UINT64_MAX, 1, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(page_of(c.offset, c.limit), std::vector<SessionRecord>(all.begin() + static_cast<long>(c.begin),
                                                                     all.begin() + static_cast<long>(c.end)))
        << c.offset;
  }
  // Blank and carriage-return lines count as they do for a whole load.
  write_file(store.file_path("p"), read_file(store.file_path("p")) + "\n  \r\n");
  // Two blank lines were added. The page from 6 holds just the last record, and page_of still
  // expects a total of 7, not 9.
  EXPECT_EQ(page_of(6, 5).size(), 1u);
  // The fallback of 1 makes an error differ from the expected count of 0.
  EXPECT_EQ(store.visit_ui_records("missing", 0, 5, [](SessionRecord&&) {}).value_or(1), 0u);
}

// A line that does not decode, or a record that cannot be typed or re-inlined, fails every page as it fails
// the whole load, wherever it lies, with the whole load's error: the first line in file order that does not
// decode, else the first such record. A torn last line is skipped by both.
TEST_F(StoreTest, PagesFailWhereTheWholeLoadFails) {
  append_n("p", 6);
  const std::string good = read_file(store.file_path("p"));
  // Run at once, so here the name is a vector with the six good lines, hiding the function of the
  // same name. It takes only terminated lines, which is enough because the store ends each record
  // with a line feed.
  auto lines_of = [&] {
    std::vector<std::string> out;
    for (std::size_t at = 0, nl; (nl = good.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(good.substr(at, nl - at));
    return out;
  }();
  // This line and `no_message` fail while the line is decoded. The three after them decode as
  // stored records and fail only when they are typed or their image is read. The test turns on
  // that split, as the first kind wins even when it comes later in the file.
  const std::string not_json = "{\"ts\":\"b\",";
  const std::string no_message = R"({"ts":"b"})";
  const std::string untyped = R"({"ts":"b","message":{"role":"nobody"}})";
  const std::string no_content = R"({"ts":"b","message":{"role":"user"}})";
  const std::string gone_image =
      R"({"ts":"b","message":{"content":[{"source":{"media_type":"image/png","ref":"quorvane-image://c/gone.png",)"
      R"("type":"file_ref"},"type":"image"}],"role":"user"}})";
  // `inserts`: (line position in the result, line), in ascending positions.
  auto file_of = [&](std::vector<std::pair<std::size_t, std::string>> inserts, const std::string& tail) {
    std::vector<std::string> lines = lines_of;
    // Every insert shifts the lines after it, so ascending order is what makes each position hold
    // in the finished text. With {1, a} and {4, b}, b goes in fifth and stays there.
    for (const auto& [at, line] : inserts) lines.insert(lines.begin() + static_cast<long>(at), line);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text + tail;
  };
  struct Case {
    std::string content;
    // Null means that the load and the pages must succeed.
    const char* error;  // of the whole load and of every page
  };
  const Case cases[] = {
      {file_of({{3, not_json}}, ""), "Deserialize error: EOF while parsing an object at line 1 column 10"},
      {file_of({{1, no_message}, {4, not_json}}, ""), "Deserialize error: missing field `message`"},
      {file_of({{1, untyped}, {5, no_message}}, ""), "Deserialize error: missing field `message`"},
      {file_of({{0, "  \r"}, {7, no_message}}, ""), "Deserialize error: missing field `message`"},
      // Records that decode but cannot be typed or re-inlined: the first in file order.
      {file_of({{3, untyped}}, ""), "Deserialize error: unknown variant `nobody`, expected `user` or `assistant`"},
      {file_of({{1, no_content}, {4, untyped}}, ""), "Deserialize error: missing field `content`"},
      {file_of({{5, untyped}, {6, no_content}}, ""),
       "Deserialize error: unknown variant `nobody`, expected `user` or `assistant`"},
      {file_of({{2, gone_image}, {4, untyped}}, ""), "IO error: No such file or directory (os error 2)"},
      {file_of({}, R"({"ts":"t","mess)"), nullptr},
  };
  // Pages before, over and behind the bad lines, two with limit 0 and one starting past the end.
  // Even those that return no record must report the error.
  const std::pair<std::uint64_t, std::optional<std::uint64_t>> pages[] = {
      {0, std::nullopt}, {0, 1}, {2, 2}, {3, 1}, {4, 20}, {6, 1}, {0, 0}, {5, 0}, {20, 5}};
  for (const auto& c : cases) {
    write_file(store.file_path("p"), c.content);
    const auto whole = store.load_ui_records("p");
    if (c.error == nullptr) {
      ASSERT_TRUE(whole) << whole.error().display();
    } else {
      ASSERT_FALSE(whole) << c.content;
      EXPECT_EQ(whole.error().display(), c.error);
    }
    for (const auto& [offset, limit] : pages) {
      auto paged = store.visit_ui_records("p", offset, limit, [](SessionRecord&&) {});
      std::string text;
      auto as_text = store.append_ui_records_text(
          "p", offset, limit, store::RecordText::Message, [](std::uint64_t, std::size_t) {}, text);
      // The typed page and the text page return the same type, so one loop holds both to the same
      // count and the same error.
      for (const auto* got : {&paged, &as_text}) {
        if (c.error == nullptr) {
          // The torn tail is not counted, so the total is 6 whichever page is asked for; an error
          // would show as 0.
          EXPECT_EQ(got->value_or(0), whole->size()) << offset;
        } else {
          ASSERT_FALSE(*got) << c.content << " page " << offset;
          EXPECT_EQ(got->error().display(), c.error) << c.content << " page " << offset;
        }
      }
    }
  }
}

// ---- caches and hidden sessions ----

class CacheTest : public StoreTest {
 protected:
  // Time moves only when a test advances it, so the expiry limits can be hit exactly and without
  // waiting.
  ScopedFakeTime time;
  // How often the scan really ran. A listing that leaves it unchanged came from the cache.
  int scans = 0;
  // Lists through the cache with a counting scan. The iterator throws on a missing directory, so a
  // test has to append or otherwise create it first.
  std::expected<std::vector<SessionMeta>, SessionError> list() {
    return store.cached_session_list([&]() -> std::expected<std::vector<SessionMeta>, SessionError> {
      ++scans;
      std::vector<SessionMeta> out;
      for (const auto& e : std::filesystem::directory_iterator(store.sessions_dir())) {
        if (e.path().extension() == ".jsonl") out.push_back(SessionMeta{e.path().stem().string(), "c", "u", 0});
      }
      // Directory order is unspecified; sorting by id lets tests compare whole lists.
      std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.session_id < b.session_id; });
      return out;
    });
  }
  std::vector<std::string> names(const std::vector<SessionMeta>& metas) {
    std::vector<std::string> out;
    for (const auto& m : metas) out.push_back(m.session_id);
    return out;
  }
  // The list cache belongs to the process and outlives a fixture, so each test starts by dropping
  // the entry for its directory.
  void SetUp() override { store.invalidate_cache(); }
};

TEST_F(CacheTest, ListingReusedForThirtySeconds) {
  append_n("a", 1);
  EXPECT_EQ(names(*list()), std::vector<std::string>{"a"});
  write_file(store.file_path("b"), "");  // written behind the store's back: not seen while cached
  time->advance(std::chrono::milliseconds(29900));
  EXPECT_EQ(names(*list()), std::vector<std::string>{"a"});
  EXPECT_EQ(scans, 1);
  // Exactly 30 seconds after the scan: the entry is no longer used at its full age, while at 29.9
  // seconds it still was.
  time->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(names(*list()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(scans, 2);
  append_n("c", 1);  // a write clears the entry at once
  EXPECT_EQ(names(*list()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(scans, 3);
}

TEST_F(CacheTest, FailedScanIsNotCached) {
  auto failing = store.cached_session_list(
      [] { return std::expected<std::vector<SessionMeta>, SessionError>(std::unexpected(SessionError::io(5))); });
  EXPECT_FALSE(failing);
  append_n("a", 1);
  store::session_list_cell(store.sessions_dir());  // keep a fresh entry
  // The next call runs its own scan and returns that result, not the earlier failure.
  EXPECT_EQ(names(*list()), std::vector<std::string>{"a"});
}

TEST_F(CacheTest, HiddenSessionsAndPaths) {
  append_n("a", 1);
  append_n("b", 1);
  EXPECT_EQ(names(*list()), (std::vector<std::string>{"a", "b"}));
  // Same directory written differently shares the entry.
  auto twin = SessionStore::create(std::filesystem::path(dir.path().string() + "//sessions/"), dir / "images");
  // This scan would return an empty list. Getting "a" and "b" shows that it did not run and that
  // the entry made through the other spelling was used.
  auto twin_list = twin.cached_session_list(
      [] { return std::expected<std::vector<SessionMeta>, SessionError>(std::vector<SessionMeta>{}); });
  EXPECT_EQ(names(*twin_list), (std::vector<std::string>{"a", "b"}));
  SessionDeleteIntentInput in;
  in.session_ids = {"a"};
  in.linked_session_id = std::nullopt;
  ASSERT_TRUE(store.delete_intent(in));
  spawner.join();
  // Hidden from the very next listing, although the cached list still names it; stays hidden while the
  // purged tombstone waits for collection.
  EXPECT_EQ(names(*list()), std::vector<std::string>{"b"});
  // Still one scan: "a" vanished because hidden sessions are filtered on each call, not because
  // the list was built again.
  EXPECT_EQ(scans, 1);
  time->advance(std::chrono::seconds(59));
  store.invalidate_cache();
  EXPECT_EQ(names(*list()), std::vector<std::string>{"b"});
  time->advance(std::chrono::seconds(1));
  // 60 seconds after the deletion its tombstone no longer hides the id, so a new file with the
  // same name is listed again.
  write_file(store.file_path("a"), "");
  store.invalidate_cache();
  EXPECT_EQ(names(*list()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CacheTest, LinkedSessionOnlyInLinkedFieldStaysVisible) {
  append_n("a", 1);
  append_n("b", 1);
  auto controller = store.delete_controller();
  SessionDeleteTombstone t;
  t.tombstone_id = "t";
  t.session_ids = {"a"};
  t.linked_session_id = "b";
  t.state = SessionDeleteState::CleanupFailed;
  // Writing the tombstone directly runs no deletion, so both session files stay and the result
  // depends on the tombstone's fields alone. Only `session_ids` hides; `linked_session_id` by
  // itself does not.
  ASSERT_TRUE(controller.write_tombstone(t));
  auto hidden = *store.hidden_session_ids();
  EXPECT_EQ(hidden, (std::unordered_set<std::string>{"a"}));
}

TEST_F(CacheTest, PromptHistoryOrderReusedForFiveSeconds) {
  TempDir other;
  auto other_store = SessionStore::create(other.path(), dir / "images");
  append_n("a", 1);
  auto first = *store.list_prompt_history_sessions(std::chrono::seconds(5));
  ASSERT_EQ(first.size(), 1u);
  write_file(store.file_path("b"), "");
  // 4.9 seconds is within the maximum age of 5 and "b" stays unseen; the 100 ms added further down
  // reach 5 seconds exactly, which is too old.
  time->advance(std::chrono::milliseconds(4900));
  EXPECT_EQ(store.list_prompt_history_sessions(std::chrono::seconds(5))->size(), 1u);
  other_store.invalidate_cache();  // another directory's invalidation does not touch this entry
  EXPECT_EQ(store.list_prompt_history_sessions(std::chrono::seconds(5))->size(), 1u);
  time->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(store.list_prompt_history_sessions(std::chrono::seconds(5))->size(), 2u);
}

// Keys are compared by path component: doubled and trailing slashes and "." make no difference,
// and a relative path stays apart from an absolute one. ".." is not resolved, because if "/a" is a
// symbolic link, "/a/../b" need not be "/b".
TEST(CacheKeys, ComponentWise) {
  EXPECT_EQ(store::cache_key("/a//b/"), store::cache_key("/a/b"));
  EXPECT_EQ(store::cache_key("/a/./b"), store::cache_key("/a/b"));
  EXPECT_NE(store::cache_key("/a/b"), store::cache_key("a/b"));
  EXPECT_NE(store::cache_key("/a/../b"), store::cache_key("/b"));
}

}  // namespace
}  // namespace quorvane::session

namespace quorvane::session {
namespace {

TEST(SessionScan, UnreadableEntriesFailTheWholeScan) {
  TempDir dir;
  auto store = ::quorvane::session::SessionStore::create(dir.path() / "missing", dir.path() / "images");
  auto empty = store.scan_session_metas_from_fs();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // A directory whose name looks like a session file. It can't be read as one, and that fails the
  // whole listing instead of leaving the entry out.
  fs::create_directories(dir.path() / "s" / "dir.jsonl");
  store = ::quorvane::session::SessionStore::create(dir.path() / "s", dir.path() / "images");
  auto failed = store.scan_session_metas_from_fs();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display().rfind("IO error: ", 0), 0u) << failed.error().display();

  // Here the sessions path is itself a regular file. Only a missing directory lists as empty; any
  // such other failure is reported.
  std::ofstream(dir.path() / "file") << "x";
  store = ::quorvane::session::SessionStore::create(dir.path() / "file", dir.path() / "images");
  EXPECT_FALSE(store.scan_session_metas_from_fs().has_value());
}

TEST(SessionScan, ASessionGoneDuringTheScanIsLeftOut) {
  TempDir dir;
  fs::create_directories(dir.path() / "s");
  // An empty object is enough, though it is no valid record: the listing counts lines and does not
  // decode them into records.
  std::ofstream(dir.path() / "s" / "a.jsonl") << "{}\n";
  // Found by the directory read, gone when opened: what a purge running beside the listing leaves.
  fs::create_symlink(dir.path() / "s" / "removed.jsonl", dir.path() / "s" / "b.jsonl");
  auto store = ::quorvane::session::SessionStore::create(dir.path() / "s", dir.path() / "images");
  auto metas = store.scan_session_metas_from_fs();
  ASSERT_TRUE(metas.has_value()) << metas.error().display();
  ASSERT_EQ(metas->size(), 1u);
  EXPECT_EQ(metas->front().session_id, "a");
  auto history = store.scan_prompt_history_sessions_from_fs();
  ASSERT_TRUE(history.has_value()) << history.error().display();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->front().first, "a");
}

TEST(SessionScan, BothScansTakeTheSameNamesAndIds) {
  TempDir dir;
  fs::create_directories(dir.path() / "s");
  // Each file name and the id both scans give it; an empty id means the file is not a session.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a.jsonl", "a"}, {"b.jsonl.jsonl", "b"}, {"\xff.jsonl", "\xEF\xBF\xBD"},
      {"c.json", ""},   {"d.jsonl.bak", ""},    {"e.JSONL", ""},
      {"jsonl", ""},    {".tmp", ""},
  };
  // Sets, so only the ids matter and not the order. The rules they pin: the suffix is removed
  // repeatedly ("b.jsonl.jsonl" is "b"), it is case-sensitive, and a byte that is not UTF-8
  // becomes U+FFFD, written EF BF BD.
  std::set<std::string> expected;
  for (const auto& [name, id] : names) {
    std::ofstream(dir.path() / "s" / name) << "{}\n";
    if (!id.empty()) expected.insert(id);
  }
  auto store = ::quorvane::session::SessionStore::create(dir.path() / "s", dir.path() / "images");
  auto metas = store.scan_session_metas_from_fs();
  ASSERT_TRUE(metas.has_value()) << metas.error().display();
  std::set<std::string> listed;
  for (const auto& m : *metas) listed.insert(m.session_id);
  EXPECT_EQ(listed, expected);
  auto history = store.scan_prompt_history_sessions_from_fs();
  ASSERT_TRUE(history.has_value()) << history.error().display();
  std::set<std::string> scanned;
  for (const auto& [id, path] : *history) scanned.insert(id);
  EXPECT_EQ(scanned, expected);
}

TEST(SessionScan, CountsAndCreationTime) {
  TempDir dir;
  fs::create_directories(dir.path() / "s");
  // A first line with a Unicode white-space prefix, a line of only such white space, CRLF endings and a
  // last line without a line feed.
  std::ofstream(dir.path() / "s" / "a.jsonl", std::ios::binary)
      << "\xE3\x80\x80{\"ts\":\"T0\"}\r\n\xC2\xA0\xE2\x80\x83\r\n  x  \r\n{\"ts\":\"T1\"}";
  auto store = ::quorvane::session::SessionStore::create(dir.path() / "s", dir.path() / "images");
  auto metas = store.scan_session_metas_from_fs();
  ASSERT_TRUE(metas.has_value());
  ASSERT_EQ(metas->size(), 1u);
  EXPECT_EQ((*metas)[0].session_id, "a");
  // The first line starts with U+3000, which must be trimmed before the JSON is parsed; otherwise
  // the creation time would fall back to the file's modification time.
  EXPECT_EQ((*metas)[0].created_at, "T0");
  // Counted are the first line, "x" and the unterminated last one. The line of U+00A0 and U+2003
  // is blank; "x" counts although it is not JSON.
  EXPECT_EQ((*metas)[0].message_count, 3u);
  EXPECT_TRUE((*metas)[0].updated_at.ends_with("+00:00"));
}

TEST_F(StoreTest, ImagesAreStoredByReferenceAndLoadedBack) {
  // The reference is needed before the message is built, since the message carries both the image
  // data and the reference to its saved file.
  const std::string ref = *store.image_store().save("s", "image/png", "iVBORw0KGgo=");
  auto message = ai::deserialize_message(nlohmann::json::parse(R"({"role":"user","content":[
      {"type":"text","text":"look"},
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo=","ref":")" +
                                                               ref + R"("}},
      {"type":"tool_result","tool_use_id":"t1","content":[
        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo=","ref":")" +
                                                               ref + R"("}}]}]})"));
  ASSERT_TRUE(message) << message.error().message;
  const auto id = store.append("s", *message);
  ASSERT_TRUE(id);
  const std::string line = read_file(store.file_path("s"));
  // The same data occurs twice in the message, once at the top level and once inside the tool
  // result, so finding none of it shows that nested images are replaced too.
  EXPECT_EQ(line.find("iVBORw0KGgo="), std::string::npos);
  EXPECT_NE(
      line.find(R"({"source":{"media_type":"image/png","ref":")" + ref + R"(","type":"file_ref"},"type":"image"})"),
      std::string::npos);
  auto records = store.load_ui_records("s");
  ASSERT_TRUE(records) << records.error().display();
  ASSERT_EQ(records->size(), 1u);
  // Equal to the message before it was stored, so loading restores the data and keeps the
  // reference beside it.
  EXPECT_EQ((*records)[0].message, *message);
  EXPECT_EQ((*records)[0].record_id, *id);
  EXPECT_EQ((*records)[0].to_json()["record_id"], *id);
  EXPECT_EQ(*store.load("s"), std::vector<ai::Message>{*message});
  // Appending the hydrated message again stores the same form.
  ASSERT_TRUE(store.append("s", (*records)[0].message));
  auto stored = *store.load_stored_records("s");
  // Only the messages are compared, since each append makes a new record id.
  EXPECT_EQ(stored[0].message, stored[1].message);
  // A missing image file makes the whole load fail.
  std::filesystem::remove(*store.image_store().resolve_ref(ref));
  auto broken = store.load("s");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, SessionError::Kind::Io);
}

TEST_F(StoreTest, LoadRefusesAStoredValueThatIsNoMessage) {
  write_file(store.file_path("s"), "{\"ts\":\"a\",\"message\":{\"role\":\"robot\",\"content\":\"x\"}}\n");
  // The line decodes because a stored message may be any JSON; the role is checked only when
  // `load` turns it into a typed message.
  EXPECT_TRUE(store.load_stored_records("s"));
  auto r = store.load("s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().rfind("Deserialize error: unknown variant `robot`", 0), 0u);
}

TEST_F(StoreTest, AssistantMessageKeysAreSorted) {
  auto assistant = ai::deserialize_message(nlohmann::json::parse(
      R"({"role":"assistant","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":1,"output_tokens":2}})"));
  ASSERT_TRUE(assistant);
  ASSERT_TRUE(store.append("s", *assistant));
  const std::string content = read_file(store.file_path("s"));
  // The id and time before this point differ on every run, so the comparison starts at the
  // message.
  const auto m = content.find("\"message\":");
  // The input had role before content; the stored keys are in alphabetical order. The stop reason,
  // absent from the input, is written as null and not left out.
  EXPECT_EQ(
      content.substr(m),
      "\"message\":{\"content\":[{\"text\":\"ok\",\"type\":\"text\"}],\"role\":\"assistant\",\"stop_reason\":null,"
      "\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}}\n");
}

}  // namespace
}  // namespace quorvane::session

/*
 * Checks the walk through earlier prompts, mainly through SessionStore::prompt_history_step on
 * session files written straight to disk. Sessions are ordered by modification time, so the
 * fixture sets that time itself; a step returns one prompt with a cursor, and the walk helper
 * feeds that cursor into the next step. The tests cover crossing between sessions, stop and skip
 * values, display texts, line endings, hidden sessions and errors. The last two tests address the
 * reverse line reader and the JSON forms directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;
using Dir = PromptHistoryDirection;

// One stored record with its line feed. Its size() is the number of bytes it takes up in the file,
// which the tests add up to get cursor offsets.
std::string line(const std::string& id, const std::string& role, const json& content) {
  return json{{"record_id", id}, {"ts", "t"}, {"message", {{"role", role}, {"content", content}}}}.dump() + "\n";
}

// Fixed times keep the session order independent of how quickly the files are written.
void set_mtime(const std::filesystem::path& p, long seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(p.c_str(), times);
}

class PromptHistoryTest : public ::testing::Test {
 protected:
  TempDir dir;
  SessionStore store = SessionStore::create(dir / "sessions", dir / "images");

  void SetUp() override { store.invalidate_cache(); }

  void session(const std::string& id, const std::string& content, long mtime) {
    // The time is set after the write, which would otherwise replace it with the current one.
    write_file(store.file_path(id), content);
    set_mtime(store.file_path(id), mtime);
    // The file did not go through the store, so whatever the store has cached may no longer match
    // the directory.
    store.invalidate_cache();
  }
  // An error and an exhausted history both come back as no entry, but the error is also recorded
  // as a test failure. Tests that expect an error call the store directly.
  std::optional<PromptHistoryEntry> step(Dir d, std::optional<PromptHistoryCursor> c = std::nullopt,
                                         std::optional<std::string> start = std::nullopt,
                                         std::optional<std::string> stop = std::nullopt,
                                         std::optional<std::string> skip = std::nullopt) {
    auto r = store.prompt_history_step(d, c, start, stop, skip);
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(std::nullopt);
  }
  // Walks in one direction from a cursor and collects the values.
  std::vector<std::string> walk(Dir d, std::optional<PromptHistoryCursor> c, std::optional<std::string> stop = {},
                                std::optional<std::string> skip = {}) {
    std::vector<std::string> out;
    // The bound ends the walk if a cursor fails to advance, so such a mistake shows up as a wrong
    // list and not as a hang.
    for (int guard = 0; guard < 50; ++guard) {
      auto e = step(d, c, std::nullopt, stop, skip);
      if (!e) break;
      out.push_back(e->value);
      c = e->cursor;
    }
    return out;
  }
};

TEST_F(PromptHistoryTest, EmptyOrMissingDirectory) {
  EXPECT_FALSE(step(Dir::Older));
  // A cursor into a session that does not exist gives no entry here, not an error.
  EXPECT_FALSE(step(Dir::Newer, PromptHistoryCursor{"x", 0}));
  std::filesystem::create_directories(store.sessions_dir());
  EXPECT_FALSE(step(Dir::Older));
}

TEST_F(PromptHistoryTest, WalksAcrossSessionsBothWays) {
  // The assistant record lies between two prompts and must be passed over in both directions, as
  // must the blank prompt in the next session.
  session("old", line("1", "user", "o1") + line("2", "assistant", json::array()) + line("3", "user", "o2"), 1000);
  session("new", line("4", "user", "n1") + line("5", "user", "  ") + line("6", "user", "n2"), 2000);
  auto first = step(Dir::Older);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, "n2");
  EXPECT_EQ(first->cursor.session_id, "new");
  // The cursor's own prompt is not repeated. After n1 the newer session is used up and the walk
  // goes on from the end of the older one.
  EXPECT_EQ(walk(Dir::Older, first->cursor), (std::vector<std::string>{"n1", "o2", "o1"}));
  // Offset 0 is the line of o1, the very first prompt, so there is nothing older, and a newer walk
  // starts with o2.
  auto oldest = PromptHistoryCursor{"old", 0};
  EXPECT_FALSE(step(Dir::Older, oldest));
  EXPECT_EQ(walk(Dir::Newer, oldest), (std::vector<std::string>{"o2", "n1", "n2"}));
  EXPECT_FALSE(step(Dir::Newer));  // newer without a cursor
  // A start session replaces the newest one as the place to begin; a name that matches no session
  // has no effect.
  EXPECT_EQ(step(Dir::Older, std::nullopt, "old")->value, "o2");
  EXPECT_EQ(step(Dir::Older, std::nullopt, "nope")->value, "n2");
  // Stop session: newer never enters a session newer than it.
  EXPECT_EQ(walk(Dir::Newer, oldest, "old"), std::vector<std::string>{"o2"});
  auto n1 = PromptHistoryCursor{"new", first->cursor.offset};
  EXPECT_FALSE(step(Dir::Newer, n1, "old"));
}

TEST_F(PromptHistoryTest, SkipValueAndDisplayTexts) {
  session("s",
          line("a", "user", "same") + line("b", "user", "same") + line("c", "user", "other") +
              line("d", "user", "same") +
              line("e", "user",
                   json::array({json{{"type", "text"}, {"text", " x "}}, json{{"type", "image"}},
                                json{{"type", "text"}, {"text", "y"}}})),
          1000);
  // The display text of "d" is trimmed and shown in place of its content, while that of "c" is
  // blank, so its content "other" is used.
  write_file(store.meta_path("s"), R"({"messages":{"d":{"displayText":"  shown  "},"c":{"displayText":"   "}},"x":1})");
  EXPECT_EQ(walk(Dir::Older, std::nullopt), (std::vector<std::string>{"x\ny", "shown", "other", "same", "same"}));
  // The skip value is compared with the text that would be shown: "d" stays although its stored
  // content is "same", while "a" and "b" drop out.
  EXPECT_EQ(walk(Dir::Older, std::nullopt, std::nullopt, "same"), (std::vector<std::string>{"x\ny", "shown", "other"}));
  write_file(store.meta_path("s"), R"({"messages":{},"messages":{}})");  // invalid meta: content is used
  // The offset lies past the end, so the search begins at the last line. That prompt is skipped by
  // value, and "d" now shows its content "same" because its display text is gone.
  EXPECT_EQ(step(Dir::Older, PromptHistoryCursor{"s", 1000000}, std::nullopt, std::nullopt, "x\ny")->value, "same");
}

TEST_F(PromptHistoryTest, CrLfAndMissingFinalLineFeed) {
  std::string lf = line("a", "user", "one") + line("b", "user", "two") + line("c", "user", "three");
  std::string crlf;
  // Puts a CR before each line feed, so each stored line is one byte longer than in the plain
  // form; the offsets below add that byte.
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  crlf.pop_back();
  crlf.pop_back();  // no final CR LF
  session("s", crlf, 1000);
  auto last = step(Dir::Older);
  ASSERT_TRUE(last);
  // The last record is complete even without a line ending, so it counts as a prompt and is not
  // taken for a torn append.
  EXPECT_EQ(last->value, "three");
  const auto second_offset = line("a", "user", "one").size() + 1;
  EXPECT_EQ(last->cursor.offset, second_offset + line("b", "user", "two").size() + 1);
  auto two = step(Dir::Older, last->cursor);
  EXPECT_EQ(two->value, "two");
  EXPECT_EQ(two->cursor.offset, second_offset);
  EXPECT_EQ(step(Dir::Newer, PromptHistoryCursor{"s", 0})->cursor.offset, second_offset);
  EXPECT_EQ(walk(Dir::Newer, PromptHistoryCursor{"s", 0}), (std::vector<std::string>{"two", "three"}));
  // A whole file of one line without a line feed. It is the older of the two sessions, so the
  // start session is needed to reach it.
  session("one", R"({"ts":"t","message":{"role":"user","content":"only"}})", 500);
  auto only = step(Dir::Older, std::nullopt, "one");
  EXPECT_EQ(only->value, "only");
  EXPECT_EQ(only->cursor.offset, 0u);
}

TEST_F(PromptHistoryTest, OrderByModificationTime) {
  session("a", line("1", "user", "A"), 1000);
  session("b", line("1", "user", "B"), 1000);
  session("c", line("1", "user", "C"), 3000);
  auto order = store.scan_prompt_history_sessions_from_fs();
  ASSERT_TRUE(order);
  ASSERT_EQ(order->size(), 3u);
  // The list runs from the most recently changed session to the oldest.
  EXPECT_EQ((*order)[0].first, "c");
  // a and b share a time: they keep the directory's listing order.
  std::vector<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(store.sessions_dir())) {
    if (e.path().stem() != "c") listed.push_back(e.path().stem().string());
  }
  EXPECT_EQ((*order)[1].first, listed[0]);
  EXPECT_EQ((*order)[2].first, listed[1]);
  // The repeated suffix is removed entirely, so this file is listed as session "x", and just once.
  write_file(store.sessions_dir() / "x.jsonl.jsonl", "");
  order = store.scan_prompt_history_sessions_from_fs();
  EXPECT_EQ(std::count_if(order->begin(), order->end(), [](auto& p) { return p.first == "x"; }), 1);
}

TEST_F(PromptHistoryTest, HiddenSessionsAndForeignCursors) {
  session("old", line("1", "user", "o1"), 1000);
  session("new", line("1", "user", "n1") + line("2", "user", "n2"), 2000);
  SessionDeleteTombstone t;
  t.tombstone_id = "t";
  t.session_ids = {"new"};
  // A tombstone hides its sessions even in this state, so the newest visible prompt is o1 although
  // "new" has the later time.
  t.state = SessionDeleteState::CleanupFailed;
  ASSERT_TRUE(store.delete_controller().write_tombstone(t));
  EXPECT_EQ(step(Dir::Older)->value, "o1");
  // A cursor into the hidden session: the newest visible session is read whole, not at the foreign offset.
  EXPECT_EQ(step(Dir::Older, PromptHistoryCursor{"new", 7})->value, "o1");
  EXPECT_EQ(step(Dir::Newer, PromptHistoryCursor{"new", 7})->value, "o1");
}

TEST_F(PromptHistoryTest, ErrorsAndOffsets) {
  const std::string good = line("1", "user", "g1");
  session("s", "{broken\n" + good + line("2", "user", "g2"), 1000);
  // The malformed line is only an error when the walk reaches it.
  EXPECT_EQ(step(Dir::Older)->value, "g2");
  // "{broken" and its line feed take 8 bytes, so g1 starts at offset 8 and g2 at 8 + good.size().
  // Searching before g2 finds g1 and stops there, without reaching the broken line.
  auto g1 = step(Dir::Older, PromptHistoryCursor{"s", 8 + good.size()});
  EXPECT_EQ(g1->value, "g1");
  // From g1 the only older line is the broken one, so this step has to parse it and fails.
  auto r = store.prompt_history_step(Dir::Older, g1->cursor, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionError::Kind::Deserialize);
  // Offsets beyond the end: older reads from the end, newer finds nothing in that session.
  EXPECT_EQ(step(Dir::Older, PromptHistoryCursor{"s", 1u << 30})->value, "g2");
  EXPECT_FALSE(step(Dir::Newer, PromptHistoryCursor{"s", 1u << 30}));
  // Invalid UTF-8: older replaces it, newer fails with an I/O error.
  session("u", line("1", "user", "a") + "{\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":\"\xff\"}}\n", 2000);
  // The single byte 0xFF becomes U+FFFD, which is these three bytes in UTF-8. Session "u" has the
  // later time, so it is read first.
  EXPECT_EQ(step(Dir::Older)->value, "\xEF\xBF\xBD");
  // The line at offset 0 is valid and is dropped as the cursor's own; the error comes from the
  // line after it.
  auto newer = store.prompt_history_step(Dir::Newer, PromptHistoryCursor{"u", 0}, {}, {}, {});
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().display(), "IO error: stream did not contain valid UTF-8");
}

TEST(ReverseLineReader, ReadsOneBlockForANearbyPrompt) {
  TempDir dir;
  const auto path = dir / "big.jsonl";
  std::string content;
  // The filler brings the file to at least a million bytes, while the prompt at its end fits well
  // within one block of 8192.
  const std::string filler = line("f", "assistant", std::string(200, 'x'));
  while (content.size() < 1'000'000) content += filler;
  content += line("p", "user", "prompt");
  write_file(path, content);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto reader = ReverseLineReader::create(base::Fd(fd), content.size());
  ASSERT_TRUE(reader);
  // The file ends with a line feed, so the first thing read backwards is the empty text behind it.
  auto after_last_lf = reader->next_line();  // the empty text after the final line feed
  ASSERT_TRUE(after_last_lf && *after_last_lf);
  EXPECT_EQ((*after_last_lf)->first, "");
  auto first = reader->next_line();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->first + "\n", line("p", "user", "prompt"));
  // One block served both lines, so the cost of finding a recent prompt does not grow with the
  // file.
  EXPECT_EQ(reader->blocks_read(), 1u);
  // A file that begins with a line feed yields no empty first line.
  write_file(dir / "lf", "\nab\ncd");
  // The end of 100 is cut to the file's 6 bytes. "cd" is returned first, then "ab" at offset 1,
  // behind the leading line feed.
  auto r2 = *ReverseLineReader::create(base::Fd(::open((dir / "lf").c_str(), O_RDONLY | O_CLOEXEC)), 100);
  EXPECT_EQ((*r2.next_line())->first, "cd");
  EXPECT_EQ((*r2.next_line())->second, 1u);
  EXPECT_FALSE(*r2.next_line());
}

TEST(PromptHistoryTypes, ParsingAndJson) {
  EXPECT_EQ(*parse_prompt_history_direction("older"), Dir::Older);
  // The object form names the direction by its key, with null as the value.
  EXPECT_EQ(*parse_prompt_history_direction(json{{"newer", nullptr}}), Dir::Newer);
  EXPECT_EQ(parse_prompt_history_direction("up").error(), "unknown variant `up`, expected `older` or `newer`");
  EXPECT_EQ(parse_prompt_history_cursor(json{{"session_id", "s"}}).error(), "missing field `offset`");
  EXPECT_EQ(*parse_prompt_history_cursor(json{{"session_id", "s"}, {"offset", 3}}), (PromptHistoryCursor{"s", 3}));
  // Keys come out sorted, so "cursor" stands before "value" and "offset" before "session_id".
  EXPECT_EQ((PromptHistoryEntry{"v", {"s", 3}}).to_json().dump(),
            R"({"cursor":{"offset":3,"session_id":"s"},"value":"v"})");
}

}  // namespace
}  // namespace quorvane::session

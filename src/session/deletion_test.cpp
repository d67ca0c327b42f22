/*
 * Checks session deletion from the tombstone's JSON text up to the store's delete intents. The
 * controller tests write a tombstone, advance it by id and compare both the returned outcome and
 * the files on disk, while a fake clock makes retry times and expiry exact. One advance removes
 * session files in a first phase and meta files in a second, and the failure count runs on across
 * both. The intent tests add a store to the same directories, so its background work has to be
 * joined before its results are read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "session/deletion.hpp"
#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

using testing::read_file;
using testing::ScopedFakeTime;
using testing::TempDir;
using testing::write_file;
using Kind = AdvanceOutcome::Kind;

// The fixed requested_at keeps encoded text and statuses predictable. Fields left alone keep their
// defaults, which the exact-text test shows: state pending, retry_count 0 and abandon_scratch
// false.
SessionDeleteTombstone make_tombstone(std::string id, std::vector<std::string> sessions) {
  SessionDeleteTombstone t;
  t.tombstone_id = std::move(id);
  t.session_ids = std::move(sessions);
  t.requested_at = 1000;
  return t;
}

// Ids are trimmed, empty ones dropped and repeats removed, with the first occurrence deciding the
// order: " a " and "a" collapse into one "a" ahead of "b". Trimming covers Unicode white space
// too, here the three-byte ideographic space, and comparison is case-sensitive, so "A" and "a"
// both stay.
TEST(Tombstones, NormalizeSessionIds) {
  EXPECT_EQ(deletion::normalize_session_ids(std::vector<std::string>{" a ", "a", "", "b", "c"}),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(deletion::normalize_session_ids(std::vector<std::string>{}).empty());
  EXPECT_TRUE(deletion::normalize_session_ids(std::vector<std::string>{"  ", "\xE3\x80\x80"}).empty());
  EXPECT_EQ(deletion::normalize_session_ids(std::vector<std::string>{"A", "a"}), (std::vector<std::string>{"A", "a"}));
}

// Pins the stored format byte by byte: two-space indent, fixed key order, no final newline. An
// unset optional field is left out instead of written as null, while abandon_scratch is written
// even when false.
TEST(Tombstones, FileTextIsExact) {
  auto t = make_tombstone("t1", {"a", "b"});
  EXPECT_EQ(
      encode_tombstone(t),
      "{\n  \"schema_version\": 1,\n  \"tombstone_id\": \"t1\",\n  \"session_ids\": [\n    \"a\",\n    \"b\"\n  ],\n"
      "  \"state\": \"pending\",\n  \"requested_at\": 1000,\n  \"retry_count\": 0,\n  \"abandon_scratch\": false\n}");
  t.session_ids.clear();
  // The linked id keeps its surrounding spaces in the file; only the session_ids list is
  // normalised, and that happens before encoding.
  t.linked_session_id = " a ";
  t.state = SessionDeleteState::CleanupFailed;
  t.last_error = "IO error: x";
  t.next_retry_at = 5;
  t.abandon_scratch = true;
  t.scratch_root = "/s";
  // A channel patch whose second member is unset encodes with "channel" alone, so the omission
  // rule holds inside nested objects as well.
  t.channel_patch = ChannelPatchSummary{"c", std::nullopt};
  t.purged_at = 9;
  EXPECT_EQ(
      encode_tombstone(t),
      "{\n  \"schema_version\": 1,\n  \"tombstone_id\": \"t1\",\n  \"session_ids\": [],\n  \"linked_session_id\": \" a "
      "\",\n"
      "  \"state\": \"cleanup_failed\",\n  \"requested_at\": 1000,\n  \"retry_count\": 0,\n  \"last_error\": \"IO "
      "error: x\",\n"
      "  \"next_retry_at\": 5,\n  \"abandon_scratch\": true,\n  \"scratch_root\": \"/s\",\n  \"channel_patch\": {\n"
      "    \"channel\": \"c\"\n  },\n  \"purged_at\": 9\n}");
  EXPECT_EQ(*decode_tombstone(encode_tombstone(t)), t);
  // The status is a narrower view than the file: schema_version, abandon_scratch and scratch_root
  // are dropped, and the keys come out in alphabetical order on one line.
  EXPECT_EQ(
      t.to_status().to_json().dump(),
      R"({"channel_patch":{"channel":"c"},"last_error":"IO error: x","linked_session_id":" a ","next_retry_at":5,)"
      R"("purged_at":9,"requested_at":1000,"retry_count":0,"session_ids":[],"state":"cleanup_failed","tombstone_id":"t1"})");
  EXPECT_EQ(make_tombstone("t2", {"x"}).to_status().to_json().dump(),
            R"({"requested_at":1000,"retry_count":0,"session_ids":["x"],"state":"pending","tombstone_id":"t2"})");
}

// Reading tolerates an unknown field, a null optional and an absent abandon_scratch, which becomes
// false. It stays strict on missing required fields, unknown states, repeated keys, wrong types
// and range, and the exact error texts are part of the contract.
TEST(Tombstones, ReadingRules) {
  const std::string base =
      R"("schema_version":1,"tombstone_id":"t","session_ids":["a"],"requested_at":1,"retry_count":0)";
  auto lenient = decode_tombstone("{" + base + R"(,"state":"purged","extra":[1],"last_error":null})");
  ASSERT_TRUE(lenient);
  EXPECT_FALSE(lenient->abandon_scratch);
  EXPECT_FALSE(lenient->last_error);
  EXPECT_EQ(lenient->state, SessionDeleteState::Purged);
  // Each case breaks one rule. The oversized schema_version is 2^32, one more than a u32 holds,
  // and is reported although the other required fields are absent too, so a bad value ends the
  // parse before the check for missing fields.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{" + base + "}", "missing field `state`"},
      {"{" + base + R"(,"state":"gone"})",
       "unknown variant `gone`, expected one of `pending`, `primary_deleted`, `secondary_pending`, `cleanup_failed`, "
       "`purged`"},
      {"{" + base + R"(,"state":"pending","retry_count":1})", "duplicate field `retry_count`"},
      {"{" + base + R"(,"state":"pending","channel_patch":{"channel":"a","channel":"b"}})",
       "duplicate field `channel`"},
      {"{" + base + R"(,"state":"pending","channel_patch":"x"})",
       "invalid type: string \"x\", expected struct ChannelPatchSummary"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"null", "invalid type: null, expected struct SessionDeleteTombstone"},
  };
  for (const auto& c : cases) {
    auto r = decode_tombstone(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(DeletionHelpers, RetryDelaysAndClock) {
  // The delay is 5000 ms doubled for each failure after the first and capped at 60000: failure 4
  // gives 5000 * 8 = 40000, and failure 5 would give 80000 but is cut to 60000. Zero counts as
  // one, and the two huge counts show that the doubling must not overflow or shift out of range.
  const std::pair<std::uint32_t, std::uint64_t> delays[] = {{0, 5000},  {1, 5000},  {2, 10000},  {3, 20000},
                                                            {4, 40000}, {5, 60000}, {64, 60000}, {UINT32_MAX, 60000}};
  for (auto [n, d] : delays) EXPECT_EQ(deletion::next_retry_delay_ms(n), d) << n;
  ScopedFakeTime time(0);
  // A wall clock before the epoch must read as 0; converting the negative time to an unsigned
  // number would give a huge timestamp and make every retry look due.
  time->set_wall(base::SystemTime{} - std::chrono::seconds(5));
  EXPECT_EQ(deletion::now_ms(), 0u);
  EXPECT_EQ(deletion::sanitize_scratch_session_id("a b.c"), "a-b.c");
}

// The guard is exclusive per tombstone id: while one holder has "g1" a second acquire yields
// nothing, yet "g2" is free. Destroying the holder releases the id, which is what lets a later
// task process the same tombstone.
TEST(DeletionHelpers, ProcessingGuard) {
  auto first = ProcessingGuard::acquire("g1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(ProcessingGuard::acquire("g1"));
  EXPECT_TRUE(ProcessingGuard::acquire("g2"));
  first.reset();
  EXPECT_TRUE(ProcessingGuard::acquire("g1"));
}

// Member order matters here: the controller's paths are built from dir, so dir has to be declared,
// and thus constructed, before it. Each test gets its own directory and clock.
class ControllerTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedFakeTime time;
  SessionDeleteController controller{dir / "sessions", dir / "images"};

  // Creates every kind of file a session can own here. The session and compaction files belong to
  // the first phase and the meta file to the second, so a test chooses the failing phase by the
  // path it blocks.
  void make_session(const std::string& id) {
    write_file(controller.session_file_path(id), "{}\n");
    write_file(controller.compaction_path(id), "{}");
    write_file(controller.meta_path(id), "{}");
    write_file(controller.image_dir_path(id) / "x.png", "png");
  }
  bool gone(const std::string& id) {
    return !std::filesystem::exists(controller.session_file_path(id)) &&
           !std::filesystem::exists(controller.compaction_path(id)) &&
           !std::filesystem::exists(controller.meta_path(id)) &&
           !std::filesystem::exists(controller.image_dir_path(id));
  }
  // Reads the file directly instead of asking the controller, so it proves what was persisted. The
  // result is dereferenced unchecked: the tombstone must exist and decode.
  SessionDeleteTombstone on_disk(const std::string& id) {
    return *decode_tombstone(read_file(controller.tombstone_path(id)));
  }
  // Makes removing a file fail: a non-empty directory where the file should be.
  void block(const std::filesystem::path& path) {
    // Whatever stands at the path has to go first, since no directory can be created where a
    // regular file is.
    std::filesystem::remove_all(path);
    write_file(path / "child", "x");
  }
};

// Follows a tombstone's whole life: pending to purged in a single call, idle while the purged
// record is kept, finished again when the record itself is removed, and missing from then on.
TEST_F(ControllerTest, PendingTombstoneRunsBothPhasesInOneAdvance) {
  make_session("a b");
  make_session("c");
  auto t = make_tombstone("t1", {"a b", "c"});
  ASSERT_TRUE(controller.write_tombstone(t));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t1"), AdvanceOutcome::finished());
  EXPECT_TRUE(gone("a b"));
  EXPECT_TRUE(gone("c"));
  auto stored = on_disk("t1");
  EXPECT_EQ(stored.state, SessionDeleteState::Purged);
  EXPECT_EQ(stored.purged_at, time->wall_ms());
  // Within the minute it stays; at purged_at + 60000 it is removed.
  time->advance(std::chrono::milliseconds(59999));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t1"), AdvanceOutcome::idle());
  time->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t1"), AdvanceOutcome::finished());
  EXPECT_FALSE(std::filesystem::exists(controller.tombstone_path("t1")));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t1"), AdvanceOutcome::missing());
}

// Having nothing to delete counts as success: both an empty list and files that never existed
// reach finished. The second advance of "t2" is idle because its purged record is still within the
// retention minute.
TEST_F(ControllerTest, EmptySessionListAndAlreadyGoneFiles) {
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("t0", {})));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t0"), AdvanceOutcome::finished());
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("t2", {"never-existed"})));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t2"), AdvanceOutcome::finished());
  EXPECT_EQ(*controller.advance_tombstone_by_id("t2"), AdvanceOutcome::idle());
}

TEST_F(ControllerTest, RetriesThenGivesUp) {
  make_session("a");
  make_session("b");
  make_session("c");
  // Blocking the middle of three sessions shows the order of work: "a" is removed, "b" fails and
  // ends the attempt, and "c" is not reached.
  block(controller.session_file_path("b"));
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("t", {"a", "b", "c"})));
  const auto t0 = time->wall_ms();
  EXPECT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::retry(t0 + 5000));
  // The first session's files went, the third's were not touched.
  EXPECT_FALSE(std::filesystem::exists(controller.session_file_path("a")));
  EXPECT_TRUE(std::filesystem::exists(controller.session_file_path("c")));
  auto stored = on_disk("t");
  // A failed first phase leaves the state at pending, so the next attempt goes through the whole
  // session list again; the already deleted "a" does no harm because absent files count as
  // removed.
  EXPECT_EQ(stored.state, SessionDeleteState::Pending);
  EXPECT_EQ(stored.retry_count, 1u);
  EXPECT_EQ(stored.next_retry_at, t0 + 5000);
  // rfind with position 0 is a prefix test, which leaves the operating system's part of the
  // message open.
  EXPECT_EQ(stored.last_error.value().rfind("IO error: ", 0), 0u);
  // Not due yet: nothing changes, nothing is written.
  const auto before = read_file(controller.tombstone_path("t"));
  time->advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::retry(t0 + 5000));
  EXPECT_EQ(read_file(controller.tombstone_path("t")), before);
  time->advance(std::chrono::milliseconds(1));
  // This is the second failure, so the wait doubles to 10000 ms, counted from the time of this
  // attempt and not from t0.
  EXPECT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::retry(time->wall_ms() + 10000));
  time->advance(std::chrono::milliseconds(10000));
  // The third failure ends the retries: the outcome is idle, the state becomes cleanup_failed and
  // next_retry_at is cleared, while last_error stays for callers to see. Advancing again leaves
  // the record as it is.
  EXPECT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::idle());
  stored = on_disk("t");
  EXPECT_EQ(stored.state, SessionDeleteState::CleanupFailed);
  EXPECT_EQ(stored.retry_count, 3u);
  EXPECT_FALSE(stored.next_retry_at);
  ASSERT_TRUE(stored.last_error);
  EXPECT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::idle());
  EXPECT_EQ(on_disk("t"), stored);
}

// With one failure already recorded, the first phase succeeds and the blocked meta file causes
// failure two, which is stored as secondary_pending. The next attempt is failure three and gives
// up, because moving to the second phase does not reset the count.
TEST_F(ControllerTest, FailuresCountAcrossPhases) {
  make_session("a");
  block(controller.meta_path("a"));
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("t", {"a"})));
  auto stored = make_tombstone("t", {"a"});
  stored.retry_count = 1;  // one earlier primary failure
  ASSERT_TRUE(controller.write_tombstone(stored));
  EXPECT_EQ(controller.advance_tombstone_by_id("t")->kind, Kind::RetryAt);
  EXPECT_EQ(on_disk("t").state, SessionDeleteState::SecondaryPending);
  // Sixty seconds is the largest possible delay, so the retry is due whatever delay was chosen.
  time->advance(std::chrono::seconds(60));
  EXPECT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::idle());
  EXPECT_EQ(on_disk("t").state, SessionDeleteState::CleanupFailed);
  EXPECT_EQ(on_disk("t").retry_count, 3u);
}

TEST_F(ControllerTest, ScratchDirectoryOnlyWhenAskedAndNeverOutsideRoots) {
  const auto scratch = dir / "scratch";
  write_file(scratch / "a-b.c" / "f", "x");
  write_file(scratch / "keep", "x");
  make_session("a b.c");
  auto t = make_tombstone("t", {"a b.c"});
  t.scratch_root = scratch.string();
  ASSERT_TRUE(controller.write_tombstone(t));
  ASSERT_EQ(*controller.advance_tombstone_by_id("t"), AdvanceOutcome::finished());
  EXPECT_TRUE(std::filesystem::exists(scratch / "a-b.c"));  // abandon_scratch false
  EXPECT_FALSE(std::filesystem::exists(controller.image_dir_path("a b.c")));
  t.tombstone_id = "t2";
  t.abandon_scratch = true;
  // Joined to a root, an empty id or "." names the root itself and ".." its parent. Deleting by
  // such an id would take "keep" and the other session's images along, so these ids must be passed
  // over while "a b.c" is still handled.
  t.session_ids = {"a b.c", "", ".", ".."};
  write_file(dir / "images" / "other" / "x.png", "png");
  ASSERT_TRUE(controller.write_tombstone(t));
  ASSERT_EQ(*controller.advance_tombstone_by_id("t2"), AdvanceOutcome::finished());
  EXPECT_FALSE(std::filesystem::exists(scratch / "a-b.c"));
  EXPECT_TRUE(std::filesystem::exists(scratch / "keep"));
  EXPECT_TRUE(std::filesystem::exists(dir / "images" / "other" / "x.png"));
}

// Only regular files whose name ends in lower-case ".json" are listed, so the directory, the
// symbolic link, the leftover temporary and the ".JSON" file are all ignored, leaving t1.json and
// other.json.
TEST_F(ControllerTest, ReadTombstonesSkipsWhatIsNotATombstone) {
  EXPECT_TRUE(controller.read_tombstones()->empty());
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("t1", {"a"})));
  const auto td = controller.tombstones_dir();
  write_file(td / "x.JSON", "junk");
  write_file(td / "x.json.bak", "junk");
  write_file(td / "t1.tmp.1.abc", "junk");
  std::filesystem::create_directories(td / "d.json");
  std::filesystem::create_symlink(td / "t1.json", td / "link.json");
  // A file named differently from the id inside it is listed, but advancing by its id finds nothing.
  write_file(td / "other.json", encode_tombstone(make_tombstone("inner", {"b"})));
  auto all = controller.read_tombstones();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(*controller.advance_tombstone_by_id("inner"), AdvanceOutcome::missing());
  // A file that does match the name pattern but cannot be parsed fails the whole read instead of
  // being skipped.
  write_file(td / "bad.json", "{");
  auto bad = controller.read_tombstones();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind("Serialize error: ", 0), 0u);
}

// An id becomes a file name, so separators of either kind, dot names and the empty string are
// refused on writing. Advancing such an id reports missing, the same as for an unknown one.
TEST_F(ControllerTest, UnsafeTombstoneIdsNeverReachPaths) {
  for (std::string id : {"../evil", "..", ".", "", "a/b", "a\\b"}) {
    auto t = make_tombstone(id, {"a"});
    EXPECT_FALSE(controller.write_tombstone(t)) << id;
    EXPECT_EQ(*controller.advance_tombstone_by_id(id), AdvanceOutcome::missing()) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(controller.sessions_dir() / "evil.json"));
}

TEST_F(ControllerTest, AtomicWriteLeavesNoTemporary) {
  auto t = make_tombstone("t1", {"a"});
  ASSERT_TRUE(controller.write_tombstone(t));
  t.retry_count = 2;
  ASSERT_TRUE(controller.write_tombstone(t));
  std::vector<std::string> names;
  // The listing must be exactly one name after two writes: a temporary left behind by either would
  // show up here, and the retry count proves that the second write replaced the first.
  for (const auto& e : std::filesystem::directory_iterator(controller.tombstones_dir())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"t1.json"});
  EXPECT_EQ(on_disk("t1").retry_count, 2u);
  struct stat st {};
  ASSERT_EQ(::stat(controller.tombstones_dir().c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ControllerTest, BackgroundTaskFollowsRetriesUntilGivenUp) {
  testing::ScopedSpawner spawner;
  make_session("a");
  block(controller.session_file_path("a"));
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("bg", {"a"})));
  controller.start_processing("bg");
  spawner.join();
  auto stored = on_disk("bg");
  EXPECT_EQ(stored.state, SessionDeleteState::CleanupFailed);
  EXPECT_EQ(stored.retry_count, 3u);
  EXPECT_EQ(time->sleeps(), 2);  // slept 5 s and 10 s between the attempts
}

// The retry count stays at 1 after success, since only failures raise it.
TEST_F(ControllerTest, BackgroundTaskRetriesUntilPurged) {
  testing::ScopedSpawner spawner;
  make_session("a");
  block(controller.meta_path("a"));
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("bg", {"a"})));
  // The first attempt fails; the retry that the background task makes after its sleep succeeds.
  EXPECT_EQ(controller.advance_tombstone_by_id("bg")->kind, Kind::RetryAt);
  std::filesystem::remove_all(controller.meta_path("a"));
  controller.start_processing("bg");
  spawner.join();
  EXPECT_EQ(on_disk("bg").state, SessionDeleteState::Purged);
  EXPECT_EQ(on_disk("bg").retry_count, 1u);
}

// ---- delete intents and states ----

class IntentTest : public ControllerTest {
 protected:
  // Building the store starts a reconciliation in the background. Let it end first: running alongside
  // a test's own processing, it could take the tombstone's guard and advance it once, and the processing
  // task, finding the tombstone busy, would end without its timed retries.
  IntentTest() { spawner.join(); }

  // Must stay declared before the store: creating the store already starts background work, which
  // needs this spawner in place, and reverse destruction order lets the store go first.
  testing::ScopedSpawner spawner;
  SessionStore store = SessionStore::create(dir / "sessions", dir / "images");
};

// The linked id joins the deletion list after the normalised ids. The returned status is still
// pending although processing then runs on to purged.
TEST_F(IntentTest, RecordsNormalisedIds) {
  SessionDeleteIntentInput in;
  in.session_ids = {" a ", "a", "", "b"};
  in.linked_session_id = "c";
  auto status = store.delete_intent(in);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->session_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(status->linked_session_id, "c");
  EXPECT_EQ(status->state, SessionDeleteState::Pending);
  EXPECT_EQ(status->requested_at, time->wall_ms());
  spawner.join();
  EXPECT_EQ(on_disk(status->tombstone_id).state, SessionDeleteState::Purged);

  SessionDeleteIntentInput linked;
  linked.session_ids = {"x"};
  // Trimmed, this equals "x", so the list gains no second entry, but the status returns the linked
  // id with its spaces.
  linked.linked_session_id = " x ";
  auto s2 = store.delete_intent(linked);
  EXPECT_EQ(s2->session_ids, std::vector<std::string>{"x"});
  EXPECT_EQ(s2->linked_session_id, " x ");
}

// Ids that normalise to nothing are refused before anything is written, so not even the tombstone
// directory appears. A linked id alone is enough for a valid intent.
TEST_F(IntentTest, MissingIds) {
  for (auto ids : {std::vector<std::string>{}, std::vector<std::string>{"  "}}) {
    SessionDeleteIntentInput in;
    in.session_ids = ids;
    auto r = store.delete_intent(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Delete error: invalid delete intent: missing session_ids");
  }
  EXPECT_FALSE(std::filesystem::exists(controller.tombstones_dir()));
  SessionDeleteIntentInput in;
  in.linked_session_id = "x";
  EXPECT_EQ(store.delete_intent(in)->session_ids, std::vector<std::string>{"x"});
}

TEST_F(IntentTest, ReusesCoveringTombstoneUnchanged) {
  // Deferring the task keeps processing from changing the tombstone before its bytes are compared.
  testing::ScopedSpawner held(/*deferred=*/true);
  auto t = make_tombstone("t", {"a"});
  block(controller.session_file_path("a"));
  t.retry_count = 1;
  t.next_retry_at = time->wall_ms() + 5000;
  ASSERT_TRUE(controller.write_tombstone(t));
  const auto before = read_file(controller.tombstone_path("t"));
  SessionDeleteIntentInput in;
  // Sharing "a" with the existing tombstone is enough for reuse. The stored record is returned as
  // it stands: neither "z", the scratch flag nor the channel patch of this request is merged into
  // it.
  in.session_ids = {"a", "z"};
  in.abandon_scratch = true;
  in.channel_patch = ChannelPatchSummary{"ch", "ref"};
  auto status = store.delete_intent(in);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->tombstone_id, "t");
  EXPECT_EQ(status->requested_at, 1000u);
  EXPECT_FALSE(status->channel_patch);
  EXPECT_EQ(controller.read_tombstones()->size(), 1u);
  EXPECT_EQ(read_file(controller.tombstone_path("t")), before);
  EXPECT_EQ(held.spawned(), 1u);  // its processing was started all the same
  held.join();
}

// A new intent on a given-up tombstone starts it afresh, clearing the count, error and times. The
// restart phase depends on the disk: a remaining session or compaction file means pending,
// otherwise secondary_pending.
TEST_F(IntentTest, RearmsCleanupFailed) {
  auto t = make_tombstone("t", {"a", "b"});
  t.state = SessionDeleteState::CleanupFailed;
  t.retry_count = 3;
  t.last_error = "IO error: x";
  t.purged_at = 5;
  ASSERT_TRUE(controller.write_tombstone(t));
  // No files left: secondary_pending. Checked before the background task runs by a blocked meta file.
  block(controller.meta_path("a"));
  SessionDeleteIntentInput in;
  in.session_ids = {"b"};
  auto status = store.delete_intent(in);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, SessionDeleteState::SecondaryPending);
  EXPECT_EQ(status->retry_count, 0u);
  EXPECT_FALSE(status->last_error);
  EXPECT_FALSE(status->next_retry_at);
  EXPECT_FALSE(status->purged_at);
  spawner.join();
  // Re-armed again with a compaction file present: pending.
  ASSERT_EQ(on_disk("t").state, SessionDeleteState::CleanupFailed);
  write_file(controller.compaction_path("b"), "{}");
  EXPECT_EQ(store.delete_intent(in)->state, SessionDeleteState::Pending);
}

TEST_F(IntentTest, PurgedStillOnDiskIsReturned) {
  auto t = make_tombstone("t", {"a"});
  t.state = SessionDeleteState::Purged;
  t.purged_at = time->wall_ms();
  ASSERT_TRUE(controller.write_tombstone(t));
  SessionDeleteIntentInput in;
  in.session_ids = {"a"};
  EXPECT_EQ(store.delete_intent(in)->state, SessionDeleteState::Purged);
}

TEST_F(IntentTest, ListDeleteStates) {
  for (auto [id, at, sessions] :
       {std::tuple{"t1", 10, std::vector<std::string>{"a"}}, std::tuple{"t2", 30, std::vector<std::string>{"b", "c"}},
        std::tuple{"t3", 30, std::vector<std::string>{"b"}}}) {
    auto t = make_tombstone(id, sessions);
    t.requested_at = static_cast<std::uint64_t>(at);
    // This state is left alone by processing, so the background work cannot change the three
    // records while they are being listed.
    t.state = SessionDeleteState::CleanupFailed;
    ASSERT_TRUE(controller.write_tombstone(t));
  }
  auto expired = make_tombstone("old", {"a"});
  expired.state = SessionDeleteState::Purged;
  // Exactly 60000 ms old, the first moment at which a purged record may be removed.
  expired.purged_at = time->wall_ms() - 60000;
  ASSERT_TRUE(controller.write_tombstone(expired));
  auto all = store.list_delete_states(std::nullopt);
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& s : *all) ids.push_back(s.tombstone_id);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[2], "t1");  // newest first; t2 and t3 keep directory order between them
  EXPECT_FALSE(std::filesystem::exists(controller.tombstone_path("old")));  // collected by the reconciliation
  // An absent filter lists everything, whereas an empty one, or one that is blank after trimming,
  // matches nothing. "b " is trimmed and finds t2 and t3; "c" finds only t2.
  EXPECT_TRUE(store.list_delete_states(std::vector<std::string>{})->empty());
  EXPECT_TRUE(store.list_delete_states(std::vector<std::string>{"  "})->empty());
  EXPECT_EQ(store.list_delete_states(std::vector<std::string>{"b "})->size(), 2u);
  EXPECT_EQ(store.list_delete_states(std::vector<std::string>{"c"})->size(), 1u);
}

TEST_F(IntentTest, StoreStartReconciles) {
  make_session("a");
  ASSERT_TRUE(controller.write_tombstone(make_tombstone("t", {"a"})));
  // A second store is needed because the fixture's own start-up reconciliation ended before this
  // tombstone was written.
  auto started = SessionStore::create(dir / "sessions", dir / "images");
  spawner.join();
  EXPECT_TRUE(gone("a"));
  EXPECT_EQ(on_disk("t").state, SessionDeleteState::Purged);
}

}  // namespace
}  // namespace quorvane::session

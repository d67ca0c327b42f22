/*
 * Exercises the backup manager on real files below a temporary directory. The fixture opens a
 * session for a fresh workspace; a test then begins a turn, saves paths, overwrites the files as a
 * tool would, and compares the manifest and the kept copies on disk with what it expects. A turn
 * has to be begun before a save, which otherwise fails. Several tests plant broken manifests,
 * directories or links to reach the error paths, one rolls back, and the last runs saves and
 * direct appends from many threads on one manager.
 */
#include "tools/backup/backup_manager.hpp"
#include "tools/backup/test_support.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Hyphenated lowercase UUID, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& s) {
  // 32 hex digits plus 4 hyphens. Checking the length first also keeps the fixed indexes 14 and 19
  // below in range.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // These positions split the text into groups of 8, 4, 4, 4 and 12 digits.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both ways: a hyphen in a digit's place and a digit in a hyphen's place.
    if (hyphen != (s[i] == '-')) return false;
    if (!hyphen && std::string_view("0123456789abcdef").find(s[i]) == std::string_view::npos) return false;
  }
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
  // variant fixes the top two bits to 10, which leaves 8, 9, a or b.
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// GoogleTest builds a new fixture object for each test, so sessions, claims and poisoned flags do
// not carry over from one test to the next.
class BackupManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not created here: create_session has to make these levels itself, which lets the layout test
    // check their modes.
    root_ = tmp_.path() / "home" / ".quorvane" / "checkpoints";
    // The manager records canonical paths. Starting from a canonical workspace lets tests compare
    // recorded paths and hashes with ws_ directly, even where the temporary directory is reached
    // through a link.
    ws_ = fs::canonical(tmp_.path()) / "ws";
    fs::create_directories(ws_);
    auto created = BackupManager::create_session(ws_, root_);
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null mgr_.
    ASSERT_TRUE(created) << created.error().message;
    mgr_ = *created;
  }

  // Uses EXPECT because ASSERT needs a function returning void. An unreadable manifest fails the
  // test and gives an empty one, so callers assert the number of changes before indexing.
  Manifest manifest(const std::string& turn) {
    auto m = BackupManager::read_manifest(mgr_->turn_dir(turn));
    EXPECT_TRUE(m) << m.error().message;
    return m ? *m : Manifest{};
  }
  // With an error code the iterator of a missing directory is simply at its end, so an empty set
  // does not prove that the directory exists.
  std::set<std::string> originals(const std::string& turn) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mgr_->turn_dir(turn) / "originals", ec)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  void begin(const std::string& turn) { ASSERT_TRUE(mgr_->begin_turn(turn)); }
  // A failed ASSERT here returns from the helper alone; the calling test is marked failed but runs
  // on.
  void save(const fs::path& p) {
    auto r = mgr_->save_before_write(p);
    ASSERT_TRUE(r) << r.error().message;
  }

  // Declared first and so destroyed last, after the manager whose session lies below it.
  TempDir tmp_;
  fs::path root_;
  fs::path ws_;
  std::shared_ptr<BackupManager> mgr_;
};

TEST_F(BackupManagerTest, SessionLayoutIsPrivateAndEmpty) {
  const fs::path session = mgr_->session_dir();
  EXPECT_EQ(session.parent_path(), root_ / workspace_key(ws_));
  EXPECT_TRUE(is_uuid_v4(session.filename().string())) << session;
  EXPECT_TRUE(fs::is_empty(session));
  for (const fs::path& dir : {session, session.parent_path(), root_, root_.parent_path()}) {
    EXPECT_EQ(testing::mode_of(dir), 0700u) << dir;
  }
  // "/ws" and "/ws/" share the session parent; every process start adds a session beside the others.
  auto again = BackupManager::create_session(fs::path(ws_.string() + "/"), root_);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->session_dir().parent_path(), session.parent_path());
  EXPECT_NE((*again)->session_dir(), session);
}

TEST_F(BackupManagerTest, CreateSessionWithoutHomeFails) {
  const char* home = std::getenv("HOME");
  // Copied because the pointer from getenv may not survive the changes to the environment.
  const std::string saved = home ? home : "";
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  auto r = BackupManager::create_session(ws_);
  // Put back before the assertions: a failing ASSERT returns at once and would leave later tests
  // in this process without HOME.
  if (home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(r.error().message, "cannot resolve home directory");
}

TEST_F(BackupManagerTest, TraversalTurnIdsAreRefusedAndLeaveTheCurrentTurn) {
  begin("1");
  // The last id needs its explicit length; built from the literal alone it would end at the NUL
  // and become the valid id "a".
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../../x"),
                          std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    auto r = mgr_->begin_turn(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
  }
  EXPECT_EQ(mgr_->current_turn(), "1");
  // Saved after all the refusals, so the one listed turn shows where changes still go.
  save(ws_ / "new.txt");
  EXPECT_THAT(*mgr_->list_turns(), ElementsAre("1"));
  EXPECT_FALSE(fs::exists(mgr_->session_dir().parent_path() / "x"));
}

// On a poisoned lock begin_turn reports success but changes nothing, and current_turn still
// answers. Saving and taking a snapshot are what refuse.
TEST_F(BackupManagerTest, BeginTurnOnPoisonedLockKeepsThePreviousTurn) {
  begin("a");
  mgr_->poison_for_test(BackupManager::LockId::CurrentTurn);
  EXPECT_TRUE(mgr_->begin_turn("b"));
  EXPECT_EQ(mgr_->current_turn(), "a");
  auto r = mgr_->save_before_write(ws_ / "f.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "lock poisoned");
  EXPECT_FALSE(mgr_->snapshot_workspace(ws_));
}

TEST_F(BackupManagerTest, ListTurnsByBytesOnlyWithManifest) {
  const fs::path s = mgr_->session_dir();
  for (const char* name : {"turn-2", "turn-10", "turn-9", "turn-", "turn-nomanifest", "other-1"}) {
    fs::create_directories(s / name);
    // Listing checks that a manifest exists without parsing it, so "{}" is enough, and the bare
    // "turn-" counts as a turn with an empty id.
    if (std::string(name) != "turn-nomanifest") write_file(s / name / "manifest.json", "{}");
  }
  write_file(s / "turn-file", "not a directory");
  auto turns = mgr_->list_turns();
  ASSERT_TRUE(turns) << turns.error().message;
  EXPECT_THAT(*turns, ElementsAre("", "10", "2", "9"));

  fs::remove_all(s);
  auto gone = mgr_->list_turns();
  ASSERT_TRUE(gone);
  EXPECT_THAT(*gone, IsEmpty());
}

TEST_F(BackupManagerTest, AppendCreatesThenExtendsTheManifest) {
  const fs::path turn = mgr_->turn_dir("5");
  // append_to_manifest does not create the turn directory, so the test has to.
  fs::create_directories(turn / "originals");
  // The manifest stores whole seconds, so the start time is bracketed by two readings cut to
  // seconds in the same way.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(mgr_->append_to_manifest(turn, "5", Change{ChangeOp::Create, "/w/a", std::nullopt}));
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Manifest first = manifest("5");
  EXPECT_EQ(first.turn_id, "5");
  const long long started = std::stoll(first.started_at);
  EXPECT_GE(started, before);
  EXPECT_LE(started, after);
  EXPECT_EQ(read_file(turn / "manifest.json").find("backup"), std::string::npos);
  EXPECT_EQ(testing::mode_of(turn / "manifest.json"), 0600u);

  // A different id passed later does not replace the recorded one.
  ASSERT_TRUE(mgr_->append_to_manifest(turn, "other", Change{ChangeOp::Modify, "/w/b", "originals/1.bak"}));
  Manifest second = manifest("5");
  EXPECT_EQ(second.turn_id, "5");
  EXPECT_EQ(second.started_at, first.started_at);
  ASSERT_EQ(second.changes.size(), 2u);
  EXPECT_EQ(second.changes[1], (Change{ChangeOp::Modify, "/w/b", "originals/1.bak"}));
}

TEST_F(BackupManagerTest, InvalidManifestFailsEveryAppendAndStaysUntouched) {
  const fs::path turn = mgr_->turn_dir("1");
  fs::create_directories(turn / "originals");
  const std::string broken = R"({"turn_id": "1", "started_at": "2"})";
  write_file(turn / "manifest.json", broken);
  // The second try shows that a failed append neither repairs nor replaces the file: reading fails
  // before anything is written.
  for (int i = 0; i < 2; ++i) {
    auto r = mgr_->append_to_manifest(turn, "1", Change{ChangeOp::Create, "/x", std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "invalid manifest: missing field `changes`");
  }
  EXPECT_EQ(read_file(turn / "manifest.json"), broken);
}

TEST_F(BackupManagerTest, FirstSaveInATurnKeepsTheOriginal) {
  const fs::path f = ws_ / "a.txt";
  write_file(f, "v1");
  begin("1");
  save(f);
  write_file(f, "v2");
  save(f);  // already recorded in this turn: nothing changes
  write_file(f, "v3");

  const std::string copy = path_hash(f) + ".bak";
  Manifest m = manifest("1");
  ASSERT_EQ(m.changes.size(), 1u);
  EXPECT_EQ(m.changes[0], (Change{ChangeOp::Modify, f.string(), "originals/" + copy}));
  EXPECT_EQ(read_file(mgr_->turn_dir("1") / "originals" / copy), "v1");
  EXPECT_THAT(originals("1"), ElementsAre(copy));

  // A later turn gets its own copy of the state at its first save.
  begin("2");
  // Claims are kept per turn id, so the path is unrecorded in turn 2 and is copied again, now
  // holding "v3".
  save(f);
  EXPECT_EQ(read_file(mgr_->turn_dir("2") / "originals" / copy), "v3");
}

TEST_F(BackupManagerTest, SaveOfAMissingFileRecordsCreateWithoutCopy) {
  begin("1");
  const fs::path f = ws_ / "sub" / "new.txt";
  save(f);
  Manifest m = manifest("1");
  ASSERT_EQ(m.changes.size(), 1u);
  EXPECT_EQ(m.changes[0], (Change{ChangeOp::Create, f.string(), std::nullopt}));
  // The directory is made before the file's status is read, so it exists even when there is
  // nothing to copy.
  EXPECT_TRUE(fs::is_directory(mgr_->turn_dir("1") / "originals"));
  EXPECT_THAT(originals("1"), IsEmpty());
  EXPECT_EQ(testing::mode_of(mgr_->turn_dir("1")), 0700u);
  EXPECT_EQ(testing::mode_of(mgr_->turn_dir("1") / "originals"), 0700u);
}

TEST_F(BackupManagerTest, SaveWithoutTurnFails) {
  auto r = mgr_->save_before_write(ws_ / "a.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message, "no active turn \xE2\x80\x94 call begin_turn() first");
  EXPECT_THAT(*mgr_->list_turns(), IsEmpty());
}

TEST_F(BackupManagerTest, CaseVariantsOnACaseSensitiveVolumeAreTwoFiles) {
  ASSERT_FALSE(mgr_->case_insensitive());
  write_file(ws_ / "Readme.md", "upper");
  write_file(ws_ / "readme.md", "lower");
  begin("0");
  // A rollback target must be a listed turn, and a turn is listed once it has a manifest. This
  // save gives turn 0 one.
  save(ws_ / "anchor.txt");
  begin("1");
  save(ws_ / "Readme.md");
  save(ws_ / "readme.md");
  Manifest m = manifest("1");
  ASSERT_EQ(m.changes.size(), 2u);
  ASSERT_TRUE(m.changes[0].backup && m.changes[1].backup);
  // The first keeps the usual name; the second gets the next free one.
  const std::string stem = path_hash(ws_ / "Readme.md");
  EXPECT_EQ(*m.changes[0].backup, "originals/" + stem + ".bak");
  // Both spellings share one hash stem, yet on this volume they are separate keys, so neither copy
  // may overwrite the other.
  EXPECT_EQ(*m.changes[1].backup, "originals/" + stem + "-1.bak");

  write_file(ws_ / "Readme.md", "changed");
  write_file(ws_ / "readme.md", "changed");
  // Undoes the turns after 0, which here means turn 1 with both of its changes.
  auto r = mgr_->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_file(ws_ / "Readme.md"), "upper");
  EXPECT_EQ(read_file(ws_ / "readme.md"), "lower");
}

TEST_F(BackupManagerTest, SymlinkIsRecordedUnderItsTarget) {
  write_file(ws_ / "target.txt", "real");
  fs::create_symlink(ws_ / "target.txt", ws_ / "link.txt");
  begin("1");
  save(ws_ / "link.txt");
  save(ws_ / "target.txt");  // same canonical path: already recorded
  Manifest m = manifest("1");
  ASSERT_EQ(m.changes.size(), 1u);
  EXPECT_EQ(m.changes[0].path, (ws_ / "target.txt").string());
  EXPECT_EQ(read_file(mgr_->turn_dir("1") / *m.changes[0].backup), "real");
}

TEST_F(BackupManagerTest, FailedSaveLeavesThePathUnrecordedAndRetries) {
  const fs::path p = ws_ / "thing";
  fs::create_directories(p);  // a directory cannot be copied
  begin("1");
  auto r = mgr_->save_before_write(p);
  // The directory's status reads fine, so the save gets as far as the copy and fails there. Its
  // claim is then released uncommitted, which is what lets the later save of the same path record
  // it.
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(mgr_->turn_dir("1") / "manifest.json"));
  EXPECT_THAT(originals("1"), IsEmpty());
  fs::remove(p);
  write_file(p, "now a file");
  save(p);
  Manifest m = manifest("1");
  ASSERT_EQ(m.changes.size(), 1u);
  EXPECT_EQ(m.changes[0].op, ChangeOp::Modify);
}

TEST_F(BackupManagerTest, FailedAppendRemovesItsCopy) {
  const fs::path f = ws_ / "a.txt";
  write_file(f, "v1");
  begin("1");
  fs::create_directories(mgr_->turn_dir("1") / "originals");
  // Makes the append fail after the copy was taken, so the save has a copy to remove again.
  write_file(mgr_->turn_dir("1") / "manifest.json", "not json");
  ASSERT_FALSE(mgr_->save_before_write(f));
  EXPECT_THAT(originals("1"), IsEmpty());
}

TEST_F(BackupManagerTest, UnreadableStatusIsNeverRecordedAsCreate) {
  // A link loop: something is there, but its status cannot be read.
  fs::create_symlink(ws_ / "loop.txt", ws_ / "loop.txt");
  begin("1");
  // The status call fails with ELOOP, not with a "missing" error. Recorded as a create, the path
  // would be deleted by a rollback.
  auto r = mgr_->save_before_write(ws_ / "loop.txt");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(mgr_->turn_dir("1") / "manifest.json"));
  EXPECT_TRUE(fs::is_symlink(ws_ / "loop.txt"));
}

// Many tool calls of one turn saving files at once, some of them the same file, while others append
// directly: no entry and no kept copy is lost, and each path is recorded exactly once.
TEST_F(BackupManagerTest, ConcurrentSavesAndAppendsInOneTurnLoseNothing) {
  constexpr int kThreads = 12;
  constexpr int kOwnFiles = 12;
  constexpr int kShared = 6;
  constexpr int kAppends = 4;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kOwnFiles; ++i)
      write_file(ws_ / fmt::format("t{}/f{}.txt", t, i), fmt::format("orig {} {}", t, i));
  }
  for (int i = 0; i < kShared; ++i) write_file(ws_ / fmt::format("shared{}.txt", i), fmt::format("shared {}", i));
  begin("stress");
  const fs::path turn = mgr_->turn_dir("stress");
  std::atomic<int> failures{0};
  {
    // The threads join when this block ends, so the checks below see finished work.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kOwnFiles; ++i) {
          const fs::path f = ws_ / fmt::format("t{}/f{}.txt", t, i);
          if (!mgr_->save_before_write(f)) ++failures;
          write_file(f, "overwritten");  // what the write tool does next
          if (i < kShared) {
            // Each thread visits all six shared files from a shifted start: thread 1 begins at
            // shared1, and thread 7 begins there too, so the two compete for one claim.
            const fs::path s = ws_ / fmt::format("shared{}.txt", (i + t) % kShared);
            // A save that finds the path claimed waits for the outcome, so the write below cannot
            // reach the file before its original is copied.
            if (!mgr_->save_before_write(s)) ++failures;
            write_file(s, fmt::format("written by {}", t));
          }
          if (i < kAppends) {
            // Goes past the claims and competes for the manifest alone; the thread and index in
            // the path keep each entry unique.
            Change c{ChangeOp::Create, fmt::format("/direct/{}/{}", t, i), std::nullopt};
            if (!mgr_->append_to_manifest(turn, "stress", c)) ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  Manifest m = manifest("stress");
  // 12 * 12 own files, 6 shared files recorded once each and 12 * 4 direct appends: 144 + 6 + 48 =
  // 198 entries.
  EXPECT_EQ(m.changes.size(), static_cast<std::size_t>(kThreads * kOwnFiles + kShared + kThreads * kAppends));
  std::map<std::string, int> seen;
  for (const auto& c : m.changes) {
    ++seen[c.path];
    if (c.op == ChangeOp::Modify) {
      ASSERT_TRUE(c.backup);
      const std::string content = read_file(turn / *c.backup);
      const std::string name = fs::path(c.path).filename().string();
      if (name.starts_with("shared")) {
        // Takes the number out of the name: "shared3.txt" has 11 characters, so one is taken from
        // index 6, giving "shared 3". Text from a thread's write would mean the copy came too
        // late.
        EXPECT_EQ(content, "shared " + name.substr(6, name.size() - 10)) << c.path;
      } else {
        EXPECT_TRUE(content.starts_with("orig ")) << c.path << ": " << content;
      }
    }
  }
  for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;
  // Direct appends have no copies, so 144 + 6 = 150 files remain; fewer would mean that two saves
  // took the same name.
  EXPECT_EQ(originals("stress").size(), static_cast<std::size_t>(kThreads * kOwnFiles + kShared));
}

}  // namespace
}  // namespace quorvane::tools::backup

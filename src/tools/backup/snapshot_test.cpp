/*
 * Runs the snapshot and commit cycle against real files in a temporary directory. Most tests write
 * files, begin a turn, take a snapshot, change the workspace as a program run would, and commit.
 * They then check the turn's manifest, the copies left under "originals", and the contents after a
 * restore. Where a restore follows, turn "0" is begun first with a save of anchor.txt, so that
 * there is an earlier recorded turn to go back to.
 */
#include "tools/backup/snapshot.hpp"
#include "tools/backup/backup_manager.hpp"
#include "tools/backup/test_support.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::TempDir;
using ::testing::UnorderedElementsAre;
using testing::write_file;

TEST(TrackedFiles, ExtensionsNamesAndSkippedDirectories) {
  // Main.RS and d.J2 match because extensions ignore ASCII case; x.tar.json shows that the last
  // extension decides; .env and Dockerfile match as whole names.
  for (const char* yes : {"a.py", "Main.RS", "x.tar.json", "Report.PDF", ".env", "Dockerfile", ".gitignore",
                          "deep/dir/.env.local", "a.ipynb", "b.editorconfig", "c.lock", "d.J2"}) {
    EXPECT_TRUE(is_tracked_file(yes)) << yes;
  }
  // Whole names are case-sensitive, so dockerfile fails where Dockerfile passes, and .envrc shows
  // that .env is not matched as a prefix. The \xFF byte checks that a non-ASCII extension is
  // simply not tracked.
  for (const char* no :
       {"notes.bin", "makefile", "dockerfile", "README", "a.", "archive.tar.gz", ".envrc", "photo.jpg", "a.\xFF"}) {
    EXPECT_FALSE(is_tracked_file(no)) << no;
  }
  for (const char* skip : {".git", "node_modules", "build", "target", "__pycache__", ".venv", "dist"}) {
    EXPECT_TRUE(should_skip_dir(skip)) << skip;
  }
  // Near misses: another case, a longer name and a shorter one must all still be entered.
  for (const char* keep : {"Build", "src", ".github", "node_module"}) EXPECT_FALSE(should_skip_dir(keep)) << keep;
}

// Fixture with a workspace and a backup session side by side in one temporary directory. The
// session root lies outside ws_, so a walk of the workspace cannot meet the backup copies.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The walk reports canonical paths, so ws_ must be canonical too, or the path hashes and path
    // comparisons in the tests would not match on a system whose temporary directory is a link.
    ws_ = fs::canonical(tmp_.path()) / "ws";
    fs::create_directories(ws_);
    mgr_ = *BackupManager::create_session(ws_, tmp_.path() / "root");
  }
  // A failed read marks the test as failed but yields an empty manifest, so callers assert the
  // number of changes before they index into them.
  Manifest manifest(const std::string& turn) {
    auto m = BackupManager::read_manifest(mgr_->turn_dir(turn));
    EXPECT_TRUE(m) << m.error().message;
    return m ? *m : Manifest{};
  }
  // The set sorts the names, which lets ElementsAre compare them. With the error code overload a
  // missing directory gives an empty set instead of an exception.
  std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
  }
  // A snapshot owns its staging directory and cannot be copied, so it is moved out of the result.
  WorkspaceSnapshot snap() {
    auto s = mgr_->snapshot_workspace(ws_);
    EXPECT_TRUE(s);
    return s ? std::move(*s) : WorkspaceSnapshot{};
  }
  // Takes the snapshot by value: any staging directory it still owns is gone once this helper has
  // returned. The ASSERT leaves only the helper, not the calling test.
  void commit(WorkspaceSnapshot s) {
    auto r = mgr_->commit_snapshot(ws_, std::move(s));
    ASSERT_TRUE(r) << r.error().message;
  }

  // Declared first and so destroyed last, after the manager that works inside it.
  TempDir tmp_;
  fs::path ws_;
  std::shared_ptr<BackupManager> mgr_;
};

TEST_F(SnapshotTest, NoCurrentTurnMeansNoSnapshot) {
  write_file(ws_ / "a.py", "x");
  EXPECT_FALSE(mgr_->snapshot_workspace(ws_));
  // The refusal must come before anything is created in the session directory.
  EXPECT_TRUE(fs::is_empty(mgr_->session_dir()));
}

TEST_F(SnapshotTest, ARunThatChangesNothingRecordsNothingAndLeavesNoCopies) {
  write_file(ws_ / "a.py", "a");
  write_file(ws_ / "src" / "b.md", "b");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  WorkspaceSnapshot s = snap();
  EXPECT_EQ(s.stamps.size(), 2u);
  commit(std::move(s));
  // A turn without changes gets no manifest, and for that reason list_turns below does not report
  // it.
  EXPECT_FALSE(fs::exists(mgr_->turn_dir("1") / "manifest.json"));
  EXPECT_THAT(entries(mgr_->turn_dir("1")), ElementsAre("originals"));
  EXPECT_THAT(entries(mgr_->turn_dir("1") / "originals"), IsEmpty());
  EXPECT_THAT(*mgr_->list_turns(), IsEmpty());
}

TEST_F(SnapshotTest, RecordsModifiedThenDeletedThenCreatedAndKeepsOnlyNeededCopies) {
  write_file(ws_ / "a.py", "print(1)");
  write_file(ws_ / "b.md", "# b");
  // Stamped and staged like the others but left alone by the run, so its copy must be gone after
  // the commit.
  write_file(ws_ / "same.txt", "same");
  write_file(ws_ / "node_modules" / "dep.js", "old");
  ASSERT_TRUE(mgr_->begin_turn("0"));
  mgr_->save_before_write(ws_ / "anchor.txt");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  WorkspaceSnapshot s = snap();

  // The run: creates first so that the recorded order cannot come from the order of events.
  write_file(ws_ / "c.ts", "export {}");
  // This file has an untracked extension and the next three writes land in skipped directories, so
  // none of the four may reach the manifest, not even dep.js, which existed before the run.
  write_file(ws_ / "notes.bin", "binary");
  write_file(ws_ / "node_modules" / "dep.js", "new content");
  write_file(ws_ / "build" / "out.js", "built");
  write_file(ws_ / ".git" / "HEAD.txt", "ref");
  fs::remove(ws_ / "b.md");
  // Grows from 8 to 9 bytes, so the size alone reveals the change even if the clock gives both
  // writes the same time.
  write_file(ws_ / "a.py", "print(12)");
  commit(std::move(s));

  Manifest m = manifest("1");
  const std::string a = (ws_ / "a.py").string(), b = (ws_ / "b.md").string(), c = (ws_ / "c.ts").string();
  ASSERT_EQ(m.changes.size(), 3u);
  EXPECT_EQ(m.changes[0], (Change{ChangeOp::Modify, a, "originals/" + path_hash(a) + ".bak"}));
  // A deletion is recorded as Modify with a backup: undoing it means writing the old content back,
  // just as for an edited file.
  EXPECT_EQ(m.changes[1], (Change{ChangeOp::Modify, b, "originals/" + path_hash(b) + ".bak"}));
  // A created file has no earlier content, hence no backup; undoing it removes the file.
  EXPECT_EQ(m.changes[2], (Change{ChangeOp::Create, c, std::nullopt}));
  EXPECT_THAT(entries(mgr_->turn_dir("1")), UnorderedElementsAre("manifest.json", "originals"));
  EXPECT_THAT(entries(mgr_->turn_dir("1") / "originals"),
              UnorderedElementsAre(path_hash(a) + ".bak", path_hash(b) + ".bak"));

  // Recorded paths join the turn's set: a later save in the turn records nothing more.
  ASSERT_TRUE(mgr_->save_before_write(ws_ / "c.ts"));
  EXPECT_EQ(manifest("1").changes.size(), 3u);

  auto r = mgr_->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_file(ws_ / "a.py"), "print(1)");
  EXPECT_EQ(read_file(ws_ / "b.md"), "# b");
  EXPECT_FALSE(fs::exists(ws_ / "c.ts"));
  // It was never recorded, so the restore leaves it in place although the run created it.
  EXPECT_TRUE(fs::exists(ws_ / "notes.bin"));
}

TEST_F(SnapshotTest, ASnapshotDroppedWithoutCommitLeavesNoCopies) {
  write_file(ws_ / "a.py", "a");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  {
    WorkspaceSnapshot s = snap();
    EXPECT_TRUE(fs::exists(s.staging_dir.path() / (path_hash(ws_ / "a.py") + ".bak")));
    // Moving empties the source's directory path, so only the new owner removes the staging area.
    // The check below would fail if the move itself deleted it.
    WorkspaceSnapshot moved = std::move(s);  // ownership moves with the snapshot
    EXPECT_TRUE(fs::exists(moved.staging_dir.path()));
  }
  EXPECT_THAT(entries(mgr_->turn_dir("1")), ElementsAre("originals"));
}

TEST_F(SnapshotTest, ContentChangeWithSameSizeAndTimeIsNotSeen) {
  const fs::path f = ws_ / "a.py";
  write_file(f, "aaaa");
  const auto t = fs::last_write_time(f);
  ASSERT_TRUE(mgr_->begin_turn("1"));
  WorkspaceSnapshot s = snap();
  write_file(f, "bbbb");
  // Both contents are 4 bytes long, and putting the old time back makes the stamps equal. This
  // pins the limit of a comparison that never reads contents.
  fs::last_write_time(f, t);
  commit(std::move(s));
  EXPECT_FALSE(fs::exists(mgr_->turn_dir("1") / "manifest.json"));
}

TEST_F(SnapshotTest, AWorkspaceNamedLikeASkippedDirectoryHasNoTrackedFiles) {
  const fs::path build = fs::canonical(tmp_.path()) / "build";
  write_file(build / "a.py", "x");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  // With the trailing "." the last component of the path is not "build", so the skip rule applies
  // only if the path is resolved or normalised before its name is tested.
  auto s = mgr_->snapshot_workspace(build / ".");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->stamps.empty());
}

TEST_F(SnapshotTest, KeptCopiesSurviveSnapshotsAndSavesDuringARun) {
  const fs::path f = ws_ / "main.py";
  write_file(f, "v0");
  ASSERT_TRUE(mgr_->begin_turn("0"));
  mgr_->save_before_write(ws_ / "anchor.txt");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  ASSERT_TRUE(mgr_->save_before_write(f));  // the write tool keeps v0
  write_file(f, "v1");
  const fs::path kept = mgr_->turn_dir("1") / "originals" / (path_hash(f) + ".bak");

  WorkspaceSnapshot s = snap();  // must neither overwrite nor remove the kept copy
  // main.py is already recorded in this turn, so the snapshot leaves it out of the stamps; the
  // false asks for a case-sensitive key.
  EXPECT_FALSE(s.stamps.contains(PathKey(f, false)));
  EXPECT_EQ(read_file(kept), "v0");
  write_file(f, "v2 by the run");
  commit(std::move(s));
  EXPECT_EQ(read_file(kept), "v0");
  // Still the single entry from save_before_write: the run's change to v2 adds nothing, because
  // the turn already holds the older state v0.
  EXPECT_EQ(manifest("1").changes.size(), 1u);

  // A file saved during a run (a concurrent write tool) keeps the first state recorded in the turn.
  const fs::path g = ws_ / "other.py";
  write_file(g, "g0");
  WorkspaceSnapshot s2 = snap();
  // Saved after s2 staged its own copy, so the commit finds other.py changed but already recorded.
  // It must add no second entry and must leave the saved g0 alone.
  ASSERT_TRUE(mgr_->save_before_write(g));
  write_file(g, "g1 written by the tool");
  commit(std::move(s2));
  Manifest m = manifest("1");
  ASSERT_EQ(m.changes.size(), 2u);
  EXPECT_EQ(read_file(mgr_->turn_dir("1") / *m.changes[1].backup), "g0");

  ASSERT_TRUE(mgr_->restore_to_turn("0"));
  EXPECT_EQ(read_file(f), "v0");
  EXPECT_EQ(read_file(g), "g0");
}

TEST_F(SnapshotTest, ConcurrentRunsInOneTurnKeepEachOthersCopies) {
  for (int i = 0; i < 20; ++i) write_file(ws_ / fmt::format("f{}.py", i), fmt::format("orig {}", i));
  ASSERT_TRUE(mgr_->begin_turn("0"));
  mgr_->save_before_write(ws_ / "anchor.txt");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  // Both snapshots are taken before any edit, so each holds its own copy of all 20 files.
  WorkspaceSnapshot s1 = snap();
  WorkspaceSnapshot s2 = snap();
  // Run 1 changes the even files, run 2 the odd ones and one even file that run 1 also changed.
  for (int i = 0; i < 20; i += 2) write_file(ws_ / fmt::format("f{}.py", i), "run1 was here");
  // Neither commit knows which run changed a file: each sees all 20 as modified, and the two
  // compete for every entry.
  for (int i = 1; i < 20; i += 2) write_file(ws_ / fmt::format("f{}.py", i), "run2 was here");
  {
    // The threads join at the end of this block, so the manifest is read only after both commits
    // are done.
    std::jthread t1([&] { EXPECT_TRUE(mgr_->commit_snapshot(ws_, std::move(s1))); });
    std::jthread t2([&] { EXPECT_TRUE(mgr_->commit_snapshot(ws_, std::move(s2))); });
  }
  Manifest m = manifest("1");
  // Each file is recorded once, by whichever commit came first, and has one copy; 40 entries would
  // mean that both had recorded everything.
  EXPECT_EQ(m.changes.size(), 20u);
  EXPECT_EQ(entries(mgr_->turn_dir("1") / "originals").size(), 20u);
  EXPECT_THAT(entries(mgr_->turn_dir("1")), UnorderedElementsAre("manifest.json", "originals"));
  ASSERT_TRUE(mgr_->restore_to_turn("0"));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_file(ws_ / fmt::format("f{}.py", i)), fmt::format("orig {}", i));
}

// Needs a case-sensitive file system, since elsewhere the second write would replace the first
// file. The names differ only in case, so a shared key or copy name would lose one of the two
// contents.
TEST_F(SnapshotTest, CaseVariantsAreStagedAndKeptSeparately) {
  write_file(ws_ / "Notes.md", "upper");
  write_file(ws_ / "notes.md", "lower");
  ASSERT_TRUE(mgr_->begin_turn("0"));
  mgr_->save_before_write(ws_ / "anchor.txt");
  ASSERT_TRUE(mgr_->begin_turn("1"));
  WorkspaceSnapshot s = snap();
  write_file(ws_ / "Notes.md", "changed!");
  write_file(ws_ / "notes.md", "changed!");
  commit(std::move(s));
  EXPECT_EQ(manifest("1").changes.size(), 2u);
  ASSERT_TRUE(mgr_->restore_to_turn("0"));
  EXPECT_EQ(read_file(ws_ / "Notes.md"), "upper");
  EXPECT_EQ(read_file(ws_ / "notes.md"), "lower");
}

TEST_F(SnapshotTest, FilesLeftOutOfTheSnapshotAreNeverCreated) {
  write_file(ws_ / "a.py", "exists before the run");
  // Built by hand rather than by the manager, so that the staging path can be one where copying
  // must fail.
  WorkspaceSnapshot s;
  s.turn_id = "1";
  // Staging into a directory that does not exist: every copy fails, so nothing is stamped.
  scan_and_stage_workspace(
      ws_, tmp_.path() / "missing", false, [](const PathKey&) { return false; }, s);
  EXPECT_TRUE(s.stamps.empty());
  EXPECT_EQ(s.unstamped.size(), 1u);
  write_file(ws_ / "b.py", "new");
  // a.py has no stamp to compare with, yet its place in unstamped keeps it out of created; b.py is
  // in neither set and so counts as new.
  WorkspaceDiff diff = diff_workspace(ws_, s, false);
  EXPECT_THAT(diff.created, ElementsAre(ws_ / "b.py"));
  EXPECT_THAT(diff.modified, IsEmpty());
  EXPECT_THAT(diff.deleted, IsEmpty());
}

}  // namespace
}  // namespace quorvane::tools::backup

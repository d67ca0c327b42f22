/*
 * Drives BackupManager through begin_turn, save_before_write and restore_to_turn on real files,
 * and checks both the report and what is left on disk. Rolling back to a turn undoes the turns
 * sorted after it, newest first, and within a turn the changes last to first. Several tests first
 * record a nonexistent "anchor" file, because a turn with nothing recorded cannot be a rollback
 * target. Later tests swap files or folders for symbolic links before the rollback, or name the
 * workspace through a link, to fix which links are followed.
 */
#include "tools/backup/backup_manager.hpp"
#include "tools/backup/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane::tools::backup {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::read_file;
using testing::TempDir;
using ::testing::UnorderedElementsAre;
using testing::write_file;

// Gives each test a fresh workspace and a session whose backup root lies beside it, not in it. ws_
// is canonical, so that paths built from it equal the resolved form in which existing files are
// recorded.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = fs::canonical(tmp_.path()) / "ws";
    fs::create_directories(ws_);
    mgr_ = *BackupManager::create_session(ws_, tmp_.path() / "root");
  }
  void begin(const std::string& turn) { ASSERT_TRUE(mgr_->begin_turn(turn)); }
  // The path need not exist: a missing file is recorded as a creation, an existing one gets a
  // copy.
  void save(const fs::path& p) {
    auto r = mgr_->save_before_write(p);
    ASSERT_TRUE(r) << r.error().message;
  }
  // What the write tool does: save, then write.
  void tool_write(const fs::path& p, const std::string& content) {
    save(p);
    write_file(p, content);
  }

  TempDir tmp_;
  fs::path ws_;
  std::shared_ptr<BackupManager> mgr_;
};

TEST_F(RestoreTest, UndoesLaterTurnsNewestFirst) {
  const fs::path a = ws_ / "a.txt", b = ws_ / "b.txt", c = ws_ / "c.txt";
  write_file(a, "a0");
  begin("1");
  tool_write(a, "a1");
  begin("2");
  tool_write(a, "a2");
  tool_write(b, "b2");
  // A second write in the same turn adds no second record: the result below lists a once for turn
  // 2, and the copy kept is the one made before "a2".
  tool_write(a, "a2bis");
  begin("3");
  tool_write(a, "a3");
  tool_write(c, "c3");
  tool_write(b, "b3");

  auto r = mgr_->restore_to_turn("1");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(r->rolled_back_turns, ElementsAre("2", "3"));
  // Turn 3 first (changes last to first), then turn 2.
  EXPECT_THAT(r->restored, ElementsAre(b.string(), a.string(), a.string()));
  // b is restored and later removed: turn 3 found it existing with "b2", while turn 2 had created
  // it.
  EXPECT_THAT(r->removed, ElementsAre(c.string(), b.string()));
  EXPECT_EQ(read_file(a), "a1");
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(c));
  EXPECT_THAT(*mgr_->list_turns(), ElementsAre("1"));
  EXPECT_FALSE(fs::exists(mgr_->turn_dir("2")));
  EXPECT_EQ(mgr_->current_turn(), "3");  // a rollback does not change the current turn

  // The undone turns are forgotten: turn 3 begun again records afresh.
  write_file(a, "again");
  begin("3");
  save(a);
  EXPECT_EQ(read_file(mgr_->turn_dir("3") / "originals" / (path_hash(a) + ".bak")), "again");

  // Turn 3 is now the newest, so there is nothing to undo, and the call still succeeds.
  auto last = mgr_->restore_to_turn("3");
  ASSERT_TRUE(last);
  EXPECT_THAT(last->rolled_back_turns, IsEmpty());
  EXPECT_THAT(last->restored, IsEmpty());
  EXPECT_THAT(last->removed, IsEmpty());
}

TEST_F(RestoreTest, TurnOrderIsByteOrder) {
  const fs::path f = ws_ / "f.txt";
  write_file(f, "0");
  begin("9");
  tool_write(f, "9");
  begin("10");
  tool_write(f, "10");
  // "10" sorts before "9": rolling back to "9" undoes nothing.
  auto none = mgr_->restore_to_turn("9");
  ASSERT_TRUE(none);
  EXPECT_THAT(none->rolled_back_turns, IsEmpty());
  EXPECT_EQ(read_file(f), "10");
  // Turn "9" sorts after "10" and is the one undone, although "10" was begun later and wrote the
  // file last.
  auto undo9 = mgr_->restore_to_turn("10");
  ASSERT_TRUE(undo9);
  EXPECT_THAT(undo9->rolled_back_turns, ElementsAre("9"));
  EXPECT_EQ(read_file(f), "0");  // turn 9's copy: the state before turn 9 first wrote the file
}

TEST_F(RestoreTest, UnknownTurnIsNotFound) {
  begin("1");  // begun but nothing recorded: not a turn to roll back to
  auto r = mgr_->restore_to_turn("1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(r.error().message, "turn 1 not found");
}

TEST_F(RestoreTest, FilesGoneSinceTheTurnAreSkippedOrRecreated) {
  const fs::path created = ws_ / "created.txt", modified = ws_ / "deep" / "dir" / "modified.txt";
  write_file(modified, "before");
  begin("0");
  // The anchor makes turn 0 a known turn; it is not itself undone, since the rollback covers later
  // turns.
  save(ws_ / "anchor");
  begin("1");
  tool_write(created, "new");
  tool_write(modified, "after");
  // The files go but deep/dir stays, so modified can be written back. A created file that is
  // already gone needs no removal and is not reported as removed.
  fs::remove(created);
  fs::remove(modified);

  auto r = mgr_->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(r->removed, IsEmpty());
  EXPECT_THAT(r->restored, ElementsAre(modified.string()));
  EXPECT_EQ(read_file(modified), "before");
}

TEST_F(RestoreTest, RemovedParentDirectoriesAreNotRecreated) {
  const fs::path modified = ws_ / "deep" / "dir" / "modified.txt";
  write_file(modified, "before");
  begin("0");
  save(ws_ / "anchor");
  begin("1");
  tool_write(modified, "after");
  // Here the folders go too. Restoring does not make them, so it fails with ENOENT, the error 2 of
  // the message, and the rollback stops.
  fs::remove_all(ws_ / "deep");

  auto r = mgr_->restore_to_turn("0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(ws_ / "deep"));
  auto turns = mgr_->list_turns();
  ASSERT_TRUE(turns);
  EXPECT_THAT(*turns, ElementsAre("0", "1"));  // the failing turn keeps its backup
}

TEST_F(RestoreTest, NeverWritesThroughALinkThatReplacedARecordedPath) {
  const fs::path f = ws_ / "config.json", outside = tmp_.path() / "outside.txt";
  write_file(f, "original");
  write_file(outside, "must stay");
  // This gives mode 0700. A newly created file would not normally have the execute bit, so the
  // check below shows that the mode came from the copy.
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  begin("0");
  save(ws_ / "anchor");
  begin("1");
  tool_write(f, "changed");
  fs::remove(f);
  // Writing through f now would land in outside.txt. The restore must replace the link itself,
  // leaving a regular file at f and the target as it was.
  fs::create_symlink(outside, f);

  auto r = mgr_->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::is_symlink(f));
  EXPECT_EQ(read_file(f), "original");
  EXPECT_EQ(testing::mode_of(f), 0700u);  // the kept copy's permission bits come back too
  EXPECT_EQ(read_file(outside), "must stay");
}

TEST_F(RestoreTest, NeverFollowsALinkThatReplacedADirectory) {
  // Five changes are recorded in the order keep, notes, top, made, far, and the rollback meets
  // them in reverse. keep and notes lie below a folder that becomes a link, far below another one
  // outside the workspace; top stays an ordinary file, and made itself becomes a link.
  const fs::path out = ws_.parent_path() / "outside", elsewhere = ws_.parent_path() / "elsewhere";
  const fs::path keep = ws_ / "sub" / "keep.txt", notes = ws_ / "sub" / "notes.txt";
  const fs::path top = ws_ / "top.txt", made = ws_ / "made.txt", far = elsewhere / "dir" / "far.txt";
  write_file(keep, "keep before");
  write_file(top, "top before");
  write_file(far, "far before");
  begin("0");
  save(ws_ / "anchor");
  begin("1");
  tool_write(keep, "keep after");
  tool_write(notes, "notes");
  tool_write(top, "top after");
  tool_write(made, "made");
  tool_write(far, "far after");  // a file outside the workspace, reached from the root
  // The folders are swapped for links to folders that hold files of the same names.
  fs::remove_all(ws_ / "sub");
  // These stand where the paths of keep and notes now lead, so a restore that followed the link
  // would overwrite one and delete the other.
  write_file(out / "keep.txt", "outside keep");
  write_file(out / "notes.txt", "outside notes");
  fs::create_symlink(out, ws_ / "sub");
  fs::rename(elsewhere / "dir", elsewhere / "real");
  fs::create_symlink(elsewhere / "real", elsewhere / "dir");
  // A created file swapped for a link: the link goes, its target stays.
  fs::remove(made);
  write_file(out / "target.txt", "outside target");
  fs::create_symlink(out / "target.txt", made);

  auto r = mgr_->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_file(out / "keep.txt"), "outside keep");
  EXPECT_EQ(read_file(out / "notes.txt"), "outside notes");
  EXPECT_EQ(read_file(out / "target.txt"), "outside target");
  EXPECT_EQ(read_file(elsewhere / "real" / "far.txt"), "far after");
  // Three entries are the files written above, so the rollback left nothing extra in the linked
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);

  EXPECT_THAT(r->restored, ElementsAre(top.string()));
  EXPECT_THAT(r->removed, ElementsAre(made.string()));
  EXPECT_EQ(read_file(top), "top before");
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  const std::string via_sub = "the path leads through a symbolic link: " + (ws_ / "sub").string();
  const std::string via_dir = "the path leads through a symbolic link: " + (elsewhere / "dir").string();
  ASSERT_EQ(r->not_restored.size(), 3u);
  // In rollback order, last change first: far was recorded fifth, notes second, keep first.
  const std::pair<fs::path, std::string> expected[] = {{far, via_dir}, {notes, via_sub}, {keep, via_sub}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r->not_restored[i].path, expected[i].first.string());
    EXPECT_EQ(r->not_restored[i].reason, expected[i].second);
  }
  // The turn keeps only what was left alone, with the copy of keep.txt, for a later rollback: it is
  // kept, not rolled back.
  EXPECT_THAT(r->kept_turns, ElementsAre("1"));
  EXPECT_THAT(r->rolled_back_turns, IsEmpty());
  EXPECT_THAT(*mgr_->list_turns(), ElementsAre("0", "1"));
  auto kept = BackupManager::read_manifest(mgr_->turn_dir("1"));
  ASSERT_TRUE(kept) << kept.error().message;
  // The rewritten manifest keeps the recorded order, not the order of the rollback, so that a
  // second run again goes from last to first.
  ASSERT_EQ(kept->changes.size(), 3u);
  EXPECT_EQ(kept->changes[0].path, keep.string());
  EXPECT_EQ(kept->changes[1].path, notes.string());
  EXPECT_EQ(kept->changes[2].path, far.string());
  ASSERT_TRUE(kept->changes[0].backup);
  // notes was created in the turn and so has no copy: two copies remain for three changes.
  EXPECT_THAT(testing::names_in(mgr_->turn_dir("1") / "originals"),
              UnorderedElementsAre(fs::path(*kept->changes[0].backup).filename().string(),
                                   fs::path(*kept->changes[2].backup).filename().string()));

  // Once the folders are back, rolling back again finishes the job.
  fs::remove(ws_ / "sub");
  // sub comes back as a real folder without keep.txt, which is then made anew from its copy, while
  // far is written over "far after".
  fs::create_directories(ws_ / "sub");
  write_file(notes, "notes");
  fs::remove(elsewhere / "dir");
  fs::rename(elsewhere / "real", elsewhere / "dir");
  auto again = mgr_->restore_to_turn("0");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_THAT(again->restored, ElementsAre(far.string(), keep.string()));
  EXPECT_THAT(again->removed, ElementsAre(notes.string()));
  EXPECT_THAT(again->not_restored, IsEmpty());
  EXPECT_THAT(again->kept_turns, IsEmpty());
  EXPECT_THAT(again->rolled_back_turns, ElementsAre("1"));
  EXPECT_FALSE(fs::exists(mgr_->turn_dir("1")));
  EXPECT_EQ(read_file(keep), "keep before");
  EXPECT_EQ(read_file(far), "far before");
  EXPECT_FALSE(fs::exists(notes));
  EXPECT_EQ(read_file(top), "top before");
  EXPECT_THAT(*mgr_->list_turns(), ElementsAre("0"));
}

TEST_F(RestoreTest, AWorkspaceSpelledWithDotDotAfterALinkIsTheDirectoryItReaches) {
  // ws/a/lnk -> ws/b, so ws/a/lnk/.. is ws itself, not ws/a.
  fs::create_directories(ws_ / "a" / "sub");
  fs::create_directories(ws_ / "b");
  fs::create_symlink(ws_ / "b", ws_ / "a" / "lnk");
  // The system resolves lnk before "..", which gives ws; dropping "lnk/.." as mere text would give
  // ws/a.
  const fs::path spelled = ws_ / "a" / "lnk" / "..";
  auto made = BackupManager::create_session(spelled, tmp_.path() / "root2");
  ASSERT_TRUE(made);
  auto& mgr = *made;
  // Same name as a/f.txt but directly in ws: restoring the other one must not touch it.
  write_file(ws_ / "f.txt", "unrelated");
  write_file(ws_ / "a" / "f.txt", "a before");
  const auto tool_write_in = [&](const fs::path& named, const std::string& content) {
    ASSERT_TRUE(mgr->save_before_write(named));
    write_file(named, content);
  };
  ASSERT_TRUE(mgr->begin_turn("0"));
  ASSERT_TRUE(mgr->save_before_write(spelled / "anchor"));
  ASSERT_TRUE(mgr->begin_turn("1"));
  // An existing file is recorded resolved, a new one as the tool named it, through the spelling.
  tool_write_in(spelled / "a" / "f.txt", "after");
  tool_write_in(spelled / "new.txt", "new");
  tool_write_in(spelled / "a" / "sub" / ".." / "made.txt", "made");
  // The write follows lnk and lands in ws/b. The rollback refuses that link because it lies below
  // the workspace, whereas the link within the workspace's own spelling is followed.
  tool_write_in(spelled / "a" / "lnk" / "via.txt", "via");  // named through a link below the workspace

  auto r = mgr->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(r->restored, ElementsAre((ws_ / "a" / "f.txt").string()));
  // Reported in the spelling they were recorded with, ".." included, and in reverse order of the
  // writes.
  EXPECT_THAT(r->removed,
              ElementsAre((spelled / "a" / "sub" / ".." / "made.txt").string(), (spelled / "new.txt").string()));
  ASSERT_EQ(r->not_restored.size(), 1u);
  EXPECT_EQ(r->not_restored[0].reason, "the path leads through a symbolic link: " + (ws_ / "a" / "lnk").string());
  EXPECT_EQ(read_file(ws_ / "a" / "f.txt"), "a before");
  EXPECT_EQ(read_file(ws_ / "f.txt"), "unrelated");
  EXPECT_FALSE(fs::exists(ws_ / "new.txt"));
  EXPECT_FALSE(fs::exists(ws_ / "a" / "made.txt"));
  EXPECT_EQ(read_file(ws_ / "b" / "via.txt"), "via");
}

TEST_F(RestoreTest, AWorkspaceNamedThroughALinkIsStillRestored) {
  // The workspace itself is reached through a link: that one is the caller's choice and is followed.
  const fs::path named = ws_.parent_path() / "ws-link";
  fs::create_symlink(ws_, named);
  auto mgr = BackupManager::create_session(named, tmp_.path() / "root2");
  ASSERT_TRUE(mgr);
  write_file(ws_ / "d" / "old.txt", "old");
  ASSERT_TRUE((*mgr)->begin_turn("0"));
  ASSERT_TRUE((*mgr)->save_before_write(named / "anchor"));
  ASSERT_TRUE((*mgr)->begin_turn("1"));
  // A new file is recorded as the tool named it, through the link; an existing one in its resolved form.
  ASSERT_TRUE((*mgr)->save_before_write(named / "d" / "new.txt"));
  write_file(ws_ / "d" / "new.txt", "new");
  ASSERT_TRUE((*mgr)->save_before_write(named / "d" / "old.txt"));
  write_file(ws_ / "d" / "old.txt", "changed");

  auto r = (*mgr)->restore_to_turn("0");
  ASSERT_TRUE(r) << r.error().message;
  // The removed path still runs through ws-link, yet the file goes from ws/d: a link in the part
  // that names the workspace is no reason to leave a file alone.
  EXPECT_THAT(r->removed, ElementsAre((named / "d" / "new.txt").string()));
  EXPECT_THAT(r->restored, ElementsAre((ws_ / "d" / "old.txt").string()));
  EXPECT_THAT(r->not_restored, IsEmpty());
  EXPECT_FALSE(fs::exists(ws_ / "d" / "new.txt"));
  EXPECT_EQ(read_file(ws_ / "d" / "old.txt"), "old");
}

TEST_F(RestoreTest, FailuresStopTheRollbackAndKeepTheFailingTurn) {
  const fs::path f = ws_ / "f.txt", d = ws_ / "made.txt";
  write_file(f, "0");
  begin("1");
  save(ws_ / "anchor");
  begin("2");
  tool_write(d, "file");
  begin("3");
  tool_write(f, "3");
  fs::remove(d);
  // The directory is not empty, so it cannot be removed the way a file would be, and undoing turn
  // 2 fails.
  fs::create_directories(d / "inside");  // a "create" whose path is now a directory

  auto r = mgr_->restore_to_turn("1");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(f), "0");  // turn 3 was undone before turn 2 failed
  // Turn 3 is gone from the list, having been fully undone; turn 2 stays, so the next call meets
  // it again.
  EXPECT_THAT(*mgr_->list_turns(), ElementsAre("1", "2"));

  // With the manifest broken, turn 2 cannot even be read: the error is InvalidData, with a fixed
  // prefix before the detail.
  write_file(mgr_->turn_dir("2") / "manifest.json", "{oops");
  auto bad = mgr_->restore_to_turn("1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
  EXPECT_TRUE(bad.error().message.starts_with("invalid manifest: ")) << bad.error().message;
}

}  // namespace
}  // namespace quorvane::tools::backup

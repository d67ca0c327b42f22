/*
 * Runs the file-system helpers against a real temporary directory and checks content, permission
 * bits, error codes and what is left on disk. The base fixture gives each test its own directory.
 * The derived one adds a `tree` held open as a descriptor next to an `outside` directory, so a
 * planted link has somewhere forbidden to lead. Expected errors are plain errno values, which
 * compare directly because the helpers report them in the system category. A few tests change
 * process-wide state such as the umask, a resource limit or the environment, so they must not run
 * beside other threads that depend on it.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "base/temp_dir_testutil.hpp"

namespace quorvane::base::fs {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body. With an empty path, every `dir_ /
  // name` would become relative to the current directory.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  // lstat reports a link itself, not its target. The mask drops the file-type bits but keeps
  // setuid, setgid and sticky, so an unexpected special bit fails a comparison too.
  static mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Counts direct children only. Dot files are included, so a leftover ".<name>.tmp-..." raises
  // the count.
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : stdfs::directory_iterator(dir_)) ++n;
    return n;
  }
  quorvane::testutil::TempDir tmp_{"qv-fs-test-"};
  stdfs::path dir_;
};

TEST_F(FsTest, AtomicWriteCreatesPrivateFileAndReplacesContent) {
  auto p = dir_ / "state.json";
  ASSERT_TRUE(write_atomic(p, "one").has_value());
  // 0600 has no group or other bits, so a usual umask such as 022 cannot change the result.
  EXPECT_EQ(mode_of(p), 0600u);
  ASSERT_TRUE(write_atomic(p, "two").has_value());
  EXPECT_EQ(*read_file(p), "two");
  EXPECT_EQ(entries(), 1u);  // no temporary left behind
}

TEST_F(FsTest, AtomicWriteKeepsExistingMode) {
  auto p = dir_ / "shared.txt";
  ASSERT_TRUE(write_file_with_mode(p, "old", 0640).has_value());
  // 0754 differs from both the creation mode 0640 and the 0600 default of `write_atomic`, so only
  // the old file's own bits can explain it afterwards.
  ASSERT_TRUE(set_mode(p, 0754).has_value());
  ASSERT_TRUE(write_atomic(p, "new").has_value());
  EXPECT_EQ(mode_of(p), 0754u);
  EXPECT_EQ(*read_file(p), "new");
}

TEST_F(FsTest, AtomicWriteFollowsSymlinkAndKeepsLink) {
  stdfs::create_directory(dir_ / "real");
  auto target = dir_ / "real" / "config.toml";
  ASSERT_TRUE(write_file_with_mode(target, "old", 0644).has_value());
  // A relative target counts from the link's own directory, not from the current one. The second
  // link is absolute, so the chain covers both forms.
  stdfs::create_symlink("real/config.toml", dir_ / "link1");
  stdfs::create_symlink(dir_ / "link1", dir_ / "link2");  // a chain
  ASSERT_TRUE(write_atomic(dir_ / "link2", "new").has_value());
  // A rename onto either link name would have turned that name into a regular file.
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "link2"));
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "link1"));
  EXPECT_EQ(*read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0644u);
}

TEST_F(FsTest, AtomicWriteFailureLeavesOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  auto p = dir_ / "keep.txt";
  ASSERT_TRUE(write_atomic(p, "old").has_value());
  // Without write permission on the directory no temporary file can be created in it, so the
  // replacement fails before any content is written.
  stdfs::permissions(dir_, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  auto r = write_atomic(p, "new");
  // Restored ahead of the first ASSERT, which would return from the test and leave a directory
  // whose entries cannot be removed.
  stdfs::permissions(dir_, stdfs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value(), EACCES);
  EXPECT_EQ(*read_file(p), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FsTest, AtomicWriteFailingMidWriteLeavesOldFile) {
  // A file-size limit makes the write of the temporary fail part-way (EFBIG), also for root.
  auto p = dir_ / "keep.txt";
  ASSERT_TRUE(write_atomic(p, "old").has_value());
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
  // fails with EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 100000 bytes
  // cross the 4096 limit, so the failure comes after part of the data has been written.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_atomic(p, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and signal handler go back before any assertion can leave the test, since both apply to
  // the whole process.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value(), EFBIG);
  EXPECT_EQ(*read_file(p), "old");
  // The single entry is keep.txt, so the partly written temporary was removed.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FsTest, AtomicWriteIntoMissingDirectoryFailsCleanly) {
  auto r = write_atomic(dir_ / "missing" / "x", "data");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value(), ENOENT);
  // ENOENT is 2 on Linux, and the number in the text is that raw value.
  EXPECT_EQ(io_error_text(r.error()), "No such file or directory (os error 2)");
}

TEST_F(FsTest, AtomicWriteOverDirectoryFailsAndKeepsIt) {
  stdfs::create_directory(dir_ / "d");
  EXPECT_FALSE(write_atomic(dir_ / "d", "x").has_value());
  EXPECT_TRUE(stdfs::is_directory(dir_ / "d"));
  // A file cannot be renamed over a directory. One remaining entry shows that the temporary did
  // not stay beside it.
  EXPECT_EQ(entries(), 1u);
}

// The umask is set so the modes do not depend on the caller's. 022 clears only group and other
// write bits, which 0700 does not have.
TEST_F(FsTest, CreateDirAllWithMode) {
  ::umask(022);
  auto p = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all_with_mode(p).has_value());
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(p), 0700u);
  // Moves the parent away from the default 0700, so the repeated call below would show if it reset
  // the mode of an existing directory.
  ASSERT_TRUE(set_mode(dir_ / "a", 0755).has_value());
  ASSERT_TRUE(create_dir_all_with_mode(p).has_value());  // existing: untouched
  EXPECT_EQ(mode_of(dir_ / "a"), 0755u);
  ASSERT_TRUE(write_file_with_mode(dir_ / "f", "", 0600).has_value());
  // The error names the deepest cause: a file in place of a parent, or of the directory itself.
  EXPECT_EQ(create_dir_all_with_mode(dir_ / "f" / "g" / "h").error().value(), ENOTDIR);
  EXPECT_EQ(create_dir_all_with_mode(dir_ / "f").error().value(), EEXIST);
  // The trailing separator gives the path an empty last component. It must not count as another
  // directory to make, nor turn the finished `y` into an error.
  ASSERT_TRUE(create_dir_all_with_mode(dir_ / "x" / "y" / "").has_value());
  EXPECT_EQ(mode_of(dir_ / "x" / "y"), 0700u);
}

TEST_F(FsTest, AppendAndRead) {
  auto p = dir_ / "log.jsonl";
  ASSERT_TRUE(append_file(p, "a\n").has_value());
  // The mode is spelled out only to reach the `sync` parameter after it; the file exists by now,
  // so it has no effect.
  ASSERT_TRUE(append_file(p, "b\n", 0600, true).has_value());
  EXPECT_EQ(*read_file(p), "a\nb\n");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(read_file(dir_ / "nope").error().value(), ENOENT);
  // Linux lets a directory be opened read-only, so a successful open alone does not prove that the
  // path can be read as a file.
  EXPECT_EQ(read_file(dir_).error().value(), EISDIR);
  // The check fails as the read does, and reads nothing.
  EXPECT_TRUE(check_file_readable(p));
  EXPECT_EQ(check_file_readable(dir_ / "nope").error().value(), ENOENT);
  EXPECT_EQ(check_file_readable(dir_).error().value(), EISDIR);
}

// A tree whose content is not trusted: links planted in it lead to a directory outside, which the
// name-relative operations must never write to or remove from.
class FsAtTest : public FsTest {
 protected:
  void SetUp() override {
    // The base fixture must run first: it sets `dir_`, on which every path below is built.
    FsTest::SetUp();
    stdfs::create_directories(dir_ / "outside" / "sub");
    ASSERT_TRUE(write_file_with_mode(dir_ / "outside" / "secret", "keep", 0600).has_value());
    ASSERT_TRUE(write_file_with_mode(dir_ / "outside" / "sub" / "f", "keep", 0600).has_value());
    stdfs::create_directory(dir_ / "tree");
    tree_ = Fd(::open((dir_ / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(tree_.get(), 0);
  }
  // Reads the files by their real paths, so a write that went through a planted link shows up as
  // changed text.
  void expect_outside_untouched() {
    EXPECT_EQ(*read_file(dir_ / "outside" / "secret"), "keep");
    EXPECT_EQ(*read_file(dir_ / "outside" / "sub" / "f"), "keep");
  }
  Fd tree_;
};

TEST_F(FsAtTest, WriteReplacesALinkItselfAndKeepsARegularFilesMode) {
  stdfs::create_symlink(dir_ / "outside" / "secret", dir_ / "tree" / "state.json");
  // A dangling link is the harder case: an ordinary create through it would make
  // `outside/missing`.
  stdfs::create_symlink(dir_ / "outside" / "missing", dir_ / "tree" / "dangling");
  ASSERT_TRUE(write_atomic_at(tree_.get(), "state.json", "new", 0644).has_value());
  ASSERT_TRUE(write_atomic_at(tree_.get(), "dangling", "new", 0644).has_value());
  for (const char* name : {"state.json", "dangling"}) {
    EXPECT_FALSE(stdfs::is_symlink(dir_ / "tree" / name)) << name;
    EXPECT_EQ(*read_file(dir_ / "tree" / name), "new");
    // The target `secret` has mode 0600, so 0644 shows that the mode was not taken from the file
    // behind the link.
    EXPECT_EQ(mode_of(dir_ / "tree" / name), 0644u);
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "outside" / "missing"));
  expect_outside_untouched();

  // The name is a regular file by now, so its own 0640 must win over the 0600 passed in the next
  // call.
  ASSERT_TRUE(set_mode(dir_ / "tree" / "state.json", 0640).has_value());
  ASSERT_TRUE(write_atomic_at(tree_.get(), "state.json", "again", 0600).has_value());
  EXPECT_EQ(mode_of(dir_ / "tree" / "state.json"), 0640u);
  // `entries()` counts `dir_`, not `tree`. Exactly two names here means no temporary file stayed
  // behind after three replacements.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_ / "tree"), stdfs::directory_iterator()), 2);
}

TEST_F(FsAtTest, ReadAndOpenRefuseLinksAndOtherKinds) {
  ASSERT_TRUE(write_file_with_mode(dir_ / "tree" / "plain", "text", 0600).has_value());
  stdfs::create_symlink(dir_ / "outside" / "secret", dir_ / "tree" / "link");
  stdfs::create_symlink(dir_ / "outside", dir_ / "tree" / "dirlink");
  // Opening a FIFO for reading normally waits for a writer, so a plain blocking open would hang
  // this test rather than fail it.
  ASSERT_EQ(::mkfifo((dir_ / "tree" / "fifo").c_str(), 0600), 0);
  stdfs::create_directory(dir_ / "tree" / "dir");
  EXPECT_EQ(*read_regular_file_at(tree_.get(), "plain"), "text");
  const std::pair<const char*, int> reads[] = {
      {"link", ELOOP}, {"dirlink", ELOOP}, {"fifo", EINVAL}, {"dir", EINVAL}, {"missing", ENOENT}};
  for (const auto& [name, err] : reads) EXPECT_EQ(read_regular_file_at(tree_.get(), name).error().value(), err) << name;

  // The link leads to a real directory, yet it is refused even with a create mode; it does not
  // pass as an existing directory.
  EXPECT_EQ(open_dir_at(tree_.get(), "dirlink", 0755).error().value(), ELOOP);
  EXPECT_EQ(open_dir_at(tree_.get(), "plain").error().value(), ENOTDIR);
  // Without a create mode the missing name stays missing; the next call makes it.
  EXPECT_EQ(open_dir_at(tree_.get(), "new").error().value(), ENOENT);
  ASSERT_TRUE(open_dir_at(tree_.get(), "new", 0755).has_value());
  EXPECT_TRUE(stdfs::is_directory(dir_ / "tree" / "new"));
  ASSERT_TRUE(open_dir_at(tree_.get(), "new", 0755).has_value());  // an existing one is opened
}

TEST_F(FsAtTest, OpenBeneathRefusesALinkInAnyComponent) {
  stdfs::create_directories(dir_ / "tree" / "a" / "b");
  stdfs::create_symlink(dir_ / "outside", dir_ / "tree" / "linked");
  stdfs::create_symlink(dir_ / "outside" / "sub", dir_ / "tree" / "a" / "linked");
  ASSERT_TRUE(write_file_with_mode(dir_ / "tree" / "a" / "plain", "", 0600).has_value());
  ASSERT_TRUE(open_dir_beneath(tree_.get(), "a/b").has_value());
  ASSERT_TRUE(open_dir_beneath(tree_.get(), "").has_value());
  // `outside/sub` exists, so following `linked` would succeed, and ELOOP can only come from
  // refusing the link. "a/../a" would end inside the tree, but any ".." is rejected.
  const std::pair<const char*, int> cases[] = {{"linked/sub", ELOOP},  {"a/linked", ELOOP},   {"linked", ELOOP},
                                               {"a/plain/x", ENOTDIR}, {"a/missing", ENOENT}, {"a/../a", EINVAL},
                                               {"/tmp", EINVAL}};
  for (const auto& [rel, err] : cases) EXPECT_EQ(open_dir_beneath(tree_.get(), rel).error().error.value(), err) << rel;
  // Missing directories are made on the way, never through a link.
  ASSERT_TRUE(open_dir_beneath(tree_.get(), "a/new/deeper", 0755).has_value());
  EXPECT_TRUE(stdfs::is_directory(dir_ / "tree" / "a" / "new" / "deeper"));
  EXPECT_EQ(open_dir_beneath(tree_.get(), "linked/made", 0755).error().error.value(), ELOOP);
  // This is where the directory would have appeared if the create had gone through the link.
  EXPECT_FALSE(stdfs::exists(dir_ / "outside" / "made"));
  expect_outside_untouched();
}

TEST_F(FsAtTest, IdentityTellsAFolderMadeAgainApart) {
  stdfs::create_directory(dir_ / "tree" / "venv");
  stdfs::create_symlink(dir_ / "outside", dir_ / "tree" / "link");
  auto first = identity_at(tree_.get(), "venv");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->type, static_cast<mode_t>(S_IFDIR));
  // Following the link would report S_IFDIR, since its target is a directory.
  EXPECT_EQ(identity_at(tree_.get(), "link")->type, static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(identity_at(tree_.get(), "missing").error().value(), ENOENT);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "tree" / "venv").c_str(), &st), 0);
  EXPECT_EQ(first->device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(first->inode, static_cast<std::uint64_t>(st.st_ino));
  // Content below it changes nothing.
  ASSERT_TRUE(write_file_with_mode(dir_ / "tree" / "venv" / "x", "", 0600).has_value());
  // Adding and removing an entry updates the folder's change time, so `change_ns` is not compared
  // below.
  stdfs::remove(dir_ / "tree" / "venv" / "x");
  auto again = identity_at(tree_.get(), "venv");
  EXPECT_EQ(again->inode, first->inode);
  // On a file system without birth times both optionals are empty, and two empty optionals compare
  // equal.
  EXPECT_EQ(again->birth_ns, first->birth_ns);
}

TEST_F(FsAtTest, DirectoryWalkStopsAtTheFirstLink) {
  stdfs::create_directories(dir_ / "tree" / "a" / "b");
  ASSERT_TRUE(write_file_with_mode(dir_ / "tree" / "a" / "file", "", 0600).has_value());
  stdfs::create_symlink(dir_ / "outside", dir_ / "tree" / "a" / "out");
  stdfs::create_symlink("b", dir_ / "tree" / "a" / "inner");  // a link that stays inside is refused too

  for (const char* rel : {"a/b", "./a//b/", ""}) {
    auto opened = open_dir_beneath(tree_.get(), rel);
    ASSERT_TRUE(opened.has_value()) << rel;
    // The content is the spelling that was walked. "a/b" and "./a//b/" reach the same directory,
    // so the second marker replaces the first; the empty path writes an empty marker into `tree`
    // itself.
    ASSERT_TRUE(write_atomic_at(opened->get(), "marker", rel, 0600).has_value());
  }
  EXPECT_EQ(*read_file(dir_ / "tree" / "a" / "b" / "marker"), "./a//b/");
  EXPECT_EQ(*read_file(dir_ / "tree" / "marker"), "");

  // The third value is the walked path up to the component that failed: "a/out/sub" stops at
  // "a/out", and "a/../a" is reported at "a/..".
  const std::tuple<const char*, int, const char*> refused[] = {
      {"a/out", ELOOP, "a/out"},        {"a/out/sub", ELOOP, "a/out"},    {"a/inner", ELOOP, "a/inner"},
      {"a/file/x", ENOTDIR, "a/file"}, {"a/missing/b", ENOENT, "a/missing"}, {"a/../a", EINVAL, "a/.."},
      {"/tmp", EINVAL, "/tmp"}};
  for (const auto& [rel, err, at] : refused) {
    auto opened = open_dir_beneath(tree_.get(), rel);
    ASSERT_FALSE(opened.has_value()) << rel;
    EXPECT_EQ(opened.error().error.value(), err) << rel;
    EXPECT_EQ(opened.error().at, stdfs::path(at)) << rel;
  }
  expect_outside_untouched();
  EXPECT_FALSE(stdfs::exists(dir_ / "outside" / "marker"));
}

TEST_F(FsAtTest, WalkAlongAPathAppliesDotDotToTheDirectoriesReachedAndNeverFollowsALink) {
  // The walk starts at the root and refuses every link, so one in the temporary directory's own
  // path, such as a linked /tmp, would give ELOOP. canonical() removes those first.
  const stdfs::path tree = stdfs::canonical(dir_ / "tree");
  stdfs::create_directories(tree / "a" / "b");
  ASSERT_TRUE(write_file_with_mode(tree / "a" / "file", "", 0600).has_value());
  stdfs::create_symlink(dir_ / "outside", tree / "a" / "out");
  stdfs::create_symlink("b", tree / "a" / "inner");

  // ".." goes back to the directory the walk came from; at the root it stays there.
  for (const stdfs::path& path : {tree / "a" / "b", tree / "a" / ".." / "a" / "." / "b" / "",
                                  stdfs::path("/..") / "." / tree.relative_path() / "a" / "b" / ".." / "b"}) {
    // All three spellings lead to a/b. The last begins above the root, and uses relative_path()
    // because appending an absolute path would replace everything before it.
    auto opened = open_dir_along(path);
    ASSERT_TRUE(opened.has_value()) << path << " " << opened.error().error.message();
    // The descriptor serves the *at calls: a file made through it lands in a/b.
    ::unlinkat(opened->get(), "marker", 0);
    // O_EXCL fails if the marker exists, hence the unlink before it in each round. An O_PATH
    // descriptor cannot be read or written itself, but openat accepts it as a starting directory.
    Fd made(::openat(opened->get(), "marker", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(made.get(), 0) << path;
    EXPECT_FALSE(write_all(made.get(), path.native()));
    EXPECT_EQ(*read_file(tree / "a" / "b" / "marker"), path.native());
  }
  // A link is refused wherever it stands, a ".." after it included; `at` is where the walk stood.
  const std::tuple<stdfs::path, int, stdfs::path> refused[] = {
      {tree / "a" / "out", ELOOP, tree / "a" / "out"},
      {tree / "a" / "out" / ".." / "b", ELOOP, tree / "a" / "out"},
      {tree / "a" / "b" / ".." / "inner", ELOOP, tree / "a" / "inner"},
      {tree / "a" / "file" / "x", ENOTDIR, tree / "a" / "file"},
      {tree / "a" / "b" / ".." / "missing" / "b", ENOENT, tree / "a" / "missing"}};
  // Cleaning "a/out/../b" up as text would give "a/b" and succeed; ELOOP shows that the link is
  // examined before the ".." applies. The reported path has ".." applied, so "a/b/../inner"
  // becomes "a/inner".
  for (const auto& [path, err, at] : refused) {
    auto opened = open_dir_along(path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().error.value(), err) << path;
    EXPECT_EQ(opened.error().at, at) << path;
  }
  expect_outside_untouched();
  EXPECT_FALSE(stdfs::exists(dir_ / "outside" / "marker"));
}

TEST_F(FsAtTest, RemoveTreeNeverFollowsALink) {
  stdfs::create_directories(dir_ / "tree" / "venv" / "lib" / "deep");
  ASSERT_TRUE(write_file_with_mode(dir_ / "tree" / "venv" / "lib" / "deep" / "x.py", "", 0600).has_value());
  // One link to a directory lies deep in the tree and one to a file near its top, so the recursion
  // meets both kinds at different levels.
  stdfs::create_symlink(dir_ / "outside", dir_ / "tree" / "venv" / "lib" / "to-outside");
  stdfs::create_symlink(dir_ / "outside" / "secret", dir_ / "tree" / "venv" / "secret");
  stdfs::create_symlink(dir_ / "outside", dir_ / "tree" / "linked-venv");
  ASSERT_TRUE(remove_tree_at(tree_.get(), "venv").has_value());
  ASSERT_TRUE(remove_tree_at(tree_.get(), "linked-venv").has_value());  // the link only
  // symlink_status examines the name itself. Plain exists() would follow a leftover link and
  // answer for its target.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir_ / "tree" / "venv")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir_ / "tree" / "linked-venv")));
  expect_outside_untouched();
  // Removing a missing name is an error here, unlike std::filesystem::remove_all, which returns
  // zero.
  EXPECT_EQ(remove_tree_at(tree_.get(), "venv").error().value(), ENOENT);
}

TEST(FsHome, HomeLookup) {
  const char* saved_home = std::getenv("HOME");
  // Copied because setenv may invalidate the text getenv returned. The pointer is used later only
  // to tell set from unset.
  std::string home = saved_home ? saved_home : "";
  const char* saved_up = std::getenv("USERPROFILE");
  std::string up = saved_up ? saved_up : "";

  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(home_dir(), stdfs::path("/some/home"));
  EXPECT_EQ(home_or_userprofile(), stdfs::path("/some/home"));
  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", "/profile", 1);
  // An empty HOME counts as unset, so USERPROFILE is used.
  EXPECT_EQ(home_or_userprofile(), stdfs::path("/profile"));
  auto db = home_dir();  // falls back to the user database
  // The user may have no database entry, in a container for instance, so only a result that exists
  // is checked.
  if (db) {
    EXPECT_FALSE(db->empty());
  }
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(home_or_userprofile(), std::nullopt);

  // A variable that was unset at the start is already unset here and needs no restoring.
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  if (saved_up) ::setenv("USERPROFILE", up.c_str(), 1);
}

}  // namespace
}  // namespace quorvane::base::fs

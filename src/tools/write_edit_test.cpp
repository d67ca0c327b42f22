/*
 * Runs the write and edit tools against real files in temporary directories and compares result
 * texts, error flags and the bytes left on disk. Tests build a tool on the temporary directory, so
 * relative paths in the parameters land inside it. The text helpers behind the edit tool are also
 * tested directly, without files. A log capture swaps the process-wide default logger, which lets
 * a test see messages that the tool result does not carry.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "tools/backup/backup_manager.hpp"
#include "tools/edit.hpp"
#include "tools/tool_testutil.hpp"
#include "tools/write.hpp"

namespace quorvane::tools {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::text_of;

// Captures log lines of the default logger while alive.
class LogCapture {
 public:
  // The old logger is saved in the initializer list because the body replaces it. The sink keeps
  // the last 64 messages, so older ones are dropped if a test logs more.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), old_(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink_));
  }
  // Puts the saved logger back so that later tests do not log into this sink.
  ~LogCapture() { spdlog::set_default_logger(old_); }
  std::string text() const {
    std::string out;
    for (const auto& l : sink_->last_formatted()) out += l;
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

TEST(WriteTool, CreatesDirectoriesAndCountsCharacters) {
  TempDir dir;
  WriteTool tool(dir.path());
  auto r = testing::run(tool, {{"file_path", "a/b/c.txt"}, {"content", "hello"}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(text_of(r), "Successfully wrote 5 characters to " + (dir / "a/b/c.txt").string());
  EXPECT_EQ(dir.read("a/b/c.txt"), "hello");

  // Two characters in five UTF-8 bytes, so a byte count would show up here as 5.
  EXPECT_EQ(text_of(testing::run(tool, {{"file_path", "u.txt"}, {"content", "\u00e9\u20ac"}})),
            "Successfully wrote 2 characters to " + (dir / "u.txt").string());
  EXPECT_EQ(dir.read("u.txt"), "\u00e9\u20ac");
  // Overwriting replaces everything, bytes exactly as given.
  EXPECT_EQ(text_of(testing::run(tool, {{"file_path", "u.txt"}, {"content", "x\r\ny"}})),
            "Successfully wrote 4 characters to " + (dir / "u.txt").string());
  EXPECT_EQ(dir.read("u.txt"), "x\r\ny");
  // An empty string is a valid content that empties the file; it is not taken for a missing
  // parameter.
  EXPECT_EQ(text_of(testing::run(tool, {{"file_path", "u.txt"}, {"content", ""}})),
            "Successfully wrote 0 characters to " + (dir / "u.txt").string());
  EXPECT_EQ(dir.read("u.txt"), "");
}

TEST(WriteTool, KeepsModeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  auto p = dir.write("run.sh", "old");
  // New files start from 0666, which has no execute bits, so 0751 can only survive if the mode is
  // carried over from the old file.
  ASSERT_EQ(::chmod(p.c_str(), 0751), 0);
  WriteTool tool(dir.path());
  EXPECT_FALSE(testing::run(tool, {{"file_path", "run.sh"}, {"content", "new"}}).is_error);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // A new file gets the usual mode for new files.
  EXPECT_FALSE(testing::run(tool, {{"file_path", "fresh.txt"}, {"content", "x"}}).is_error);
  // umask can only be read by setting it, so a value is set and the real one restored at once.
  // With a mask of 022 the expected mode is 0644.
  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(::stat((dir / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  std::size_t entries = 0;
  // Only run.sh and fresh.txt should be there; a temporary file left by either write would raise
  // the count to 3.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 2u);
}

TEST(WriteTool, Errors) {
  TempDir dir;
  WriteTool tool(dir.path());
  std::filesystem::create_directory(dir / "d");
  struct Case {
    json params;
    std::string prefix;
  };
  // file_path is checked before content, so the empty object names file_path. Only a prefix is
  // compared, which leaves the system's own error text for the directory case open.
  const Case cases[] = {
      {json::object(), "Missing required parameter: file_path"},
      {{{"content", "x"}}, "Missing required parameter: file_path"},
      {{{"file_path", "x.txt"}}, "Missing required parameter: content"},
      {{{"file_path", "x.txt"}, {"content", 5}}, "Missing required parameter: content"},
      {{{"file_path", "d"}, {"content", "x"}}, "Error writing file: "},
  };
  for (const auto& c : cases) {
    auto r = testing::run(tool, c.params);
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(text_of(r).starts_with(c.prefix)) << text_of(r);
  }
  // A regular file stands where a directory is needed, so the call fails while creating "file/sub"
  // and never gets to the write.
  dir.write("file", "x");
  auto r = testing::run(tool, {{"file_path", "file/sub/x.txt"}, {"content", "x"}});
  EXPECT_TRUE(text_of(r).starts_with("Error creating directories: ")) << text_of(r);
  // Two rows of the table name x.txt but lack a usable content; neither may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.txt"));
}

TEST(WriteTool, FailedBackupIsLoggedAndTheWriteGoesAhead) {
  TempDir dir;
  auto manager = backup::BackupManager::create_session(dir.path(), dir / "checkpoints");
  ASSERT_TRUE(manager.has_value());
  // Must be in place before the tool runs, since the backup failure shows only in the log while
  // the result reports a successful write.
  LogCapture log;
  WriteTool tool(dir.path(), *manager);
  auto r = testing::run(tool, {{"file_path", "w.txt"}, {"content", "data"}});
  EXPECT_FALSE(r.is_error) << text_of(r);
  EXPECT_EQ(dir.read("w.txt"), "data");
  EXPECT_NE(log.text().find("backup failed for " + (dir / "w.txt").string() + ": "), std::string::npos) << log.text();
}

// Only regular files are written or edited: a FIFO (directly or through a link) or a device is
// refused before anything opens it, with a backup store too (copying it would block).
TEST(WriteTool, SpecialFilesAreRefused) {
  TempDir dir;
  // Nothing holds the other end of this FIFO, so a plain open of it would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The relative target is resolved from the link's own directory, so this points at the FIFO
  // above.
  std::filesystem::create_symlink("fifo", dir / "fifo-link");
  auto manager = backup::BackupManager::create_session(dir.path(), dir / "checkpoints");
  ASSERT_TRUE(manager.has_value());
  WriteTool write(dir.path(), *manager);
  EditTool edit(dir.path());
  for (const char* path : {"fifo", "fifo-link", "/dev/null"}) {
    EXPECT_EQ(text_of(testing::run(write, {{"file_path", path}, {"content", "x"}})),
              "Error writing file: not a regular file")
        << path;
    EXPECT_EQ(text_of(testing::run(edit, {{"file_path", path}, {"old_string", "a"}, {"new_string", "b"}})),
              "Error editing file: not a regular file")
        << path;
  }
  // Had a write replaced the path by renaming a new file over it, the type would now be regular.
  EXPECT_EQ(std::filesystem::status(dir / "fifo").type(), std::filesystem::file_type::fifo);
}

// A write through a chain of links, the last one dangling, lands on the path the chain ends at; the
// links stay links.
TEST(WriteTool, DanglingLinkChainLandsOnItsEnd) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink("hop", dir / "start");
  // The full chain is start, hop, then real/end.txt, which does not exist yet. The target's ".."
  // part means the path must be resolved, not just compared as text.
  std::filesystem::create_symlink(dir / "real/../real/end.txt", dir / "hop");
  auto r = testing::run(WriteTool(dir.path()), {{"file_path", "start"}, {"content", "landed"}});
  EXPECT_FALSE(r.is_error) << text_of(r);
  EXPECT_EQ(dir.read("real/end.txt"), "landed");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "start"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "hop"));
}

TEST(EditHelpers, CountAndReplace) {
  EXPECT_EQ(edit::count_occurrences("foo bar foo", "foo"), 2u);
  // Matches do not overlap: the first "aa" uses up two letters and the single "a" left over cannot
  // match.
  EXPECT_EQ(edit::count_occurrences("aaa", "aa"), 1u);
  EXPECT_EQ(edit::count_occurrences("h\u00e9", ""), 3u);
  EXPECT_EQ(edit::count_occurrences("", ""), 1u);
  EXPECT_EQ(edit::replace_occurrences("aaa", "aa", "b", false), "ba");
  EXPECT_EQ(edit::replace_occurrences("foo bar foo", "foo", "x", true), "x bar x");
  // Inserted text is not searched again; otherwise replacing "a" with "aa" would never end.
  EXPECT_EQ(edit::replace_occurrences("ab", "a", "aa", true), "aab");
  EXPECT_EQ(edit::replace_occurrences("h\u00e9", "", "-", true), "-h-\u00e9-");
  EXPECT_EQ(edit::replace_occurrences("", "", "new", false), "new");
}

TEST(EditTool, Table) {
  TempDir dir;
  EditTool tool(dir.path());
  const std::string f = (dir / "f.txt").string();
  // For rows that expect an error, `after` equals `content`, which proves that a refused edit
  // leaves the file alone.
  struct Case {
    std::string content;
    json params;  // file_path added
    std::string result;
    bool is_error;
    std::string after;
  };
  // A replace_all of "true" or 1 is not a JSON boolean and counts as false, so two matches are
  // still an error. The empty old_string matches "abc" at 4 boundaries but an empty file at just
  // one, which makes it a way to fill an empty file. Line endings are matched exactly: "a\nb" is
  // not found in "a\r\nb".
  const Case cases[] = {
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "x"}},
       "Error: old_string found 2 times. Use replace_all: true or provide more context to make the match unique.",
       true,
       "foo bar foo"},
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "x"}, {"replace_all", true}},
       "Replaced 2 occurrence(s) in " + f,
       false,
       "x bar x"},
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "x"}, {"replace_all", "true"}},
       "Error: old_string found 2 times. Use replace_all: true or provide more context to make the match unique.",
       true,
       "foo bar foo"},
      {"foo bar foo",
       {{"old_string", "foo"}, {"new_string", "x"}, {"replace_all", 1}},
       "Error: old_string found 2 times. Use replace_all: true or provide more context to make the match unique.",
       true,
       "foo bar foo"},
      {"aaa", {{"old_string", "aa"}, {"new_string", "b"}}, "Replaced 1 occurrence(s) in " + f, false, "ba"},
      {"abc",
       {{"old_string", "b"}, {"new_string", "b"}},
       "Error: old_string and new_string are identical",
       true,
       "abc"},
      {"abc", {{"old_string", "zz"}, {"new_string", "y"}}, "Error: old_string not found in " + f, true, "abc"},
      {"abc",
       {{"old_string", ""}, {"new_string", "y"}},
       "Error: old_string found 4 times. Use replace_all: true or provide more context to make the match unique.",
       true,
       "abc"},
      {"", {{"old_string", ""}, {"new_string", "new"}}, "Replaced 1 occurrence(s) in " + f, false, "new"},
      {"a\r\nb\r\n",
       {{"old_string", "a\nb"}, {"new_string", "c"}},
       "Error: old_string not found in " + f,
       true,
       "a\r\nb\r\n"},
      {"a\r\nb\r\n",
       {{"old_string", "a\r\nb"}, {"new_string", "c"}},
       "Replaced 1 occurrence(s) in " + f,
       false,
       "c\r\n"},
  };
  for (const auto& c : cases) {
    // Each row starts from freshly written content, so an edit made by one row cannot affect the
    // next.
    dir.write("f.txt", c.content);
    json params = c.params;
    params["file_path"] = "f.txt";
    auto r = testing::run(tool, params);
    // Adds the row's parameters to a failure message, as the checks below are shared by the whole
    // table.
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(text_of(r), c.result);
    EXPECT_EQ(r.is_error, c.is_error);
    EXPECT_EQ(dir.read("f.txt"), c.after);
  }
}

TEST(EditTool, Errors) {
  TempDir dir;
  EditTool tool(dir.path());
  // The file "f" used in these calls does not exist, yet the missing parameter is what gets
  // reported, so parameters are checked before the file is read.
  EXPECT_EQ(text_of(testing::run(tool, {{"old_string", "a"}, {"new_string", "b"}})),
            "Missing required parameter: file_path");
  EXPECT_EQ(text_of(testing::run(tool, {{"file_path", "f"}, {"new_string", "b"}})),
            "Missing required parameter: old_string");
  EXPECT_EQ(text_of(testing::run(tool, {{"file_path", "f"}, {"old_string", "a"}, {"new_string", 3}})),
            "Missing required parameter: new_string");
  // A missing file reports the read error first, even for identical strings, and is not created.
  auto missing = testing::run(tool, {{"file_path", "nope.txt"}, {"old_string", "a"}, {"new_string", "a"}});
  EXPECT_EQ(text_of(missing), "Error editing file: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "nope.txt"));
  // The byte 0xff cannot occur in valid UTF-8. old_string does match the "a" before it, so the
  // refusal comes from the file's encoding and not from a failed search.
  dir.write("bad.txt", "a\xff");
  EXPECT_EQ(text_of(testing::run(tool, {{"file_path", "bad.txt"}, {"old_string", "a"}, {"new_string", "b"}})),
            "Error editing file: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quorvane::tools

/*
 * Checks discovery of skills, their look-up by name and the front-matter read against real
 * directory trees built under a temporary directory. The fixture holds four roots, and its options
 * hand them over in search order: user, project, extra, commands. Discovery reads only a prefix of
 * each file, tolerates invalid UTF-8 and returns no body, while get_skill reads the whole file and
 * requires valid UTF-8, so several tests expect the two to disagree about one file. Roots that
 * were not created count as empty.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/temp_dir_testutil.hpp"
#include "skills/loader.hpp"

namespace quorvane::skills::loader {
namespace {

namespace fs = std::filesystem;
using types::SkillSource;

using TempDir = quorvane::testutil::TempDir;

// Replaces any earlier content. The stream is closed on return, so the code under test sees the
// full file.
void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void skill(const fs::path& root, const std::string& dir, std::string_view text) {
  write_file(root / dir / "SKILL.md", text);
}

std::vector<std::string> names(const std::vector<types::Skill>& skills) {
  std::vector<std::string> out;
  for (const auto& s : skills) out.push_back(s.name);
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path user = tmp.path() / "user";
  fs::path project = tmp.path() / "project";
  fs::path extra = tmp.path() / "extra";
  fs::path cmds = tmp.path() / "cmds";

  types::SkillDiscoveryOptions options() const {
    types::SkillDiscoveryOptions o;
    o.user_dir = user;
    o.project_dir = project;
    o.extra_dirs = {extra};
    o.commands_dirs = {{cmds, SkillSource::Project}};
    return o;
  }
};

// Byte order ranks Alpha before beta because A is 0x41 and b is 0x62, and beta before beta-2
// because a prefix sorts first. The four roots follow one another without being merged, so proj
// comes after zeta.
TEST_F(Discovery, ByteOrderWithinARootAndRootOrderAcross) {
  skill(user, "zeta", "");
  skill(user, "Alpha", "---\nname: alpha\n---\n");  // upper case sorts first; front matter names it
  skill(user, "beta", "");
  skill(user, "beta-2", "");
  skill(user, "NoName", "just a body");  // fallback name breaks the rule: skipped
  skill(project, "proj", "---\ndescription: P\n---\n");
  skill(extra, "agent-one", "");
  write_file(cmds / "cmd.md", "---\ndescription: C\n---\nbody");
  auto found = discover_skill_summaries(options());
  EXPECT_EQ(names(found), (std::vector<std::string>{"alpha", "beta", "beta-2", "zeta", "proj", "agent-one", "cmd"}));
  EXPECT_EQ(found[0].path, (user / "Alpha" / "SKILL.md").string());
  EXPECT_EQ(found[0].source, SkillSource::User);
  EXPECT_EQ(found[4].source, SkillSource::Project);
  EXPECT_EQ(found[4].description, "P");
  EXPECT_EQ(found[5].source, SkillSource::Agent);
  EXPECT_EQ(found[6].source, SkillSource::Project);
  EXPECT_EQ(found[6].path, (cmds / "cmd.md").string());
  for (const auto& s : found) {
    EXPECT_EQ(s.content, "");
    EXPECT_TRUE(s.python_runtime.tools.empty() && s.python_runtime.scripts.empty());
  }
}

// Within a root the entry that sorts first claims the name, so a-dir wins although b-dir is
// written first; across roots the earlier root wins. The look-up walks the same order, so it must
// return the same path as discovery.
TEST_F(Discovery, ShadowingFirstWinsInDiscoveryAndLookUp) {
  skill(user, "b-dir", "---\nname: shared\ndescription: from user b\n---\n");
  skill(user, "a-dir", "---\nname: shared\ndescription: from user a\n---\n");
  skill(project, "shared", "---\ndescription: project\n---\n");
  skill(extra, "shared", "---\ndescription: extra\n---\n");
  write_file(cmds / "shared.md", "---\ndescription: command\n---\n");
  write_file(cmds / "only-cmd.md", "x");
  auto found = discover_skill_summaries(options());
  EXPECT_EQ(names(found), (std::vector<std::string>{"shared", "only-cmd"}));
  EXPECT_EQ(found[0].description, "from user a");
  auto got = get_skill(options(), "shared");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->description, "from user a");
  EXPECT_EQ(got->path, found[0].path);
  EXPECT_EQ(get_skill(options(), "only-cmd")->source, SkillSource::Project);
  EXPECT_FALSE(get_skill(options(), "missing"));
}

// The extension test ignores case, but the fallback name only loses lower-case ".md" endings,
// repeatedly: double.md.md becomes double, while lower.MD keeps its ending and is dropped by
// discovery as an invalid name. A bare .md has no extension because its dot comes first, and
// dir.md is a directory.
TEST_F(Discovery, CommandFiles) {
  write_file(cmds / "plain.md", "");
  write_file(cmds / "double.md.md", "");
  write_file(cmds / "Upper.MD", "---\nname: upper-named\n---\n");  // fallback "Upper.MD": skipped unread
  write_file(cmds / "lower.MD", "---\nname: from-md-upper\n---\n");
  write_file(cmds / ".md", "");
  write_file(cmds / "notes.txt", "");
  write_file(cmds / "alias.md", "---\ndisable-model-invocation: true\n---\n");
  fs::create_directories(cmds / "dir.md");
  types::SkillDiscoveryOptions o;
  o.user_dir = user;
  o.commands_dirs = {{cmds, SkillSource::Agent}};
  auto found = discover_skill_summaries(o);
  EXPECT_EQ(names(found), (std::vector<std::string>{"alias", "double", "plain"}));
  EXPECT_TRUE(found[0].disable_auto_invocation);
  EXPECT_EQ(found[0].source, SkillSource::Agent);
  // Look-up reads a command whose fallback name is invalid and finds it by its front-matter name.
  auto got = get_skill(o, "from-md-upper");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, (cmds / "lower.MD").string());
  EXPECT_FALSE(get_skill(o, "Upper.MD"));
}

// Entries are typed without following links. A linked directory is therefore no directory and is
// passed over as a skill, whereas a command may be a link and is read through it. The dangling
// link fails to open and is skipped.
TEST_F(Discovery, SymbolicLinks) {
  TempDir elsewhere;
  skill(elsewhere.path(), "linked", "");
  write_file(elsewhere.path() / "target.md", "---\ndescription: t\n---\n");
  write_file(elsewhere.path() / "named.md", "---\nname: via-link\n---\n");
  fs::create_directories(user);
  fs::create_directories(cmds);
  fs::create_directory_symlink(elsewhere.path() / "linked", user / "linked");
  fs::create_symlink(elsewhere.path() / "target.md", cmds / "link.md");
  fs::create_symlink(elsewhere.path() / "nowhere.md", cmds / "dangling.md");
  // A skill directory whose SKILL.md is a link to a regular file is read through it.
  fs::create_directories(user / "real");
  fs::create_symlink(elsewhere.path() / "named.md", user / "real" / "SKILL.md");
  types::SkillDiscoveryOptions o;
  o.user_dir = user;
  o.commands_dirs = {{cmds, SkillSource::Project}};
  auto found = discover_skill_summaries(o);
  EXPECT_EQ(names(found), (std::vector<std::string>{"via-link", "link"}));
  EXPECT_EQ(found[1].description, "t");
  // The path is that of the link, not of its target.
  EXPECT_EQ(found[1].path, (cmds / "link.md").string());
  EXPECT_FALSE(get_skill(o, "linked"));
  EXPECT_EQ(get_skill(o, "link")->content, "");
}

// The reader opens without blocking, then refuses whatever is not a regular file before any read.
// Without that check /dev/null would pass as an empty file and be listed as a command named null.
TEST_F(Discovery, FifosAndDevicesAreNeverRead) {
  fs::create_directories(user / "fifo-skill");
  ASSERT_EQ(::mkfifo((user / "fifo-skill" / "SKILL.md").c_str(), 0600), 0);
  fs::create_directories(cmds);
  ASSERT_EQ(::mkfifo((cmds / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", cmds / "zero.md");
  fs::create_symlink("/dev/null", cmds / "null.md");
  skill(user, "dir-skill", "");
  fs::create_directories(user / "dir-as-file" / "SKILL.md");
  types::SkillDiscoveryOptions o;
  o.user_dir = user;
  o.commands_dirs = {{cmds, SkillSource::Project}};
  // Would block forever on the FIFOs (no writer) or read without end from /dev/zero if they were read.
  EXPECT_EQ(names(discover_skill_summaries(o)), (std::vector<std::string>{"dir-skill"}));
  EXPECT_FALSE(get_skill(o, "pipe"));
  EXPECT_FALSE(get_skill(o, "zero"));
  EXPECT_FALSE(get_skill(o, "fifo-skill"));
}

TEST_F(Discovery, InvalidUtf8ListedByDiscoveryNotFoundByLookUp) {
  // The description holds two broken sequences: a lone 0xE9, and a four-byte sequence cut after
  // two bytes. Each gives one U+FFFD, not one per byte.
  skill(user, "bad-bytes", "---\ndescription: caf\xE9 \xF0\x9F\n---\nbody \xFF");
  types::SkillDiscoveryOptions o;
  o.user_dir = user;
  auto found = discover_skill_summaries(o);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_FALSE(get_skill(o, "bad-bytes"));
  // A directory name that is not UTF-8 is listed by its replaced text when the front matter names it.
  skill(user, "odd\xFFname", "---\nname: odd\n---\n");
  found = discover_skill_summaries(o);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].name, "odd");
  // The file is opened by its raw name, but the skill's path carries the replaced text.
  EXPECT_EQ(found[1].path, (user / "odd\xEF\xBF\xBDname" / "SKILL.md").string());
}

TEST_F(Discovery, MissingRootsAndDefaultUserRoot) {
  types::SkillDiscoveryOptions o;
  o.user_dir = tmp.path() / "nope";
  o.project_dir = tmp.path() / "also-nope";
  // An empty path and a path to a plain file cannot be opened as directories; like missing ones
  // they add nothing and raise no error.
  o.extra_dirs = {"", tmp.path() / "file"};
  write_file(tmp.path() / "file", "not a directory");
  EXPECT_TRUE(discover_skill_summaries(o).empty());

  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", tmp.path().c_str(), 1);
  EXPECT_EQ(default_user_skills_dir(), tmp.path() / ".quorvane" / "skills");
  skill(tmp.path() / ".quorvane" / "skills", "home-skill", "");
  EXPECT_EQ(names(discover_skill_summaries({})), (std::vector<std::string>{"home-skill"}));
  ::unsetenv("HOME");
  EXPECT_EQ(default_user_skills_dir().string().rfind("/", 0), 0u);
  // If HOME was unset at the start, the unsetenv above has already restored that.
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

// Counts the bytes a prefix read returns and checks where it stops.
TEST(FrontmatterPrefix, StopsAsSoonAsItCan) {
  TempDir tmp;
  auto file = tmp.path() / "f.md";
  struct Case {
    std::string content;
    // The length at which reading stops when the file is long enough; shorter files are returned
    // whole, hence the min below. Reads come in 4096-byte chunks, so the stops of long files are
    // multiples of that.
    std::size_t want_len;
  };
  const std::string big(100000, 'x');
  const std::string closed = "---\nname: a\n---\n";
  std::vector<Case> cases = {
      {"", 0},
      {"--", 2},
      {"no front matter" + big, 4096},            // not an opening: one read
      {closed + big, 4096},                       // closed in the first read
      {"---\r\nname: a\r\n---\r\n" + big, 4096},  // CRLF closing line
      {"---\n" + std::string(5000, 'k') + "\n---\n" + big, 8192},
      {"---\n" + big, 65536},                     // never closes: 16 reads pass the limit
      {"---\n---\n" + big, 4096},                 // "\n---\n" right after the opening
      {"---\nname: a\n--- tail\n" + big, 65536},  // trailing text does not stop reading
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto got = read_frontmatter_prefix(file);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), std::min(c.want_len, c.content.size())) << c.content.substr(0, 30);
    EXPECT_EQ(*got, c.content.substr(0, got->size()));
  }
  // A closing marker split across two reads is found.
  std::string split = "---\n" + std::string(4096 - 4 - 2, 'k') + "\n---\n" + big;
  // The opening and the filler take 4094 bytes, so the first read ends with "\n-" and the rest of
  // the marker comes in the second. The search restarts six bytes before the new data, at 4090,
  // and so sees it whole; 8192 is those two reads.
  write_file(file, split);
  EXPECT_EQ(read_frontmatter_prefix(file)->size(), 8192u);
  EXPECT_FALSE(read_frontmatter_prefix(tmp.path() / "missing.md"));
  EXPECT_FALSE(read_frontmatter_prefix(tmp.path()));
}

// The block in late closes past byte 70000, beyond the prefix limit, so discovery sees no closed
// front matter and falls back to the directory name with an empty description. The one in just-in
// closes near byte 60025, within the limit.
TEST_F(Discovery, FrontMatterBeyondTheLimitFallsBackToTheDirectoryName) {
  std::string padding(70000, 'p');
  skill(user, "late", "---\ndescription: d\n" + padding + "\nname: other\n---\nbody");
  skill(user, "just-in", "---\ndescription: in\n" + std::string(60000, 'p') + "\n---\nbody");
  types::SkillDiscoveryOptions o;
  o.user_dir = user;
  auto found = discover_skill_summaries(o);
  ASSERT_EQ(names(found), (std::vector<std::string>{"just-in", "late"}));
  EXPECT_EQ(found[0].description, "in");
  EXPECT_EQ(found[1].description, "");
  // Look-up reads the whole file and sees the real name.
  EXPECT_EQ(get_skill(o, "other")->description, "d");
  EXPECT_FALSE(get_skill(o, "late"));
}

TEST_F(Discovery, LookUpReadsContentAndPythonBlocks) {
  skill(user, "py",
        "---\nname: py\ndescription: Python things\n---\n\nUse it.\n\npython_tools:\n- package: black\n"
        "python_scripts:\n- name: fmt\n  path: scripts/fmt.py\n  requirements: [black]\n");
  types::SkillDiscoveryOptions o;
  o.user_dir = user;
  auto got = get_skill(o, "py");
  ASSERT_TRUE(got);
  // A find from position 0 tests for a prefix: the blank line after the front matter is gone, and
  // the python_tools block stays part of the content.
  EXPECT_EQ(got->content.rfind("Use it.\n\npython_tools:", 0), 0u);
  EXPECT_EQ(got->python_runtime.tools, (std::vector<types::SkillPythonTool>{{"black", "black"}}));
  ASSERT_EQ(got->python_runtime.scripts.size(), 1u);
  EXPECT_EQ(got->python_runtime.scripts[0].requirements, std::vector<std::string>{"black"});
  auto listed = discover_skill_summaries(o);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].content, "");
  EXPECT_TRUE(listed[0].python_runtime.tools.empty());
}

// Comparison is by unsigned bytes: capitals come before lower case, a-b before ab because 0x2D is
// below 0x62, and é last because its first byte is 0xC3.
TEST(SortedEntries, ByteOrderAndTypes) {
  TempDir tmp;
  for (const char* n : {"b", "B", "a", "ab", "a-b", "Z", "\xC3\xA9"}) write_file(tmp.path() / n, "");
  fs::create_directories(tmp.path() / "dir");
  fs::create_directory_symlink(tmp.path() / "dir", tmp.path() / "dlink");
  auto entries = read_sorted_entries(tmp.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> got;
  for (const auto& e : *entries) got.push_back(e.name_text);
  EXPECT_EQ(got, (std::vector<std::string>{"B", "Z", "a", "a-b", "ab", "b", "dir", "dlink", "\xC3\xA9"}));
  EXPECT_EQ((*entries)[6].type, EntryType::Directory);
  // A link to a directory is typed as the link itself.
  EXPECT_EQ((*entries)[7].type, EntryType::Other);
  EXPECT_FALSE(read_sorted_entries(tmp.path() / "missing"));
}

}  // namespace
}  // namespace quorvane::skills::loader

/*
 * Checks the move of a legacy session store into a target store: sessions, their side files,
 * images and delete tombstones. Most tests share a fixture that lays out four paths in a temporary
 * directory, write legacy files there, run the migration and compare the target's bytes, the
 * returned id maps and the counters. Later runs on the same directories show what a repeat copies,
 * since the outcome depends on what the target already holds and on which maps the caller passes
 * back in. The remaining tests call the id, reference, input and JSON-writing helpers directly.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "session/migration.hpp"
#include "session/test_support.hpp"

namespace quorvane::session::migration {
namespace {

using nlohmann::json;
using session::testing::read_file;
using session::testing::TempDir;
using session::testing::write_file;

// None of the four directories is created here, so a test that writes no legacy file runs against
// a store that does not exist.
class MigrationTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // declaration order.
  TempDir dir;
  std::filesystem::path legacy = dir / "legacy";
  std::filesystem::path legacy_images = dir / "legacy-images";
  std::filesystem::path target = dir / "target";
  std::filesystem::path target_images = dir / "target-images";

  LegacyStoreMigrationInput input() {
    LegacyStoreMigrationInput in;
    in.legacy_sessions_dir = legacy.string();
    in.legacy_images_dir = legacy_images.string();
    in.target_sessions_dir = target.string();
    in.target_images_dir = target_images.string();
    return in;
  }
  // For runs that must succeed. A failure is recorded with its text and an empty result comes
  // back, so the test goes on to its other checks; tests that expect an error call
  // migrate_legacy_store themselves.
  LegacyStoreMigrationResult run(LegacyStoreMigrationInput in) {
    auto r = migrate_legacy_store(std::move(in));
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(LegacyStoreMigrationResult{});
  }
  static std::string ref(const std::string& conv) { return "quorvane-image://" + conv + "/abc.png"; }
};

TEST(MigrationIds, ConflictIdsAndHelpers) {
  // Conflict ids are pinned as literals because they must come out the same on each run: a
  // repeated migration finds its earlier copy only by deriving the same id again.
  EXPECT_EQ(build_conflict_session_id("abc"), "abc__legacy_2e2b954d");
  EXPECT_EQ(build_conflict_tombstone_id("abc"), "legacy-bb45ae80-abc");
  // Replacement works by character, not by byte: the dot, the space and the two-byte é each give
  // one underscore, so five characters stay five.
  EXPECT_EQ(sanitize_session_id("a.b é"), "a_b__");
  json v = {{"a", "quorvane-image://x_y/f.png"},
            {"b", {"pre quorvane-image://x_y/f.png", "quorvane-image://x_y/"}},
            {"quorvane-image://x_y/k", 1}};
  // The old id is passed as "x.y" while the references carry "x_y": the match is made on the
  // sanitised form. Only a string value that begins with the reference is changed; one with text
  // before it and the object key stay as they are.
  rewrite_managed_image_refs(v, "x.y", "z");
  EXPECT_EQ(v["a"], "quorvane-image://z/f.png");
  EXPECT_EQ(v["b"][0], "pre quorvane-image://x_y/f.png");
  EXPECT_EQ(v["b"][1], "quorvane-image://z/");
  EXPECT_TRUE(v.contains("quorvane-image://x_y/k"));
  json t = {{"session_ids", {"a", 3, " b", "c"}}, {"linked_session_id", "a"}};
  // The number 3 is dropped from the list, and " b" has no entry in the map, so it stays with its
  // leading space.
  rewrite_tombstone_session_ids(t, {{"a", "A"}, {"c", "C"}});
  EXPECT_EQ(t["session_ids"], json({"A", " b", "C"}));
  EXPECT_EQ(t["linked_session_id"], "A");
}

TEST(MigrationInput, Parsing) {
  auto in = parse_input(json{{"legacy_sessions_dir", "a"},
                             {"legacy_images_dir", "b"},
                             {"target_sessions_dir", "c"},
                             {"target_images_dir", "d"},
                             {"session_id_map", {{"x", "y"}}},
                             {"unknown", 1}});
  // The key "unknown" is ignored, and the absent account_scope_id reads as an empty string.
  ASSERT_TRUE(in);
  EXPECT_EQ(in->session_id_map.at("x"), "y");
  EXPECT_EQ(in->account_scope_id, "");
  EXPECT_EQ(parse_input(json{{"legacy_sessions_dir", "a"}}).error(), "missing field `legacy_images_dir`");
  // An optional field may be left out, but a null in its place is an error.
  EXPECT_EQ(parse_input(json{{"legacy_sessions_dir", "a"},
                             {"legacy_images_dir", "b"},
                             {"target_sessions_dir", "c"},
                             {"target_images_dir", "d"},
                             {"migration_id", nullptr}})
                .error(),
            "invalid type: null, expected a string");
  // The array form gives the fields by position. Two elements end before the required ones are
  // filled; four are enough, as the other fields have defaults.
  EXPECT_EQ(parse_input(json::array({"a", "b"})).error(),
            "invalid length 2, expected struct LegacyStoreMigrationInput with 8 elements");
  EXPECT_TRUE(parse_input(json::array({"a", "b", "c", "d"})));
}

TEST_F(MigrationTest, BlankTargets) {
  auto in = input();
  // Both targets are blank here, and the sessions directory is the one reported. Whitespace alone
  // counts as blank.
  in.target_sessions_dir = "  ";
  in.target_images_dir = "";
  auto r = migrate_legacy_store(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid input: missing target_sessions_dir");
  in = input();
  in.target_images_dir = " ";
  EXPECT_EQ(migrate_legacy_store(in).error().display(), "Invalid input: missing target_images_dir");
  // The input is checked before anything is created, so a refused call leaves no directory behind.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(MigrationTest, MissingLegacyStore) {
  auto in = input();
  in.account_scope_id = "acct";
  // The caller's map comes back in the result although no legacy session "p" exists. The pair is
  // not counted as a conflict either: the counter stays 0 while p maps to q.
  in.session_id_map = {{"p", "q"}};
  auto r = run(in);
  // An absent legacy store is a completed migration, and both target directories are still
  // created.
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(std::filesystem::is_directory(target_images));
  EXPECT_EQ(
      r.to_json().dump(),
      R"({"account_scope_id":"acct","completed":true,"migration_id":"","session_id_map":{"p":"q"},)"
      R"("stats":{"conflicts":0,"migrated_images":0,"migrated_sessions":0,"migrated_tombstones":0,"skipped_sessions":0},)"
      R"("tombstone_id_map":{}})");
}

TEST_F(MigrationTest, CopiesRewritesAndResolvesConflicts) {
  // Mixes the line forms a legacy file may hold: an empty first line, a CR LF ending, a line of
  // spaces and a last record without a line feed.
  write_file(
      legacy / "abc.jsonl",
      "\n{\"record_id\":\"r\",\"ts\":\"t\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"image\",\"source\":"
      "{\"ref\":\"" +
          ref("abc") + "\"}}]}}\r\n  \n{\"ts\":\"u\",\"message\":1}");
  write_file(legacy / "abc.meta.json", R"({"messages":{"r":{"displayText":")" + ref("abc") + R"("}},"id":"abc"})");
  write_file(legacy / "abc.compaction.json", "{ \"summary\": \"s\" }");
  write_file(legacy_images / "abc" / "abc.png", "png");
  write_file(legacy_images / "abc" / "sub" / "deep.png", "png2");
  // This id has images but no session file, so it takes part in the migration by its image
  // directory alone.
  write_file(legacy_images / "imgonly" / "x.png", "x");
  // The id "abc" is taken in the target before the run, which sends the whole legacy session to
  // its conflict id.
  write_file(target / "abc.jsonl", "existing\n");
  auto r = run(input());
  const std::string moved = "abc__legacy_2e2b954d";
  EXPECT_EQ(r.session_id_map.at("abc"), moved);
  EXPECT_EQ(r.session_id_map.at("imgonly"), "imgonly");
  EXPECT_EQ(r.stats.conflicts, 1u);
  // Only "abc" has a session file to copy. "imgonly" counts as skipped, yet its picture is among
  // the three migrated images, with abc.png and sub/deep.png.
  EXPECT_EQ(r.stats.migrated_sessions, 1u);
  EXPECT_EQ(r.stats.skipped_sessions, 1u);
  EXPECT_EQ(r.stats.migrated_images, 3u);
  EXPECT_EQ(read_file(target / "abc.jsonl"), "existing\n");
  // Records are parsed and written again: blank lines are gone, keys are sorted, the image
  // reference names the new id, and the last record gains its line feed.
  EXPECT_EQ(read_file(target / (moved + ".jsonl")), "{\"message\":{\"content\":[{\"source\":{\"ref\":\"" + ref(moved) +
                                                        "\"},\"type\":\"image\"}],\"role\":\"user\"},\"record_id\":"
                                                        "\"r\",\"ts\":\"t\"}\n{\"message\":1,\"ts\":\"u\"}\n");
  // The meta file is rewritten as indented JSON with sorted keys. Only the image reference
  // changes; the field "id" still says "abc".
  EXPECT_EQ(read_file(target / (moved + ".meta.json")),
            "{\n  \"id\": \"abc\",\n  \"messages\": {\n    \"r\": {\n      \"displayText\": \"" + ref(moved) +
                "\"\n    }\n  }\n}");
  // The compaction file keeps its inner spaces, so it is not reformatted as the meta file is.
  EXPECT_EQ(read_file(target / (moved + ".compaction.json")), "{ \"summary\": \"s\" }");
  EXPECT_EQ(read_file(target_images / moved / "sub" / "deep.png"), "png2");
  EXPECT_EQ(read_file(target_images / "imgonly" / "x.png"), "x");

  // A second run with the maps copies nothing; without them, the sessions move to their conflict ids once.
  auto again = input();
  // The earlier maps tell the run where the ids went, so its own copies are not mistaken for
  // foreign data in the target.
  again.session_id_map = r.session_id_map;
  again.tombstone_id_map = r.tombstone_id_map;
  auto second = run(again);
  EXPECT_EQ(second.stats.migrated_sessions, 0u);
  EXPECT_EQ(second.stats.skipped_sessions, 2u);
  EXPECT_EQ(second.stats.migrated_images, 0u);
  auto third = run(input());
  // Without the map, the images copied by the first run make "imgonly" look taken, so its one
  // picture is copied again under the conflict id.
  EXPECT_EQ(third.session_id_map.at("imgonly"), build_conflict_session_id("imgonly"));
  EXPECT_EQ(third.stats.migrated_images, 1u);
  // By now the conflict ids hold their files too, and the same ids are derived again, so nothing
  // is left to copy.
  auto fourth = run(input());
  EXPECT_EQ(fourth.stats.migrated_images, 0u);
  EXPECT_EQ(fourth.stats.migrated_sessions, 0u);
}

TEST_F(MigrationTest, MalformedLegacyLineFailsThatSessionOnly) {
  write_file(legacy / "a.jsonl", "{\"ts\":\"t\",\"message\":1}\n");
  write_file(legacy / "b.jsonl", "{\"ts\":\n");
  auto r = migrate_legacy_store(input());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LegacyStoreMigrationError::Kind::Deserialize);
  // The call as a whole returns an error, yet the good session stays in the target; the malformed
  // one leaves no file there.
  EXPECT_TRUE(std::filesystem::exists(target / "a.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(target / "b.jsonl"));
}

TEST_F(MigrationTest, TombstonesAndOddNames) {
  // The ids cover three cases: " s1 " has a session file once trimmed, "gone" has none, and 7 is
  // not a string and is dropped from the copy.
  json tomb = {{"schema_version", 1},
               {"tombstone_id", "abc"},
               {"session_ids", {" s1 ", "gone", 7}},
               {"linked_session_id", "s1"},
               {"state", "pending"}};
  write_file(legacy / ".delete-tombstones" / "abc.json", tomb.dump());
  // Neither this name nor the next ends in exactly ".json", and y.json is a directory, so the run
  // must succeed without treating them as tombstones.
  write_file(legacy / ".delete-tombstones" / "x.JSON", "junk");
  write_file(legacy / ".delete-tombstones" / "x.json.bak", "junk");
  std::filesystem::create_directories(legacy / ".delete-tombstones" / "y.json");
  write_file(legacy / "a.b.jsonl", "{}\n");
  write_file(legacy / ".jsonl", "{}\n");  // an empty legacy id
  write_file(legacy / "s1.jsonl", "{}\n");
  // An equal tombstone already in the target: mapped to itself, not written again.
  auto expected_copy = tomb;
  // The comparison is made after the ids are rewritten, so the target has to hold "renamed" and
  // lack the 7 to count as equal.
  expected_copy["session_ids"] = json{" s1 ", "renamed"};
  write_file(target / ".delete-tombstones" / "abc.json", expected_copy.dump());
  auto in = input();
  in.session_id_map = {{"gone", "renamed"}};
  auto r = run(in);
  EXPECT_EQ(r.tombstone_id_map.at("abc"), "abc");
  EXPECT_EQ(r.stats.migrated_tombstones, 0u);
  // Ids: "", "a.b", "gone", "s1" (trimmed from the tombstone).
  EXPECT_TRUE(r.session_id_map.contains("a.b"));
  EXPECT_TRUE(r.session_id_map.contains("s1"));
  EXPECT_FALSE(r.session_id_map.contains(""));
  // Unlike an entry for an id found nowhere, this one counts, because the legacy tombstone names
  // "gone".
  EXPECT_EQ(r.stats.conflicts, 1u);         // the caller's gone -> renamed
  EXPECT_EQ(r.stats.skipped_sessions, 3u);  // "", "a.b" (looked up as a_b), "gone"
  EXPECT_EQ(r.stats.migrated_sessions, 1u);

  // A different tombstone under the same id: stored under the conflict id, which it also carries inside.
  write_file(target / ".delete-tombstones" / "abc.json", R"({"tombstone_id":"abc","session_ids":["other"]})");
  auto r2 = run(in);
  EXPECT_EQ(r2.tombstone_id_map.at("abc"), "legacy-bb45ae80-abc");
  EXPECT_EQ(r2.stats.migrated_tombstones, 1u);
  auto copied = json::parse(read_file(target / ".delete-tombstones" / "legacy-bb45ae80-abc.json"));
  EXPECT_EQ(copied["tombstone_id"], "legacy-bb45ae80-abc");
  EXPECT_EQ(copied["session_ids"], json({" s1 ", "renamed"}));
  // With the caller's map fixing the id, nothing is compared or written; unsafe ids are refused.
  auto fixed = in;
  fixed.tombstone_id_map = {{"abc", "abc"}};
  EXPECT_EQ(run(fixed).stats.migrated_tombstones, 0u);
  // Joined to the tombstone directory, this id would lead one level up, to escape.json in the
  // target itself, which is the path checked below.
  fixed.tombstone_id_map = {{"abc", "../escape"}};
  EXPECT_FALSE(migrate_legacy_store(fixed));
  EXPECT_FALSE(std::filesystem::exists(target / "escape.json"));
}

TEST_F(MigrationTest, AtomicJsonWriterWritesSortedPrettyJsonAndNothingElse) {
  // The target directory does not exist yet, so the writer has to create it.
  ASSERT_TRUE(write_json_atomic(target / "x.meta.json", json{{"b", 1}, {"a", json::array()}}));
  EXPECT_EQ(read_file(target / "x.meta.json"), "{\n  \"a\": [],\n  \"b\": 1\n}");
  // Exactly one entry means the writer's temporary file is gone once it has returned.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), {}), 1);
}

// A write that fails part-way (here: the file-size limit) leaves no partial target behind, so the next
// run copies the file again instead of taking a torn copy for a migrated one.
TEST_F(MigrationTest, AFailedWriteLeavesNoPartialFileAndTheNextRunCompletesIt) {
  std::string lines;
  // Each record is 1024 bytes, so the file is 64 KiB like the image, well past the 4096-byte limit
  // set below. The records are already compact with sorted keys, so a finished copy equals the
  // source byte for byte.
  for (int i = 0; i < 64; ++i) lines += "{\"message\":\"" + std::string(1000, 'x') + "\",\"ts\":\"t\"}\n";
  const std::string image(64 * 1024, 'p');
  write_file(legacy / "big.jsonl", lines);
  write_file(legacy_images / "big" / "pic.png", image);

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
  rlimit small = old_limit;
  // Only the soft limit is lowered; the hard one stays, so the process may raise it again
  // afterwards. The legacy files are written before this point because the limit holds for the
  // whole process.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = migrate_legacy_store(input());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the handler are put back before the first assertion that can leave the test, so
  // later tests do not inherit them.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, LegacyStoreMigrationError::Kind::Io);
  for (const auto& file : {target / "big.jsonl", target_images / "big" / "pic.png"}) {
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  // Nor a temporary file of the write that failed.
  for (const auto& dir : {target, target_images}) {
    // The run may have failed before it created this directory, and iterating over a missing one
    // would throw.
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
  }

  run(input());
  EXPECT_EQ(read_file(target / "big.jsonl"), lines);
  EXPECT_EQ(read_file(target_images / "big" / "pic.png"), image);
  // Nothing but the migrated files is left in the targets (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target_images / "big"), {}), 1);
}

}  // namespace
}  // namespace quorvane::session::migration

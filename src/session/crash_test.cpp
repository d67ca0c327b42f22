// Crash safety: a helper process (this test binary in helper mode) writes to a store and is killed at
// random points; every acknowledged record must survive, files may at most end in an unterminated line,
// and an interrupted deletion completes when the next store starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "session/store.hpp"
#include "session/test_support.hpp"

// POSIX leaves the declaration of environ to the program; spawn_helper copies it for the child.
extern char** environ;

namespace quorvane::session {
namespace {

using testing::read_file;
using testing::TempDir;

// Holds "<mode>:<directory>" in a helper process; when it is unset, the helper test skips itself.
constexpr const char* kHelperEnv = "QV_SESSION_CRASH_HELPER";

// Writes straight to the descriptor, with no stdio buffer in between. A line is therefore in the
// pipe before the next store call begins, and the parent can still read it after the helper has
// been killed.
void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)::write(1, text.data(), text.size());
}

// ---- helper side ----

void helper_append(const SessionStore& store) {
  // Runs until the process is killed; the parent decides when that is.
  for (int i = 0;; ++i) {
    say("begin append");
    // The padding changes the record length from round to round: i = 8 gives 8 % 7 * 300 = 300
    // extra characters, and the longest padding is 1800. Kills thus meet writes of different
    // sizes.
    auto id = store.append("s", ai::Message::user_text("message " + std::to_string(i) + std::string(i % 7 * 300, 'x')));
    if (!id) std::abort();
    say("ack append " + *id);
  }
}

void helper_mixed(const SessionStore& store) {
  // Seeding with the process id gives successive helpers different sequences of operations.
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (int i = 0;; ++i) {
    // 0 edits, 1 deletes, 2 and 3 append, so about half the draws add a record. On an empty
    // session every draw appends, as there is nothing to edit or delete.
    const int op = static_cast<int>(rng() % 4);
    auto records = store.load_stored_records("s");
    if (!records) std::abort();
    if (op == 0 && !records->empty()) {
      say("begin edit");
      // Edits and deletions touch only the last record. The parent relies on this: it follows a
      // deletion by dropping the last id of its model and leaves the ids alone after an edit.
      if (!store.edit_message("s", records->size() - 1, ai::Message::user_text("edited " + std::to_string(i))))
        std::abort();
      say("ack edit");
    } else if (op == 1 && !records->empty()) {
      say("begin delete");
      if (!store.delete_message("s", records->size() - 1)) std::abort();
      say("ack delete");
    } else {
      say("begin append");
      auto id = store.append("s", ai::Message::user_text("message " + std::to_string(i)));
      if (!id) std::abort();
      say("ack append " + *id);
    }
  }
}

void helper_delete(const SessionStore& store) {
  // Deletions run inline, so a kill can land anywhere inside their steps.
  runtime::set_spawner([](runtime::Task task) { task(); });
  for (int i = 0;; ++i) {
    // A new id each round, so an acknowledged deletion is not followed by new files under the same
    // name.
    const std::string id = "victim-" + std::to_string(i);
    // Each victim gets a session file, a compaction, a meta file and an image, the four things the
    // parent expects to be gone after an acknowledged deletion.
    if (!store.append(id, ai::Message::user_text("bye"))) std::abort();
    if (!store.save_compaction(id, CompactionData{"sum", 1, {}})) std::abort();
    testing::write_file(store.meta_path(id), "{}");
    testing::write_file(store.image_store().conversation_dir(id) / "a.png", "png");
    say("begin delete " + id);
    SessionDeleteIntentInput in;
    in.session_ids = {id};
    if (!store.delete_intent(in)) std::abort();
    say("ack delete " + id);
  }
}

// Appends 150 records of 4 to 12 KB to "s" and ends; runs beside other processes writing "s".
void helper_bulk(const SessionStore& store) {
  for (int i = 0; i < 150; ++i) {
    auto id =
        store.append("s", ai::Message::user_text("bulk " + std::to_string(i) + std::string(4000 + i % 5 * 2000, 'b')));
    if (!id) std::abort();
    say("ack append " + *id);
  }
}

// Entry point of the helper process, reached through the test filter set by spawn_helper. The
// append, mixed and delete modes never return; bulk does, and the process then ends by itself.
TEST(CrashHelper, Run) {
  const char* helper = std::getenv(kHelperEnv);
  if (helper == nullptr) GTEST_SKIP() << "runs only as a helper process";
  const std::string s(helper);
  // Only the first colon separates, so the directory may itself contain colons: "bulk:/tmp/a:b"
  // gives the mode "bulk" and the directory "/tmp/a:b".
  const auto colon = s.find(':');
  const std::string mode = s.substr(0, colon);
  const std::filesystem::path dir = s.substr(colon + 1);
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  if (mode == "append") helper_append(store);
  if (mode == "mixed") helper_mixed(store);
  if (mode == "delete") helper_delete(store);
  if (mode == "bulk") helper_bulk(store);
}

// ---- parent side ----

struct Helper {
  pid_t pid = 0;
  int out = -1;  // read end of its stdout
};

Helper spawn_helper(const std::string& mode, const std::filesystem::path& dir) {
  int pipefd[2];
  // Close-on-exec keeps the pipe's original descriptors out of spawned programs. The copy made by
  // dup2 on descriptor 1 does not carry the flag, so the helper keeps its stdout.
  EXPECT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=CrashHelper.Run";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string(kHelperEnv) + "=" + mode + ":" + dir.string());
  // The pointers are taken only after the last string has been added, because growth of
  // env_strings could move the strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  Helper helper;
  EXPECT_EQ(::posix_spawn(&helper.pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  // The parent's copy of the write end is closed by now. Were it still open, collect would wait
  // forever, since end of file comes only when no writer is left.
  helper.out = pipefd[0];
  return helper;
}

// Reads the helper's output to its end, reaps it and returns its complete "begin"/"ack" lines.
std::vector<std::string> collect(const Helper& helper) {
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(helper.out, buf, sizeof buf);
    // A signal may interrupt the read without any data being lost, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(helper.out);
  // The exit status is not examined, as a helper ended by SIGKILL is the normal case; the tests
  // judge by the output lines and the files.
  int status = 0;
  ::waitpid(helper.pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // The helper is a test binary and also prints the framework's own progress lines to stdout;
    // these are left out.
    if (line.starts_with("begin ") || line.starts_with("ack ")) lines.push_back(line);
  }
  // A line cut off by a kill has no line feed: drop it.
  if (!output.empty() && output.back() != '\n' && !lines.empty()) lines.pop_back();
  return lines;
}

// Starts the helper, kills it after `delay_us`, and returns its output lines.
std::vector<std::string> run_and_kill(const std::string& mode, const std::filesystem::path& dir, int delay_us) {
  // With a short delay the kill can land before the helper has reached the store, and the result
  // is then empty.
  const Helper helper = spawn_helper(mode, dir);
  ::usleep(static_cast<useconds_t>(delay_us));
  ::kill(helper.pid, SIGKILL);
  return collect(helper);
}

// Every complete line of the file decodes; only an unterminated last line may be torn.
void expect_well_formed(const std::filesystem::path& path) {
  const std::string content = read_file(path);
  std::size_t start = 0;
  while (true) {
    const auto nl = content.find('\n', start);
    // What follows the last line feed is left unchecked, since a kill may cut the record being
    // written there.
    if (nl == std::string::npos) break;
    const std::string line = content.substr(start, nl - start);
    EXPECT_TRUE(store::decode_record_line(line)) << "corrupt line: " << line;
    start = nl + 1;
  }
}

// Returns the record ids in file order. Lines that do not decode are skipped, while an
// unterminated last line still counts if it decodes.
std::vector<std::string> ids_in(const std::filesystem::path& path) {
  std::vector<std::string> ids;
  const std::string content = read_file(path);
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    auto r = store::decode_record_line(line);
    if (r && r->record_id) ids.push_back(*r->record_id);
  }
  return ids;
}

// Number of kill rounds in each crash test: 100 unless QV_CRASH_RUNS gives another.
int runs() {
  const char* env = std::getenv("QV_CRASH_RUNS");
  return env ? std::atoi(env) : 100;
}

TEST(CrashSafety, KilledAppendsLoseNoAcknowledgedRecord) {
  TempDir dir;
  // The fixed seed repeats the same delays in every test run, though where a kill lands still
  // depends on scheduling.
  std::mt19937 rng(7);
  // Grows across all runs, so a record acknowledged in the first run must still be there after the
  // last.
  std::set<std::string> acked;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  for (int run = 0; run < runs(); ++run) {
    for (const auto& line : run_and_kill("append", dir.path(), static_cast<int>(rng() % 30000))) {
      if (line.starts_with("ack append ")) acked.insert(line.substr(11));
    }
    const auto path = store.file_path("s");
    if (!std::filesystem::exists(path)) continue;
    expect_well_formed(path);
    const auto present = ids_in(path);
    const std::set<std::string> present_set(present.begin(), present.end());
    // Checked in one direction only: a record may be on disk without its acknowledgement, when the
    // kill fell between the write and the "ack" line.
    for (const auto& id : acked) ASSERT_TRUE(present_set.contains(id)) << "lost " << id << " in run " << run;
  }
  std::cerr << "acknowledged appends: " << acked.size() << "\n";
  // After all the kills the session still loads and takes appends.
  ASSERT_TRUE(store.append("s", ai::Message::user_text("after")));
  auto records = store.load_stored_records("s");
  ASSERT_TRUE(records) << records.error().display();
  // Unacknowledged records that landed can raise the count, hence a lower bound; the extra 1 is
  // the "after" record.
  EXPECT_GE(records->size(), acked.size() + 1);
}

TEST(CrashSafety, KilledEditsAndDeletesLeaveAcknowledgedState) {
  TempDir dir;
  std::mt19937 rng(11);
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  std::vector<std::string> model;  // record ids after every acknowledged operation
  for (int run = 0; run < runs(); ++run) {
    // Names the operation that was begun but not acknowledged. It stays empty when the kill fell
    // between operations.
    std::string in_flight;
    for (const auto& line : run_and_kill("mixed", dir.path(), static_cast<int>(rng() % 50000))) {
      if (line.starts_with("begin ")) {
        in_flight = line.substr(6);
      } else if (line.starts_with("ack append ")) {
        model.push_back(line.substr(11));
        in_flight.clear();
      } else if (line == "ack delete") {
        model.pop_back();
        in_flight.clear();
      } else if (line == "ack edit") {
        in_flight.clear();
      }
    }
    const auto path = store.file_path("s");
    if (!std::filesystem::exists(path)) continue;
    expect_well_formed(path);
    auto present = ids_in(path);
    // The in-flight operation may or may not have landed.
    bool matches = present == model;
    // An append that landed without its "ack" adds one id at the end: model [a, b] accepts [a, b,
    // c]. The new id is unknown here, so only the shared beginning is compared.
    if (!matches && in_flight == "append" && present.size() == model.size() + 1) {
      matches = std::equal(model.begin(), model.end(), present.begin());
    }
    // The mirror case: a deletion that landed leaves [a] for model [a, b]. An edit needs no case
    // of its own, because the expected ids are the same whether it landed or not.
    if (!matches && in_flight == "delete" && !model.empty() && present.size() + 1 == model.size()) {
      matches = std::equal(present.begin(), present.end(), model.begin());
    }
    ASSERT_TRUE(matches) << "run " << run << " in flight: " << in_flight;
    model = present;  // what landed is the new acknowledged state
  }
  std::cerr << "records left: " << model.size() << "\n";
}

// Two processes append large records to one session while this one rewrites it whole again and again
// (the record-id backfill's read-modify-write): the file lock keeps every acknowledged record.
TEST(CrossProcess, AppendsOfTwoProcessesAndRewritesLoseNothing) {
  TempDir dir;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  // This record comes from the parent and is the one beyond the helpers' 300 in the final count.
  ASSERT_TRUE(store.append("s", ai::Message::user_text("head")));
  const Helper first = spawn_helper("bulk", dir.path());
  const Helper second = spawn_helper("bulk", dir.path());
  std::vector<std::string> lines;
  // Only this thread writes lines until it is joined. It returns once both helpers have closed
  // their output, so the join below also marks the end of their appends.
  std::thread reader([&] {
    lines = collect(first);
    auto more = collect(second);
    lines.insert(lines.end(), more.begin(), more.end());
  });
  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    while (!done) {
      ASSERT_TRUE(store.modify_records("s", [](std::vector<StoredSessionRecord>&) {}));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  reader.join();
  // Set only after both helpers have finished, so the rewrites go on for as long as there are
  // appends to race with.
  done = true;
  rewriter.join();
  std::set<std::string> acked;
  for (const auto& line : lines) {
    if (line.starts_with("ack append ")) acked.insert(line.substr(11));
  }
  // 2 helpers times 150 records. A helper that aborted early would show up here, before the search
  // for lost records.
  ASSERT_EQ(acked.size(), 300u);
  expect_well_formed(store.file_path("s"));
  const auto present = ids_in(store.file_path("s"));
  const std::set<std::string> present_set(present.begin(), present.end());
  std::size_t lost = 0;
  for (const auto& id : acked) lost += present_set.contains(id) ? 0 : 1;
  EXPECT_EQ(lost, 0u);
  // 300 bulk records plus "head". An exact count also catches a record written twice, which the
  // search by id would miss.
  EXPECT_EQ(present.size(), 301u);
}

TEST(CrashSafety, InterruptedDeletionCompletesOnNextStart) {
  TempDir dir;
  std::mt19937 rng(13);
  int total_acked = 0;
  for (int run = 0; run < runs(); ++run) {
    std::vector<std::string> acked;
    std::string in_flight;
    // The delay is 10,000 to 79,999 microseconds; the lower bound gives the helper time to start.
    for (const auto& line : run_and_kill("delete", dir.path(), 10000 + static_cast<int>(rng() % 70000))) {
      if (line.starts_with("begin delete ")) in_flight = line.substr(13);
      if (line.starts_with("ack delete ")) acked.push_back(line.substr(11));
    }
    // Must exist before the store is created, because create may hand leftover deletion work to
    // the spawner. join then waits for that work, so the checks below see its final result.
    testing::ScopedSpawner spawner;
    const auto store = SessionStore::create(dir / "sessions", dir / "images");
    spawner.join();
    const auto controller = store.delete_controller();
    auto tombstones = controller.read_tombstones();
    ASSERT_TRUE(tombstones) << tombstones.error().display();
    for (const auto& t : *tombstones) {
      // Applies to every recorded deletion, including one that the kill interrupted.
      EXPECT_EQ(t.state, SessionDeleteState::Purged) << "run " << run;
    }
    for (const auto& id : acked) {
      EXPECT_FALSE(std::filesystem::exists(store.file_path(id))) << id;
      EXPECT_FALSE(std::filesystem::exists(store.compaction_path(id))) << id;
      EXPECT_FALSE(std::filesystem::exists(store.meta_path(id))) << id;
      EXPECT_FALSE(std::filesystem::exists(store.image_store().conversation_dir(id))) << id;
    }
    total_acked += static_cast<int>(acked.size());
    std::error_code ec;
    // Every helper starts again at "victim-0", so files and tombstones left from this run would
    // mix with those of the next.
    std::filesystem::remove_all(dir / "sessions", ec);
    std::filesystem::remove_all(dir / "images", ec);
  }
  std::cerr << "acknowledged deletions: " << total_acked << "\n";
}

}  // namespace
}  // namespace quorvane::session

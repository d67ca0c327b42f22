// Appends racing edits, record backfills and forks of the same session within one process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "base/race_testutil.hpp"
#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testutil::FinishOnExit;
using testutil::RoundCounter;

// Every racing thread starts together after a barrier; the appenders stop half-way until the side threads
// (backfill and fork, edit) have done a number of rounds, and the side threads go on until the last append
// is in. So the rounds overlap the appends on every schedule, a single core included.
constexpr int kMinSideRounds = 5;

TEST(Concurrency, AppendsRacingRewritesLoseNothing) {
  TempDir dir;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  ASSERT_TRUE(store.append("s", ai::Message::user_text("head")));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60;
  std::vector<std::vector<std::string>> appended(kThreads);
  std::latch start(kThreads + 2);
  std::atomic<bool> done{false};
  RoundCounter rewrites;
  RoundCounter edits;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        if (i == kPerThread / 2) {
          rewrites.wait_for(kMinSideRounds);
          edits.wait_for(kMinSideRounds);
        }
        auto id = store.append("s", ai::Message::user_text("t" + std::to_string(t) + "-" + std::to_string(i)));
        ASSERT_TRUE(id) << id.error().display();
        appended[t].push_back(*id);
      }
    });
  }
  // Read-modify-write of the whole file (the record-id backfill) and forks into other sessions.
  int forks = 0;
  std::thread rewriter([&] {
    const FinishOnExit finish(rewrites);
    start.arrive_and_wait();
    do {
      ASSERT_TRUE(store.modify_records(
          "s", [](std::vector<StoredSessionRecord>& records) { store::fill_missing_record_ids(records); }));
      auto records = store.load_stored_records("s");
      ASSERT_TRUE(records);
      ASSERT_TRUE(store.rewrite("fork-" + std::to_string(forks++ % 3), *records));
      rewrites.round_done();
    } while (!done);
  });
  // Edits of the first record: they keep its id and truncate only what follows it at that moment, so they
  // run on their own session here; appends to "s" must survive every backfill and fork.
  int edit_rounds = 0;
  std::thread editor([&] {
    const FinishOnExit finish(edits);
    start.arrive_and_wait();
    do {
      ASSERT_TRUE(store.append("e", ai::Message::user_text("x")));
      ASSERT_TRUE(store.edit_message("e", 0, ai::Message::user_text("edit " + std::to_string(edit_rounds))));
      ++edit_rounds;
      edits.round_done();
    } while (!done);
  });
  for (auto& t : threads) t.join();
  done = true;
  rewriter.join();
  editor.join();
  ASSERT_GE(forks, kMinSideRounds);
  ASSERT_GE(edit_rounds, kMinSideRounds);
  auto records = store.load_stored_records("s");
  ASSERT_TRUE(records);
  std::set<std::string> present;
  for (const auto& r : *records) present.insert(*r.record_id);
  ASSERT_EQ(records->size(), 1u + kThreads * kPerThread);
  for (const auto& ids : appended) {
    for (const auto& id : ids) EXPECT_TRUE(present.contains(id)) << id;
  }
  // Each round appends one record and edits the first one, dropping what follows it: one record remains,
  // the last edit.
  auto edited = store.load_stored_records("e");
  ASSERT_TRUE(edited);
  ASSERT_EQ(edited->size(), 1u);
  EXPECT_THAT((*edited)[0].message->dump(), HasSubstr("edit " + std::to_string(edit_rounds - 1)));
}

TEST(Concurrency, AppendsRacingEditsKeepTheSerialOrder) {
  // An edit of the last record read under the same lock as the appends: every append lands either before the
  // edit (and is the edited record or precedes it) or after it, never vanishes in between.
  TempDir dir;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  constexpr int kAppends = 200;
  std::latch start(2);
  std::atomic<bool> done{false};
  RoundCounter edits;
  std::thread appender([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kAppends; ++i) {
      if (i == kAppends / 2) edits.wait_for(kMinSideRounds);
      ASSERT_TRUE(store.append("s", ai::Message::user_text("a" + std::to_string(i))));
    }
  });
  int edit_rounds = 0;
  std::thread editor([&] {
    const FinishOnExit finish(edits);
    start.arrive_and_wait();
    do {
      auto records = store.load_stored_records("s");
      ASSERT_TRUE(records);
      if (records->empty()) continue;
      // Editing the last record seen drops at most the records appended since that read.
      ASSERT_TRUE(store.modify_records("s", [&](std::vector<StoredSessionRecord>& all) {
        ASSERT_GE(all.size(), records->size());  // nothing appended before this point is missing
        all.back().message = nlohmann::json{{"role", "user"}, {"content", "edited"}};
      }));
      ++edit_rounds;
      edits.round_done();
    } while (!done);
  });
  appender.join();
  done = true;
  editor.join();
  auto records = store.load_stored_records("s");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), static_cast<std::size_t>(kAppends));
  EXPECT_GE(edit_rounds, kMinSideRounds);
}

}  // namespace
}  // namespace quorvane::session

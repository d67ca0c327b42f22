// Appends racing edits, record backfills and forks of the same session within one process.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "session/store.hpp"
#include "session/test_support.hpp"

namespace quorvane::session {
namespace {

using testing::TempDir;

TEST(Concurrency, AppendsRacingRewritesLoseNothing) {
  TempDir dir;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  ASSERT_TRUE(store.append("s", ai::Message::user_text("head")));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 60;
  std::vector<std::vector<std::string>> appended(kThreads);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto id = store.append("s", ai::Message::user_text("t" + std::to_string(t) + "-" + std::to_string(i)));
        ASSERT_TRUE(id) << id.error().display();
        appended[t].push_back(*id);
      }
    });
  }
  // Read-modify-write of the whole file (the record-id backfill) and forks into other sessions.
  std::thread rewriter([&] {
    int forks = 0;
    while (!done) {
      ASSERT_TRUE(store.modify_records(
          "s", [](std::vector<StoredSessionRecord>& records) { store::fill_missing_record_ids(records); }));
      auto records = store.load_stored_records("s");
      ASSERT_TRUE(records);
      ASSERT_TRUE(store.rewrite("fork-" + std::to_string(forks++ % 3), *records));
    }
  });
  // Edits of the first record: they keep its id and truncate only what follows it at that moment, so they
  // run on their own session here; appends to "s" must survive every backfill and fork.
  std::thread editor([&] {
    int n = 0;
    while (!done) {
      ASSERT_TRUE(store.append("e", ai::Message::user_text("x")));
      ASSERT_TRUE(store.edit_message("e", 0, ai::Message::user_text("edit " + std::to_string(n++))));
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  rewriter.join();
  editor.join();
  auto records = store.load_stored_records("s");
  ASSERT_TRUE(records);
  std::set<std::string> present;
  for (const auto& r : *records) present.insert(*r.record_id);
  ASSERT_EQ(records->size(), 1u + kThreads * kPerThread);
  for (const auto& ids : appended) {
    for (const auto& id : ids) EXPECT_TRUE(present.contains(id)) << id;
  }
  auto edited = store.load_stored_records("e");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->size(), 1u);
}

TEST(Concurrency, AppendsRacingEditsKeepTheSerialOrder) {
  // An edit of the last record read under the same lock as the appends: every append lands either before the
  // edit (and is the edited record or precedes it) or after it, never vanishes in between.
  TempDir dir;
  const auto store = SessionStore::create(dir / "sessions", dir / "images");
  std::atomic<bool> done{false};
  std::atomic<int> appends{0};
  std::thread appender([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(store.append("s", ai::Message::user_text("a" + std::to_string(i))));
      ++appends;
    }
    done = true;
  });
  int edits = 0;
  while (!done) {
    auto records = store.load_stored_records("s");
    ASSERT_TRUE(records);
    if (records->empty()) continue;
    // Editing the last record seen drops at most the records appended since that read.
    ASSERT_TRUE(store.modify_records("s", [&](std::vector<StoredSessionRecord>& all) {
      ASSERT_GE(all.size(), records->size());  // nothing appended before this point is missing
      all.back().message = nlohmann::json{{"role", "user"}, {"content", "edited"}};
    }));
    ++edits;
  }
  appender.join();
  auto records = store.load_stored_records("s");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 200u);
  EXPECT_GT(edits, 0);
}

}  // namespace
}  // namespace quorvane::session

/*
 * Drives the channel, the one-shot, the watch and the line writer through their public handles,
 * mostly across real threads. Ends of life are part of what is tested: a sender or receiver is
 * moved into an inner scope or reset so that the other side sees the channel end. The line writer
 * case sends lines from many producers through one channel into a pipe, then parses what came out.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks.hpp"

namespace quorvane::base {
namespace {

using namespace std::chrono_literals;

// Reads everything from `fd` until EOF.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is EOF, which a pipe gives only once its write end is closed; an error also stops the
    // loop and keeps what was read so far.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(LineWriter, SixteenProducersLinesComeOutWholeAndInPerProducerOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string output;
  // Must drain while the writer runs: the padding alone is about 86 MB, far more than a pipe
  // holds, so without a reader the writer would block and writer.join() would never return.
  std::thread reader([&] { output = read_all(fds[0]); });

  constexpr int kProducers = 16;
  constexpr int kLines = 2000;
  {
    auto [tx, rx] = make_channel<std::string>();
    LineWriter writer(std::move(rx), fds[1]);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      // The init-capture copies the sender, so each thread counts as one sender until its closure
      // is destroyed.
      producers.emplace_back([p, tx = tx] {
        for (int i = 0; i < kLines; ++i) {
          // Long enough lines (some over a pipe buffer's atomic size) to show torn writes.
          std::string line = "{\"p\":" + std::to_string(p) + ",\"i\":" + std::to_string(i) + ",\"pad\":\"" +
                             std::string(static_cast<std::size_t>((i % 7) * 900), static_cast<char>('a' + p)) + "\"}";
          ASSERT_TRUE(tx.send(std::move(line)));
        }
      });
    }
    // This handle counts as a sender too; if it were kept, the count would stay at 1 and
    // writer.join() would wait forever.
    tx.reset();
    for (auto& t : producers) t.join();
    writer.join();  // ends by itself: every sender is gone
  }
  ::close(fds[1]);
  // Returns only because the write end was closed first, which gives read_all its EOF; `output`
  // may be read once this join is done.
  reader.join();
  ::close(fds[0]);

  std::map<int, int> next;
  std::istringstream in(output);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int p = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"p\":%d,\"i\":%d,", &p, &i), 2) << line.substr(0, 80);
    ASSERT_GE(p, 0);
    ASSERT_LT(p, kProducers);
    // A new map entry starts at 0, so each producer must begin at 0 and go up by one; a lost,
    // repeated or swapped line fails here.
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    // Rebuilds the producer's padding: for p = 2 and i = 10, 10 % 7 = 3 gives 2700 times 'c'.
    std::string expected_pad(static_cast<std::size_t>((i % 7) * 900), static_cast<char>('a' + p));
    ASSERT_EQ(line,
              "{\"p\":" + std::to_string(p) + ",\"i\":" + std::to_string(i) + ",\"pad\":\"" + expected_pad + "\"}");
    ++next[p];
    ++count;
  }
  // Catches lines missing from a producer's tail, which the order check cannot notice.
  EXPECT_EQ(count, kProducers * kLines);
  // getline also accepts a last line without its newline, so the terminator needs its own check.
  EXPECT_EQ(output.back(), '\n');
}

TEST(Channel, ReceiverEndsWhenAllSendersAreGoneAndQueueIsEmpty) {
  auto [tx, rx] = make_channel<int>();
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  tx.reset();
  EXPECT_FALSE(tx.send(9));  // a reset sender sends nothing
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);  // one sender left
  EXPECT_TRUE(tx2.send(2));
  { auto moved = std::move(tx2); }
  // Moving tx2 left the sender count alone, and the end of `moved` took it to 0; the queue is
  // still handed out before the end is reported.
  EXPECT_EQ(rx.recv(), 2);  // queued values survive the last sender
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, CloseDropsLaterSendsButKeepsQueuedValues) {
  auto [tx, rx] = make_channel<std::string>();
  tx.send("kept");
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send("dropped"));
  EXPECT_EQ(rx.recv(), "kept");
  EXPECT_EQ(rx.recv(), std::nullopt);  // ends although `tx` still exists
}

TEST(Channel, SendAfterReceiverIsGoneIsDropped) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  // The sender shares ownership of the channel state, so it can still read the flag the receiver's
  // destructor set.
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, BoundedReceivesHonourTokenAndDeadline) {
  auto [tx, rx] = make_channel<int>();
  // `tx` is still alive, so an empty queue means waiting until the deadline, not Closed.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 5ms).error(), RecvError::Timeout);

  CancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    token.cancel();
  });
  EXPECT_EQ(rx.recv(token).error(), RecvError::Cancelled);
  canceller.join();

  std::thread sender([tx = tx] {
    std::this_thread::sleep_for(10ms);
    tx.send(7);
  });
  EXPECT_EQ(rx.recv(CancellationToken()).value(), 7);
  sender.join();
}

TEST(OneShot, DeliversOnceOrReportsClosed) {
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(5)); });
    EXPECT_EQ(rx.wait(CancellationToken()).value(), 5);
    t.join();
    // Taking the value also marks the sender as gone, so a second receive reports Closed rather
    // than Empty.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.wait(CancellationToken()).error(), RecvError::Closed);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto dropped = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_EQ(rx.wait_for(2ms).error(), RecvError::Timeout);
    CancellationToken token;
    token.cancel();
    // Readiness is tested before the token, so Cancelled appears here only because no value is
    // waiting.
    EXPECT_EQ(rx.wait(token).error(), RecvError::Cancelled);
    EXPECT_TRUE(tx.send(3));  // still deliverable after a given-up wait
    EXPECT_EQ(rx.try_recv().value(), 3);
  }
}

TEST(Watch, WaitersSeeChanges) {
  Watch<int> watch(0);
  auto [value, version] = watch.get();
  EXPECT_EQ(value, 0);
  // The copied handle shares the state with `watch`; the lambda is mutable because set() is not
  // const.
  std::thread setter([watch]() mutable {
    for (int i = 1; i <= 5; ++i) watch.set(i);
  });
  CancellationToken token;
  // A watch keeps just the latest value, so 1 to 4 may go unseen; 5 is the last one set, so the
  // wait is sure to meet it.
  EXPECT_EQ(watch.wait_for_value([](int v) { return v == 5; }, token).value(), 5);
  setter.join();
  // `version` was read before the setter started, so after five sets it is 0 against 5 and this
  // returns without waiting.
  auto changed = watch.wait_changed(version, token);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->first, 5);
  EXPECT_EQ(watch.wait_changed(changed->second, token, std::chrono::steady_clock::now() + 2ms).error(),
            RecvError::Timeout);
}

}  // namespace
}  // namespace quorvane::base

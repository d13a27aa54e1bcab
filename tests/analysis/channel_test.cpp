/*
 * Checks the channel that carries messages between threads: it stays open while a live sender
 * exists, hands out what is queued before reporting closed, and tells senders when the receiver is
 * gone. The receive calls differ in how long they wait, and the tests pin the status each returns.
 */
#include "analysis/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kavrin::analysis {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ClosesWhenTheLastSenderIsGoneAfterDraining) {
  auto [tx, rx] = make_channel<int>();
  {
    Sender<int> copy = tx;
    EXPECT_TRUE(copy.send(1));
    Sender<int> gone = std::move(tx);
    // Moving empties tx, so it no longer holds the channel open although it is still in scope.
    // Leaving the block destroys the last two live senders.
    EXPECT_FALSE(tx.send(9));  // moved from
    EXPECT_TRUE(gone.send(2));
  }
  EXPECT_EQ(rx.recv(), 1);
  Received<int> second = rx.try_recv();
  EXPECT_EQ(second.status, RecvStatus::Message);
  EXPECT_EQ(second.message, 2);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1ms).status, RecvStatus::Closed);
}

TEST(Channel, TimedReceiveTellsATimeOutFromAMessage) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  EXPECT_EQ(rx.recv_for(5ms).status, RecvStatus::Empty);
  std::thread producer([tx = tx] { tx.send("late"); });
  // Ten seconds is only an upper bound; the call returns once the message arrives.
  Received<std::string> got = rx.recv_for(10s);
  producer.join();
  EXPECT_EQ(got.status, RecvStatus::Message);
  EXPECT_EQ(got.message, "late");
}

TEST(Channel, SendToAGoneReceiverReturnsFalse) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.receiver_alive());
  { Receiver<int> gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, ManyProducersDeliverEveryMessageInEachSendersOrder) {
  constexpr int kProducers = 8;
  constexpr int kEach = 500;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([p, tx = tx] {
      for (int i = 0; i < kEach; ++i) tx.send({p, i});
    });
  }
  { Sender<std::pair<int, int>> drop = std::move(tx); }
  std::vector<int> next(kProducers, 0);
  int count = 0;
  // The loop ends because tx was dropped above and the producers' copies die with their threads.
  while (auto m = rx.recv()) {
    // Messages of different producers may interleave, so order is tracked per producer.
    EXPECT_EQ(m->second, next[m->first]);
    next[m->first] = m->second + 1;
    ++count;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kProducers * kEach);
}

}  // namespace
}  // namespace kavrin::analysis

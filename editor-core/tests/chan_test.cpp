#include "chan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(Channel, MessageEmptyAndDisconnected) {
  auto [tx, rx] = chan::make<int>();
  EXPECT_EQ(rx.try_recv().status, chan::Status::Empty);
  EXPECT_TRUE(tx.send(4));
  auto copy = tx;  // a second sender keeps the channel open
  tx.reset();
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  EXPECT_EQ(*got.value, 4);
  EXPECT_EQ(rx.try_recv().status, chan::Status::Empty);
  copy.send(5);
  copy.reset();
  // A message sent before the last sender left still arrives, then the disconnection.
  EXPECT_EQ(*rx.try_recv().value, 5);
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);
}

TEST(Channel, SendsFailOnceTheReceiverIsGoneAndDropTheirValue) {
  auto [tx, rx] = chan::make<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(value));
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, MoveOnlyMessages) {
  auto [tx, rx] = chan::make<std::unique_ptr<int>>();
  tx.send(std::make_unique<int>(3));
  EXPECT_EQ(**rx.try_recv().value, 3);
}

TEST(Channel, BlockingReceiveWaitsForAMessageOrTheLastSender) {
  auto [tx, rx] = chan::make<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    tx.send(7);
    tx.send(8);
    // Leaving wakes a receiver that waits for more.
  });
  auto first = rx.recv();
  ASSERT_EQ(first.status, chan::Status::Message);
  EXPECT_EQ(*first.value, 7);
  EXPECT_EQ(*rx.recv().value, 8);
  EXPECT_EQ(rx.recv().status, chan::Status::Disconnected);
  worker.join();
  // A sender that gives up without sending ends the wait too.
  auto [tx2, rx2] = chan::make<int>();
  std::thread leaver([tx2 = std::move(tx2)]() mutable { tx2.reset(); });
  EXPECT_EQ(rx2.recv().status, chan::Status::Disconnected);
  leaver.join();
}

}  // namespace

#include "chan.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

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

TEST(Channel, WaitingReceiveGetsEachMessageThenTheEnd) {
  auto [tx, rx] = chan::make<int>();
  // The sender works on another thread and leaves; the receiver waits for it without polling.
  std::thread worker([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 3; ++i) tx.send(i);
  });
  std::vector<int> got;
  while (auto v = rx.recv()) got.push_back(*v);
  worker.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace

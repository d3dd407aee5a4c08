#include "chan.hpp"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace

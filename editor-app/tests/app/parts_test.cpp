#include "app/parts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

struct Counter {
  int n = 7;
};
struct Named {
  std::string name = "first";
  std::unique_ptr<int> owned;  // a record that cannot be copied is held as well
};

TEST(Parts, EachTypeHasOneRecordMadeOnFirstUse) {
  app::Parts parts;
  EXPECT_EQ(parts.find<Counter>(), nullptr);
  // A reader sees the default value without making a record.
  EXPECT_EQ(std::as_const(parts).get<Counter>().n, 7);
  EXPECT_EQ(parts.find<Counter>(), nullptr);
  Counter& c = parts.get<Counter>();
  EXPECT_EQ(c.n, 7);
  c.n = 9;
  Named& named = parts.get<Named>();
  named.owned = std::make_unique<int>(3);
  // Making a second record keeps the first where it was and as it was.
  EXPECT_EQ(&parts.get<Counter>(), &c);
  EXPECT_EQ(parts.get<Counter>().n, 9);
  ASSERT_NE(parts.find<Named>(), nullptr);
  EXPECT_EQ(*parts.find<Named>()->owned, 3);
  app::Parts moved = std::move(parts);
  EXPECT_EQ(moved.get<Counter>().n, 9);
}

}  // namespace

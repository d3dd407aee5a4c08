/*
 * Drives the undo history with fake snapshots, plain lists of tile identities and byte counts, so
 * that sizes and trimming can be worked out by hand. A push stores a snapshot as the newest undo
 * entry; undo and redo_step take the current state, hand back the stored one and move the entry
 * between the undo and redo lists. A push after an undo sets the redo list aside, and drop_last
 * brings it back. The last tests cover reading the machine's memory size and deriving the history
 * budget from it.
 */
#include "history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A fake snapshot: the tiles it holds as (identity, bytes).
using Tiles = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
using FakeHistory = history::History<Tiles>;

// Repeated tiles are reported as often as they occur, so counting each one once is left to the
// history.
void fake_measure(const Tiles& t, const history::TileVisitor& visit) {
  for (auto [id, bytes] : t) visit(id, bytes);
}

std::vector<std::string> labels(const std::vector<FakeHistory::EntryT>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.label);
  return out;
}

TEST(History, CapKeepsTheNewestHundred) {
  FakeHistory h;
  // Push i gets serial i + 1, and dropping "0" at the cap renumbers nothing: label "100" keeps
  // serial 101.
  for (int i = 0; i < 101; ++i) h.push(std::to_string(i), {});
  ASSERT_EQ(h.entries.size(), 100u);
  EXPECT_EQ(h.entries.front().label, "1");
  EXPECT_EQ(h.entries.back().label, "100");
  EXPECT_EQ(h.current_serial, 101u);
  EXPECT_EQ(h.next_serial, 102u);
}

TEST(History, TrimDropsOldestBeyondBudgetButNeverTheTwoNewest) {
  struct Case {
    std::uint64_t budget;
    std::vector<std::string> kept;
  };
  // Entry sizes, oldest first: 10, 20, 30; the newest is never measured.
  const Case cases[] = {
      {100, {"e0", "e1", "e2", "e3"}},
      {55, {"e1", "e2", "e3"}},  // only s2 + s1 + s0 = 60 exceeds
      {45, {"e2", "e3"}},        // s2 + s1 = 50 exceeds
      {25, {"e2", "e3"}},        // s2 alone exceeding drops nothing by itself
      {0, {"e2", "e3"}},
  };
  for (const Case& c : cases) {
    FakeHistory h;
    // With no limit during the pushes, the lowered budget first takes effect in the explicit trim
    // below.
    h.budget = ~std::uint64_t{0};
    h.measure = fake_measure;
    const std::uint64_t sizes[] = {10, 20, 30, 40};
    // Distinct identities mean no tile is shared, so each measured size is the full byte count.
    // The newest entry's 40 must stay out of the sum: at budget 55, 40 + 30 would already cost
    // "e1" its place.
    for (std::uint64_t k = 0; k < 4; ++k) h.push("e" + std::to_string(k), Tiles{{k + 1, sizes[k]}});
    h.budget = c.budget;
    h.trim();
    EXPECT_EQ(labels(h.entries), c.kept) << "budget " << c.budget;
    EXPECT_FALSE(h.entries.back().size.has_value());
  }
}

// A trim under memory pressure takes the smaller of the budget and the given count, and leaves
// the budget as it was for the pushes after it; the set-aside redo list goes either way.
TEST(History, TrimToTakesTheSmallerBudgetOnceAndKeepsTheBudget) {
  struct Case {
    std::uint64_t budget, lower;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {100, 45, {"e2", "e3"}},               // the lower count decides
      {55, 1000, {"e1", "e2", "e3"}},        // a count above the budget trims to the budget
      {100, 100, {"e0", "e1", "e2", "e3"}},  // nothing beyond either
  };
  for (const Case& c : cases) {
    FakeHistory h;
    h.budget = ~std::uint64_t{0};
    h.measure = fake_measure;
    const std::uint64_t sizes[] = {10, 20, 30, 40};
    for (std::uint64_t k = 0; k < 4; ++k) h.push("e" + std::to_string(k), Tiles{{k + 1, sizes[k]}});
    h.budget = c.budget;
    // For 100 and 45 the limit is 45: 30 fits, 30 + 20 does not, so "e1" and everything older go.
    h.trim_to(c.lower);
    EXPECT_EQ(labels(h.entries), c.kept) << c.budget << " " << c.lower;
    EXPECT_EQ(h.budget, c.budget);
  }
}

TEST(History, SizeCountsOnlyTilesNotKeptByTheNewerEntryAndEachTileOnce) {
  FakeHistory h;
  h.budget = ~std::uint64_t{0};
  h.measure = fake_measure;
  h.push("a", Tiles{{1, 10}, {2, 100}, {5, 7}, {5, 7}});
  h.push("b", Tiles{{2, 100}, {3, 1000}});
  h.push("c", Tiles{{3, 1000}});
  ASSERT_EQ(h.entries.size(), 3u);
  EXPECT_EQ(h.entries[0].size, 17u);   // tile 2 lives on in "b"; tile 5 counted once
  EXPECT_EQ(h.entries[1].size, 100u);  // tile 3 lives on in "c"
  EXPECT_FALSE(h.entries[2].size);
  // An empty snapshot shares nothing with "c", so tile 3 now counts there in full.
  h.push("d", Tiles{});
  EXPECT_EQ(h.entries[2].size, 1000u);  // measured again against its new neighbour
}

TEST(History, PushHookRunsOnStoredSnapshots) {
  FakeHistory h;
  h.push_hook = [](Tiles& t) { t.clear(); };
  h.push("a", Tiles{{1, 1}});
  EXPECT_TRUE(h.entries.back().snapshot.empty());
  // The state handed to undo is stored for redo, so it must pass through the hook as well.
  h.undo(Tiles{{2, 2}});
  EXPECT_TRUE(h.redo.back().snapshot.empty());
}

TEST(History, DropLastAfterUndoAndPushBringsTheRedoListBack) {
  FakeHistory h;
  h.push("a", Tiles{{1, 1}});
  h.push("b", Tiles{{2, 1}});
  EXPECT_EQ(h.current_serial, 2u);

  // Undo swaps states: the caller gets what "b" stored, while "b" moves to the redo list holding
  // tile 3 under its old serial 2.
  const auto restored = h.undo(Tiles{{3, 1}});
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, (Tiles{{2, 1}}));
  EXPECT_EQ(h.current_serial, 1u);
  ASSERT_EQ(labels(h.redo), std::vector<std::string>{"b"});
  EXPECT_EQ(h.redo.back().serial, 2u);

  // The new step takes serial 3, not 2, because "b" still owns 2 and may return.
  h.push("c", Tiles{{2, 1}});
  EXPECT_TRUE(h.redo.empty());
  EXPECT_EQ(h.current_serial, 3u);
  const std::uint64_t pushed = h.entries.back().serial;

  EXPECT_FALSE(h.drop_last(pushed + 7));  // not the newest step: nothing is lost
  EXPECT_EQ(h.entries.size(), 2u);
  EXPECT_TRUE(h.drop_last(pushed));
  EXPECT_EQ(h.current_serial, 1u);
  ASSERT_EQ(labels(h.redo), std::vector<std::string>{"b"});

  const auto again = h.redo_step(Tiles{{2, 1}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Tiles{{3, 1}}));
  EXPECT_EQ(h.current_serial, 2u);
  EXPECT_EQ(labels(h.entries), (std::vector<std::string>{"a", "b"}));
}

TEST(History, UndoAndRedoOnEmptyListsChangeNothing) {
  FakeHistory h;
  EXPECT_FALSE(h.undo({}));
  EXPECT_FALSE(h.redo_step({}));
  EXPECT_EQ(h.current_serial, 0u);
  EXPECT_FALSE(h.drop_last());
}

// The set-aside list belongs to the push that displaced it. Once that push is itself undone, "c"
// is the step to redo and the older list has no use.
TEST(History, UndoReleasesTheSetAsideList) {
  FakeHistory h;
  h.push("a", {});
  h.push("b", {});
  h.undo({});
  h.push("c", {});
  ASSERT_EQ(h.set_aside.size(), 1u);
  h.undo({});
  EXPECT_TRUE(h.set_aside.empty());
}

TEST(History, RedoForgetsTheMeasuredSizeOfTheNewestUndoEntry) {
  FakeHistory h;
  h.budget = ~std::uint64_t{0};
  h.measure = fake_measure;
  for (std::uint64_t k = 0; k < 4; ++k) h.push("e", Tiles{{k, 1}});
  h.undo(Tiles{{9, 1}});
  // A planted size makes the check independent of what undo left there. Redo puts another entry
  // after this one, and a size holds only against the newer neighbour it was measured with.
  h.entries.back().size = 5;
  h.redo_step(Tiles{{8, 1}});
  EXPECT_FALSE(h.entries[h.entries.size() - 2].size);
}

TEST(MemTotal, ParsesMeminfoText) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // The first matching line wins, the unit may be absent, and the number must be a whole one that
  // fits 64 bits both as read and after multiplying by 1024.
  const Case cases[] = {
      {"MemTotal:       4 kB\n", 4096},
      {"MemFree: 5 kB\nMemTotal: 8 kB\nMemTotal: 9 kB\n", 8192},
      {"MemTotal: +4 kB", 4096},
      {"MemTotal:\t16384\n", 16384 * 1024},
      {"MemFree: 5 kB\n", std::nullopt},
      {"MemTotal: abc kB\n", std::nullopt},
      {"MemTotal: -4 kB\n", std::nullopt},
      {"MemTotal: 4.5 kB\n", std::nullopt},
      {"MemTotal:   kB\n", std::nullopt},
      {"MemTotalX: 4 kB\n", std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", std::nullopt},
      {"MemTotal: 18014398509481984 kB\n", std::nullopt},  // 2^54 kB overflows in bytes
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(history::parse_mem_total(c.text), c.bytes) << c.text;
}

TEST(MemTotal, ReadsThisMachine) {
  const auto total = history::mem_total();
  ASSERT_TRUE(total);
  EXPECT_GT(*total, 0u);
  EXPECT_EQ(history::budget_base(), *total);
  // Dividing first matters for the exact value: 4096 bytes would give 409 * 8 = 3272, not 3276.
  EXPECT_EQ(history::memory_limit(), *total / 10 * 8);
}

TEST(Budget, QuarterOfMemoryCappedByTheUsersSize) {
  using history::GIB;
  struct Case {
    std::uint64_t total, gib, budget;
  };
  // The user's size is held between 1 and 64 GiB, then capped by a quarter of memory rounded down,
  // but the result never falls below 1 GiB: with 2 GiB of memory the quarter is only half a GiB,
  // yet the budget is one.
  const Case cases[] = {
      {2 * GIB, 3, GIB},           {16 * GIB, 3, 3 * GIB}, {16 * GIB, 0, GIB},
      {16 * GIB, 100, 4 * GIB},    {4 * GIB + 3, 64, GIB}, {4 * GIB + 4, 64, GIB + 1},
      {1024 * GIB, 100, 64 * GIB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(history::budget_for(c.total, c.gib), c.budget) << c.total << " " << c.gib;
}

}  // namespace

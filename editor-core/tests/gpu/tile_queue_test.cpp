// The order of a view plan's pending tiles, on hand-made plans (no GPU).
#include <gtest/gtest.h>

#include "gpu/view.hpp"

namespace {

using gpu::composite::LOWER;
using gpu::composite::PendingRect;
using gpu::composite::UPPER;
using gpu::composite::ViewPlan;
using gpu::composite::ViewTile;

// A 4 x 4 grid of 100-pixel tiles on a 400 x 400 document, alignment 100.
ViewPlan grid_plan(std::vector<ViewTile> queue, std::uint64_t reach = 0) {
  ViewPlan p;
  p.source.width = 400;
  p.source.height = 400;
  p.tile_size = 100;
  p.columns = 4;
  p.alignment = 100;
  p.upper_reach = reach;
  p.queue = std::move(queue);
  p.first_group_end = p.second_group_end = p.queue.size();
  return p;
}

std::vector<ViewTile> all_tiles(bool lower) {
  std::vector<ViewTile> q;
  if (lower)
    for (std::uint64_t i = 0; i < 16; ++i) q.push_back({LOWER, i});
  for (std::uint64_t i = 0; i < 16; ++i) q.push_back({UPPER, i});
  return q;
}

TEST(TileQueue, NearestFirstWithEqualDistancesInQueueOrder) {
  auto p = grid_plan(all_tiles(false));
  // The centre (200, 200) is a corner of tiles 5, 6, 9 and 10: all at the same distance.
  p.prioritize({150, 150, 250, 250}, {150, 150, 250, 250});
  const std::vector<ViewTile> first(p.queue.begin(), p.queue.begin() + 4);
  EXPECT_EQ(first, (std::vector<ViewTile>{{UPPER, 5}, {UPPER, 6}, {UPPER, 9}, {UPPER, 10}}));
  EXPECT_EQ(p.first_group_end, 4u);
  EXPECT_EQ(p.second_group_end, p.first_group_end);  // the same rectangle twice: no second group
  EXPECT_EQ(p.queue.size(), 16u);
  EXPECT_EQ(p.queue[4], (ViewTile{UPPER, 0}));  // the rest in their earlier order
}

TEST(TileQueue, LowerTilesGoBeforeTheFirstUpperTileThatReadsThem) {
  // Reach 50: the window of upper tile 5 is (0, 0)-(250, 250) after rounding to 100, meeting
  // lower tiles 0, 1, 2, 4, 5, 6, 8, 9, 10.
  auto p = grid_plan(all_tiles(true), 50);
  p.prioritize({100, 100, 200, 200}, {0, 0, 400, 400});
  EXPECT_EQ(p.queue[0], (ViewTile{LOWER, 0}));
  EXPECT_EQ(p.queue[8], (ViewTile{LOWER, 10}));
  EXPECT_EQ(p.queue[9], (ViewTile{UPPER, 5}));
  EXPECT_EQ(p.first_group_end, 10u);
  // Every lower tile is queued exactly once, before the upper tile that needs it first.
  std::vector<int> seen(16, 0);
  for (std::size_t i = 0; i < p.queue.size(); ++i) {
    if (p.queue[i].part != LOWER) continue;
    ++seen[p.queue[i].index];
  }
  for (int s : seen) EXPECT_EQ(s, 1);
  EXPECT_EQ(p.second_group_end, p.queue.size());  // B covers everything
}

TEST(TileQueue, UnneededLowerTilesStayBehindBothGroupsAheadOfOtherUpperTiles) {
  auto p = grid_plan({{LOWER, 15}, {UPPER, 3}, {LOWER, 0}, {UPPER, 0}, {UPPER, 15}});
  p.prioritize({0, 0, 100, 100}, {0, 0, 100, 100});
  EXPECT_EQ(p.queue,
            (std::vector<ViewTile>{{LOWER, 0}, {UPPER, 0}, {LOWER, 15}, {UPPER, 3}, {UPPER, 15}}));
  EXPECT_EQ(p.first_group_end, 2u);
}

TEST(TileQueue, NoUpperTileMeetingAKeepsTheFirstGroupEmpty) {
  auto p = grid_plan({{LOWER, 1}, {UPPER, 1}, {UPPER, 2}});
  p.prioritize({300, 300, 400, 400}, {100, 0, 200, 100});
  EXPECT_EQ(p.first_group_end, 0u);
  EXPECT_EQ(p.queue, (std::vector<ViewTile>{{LOWER, 1}, {UPPER, 1}, {UPPER, 2}}));
  EXPECT_EQ(p.second_group_end, 2u);
}

TEST(TileQueue, DoneEntriesAndDeferredStay) {
  auto p = grid_plan({{UPPER, 0}, {UPPER, 1}, {UPPER, 14}, {UPPER, 15}});
  p.position = 2;
  p.deferred = {{UPPER, 7}};
  p.prioritize({300, 300, 400, 400}, {300, 300, 400, 400});
  EXPECT_EQ(p.queue, (std::vector<ViewTile>{{UPPER, 0}, {UPPER, 1}, {UPPER, 15}, {UPPER, 14}}));
  EXPECT_EQ(p.first_group_end, 3u);
  EXPECT_EQ(p.deferred, (std::vector<ViewTile>{{UPPER, 7}}));
}

TEST(TileQueue, PendingRectsListUpperTilesThenDeferred) {
  auto p = grid_plan({{UPPER, 0}, {LOWER, 1}, {UPPER, 5}});
  p.showable = std::vector<std::uint8_t>(16, 0);
  p.showable[5] = 1;
  p.deferred = {{UPPER, 40}, {LOWER, 2}};
  p.position = 1;
  EXPECT_EQ(p.pending_rects(),
            (std::vector<PendingRect>{{100, 100, 200, 200, 1}, {0, 1000, 100, 400, 0}}));
  // A consumed queue lists exactly the deferred upper tiles.
  p.position = 3;
  EXPECT_EQ(p.pending_rects().size(), 1u);
}

TEST(TileQueue, TileRectsAreCutToTheDocument) {
  auto p = grid_plan({});
  p.source.width = 350;
  EXPECT_EQ(p.tile_rect(3), (raster::Rect{300, 0, 350, 100}));
  EXPECT_EQ(p.window(p.tile_rect(5), 30), (raster::Rect{0, 0, 230, 230}));
}

}  // namespace

/*
 * Checks how a mask divides a raster into an inside and an outside part, how a filtered raster is
 * merged back through a mask, and how unedited channels are put back. The masks are set up tile by
 * tile as partial, empty and full, because the last two let a whole tile be shared instead of
 * computed. Tile ids show that sharing, and pixel values show the arithmetic of the partial tiles.
 */
#include "raster/filtered.hpp"

#include <gtest/gtest.h>

namespace {

using raster::Rgba16;

TEST(Filtered, SplitByMaskSharesWholeTilesAndDividesTheAlpha) {
  auto src = raster::new_rgba16(600, 4, {1000, 2000, 3000, 40000});
  // Without separate buffers the three slots would share one id, and the id checks below could not
  // tell which slot a tile came from.
  src.tile_mut(0);  // each slot its own buffer
  src.tile_mut(1);
  src.tile_mut(2);
  auto m = raster::new_mask(600, 4, 0);
  auto part = m.tile_mut(0);
  // 16384 is about a quarter of 65535, so alpha 40000 splits into 10000 inside and 30000 outside.
  // The two parts add up to the original.
  std::fill(part.begin(), part.end(), std::uint16_t{16384});
  auto full = m.tile_mut(2);
  std::fill(full.begin(), full.end(), std::uint16_t{65535});
  const auto [in, out] = raster::split_by_mask(src, m);
  // Empty coverage: the tile stays outside; full: it moves inside whole.
  EXPECT_EQ(out.tile_id(1), src.tile_id(1));
  EXPECT_EQ(in.get(300, 1), (Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(in.tile_id(2), src.tile_id(2));
  EXPECT_EQ(out.get(520, 1), (Rgba16{0, 0, 0, 0}));
  // Partial: the alpha is divided, the colour kept.
  EXPECT_EQ(in.get(5, 1), (Rgba16{1000, 2000, 3000, 10000}));
  EXPECT_EQ(out.get(5, 1), (Rgba16{1000, 2000, 3000, 30000}));
  // An opaque element under coverage 32768: 32768 inside, 32767 outside.
  const auto [half_in, half_out] = raster::split_by_mask(raster::new_rgba16(4, 4, {7, 8, 9, 65535}),
                                                         raster::new_mask(4, 4, 32768));
  EXPECT_EQ(half_in.get(1, 1), (Rgba16{7, 8, 9, 32768}));
  EXPECT_EQ(half_out.get(1, 1), (Rgba16{7, 8, 9, 32767}));
  // Another size: everything outside.
  const auto [none, all] = raster::split_by_mask(src, raster::new_mask(599, 4, 65535));
  EXPECT_EQ(none.get(5, 1), (Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(all.tile_id(0), src.tile_id(0));
}

TEST(Filtered, MergeTakesTilesByTheSelectionClass) {
  const auto u = raster::new_rgba16(600, 4, {1000, 2000, 3000, 65535});
  auto f = raster::new_rgba16(600, 4, {3000, 4000, 5000, 65535});
  f.tile_mut(0);  // each slot its own buffer
  f.tile_mut(1);
  f.tile_mut(2);
  auto m = raster::new_mask(600, 4, 0);
  auto half = m.tile_mut(0);
  std::fill(half.begin(), half.end(), std::uint16_t{32768});
  auto full = m.tile_mut(2);
  std::fill(full.begin(), full.end(), std::uint16_t{65535});
  const auto out = raster::merge_filtered(u, f, m);
  // Coverage 32768 is about one half, so 1000 and 3000 meet at 2000.
  EXPECT_EQ(out.get(5, 1), (Rgba16{2000, 3000, 4000, 65535}));
  EXPECT_EQ(out.tile_id(1), u.tile_id(1));
  EXPECT_EQ(out.tile_id(2), f.tile_id(2));
  // The sizes differ: the filtered raster comes back.
  const auto other = raster::merge_filtered(u, f, raster::new_mask(599, 4, 0));
  EXPECT_EQ(other.tile_id(1), f.tile_id(1));
}

TEST(Filtered, RestoreChannelsKeepsTheFlaggedLanesAndTheUneditedAlpha) {
  const auto before = raster::new_rgba16(300, 10, {1, 2, 3, 4});
  auto edited = raster::new_rgba16(300, 10, {10, 20, 30, 40});
  const auto shared_copy = edited;
  // A true flag keeps the edited lane, so 20 stays while 1 and 3 come back from the earlier
  // raster. Alpha has no flag: it returns to 4 here, but keeps its edited 40 below, where all
  // three flags are set.
  raster::restore_channels(edited, before, {false, true, false}, {0, 0, 300, 10});
  EXPECT_EQ(edited.get(299, 9), (Rgba16{1, 20, 3, 4}));
  EXPECT_EQ(shared_copy.get(299, 9), (Rgba16{10, 20, 30, 40}));  // copied before writing
  auto all = raster::new_rgba16(300, 10, {10, 20, 30, 40});
  raster::restore_channels(all, before, {true, true, true}, {0, 0, 300, 10});
  EXPECT_EQ(all.get(0, 0), (Rgba16{10, 20, 30, 40}));
}

}  // namespace

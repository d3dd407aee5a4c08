/*
 * Checks the operations that write straight into a destination raster: source-over, alpha copy,
 * channel restore and weighted fills. The tests build small uniform rasters, run one operation
 * over a rectangle, then compare pixels inside it and, in most cases, outside it. Rectangles are
 * half-open, so x1 and y1 are the first column and row left alone. Copies of a raster share tiles
 * until one is written, and the sharing test relies on that by comparing tile ids with a copy
 * taken beforehand.
 */
#include "raster/inplace.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using raster::Rect;
using raster::Rgba16;

// Source-over of one source element on one destination element.
TEST(CompositeRect, SourceOverOfOneElement) {
  struct Case {
    Rgba16 dst, src, want;
  };
  const Case cases[] = {
      {{1, 2, 3, 4000}, {9, 9, 9, 0}, {1, 2, 3, 4000}},            // alpha 0: untouched
      {{1, 2, 3, 4000}, {7, 8, 9, 65535}, {7, 8, 9, 65535}},       // opaque: bit for bit
      {{0, 0, 0, 0}, {65535, 0, 0, 32768}, {65535, 0, 0, 32768}},  // over transparent
      {{0, 65535, 0, 65535}, {65535, 0, 0, 32768}, {32768, 32767, 0, 65535}},  // over opaque
  };
  // The 1x1 source lands on the centre of a 3x3 destination. In the last case alpha 32768/65535 is
  // just over one half, so red becomes 32768 and green keeps the remaining 32767.
  for (const Case& c : cases) {
    auto dst = raster::new_rgba16(3, 3, c.dst);
    const auto src = raster::new_rgba16(1, 1, c.src);
    raster::composite_source_over(dst, Rect{0, 0, 3, 3}, src, 1, 1);
    EXPECT_EQ(dst.get(1, 1), c.want);
    EXPECT_EQ(dst.get(0, 0), c.dst);  // outside the placed source
  }
}

// The placement shifts the source; only the tiles meeting the rectangle are copied.
TEST(CompositeRect, PlacementAndSharing) {
  auto src = raster::new_rgba16(20, 1, {0, 0, 0, 65535});
  for (std::uint16_t x = 0; x < 20; ++x) src.tile_mut(0)[x] = {x, 0, 0, 65535};
  // With -10, destination column x reads source column x + 10. With 10 the source starts where the
  // rectangle ends, so no pixel changes, yet slot 0 still gets a new tile.
  for (const std::int64_t ox : {-10, 10}) {
    auto dst = raster::new_rgba16(600, 300, {500, 500, 500, 65535});
    // A uniform raster may hold one tile in several slots. Asking for write access to all six
    // slots first gives them separate tiles before the copy is taken.
    for (std::size_t s = 0; s < dst.slot_count(); ++s) dst.tile_mut(s);
    const auto before = dst;
    raster::composite_source_over(dst, Rect{0, 0, 10, 1}, src, ox, 0);
    for (std::uint64_t x = 0; x < 10; ++x) EXPECT_EQ(dst.get(x, 0)[0], ox < 0 ? x + 10 : 500) << x;
    for (std::size_t s = 0; s < dst.slot_count(); ++s)
      EXPECT_EQ(dst.tile_id(s) == before.tile_id(s), s != 0) << s;
    EXPECT_EQ(before.get(0, 0)[0], 500);  // the other holder keeps its pixels
  }
}

TEST(CompositeRect, AlphaCopyAndChannelRestore) {
  auto dst = raster::new_rgba16(2, 1, {1, 2, 3, 4});
  raster::composite_alpha_copy(dst, Rect{0, 0, 2, 1}, raster::new_rgba16(2, 1, {9, 9, 9, 1234}));
  // Alpha comes from the source, while colour turns full white whatever either raster held.
  EXPECT_EQ(dst.get(1, 0), (Rgba16{65535, 65535, 65535, 1234}));

  const auto unedited = raster::new_rgba16(4, 4, {100, 200, 300, 65535});
  const Rgba16 edit{1000, 2000, 3000, 4000};
  struct Case {
    std::array<bool, 3> flags;
    std::optional<std::uint16_t> mask;
    Rgba16 want;
  };
  // A true flag keeps the edited channel and a false one brings back the unedited value. Alpha
  // stays edited when all three flags are set; in the first case one is off, so alpha returns to
  // 65535. Mask 0 restores the pixel and 65535 keeps the edit.
  const Case cases[] = {
      {{true, false, true}, std::nullopt, {1000, 200, 3000, 65535}},
      {{true, true, true}, std::uint16_t{0}, {100, 200, 300, 65535}},
      {{true, true, true}, std::uint16_t{65535}, edit},
      {{true, true, true}, std::nullopt, edit},
  };
  for (const Case& c : cases) {
    auto edited = raster::new_rgba16(4, 4, edit);
    const auto m = raster::new_mask(4, 4, c.mask.value_or(0));
    // An empty optional must become a null pointer. Passing the zero mask built for it would
    // restore everything, as in the second case.
    raster::composite_restore(edited, unedited, Rect{0, 0, 2, 2}, c.flags, c.mask ? &m : nullptr);
    EXPECT_EQ(edited.get(1, 1), c.want);
    EXPECT_EQ(edited.get(3, 3), edit);  // outside the rectangle
  }
}

TEST(FillWeighted, ColourAndMask) {
  struct Case {
    Rgba16 pixel;
    float weight, opacity;
    std::uint16_t cover;
    Rgba16 want;
  };
  // Weight, opacity and coverage multiply: 0.5 gives alpha 32767.5, rounded to 32768. Colour is
  // not scaled by alpha, so green stays 65535 over a transparent pixel.
  const Case cases[] = {
      {{0, 0, 0, 0}, 1.0f, 1.0f, 65535, {0, 65535, 0, 65535}},
      {{65535, 0, 0, 65535}, 1.0f, 1.0f, 65535, {0, 65535, 0, 65535}},
      {{0, 0, 0, 0}, 0.5f, 1.0f, 65535, {0, 65535, 0, 32768}},
      {{0, 0, 0, 0}, 1.0f, 0.5f, 65535, {0, 65535, 0, 32768}},
      {{1, 2, 3, 4}, 0.0f, 1.0f, 65535, {1, 2, 3, 4}},  // no weight: bit for bit
      {{1, 2, 3, 4}, 1.0f, 1.0f, 0, {1, 2, 3, 4}},      // no coverage
  };
  for (const Case& c : cases) {
    auto px = raster::new_rgba16(3, 3, c.pixel);
    const auto m = raster::new_mask(3, 3, c.cover);
    raster::fill_weighted(px, Rect{0, 0, 2, 2}, raster::new_plane(3, 3, c.weight), c.opacity, &m,
                          {0.0f, 1.0f, 0.0f});
    EXPECT_EQ(px.get(1, 1), c.want);
    EXPECT_EQ(px.get(2, 2), c.pixel);
  }
  auto plane = raster::new_mask(3, 3, 1000);
  raster::fill_weighted_mask(plane, Rect{0, 0, 9, 9}, raster::new_plane(3, 3, 0.5f), 1.0f, nullptr,
                             1.0f);
  EXPECT_EQ(plane.get(2, 2), 33268);  // 1000 + 0.5 (65535 - 1000), rounded
  // The target value is 0 here, so a fill that ignored the zero weight would wipe the plane.
  raster::fill_weighted_mask(plane, Rect{0, 0, 3, 3}, raster::new_plane(3, 3, 0.0f), 1.0f, nullptr,
                             0.0f);
  EXPECT_EQ(plane.get(0, 0), 33268);
}

}  // namespace

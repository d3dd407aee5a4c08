/*
 * Tests the box reduction of masks and colour rasters, in full and for changed rectangles only.
 * Small cases have hand-worked means; larger ones compare two routes to the same result, such as
 * refreshing part of an old reduction against rebuilding it from the edited source. Tile
 * identities are compared along with the pixels, because untouched tiles must remain shared with
 * the raster they came from. Random sources depend only on a seed, so a failing case can be
 * repeated.
 */
#include "raster/resample.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "job.hpp"
#include "raster/build.hpp"
#include "raster/sample.hpp"

namespace {

using raster::Rect;
using raster::Span;

raster::MaskRaster mask_of(std::uint64_t w, std::uint64_t h,
                           const std::vector<std::uint16_t>& values) {
  // The values are row-major and must number at least w * h, as the lookup has no bounds check.
  return raster::build_tiles(w, h, std::uint16_t{0},
                             [&](std::uint64_t x, std::uint64_t y) { return values[y * w + x]; });
}

std::vector<std::uint16_t> mask_values(const raster::MaskRaster& m) {
  std::vector<std::uint16_t> out;
  for (std::uint64_t y = 0; y < m.height(); ++y)
    for (std::uint64_t x = 0; x < m.width(); ++x) out.push_back(m.get(x, y));
  return out;
}

TEST(RasterResample, MaskMeans) {
  struct Case {
    std::uint64_t w, h;
    std::vector<std::uint16_t> src;
    std::uint64_t nw, nh;
    std::vector<std::uint16_t> want;
  };
  // A destination column i averages the source columns from floor(i * ratio) up to, but not
  // including, ceil((i + 1) * ratio), each with equal weight. From 3 to 4 the ratio is 0.75, so
  // column 1 covers [0, 2) and column 2 covers [1, 3), and both give 32768. From 3 to 2 the blocks
  // [0, 2) and [1, 3) share the middle column, giving 15000 and 45000.
  const std::vector<Case> cases = {
      {2, 1, {65535, 0}, 1, 1, {32768}},  // mean 0.5, rounded
      {4,
       4,
       {65535, 65535, 0, 0, 65535, 65535, 0, 0, 65535, 65535, 0, 0, 65535, 65535, 0, 0},
       2,
       2,
       {65535, 0, 65535, 0}},
      {1, 1, {1000}, 2, 2, {1000, 1000, 1000, 1000}},
      {3, 1, {0, 65535, 0}, 4, 1, {0, 32768, 32768, 0}},  // columns 1 and 2 average two sources
      {3, 1, {0, 30000, 60000}, 2, 1, {15000, 45000}},
      {3, 2, {1, 2, 3, 4, 5, 6}, 3, 2, {1, 2, 3, 4, 5, 6}},  // same size: unchanged
  };
  for (const auto& c : cases) {
    const auto out = raster::box_downscale_mask(mask_of(c.w, c.h, c.src), c.nw, c.nh);
    ASSERT_EQ(out.width(), c.nw);
    ASSERT_EQ(out.height(), c.nh);
    EXPECT_EQ(mask_values(out), c.want) << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh;
    // Beyond the new size the output starts as 65535 and stays so.
    EXPECT_EQ(out.tile(0)[raster::MaskRaster::index_in_tile(c.nw, 0)], 65535);
    // The last element of the tile, far outside these tiny results, shows that the margin is
    // filled to its end.
    EXPECT_EQ(out.tile(0)[raster::MaskRaster::index_in_tile(255, 255)], 65535);
  }
}

TEST(RasterResample, CancelledMaskKeepsFill) {
  const auto src = raster::new_mask(300, 300, 7);
  const auto job = job::make_job();
  // Cancelling before the run starts makes the outcome certain: no part of the reduction is
  // written.
  job->request_cancel();
  const auto done = job::run_on(job, 2, [&] { return raster::box_downscale_mask(src, 280, 280); });
  EXPECT_TRUE(done.cancelled);
  // A cancelled reduction still returns a raster of the full size, holding the 65535 fill instead
  // of the source's 7. A caller has to look at the cancelled flag before using the value.
  EXPECT_EQ(done.value.get(0, 0), 65535);
  EXPECT_EQ(done.value.get(279, 279), 65535);
  EXPECT_EQ(raster::box_downscale_mask(src, 280, 280).get(279, 279), 7);
}

TEST(RasterResample, AlphaWeightedColour) {
  auto c16 = raster::new_rgba16(2, 1, {0, 0, 0, 0});
  c16.tile_mut(0)[0] = {65535, 0, 0, 65535};
  c16.tile_mut(0)[1] = {0, 0, 65535, 0};  // transparent: no colour counts
  const auto one = raster::resized(c16, 1, 1);
  // The colour is weighted by alpha, so the transparent blue adds nothing and red stays at 65535.
  // Alpha is a plain mean: 65535 / 2 = 32767.5, rounded to 32768.
  EXPECT_EQ(one.get(0, 0), (raster::Rgba16{65535, 0, 0, 32768}));

  // Equal sizes: colour (c * a) / a, unclamped, and transparent pixels become (0, 0, 0, 0).
  auto f = raster::new_rgba(3, 1, {0, 0, 0, 0});
  // Values above 1 and below 0 show that float colours are not clamped.
  f.tile_mut(0)[0] = {2.0f, -0.5f, 0.25f, 0.5f};
  f.tile_mut(0)[1] = {0.3f, 0.6f, 0.9f, 0.0f};
  f.tile_mut(0)[2] = {0.1f, 0.2f, 0.3f, 1.0f};
  const auto same = raster::resized(f, 3, 1);
  EXPECT_EQ(same.get(0, 0), (raster::Rgba{2.0f, -0.5f, 0.25f, 0.5f}));
  EXPECT_EQ(same.get(1, 0), (raster::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(same.get(2, 0), (raster::Rgba{0.1f, 0.2f, 0.3f, 1.0f}));
  // 3 -> 2: the middle pixel counts in both blocks.
  const auto two = raster::resized(f, 2, 1);
  EXPECT_FLOAT_EQ(two.get(0, 0)[0], 2.0f);  // only the first pixel has alpha
  // The first block holds alphas 0.5 and 0, mean 0.25. The second holds 0 and 1, mean 0.5, and
  // takes its colour from the last pixel alone.
  EXPECT_FLOAT_EQ(two.get(0, 0)[3], 0.25f);
  EXPECT_FLOAT_EQ(two.get(1, 0)[2], 0.3f);
  EXPECT_FLOAT_EQ(two.get(1, 0)[3], 0.5f);
}

TEST(RasterResample, MarginsStayZeroAndTransparentResultShares) {
  const auto src =
      raster::build_tiles(3, 600, raster::Rgba16{0, 0, 0, 0}, [](std::uint64_t x, std::uint64_t y) {
        // Alpha is y + 1, so no source pixel is transparent and a zero in the output can only come
        // from the margin.
        return raster::Rgba16{1000, 2000, static_cast<std::uint16_t>(x),
                              static_cast<std::uint16_t>(y + 1)};
      });
  const auto out = raster::resized(src, 2, 300);
  ASSERT_EQ(out.slot_count(), 2u);
  EXPECT_NE(out.get(1, 299)[3], 0);
  const auto& tile1 = out.tile(1);
  // Row 299 of the output is row 43 of the second tile, the last one holding pixels.
  EXPECT_EQ(tile1[raster::Rgba16Raster::index_in_tile(0, 300 - 256 - 1)][0], 1000);
  // These positions surround the pixels of the second tile: the first row below them, the tile's
  // last row, the first column to their right and the last column.
  for (const auto& [x, y] :
       {std::pair{0, 300}, std::pair{1, 511}, std::pair{2, 260}, std::pair{255, 256}})
    EXPECT_EQ(tile1[raster::Rgba16Raster::index_in_tile(x, y)], (raster::Rgba16{0, 0, 0, 0}))
        << x << "," << y;

  // The colour is nonzero but alpha is 0 throughout, so the output must be zeros, not 500s.
  const auto clear = raster::new_rgba16(600, 600, {500, 500, 500, 0});
  const auto small = raster::resized(clear, 520, 520);
  ASSERT_EQ(small.slot_count(), 9u);
  // Equal identities mean that one tile serves the nine slots, rather than nine separate tiles of
  // zeros.
  for (std::size_t s = 0; s < 9; ++s) EXPECT_EQ(small.tile_id(s), small.tile_id(0));
  EXPECT_EQ(small.get(519, 519), (raster::Rgba16{0, 0, 0, 0}));
}

// A layer's empty part is left zero without being averaged; the result is the one of the same
// pixels in tiles written to zeros, which are not known to be zero.
TEST(RasterResample, KnownZeroRowsEqualWrittenZeros) {
  auto sparse = raster::new_rgba16(1100, 900, {});
  // At the sizes below this pixel lands outside the first output tile: near column 381 for a width
  // of 700, and at row 259 for a height of 777. The first tile therefore stays empty each time.
  sparse.tile_mut(sparse.slot_of(600, 300))[raster::Rgba16Raster::index_in_tile(600, 300)] =
      raster::Rgba16{60000, 30000, 100, 40000};
  sparse.tile_mut(sparse.slot_of(1099, 899))[raster::Rgba16Raster::index_in_tile(1099, 899)] =
      raster::Rgba16{1, 2, 3, 65535};
  auto written = sparse;
  // Asking for write access is enough to lose the known-zero mark, while the pixels stay as they
  // are. That forces the second raster down the averaging path.
  for (std::size_t s = 0; s < written.slot_count(); ++s) (void)written.tile_mut(s);
  for (const auto& [w, h] : {std::pair{700, 500}, std::pair{333, 777}, std::pair{1100, 900}}) {
    const auto a = raster::resized(sparse, w, h), b = raster::resized(written, w, h);
    for (std::uint64_t y = 0; y < a.height(); ++y)
      for (std::uint64_t x = 0; x < a.width(); ++x)
        ASSERT_EQ(a.get(x, y), b.get(x, y)) << w << "x" << h << " at " << x << "," << y;
    // Both give their empty tiles the one zero tile.
    EXPECT_TRUE(a.tile(0).known_zero());
    EXPECT_EQ(a.tile_id(0), b.tile_id(0));
  }
}

TEST(RasterResampleDeath, EmptySourceIsAnError) {
  // A source without pixels has nothing to average, so asking for a 2 x 2 result ends the process
  // with a message. One empty side is enough.
  EXPECT_DEATH((void)raster::resized(raster::new_rgba16(0, 5, {}), 2, 2), "without pixels");
  EXPECT_DEATH((void)raster::box_downscale_mask(raster::new_mask(5, 0, 0), 2, 2), "without pixels");
  // Zero to zero is allowed and returns an empty raster.
  EXPECT_EQ(raster::resized(raster::new_rgba(0, 0, {}), 0, 0).width(), 0u);
}

// A cheap seeded hash of a position (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t z) {
  // Unsigned arithmetic wraps on overflow, which the mixing relies on.
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A random element from 64 random bits, about one in eight colour elements fully transparent.
template <class T>
T random_elem(std::uint64_t bits) {
  // Cuts the 64 bits into four 16-bit lanes, lane 0 being the lowest.
  const auto part = [&](int i) { return static_cast<std::uint16_t>(bits >> (16 * i)); };
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    return part(0);
  } else {
    // Alphas divisible by 8 become 0, so the transparent-pixel rule is exercised among ordinary
    // pixels.
    return T{part(0), part(1), part(2), static_cast<std::uint16_t>(part(3) % 8 == 0 ? 0 : part(3))};
  }
}

template <class T>
raster::Raster<T> resize_any(const raster::Raster<T>& src, std::uint64_t w, std::uint64_t h) {
  // Chosen at compile time, so the branch that does not suit the element type is never
  // instantiated.
  if constexpr (std::is_same_v<T, std::uint16_t>)
    return raster::box_downscale_mask(src, w, h);
  else
    return raster::resized(src, w, h);
}

// Destination slots holding a pixel whose block meets one of the source rectangles.
template <class T>
std::set<std::size_t> slots_reached(const raster::Raster<T>& src, const raster::Raster<T>& dst,
                                    const std::vector<Rect>& rects) {
  // Column spans come ready-made from the split, while a row's span is worked out as it is needed.
  const auto split = raster::split_range(src.width(), src.height(), dst.width(), dst.height());
  std::set<std::size_t> out;
  for (std::uint64_t y = 0; y < dst.height(); ++y) {
    const Span ys = raster::span_at(y, split.ratio, src.height());
    for (std::uint64_t x = 0; x < dst.width(); ++x) {
      const Span xs = split.spans[x];
      // Spans and rectangles are half-open, so touching edges do not count as meeting: a span
      // ending at 256 misses a rectangle starting there.
      for (const Rect& r : rects)
        if (xs.start < r.x1 && xs.end > r.x0 && ys.start < r.y1 && ys.end > r.y0)
          out.insert(dst.slot_of(x, y));
    }
  }
  return out;
}

template <class T>
void refresh_matches_rebuild(std::uint64_t sw, std::uint64_t sh, std::uint64_t w, std::uint64_t h,
                             unsigned seed) {
  std::mt19937 rng(seed);
  // The shifted seed sits above the bits used by the pixel index, so different positions and seeds
  // never hash the same input.
  auto src = raster::build_tiles(sw, sh, T{}, [&](std::uint64_t x, std::uint64_t y) {
    return random_elem<T>(mix((static_cast<std::uint64_t>(seed) << 40) ^ (y * sw + x)));
  });
  const auto before = resize_any(src, w, h);

  // Change a few random source tiles, as an edit would.
  std::vector<Rect> rects;
  for (int k = 0; k < 3; ++k) {
    // The same slot may be drawn twice. That is harmless: the later values win, and the list
    // merely holds a duplicate rectangle.
    const std::size_t slot = rng() % src.slot_count();
    for (auto& e : src.tile_mut(slot)) e = random_elem<T>(mix(rng()));
    // Edge tiles are clipped to the raster. With a width of 1000 the last column of tiles starts
    // at 768 and its rectangle ends at 1000, not 1024.
    const std::uint64_t x0 = src.slot_x0(slot), y0 = src.slot_y0(slot);
    rects.push_back({x0, y0, std::min(x0 + 256, sw), std::min(y0 + 256, sh)});
  }
  auto refreshed = before;  // shares every tile of the previous reduction
  // The source must already hold the edits. A block that straddles a rectangle's border has to be
  // averaged whole, including its unchanged pixels, or it would differ from the rebuild.
  raster::downscale_rects(src, refreshed, rects);
  const auto rebuilt = resize_any(src, w, h);

  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      ASSERT_EQ(refreshed.get(x, y), rebuilt.get(x, y))
          << "at " << x << "," << y << " seed " << seed;
  const auto reached = slots_reached(src, refreshed, rects);
  std::size_t changed = 0;
  for (std::size_t s = 0; s < refreshed.slot_count(); ++s) {
    // A slot that no changed block reaches must keep its very tile, not just equal pixels. Reached
    // slots are not required to change individually, only at least one overall.
    if (!reached.contains(s)) {
      EXPECT_EQ(refreshed.tile_id(s), before.tile_id(s)) << "slot " << s;
    }
    changed += refreshed.tile_id(s) != before.tile_id(s);
  }
  EXPECT_GT(changed, 0u);
}

TEST(RasterResample, RefreshEqualsRebuild) {
  // The sizes give ratios that are not whole numbers, such as 1000 / 700, so neighbouring blocks
  // share source pixels and an edit can reach past the rectangle's scaled edge.
  for (unsigned seed = 1; seed <= 3; ++seed) {
    refresh_matches_rebuild<raster::Rgba16>(1000, 760, 700, 600, seed);
    refresh_matches_rebuild<raster::Rgba16>(1000, 760, 333, 250, seed);
    refresh_matches_rebuild<std::uint16_t>(1000, 760, 700, 530, seed);
    refresh_matches_rebuild<std::uint16_t>(900, 700, 301, 299, seed);
  }
}

TEST(RasterResample, RefreshOutsideChangesNothing) {
  const auto src = raster::new_rgba16(1000, 800, {1, 2, 3, 65535});
  // The old reduction holds 9s while the source holds 1, 2, 3, so a pixel refreshed by mistake
  // would show.
  auto dst = raster::resized(raster::new_rgba16(1000, 800, {9, 9, 9, 9}), 400, 300);
  const auto ids = [](const raster::Rgba16Raster& r) {
    std::vector<std::uint64_t> v;
    for (std::size_t s = 0; s < r.slot_count(); ++s) v.push_back(r.tile_id(s));
    return v;
  };
  const auto before = ids(dst);
  // The first rectangle starts exactly at the right edge, the second lies below the last row, and
  // the third has no width.
  const std::vector<Rect> outside = {{1000, 0, 1256, 256}, {0, 900, 256, 1000}, {5, 5, 5, 9}};
  raster::downscale_rects(src, dst, outside);
  EXPECT_EQ(ids(dst), before);
  EXPECT_EQ(dst.get(0, 0), (raster::Rgba16{9, 9, 9, 9}));

  // One rectangle: only the pixels it maps to change, and only their tile is copied.
  const auto previous = dst;
  const std::vector<Rect> one = {{0, 0, 256, 256}};
  // A brush segment's patch on the interface thread: the pool is not woken for one tile.
  const std::uint64_t loops = job::loops_started_here();
  raster::downscale_rects(src, dst, one);
  EXPECT_EQ(job::loops_started_here(), loops);
  EXPECT_EQ(dst.get(0, 0), (raster::Rgba16{1, 2, 3, 65535}));
  // The ratio is 1000 / 400 = 2.5. Column 102 covers [255, 258) and still meets the rectangle, so
  // it is the last one to change.
  EXPECT_EQ(dst.get(103, 0), (raster::Rgba16{9, 9, 9, 9}));  // span [257, 260): untouched
  EXPECT_NE(dst.tile_id(0), before[0]);
  // The copy shared its tiles with dst, so the refresh had to write to a new first tile and leave
  // the shared one alone.
  EXPECT_EQ(previous.get(0, 0), (raster::Rgba16{9, 9, 9, 9}));
  for (std::size_t s = 1; s < dst.slot_count(); ++s) EXPECT_EQ(dst.tile_id(s), before[s]);
}

}  // namespace

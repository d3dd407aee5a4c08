/*
 * Checks the per-tile maps: gray and CMYK conversions, coverage planes, and maps that may leave a
 * tile alone. Colour conversions take a transform over packed floats, and small fakes stand in for
 * a real engine. Tile ids and call counters show that a shared tile is converted once and its
 * result shared again. In the CMY and K rasters the lanes hold 1 minus the ink, so 1 means no ink,
 * and alpha travels beside them unchanged.
 */
#include "raster/map.hpp"

#include <gtest/gtest.h>

#include "tile_ids.hpp"

#include <atomic>
#include <cmath>
#include <limits>

namespace {

using raster::Rgba;
using raster::Rgba16;
using raster::TileBuf;

constexpr float kMapNaN = std::numeric_limits<float>::quiet_NaN();

// A stand-in CMYK engine: RGB = (1 - c)(1 - k) per channel, and back with no black generation.
bool fake_to_rgb(std::span<const float> in, std::span<float> out, std::size_t n) {
  // Input has four floats per pixel and output three. With c and k both 0.5, the channel is 0.5 *
  // 0.5 = 0.25.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      out[3 * i + c] = (1.0f - in[4 * i + c]) * (1.0f - in[4 * i + 3]);
  return true;
}
bool fake_to_cmyk(std::span<const float> in, std::span<float> out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[4 * i + c] = 1.0f - in[3 * i + c];
    // The constant black gives the K plane a value the tests can recognise: ink 0.25 is stored as
    // lane 0.75.
    out[4 * i + 3] = 0.25f;
  }
  return true;
}
bool failing(std::span<const float>, std::span<float>, std::size_t) {
  // Reports failure without touching the output, so the caller has to supply the result.
  return false;
}

TEST(RasterMap, MemoRunsOncePerDistinctTileOrPair) {
  // One shared tile in six slots: one call, one result tile everywhere.
  std::atomic<int> calls{0};
  const auto one = raster::new_rgba(768, 512, {0.5f, 0.5f, 0.5f, 1.0f});
  const auto mapped = raster::map_tiles_memo(one, static_cast<const raster::RgbaRaster*>(nullptr),
                                             [&](const TileBuf<Rgba>& t, const TileBuf<Rgba>*) {
                                               ++calls;
                                               return raster::gray_from_luminosity(t);
                                             });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(mapped.width(), 768u);
  for (std::size_t s = 1; s < 6; ++s) EXPECT_EQ(mapped.tile_id(s), mapped.tile_id(0));

  // The same CMY tile over two different K tiles: two calls; equal pairs share their result.
  const auto cmy = raster::new_rgba(768, 256, {1.0f, 0.5f, 1.0f, 1.0f});
  auto k = raster::new_rgba(768, 256, {1.0f, 1.0f, 1.0f, 1.0f});
  // Writing to slot 2 detaches it from the tile that slots 0 and 1 go on sharing, which leaves two
  // distinct pairs of CMY and K tiles.
  k.tile_mut(2)[0] = {0.5f, 0.5f, 0.5f, 1.0f};
  calls = 0;
  const auto rgb =
      raster::map_tiles_memo(cmy, &k, [&](const TileBuf<Rgba>& c, const TileBuf<Rgba>* kt) {
        ++calls;
        return raster::cmyk_to_rgb_tile(c, kt, fake_to_rgb);
      });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rgb.tile_id(0), rgb.tile_id(1));
  EXPECT_NE(rgb.tile_id(0), rgb.tile_id(2));
  EXPECT_EQ(rgb.get(0, 0), (Rgba{1.0f, 0.5f, 1.0f, 1.0f}));
  // Column 512 is the first pixel of slot 2. Its K lane 0.5 halves the colour, so 1 becomes 0.5
  // and 0.5 becomes 0.25. The next pixel has K lane 1 and passes unchanged.
  EXPECT_EQ(rgb.get(512, 0), (Rgba{0.5f, 0.25f, 0.5f, 1.0f}));
  EXPECT_EQ(rgb.get(513, 0), (Rgba{1.0f, 0.5f, 1.0f, 1.0f}));
}

TEST(RasterMap, KPlaneOfAnotherSizeIsIgnored) {
  auto cmy = raster::new_rgba16(300, 10, {65535, 0, 32768, 40000});
  cmy.tile_mut(1)[5] = {0, 0, 0, 7};
  // At 299 columns this plane has two tiles, just like the 300-column image, so the sizes must be
  // compared in pixels and not in tiles. Its zero lanes mean full black, which would show at once
  // if they were used.
  const auto narrow = raster::new_rgba16(299, 10, {0, 0, 0, 65535});
  const auto with = raster::cmyk_to_rgb_rgba16(cmy, &narrow, fake_to_rgb);
  const auto without = raster::cmyk_to_rgb_rgba16(cmy, nullptr, fake_to_rgb);
  EXPECT_EQ(with.width(), 300u);
  EXPECT_EQ(with.height(), 10u);
  EXPECT_EQ(with.tiles_x(), 2u);
  for (std::uint64_t x : {0u, 261u, 299u}) {
    EXPECT_EQ(with.get(x, 0), without.get(x, 0));
  }
  EXPECT_EQ(with.get(0, 0), (Rgba16{65535, 0, 32768, 40000}));
  EXPECT_EQ(with.get(261, 0), (Rgba16{0, 0, 0, 7}));
}

TEST(RasterMap, RgbToCmykKeepsAlphaAndFailuresMeanNoInk) {
  // All 65,536 alpha values survive the 16-bit split exactly.
  auto rgb = raster::new_rgba16(256, 256, {0, 0, 0, 0});
  auto t = rgb.tile_mut(0);
  // A tile has 65,536 pixels, so alpha and red each take every 16-bit value once. Red must survive
  // too: the fake turns it into ink 1 - r, and the lane stores 1 minus that.
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i)
    t[i] = {static_cast<std::uint16_t>(i), 65535, 0, static_cast<std::uint16_t>(i)};
  const auto [c16, k16] = raster::map_tiles_memo_rgb(rgb, fake_to_cmyk);
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
    ASSERT_EQ(c16.tile(0)[i][3], i);
    ASSERT_EQ(k16.tile(0)[i][3], i);
    ASSERT_EQ(c16.tile(0)[i][0], i);
  }
  // Lane 0.75 times 65535 is 49151.25, which rounds to 49151.
  EXPECT_EQ(k16.tile(0)[9][0], 49151);  // 1 - 0.25

  // Floats keep alpha unchanged and store the values unclamped.
  const auto f = raster::new_rgba(300, 10, {1.5f, -0.25f, 0.5f, 1.7f});
  const auto [cf, kf] = raster::map_tiles_memo_rgb(f, fake_to_cmyk);
  // Red 1.5 becomes ink -0.5 and then lane 1.5 again; a clamp on the way would have returned 1.
  EXPECT_EQ(cf.get(299, 9), (Rgba{1.5f, -0.25f, 0.5f, 1.7f}));
  EXPECT_EQ(kf.get(0, 0), (Rgba{0.75f, 0.75f, 0.75f, 1.7f}));
  EXPECT_EQ(cf.tiles_x(), 2u);
  EXPECT_EQ(cf.tile_id(0), cf.tile_id(1));  // uniform tiles shared at the end

  // A failing or missing transform: no ink anywhere (CMY and K lanes 1), alpha kept.
  for (const raster::PixelTransform& bad :
       {raster::PixelTransform(failing), raster::PixelTransform()}) {
    const auto [cb, kb] = raster::map_tiles_memo_rgb(f, bad);
    EXPECT_EQ(cb.get(3, 3), (Rgba{1, 1, 1, 1.7f}));
    EXPECT_EQ(kb.get(3, 3), (Rgba{1, 1, 1, 1.7f}));
    // The way back leaves black, alpha kept.
    EXPECT_EQ(raster::cmyk_to_rgb_rgba(cb, &kb, bad).get(0, 0), (Rgba{0, 0, 0, 1.7f}));
  }
}

TEST(RasterMap, CoveragePlanes) {
  auto comp = raster::new_rgba(300, 1, {1, 1, 1, 1});
  auto t = comp.tile_mut(0);
  // Three special pixels: visible colour with zero alpha, a NaN channel, and half alpha over three
  // different lanes. The first two must give coverage 0.
  t[1] = {0.2f, 0.7f, 0.9f, 0.0f};
  t[2] = {kMapNaN, 1.0f, 1.0f, 1.0f};
  t[3] = {0.1f, 0.4f, 0.8f, 0.5f};
  const auto lum = raster::luminosity_coverage(comp);
  EXPECT_EQ(lum.get(0, 0), 65535);
  EXPECT_EQ(lum.get(1, 0), 0);
  EXPECT_EQ(lum.get(2, 0), 0);
  EXPECT_EQ(lum.get(299, 0), 65535);

  const auto k = raster::new_rgba(300, 1, {0.25f, 0, 0, 1});
  // Without a K plane, channel 3 yields 0.8, here the largest colour lane, times alpha 0.5. With a
  // matching plane it takes that plane's first lane, 0.25, still times the alpha of comp. A plane
  // of another width counts as none.
  EXPECT_EQ(raster::channel_coverage(comp, nullptr, 3).get(3, 0), num::quant16(0.8f * 0.5f));
  EXPECT_EQ(raster::channel_coverage(comp, &k, 1).get(3, 0), num::quant16(0.4f * 0.5f));
  EXPECT_EQ(raster::channel_coverage(comp, &k, 3).get(3, 0), num::quant16(0.25f * 0.5f));
  const auto narrow = raster::new_rgba(299, 1, {0.25f, 0, 0, 1});
  EXPECT_EQ(raster::channel_coverage(comp, &narrow, 3).get(3, 0), num::quant16(0.8f * 0.5f));
}

TEST(RasterMap, ChangedTilesShareWhatDidNotChange) {
  // Slots 0, 2 and 4 share a tile with one pixel the map changes; 1, 3 and 5 share another.
  auto odd = raster::new_rgba(256, 256, {0.5f, 0.5f, 0.5f, 1.0f});
  odd.tile_mut(0)[5] = {2.0f, 0.5f, 0.5f, 1.0f};
  auto src = raster::new_rgba(768, 512, {0.5f, 0.5f, 0.5f, 1.0f});
  // Storing the same handle in three slots makes them share one tile, so the map has two distinct
  // tiles to visit instead of six.
  for (std::size_t s : {0u, 2u, 4u}) src.set_tile_handle(s, odd.tile_handle(0));
  std::atomic<int> calls{0};
  // Returning nullopt keeps the source tile, and returning a writer replaces it.
  const auto clamp_red = [&](const TileBuf<Rgba>& tile) -> std::optional<raster::TileWriter<Rgba>> {
    ++calls;
    for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
      if (tile[i][0] > 1.0f) {
        auto w = raster::TileWriter<Rgba>::for_overwrite();
        // The writer becomes the whole new tile, so all pixels are copied before the single red
        // value is lowered.
        std::copy(tile.elems().begin(), tile.elems().end(), w.elems().begin());
        w[i][0] = 1.0f;
        return w;
      }
    }
    return std::nullopt;
  };
  const auto out = raster::map_changed_tiles(src, clamp_red);
  EXPECT_EQ(calls, 2);
  const auto before = ids(src), after = ids(out);
  EXPECT_NE(after[0], before[0]);
  // Slots that shared a changed tile share its replacement as well; a copy per slot would lose the
  // saving.
  EXPECT_EQ(after[2], after[0]);
  EXPECT_EQ(after[4], after[0]);
  for (std::size_t s : {1u, 3u, 5u}) EXPECT_EQ(after[s], before[s]);
  EXPECT_EQ(out.get(5, 0)[0], 1.0f);
  EXPECT_EQ(src.get(5, 0)[0], 2.0f);

  // An identity map keeps every tile.
  const auto same = raster::map_changed_tiles(
      src,
      [](const TileBuf<Rgba>&) -> std::optional<raster::TileWriter<Rgba>> { return std::nullopt; });
  EXPECT_EQ(ids(same), before);
}

}  // namespace

#include "liquify/render.hpp"

#include <gtest/gtest.h>

namespace {

// A 40 x 40 opaque layer whose red rises by 1000 a column.
raster::Rgba16Raster ramp() {
  auto r = raster::new_rgba16(40, 40, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < 40; ++y)
    for (std::uint64_t x = 0; x < 40; ++x)
      r.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x * 1000), 500, 700, 65535};
  return r;
}

// A field at half the layer's size, zero but for one vector at field pixel (10, 10).
liquify::Field half_field(std::array<float, 2> v) {
  liquify::Field f;
  f.width = 20;
  f.vectors.assign(400, {0.0f, 0.0f});
  f.vectors[10 * 20 + 10] = v;
  return f;
}

TEST(LiquifyRender, ScaledFieldWarpsOnlyItsRectangle) {
  const auto layer = ramp();
  const auto out = liquify::apply_to_layer(half_field({0.5f, 0.0f}), layer);
  // Pixel (20, 20) interpolates (0.28125, 0) and reads the layer at (21.0625, 20.5).
  EXPECT_NEAR(out.get(20, 20)[0], 20562.5, 1.0);
  EXPECT_EQ(out.get(20, 20)[1], 500);
  // Outside x 18..24 (and y likewise) nothing moves.
  for (const auto& [x, y] : {std::pair{17, 20}, {24, 20}, {20, 17}, {20, 24}})
    EXPECT_EQ(out.get(x, y), layer.get(x, y)) << x << "," << y;
}

TEST(LiquifyRender, EdgeSamplesStayInside) {
  const auto layer = ramp();
  liquify::Field f;
  f.width = 40;
  f.vectors.assign(1600, {0.0f, 0.0f});
  f.vectors[5 * 40 + 39] = {30.0f, 0.0f};  // far past the right edge
  const auto out = liquify::apply_to_layer(f, layer);
  EXPECT_EQ(out.get(39, 5), layer.get(39, 5));
}

TEST(LiquifyRender, AThinTraceOfCoverageIsTransparent) {
  // One pixel of the faintest alpha in a clear layer: a sample a fifth of a pixel off it holds
  // coverage under 1e-6, which is nothing, colour included.
  auto layer = raster::new_rgba16(8, 8, {0, 0, 0, 0});
  layer.tile_mut(0)[raster::Rgba16Raster::index_in_tile(4, 4)] = {60000, 30000, 10000, 1};
  liquify::Field f;
  f.width = 8;
  f.vectors.assign(64, {0.0f, 0.0f});
  f.vectors[3 * 8 + 3] = {0.2f, 0.25f};
  EXPECT_EQ(liquify::apply_to_layer(f, layer).get(3, 3), (raster::Rgba16{0, 0, 0, 0}));
}

TEST(LiquifyRender, ChannelsAndSelectionLimitTheChange) {
  const auto layer = ramp();
  liquify::CommitRequest r;
  r.field.width = 40;
  r.field.vectors.assign(1600, {0.0f, 0.0f});
  r.field.vectors[3 * 40 + 3] = {2.0f, 0.0f};
  r.pixels = layer;
  r.channels = {false, true, true};  // red not chosen: nothing shows
  auto out = liquify::render_full(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels.get(3, 3), layer.get(3, 3));
  EXPECT_FALSE(out->k_plane);
  // Half covered: the mean of the unwarped and warped values.
  r.channels = {true, true, true};
  r.selection = raster::new_mask(40, 40, 32768);
  out = liquify::render_full(r);
  EXPECT_NEAR(out->pixels.get(3, 3)[0], (3000 + 5000) / 2.0, 1.0);
  r.pixels.reset();
  EXPECT_FALSE(liquify::render_full(r));
}

// Black alone over a layer with a transparent edge: the black plane keeps the layer's alpha,
// which comes back unwarped, rather than its own warped alpha showing as hidden ink.
TEST(LiquifyRender, BlackAloneKeepsTheLayersAlphaInTheBlackPlane) {
  auto layer = raster::new_rgba16(40, 40, {65535, 65535, 65535, 65535});
  for (std::uint64_t y = 0; y < 40; ++y)
    for (std::uint64_t x = 0; x < 4; ++x)
      layer.tile_mut(layer.slot_of(x, y))[layer.index_in_tile(x, y)] = {65535, 65535, 65535, 0};
  liquify::CommitRequest r;
  r.field.width = 40;
  r.field.vectors.assign(1600, {0.0f, 0.0f});
  r.field.vectors[3 * 40 + 5] = {-3.0f, 0.0f};  // samples from the transparent edge
  r.field.vectors[3 * 40 + 2] = {4.0f, 0.0f};   // samples from the opaque inside
  r.pixels = layer;
  r.k_plane = layer;
  r.channels = {false, false, false};
  const auto out = liquify::render_full(r);
  ASSERT_TRUE(out && out->k_plane);
  for (const std::uint64_t x : {2u, 5u})
    EXPECT_EQ(out->k_plane->get(x, 3)[3], layer.get(x, 3)[3]) << x;
}

TEST(LiquifyRender, StillFieldSharesEveryTile) {
  const auto layer = ramp();
  const auto out = liquify::apply_to_layer(half_field({0.00005f, 0.0f}), layer);
  EXPECT_EQ(out.tile_id(0), layer.tile_id(0));
  EXPECT_FALSE(half_field({0.0099f, -0.0099f}).moves(0.01f));
  EXPECT_TRUE(half_field({0.0f, -0.01f}).moves(0.01f));
}

}  // namespace

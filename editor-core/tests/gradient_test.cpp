#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "color.hpp"
#include "gradient/render.hpp"
#include "gradient/sample.hpp"
#include "num.hpp"
#include "tile_ids.hpp"

namespace {

using gradient::Gradient;
using gradient::GradientLine;
using gradient::GradientParams;

Gradient two_stops(std::array<float, 3> a, std::array<float, 3> b, std::uint8_t interp,
                   float midpoint = 0.5f) {
  return Gradient{{{0.0f, a[0], a[1], a[2], midpoint}, {1.0f, b[0], b[1], b[2], 0.5f}},
                  {{0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}},
                  interp};
}

TEST(GradientSample, BlackToWhiteHalfWayByMixingRule) {
  struct Case {
    std::uint8_t interp;
    float want;
  };
  // Classic mixes the stored values, Linear light the light (linear 0.5), Perceptual Oklab
  // lightness 0.5 (linear 0.125); any number above 2 mixes as Classic.
  const Case cases[] = {{2, 0.5f}, {1, 0.735357f}, {0, 0.388572f}, {9, 0.5f}};
  for (const auto& c : cases) {
    const auto s = two_stops({0, 0, 0}, {1, 1, 1}, c.interp).sample(0.5f);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(s[ch], c.want, 2e-4f) << int(c.interp);
    EXPECT_EQ(s[3], 1.0f);
  }
}

TEST(GradientSample, MidpointsShapeTheSegment) {
  struct Case {
    float midpoint, pos, want;
  };
  const Case cases[] = {
      {0.5f, 0.3f, 0.3f},  // a straight mix
      {0.25f, 0.25f, 0.5f}, {0.05f, 0.05f, 0.5f},
      {0.01f, 0.05f, 0.5f},                        // 0.05 and below act as 0.05
      {0.95f, 0.95f, 0.5f}, {0.96f, 0.95f, 0.5f},  // above 0.95 acts as 0.95
      {1.0f, 0.95f, 0.5f},
  };
  for (const auto& c : cases) {
    const Gradient g = two_stops({0, 0, 0}, {1, 1, 1}, 2, c.midpoint).normalized();
    EXPECT_NEAR(g.sample(c.pos)[0], c.want, 1e-5f) << c.midpoint << " at " << c.pos;
  }
  // Opacity stops keep their own midpoints; no clamping of the mix.
  Gradient g = two_stops({0, 0, 0}, {1, 1, 1}, 2);
  g.alphas = {{0.0f, 1.0f, 0.25f}, {1.0f, 0.0f, 0.5f}};
  EXPECT_NEAR(g.sample(0.25f)[3], 0.5f, 1e-5f);
}

TEST(GradientSample, StopsEndsEdgesAndEqualColours) {
  // One stop of each kind: that colour and opacity everywhere.
  const Gradient one{{{0.4f, 0.1f, 0.2f, 0.3f, 0.5f}}, {{0.7f, 0.6f, 0.5f}}, 0};
  for (float pos : {-1.0f, 0.0f, 0.4f, 0.9f, 3.0f})
    EXPECT_EQ(one.sample(pos), (gradient::Rgba{0.1f, 0.2f, 0.3f, 0.6f}));
  // Before the first stop and beyond the last: their values.
  Gradient g{{{0.2f, 0.1f, 0.1f, 0.1f, 0.5f}, {0.8f, 0.9f, 0.8f, 0.7f, 0.5f}},
             {{0.2f, 0.3f, 0.5f}, {0.8f, 0.9f, 0.5f}},
             0};
  EXPECT_EQ(g.sample(0.1f), (gradient::Rgba{0.1f, 0.1f, 0.1f, 0.3f}));
  EXPECT_EQ(g.sample(0.95f), (gradient::Rgba{0.9f, 0.8f, 0.7f, 0.9f}));
  // Two stops sharing a position make a hard edge; the position itself gets the right-hand stop of
  // the first segment that ends there.
  const Gradient edge{{{0.0f, 0.0f, 0.0f, 0.0f, 0.5f},
                       {0.5f, 0.2f, 0.2f, 0.2f, 0.5f},
                       {0.5f, 0.8f, 0.8f, 0.8f, 0.5f},
                       {1.0f, 1.0f, 1.0f, 1.0f, 0.5f}},
                      {{0.0f, 1.0f, 0.5f}},
                      2};
  EXPECT_EQ(edge.sample(0.5f)[0], 0.2f);
  EXPECT_GT(edge.sample(0.5001f)[0], 0.79f);
  // Equal neighbours come back exactly in every mixing rule.
  for (std::uint8_t interp : {0, 1, 2}) {
    const auto s = two_stops({0.3f, 0.61f, 0.97f}, {0.3f, 0.61f, 0.97f}, interp).sample(0.37f);
    EXPECT_EQ(s, (gradient::Rgba{0.3f, 0.61f, 0.97f, 1.0f})) << int(interp);
  }
}

TEST(GradientSample, TablesRunFromPositionZeroToExactlyOne) {
  const Gradient g = two_stops({1, 0, 0}, {0, 0, 1}, 0);
  const auto samples = gradient::sample_colors(g);
  ASSERT_EQ(samples.size(), gradient::TABLE_LEN);
  EXPECT_EQ(samples.front(), g.sample(0.0f));
  EXPECT_EQ(samples.back(), g.sample(1.0f));
  EXPECT_EQ(samples[1000], g.sample(1000.0f / 4095.0f));
  EXPECT_EQ(color::srgb_encode_table().back(), 0.99999994f);
  // Gray documents hold one encoded value in all three channels; without transparency every
  // alpha is 1.
  Gradient clear = g;
  clear.alphas = {{0.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.5f}};
  const auto gray =
      gradient::make_sampled(clear, color::ColorMode::Gray, color::WorkingSpace::Srgb, false);
  EXPECT_EQ(gray.colors[2000][0], gray.colors[2000][1]);
  EXPECT_EQ(gray.alpha.back(), 1.0f);
  EXPECT_TRUE(gray.k.empty());
  const auto with =
      gradient::make_sampled(clear, color::ColorMode::Rgb, color::WorkingSpace::Srgb, true);
  EXPECT_EQ(with.alpha.back(), 0.0f);
  EXPECT_NEAR(with.luminance.front(), 0.2126f, 1e-6f);
  const auto cmyk =
      gradient::make_sampled(clear, color::ColorMode::Cmyk, color::WorkingSpace::Srgb, true);
  EXPECT_EQ(cmyk.k.size(), gradient::TABLE_LEN);
}

TEST(GradientRender, PositionByShape) {
  using gradient::Shape;
  struct Case {
    Shape shape;
    float ratio;
    bool reverse;
    float px, py, want;
  };
  // The line runs from (10, 10) to (20, 10): length 10, pointing right.
  const Case cases[] = {
      {Shape::Linear, 1, false, 5, 10, 0.0f},  // behind the start
      {Shape::Linear, 1, false, 15, 40, 0.5f},
      {Shape::Linear, 1, false, 30, 10, 1.0f},  // beyond the end
      {Shape::Linear, 1, true, 12, 10, 0.8f},
      {Shape::Reflected, 1, false, 6, 10, 0.4f},
      {Shape::Radial, 1, false, 10, 16, 0.6f},  // circles of radius |N|
      {Shape::Radial, 0.5f, false, 10, 13, 0.6f},
      {Shape::Radial, 0.001f, false, 10, 10.05f, 0.5f},  // ratios below 0.01 act as 0.01
      {Shape::Diamond, 1, false, 14, 17, 0.7f},
      {Shape::Angle, 1, false, 10, 15, 0.25f},  // straight down, clockwise on screen
      {Shape::Angle, 1, false, 5, 10, 0.5f},
      {Shape::Angle, 1, false, 10, 5, 0.75f},
      {Shape::Angle, 1, false, 15, 10, 1.0f},  // the ray along the line
  };
  for (const auto& c : cases) {
    const GradientLine line{
        {10, 10}, {20, 10}, c.ratio, static_cast<std::uint8_t>(c.shape), c.reverse};
    EXPECT_NEAR(gradient::position(line, c.px, c.py), c.want, 1e-5f)
        << int(c.shape) << " at " << c.px << "," << c.py;
  }
  // Ends closer than 0.001 pixel: position 1 for every shape, 0 reversed.
  for (std::uint8_t shape = 0; shape < 5; ++shape) {
    EXPECT_EQ(gradient::position({{3, 3}, {3.0005f, 3}, 1, shape, false}, 50, 9), 1.0f);
    EXPECT_EQ(gradient::position({{3, 3}, {3.0005f, 3}, 1, shape, true}, 50, 9), 0.0f);
  }
}

raster::Rgba16Raster filled(std::uint64_t w, std::uint64_t h, raster::Rgba16 v) {
  return raster::Rgba16Raster::make(w, h, v).value();
}

TEST(GradientRender, OpaqueNormalTakesTheTableAndOpacityZeroSharesEveryTile) {
  const auto s = gradient::make_sampled(two_stops({0, 0, 0}, {1, 1, 1}, 2), color::ColorMode::Rgb,
                                        color::WorkingSpace::Srgb, true);
  const auto target = filled(300, 20, {1000, 2000, 3000, 65535});
  const GradientLine line{{0, 0}, {300, 0}, 1, 0, false};
  GradientParams p{1.0f, 0, true, false};
  const auto out = gradient::tile_kernel(target, p, nullptr, s, line, 1.0f);
  // Pixel 150's centre lies at t = 150.5 / 300; Classic black to white is t itself.
  const float t = 150.5f / 300.0f;
  const auto want = static_cast<std::uint16_t>(std::clamp(t, 0.0f, 1.0f) * 65535.0f + 0.5f);
  EXPECT_NEAR(out.get(150, 7)[0], want, 1);
  EXPECT_EQ(out.get(150, 7)[3], 65535);
  EXPECT_NEAR(out.get(299, 19)[0], 299.5f / 300.0f * 65535.0f, 1.0f);
  p.opacity = 0.0f;
  EXPECT_EQ(ids(gradient::tile_kernel(target, p, nullptr, s, line, 1.0f)), ids(target));
  // Over a transparent backdrop the mode does nothing: source colour, alpha = amount x alpha.
  const auto clear = filled(10, 10, {9, 9, 9, 0});
  const GradientParams half{0.5f, 2, true, false};
  const GradientLine flat{{0, 0}, {0, 0}, 1, 0, false};  // every pixel at position 1: white
  const auto o = gradient::tile_kernel(clear, half, nullptr, s, flat, 1.0f);
  EXPECT_EQ(o.get(3, 3), (raster::Rgba16{65535, 65535, 65535, 32768}));
}

TEST(GradientRender, SelectionSharesEmptyTilesAndScalesTheAmount) {
  const auto s = gradient::make_sampled(two_stops({1, 1, 1}, {1, 1, 1}, 2), color::ColorMode::Rgb,
                                        color::WorkingSpace::Srgb, true);
  const auto target = filled(512, 256, {0, 0, 0, 65535});
  auto sel = raster::MaskRaster::make(512, 256, 0).value();
  sel.tile_mut(1)[0] = 65535;  // (256, 0) fully selected
  sel.tile_mut(1)[1] = 32768;  // (257, 0) half
  const auto out =
      gradient::tile_kernel(target, {1.0f, 0, true, false}, &sel, s, {{0, 0}, {9, 0}}, 1.0f);
  EXPECT_EQ(out.tile_id(0), target.tile_id(0));
  EXPECT_NE(out.tile_id(1), target.tile_id(1));
  EXPECT_EQ(out.get(256, 0)[0], 65535);
  EXPECT_NEAR(out.get(257, 0)[0], 32768, 1);
  EXPECT_EQ(out.get(258, 0)[0], 0);
  // A selection of another size is ignored: the whole target is painted.
  const auto small = raster::MaskRaster::make(10, 10, 0).value();
  const auto all =
      gradient::tile_kernel(target, {1.0f, 0, true, false}, &small, s, {{0, 0}, {9, 0}}, 1.0f);
  EXPECT_EQ(all.get(5, 5)[0], 65535);
}

// A gradient of the black channel alone over a transparent layer leaves the black plane with
// the layer's alpha, as the pixels keep theirs: its alpha was ink that showed under later edits.
TEST(GradientRender, BlackAloneKeepsTheLayersAlphaInTheBlackPlane) {
  const auto clear = filled(64, 8, {65535, 65535, 65535, 0});
  gradient::RenderParams r;
  r.gradient = two_stops({0, 0, 0}, {0, 0, 0}, 2);
  r.line = {{0, 4}, {64, 4}, 0.8f, 1, false};
  r.channels = {false, false, false, true};
  const auto out =
      gradient::render_pixels(gradient::PixelTarget{clear, clear}, r, color::ColorMode::Cmyk,
                              color::WorkingSpace::Srgb, nullptr, 1.0f);
  ASSERT_TRUE(out.k_plane);
  for (std::uint64_t x = 0; x < 64; x += 9) {
    EXPECT_EQ(out.pixels.get(x, 4)[3], 0) << x;
    EXPECT_EQ(out.k_plane->get(x, 4)[3], 0) << x;
  }
}

TEST(GradientRender, MaskTakesLuminanceAndKPlaneNeedsItsTable) {
  // Red to green, Normal, opaque, no dither: the mask ends at the weights of the encoded values.
  const auto s = gradient::make_sampled(two_stops({1, 0, 0}, {0, 1, 0}, 0), color::ColorMode::Rgb,
                                        color::WorkingSpace::Srgb, true);
  const auto mask = raster::MaskRaster::make(100, 4, 40000).value();
  const auto out =
      gradient::mask_kernel(mask, {1.0f, 0, true, false}, nullptr, s, {{0.5f, 0}, {99.5f, 0}}, 1);
  EXPECT_EQ(out.get(0, 1), num::quant16(0.2126f));
  EXPECT_EQ(out.get(99, 1), num::quant16(0.7152f));
  // A partly transparent gradient fades between the old mask value and the luminance.
  auto ghost = s;
  std::ranges::fill(ghost.alpha, 0.5f);
  const auto faded =
      gradient::mask_kernel(mask, {1.0f, 0, true, false}, nullptr, ghost, {{0, 0}, {0, 0}}, 1);
  EXPECT_NEAR(faded.get(0, 0), (40000.0f + 0.7152f * 65535.0f) / 2.0f, 1.0f);
  // Without a K table the K plane is left as it was.
  const auto k = filled(20, 20, {5, 5, 5, 65535});
  EXPECT_EQ(ids(gradient::k_plane_kernel(k, {}, nullptr, s, {{0, 0}, {9, 9}}, 1)), ids(k));
}

// A rendered pixel is the table at its centre's position, with the dither of the full-size pixel
// it stands for, in every shape, reversed or not, across the tiles of a row and at a preview's
// scale.
TEST(GradientRender, EachPixelTakesItsOwnPositionAndDither) {
  using gradient::Shape;
  // Greys from a quarter to three quarters, so that no dither is clipped.
  const auto s = gradient::make_sampled(two_stops({0.25f, 0.25f, 0.25f}, {0.75f, 0.75f, 0.75f}, 2),
                                        color::ColorMode::Rgb, color::WorkingSpace::Srgb, true);
  const auto target = filled(300, 20, {0, 0, 0, 65535});
  const float scale = 0.43f;
  for (const Shape shape :
       {Shape::Linear, Shape::Reflected, Shape::Diamond, Shape::Radial, Shape::Angle})
    for (const bool reverse : {false, true}) {
      SCOPED_TRACE(std::to_string(int(shape)) + (reverse ? " reversed" : ""));
      const GradientLine line{{140, 7}, {290, 15}, 0.7f, static_cast<std::uint8_t>(shape), reverse};
      const auto plain = gradient::tile_kernel(target, {1.0f, 0, true, false}, nullptr, s, line, 1);
      const auto dithered =
          gradient::tile_kernel(target, {1.0f, 0, true, true}, nullptr, s, line, scale);
      for (const std::uint64_t x : {0u, 1u, 150u, 255u, 256u, 257u, 299u})
        for (const std::uint64_t y : {0u, 11u, 19u}) {
          const float t = gradient::position(line, x + 0.5f, y + 0.5f);
          const float at = static_cast<float>(plain.get(x, y)[0]);
          EXPECT_NEAR(at, (0.25f + 0.5f * t) * 65535.0f, 2.0f) << x << "," << y;
          const float nz = gradient::dither_noise(x, y, scale) * 65535.0f;
          EXPECT_NEAR(static_cast<float>(dithered.get(x, y)[0]) - at, nz, 1.5f) << x << "," << y;
        }
    }
}

TEST(GradientRender, DitherIsSmallCentredAndFollowsTheFullSizePosition) {
  double sum = 0.0;
  float lo = 1.0f, hi = -1.0f;
  for (std::uint64_t y = 0; y < 200; ++y)
    for (std::uint64_t x = 0; x < 200; ++x) {
      const float n = gradient::dither_noise(x, y, 1.0f);
      sum += n;
      lo = std::min(lo, n);
      hi = std::max(hi, n);
    }
  EXPECT_GE(lo, -1.0f / 255.0f);
  EXPECT_LT(hi, 1.0f / 255.0f);
  EXPECT_LT(hi - lo, 2.0f / 255.0f);
  EXPECT_GT(hi - lo, 1.5f / 255.0f);
  EXPECT_NEAR(sum / 40000.0, 0.0, 2e-5);
  // A preview at half size reads the noise of the full-size pixel it stands for.
  EXPECT_EQ(gradient::dither_noise(21, 8, 0.5f), gradient::dither_noise(42, 16, 1.0f));
  // The same n on all three channels: a grey stays grey.
  const auto s = gradient::make_sampled(two_stops({0, 0, 0}, {1, 1, 1}, 2), color::ColorMode::Rgb,
                                        color::WorkingSpace::Srgb, true);
  const auto out = gradient::tile_kernel(filled(64, 64, {0, 0, 0, 65535}), {1.0f, 0, true, true},
                                         nullptr, s, {{0, 0}, {64, 64}}, 1.0f);
  for (std::uint64_t i = 0; i < 64; ++i) {
    const auto px = out.get(i, 63 - i);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
  }
}

// A view's window of the render: inside it every step x step block is the whole render's pixel at
// the block's centre (held inside the window and the raster), outside it the picture last shown
// stays, its tiles shared where the window misses them; over pixels, a K plane and a mask, with a
// blend over a varied backdrop, dither and a partial selection.
TEST(GradientRender, AWindowDrawsItsBlocksFromTheWholeRenderIntoTheShownPicture) {
  const std::uint64_t W = 600, H = 300;
  auto target = filled(W, H, {0, 0, 0, 65535});
  auto mask = raster::MaskRaster::make(W, H, 0).value();
  auto sel = raster::MaskRaster::make(W, H, 0).value();
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const auto v = static_cast<std::uint16_t>((x * 977 + y * 131) % 65536);
      target.tile_mut(target.slot_of(x, y))[target.index_in_tile(x, y)] = {
          v, static_cast<std::uint16_t>(65535 - v), 30000, static_cast<std::uint16_t>(v | 1)};
      mask.tile_mut(mask.slot_of(x, y))[target.index_in_tile(x, y)] = v;
      sel.tile_mut(sel.slot_of(x, y))[target.index_in_tile(x, y)] =
          x < 300 ? 65535 : static_cast<std::uint16_t>(x * 100);
    }
  const gradient::PixelTarget shown{filled(W, H, {7, 7, 7, 7}), filled(W, H, {8, 8, 8, 8})};
  const auto shown_mask = raster::MaskRaster::make(W, H, 9).value();
  gradient::RenderParams r;
  r.gradient = two_stops({0.9f, 0.2f, 0.1f}, {0.1f, 0.3f, 0.8f}, 2);
  r.params = {0.7f, 2, true, true};  // Multiply
  r.line = {{100, 50}, {1200, 500}, 0.8f, 1, false};
  const float scale = 0.5f;
  const gradient::PixelTarget in{target, target};
  const auto whole = gradient::render_pixels(in, r, color::ColorMode::Cmyk,
                                             color::WorkingSpace::Srgb, &sel, scale);
  const auto whole_mask = gradient::render_mask(mask, r, color::ColorMode::Cmyk,
                                                color::WorkingSpace::Srgb, &sel, scale);
  ASSERT_TRUE(whole.k_plane);
  const struct {
    raster::Rect rect;
    std::uint64_t step;
  } cases[] = {{{40, 10, 330, 270}, 1},
               {{248, 0, 600, 300}, 4},
               {{0, 100, 270, 300}, 2},
               {{0, 0, 599, 299}, 16},
               {{500, 200, 900, 900}, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.x0) + "," + std::to_string(c.rect.y0) + " step " +
                 std::to_string(c.step));
    const raster::Window win{c.rect, c.step};
    const auto got = gradient::render_pixels_in(in, shown, r, color::ColorMode::Cmyk,
                                                color::WorkingSpace::Srgb, &sel, scale, win);
    const auto got_mask = gradient::render_mask_in(mask, shown_mask, r, color::ColorMode::Cmyk,
                                                   color::WorkingSpace::Srgb, &sel, scale, win);
    ASSERT_TRUE(got.k_plane);
    const std::uint64_t xe = std::min(c.rect.x1, W), ye = std::min(c.rect.y1, H);
    int bad = 0;
    for (std::uint64_t y = 0; y < H && bad < 5; ++y)
      for (std::uint64_t x = 0; x < W && bad < 5; ++x) {
        const bool inside = x >= c.rect.x0 && x < xe && y >= c.rect.y0 && y < ye;
        const std::uint64_t cx = std::min(x / c.step * c.step + c.step / 2, xe - 1),
                            cy = std::min(y / c.step * c.step + c.step / 2, ye - 1);
        const auto want = inside ? whole.pixels.get(cx, cy) : shown.pixels.get(x, y);
        const auto want_k = inside ? whole.k_plane->get(cx, cy) : shown.k_plane->get(x, y);
        const auto want_m = inside ? whole_mask.get(cx, cy) : shown_mask.get(x, y);
        if (got.pixels.get(x, y) != want || got.k_plane->get(x, y) != want_k ||
            got_mask.get(x, y) != want_m) {
          ADD_FAILURE() << "at " << x << "," << y;
          ++bad;
        }
      }
    const auto misses = [&](std::size_t slot) {
      const std::uint64_t x0 = got.pixels.slot_x0(slot), y0 = got.pixels.slot_y0(slot);
      return x0 >= xe || y0 >= ye || x0 + raster::TILE <= c.rect.x0 ||
             y0 + raster::TILE <= c.rect.y0;
    };
    for (std::size_t slot = 0; slot < got.pixels.slot_count(); ++slot) {
      if (!misses(slot)) continue;
      EXPECT_EQ(got.pixels.tile_id(slot), shown.pixels.tile_id(slot)) << slot;
    }
  }
  // A shown picture of another size is no place to draw into: the whole render comes back.
  const gradient::PixelTarget other{filled(10, 10, {1, 1, 1, 1}), std::nullopt};
  const auto fallback =
      gradient::render_pixels_in(in, other, r, color::ColorMode::Cmyk, color::WorkingSpace::Srgb,
                                 &sel, scale, raster::Window{{0, 0, 50, 50}, 4});
  EXPECT_EQ(fallback.pixels.get(300, 150), whole.pixels.get(300, 150));
  EXPECT_EQ(fallback.pixels.get(10, 10), whole.pixels.get(10, 10));
}

}  // namespace

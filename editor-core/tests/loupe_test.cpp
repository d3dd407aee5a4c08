/*
 * Checks that the loupe's small filtered window agrees with filtering the whole image. The first
 * tests pin down the geometry: a centre and a pixel density give a window, the filter gives a
 * margin, and the two give a crop held inside the image. Later tests put these into a task in that
 * order, run it, and compare the part of the crop under the window with the matching part of a
 * full-size filter run. The fixtures are opaque noise with a patterned mask, so a result shifted
 * by a pixel shows up as a mismatch.
 */
#include "loupe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filters/ref.hpp"
#include "gpu/test_util.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/pack.hpp"

namespace {

using filters::Filter;
using filters::FilterKind;
using filters::PlaneFilter;
using loupe::LoupeRect;
using raster::Rgba16;

// Two tiles across so that crops cross a tile edge.
constexpr std::uint64_t W = 300, H = 90;

// Uses a different third argument for each colour, so the channels differ and a swap would be
// noticed. The fixtures are flat row-major arrays, hence the index y * w + x; alpha is fully
// opaque throughout.
raster::Rgba16Raster noisy(std::uint64_t w, std::uint64_t h) {
  const auto r = ref::fixture(w, h, 1), g = ref::fixture(w, h, 2), b = ref::fixture(w, h, 3);
  return raster::build_tiles<Rgba16>(w, h, Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
    const std::size_t i = y * w + x;
    return Rgba16{num::quant16(r[i]), num::quant16(g[i]), num::quant16(b[i]), 65535};
  });
}

// Builds a document with a single layer whose id, 7, is the one the tasks below name as their
// target. The mask steps by 977 a column and 131 a row, wrapping at 65536, so neighbouring mask
// pixels differ and an offset error cannot hide in a flat area.
document::DocumentContent one_layer(std::uint64_t w, std::uint64_t h) {
  document::Layer l;
  l.id = 7;
  l.content = document::Pixels{noisy(w, h)};
  l.mask = raster::build_tiles<std::uint16_t>(
      w, h, std::uint16_t{0}, [](std::uint64_t x, std::uint64_t y) {
        return static_cast<std::uint16_t>((x * 977 + y * 131) % 65536);
      });
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 8;
  return c;
}

// Starts from the kind's defaults but overwrites all three parameters, so an omitted p2 or p3
// becomes 0 rather than keeping its default. Fields other than these three stay at the default.
Filter plane(FilterKind k, float p1, float p2 = 0.0f, float p3 = 0.0f) {
  PlaneFilter f = filters::default_filter(k, 0);
  f.p1 = p1;
  f.p2 = p2;
  f.p3 = p3;
  return Filter{f};
}

// The window is 460 x 290 times the pixel density, limited to the image size, then centred and
// pushed inside the image. At density 1 around (1000, 800) the corner is (1000 - 230, 800 - 145) =
// (770, 655).
TEST(Loupe, WindowFollowsTheSizeRule) {
  struct Case {
    float cx, cy, ppp;
    std::uint64_t w, h;
    LoupeRect want;
  };
  // Sizes are floored while positions are rounded: at density 1.25 the height 362.5 becomes 362,
  // but the left edge 1000 - 287.5 = 712.5 becomes 713. Near the far corner the origin stops at
  // 4000 - 460 = 3540 and 3000 - 290 = 2710.
  const Case cases[] = {
      {1000, 800, 1.0f, 4000, 3000, {770, 655, 460, 290}},
      {1000, 800, 1.5f, 4000, 3000, {655, 583, 690, 435}},   // 582.5 rounds away from zero
      {1000, 800, 1.25f, 4000, 3000, {713, 619, 575, 362}},  // floor(362.5)
      {10, 10, 1.0f, 4000, 3000, {0, 0, 460, 290}},          // a corner: clamped inside
      {3990, 2990, 1.0f, 4000, 3000, {3540, 2710, 460, 290}},
      {50, 40, 2.0f, 100, 80, {0, 0, 100, 80}},  // a small image: all of it, whatever the centre
      {0, 0, 2.0f, 100, 80, {0, 0, 100, 80}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loupe::loupe_rect({c.cx, c.cy}, c.ppp, c.w, c.h), c.want)
        << c.cx << "," << c.cy << " at " << c.ppp;
}

// A margin that is too small would let the crop's cut edge influence pixels inside the window, so
// each expected value is rounded up. Filters that work pixel by pixel need none.
TEST(Loupe, MarginFollowsTheFilterReach) {
  PlaneFilter fringe = filters::default_filter(FilterKind::Defringe, 0);
  fringe.p1 = 1.0f;
  fringe.fringe.reach = 0.5f;  // raised to 1: k = 1
  PlaneFilter fringe4 = fringe;
  fringe4.fringe.reach = 4.0f;  // k = 4: 24 - 2 + 1
  PlaneFilter fringe_half = fringe4;
  fringe_half.p1 = 0.5f;  // k = round(2) = 2: 12 - 1 + 1
  struct Case {
    std::optional<Filter> op;
    std::uint64_t want;
  };
  // Gaussian, high pass and unsharp expect three radii plus 2, so radius 4 gives 14; for unsharp
  // the radius is p2, not p1. Motion expects half its length p2 plus 2, whatever the angle: 21 / 2
  // + 2 = 12.5. Median and maximum expect the radius plus 2.
  const Case cases[] = {
      {std::nullopt, 0},
      {Filter{filters::default_apply_image(1)}, 0},
      {plane(FilterKind::Noise, 0.5f), 0},
      {plane(FilterKind::Gaussian, 4.0f), 14},
      {plane(FilterKind::Gaussian, 0.1f), 3},  // 2.3 rounds up
      {plane(FilterKind::HighPass, 500.0f), 1502},
      {plane(FilterKind::Unsharp, 1.0f, 2.5f, 0.0f), 10},  // 9.5 rounds up
      {plane(FilterKind::Motion, 30.0f, 21.0f), 13},       // 12.5 rounds up
      {plane(FilterKind::Median, 5.0f), 7},
      {plane(FilterKind::Maximum, 1.0f), 3},
      {Filter{fringe}, 7},
      {Filter{fringe4}, 23},
      {Filter{fringe_half}, 12},
      {plane(FilterKind::Motion, 0.0f, 2000.0f), 1002},
      {plane(FilterKind::Gaussian, 2000.0f), 3000},  // capped
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(loupe::loupe_margin(cases[i].op), cases[i].want) << "case " << i;
  // The window is given as origin and size, the crop as two corners: the right edge is 100 + 460 +
  // 14 = 574 and the bottom is 50 + 290 + 14 = 354.
  EXPECT_EQ(loupe::loupe_crop({100, 50, 460, 290}, 14, 4000, 3000),
            (raster::Rect{86, 36, 574, 354}));
  // Every side is clamped here. On the left, 3 - 14 must stop at 0 instead of wrapping round in
  // unsigned arithmetic; on the right, 463 + 14 = 477 stops at 470.
  EXPECT_EQ(loupe::loupe_crop({3, 0, 460, 290}, 14, 470, 290), (raster::Rect{0, 0, 470, 290}));
}

// The loupe's window holds exactly what the driver gives at full size, cut out there: the
// margin lets the filter see as far as it reaches, and at the image edge the crop is the edge.
// (Add Noise and an oblique motion blur depend on the position in the filtered raster, so their
// loupe shows the same kind of result, not the same pixels.)
TEST(Loupe, WindowHoldsTheFullSizeResultCutOut) {
  const document::DocumentContent doc = one_layer(W, H);
  // Three bands: fully selected, partly selected from column 150, and unselected from column 200.
  // The window of the masked Gaussian case starts at column 113 and ends before 228, so it sees
  // all of them.
  raster::MaskRaster selection = raster::build_tiles<std::uint16_t>(
      W, H, std::uint16_t{0}, [](std::uint64_t x, std::uint64_t) {
        return static_cast<std::uint16_t>(x < 150 ? 65535 : (x < 200 ? 20000 : 0));
      });
  struct Case {
    Filter op;
    bool mask;
    bool with_selection;
    std::array<float, 2> center;
  };
  const Case cases[] = {
      {plane(FilterKind::Gaussian, 2.0f), false, false, {150, 45}},
      {plane(FilterKind::Gaussian, 1.3f), true, true, {170, 40}},
      {plane(FilterKind::Median, 3.0f), false, true, {0, 0}},  // the top left corner
      {plane(FilterKind::Unsharp, 2.0f, 1.5f, 0.0f), false, false, {299, 89}},
      {plane(FilterKind::Motion, 0.0f, 9.0f), false, false, {200, 30}},
      {plane(FilterKind::Maximum, 2.0f), true, false, {120, 60}},
      // The noise is a pattern of image positions: the window holds the image's, not its own.
      {plane(FilterKind::Noise, 0.1f), false, false, {200, 45}},
      {plane(FilterKind::Noise, 0.1f), true, false, {180, 50}},
  };
  // 0.25 pixels per point: a window of 115 x 72, smaller than the image.
  constexpr float PPP = 0.25f;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& layer = doc.layers[0];
    const filters::FilterTarget target =
        c.mask ? filters::FilterTarget{*layer.mask}
               : filters::FilterTarget{filters::LayerPixels{*layer.pixels(), std::nullopt}};
    const raster::MaskRaster* sel = c.with_selection ? &selection : nullptr;
    // The reference filters the entire 300 x 90 raster, so no crop edge can affect it.
    const auto full = filters::apply(c.op, target, nullptr, sel, filters::ALL_CHANNELS, 1.0f);
    ASSERT_TRUE(full);

    // A fresh task for each case matters, because the selection is assigned only when a case wants
    // one; a reused task would carry over the previous case's.
    loupe::LoupeTask task;
    task.content = doc;
    task.window = loupe::loupe_rect(c.center, PPP, W, H);
    ASSERT_EQ(task.window.width, 115u);
    // Noise has a margin of 0, so its crop is exactly the window and the filter sees no
    // surrounding pixels.
    task.crop = loupe::loupe_crop(task.window, loupe::loupe_margin(c.op), W, H);
    task.filter = c.op;
    task.target_layer = 7;
    task.target_is_mask = c.mask;
    // The selection is passed at full image size, in image coordinates, like the content; neither
    // is cut to the crop here.
    if (sel) task.selection = selection;
    const document::DocumentContent got = loupe::loupe_document(task);
    ASSERT_EQ(got.width, task.crop.x1 - task.crop.x0);
    const auto& l = got.layers[0];
    // Offset of the window inside the crop. It equals the margin only away from the image edges:
    // the first case has margin 8, window x 93 and crop x0 85, giving 8, while the case at the top
    // left corner gives 0.
    const std::uint64_t ox = task.window.x - task.crop.x0, oy = task.window.y - task.crop.y0;
    // Mismatches are counted and checked once, so a broken filter reports one number instead of up
    // to 115 x 72 = 8280 failures.
    std::size_t wrong = 0;
    for (std::uint64_t y = 0; y < task.window.height; ++y)
      for (std::uint64_t x = 0; x < task.window.width; ++x) {
        const std::uint64_t fx = task.window.x + x, fy = task.window.y + y;
        if (c.mask)
          wrong += l.mask->get(ox + x, oy + y) != full->mask()->get(fx, fy);
        else
          wrong += l.pixels()->get(ox + x, oy + y) != full->pixels()->pixels.get(fx, fy);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// Two ways to have nothing to filter: no filter set, or a filter whose target layer is not in the
// document. Both must still yield the cropped layer, unchanged.
TEST(Loupe, WithoutASettingOrTargetTheLayerIsUnfiltered) {
  const document::DocumentContent doc = one_layer(W, H);
  loupe::LoupeTask task;
  task.content = doc;
  task.window = loupe::loupe_rect({100, 40}, 0.25f, W, H);
  task.crop = loupe::loupe_crop(task.window, 14, W, H);
  task.target_layer = 7;
  const auto& px = *doc.layers[0].pixels();
  // Compares the whole crop, margin included. Around (100, 40) the window starts at (43, 4), so
  // with margin 14 the crop starts at (29, 0), and that corner is added to reach the source pixel.
  auto same = [&](const document::DocumentContent& got) {
    for (std::uint64_t y = 0; y < got.height; ++y)
      for (std::uint64_t x = 0; x < got.width; ++x)
        if (got.layers[0].pixels()->get(x, y) != px.get(task.crop.x0 + x, task.crop.y0 + y))
          return false;
    return true;
  };
  EXPECT_TRUE(same(loupe::loupe_document(task)));
  task.filter = plane(FilterKind::Gaussian, 3.0f);
  task.target_layer = 99;  // gone
  EXPECT_TRUE(same(loupe::loupe_document(task)));
}

// Covers the last step, from filtered document to screen bytes, and is skipped where no GPU
// context can be had.
TEST(Loupe, ImageIsTheScreenFormOfTheFilteredWindow) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const document::DocumentContent doc = one_layer(W, H);
  const Filter op = plane(FilterKind::Gaussian, 2.0f);
  loupe::LoupeTask task;
  task.content = doc;
  // The reference below filters the layer's pixels alone, so the patterned mask has to go or it
  // would alter the picture. Only the task's copy loses it.
  task.content.layers[0].mask.reset();
  task.window = loupe::loupe_rect({150, 45}, 0.25f, W, H);
  task.crop = loupe::loupe_crop(task.window, loupe::loupe_margin(op), W, H);
  task.filter = op;
  task.target_layer = 7;
  const auto image = loupe::loupe_image(task);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, task.window.width);
  ASSERT_EQ(image->height, task.window.height);
  ASSERT_EQ(image->bytes.size(), task.window.width * task.window.height * 4);
  // The reference: the full-size result's window through the same screen conversion (which
  // dithers, hence a tolerance of one level).
  const auto full = filters::apply(
      op, filters::FilterTarget{filters::LayerPixels{*doc.layers[0].pixels(), std::nullopt}},
      nullptr, nullptr, filters::ALL_CHANNELS, 1.0f);
  ASSERT_TRUE(full);
  // Cuts the window out after filtering, not before, so the reference pixels near its border were
  // filtered with their real neighbours.
  const raster::RgbaRaster window =
      raster::rgba_from_rgba16(task.window.width, task.window.height, raster::Rgba{},
                               full->pixels()->pixels, task.window.x, task.window.y);
  const auto want =
      raster::display_rgba8(window, color::ColorMode::Rgb, color::WorkingSpace::Srgb, false);
  ASSERT_TRUE(want);
  // Keeps the largest difference of any byte, so a failure shows how far off the image is.
  int worst = 0;
  for (std::size_t i = 0; i < want->bytes.size(); ++i)
    worst = std::max(worst, std::abs(int(want->bytes[i]) - int(image->bytes[i])));
  EXPECT_LE(worst, 1);
}

}  // namespace

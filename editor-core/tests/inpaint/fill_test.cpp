#include "inpaint/fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "document/build.hpp"
#include "document/cpu.hpp"
#include "inpaint/band.hpp"

namespace {

using raster::Rect;
using raster::Rgba16;

raster::MaskRaster disc_mask(std::uint64_t w, std::uint64_t h, Rect r, std::uint16_t v = 65535) {
  raster::MaskRaster m = raster::new_mask(w, h, 0);
  for (std::uint64_t y = r.y0; y < r.y1; ++y)
    for (std::uint64_t x = r.x0; x < r.x1; ++x)
      m.tile_mut(m.slot_of(x, y))[m.index_in_tile(x, y)] = v;
  return m;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> set_pixels(const raster::MaskRaster& m) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t y = 0; y < m.height(); ++y)
    for (std::uint64_t x = 0; x < m.width(); ++x)
      if (m.get(x, y) != 0) out.emplace_back(x, y);
  return out;
}

document::RegionCompositor cpu_compositor() {
  return [](const document::DocumentContent& doc,
            const Rect&) -> std::expected<document::Composite, document::CompositeError> {
    return document::composite_cpu(doc);
  };
}

TEST(InpaintBand, OnePixelHoleGetsTheRingOfChamferDistancesUpTo24) {
  const std::uint64_t W = 80, H = 70;
  const raster::MaskRaster hole = disc_mask(W, H, {40, 30, 41, 31});
  EXPECT_FLOAT_EQ(inpaint::band_margin(1.0f, 1.0f, 1.0f), 24.0f);
  const raster::MaskRaster band = inpaint::sampling_band(hole, 1.0f);
  std::vector<std::uint8_t> seed(W * H, 0);
  seed[30 * W + 40] = 1;
  const std::vector<float> d = inpaint::chamfer_distance(seed, W, H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const float v = d[y * W + x];
      ASSERT_EQ(band.get(x, y), (v > 0.0f && v <= 24.0f) ? 65535 : 0) << x << "," << y;
    }
}

TEST(InpaintBand, MarginsAndEdges) {
  // At scale 0 the margin is 2; a huge hole is held to 3000 x scale.
  EXPECT_FLOAT_EQ(inpaint::band_margin(50.0f, 400.0f, 0.0f), 2.0f);
  EXPECT_FLOAT_EQ(inpaint::band_margin(5000.0f, 9000.0f, 1.0f), 3000.0f);
  // An empty hole gives an empty band; a hole at the border is clipped there.
  EXPECT_TRUE(set_pixels(inpaint::sampling_band(raster::new_mask(30, 30, 0), 1.0f)).empty());
  const raster::MaskRaster band = inpaint::sampling_band(disc_mask(300, 300, {0, 0, 10, 10}), 1.0f);
  EXPECT_EQ(band.get(0, 0), 0);
  EXPECT_EQ(band.get(10, 0), 65535);
  EXPECT_EQ(band.get(0, 10), 65535);
  // The corner hole is 10 deep against its one open side: a margin of 8 + 30 = 38.
  EXPECT_EQ(band.get(47, 0), 65535);
  EXPECT_EQ(band.get(48, 0), 0);
}

TEST(InpaintBand, StrokesPaintAndEraseHardDiscs) {
  raster::MaskRaster m = raster::new_mask(40, 40, 0);
  // Radius 0.2 paints discs of 0.5: only the pixel whose centre the point is.
  const inpaint::StrokeEntry dot{{{10.5f, 10.5f}}, 0.2f, false};
  inpaint::stroke_mask(m, std::span(&dot, 1), 1.0f);
  EXPECT_EQ(set_pixels(m), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 10}}));
  // A line painted, then erased by a narrower stroke along it.
  const inpaint::StrokeEntry strokes[] = {{{{5, 20}, {35, 20}}, 3.0f, false},
                                          {{{5, 20}, {35, 20}}, 1.0f, true}};
  inpaint::stroke_mask(m, strokes, 1.0f);
  EXPECT_EQ(m.get(20, 17), 65535);  // centre 2.5 from the path: painted, not erased
  EXPECT_EQ(m.get(20, 19), 0);      // centre 0.5 away: erased
  EXPECT_EQ(m.get(20, 15), 0);      // centre 4.5 away: never painted
  // Scale 0.5 halves the points and the radius.
  raster::MaskRaster half = raster::new_mask(40, 40, 0);
  const inpaint::StrokeEntry big{{{20.0f, 20.0f}}, 4.0f, false};
  inpaint::stroke_mask(half, std::span(&big, 1), 0.5f);
  EXPECT_EQ(half.get(10, 10), 65535);
  EXPECT_EQ(half.get(12, 10), 0);
}

TEST(InpaintFill, WorkRectIsGrownAndCutAroundTheHole) {
  const raster::MaskRaster hole = disc_mask(5000, 4000, {100, 200, 110, 230});
  EXPECT_EQ(inpaint::work_rect(raster::new_mask(50, 50, 0), raster::new_mask(50, 50, 0)),
            std::nullopt);
  EXPECT_EQ(inpaint::work_rect(hole, raster::new_mask(5000, 4000, 0)), (Rect{95, 195, 115, 235}));
  // A sampling stroke far away makes the rectangle too large: it shrinks back to the hole.
  const raster::MaskRaster far = disc_mask(5000, 4000, {4900, 3900, 4950, 3950});
  const auto r = inpaint::work_rect(hole, far);
  ASSERT_TRUE(r.has_value());
  EXPECT_LE((r->x1 - r->x0) * (r->y1 - r->y0), inpaint::MAX_WORK_PIXELS + 20000);
  EXPECT_LE(r->x0, 100u);
  EXPECT_GE(r->y1, 230u);
}

// A one-layer document of a flat colour with a square hole in the middle.
struct FlatDoc {
  document::DocumentContent doc;
  raster::MaskRaster hole, band;
  FlatDoc(Rgba16 colour, Rect r, std::uint16_t coverage = 65535)
      : doc(document::from_single_layer(raster::new_rgba16(200, 160, colour), "base")),
        hole(disc_mask(200, 160, r, coverage)),
        band(inpaint::sampling_band(hole, 1.0f)) {}
};

TEST(InpaintFill, FlatColourIntoTheLayerOrANewLayer) {
  const Rgba16 colour{10000, 40000, 20000, 65535};
  FlatDoc f(colour, {80, 60, 110, 90});
  const auto into = inpaint::fill(f.doc, f.hole, f.band, false, false, {});
  ASSERT_TRUE(into.has_value());
  for (std::uint64_t y = 0; y < 160; y += 3)
    for (std::uint64_t x = 0; x < 200; x += 3) ASSERT_EQ(into->get(x, y), colour) << x << "," << y;
  // A new layer is transparent outside the hole and holds the fill inside it.
  const auto fresh = inpaint::fill(f.doc, f.hole, f.band, false, true, {});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->get(10, 10), (Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(fresh->get(95, 75), colour);
  // Sampling all layers reads the composite.
  const auto all = inpaint::fill(f.doc, f.hole, f.band, true, true, cpu_compositor());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->get(95, 75), colour);
}

TEST(InpaintFill, SoftCoverageBlendsAndWeakCoverageStays) {
  const Rgba16 colour{60000, 30000, 0, 65535};
  // Half coverage into a new layer: alpha = coverage x filled alpha.
  FlatDoc half(colour, {80, 60, 110, 90}, 32768);
  const auto fresh = inpaint::fill(half.doc, half.hole, half.band, false, true, {});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->get(95, 75)[3], 32768);
  EXPECT_EQ(fresh->get(95, 75)[0], 60000);
  // Coverage 65 (below 0.001) is no hole at all.
  FlatDoc weak(colour, {80, 60, 110, 90}, 65);
  EXPECT_EQ(inpaint::fill(weak.doc, weak.hole, weak.band, false, false, {}).error(),
            inpaint::FillError::NoSelection);
}

TEST(InpaintFill, RefusalsByKind) {
  FlatDoc f({1, 2, 3, 65535}, {80, 60, 110, 90});
  EXPECT_EQ(inpaint::fill(f.doc, raster::new_mask(200, 160, 0), f.band, false, false, {}).error(),
            inpaint::FillError::NoSelection);
  // The whole image selected leaves nothing to copy from, found before the pixels are read.
  const raster::MaskRaster all = raster::new_mask(200, 160, 65535);
  EXPECT_EQ(inpaint::fill(f.doc, all, inpaint::sampling_band(all, 1.0f), false, false, {}).error(),
            inpaint::FillError::NoSource);
  // No pixel layer active.
  document::DocumentContent none = f.doc;
  none.active = none.layers.size();
  EXPECT_EQ(inpaint::fill(none, f.hole, f.band, false, true, {}).error(),
            inpaint::FillError::PixelsOnly);
  // A composite that fails.
  const document::RegionCompositor broken =
      [](const document::DocumentContent&,
         const Rect&) -> std::expected<document::Composite, document::CompositeError> {
    return std::unexpected(document::CompositeError::Failed);
  };
  EXPECT_EQ(inpaint::fill(f.doc, f.hole, f.band, true, true, broken).error(),
            inpaint::FillError::Failed);
}

TEST(InpaintFill, OutputSharesEveryTileTheFillDoesNotTouch) {
  raster::Rgba16Raster base = raster::new_rgba16(1024, 512, {5, 5, 5, 65535});
  for (std::size_t s = 0; s < base.slot_count(); ++s) base.tile_mut(s);  // each tile its own
  const document::DocumentContent doc = document::from_single_layer(base, "base");
  const raster::MaskRaster hole = disc_mask(1024, 512, {20, 20, 40, 40});
  const auto out = inpaint::fill(doc, hole, inpaint::sampling_band(hole, 1.0f), false, false, {});
  ASSERT_TRUE(out.has_value());
  const raster::Rgba16Raster& layer = *doc.layers[0].pixels();
  EXPECT_NE(out->tile_id(0), layer.tile_id(0));
  for (std::size_t s = 1; s < out->slot_count(); ++s) EXPECT_EQ(out->tile_id(s), layer.tile_id(s));
}

TEST(InpaintFill, PreviewFillsAFloatRaster) {
  raster::RgbaRaster target = raster::new_rgba(120, 100, {0.3f, 0.6f, 0.9f, 1.0f});
  const raster::MaskRaster hole = disc_mask(120, 100, {50, 40, 70, 60});
  const auto out = inpaint::fill_preview(target, hole, inpaint::sampling_band(hole, 1.0f));
  ASSERT_TRUE(out.has_value());
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(out->get(60, 50)[c], target.get(0, 0)[c], 1e-5f);
  EXPECT_EQ(inpaint::fill_preview(target, hole, raster::new_mask(120, 100, 0)).error(),
            inpaint::FillError::NoSource);
}

}  // namespace

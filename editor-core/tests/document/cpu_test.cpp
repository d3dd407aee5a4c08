// The CPU composite against the per-pixel blend formulas, across tile edges and the edges of
// layers and masks smaller than the document, and its sampled grid against the full composite.
#include "document/cpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "blend.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace {

using document::Layer;

// Wider and taller than one tile, so rows cross a tile edge and the last tiles are partial.
constexpr std::uint64_t W = 300, H = 260;

raster::Rgba16 bottom_px(std::uint64_t x, std::uint64_t y) {
  // Alpha runs through 0 and 65535 along the diagonal bands.
  return {static_cast<std::uint16_t>(x * 211), static_cast<std::uint16_t>(y * 251),
          static_cast<std::uint16_t>((x + y) * 97),
          static_cast<std::uint16_t>((x + y) % 64 * 1040)};
}
raster::Rgba16 top_px(std::uint64_t x, std::uint64_t y) {
  return {static_cast<std::uint16_t>(65535 - x * 199), static_cast<std::uint16_t>(x * y * 7),
          static_cast<std::uint16_t>(y * 240), static_cast<std::uint16_t>(x % 32 * 2114)};
}
std::uint16_t mask_px(std::uint64_t x, std::uint64_t y) {
  return static_cast<std::uint16_t>((x * 331 + y * 17) % 65536);
}

Layer pixel_layer(std::uint64_t id, std::uint64_t w, std::uint64_t h,
                  raster::Rgba16 (*px)(std::uint64_t, std::uint64_t)) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{raster::build_tiles(w, h, raster::Rgba16{}, px)};
  return l;
}

blend::Rgba widen(raster::Rgba16 p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

bool same_bits(const raster::Rgba& a, const raster::Rgba& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// A full-size bottom layer and, in `mode` at 70 %, a top layer smaller than the document whose
// mask is smaller still: outside the layer it is transparent, outside the mask unmasked.
TEST(CompositeCpu, EveryModeGivesThePixelFormulasBits) {
  constexpr std::uint64_t TW = 280, TH = 250, MW = 270, MH = 240;
  for (std::uint8_t mode = 0; mode <= 26; ++mode) {
    document::DocumentContent doc;
    doc.width = W;
    doc.height = H;
    doc.layers.push_back(pixel_layer(1, W, H, bottom_px));
    Layer top = pixel_layer(2, TW, TH, top_px);
    top.mask = raster::build_tiles(MW, MH, std::uint16_t{0}, mask_px);
    top.blend = static_cast<document::BlendMode>(mode);
    top.opacity = 0.7f;
    doc.layers.push_back(std::move(top));
    const raster::RgbaRaster got = document::composite_cpu(doc).colour;
    ASSERT_EQ(got.width(), W);
    std::size_t wrong = 0;
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) {
        const blend::Rgba below = blend::composite({0, 0, 0, 0}, widen(bottom_px(x, y)), 0, 1.0f);
        blend::Rgba src{0, 0, 0, 0};
        if (x < TW && y < TH) {
          src = widen(top_px(x, y));
          src[3] *= x < MW && y < MH ? num::widen16(mask_px(x, y)) : 1.0f;
        }
        if (!same_bits(got.get(x, y), blend::composite(below, src, mode, 0.7f))) ++wrong;
      }
    EXPECT_EQ(wrong, 0u) << "mode " << int(mode);
  }
}

// Groups passing through and isolated, clipping to a pixel layer and to a group, an adjustment
// layer under a mask and with a layer clipped to it, a hidden layer and partial layers.
document::DocumentContent busy_stack() {
  document::DocumentContent doc;
  doc.width = W;
  doc.height = H;
  std::uint64_t id = 0;
  const auto add = [&](Layer l) {
    l.id = ++id;
    doc.layers.push_back(std::move(l));
  };
  add(pixel_layer(0, W, H, bottom_px));
  Layer base = pixel_layer(0, 200, 180, top_px);
  base.blend = document::BlendMode::Overlay;
  add(std::move(base));
  Layer clipped = pixel_layer(0, W, H, bottom_px);
  clipped.clipped = true;
  clipped.blend = document::BlendMode::Hue;
  clipped.opacity = 0.6f;
  add(std::move(clipped));
  // A pass-through group of two, then an isolated group of one clipped to it.
  Layer a = pixel_layer(0, W, H, top_px);
  a.parent = 6;
  a.blend = document::BlendMode::Screen;
  Layer b = pixel_layer(0, 260, 220, bottom_px);
  b.parent = 6;
  b.mask = raster::build_tiles(W, 100, std::uint16_t{0}, mask_px);
  b.blend = document::BlendMode::Difference;
  add(std::move(a));
  add(std::move(b));
  Layer through;
  through.content = document::Group{true, false};
  through.opacity = 0.8f;
  through.mask = raster::build_tiles(150, H, std::uint16_t{0}, mask_px);
  add(std::move(through));
  Layer inner = pixel_layer(0, W, H, top_px);
  inner.parent = 8;
  inner.blend = document::BlendMode::ColorDodge;
  add(std::move(inner));
  Layer isolated;
  isolated.content = document::Group{false, false};
  isolated.clipped = true;
  isolated.opacity = 0.9f;
  add(std::move(isolated));
  adjust::Adjustments adj;
  adj.contrast = 30.0f;
  adj.saturation = -40.0f;
  Layer adjustment;
  adjustment.content = adj;
  adjustment.mask = raster::build_tiles(W, H, std::uint16_t{0}, mask_px);
  adjustment.blend = document::BlendMode::Luminosity;
  add(std::move(adjustment));
  Layer over_adjustment = pixel_layer(0, W, H, bottom_px);
  over_adjustment.clipped = true;
  over_adjustment.blend = document::BlendMode::Multiply;
  add(std::move(over_adjustment));
  Layer hidden = pixel_layer(0, W, H, top_px);
  hidden.visible = false;
  add(std::move(hidden));
  return doc;
}

TEST(CompositeCpuGrid, SamplesTheFullCompositesBits) {
  const document::DocumentContent doc = busy_stack();
  const raster::RgbaRaster full = document::composite_cpu(doc).colour;
  for (const std::uint64_t step : {0, 1, 3, 4, 7, 301}) {
    const std::uint64_t s = std::max<std::uint64_t>(step, 1);
    const std::uint64_t gw = (W + s - 1) / s, gh = (H + s - 1) / s;
    const std::vector<raster::Rgba> grid = document::composite_cpu_grid(doc, step);
    ASSERT_EQ(grid.size(), gw * gh) << "step " << step;
    std::size_t wrong = 0;
    for (std::uint64_t gy = 0; gy < gh; ++gy)
      for (std::uint64_t gx = 0; gx < gw; ++gx)
        if (!same_bits(grid[gy * gw + gx], full.get(gx * s, gy * s))) ++wrong;
    EXPECT_EQ(wrong, 0u) << "step " << step;
  }
}

TEST(CompositeCpuGrid, EmptyDocumentGivesNoSamples) {
  document::DocumentContent doc;
  doc.width = 0;
  doc.height = 5;
  EXPECT_TRUE(document::composite_cpu_grid(doc, 4).empty());
}

}  // namespace

#include "document/sampled.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using document::DocumentContent;
using document::Layer;

// Every element different: (x, y) and a lane of the plane's own.
raster::Rgba16Raster varied(std::uint64_t w, std::uint64_t h, std::uint16_t lane) {
  auto r = raster::Rgba16Raster::make(w, h, {0, 0, 0, 0}).value();
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    auto t = r.tile_mut(s);
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = {static_cast<std::uint16_t>(r.slot_x0(s) + i % 256),
              static_cast<std::uint16_t>(r.slot_y0(s) + i / 256), lane, 65535};
  }
  return r;
}

raster::MaskRaster varied_mask(std::uint64_t w, std::uint64_t h) {
  auto r = raster::MaskRaster::make(w, h, 0).value();
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    auto t = r.tile_mut(s);
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<std::uint16_t>((r.slot_x0(s) + i % 256) * 7 + (r.slot_y0(s) + i / 256));
  }
  return r;
}

// Two layers over w x h: pixels with a K plane and a mask on top of plain pixels.
DocumentContent copy_of(std::uint64_t w, std::uint64_t h) {
  DocumentContent c;
  c.width = w;
  c.height = h;
  c.scale = 0.5f;
  Layer below;
  below.id = 1;
  below.content = document::Pixels{varied(w, h, 1)};
  Layer top;
  top.id = 2;
  top.content = document::Pixels{varied(w, h, 2)};
  top.k_plane = varied(w, h, 3);
  top.mask = varied_mask(w, h);
  c.layers = {below, top};
  c.active = 1;
  c.next_layer_id = 3;
  return c;
}

template <class T>
void expect_sampled(const raster::Raster<T>& src, const raster::Raster<T>& got, std::uint64_t s) {
  const std::uint64_t W = src.width(), H = src.height();
  ASSERT_EQ(got.width(), (W + s - 1) / s);
  ASSERT_EQ(got.height(), (H + s - 1) / s);
  for (std::uint64_t y = 0; y < got.height(); ++y)
    for (std::uint64_t x = 0; x < got.width(); ++x)
      ASSERT_EQ(got.get(x, y),
                src.get(std::min(x * s + s / 2, W - 1), std::min(y * s + s / 2, H - 1)))
          << "at " << x << ", " << y << " step " << s;
}

template <class T>
std::size_t shared_tiles(const raster::Raster<T>& a, const raster::Raster<T>& b) {
  std::size_t n = 0;
  for (std::size_t s = 0; s < a.slot_count(); ++s) n += a.tile_id(s) == b.tile_id(s);
  return n;
}

TEST(SampleCopy, EachPixelIsItsBlocksCentreHeldInsideEveryPlane) {
  // Sizes across tile edges, one pixel, and blocks whose centre lies past the last pixel.
  struct Case {
    std::uint64_t w, h, step;
  };
  for (const Case k :
       {Case{1, 1, 2}, Case{600, 517, 2}, Case{600, 517, 4}, Case{777, 300, 16}, Case{513, 9, 8}}) {
    const DocumentContent c = copy_of(k.w, k.h);
    const auto got = document::sample_copy(c, k.step, nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->content.width, (k.w + k.step - 1) / k.step);
    EXPECT_EQ(got->content.height, (k.h + k.step - 1) / k.step);
    EXPECT_FLOAT_EQ(got->content.scale, 0.5f / static_cast<float>(k.step));
    EXPECT_EQ(got->content.active, 1u);
    ASSERT_EQ(got->content.layers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(got->content.layers[i].id, c.layers[i].id);
      expect_sampled(*c.layers[i].pixels(), *got->content.layers[i].pixels(), k.step);
    }
    expect_sampled(*c.layers[1].k_plane, *got->content.layers[1].k_plane, k.step);
    expect_sampled(*c.layers[1].mask, *got->content.layers[1].mask, k.step);
  }
}

TEST(SampleCopy, SharesTheTilesWhoseBlocksDidNotChange) {
  const DocumentContent c = copy_of(1100, 600);  // 5 x 3 tiles; sampled at 2: 3 x 2
  const auto first = document::sample_copy(c, 2, nullptr);
  ASSERT_TRUE(first);
  // A drag step rewrites one tile of the top layer's pixels, the one at (600, 300).
  DocumentContent next = c;
  auto& px = *next.layers[1].pixels();
  px.tile_mut(px.slot_of(600, 300))[0] = {9, 9, 9, 9};
  const auto again = document::sample_copy(next, 2, &*first);
  ASSERT_TRUE(again);
  const auto& was_top = *first->content.layers[1].pixels();
  const auto& top = *again->content.layers[1].pixels();
  // Only the sampled tile over source tiles (2..3, 0..1) is new.
  EXPECT_EQ(shared_tiles(top, was_top), top.slot_count() - 1);
  EXPECT_NE(top.tile_id(top.slot_of(300, 150)), was_top.tile_id(top.slot_of(300, 150)));
  EXPECT_EQ(shared_tiles(*again->content.layers[0].pixels(), *first->content.layers[0].pixels()),
            top.slot_count());
  EXPECT_EQ(shared_tiles(*again->content.layers[1].mask, *first->content.layers[1].mask),
            top.slot_count());
  expect_sampled(px, top, 2);
  // Another step, or none, makes every tile anew.
  const auto other = document::sample_copy(next, 4, &*first);
  ASSERT_TRUE(other);
  expect_sampled(px, *other->content.layers[1].pixels(), 4);
}

TEST(SampleCopy, AWorkersSampleOfTheCopyItLeavesLeavesOnlyTilesToShare) {
  document::Document d;
  d.reduced = copy_of(700, 400);
  const auto before = document::sample_copy(d.reduced, 2, nullptr);
  ASSERT_TRUE(before);
  // The worker's render of the top layer, into its copy of the reduced copy, sampled on the
  // job pool with the last sample given.
  DocumentContent left = d.reduced;
  *left.layers[1].pixels() = varied(700, 400, 5);
  const auto worker = std::make_shared<const document::SampledCopy>(
      document::sample_copy(left, 2, &*before, true).value());
  for (std::size_t i = 0; i < 2; ++i)
    expect_sampled(*left.layers[i].pixels(), *worker->content.layers[i].pixels(), 2);
  expect_sampled(*left.layers[1].k_plane, *worker->content.layers[1].k_plane, 2);
  expect_sampled(*left.layers[1].mask, *worker->content.layers[1].mask, 2);
  // The render installed, the interface thread's sample shares every tile of the worker's.
  *d.reduced.layers[1].pixels() = *left.layers[1].pixels();
  document::mark_view_part(d, 2, worker);
  EXPECT_EQ(document::view_part_step(d), 2u);
  const auto got = document::sample_copy(d.reduced, 2, d.view_part->sample.get());
  ASSERT_TRUE(got);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& px = *got->content.layers[i].pixels();
    EXPECT_EQ(shared_tiles(px, *worker->content.layers[i].pixels()), px.slot_count());
  }
  EXPECT_EQ(shared_tiles(*got->content.layers[1].mask, *worker->content.layers[1].mask),
            got->content.layers[1].mask->slot_count());
  EXPECT_EQ(shared_tiles(*got->content.layers[1].k_plane, *worker->content.layers[1].k_plane),
            got->content.layers[1].k_plane->slot_count());
}

TEST(SampleCopy, RefusesStepsAndStacksItCannotSample) {
  const DocumentContent c = copy_of(300, 200);
  EXPECT_FALSE(document::sample_copy(c, 1, nullptr));
  EXPECT_FALSE(document::sample_copy(c, raster::MAX_WINDOW_STEP * 2, nullptr));
  EXPECT_TRUE(document::sample_copy(c, raster::MAX_WINDOW_STEP, nullptr));
  // Composites that read around a pixel or depend on the copy's size.
  DocumentContent windows = c;
  windows.layers[0].windows.emplace_back();
  EXPECT_FALSE(document::sample_copy(windows, 2, nullptr));
  DocumentContent scanned = c;
  scanned.layers[0].scan.emplace();
  EXPECT_FALSE(document::sample_copy(scanned, 2, nullptr));
  DocumentContent film = c;
  adjust::Adjustments stock;
  stock.film.stock = 0;
  film.layers[0].content = stock;
  EXPECT_FALSE(document::sample_copy(film, 2, nullptr));
  // Adjustments that act pixel by pixel sample as the pixels do.
  DocumentContent curves = c;
  adjust::Adjustments plain;
  plain.exposure = 0.5f;
  curves.layers[0].content = plain;
  EXPECT_TRUE(document::sample_copy(curves, 2, nullptr));
  // A raw layer samples its developed pixels, and the sample is no develop's target.
  DocumentContent raw = c;
  raw.layers[0].raw.emplace();
  const auto developed = document::sample_copy(raw, 2, nullptr);
  ASSERT_TRUE(developed);
  EXPECT_FALSE(developed->content.layers[0].raw);
  expect_sampled(*raw.layers[0].pixels(), *developed->content.layers[0].pixels(), 2);
}

TEST(ViewPartMark, HoldsOnlyWhileTheMarkedRastersAreTheLayers) {
  document::Document d;
  d.reduced = copy_of(300, 200);
  EXPECT_EQ(document::view_part_step(d), 1u);
  document::mark_view_part(d, 2,
                           std::make_shared<const document::SampledCopy>(
                               document::sample_copy(d.reduced, 4, nullptr).value()));
  EXPECT_EQ(document::view_part_step(d), 4u);
  // A copy of the document shares the tiles, so the mark holds there too.
  const document::Document copy = d;
  EXPECT_EQ(document::view_part_step(copy), 4u);
  // Any write into the layer's pixels, mask or K plane ends it.
  for (int plane = 0; plane < 3; ++plane) {
    document::Document e = d;
    Layer& top = e.reduced.layers[1];
    if (plane == 0) top.pixels()->tile_mut(0)[0] = {1, 1, 1, 1};
    if (plane == 1) top.mask->tile_mut(0)[0] = 1;
    if (plane == 2) top.k_plane->tile_mut(0)[0] = {1, 1, 1, 1};
    EXPECT_EQ(document::view_part_step(e), 1u) << "plane " << plane;
  }
  // Writes into another layer leave it.
  d.reduced.layers[0].pixels()->tile_mut(0)[0] = {1, 1, 1, 1};
  EXPECT_EQ(document::view_part_step(d), 4u);
  // A mark for a layer that is gone holds nothing.
  document::mark_view_part(d, 9,
                           std::make_shared<const document::SampledCopy>(
                               document::sample_copy(d.reduced, 2, nullptr).value()));
  EXPECT_EQ(document::view_part_step(d), 1u);
}

}  // namespace

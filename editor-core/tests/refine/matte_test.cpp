#include "refine/matte.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "matting/colors.hpp"
#include "matting/guided.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "refine/preview.hpp"

namespace {

using matting::Rgb;

TEST(SpreadColors, KnownPixelsKeepTheirColourOthersTakeTheNeighbours) {
  const std::size_t w = 9, h = 7;
  std::vector<Rgb> c(w * h);
  for (std::size_t i = 0; i < c.size(); ++i)
    c[i] = {static_cast<float>(i) / 63.0f, 0.5f, 1.0f - static_cast<float>(i) / 63.0f};
  // No pixel of the class: grey everywhere, and the flag says so.
  std::vector<std::uint8_t> tri(w * h, 0);
  const auto none = matting::known_colors(tri, c, w, h, 1);
  EXPECT_FALSE(none.second);
  for (const Rgb& v : none.first) EXPECT_EQ(v, (Rgb{0.5f, 0.5f, 0.5f}));
  // Every pixel of the class: the colours themselves.
  const auto all = matting::known_colors(tri, c, w, h, 0);
  EXPECT_TRUE(all.second);
  EXPECT_EQ(std::vector<Rgb>(all.first.begin(), all.first.end()), c);
  // One known pixel: its colour everywhere.
  tri[3 * w + 5] = 1;
  const auto one = matting::known_colors(tri, c, w, h, 1);
  for (const Rgb& v : one.first)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c[3 * w + 5][k], 1e-6f);
  // A 1 x 1 plane: its own colour with weight, grey without.
  const std::vector<Rgb> single{{0.1f, 0.2f, 0.3f}};
  const auto kept = matting::spread_colors(single, std::vector<float>{1.0f}, 1, 1);
  EXPECT_EQ(std::vector<Rgb>(kept.begin(), kept.end()), single);
  EXPECT_EQ(matting::spread_colors(single, std::vector<float>{0.0f}, 1, 1)[0],
            (Rgb{0.5f, 0.5f, 0.5f}));
}

TEST(Decontaminate, AlphaAndAmountCases) {
  const Rgb P{0.2f, 0.4f, 0.6f}, F{1.0f, 0.0f, 0.0f}, B{0.0f, 0.0f, 1.0f};
  struct Case {
    float alpha;
    bool unknown;
    float amount;
    float k;     // weight of the solved foreground, < 0: P kept
    float part;  // how far from P toward the target
  };
  const Case cases[] = {
      {1.0f, true, 1.0f, -1, 0},  {0.999f, true, 1.0f, -1, 0}, {0.0f, true, 1.0f, -1, 0},
      {0.5f, false, 1.0f, -1, 0}, {0.998f, true, 1.0f, 1, 1},  {0.1f, true, 1.0f, 0, 1},
      {0.8f, true, 1.0f, 1, 1},   {0.4f, true, 1.0f, 0.5f, 1}, {0.4f, true, 0.25f, 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    // The premultiplied colour of a fully opaque image is P itself.
    const std::vector<float> a{c.alpha};
    const std::vector<std::uint8_t> u{static_cast<std::uint8_t>(c.unknown)};
    const std::vector<Rgb> pm{P}, f{F}, b{B};
    const Rgb out = matting::decontaminate(0, {a, u, pm, f, b}, P, c.amount);
    for (int ch = 0; ch < 3; ++ch) {
      if (c.k < 0) {
        EXPECT_EQ(out[ch], P[ch]) << c.alpha;
        continue;
      }
      const float fs =
          std::clamp((P[ch] - (1 - c.alpha) * B[ch]) / std::max(c.alpha, 0.001f), 0.0f, 1.0f);
      const float t = (1 - c.k) * F[ch] + c.k * fs;
      EXPECT_NEAR(out[ch], P[ch] + c.part * (t - P[ch]), 1e-6f) << c.alpha << " " << c.amount;
    }
  }
}

std::vector<Rgb> guide_of(std::size_t w, std::size_t h) {
  std::vector<Rgb> g(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      g[y * w + x] = {std::fmod(0.37f * x + 0.11f * y, 1.0f), std::fmod(0.07f * x * y, 1.0f),
                      x < w / 2 ? 0.2f : 0.9f};
  return g;
}

TEST(GuidedFilter, WorksOnlyInTilesWithUnknownPixels) {
  const std::size_t w = 150, h = 100;
  const auto g = guide_of(w, h);
  std::vector<float> p(w * h);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = (i % 7) / 6.0f;
  std::vector<std::uint8_t> u(w * h, 0);
  EXPECT_EQ(matting::guided_filter_tiles(g, p, u, w, h, 3), p);
  u[70 * w + 140] = 1;  // the bottom-right tile, 22 x 36
  EXPECT_EQ(matting::unknown_tiles(u, w, h), (std::vector<std::array<std::size_t, 2>>{{2, 1}}));
  const auto q = matting::guided_filter_tiles(g, p, u, w, h, 3);
  std::size_t changed = 0;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const bool in_tile = x >= 128 && y >= 64;
      if (!in_tile) {
        EXPECT_EQ(q[y * w + x], p[y * w + x]);
      }
      changed += q[y * w + x] != p[y * w + x];
    }
  EXPECT_GT(changed, 500u);
  // Radius 0: every mean is the value itself and the output is the input.
  const auto same = matting::guided_tile(g, p, w, h, 0, 0, 0);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x) EXPECT_NEAR(same[y * 64 + x], p[y * w + x], 1e-5f);
}

TEST(GuidedFilter, ATileEqualsTheWholePlaneRun) {
  // Tile (1, 1) of a 200 x 160 plane against the same filter over a plane that is only that
  // tile's region: the margin 2r + 1 makes them agree.
  const std::size_t w = 200, h = 160, r = 4, m = 2 * r + 1;
  const auto g = guide_of(w, h);
  std::vector<float> p(w * h);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = g[i][0] > 0.5f ? 1.0f : 0.0f;
  const auto tile = matting::guided_tile(g, p, w, h, r, 1, 1);
  // Direct whole-plane filter: the single tile of a plane of the whole size cut to 64 + margins
  // would differ only beyond the reach, so compare with the tile computed from a wider crop.
  const std::size_t cx0 = 64 - 3 * m, cy0 = 64 - 3 * m, cw = 64 + 6 * m, ch = 64 + 6 * m;
  std::vector<Rgb> gc(cw * ch);
  std::vector<float> pc(cw * ch);
  for (std::size_t y = 0; y < ch; ++y)
    for (std::size_t x = 0; x < cw; ++x) {
      gc[y * cw + x] = g[(cy0 + y) * w + cx0 + x];
      pc[y * cw + x] = p[(cy0 + y) * w + cx0 + x];
    }
  std::vector<std::uint8_t> uc(cw * ch, 1);
  const auto whole = matting::guided_filter_tiles(gc, pc, uc, cw, ch, r);
  for (std::size_t y = 0; y < 64; ++y)
    for (std::size_t x = 0; x < 64; ++x)
      EXPECT_NEAR(tile[y * 64 + x], whole[(y + 64 - cy0) * cw + (x + 64 - cx0)], 2e-3f);
}

Rgb straight_colour(const raster::RgbaRaster& img, std::uint64_t x, std::uint64_t y) {
  const raster::Rgba p = img.get(x, y);
  return {p[0], p[1], p[2]};
}

raster::MaskRaster rect_mask(std::uint64_t w, std::uint64_t h, raster::Rect r) {
  return raster::build_tiles<std::uint16_t>(w, h, 0, [&](std::uint64_t x, std::uint64_t y) {
    return std::uint16_t(x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1 ? 65535 : 0);
  });
}

raster::RgbaRaster picture(std::uint64_t w, std::uint64_t h, raster::Rect r) {
  return raster::build_tiles<raster::Rgba>(w, h, {}, [&](std::uint64_t x, std::uint64_t y) {
    const bool in = x >= r.x0 + 3 && x < r.x1 - 2 && y >= r.y0 + 2 && y < r.y1 - 3;
    return in ? raster::Rgba{0.9f, 0.7f, 0.2f, 1.0f}
              : raster::Rgba{0.1f, 0.2f, 0.6f + 0.001f * (x % 5), 1.0f};
  });
}

TEST(Refine, NothingToDo) {
  const raster::Rect r{100, 90, 300, 200};
  const auto img = picture(400, 300, r);
  matting::RefineParams p;
  EXPECT_FALSE(matting::refine(img, rect_mask(401, 300, r), {}, p));
  EXPECT_FALSE(matting::refine(img, raster::new_mask(400, 300, 65535), {}, p));
  EXPECT_FALSE(matting::refine(img, raster::new_mask(400, 300, 0), {}, p));
  // One adding stroke on a full mask: a region around the stroke only.
  const std::vector<matting::RefineStroke> s{{{{200.0f, 150.0f}}, 5.0f, false}};
  p.radius = 4.0f;
  const auto res = matting::refine(img, raster::new_mask(400, 300, 65535), s, p);
  ASSERT_TRUE(res);
  const double pad = std::ceil(16 + 8.0);
  EXPECT_EQ(
      res->rect(),
      (raster::Rect{static_cast<std::uint64_t>(195 - pad), static_cast<std::uint64_t>(145 - pad),
                    static_cast<std::uint64_t>(205 + pad), static_cast<std::uint64_t>(155 + pad)}));
}

TEST(Refine, HardRectangleRegionAndSeam) {
  const raster::Rect r{100, 90, 300, 200};
  const auto img = picture(400, 300, r);
  const auto mask = rect_mask(400, 300, r);
  matting::RefineParams p;
  p.radius = 6.0f;
  const auto res = matting::refine(img, mask, {}, p);
  ASSERT_TRUE(res);
  const std::uint64_t pad = 16 + 12;
  EXPECT_EQ(res->rect(),
            (raster::Rect{100 - 1 - 6 - pad, 90 - 1 - 6 - pad, 300 + 6 + pad, 200 + 6 + pad}));
  EXPECT_FALSE(res->colors);
  for (std::uint64_t x = 0; x < res->width; ++x) {
    EXPECT_EQ(res->alpha[x], 0.0f);
    EXPECT_EQ(res->alpha[(res->height - 1) * res->width + x], 0.0f);
  }
  // The matte follows the picture's edge (3 pixels inside the selection on the left).
  const auto at = [&](std::uint64_t x, std::uint64_t y) {
    return res->alpha[(y - res->y) * res->width + (x - res->x)];
  };
  EXPECT_LT(at(101, 150), 0.5f);
  EXPECT_GT(at(106, 150), 0.5f);
  EXPECT_EQ(at(200, 150), 1.0f);  // far inside: the mask
  // Radius 0 acts as 0.5, scale 2 as 1 and 0 as 0.01.
  auto same = [&](matting::RefineParams a, matting::RefineParams b) {
    const auto ra = matting::refine(img, mask, {}, a), rb = matting::refine(img, mask, {}, b);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->rect(), rb->rect());
    EXPECT_EQ(ra->alpha, rb->alpha);
  };
  matting::RefineParams a = p, b = p;
  a.radius = 0.0f;
  b.radius = 0.5f;
  same(a, b);
  a = p;
  b = p;
  a.scale = 2.0f;
  same(a, b);
  a.scale = 0.0f;
  b.scale = 0.01f;
  same(a, b);
  // A shift of 0.1 at radius 4 is a window of round(0.2) = 0: no change.
  a = p;
  a.radius = 4.0f;
  b = a;
  b.shift = 0.1f;
  same(a, b);
}

TEST(Refine, FinishingStepsAndColours) {
  const raster::Rect r{100, 90, 300, 200};
  const auto img = picture(400, 300, r);
  const auto mask = rect_mask(400, 300, r);
  matting::RefineParams p;
  p.radius = 6.0f;
  p.feather = 3.0f;
  p.contrast = 1.0f;  // divides by 0.01, never by zero
  const auto res = matting::refine(img, mask, {}, p);
  ASSERT_TRUE(res);
  for (float v : res->alpha) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
    EXPECT_FALSE(std::isnan(v));
  }
  // Colours for the whole region, the image's own wherever nothing was taken out; an amount
  // above 1 acts as 1.
  p = {};
  p.radius = 6.0f;
  p.amount = 3.0f;
  const auto c3 = matting::refine(img, mask, {}, p);
  p.amount = 1.0f;
  const auto c1 = matting::refine(img, mask, {}, p);
  ASSERT_TRUE(c3 && c1 && c3->colors);
  EXPECT_EQ(c3->colors->size(), c3->alpha.size());
  EXPECT_EQ(*c3->colors, *c1->colors);
  const auto col = [&](std::uint64_t x, std::uint64_t y) {
    return (*c3->colors)[(y - c3->y) * c3->width + (x - c3->x)];
  };
  EXPECT_EQ(col(200, 150), (Rgb{0.9f, 0.7f, 0.2f}));
  EXPECT_EQ(col(c3->x, c3->y), straight_colour(img, c3->x, c3->y));
}

TEST(Refine, ErasingStrokeKeepsTheMask) {
  const raster::Rect r{100, 90, 300, 200};
  const auto img = picture(400, 300, r);
  const auto mask = rect_mask(400, 300, r);
  matting::RefineParams p;
  p.radius = 8.0f;
  p.smart = false;
  const std::vector<matting::RefineStroke> s{{{{100.0f, 150.0f}}, 6.0f, true}};
  const auto res = matting::refine(img, mask, s, p);
  ASSERT_TRUE(res);
  for (std::uint64_t x = 96; x < 104; ++x)
    EXPECT_EQ(res->alpha[(150 - res->y) * res->width + (x - res->x)], x >= 100 ? 1.0f : 0.0f) << x;
}

TEST(RefinePreview, OneMessageEvenWhenThereIsNothing) {
  auto [tx, rx] = chan::make<refine::PreviewMessage>();
  refine::PreviewJob job{
      std::move(tx), raster::new_rgba(20, 20, {}), raster::new_mask(20, 20, 0), {}, {}};
  std::thread t([j = std::move(job)]() mutable { refine::preview_job(std::move(j)); });
  t.join();
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  EXPECT_FALSE(got.value->has_value());
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);
  // A receiver already gone: the job ends quietly.
  auto [tx2, rx2] = chan::make<refine::PreviewMessage>();
  { const auto gone = std::move(rx2); }
  refine::preview_job(
      {std::move(tx2), raster::new_rgba(20, 20, {}), raster::new_mask(20, 20, 32768), {}, {}});
}

}  // namespace

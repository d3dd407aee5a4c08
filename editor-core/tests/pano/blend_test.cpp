#include "pano/blend.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pano/stitch.hpp"

namespace {

using pano::CanvasFrame;
using pano::PlacedPhoto;
using pano::Projection;
namespace pb = pano::blend;

// IEEE half of a float that a half holds exactly (test values only).
std::uint16_t half_of(float v) {
  if (v == 0.0f) return 0;
  const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t sign = (b >> 16) & 0x8000u;
  const int e = static_cast<int>((b >> 23) & 0xFF) - 127 + 15;
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(e) << 10) |
                                    ((b >> 13) & 0x3FFu));
}

// A photo of w x h pixels whose colour comes from `f`, turned by `yaw` radians about the
// vertical axis (world to camera), principal point at its centre.
struct Photo {
  std::vector<std::uint16_t> px;
  PlacedPhoto placed;
};
template <class F>
Photo photo(std::uint64_t w, std::uint64_t h, double yaw, float gain, F f) {
  Photo p;
  p.px.resize(w * h * 3);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto c = f(x, y);
      for (int k = 0; k < 3; ++k) p.px[(y * w + x) * 3 + k] = half_of(c[k]);
    }
  const double c = std::cos(yaw), s = std::sin(yaw);
  p.placed.width = w;
  p.placed.height = h;
  p.placed.camera.rotation = {c, 0, -s, 0, 1, 0, s, 0, c};
  p.placed.camera.cx = static_cast<double>(w) / 2;
  p.placed.camera.cy = static_cast<double>(h) / 2;
  p.placed.gain = gain;
  return p;
}
std::vector<PlacedPhoto> placed(std::vector<Photo>& ps) {
  std::vector<PlacedPhoto> out;
  for (auto& p : ps) {
    p.placed.pixels = p.px;
    out.push_back(p.placed);
  }
  return out;
}

struct Canvas {
  CanvasFrame frame;
  std::uint64_t w, h;
};
Canvas canvas_for(std::span<const PlacedPhoto> ps, double f, Projection proj) {
  const auto b = pano::canvas_bounds(ps, f, f, proj);
  EXPECT_TRUE(b.has_value());
  const auto size = pano::canvas_size(*b, f, proj);
  EXPECT_TRUE(size.has_value());
  return {CanvasFrame{f, b->min_x, b->min_y, proj}, size->width, size->height};
}

TEST(PanoHalf, TableIsTheExactConversion) {
  struct Case {
    std::uint16_t bits;
    float value;
  };
  const Case cases[] = {{0x0000, 0.0f},
                        {0x3C00, 1.0f},
                        {0xC000, -2.0f},
                        {0x0001, 0x1p-24f},
                        {0x03FF, 1023 * 0x1p-24f},
                        {0x7BFF, 65504.0f},
                        {0x3555, 0.33325195f},
                        {0x0400, 0x1p-14f}};
  for (const auto& c : cases) EXPECT_EQ(pb::half_to_float(c.bits), c.value) << c.bits;
  EXPECT_EQ(pb::half_to_float(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_EQ(pb::half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(pb::half_to_float(0x7E00)));
  EXPECT_TRUE(std::signbit(pb::half_to_float(0x8000)));
}

// The reduction against the formula written out, including one-pixel planes whose five taps
// all fall on the one column.
TEST(PanoBlendPyramid, ReduceIsTheClampedBinomialAtEveryOtherPixel) {
  const float k[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {7, 6}, {8, 3}};
  for (const auto& [w, h] : sizes) {
    std::vector<float> in(w * h), wt(w * h), col(w * h * 3);
    for (std::uint64_t i = 0; i < w * h; ++i) {
      in[i] = static_cast<float>((i * 37) % 11);
      wt[i] = (i % 3) ? 1.0f : 0.25f;
      for (int c = 0; c < 3; ++c) col[i * 3 + c] = in[i] + static_cast<float>(c);
    }
    const auto r = pb::reduce_weight(in, w, h);
    const auto rc = pb::reduce_colour(col, w, h);
    const auto rw = pb::reduce_weighted(col, wt, w, h);
    const std::uint64_t ow = (w + 1) / 2, oh = (h + 1) / 2;
    ASSERT_EQ(r.size(), ow * oh);
    auto cl = [](std::int64_t v, std::uint64_t n) {
      return static_cast<std::uint64_t>(
          std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
    };
    for (std::uint64_t y = 0; y < oh; ++y)
      for (std::uint64_t x = 0; x < ow; ++x) {
        double e = 0, ec = 0, ew = 0;
        for (int m = 0; m < 5; ++m)
          for (int n = 0; n < 5; ++n) {
            const std::uint64_t i = cl(2 * static_cast<std::int64_t>(y) + m - 2, h) * w +
                                    cl(2 * static_cast<std::int64_t>(x) + n - 2, w);
            e += k[m] * k[n] * in[i];
            ec += k[m] * k[n] * col[i * 3 + 2];
            ew += k[m] * k[n] * wt[i] * col[i * 3 + 1];
          }
        EXPECT_NEAR(r[y * ow + x], e, 1e-5) << w << "x" << h << " " << x << "," << y;
        EXPECT_NEAR(rc[(y * ow + x) * 3 + 2], ec, 1e-5);
        EXPECT_NEAR(rw[(y * ow + x) * 3 + 1], ew, 1e-5);
      }
  }
}

TEST(PanoBlendPyramid, ExpandTakesTheFirstRowAloneAndQuarterSteps) {
  // 2 x 2 source to 4 x 3 (sizes are ceil-halves of the target).
  const std::vector<float> src = {0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12};
  const auto out = pb::expand(src, 2, 2, 4, 3);
  ASSERT_EQ(out.size(), 4u * 3u * 3u);
  // Row 0 and column 0 take source row 0 / column 0 alone; then 0.25 and 0.75 steps.
  const float want[3][4] = {{0, 1, 3, 4}, {2, 3, 5, 6}, {6, 7, 9, 10}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(out[(y * 4 + x) * 3], want[y][x]) << x << "," << y;
}

TEST(PanoBlendPyramid, FillExtendsCoveredColoursAndKeepsThem) {
  const std::uint64_t w = 16, h = 8;
  std::vector<float> c(w * h * 3, 0.0f), a(w * h, 0.0f);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < 6; ++x) {
      a[y * w + x] = 1.0f;
      for (int k = 0; k < 3; ++k) c[(y * w + x) * 3 + k] = 0.5f + 0.25f * static_cast<float>(k);
    }
  pb::fill_holes(c, a, w, h);
  for (std::uint64_t i = 0; i < w * h; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(c[i * 3 + k], 0.5f + 0.25f * static_cast<float>(k), 1e-5);
  // One-pixel-high planes are left as they are.
  std::vector<float> line(4 * 3, 0.0f), lw(4, 0.0f);
  lw[0] = 1.0f;
  line[0] = 7.0f;
  pb::fill_holes(line, lw, 4, 1);
  EXPECT_EQ(line[3], 0.0f);
}

TEST(PanoAutoCrop, Cases) {
  struct Case {
    std::vector<std::uint8_t> cells;
    std::uint64_t cols, rows;
    std::optional<pb::CellRect> want;
  };
  const Case cases[] = {
      {{}, 0, 3, std::nullopt},
      {{0, 0, 0, 0}, 2, 2, std::nullopt},
      {{1, 1, 1, 1, 1, 1}, 3, 2, pb::CellRect{0, 0, 3, 2}},
      {{0, 0, 0, 0, 1, 0}, 3, 2, pb::CellRect{1, 1, 2, 2}},
      // Two 2-cell rectangles tie: the one found first (bottom row higher up) wins.
      {{1, 1, 0, 0, 1, 1}, 3, 2, pb::CellRect{0, 0, 2, 1}},
      // Same bottom row: the further-left right edge wins.
      {{1, 0, 1}, 3, 1, pb::CellRect{0, 0, 1, 1}},
      // Same right edge: the taller (a column of 2 against a row of 2) is popped first.
      {{0, 1, 1, 1}, 2, 2, pb::CellRect{1, 0, 2, 2}},
      // A ragged border: the largest rectangle inside.
      {{0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0},
       5,
       4,
       pb::CellRect{0, 1, 5, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(pb::auto_crop(c.cells, c.cols, c.rows), c.want);
  EXPECT_EQ(pano::crop_pixels({0, 0, 3, 2}), (pano::PixelRect{1, 1, 22, 14}));
  EXPECT_EQ(pano::crop_pixels({4, 2, 5, 3}), (pano::PixelRect{33, 17, 6, 6}));
}

TEST(PanoBlendLabels, EqualScoresGoToTheLowerIndexAndPolesToNone) {
  // Two identical photos: every score ties, photo 0 owns everything it reaches.
  std::vector<Photo> ps;
  for (int i = 0; i < 2; ++i)
    ps.push_back(photo(40, 32, 0.0, 1.0f, [](auto, auto) { return std::array{0.5f, 0.5f, 0.5f}; }));
  const auto pl = placed(ps);
  const auto cv = canvas_for(pl, 50.0, Projection::Perspective);
  const auto map = pb::label_map(cv.frame, pl, 50.0, cv.w, cv.h);
  EXPECT_EQ(map.cols, (cv.w + 3) / 4);
  EXPECT_EQ(map.rows, (cv.h + 3) / 4);
  for (std::uint64_t r = 0; r < map.rows; ++r)
    for (std::uint64_t c = 0; c + 1 < map.cols; ++c)
      if (r + 1 < map.rows) {
        EXPECT_EQ(map.labels[r * map.cols + c], 0) << c << "," << r;
      }
  // A spherical frame looking past the pole: cells above it have no owner.
  const CanvasFrame polar{10.0, 0.0, -40.0, Projection::Spherical};
  const auto pmap = pb::label_map(polar, pl, 50.0, 8, 8);
  for (auto l : pmap.labels) EXPECT_EQ(l, pano::NO_LABEL);
}

// A bright exposure whose sky (its top half) is blown out beside a darker one that saw the sky:
// where both cover a cell, the unclipped photo owns it even nearer the bright photo's centre;
// below the sky, and where only the bright photo reaches, ownership is by geometry as before.
TEST(PanoBlendLabels, ClippedPixelsGiveWayToAnUnclippedPhoto) {
  std::vector<Photo> ps;
  ps.push_back(photo(64, 48, -0.2, 0.5f, [](auto, auto y) {
    return y < 24 ? std::array{1.0f, 1.0f, 1.0f} : std::array{0.6f, 0.5f, 0.4f};
  }));
  ps.push_back(photo(64, 48, 0.2, 1.0f, [](auto, auto) { return std::array{0.4f, 0.5f, 0.7f}; }));
  auto pl = placed(ps);
  const auto cv = canvas_for(pl, 60.0, Projection::Perspective);
  const auto by_geometry = pb::label_map(cv.frame, pl, 60.0, cv.w, cv.h);
  pl[0].clip = 1.0f;
  pl[1].clip = 1.0f;
  const auto map = pb::label_map(cv.frame, pl, 60.0, cv.w, cv.h);
  const auto only_1 = pb::label_map(cv.frame, std::span(pl).subspan(1), 60.0, cv.w, cv.h);
  std::uint64_t moved = 0, kept_below = 0;
  for (std::uint64_t r = 0; r < map.rows; ++r)
    for (std::uint64_t c = 0; c < map.cols; ++c) {
      const std::uint64_t i = r * map.cols + c;
      const bool sky = 4 * r + 2 < cv.h / 2 - 2, ground = 4 * r + 2 > cv.h / 2 + 2;
      if (by_geometry.labels[i] != 0) {
        EXPECT_EQ(map.labels[i], by_geometry.labels[i]) << c << "," << r;
        continue;
      }
      if (ground) {
        EXPECT_EQ(map.labels[i], 0) << c << "," << r;
        ++kept_below;
      }
      if (sky && map.labels[i] == 1) ++moved;
      // In the sky photo 0 keeps only the cells photo 1 does not reach.
      if (sky && map.labels[i] == 0) {
        EXPECT_EQ(only_1.labels[i], pano::NO_LABEL) << c << "," << r;
      }
    }
  EXPECT_GT(moved, 10u);
  EXPECT_GT(kept_below, 10u);
}

// Three photos turned apart, each a different flat colour times its gain: every covered pixel
// is a mix of the three gained colours, owned pixels near each centre are exactly that photo's,
// the result is bit-identical on one and four threads, and uncovered pixels are black.
TEST(PanoBlend, SeamsCoverageAndThreads) {
  const float cols[3] = {0.2f, 0.5f, 0.8f};
  const float gains[3] = {1.0f, 0.5f, 2.0f};
  std::vector<Photo> ps;
  for (int i = 0; i < 3; ++i)
    ps.push_back(photo(96, 64, (i - 1) * 0.5, gains[i], [&, i](auto, auto) {
      return std::array{cols[i], cols[i] * 0.5f, 0.25f};
    }));
  const auto pl = placed(ps);
  const double f = 80.0;
  for (Projection proj :
       {Projection::Spherical, Projection::Cylindrical, Projection::Perspective}) {
    const auto cv = canvas_for(pl, f, proj);
    const auto map = pb::label_map(cv.frame, pl, f, cv.w, cv.h);
    const std::uint64_t levels = pano::pyramid_levels(pl);
    EXPECT_EQ(levels, 1u);
    auto run = [&](int threads, std::uint64_t l) {
      tbb::task_arena arena(threads);
      return arena.execute([&] { return pb::blend(cv.frame, pl, cv.w, cv.h, f, l, map, {}); });
    };
    for (std::uint64_t l : {0ull, 1ull, 3ull}) {
      const auto one = run(1, l);
      const auto four = run(4, l);
      ASSERT_TRUE(one && four);
      ASSERT_EQ(one->pixels.size(), cv.w * cv.h * 3);
      ASSERT_EQ(0, std::memcmp(one->pixels.data(), four->pixels.data(), one->pixels.size() * 4));
      EXPECT_EQ(one->coverage, four->coverage);
      std::uint64_t covered = 0;
      for (std::uint64_t y = 0; y < cv.h; ++y)
        for (std::uint64_t x = 0; x < cv.w; ++x) {
          const std::uint64_t i = y * cv.w + x;
          const std::uint8_t owner = map.labels[(y / 4) * map.cols + x / 4];
          const float* p = &one->pixels[i * 3];
          if (!one->coverage[i]) {
            EXPECT_EQ(p[0], 0.0f);
            EXPECT_EQ(p[2], 0.0f);
            continue;
          }
          ++covered;
          ASSERT_NE(owner, pano::NO_LABEL);
          // Blue is 0.25 times the gain everywhere: between the gains' extremes.
          EXPECT_GE(p[2], 0.25f * 0.5f - 1e-4f);
          EXPECT_LE(p[2], 0.25f * 2.0f + 1e-4f);
          if (l == 0) {
            EXPECT_NEAR(p[2], 0.25f * gains[owner], 1e-5f);
          }
        }
      EXPECT_GT(covered, cv.w * cv.h / 2) << static_cast<int>(proj);
      // The centre of each photo is its own colour with its gain.
      for (int i = 0; i < 3; ++i) {
        double cx = 0, cy = 0;
        const auto r = pl[static_cast<std::size_t>(i)].camera.rotation;
        const auto uv = pb::project({r[6], r[7], r[8]}, f, proj);
        ASSERT_TRUE(uv);
        cx = uv->first - cv.frame.min_x;
        cy = uv->second - cv.frame.min_y;
        const auto at =
            (static_cast<std::uint64_t>(cy) * cv.w + static_cast<std::uint64_t>(cx)) * 3;
        EXPECT_NEAR(one->pixels[at], cols[i] * gains[i], 0.02f) << i;
      }
    }
  }
}

TEST(PanoBlend, CancelledBeforeTheFirstPhotoAndNegativeSamples) {
  std::vector<Photo> ps;
  ps.push_back(photo(64, 48, 0.0, 1.0f, [](auto x, auto) {
    return std::array{x % 2 ? -1.0f : 0.5f, 0.5f, 0.5f};
  }));
  const auto pl = placed(ps);
  const auto cv = canvas_for(pl, 60.0, Projection::Perspective);
  const auto map = pb::label_map(cv.frame, pl, 60.0, cv.w, cv.h);
  EXPECT_FALSE(pb::blend(cv.frame, pl, cv.w, cv.h, 60.0, 1, map, [] { return true; }));
  const auto out = pb::blend(cv.frame, pl, cv.w, cv.h, 60.0, 1, map, [] { return false; });
  ASSERT_TRUE(out);
  for (float v : out->pixels) ASSERT_GE(v, 0.0f);
  // One photo, one band: green is the flat 0.5 wherever covered.
  for (std::uint64_t i = 0; i < cv.w * cv.h; ++i)
    if (out->coverage[i]) {
      ASSERT_NEAR(out->pixels[i * 3 + 1], 0.5f, 1e-5f);
    }
}

}  // namespace

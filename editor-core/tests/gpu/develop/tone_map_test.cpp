// The highlights/shadows tone map: its grids, statistics and levels, the local Laplacian filter
// against a CPU twin of its passes, and the apply step against its CPU twin, on small frames.
#include "gpu/develop/tone_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/develop/planes.hpp"
#include "gpu/develop/tone.hpp"

namespace {

using namespace gpu::develop;
using dev_test::download;
using dev_test::GpuRun;
using dev_test::upload;

// [SECTION] grids, statistics and sizes

TEST(ToneMapGrid, Cases) {
  // Each row gives make_grid's inputs and the grid expected from them: `below` entries under the
  // control's own value `at`, `count` entries in all, and the step sizes on either side of it.
  struct Case {
    bool amounts;
    float at, low, high;
    std::uint64_t below, count;
    float under, over;
  };
  // The step sizes come from dividing the reach on one side by 12. Three stops above give 3 / 12 =
  // 0.25; an offset of -4 from 1 would land at -3, is held at -1.9, and so leaves 2.9 stops to
  // divide by 12. A side with nothing to cover keeps a step of 1.
  const Case cases[] = {
      {false, 1.0f, -1.0f, 1.0f, 0, 1, 1.0f, 1.0f},           // no masks' amounts: one table
      {true, 1.0f, 0.0f, 0.00005f, 0, 1, 1.0f, 1.0f},         // a spread under 0.0001 stops
      {true, 0.0f, 0.0f, 3.0f, 0, 13, 1.0f, 0.25f},           // 3 stops above, nothing below
      {true, 1.0f, -4.0f, 0.0f, 12, 13, 2.9f / 12.0f, 1.0f},  // below, held at the floor -1.9
      {true, 0.0f, NAN, 1.0f, 0, 1, 1.0f, 1.0f},              // NaN offsets: one table
  };
  for (const auto& c : cases) {
    const Grid g = make_grid(c.at, c.amounts, c.low, c.high, -1.9f, 10.0f);
    EXPECT_EQ(g.below, c.below) << c.at << " " << c.low << " " << c.high;
    EXPECT_EQ(g.count, c.count) << c.at << " " << c.low << " " << c.high;
    EXPECT_FLOAT_EQ(g.step_under, c.under);
    EXPECT_FLOAT_EQ(g.step_over, c.over);
    EXPECT_EQ(g.at, c.at);
  }
  const Grid g = make_grid(0.0f, true, 0.0f, 3.0f, -1.9f, 2.5f);
  EXPECT_EQ(g.count, 11u);  // the top holds the amounts: 2.5 / 0.25 above
  EXPECT_FLOAT_EQ(g.amount(10), 2.5f);
  // 0.6 / 0.25 = 2.4 steps above the bottom entry, so the lookup blends entries 2 and 3 with
  // weight 0.4 on the upper one.
  const GridAt a = grid_at(g, 0.6f);
  EXPECT_EQ(a.i0, 2u);
  EXPECT_EQ(a.i1, 3u);
  EXPECT_NEAR(a.t, 0.4f, 1e-5f);
  // NaN falls to the first entry, and an amount past the top pins both indices to the last one, so
  // a blend never reads beyond the 11 tables.
  EXPECT_EQ(grid_at(g, NAN).i0, 0u);
  EXPECT_EQ(grid_at(g, 100.0f).i0, 10u);
  EXPECT_EQ(grid_at(g, 100.0f).i1, 10u);
}

TEST(ToneMapStats, QuantilesBySelection) {
  // Without any samples there is nothing to select from, so a fixed pair stands in as the range.
  EXPECT_EQ(quantiles({}), std::make_pair(-8.0f, 3.6f));
  std::vector<float> v(1000);
  // 7919 shares no factor with 1000, so the stride visits each slot once: the values 0 to 999 are
  // all present but out of order, and only a real selection finds the right ranks.
  for (std::size_t i = 0; i < v.size(); ++i) v[(i * 7919) % v.size()] = static_cast<float>(i);
  // In this set a value equals its rank, so the expected pair reads as rank 2 from the bottom and
  // rank 2 from the top.
  EXPECT_EQ(quantiles(v), std::make_pair(2.0f, 997.0f));
  // NaNs sort last (positive) in the total order; one value is both quantiles.
  EXPECT_EQ(quantiles(std::vector<float>{5.0f}), std::make_pair(5.0f, 5.0f));
}

TEST(ToneMapStats, GammaLevels) {
  const auto [g, spacing] = gamma_levels(-8.4f, 2.8f);
  // From -9 to 3 is 12 stops; in quarter stops that makes 48 gaps and therefore 49 levels.
  ASSERT_EQ(g.size(), 49u);
  EXPECT_EQ(g.front(), -9.0f);
  EXPECT_EQ(g.back(), 3.0f);
  EXPECT_EQ(spacing, 0.25f);
  // Quarter stops over 60 stops would take at least 241 levels; the list is held at 160, which
  // bounds the number of filter passes.
  EXPECT_EQ(gamma_levels(-20.0f, 40.0f).first.size(), 160u);
  const auto one = gamma_levels(0.5f, 0.5f);
  EXPECT_EQ(one.first.size(), 4u);  // from 0 to at least a quarter stop above the lowest
}

TEST(ToneMapStats, PyramidSizes) {
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Each side halves and rounds up, as in 683 to 342 and 171 to 86. In the three cases here the
  // next halving would take the short side below 16 pixels (11, 15 and 2), and the list ends
  // before it.
  EXPECT_EQ(pyramid_sizes(1024, 683),
            (S{{1024, 683}, {512, 342}, {256, 171}, {128, 86}, {64, 43}, {32, 22}}));
  EXPECT_EQ(pyramid_sizes(100, 60), (S{{100, 60}, {50, 30}}));
  EXPECT_EQ(pyramid_sizes(3, 50), (S{{3, 50}}));
}

TEST(ToneMapStats, KAndShares) {
  const std::vector<float> flat(100, 0.0f);
  // A table that never falls cannot reverse the order of tones, and its K is the upper limit of 8.
  EXPECT_EQ(table_k(flat, 0.02f), 8.0f);
  std::vector<float> falling(100);
  for (std::size_t i = 0; i < falling.size(); ++i) falling[i] = -0.02f * static_cast<float>(i);
  EXPECT_NEAR(table_k(falling, 0.02f), 1.25f, 1e-6f);  // 0.9 / 1 stop per stop, held at 1.25
  // The expected share equals 1.25 x (3 - 1) / 3: a pixel 3 stops away with a reach of 1. A
  // distance inside the reach, as on the next line, gives a share of 0.
  EXPECT_NEAR(own(3.0f, 1.0f, 1.25f), 0.8333333f, 1e-6f);
  EXPECT_EQ(own(0.5f, 1.0f, 8.0f), 0.0f);
  // Past its last entry a table goes on in a straight line.
  const std::vector<float> t = {0.0f, 0.1f, 0.3f};
  // Three entries one stop apart from level 0. Level 4 lies two stops past the last entry, whose
  // slope is 0.2, hence 0.3 + 2 x 0.2 = 0.7; level 1.5 is halfway between 0.1 and 0.3; a NaN level
  // shifts nothing.
  const TableLayout l{0.0f, 1.0f, 3, 1, 0};
  EXPECT_NEAR(shift_at(t, l, 0, 4.0f), 0.7f, 1e-6f);
  EXPECT_EQ(shift_at(t, l, 0, NAN), 0.0f);
  EXPECT_NEAR(shift_at(t, l, 0, 1.5f), 0.2f, 1e-6f);
}

// [SECTION] CPU twin of the filter

struct Img {
  // Samples are stored row by row with the channels of a pixel side by side.
  std::uint64_t w = 0, h = 0;
  int ch = 1;
  std::vector<float> v;
  // The zero fill matters: pyramid_cpu adds into such images batch after batch without clearing
  // them first.
  Img(std::uint64_t w_, std::uint64_t h_, int c) : w(w_), h(h_), ch(c), v(w_ * h_ * c, 0.0f) {}
  // Write access does no clamping, so x and y must lie inside the image; reads that may cross the
  // border go through get.
  float& at(std::int64_t x, std::int64_t y, int c) {
    return v[(static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)) * ch + c];
  }
  // Coordinates outside the image read the nearest border pixel, so the 5 x 5 kernels need no
  // special case at the edges. The channel is not clamped.
  float get(std::int64_t x, std::int64_t y, int c) const {
    x = std::clamp<std::int64_t>(x, 0, static_cast<std::int64_t>(w) - 1);
    y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(h) - 1);
    return v[(static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)) * ch + c];
  }
};

// Binomial weights that add up to 16, so the 5 x 5 product adds up to 256, the divisor used in
// down.
constexpr float B5[5] = {1, 4, 6, 4, 1};

// Halves an image by a 5 x 5 blur centred on source pixel (2x, 2y). The caller passes the target
// size, since rounding up an odd side cannot be undone from the result alone.
Img down(const Img& s, std::uint64_t w, std::uint64_t h) {
  Img d(w, h, s.ch);
  for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
    for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x)
      for (int c = 0; c < s.ch; ++c) {
        float a = 0.0f;
        for (int j = 0; j < 5; ++j)
          for (int i = 0; i < 5; ++i) a += B5[j] * B5[i] * s.get(2 * x + i - 2, 2 * y + j - 2, c);
        d.at(x, y, c) = a / 256.0f;
      }
  return d;
}

// Halves the level so that an edge stays an edge. It starts from the blurred mean and twice
// averages again with weights that fall off with distance from the last estimate, which pulls the
// result to the dominant side instead of a tone between sky and ground that neither has.
Img mode_down(const Img& s, std::uint64_t w, std::uint64_t h, float range) {
  Img d(w, h, 1);
  const float sr = 0.5f / (range * range);
  for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
    for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x) {
      float sv[25], wv[25], a = 0, c = 0;
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
          const int n = j * 5 + i;
          sv[n] = s.get(2 * x + i - 2, 2 * y + j - 2, 0);
          wv[n] = B5[i] * B5[j];
          a += wv[n] * sv[n];
          c += wv[n];
        }
      float m = a / c;
      for (int r = 0; r < 2; ++r) {
        a = c = 0;
        for (int n = 0; n < 25; ++n) {
          const float k = wv[n] * std::exp(-(sv[n] - m) * (sv[n] - m) * sr);
          a += k * sv[n];
          c += k;
        }
        // The floor keeps the division finite when the estimate is so far from all 25 samples that
        // their weights underflow.
        m = a / std::max(c, 1e-12f);
      }
      d.at(x, y, 0) = m;
    }
  return d;
}

// The same 1 4 6 4 1 weights as a function of the distance in fine pixels, zero from 3 on.
float up_tap(std::int64_t d) {
  d = std::abs(d);
  return d == 0 ? 6.0f : d == 1 ? 4.0f : d == 2 ? 1.0f : 0.0f;
}

// Reads one fine pixel out of the coarser image. On each axis the taps add up to 8, as 1 + 6 + 1
// at even positions and 0 + 4 + 4 at odd ones, hence the divisor 64. Coordinates must not be
// negative, because the division by 2 rounds towards zero.
float bring_up(const Img& coarse, std::int64_t x, std::int64_t y, int c) {
  float s = 0.0f;
  for (std::int64_t j = y / 2 - 1; j <= y / 2 + 1; ++j)
    for (std::int64_t i = x / 2 - 1; i <= x / 2 + 1; ++i)
      s += up_tap(x - 2 * i) * up_tap(y - 2 * j) * coarse.get(i, j, c);
  return s / 64.0f;
}

// Works out how far from a reference level a pixel still counts as local detail, for highlights in
// channel 0 and shadows in channel 1. Flat areas get the short reach and textured areas the long
// one; channels 2 and 3 stay zero.
Img plain(const Img& level) {
  const float p[] = {2.5f, 0.35f, 0.06f, 0.2f, 0.35f, 1.0f, 0.6f, 1.75f};
  Img d(level.w, level.h, 4);
  // Two and a half pixels of spatial spread give a window radius of 5.
  const int r = static_cast<int>(std::ceil(2.0f * p[0]));
  const float ss = 0.5f / (p[0] * p[0]), sr = 0.5f / (p[1] * p[1]);
  const auto W_ = static_cast<std::int64_t>(level.w), H_ = static_cast<std::int64_t>(level.h);
  for (std::int64_t y = 0; y < H_; ++y)
    for (std::int64_t x = 0; x < W_; ++x) {
      const float v = level.get(x, y, 0);
      float W = 0, D = 0;
      // The window is cut at the border, not padded with repeated pixels, so border pixels average
      // fewer neighbours and W makes up for it.
      for (std::int64_t yy = std::max<std::int64_t>(y - r, 0); yy <= std::min(y + r, H_ - 1); ++yy)
        for (std::int64_t xx = std::max<std::int64_t>(x - r, 0); xx <= std::min(x + r, W_ - 1);
             ++xx) {
          const float dv = level.get(xx, yy, 0) - v;
          const auto dx = static_cast<float>(xx - x), dy = static_cast<float>(yy - y);
          const float w = std::exp(-(dx * dx + dy * dy) * ss - dv * dv * sr);
          W += w;
          D += w * dv * dv;
        }
      // The weighted root mean square difference from the centre pixel. Neighbours across a strong
      // edge hardly weigh in, so an edge alone does not pass for texture.
      const float s = std::sqrt(D / std::max(W, 1e-6f));
      // A smooth step from 0.06 to 0.2 stops of texture. A spread of 0.13 lies halfway, so t is
      // 0.5 and the reaches are 0.675 and 1.175.
      const float u = std::clamp((s - p[2]) / (p[3] - p[2]), 0.0f, 1.0f);
      const float t = u * u * (3 - 2 * u);
      d.at(x, y, 0) = p[4] + (p[5] - p[4]) * t;
      d.at(x, y, 1) = p[6] + (p[7] - p[6]) * t;
    }
  return d;
}

// The map of the filter without masks: (level, shift, reach_h, reach_s).
Img pyramid_cpu(const Img& level, const ToneMap& m, std::span<const float> gammas, float spacing) {
  const auto l = m.layout();
  const std::span<const float> tab = m.tables;
  const Img reach = plain(level);
  const auto sizes = pyramid_sizes(level.w, level.h);
  std::vector<Img> modes;
  // modes[k - 1] holds pyramid level k, because level 0 is the input itself; the selection loop
  // below relies on that offset.
  for (std::size_t k = 1; k < sizes.size(); ++k)
    modes.push_back(
        mode_down(k == 1 ? level : modes.back(), sizes[k].first, sizes[k].second, 0.8f));
  std::vector<Img> acc;
  for (const auto& [w, h] : sizes) acc.emplace_back(w, h, 1);
  const GridAt gh = grid_at(m.highlights, m.highlights.at);
  const GridAt gs = grid_at(m.shadows, m.shadows.at);
  // The shadows tables follow the highlights ones, so lookups for shadows start at offset l.ch.
  // Without masks one grid position per control serves the whole frame.
  const float kh = k_of(tab, l, gh, 0), ks = k_of(tab, l, gs, l.ch);
  // Reference levels are handled four at a time, one per channel of the remapped image.
  for (std::size_t at = 0; at < gammas.size(); at += 4) {
    float four[4];
    const float fill[] = {4, 6, 8};
    // A short last batch is padded with levels at least four spacings above the top one. Since v
    // is clamped to the top level further down, their weight is 0 and they add nothing. The first
    // slot is always a real level, so fill is never read at -1.
    for (std::size_t c = 0; c < 4; ++c)
      four[c] = at + c < gammas.size() ? gammas[at + c] : gammas.back() + fill[c - 1] * spacing;
    std::vector<Img> rem;
    rem.emplace_back(level.w, level.h, 4);
    for (std::uint64_t y = 0; y < level.h; ++y)
      for (std::uint64_t x = 0; x < level.w; ++x) {
        const float v = level.get(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), 0);
        const float own_h = shift_of(tab, l, v, gh, 0), own_s = shift_of(tab, l, v, gs, l.ch);
        for (int c = 0; c < 4; ++c) {
          const float u = std::fabs(v - four[c]);
          const float th = own(u, reach.get(x, y, 0), kh), ts = own(u, reach.get(x, y, 1), ks);
          // Close to the reference level the share is 0 and the pixel moves by the reference's
          // shift, which keeps local contrast; far from it the pixel tends to its own shift, so an
          // edge is not dragged along with its surroundings.
          rem[0].at(x, y, c) = v + th * own_h + (1 - th) * shift_of(tab, l, four[c], gh, 0) +
                               ts * own_s + (1 - ts) * shift_of(tab, l, four[c], gs, l.ch);
        }
      }
    for (std::size_t k = 1; k < sizes.size(); ++k)
      rem.push_back(down(rem.back(), sizes[k].first, sizes[k].second));
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const Img& lv = k == 0 ? level : modes[k - 1];
      const bool last = k + 1 == sizes.size();
      for (std::int64_t y = 0; y < static_cast<std::int64_t>(lv.h); ++y)
        for (std::int64_t x = 0; x < static_cast<std::int64_t>(lv.w); ++x) {
          // Clamping puts each level between two references, whose weights add up to 1: at spacing
          // 0.25, a level 0.1 above one reference takes 0.6 of it and 0.4 of the next. The pair
          // may fall into two batches, which is why the sums accumulate in acc.
          const float v = std::clamp(lv.get(x, y, 0), gammas.front(), gammas.back());
          float sum = 0.0f;
          bool any = false;
          for (int c = 0; c < 4; ++c) {
            const float w = std::max(0.0f, 1.0f - std::fabs(v - four[c]) / spacing);
            if (w == 0.0f) continue;
            any = true;
            float coef = rem[k].get(x, y, c);
            // Subtracting the enlarged coarser level leaves only the detail of this scale. The
            // coarsest level has nothing below it and keeps its full value.
            if (!last) coef -= bring_up(rem[k + 1], x, y, c);
            sum += w * coef;
          }
          if (any) acc[k].at(x, y, 0) += sum;
        }
    }
  }
  Img result = acc.back();
  // Rebuilds from coarse to fine, adding each scale's detail to the enlarged result so far. With a
  // single pyramid size the loop does not run and acc[0] is the result.
  for (std::size_t k = sizes.size() - 1; k-- > 0;) {
    Img up(sizes[k].first, sizes[k].second, 1);
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(up.h); ++y)
      for (std::int64_t x = 0; x < static_cast<std::int64_t>(up.w); ++x)
        up.at(x, y, 0) = bring_up(result, x, y, 0) + acc[k].get(x, y, 0);
    result = up;
  }
  Img map(level.w, level.h, 4);
  for (std::int64_t y = 0; y < static_cast<std::int64_t>(level.h); ++y)
    for (std::int64_t x = 0; x < static_cast<std::int64_t>(level.w); ++x) {
      const float v = level.get(x, y, 0);
      // The map stores the change in stops, not the new level, so that the apply step can use it
      // on a frame of another size.
      const float s = result.get(x, y, 0) - v;
      map.at(x, y, 0) = v;
      map.at(x, y, 1) = std::isnan(s) ? 0.0f : s;
      map.at(x, y, 2) = reach.get(x, y, 0);
      map.at(x, y, 3) = reach.get(x, y, 1);
    }
  return map;
}

// A frame of w x h: a bright textured sky over dark ground, `sky` the sky's light.
std::vector<float> sky_frame(std::uint64_t w, std::uint64_t h, float sky) {
  // Alpha is 1 and the channels keep a fixed 0.9 : 1 : 1.1 ratio, so only brightness varies. The
  // texture swings at most 20 percent around the sky's light or the ground's 0.04.
  std::vector<float> f(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const bool up = y < h / 2;
      const float tex = 1.0f + 0.2f * std::sin(0.7f * static_cast<float>(x)) *
                                   std::cos(0.5f * static_cast<float>(y));
      const float v = up ? sky * tex : 0.04f * tex;
      float* p = &f[(y * w + x) * 4];
      p[0] = v * 0.9f;
      p[1] = v;
      p[2] = v * 1.1f;
      p[3] = 1.0f;
    }
  return f;
}

std::vector<float> standard_tone() {
  return tone_table(::develop::Develop{});
}

Img levels_of(const std::vector<float>& frame, std::uint64_t w, std::uint64_t h) {
  Img l(w, h, 1);
  // The floor of 2^-16 is the one apply_cpu passes too, so the map's levels and the pixel's own
  // level can be compared.
  for (std::size_t i = 0; i < w * h; ++i)
    l.v[i] = level_of(frame[i * 4], frame[i * 4 + 1], frame[i * 4 + 2], std::exp2(-16.0f));
  return l;
}

// Keeps the tables and grids next to the downloaded texels, so a test can feed the CPU twins the
// very tables the GPU used.
struct Built {
  ToneMap map;
  std::vector<float> gpu;  // the map texture's texels
};

Built build(gpu::ContextRef ctx, std::uint64_t w, std::uint64_t h, const std::vector<float>& f,
            float highlights, float shadows, float clipping) {
  // tone_map only records its passes into the batch; the texels can be downloaded once submit has
  // run them.
  GpuRun run(ctx, w, h);
  auto frame = upload(*ctx, w, h, gpu::Format::Rgba32Float, f);
  const auto tone = standard_tone();
  auto m = tone_map(run.batch, run.lists, frame, std::nullopt, tone, highlights, shadows, clipping,
                    true, ToneMapMasks{});
  EXPECT_TRUE(m.has_value());
  EXPECT_TRUE(run.submit());
  Built b{std::move(*m), {}};
  b.gpu = download(*ctx, *b.map.map);
  return b;
}

// Widens the range from the quantiles to the true extremes and adds half a stop on both sides, so
// the darkest and brightest pixels also have references around them.
std::pair<std::vector<float>, float> gammas_of(const Img& level) {
  const auto [lo, hi] = quantiles(level.v);
  float lowest = lo, highest = hi;
  for (const float v : level.v) {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  return gamma_levels(lowest - 0.5f, highest + 0.5f);
}

TEST(ToneMapGpu, ZeroControlsShiftNothing) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 61, h = 37;
  const auto f = sky_frame(w, h, 0.6f);
  const Built b = build(ctx, w, h, f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(b.map.highlights.count, 1u);
  // One table per control, then four more values; the first of these, at entries * 2, is the
  // highlights table's K.
  EXPECT_EQ(b.map.tables.size(), b.map.entries * 2 + 2 + 2);
  EXPECT_EQ(b.map.tables[b.map.entries * 2], 8.0f);  // K of a table that never falls
  // Channel 1 of a texel is the shift in stops. It passes through the whole pyramid, so rounding
  // leaves it near zero, not exactly zero.
  for (std::size_t i = 0; i < w * h; ++i) ASSERT_NEAR(b.gpu[i * 4 + 1], 0.0f, 2e-4f) << i;
}

TEST(ToneMapGpu, PyramidMatchesCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // 150 x 90 gives two levels; 40 x 23 one coarser level under the 16-pixel reduction floor.
  for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{150, 90}, {40, 23}}) {
    const auto f = sky_frame(w, h, 3.0f);
    const Built b = build(ctx, w, h, f, 1.5f, 1.0f, 4.0f);
    const Img level = levels_of(f, w, h);
    const auto [gammas, spacing] = gammas_of(level);
    const Img cpu = pyramid_cpu(level, b.map, gammas, spacing);
    float worst = 0.0f;
    // Compares all four channels, so an error in the levels or the reaches fails the test as well
    // as one in the shifts.
    for (std::size_t i = 0; i < cpu.v.size(); ++i)
      worst = std::max(worst, std::fabs(cpu.v[i] - b.gpu[i]));
    EXPECT_LT(worst, 2e-3f) << w << "x" << h;
  }
}

// The apply step's CPU twin for one pixel without masks.
std::array<float, 3> apply_cpu(const ToneMap* m, const Img* map, float headroom, float x, float y,
                               float fw, float fh, std::array<float, 3> c) {
  if (m) {
    const auto l = m->layout();
    const std::span<const float> tab = m->tables;
    const float mw = static_cast<float>(map->w), mh = static_cast<float>(map->h);
    // Pixel centres are matched between frame and map. With a 96-wide frame and a 48-wide map, x =
    // 10 gives 10.5 / 2 - 0.5 = 4.75, three quarters of the way from texel 4 to 5.
    const float px = std::clamp((x + 0.5f) * mw / fw - 0.5f, 0.0f, mw - 1);
    const float py = std::clamp((y + 0.5f) * mh / fh - 0.5f, 0.0f, mh - 1);
    const auto x0 = static_cast<std::int64_t>(std::floor(px)),
               y0 = static_cast<std::int64_t>(std::floor(py));
    const float tx = px - static_cast<float>(x0), ty = py - static_cast<float>(y0);
    float at[4];
    for (int k = 0; k < 4; ++k) {
      const float a = map->get(x0, y0, k), b = map->get(x0 + 1, y0, k);
      const float cc = map->get(x0, y0 + 1, k), d = map->get(x0 + 1, y0 + 1, k);
      const float top = a + (b - a) * tx, bottom = cc + (d - cc) * tx;
      at[k] = top + (bottom - top) * ty;
    }
    const float v = level_of(c[0], c[1], c[2], std::exp2(-16.0f));
    const GridAt gh = grid_at(m->highlights, m->highlights.at);
    const GridAt gs = grid_at(m->shadows, m->shadows.at);
    const float own_h = shift_of(tab, l, v, gh, 0), own_s = shift_of(tab, l, v, gs, l.ch);
    const float u = std::fabs(v - at[0]);
    // Each control counts by the size of its shifts, so one that does nothing here has no say in
    // the blended share. The 1e-6 below avoids 0 / 0 when neither does anything.
    const float wh = std::fabs(own_h) + std::fabs(shift_of(tab, l, at[0], gh, 0));
    const float ws = std::fabs(own_s) + std::fabs(shift_of(tab, l, at[0], gs, l.ch));
    const float share =
        (wh * own(u, at[2], k_of(tab, l, gh, 0)) + ws * own(u, at[3], k_of(tab, l, gs, l.ch))) /
        std::max(wh + ws, 1e-6f);
    const auto r = range_of(tab, l, gh.i0, gs.i0);
    // Where the pixel's level matches the map's, the share is 0 and the filtered shift applies;
    // where they differ, as at an edge the smaller map blurs, the pixel moves towards its own
    // table shift. The clamp holds the result to the tables' range.
    float s = std::clamp(at[1] + (own_h + own_s - at[1]) * share, r.first, r.second);
    if (std::isnan(s)) s = 0.0f;
    if (s != 0.0f) {
      float gain = std::exp2(s);
      const float mx = std::max({c[0], c[1], c[2]});
      // Brightening may lift the largest channel to 0.98 at most, and never turns into darkening.
      // For a maximum of 0.7 the gain stops at 1.4; for a maximum of 3 it stays 1.
      if (s > 0.0f && mx > 0.0f) gain = std::min(gain, std::max(0.98f / mx, 1.0f));
      for (auto& v2 : c) v2 *= gain;
    }
  }
  // Luminance is taken after the gain, so the fade acts on the tone actually shown. The weights
  // add up to 1, which leaves grey pixels as they are.
  const float yl = 0.28804f * c[0] + 0.711874f * c[1] + 8.6e-5f * c[2];
  if (yl > 0.4f * headroom) {
    const float u = std::clamp((yl - 0.4f * headroom) / (0.7f * headroom), 0.0f, 1.0f);
    const float k = 1.0f - u * u * (3 - 2 * u);
    for (auto& v2 : c) v2 = yl + (v2 - yl) * k;
  }
  return c;
}

std::vector<float> apply_gpu(gpu::ContextRef ctx, const std::vector<float>& f, std::uint64_t w,
                             std::uint64_t h, std::uint64_t x0, std::uint64_t y0, std::uint64_t bw,
                             std::uint64_t bh, const ToneMap* m, float headroom) {
  GpuRun run(ctx, bw, bh);
  // The band is a small texture, but the map has to be sampled at positions in the whole frame,
  // hence the full size and the band's offset.
  run.lists.whole_width = w;
  run.lists.whole_height = h;
  run.lists.left = x0;
  run.lists.top = y0;
  std::vector<float> band(bw * bh * 4);
  for (std::uint64_t y = 0; y < bh; ++y)
    std::copy_n(&f[((y + y0) * w + x0) * 4], bw * 4, &band[y * bw * 4]);
  auto img = upload(*ctx, bw, bh, gpu::Format::Rgba32Float, band);
  auto out = local_apply(run.batch, run.lists, img, m, headroom, nullptr, nullptr);
  EXPECT_TRUE(run.submit());
  return download(*ctx, out);
}

TEST(ToneMapGpu, ApplyMatchesCpuTwinAndBands) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 96, h = 64;
  const auto f = sky_frame(w, h, 3.0f);
  // The map is made on a frame map half the size, as a develop reads a reduced map.
  const auto small = sky_frame(48, 32, 3.0f);
  const Built b = build(ctx, 48, 32, small, 2.5f, 0.5f, 4.0f);
  Img map(48, 32, 4);
  // Takes the map from the GPU, so a difference found here comes from the apply step and not from
  // the filter.
  map.v = b.gpu;
  const auto whole = apply_gpu(ctx, f, w, h, 0, 0, w, h, &b.map, 4.0f);
  float worst = 0.0f;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float* p = &f[(y * w + x) * 4];
      const auto c = apply_cpu(&b.map, &map, 4.0f, static_cast<float>(x), static_cast<float>(y),
                               static_cast<float>(w), static_cast<float>(h), {p[0], p[1], p[2]});
      for (int k = 0; k < 3; ++k)
        worst = std::max(
            worst, std::fabs(c[k] - whole[(y * w + x) * 4 + k]) / std::max(1.0f, std::fabs(c[k])));
      ASSERT_EQ(whole[(y * w + x) * 4 + 3], 1.0f);
    }
  EXPECT_LT(worst, 1e-3f);
  // A band sampled at its place in the whole frame equals the crop of the whole.
  const auto band = apply_gpu(ctx, f, w, h, 20, 24, 50, 30, &b.map, 4.0f);
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 50; ++x)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(band[(y * 50 + x) * 4 + k], whole[((y + 24) * w + x + 20) * 4 + k])
            << x << "," << y;
}

TEST(ToneMapGpu, WithoutMapOnlyNearWhiteFades) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::vector<float> f = {0.2f, 0.3f, 0.1f, 1.0f, 0.9f, 0.5f, 0.1f, 1.0f,
                                3.0f, 1.0f, 0.2f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const auto out = apply_gpu(ctx, f, 4, 1, 0, 0, 4, 1, nullptr, 1.0f);
  // For the second pixel the luminance is about 0.615, so u is 0.307 and its colour keeps about
  // 0.775 of its distance from grey.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c =
        apply_cpu(nullptr, nullptr, 1.0f, 0, 0, 4, 1, {f[i * 4], f[i * 4 + 1], f[i * 4 + 2]});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[i * 4 + k], c[k], 1e-6f) << i;
  }
  EXPECT_EQ(out[0], 0.2f);  // well under 0.4 of the headroom: unchanged
  // Luminance above 1.1 x headroom: grey.
  EXPECT_NEAR(out[8], out[9], 1e-6f);
  EXPECT_NEAR(out[9], out[10], 1e-6f);
}

TEST(ToneMapGpu, HighlightsLowerAClippedSkyWithoutHaloes) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 128, h = 96;
  // A sky clipped at the sensor's white of 4 over dark ground.
  auto f = sky_frame(w, h, 4.0f);
  // The first half of the pixels is exactly the sky. Blue would peak near 5.28 and red near 4.32,
  // so clipping removes part of the colour and texture, as a sensor does.
  for (std::size_t i = 0; i < w * h / 2; ++i)
    for (int k = 0; k < 3; ++k) f[i * 4 + k] = std::min(f[i * 4 + k], 4.0f);
  const Built b = build(ctx, w, h, f, 2.5f, 0.0f, 4.0f);
  const auto out = apply_gpu(ctx, f, w, h, 0, 0, w, h, &b.map, 4.0f);
  const auto lum = [&](const std::vector<float>& img, std::uint64_t x, std::uint64_t y) {
    const float* p = &img[(y * w + x) * 4];
    return 0.28804f * p[0] + 0.711874f * p[1] + 8.6e-5f * p[2];
  };
  // Averages the change in stops over whole rows from y0 up to but not including y1, so the
  // texture cancels out.
  const auto mean_ratio = [&](std::uint64_t y0, std::uint64_t y1) {
    double s = 0.0;
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = 0; x < w; ++x) s += std::log2(lum(out, x, y) / lum(f, x, y));
    return s / static_cast<double>((y1 - y0) * w);
  };
  // The sky comes down by a good part of a stop...
  EXPECT_LT(mean_ratio(4, h / 2 - 8), -0.3);
  // ...while the ground next to the horizon moves no more than the ground far from it: no dark
  // or bright rim along the edge.
  const double near_ground = mean_ratio(h / 2, h / 2 + 4);
  const double far_ground = mean_ratio(h - 12, h - 4);
  EXPECT_NEAR(near_ground, far_ground, 0.05);
  // The sky's texture survives: its contrast in stops is kept.
  for (const std::uint64_t y : {3u, 10u, 30u}) {
    float lo = 1e9f, hi = 0.0f, lo0 = 1e9f, hi0 = 0.0f;
    for (std::uint64_t x = 0; x < w; ++x) {
      lo = std::min(lo, lum(out, x, y));
      hi = std::max(hi, lum(out, x, y));
      lo0 = std::min(lo0, lum(f, x, y));
      hi0 = std::max(hi0, lum(f, x, y));
    }
    // Contrast is the log2 ratio of a row's brightest to darkest luminance, which a uniform gain
    // leaves alone; at least 80 percent of it must remain.
    EXPECT_GT(std::log2(hi / lo), 0.8f * std::log2(hi0 / lo0)) << y;
  }
}

}  // namespace

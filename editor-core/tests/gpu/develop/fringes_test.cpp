// The colour-fringe step against a CPU twin of its passes, and what it does to a synthetic
// purple fringe along a hard edge.
#include "gpu/develop/fringes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "color.hpp"
#include "gpu/develop/planes.hpp"

namespace {

using namespace gpu::develop;
using dev_test::download;
using dev_test::GpuRun;
using dev_test::upload;

using V3 = std::array<float, 3>;

// The matrix is row-major, so m[0] to m[2] make the first output channel. The pointer must have
// nine floats behind it, which lets one array hold two matrices.
V3 mul(const float* m, const V3& c) {
  return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
          m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
}

// Negative channels become zero before the matrix, so a colour that has one does not come back
// from from_lab as it went in.
V3 to_lab(const V3& c) {
  const auto l = mul(fringe_matrices().data(),
                     {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)});
  return mul(color::OKLAB_M2.data(), {std::cbrt(l[0]), std::cbrt(l[1]), std::cbrt(l[2])});
}

// Undoes to_lab in reverse order: matrix, cube, then the second matrix, which starts at float 9.
// Channels may come out negative, so defringe_cpu clamps them before storing.
V3 from_lab(const V3& lab) {
  auto l = mul(color::OKLAB_M2_INV.data(), lab);
  for (auto& v : l) v = v * v * v;
  return mul(fringe_matrices().data() + 9, l);
}

// Needs a < b, as the distance is the divisor. Halfway gives a half: for 0.02, 0.05 and x = 0.035,
// t is 0.5 and the result 0.25 * 2.
float fringes_sstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Rows of pixels with interleaved channels. Coordinates are not checked, so mean and extreme clip
// their windows first.
struct Planes {
  std::int64_t w, h;
  int ch;
  std::vector<float> v;
  float& at(std::int64_t x, std::int64_t y, int c) { return v[(y * w + x) * ch + c]; }
  float get(std::int64_t x, std::int64_t y, int c) const { return v[(y * w + x) * ch + c]; }
};

// At the borders the window shrinks and n counts just the pixels inside, so edges do not darken:
// with r = 1 a corner averages 4 values, an inner pixel 9.
Planes mean(const Planes& p, std::int64_t r) {
  Planes o{p.w, p.h, p.ch, std::vector<float>(p.v.size())};
  for (std::int64_t y = 0; y < p.h; ++y)
    for (std::int64_t x = 0; x < p.w; ++x)
      for (int c = 0; c < p.ch; ++c) {
        double s = 0;
        int n = 0;
        for (std::int64_t j = std::max<std::int64_t>(y - r, 0); j <= std::min(y + r, p.h - 1); ++j)
          for (std::int64_t i = std::max<std::int64_t>(x - r, 0); i <= std::min(x + r, p.w - 1);
               ++i, ++n)
            s += p.get(i, j, c);
        o.at(x, y, c) = static_cast<float>(s / n);
      }
  return o;
}

// With sign -1 the result is the negated minimum, so adding it to the result for +1 gives maximum
// minus minimum. Channel 0 is read and the output takes its size from p, so p must have one
// channel.
Planes extreme(const Planes& p, std::int64_t r, float sign) {
  Planes o{p.w, p.h, 1, std::vector<float>(p.v.size())};
  for (std::int64_t y = 0; y < p.h; ++y)
    for (std::int64_t x = 0; x < p.w; ++x) {
      float m = -3.0e38f;
      for (std::int64_t j = std::max<std::int64_t>(y - r, 0); j <= std::min(y + r, p.h - 1); ++j)
        for (std::int64_t i = std::max<std::int64_t>(x - r, 0); i <= std::min(x + r, p.w - 1); ++i)
          m = std::max(m, sign * p.get(i, j, 0));
      o.at(x, y, 0) = m;
    }
  return o;
}

// Hues wrap: 350 and 10 degrees differ by 340, which becomes 20. The range is a full width: 80
// gives half 40 and feather 10, so the weight is 1 up to 30 degrees from the centre, 0.5 at 40 and
// 0 from 50.
float hue_weight(float hue, float centre, float range) {
  float d = std::fmod(std::fabs(hue - centre), 360.0f);
  d = std::min(d, 360.0f - d);
  const float half = std::clamp(range * 0.5f, 1.0f, 180.0f);
  const float feather = std::max(0.25f * half, 4.0f);
  return 1.0f - fringes_sstep(half - feather, half + feather, d);
}

// The whole step on the CPU, for an image of w x h (four channels).
std::vector<float> defringe_cpu(const std::vector<float>& img, std::int64_t w, std::int64_t h,
                                float scale, const develop::Defringe& d) {
  Planes lab{w, h, 3, std::vector<float>(w * h * 3)}, lt{w, h, 1, std::vector<float>(w * h)};
  for (std::int64_t i = 0; i < w * h; ++i) {
    const auto c = to_lab({img[i * 4], img[i * 4 + 1], img[i * 4 + 2]});
    for (int k = 0; k < 3; ++k) lab.v[i * 3 + k] = c[k];
    lt.v[i] = c[0];
  }
  const auto reach = static_cast<std::int64_t>(fringe_reach(scale, d.reach));
  const Planes sm = mean(lt, 1);
  const Planes hi = extreme(sm, reach, 1.0f), lo = extreme(sm, reach, -1.0f);
  Planes span{w, h, 1, std::vector<float>(w * h)};
  // lo holds negated minima, so the sum is the lightness range within reach. Up to 0.18 counts as
  // no edge, from 0.4 as a full one.
  for (std::int64_t i = 0; i < w * h; ++i)
    span.v[i] = fringes_sstep(0.18f, 0.4f, hi.v[i] + lo.v[i]);
  // Half the reach, rounded up: 12 gives 6, 3 gives 2, and 1 stays 1 instead of falling to 0.
  const Planes near = mean(span, reach - reach / 2);
  Planes srcs{w, h, 3, std::vector<float>(w * h * 3)};
  std::vector<float> m(w * h), fps(w * h), fgs(w * h);
  for (std::int64_t i = 0; i < w * h; ++i) {
    const float a = lab.v[i * 3 + 1], b = lab.v[i * 3 + 2];
    const float chroma = std::hypot(a, b);
    float hue = std::atan2(b, a) * 180.0f / std::numbers::pi_v<float>;
    if (hue < 0) hue += 360.0f;
    // Near-greys, with chroma up to 0.02, count as no fringe however hard the edge; their hue
    // would be mostly noise.
    const float found = near.v[i] * fringes_sstep(0.02f, 0.05f, chroma);
    fps[i] = found * hue_weight(hue, d.purple.hue, d.purple.range);
    fgs[i] = found * hue_weight(hue, d.green.hue, d.green.range);
    // At amount 50 the mask equals the weight; at 100 a weight of 0.5 already gives 1. Taking the
    // larger value keeps overlapping hue ranges from adding up.
    m[i] = std::min(std::max(fps[i] * d.purple.amount / 50, fgs[i] * d.green.amount / 50), 1.0f);
    const float keep = 1 - m[i];
    // Colour is weighted by how little fringe the pixel holds, and the weight goes into the third
    // channel to divide by after the blurs. A fully masked pixel so adds nothing to its own
    // replacement.
    srcs.v[i * 3] = a * keep;
    srcs.v[i * 3 + 1] = b * keep;
    srcs.v[i * 3 + 2] = keep;
  }
  const Planes around = mean(mean(srcs, 2 * reach), 2 * reach);
  std::vector<float> out(img);
  for (std::int64_t i = 0; i < w * h; ++i) {
    // out began as a copy of the input, so a skipped pixel stays exact, without a rounding trip
    // through Lab.
    if (m[i] <= 1e-4f) continue;
    const float z = around.v[i * 3 + 2];
    float ra = z > 1e-6f ? around.v[i * 3] / z : 0.0f,
          rb = z > 1e-6f ? around.v[i * 3 + 1] / z : 0.0f;
    // With little unfringed colour around, the estimate is weak and fades to neutral: fully at z =
    // 0.04, not at all from 0.3.
    const float k = fringes_sstep(0.04f, 0.3f, z);
    ra *= k;
    rb *= k;
    const float a = lab.v[i * 3 + 1], b = lab.v[i * 3 + 2];
    const float c0 = std::hypot(a, b), cr = std::hypot(ra, rb);
    // The replacement may not be more colourful than the pixel was: a surround of chroma 0.2 is
    // halved for a pixel of 0.1.
    if (cr > c0 && cr > 0) {
      ra *= c0 / cr;
      rb *= c0 / cr;
    }
    const auto c = from_lab({lab.v[i * 3], a + (ra - a) * m[i], b + (rb - b) * m[i]});
    // Alpha is not written and keeps the copied value.
    for (int q = 0; q < 3; ++q) out[i * 4 + q] = std::max(c[q], 0.0f);
  }
  return out;
}

// Dark grey left of column 24, light grey from it on, with a purple band of `band` columns on
// the dark side of the edge.
std::vector<float> fringe_image(std::int64_t w, std::int64_t h, std::int64_t band) {
  const float hue = 310.0f * std::numbers::pi_v<float> / 180.0f;
  const V3 purple = from_lab({0.45f, 0.12f * std::cos(hue), 0.12f * std::sin(hue)});
  std::vector<float> f(w * h * 4);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      float* p = &f[(y * w + x) * 4];
      const float g = x < 24 ? 0.03f : 0.8f;
      V3 c = {g, g, g};
      if (x >= 24 - band && x < 24) c = purple;
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 1.0f;
    }
  return f;
}

std::vector<float> defringe_gpu(gpu::ContextRef ctx, const std::vector<float>& f, std::uint64_t w,
                                std::uint64_t h, float scale, const develop::Defringe& d) {
  GpuRun run(ctx, w, h);
  auto img = upload(*ctx, w, h, gpu::Format::Rgba32Float, f);
  auto out = gpu::develop::defringe(scale, run.batch, run.lists, img, d);
  // EXPECT_TRUE, because ASSERT_TRUE cannot be used in a function that returns a value.
  EXPECT_TRUE(run.submit());
  return download(*ctx, out);
}

TEST(Fringes, Reach) {
  // The reach stays at 1 or more, for a setting of 0 as for 0.01 * 4 = 0.04, and a setting of 30
  // is held at 12.
  EXPECT_EQ(fringe_reach(1.0f, 0.0f), 1u);
  EXPECT_EQ(fringe_reach(1.0f, 30.0f), 12u);
  EXPECT_EQ(fringe_reach(0.5f, 5.0f), 3u);  // round(2.5), halves away from zero
  EXPECT_EQ(fringe_reach(0.01f, 4.0f), 1u);
}

TEST(FringesGpu, MatchesCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::int64_t w = 48, h = 40;
  auto f = fringe_image(w, h, 3);
  // Some green along a second edge and colour that is no fringe.
  for (std::int64_t x = 30; x < 40; ++x) {
    f[(30 * w + x) * 4 + 1] = 0.9f;
    f[(31 * w + x) * 4 + 0] = 0.5f;
  }
  develop::Defringe d;
  d.purple.amount = 40.0f;
  d.green.amount = 70.0f;
  for (const bool view : {false, true}) {
    d.view = view;
    const auto gpu_out = defringe_gpu(ctx, f, w, h, 1.0f, d);
    // The twin does not model the fringe view, so that turn compares the output with itself and
    // rests on the grey checks below.
    const auto cpu_out = view ? gpu_out : defringe_cpu(f, w, h, 1.0f, d);
    EXPECT_LT(dev_test::max_diff(gpu_out, cpu_out), 2e-4f) << view;
    if (view) {
      // A pixel with no fringe shows grey of lightness 0.35 + 0.45 L.
      const auto lab = to_lab({gpu_out[0], gpu_out[1], gpu_out[2]});
      EXPECT_NEAR(lab[0], 0.35f + 0.45f * to_lab({0.03f, 0.03f, 0.03f})[0], 1e-4f);
      EXPECT_NEAR(std::hypot(lab[1], lab[2]), 0.0f, 1e-4f);
    }
  }
}

TEST(FringesGpu, PurpleFringeLosesItsColourNotItsLightness) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::int64_t w = 48, h = 32;
  const auto f = fringe_image(w, h, 2);
  develop::Defringe d;
  d.purple.amount = 50.0f;
  const auto out = defringe_gpu(ctx, f, w, h, 1.0f, d);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 22; x < 24; ++x) {
      const std::size_t i = (y * w + x) * 4;
      const auto before = to_lab({f[i], f[i + 1], f[i + 2]});
      const auto after = to_lab({out[i], out[i + 1], out[i + 2]});
      // Columns 22 and 23 are the whole band of 2; both must lose at least 80 % of their chroma.
      EXPECT_LE(std::hypot(after[1], after[2]), 0.2f * std::hypot(before[1], before[2]))
          << x << "," << y;
      EXPECT_NEAR(after[0], before[0], 1e-3f) << x << "," << y;
    }
  // Far from the fringe nothing moves, bit for bit.
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x : {0, 5, 40, 47})
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(out[(y * w + x) * 4 + k], f[(y * w + x) * 4 + k]) << x << "," << y;
}

}  // namespace

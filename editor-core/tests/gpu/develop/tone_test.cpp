// The tone table of colour and black-and-white develops, and the tone-curve step against a CPU
// twin.
#include "gpu/develop/tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "film.hpp"
#include "gpu/develop/planes.hpp"

namespace {

using film::tone_level;
using film::TONE_SIZE;
using gpu::develop::tone_table;

::develop::Develop colour() {
  return ::develop::Develop{};
}

::develop::Develop mono(const bw::Bw& b) {
  ::develop::Develop d;
  d.look = ::develop::Look::Monochrome;
  d.bw = b;
  return d;
}

TEST(ToneTable, StandardColour) {
  const auto t = tone_table(colour());
  ASSERT_EQ(t.size(), TONE_SIZE);
  // Middle grey shows the curve's value at 0 stops.
  EXPECT_NEAR(film::spread_value(std::log2(0.18f), 1.0f, 0.0f), 0.478f, 0.001f);
  // The straight toe at the bottom and white at the top.
  const float c = (-16.0f + film::GREY_STOPS + 1.17f) - 1.17f;
  EXPECT_FLOAT_EQ(t[0], 0.18f * std::exp2(c - 2.2f));
  EXPECT_EQ(t[TONE_SIZE - 1], 1.0f);
  // A table that fell anywhere would swap the order of two tones.
  for (std::size_t i = 1; i < TONE_SIZE; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
}

TEST(ToneTable, ContrastAndLook) {
  // 1.5157166 is 2^0.6, so contrast 100 and -100 are reciprocal factors.
  EXPECT_FLOAT_EQ(film::contrast_factor(100.0f), 1.5157166f);
  EXPECT_FLOAT_EQ(film::contrast_factor(-100.0f), std::exp2(-0.6f));
  auto d = colour();
  // Contrast is held at 100, so 250 has to give the identical table.
  d.contrast = 250.0f;
  auto e = colour();
  e.contrast = 100.0f;
  EXPECT_EQ(tone_table(d), tone_table(e));
  d = colour();
  d.look = ::develop::Look::Vivid;
  const auto t = tone_table(d);
  const std::size_t i = 1500;
  // Vivid shows up as a spread factor of 1.12 on the same curve, checked at one entry in the
  // midtones.
  EXPECT_FLOAT_EQ(t[i], film::spread_value(tone_level(i), 1.12f, 0.0f));
}

TEST(ToneTable, BlackAndWhiteGrades) {
  bw::Bw b;
  b.grade = 2.0f;
  // Grade 2 is the colour curve with factor 1 (the classic kind has no offset).
  EXPECT_EQ(tone_table(mono(b)), tone_table(colour()));
  // Grades are held between -1 and 5: 7 acts as 5, and -3 acts as -1.
  b.grade = 7.0f;
  bw::Bw five;
  five.grade = 5.0f;
  EXPECT_EQ(tone_table(mono(b)), tone_table(mono(five)));
  b.grade = -3.0f;
  bw::Bw minus;
  minus.grade = -1.0f;
  EXPECT_EQ(tone_table(mono(b)), tone_table(mono(minus)));
  const auto t = tone_table(mono(minus));
  // The factor is 95 over the grade's range; the softest grade has a range of 170, giving about
  // 0.559.
  EXPECT_FLOAT_EQ(t[1200], film::spread_value(tone_level(1200), 95.0f / 170.0f, 0.0f));
}

TEST(ToneTable, HighKeyIsHalfAStopBrighter) {
  bw::Bw b;
  b.kind = bw::BwKind::HighKey;
  const auto t = tone_table(mono(b));
  for (const std::size_t i : {200u, 1000u, 1700u})
    EXPECT_FLOAT_EQ(t[i], film::spread_value(tone_level(i) + 0.5f, 0.9f, 0.0f)) << i;
}

// Models two exposures on one sheet: a soft curve with factor 95 / 170 and a hard one with 1.9,
// multiplied with exponents 1 - w and w, which is a weighted mean in log light. os and oh shift
// the two exposures in stops.
float split_entry(std::size_t i, float w, float os, float oh) {
  const float x = tone_level(i);
  return std::pow(film::spread_value(x, 0.5588235f, os), 1.0f - w) *
         std::pow(film::spread_value(x, 1.9f, oh), w);
}

TEST(ToneTable, SplitGrade) {
  bw::Bw b;
  b.grade = 2.0f;
  b.split = std::pair{0.0f, 0.0f};
  auto t = tone_table(mono(b));
  for (const std::size_t i : {300u, 1100u, 1600u})
    EXPECT_NEAR(t[i], split_entry(i, 0.3535f, 1.4982f, -0.7085f), 1e-6f) << i;
  // The hard kind without a grade: range 95 / 1.4 = 67.857, grade 3.607, between rows 9 and 10.
  bw::Bw hard;
  hard.kind = bw::BwKind::Hard;
  hard.split = std::pair{0.0f, 0.0f};
  t = tone_table(mono(hard));
  // Turns the range back into a grade by a straight line between 80 at grade 3 and 60 at grade 4:
  // (67.857 - 80) / -20 = 0.607.
  const float g = 3.0f + (95.0f / 1.4f - 80.0f) / (60.0f - 80.0f);
  EXPECT_NEAR(g, 3.607f, 0.001f);
  // The rows are half a grade apart, so grade 3.607 lies 0.214 of the way from row 3.5 to row 4;
  // that gives w of about 0.624, os 2.502 and oh -0.361.
  const float l = (g - 3.5f) / 0.5f;
  const float w = 0.5902f + (0.7483f - 0.5902f) * l;
  const float os = 2.3952f + (2.8945f - 2.3952f) * l;
  const float oh = -0.3988f + (-0.2243f + 0.3988f) * l;
  for (const std::size_t i : {300u, 1100u, 1600u})
    EXPECT_NEAR(t[i], split_entry(i, w, os, oh), 1e-5f) << i;
}

TEST(ToneTable, ZonesRemapInLightness) {
  bw::Bw b;
  const auto plain = tone_table(mono(b));
  b.zones[5] = 1.0f;  // zone V up by a zone
  const auto moved = tone_table(mono(b));
  EXPECT_NEAR(moved.front(), plain.front(), 1e-9f);
  EXPECT_NEAR(moved.back(), plain.back(), 1e-6f);
  // Where the plain curve shows lightness 50, the remapped one shows 60; zone V's neighbours
  // brighten with it.
  std::size_t hits = 0;
  for (std::size_t i = 0; i < TONE_SIZE; ++i) {
    // CIE lightness from relative luminance, in which a zone is 10 units wide, so one zone up from
    // 50 is 60.
    const float l = 116.0f * std::cbrt(plain[i]) - 16.0f;
    if (std::fabs(l - 50.0f) < 0.3f) {
      ++hits;
      EXPECT_NEAR(116.0f * std::cbrt(moved[i]) - 16.0f, 60.0f, 0.1f) << i;
    }
    if (l > 42.0f && l < 58.0f) {
      EXPECT_GT(moved[i], plain[i]) << i;
    }
  }
  // Without this check the test would pass unnoticed if no entry came near lightness 50.
  EXPECT_GT(hits, 0u);
}

// [SECTION] the tone-curve step

float norm_of(const float* c) {
  // The sum of cubes over the sum of squares leans towards the larger channels: (0.8, 0.4, 0.4)
  // gives 0.667 where the mean is 0.533. For grey it is the grey value itself. Negative channels
  // count as 0, and black returns 0 early to avoid 0 / 0.
  const float r = std::max(c[0], 0.0f), g = std::max(c[1], 0.0f), b = std::max(c[2], 0.0f);
  const float s2 = r * r + g * g + b * b;
  return s2 <= 0.0f ? 0.0f : (r * r * r + g * g * g + b * b * b) / s2;
}

TEST(ToneCurve, MatchesItsTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 48, h = 40;
  auto light = dev_test::noise(w, h, 4, 31, 0.0f, 1.2f);
  // Reaches the branches for zero light, where both the logarithm and the division by the norm
  // must be avoided.
  light.v[0] = light.v[1] = light.v[2] = 0.0f;  // a black pixel
  auto masks = dev_test::noise(w, h, 4, 32, -50.0f, 50.0f);
  auto d = colour();
  d.contrast = 30.0f;
  const auto table = tone_table(d);
  const auto slopes = raw::tone_slopes(table);
  // A frame of a 2,500-pixel photo takes radius 10: the running-sum passes, which compute the
  // level as they read; radius 2 takes the level plane.
  for (const auto& [whole, r] : {std::pair<std::uint64_t, int>{w, 2}, {2500, 10}}) {
    for (const bool is_mono : {false, true}) {
      for (const bool with_masks : {false, true}) {
        dev_test::GpuRun run(ctx, w, h);
        // Only the stated photo width changes, not the texture, so a 48 x 40 frame can exercise
        // the large radius.
        run.lists.whole_width = whole;
        auto src = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, light.v);
        auto m = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, masks.v);
        auto out = gpu::develop::tone_curve(run.batch, run.lists, src, is_mono, table,
                                            with_masks ? &m : nullptr);
        ASSERT_TRUE(run.submit());
        const auto got = dev_test::download(*ctx, out);

        dev_test::Plane level{w, h, 1, std::vector<float>(w * h)};
        for (std::size_t i = 0; i < w * h; ++i) {
          const float* c = &light.v[4 * i];
          const float v =
              is_mono ? 0.28804f * c[0] + 0.711874f * c[1] + 8.6e-5f * c[2] : norm_of(c);
          level.v[i] = std::log2(std::max(v, std::exp2(-16.0f)));
        }
        // The model holds a slope and an offset per pixel; applied to the pixel's level they give
        // the smoothed base b, and the rest of the level is local detail.
        const auto model = dev_test::guided_model_cpu(level, nullptr, r, 0.1f);
        const auto at = [&](const std::vector<float>& t, float x) {
          // Spreads the 20 stops from -16 to 4 over 2,048 entries. The index stops at 2046 so that
          // t[i + 1] still exists at the top end.
          const float f = std::clamp((x + 16.0f) / 20.0f, 0.0f, 1.0f) * 2047.0f;
          const auto i = std::min(static_cast<std::size_t>(f), std::size_t{2046});
          return t[i] + (t[i + 1] - t[i]) * (f - static_cast<float>(i));
        };
        const float p = -3.6439309f;
        std::size_t floored = 0;
        for (std::size_t i = 0; i < w * h; ++i) {
          const float b = model.v[2 * i] * level.v[i] + model.v[2 * i + 1];
          // The mask's fourth channel is a local contrast amount: 50 gives about 2^0.3 = 1.23, and
          // 0 leaves the level unchanged.
          const float k = with_masks ? std::exp2(masks.v[4 * i + 3] * 0.0060000196f) : 1.0f;
          const auto local = [&](float v) {
            if (v <= 0.0f) return 0.0f;
            // k stretches levels around the pivot p, which itself stays put; the slope is read at
            // the stretched base, so neighbouring pixels take the same branch.
            const float bk = p + (b - p) * k;
            if (at(slopes, bk) * k >= 0.8f) {
              const float x = p + (std::log2(v) - p) * k;
              return at(table, x);
            }
            ++floored;
            // Where the curve is flatter than 0.8 the base alone goes through the table and the
            // detail is added back at slope 0.8, so texture survives in the shoulder and toe. The
            // result is capped at white.
            const float o = std::log2(std::max(at(table, bk), 1e-9f)) + (std::log2(v) - b) * 0.8f;
            return std::min(std::exp2(o), 1.0f);
          };
          const float* c = &light.v[4 * i];
          for (std::size_t ch = 0; ch < 3; ++ch) {
            float want;
            if (is_mono) {
              want = local(0.28804f * c[0] + 0.711874f * c[1] + 8.6e-5f * c[2]);
            } else {
              const float n = norm_of(c);
              // All channels are scaled by one ratio, which keeps their proportions and so the
              // hue.
              want = n <= 0.0f ? 0.0f : std::max(c[ch], 0.0f) * local(n) / n;
            }
            ASSERT_NEAR(got[4 * i + ch], want, 2e-4f + 2e-3f * want)
                << i << " mono " << is_mono << " masks " << with_masks << " radius " << r;
          }
          ASSERT_EQ(got[4 * i + 3], 1.0f);
        }
        EXPECT_GT(floored, 0u);  // the slope floor was exercised
      }
    }
  }
}

}  // namespace

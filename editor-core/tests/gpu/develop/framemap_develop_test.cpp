// The frame map in real develops through the whole-image driver: highlights recovery, dehaze and
// black and white change the picture as they should, and a banded develop with each of them on
// equals the whole one (every band reads the same frame-wide models).
#include "gpu/develop/framemap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/develop/driver.hpp"
#include "gpu/test_util.hpp"

namespace {

using namespace gpu::develop;

struct Scene {
  std::uint64_t w, h;
  std::vector<raw::Rgb> samples;
  RawInput input() const { return {raw::RawImage::from_f32(samples, w, h), new_generation()}; }
};

// A dark-to-bright ramp across, with a block of light clipped at the sensor's white in the
// top-right corner and fine texture everywhere.
Scene bright_scene() {
  Scene s{96, 64, {}};
  s.samples.resize(s.w * s.h);
  for (std::uint64_t y = 0; y < s.h; ++y)
    for (std::uint64_t x = 0; x < s.w; ++x) {
      const float t = static_cast<float>(x) / static_cast<float>(s.w - 1);
      float v = 0.02f + 1.2f * t * t * (((x / 3 + y / 3) % 2) ? 1.0f : 0.8f);
      s.samples[y * s.w + x] = {v, v * 0.9f, v * 0.8f};
      if (x >= 64 && y < 24) s.samples[y * s.w + x] = {1.0f, 1.0f, 1.0f};
    }
  return s;
}

// A scene seen through haze that thickens downwards: coloured detail mixed with bright air.
Scene hazy_scene(std::uint64_t w = 96, std::uint64_t h = 64) {
  Scene s{w, h, {}};
  s.samples.resize(w * h);
  const raw::Rgb air{0.8f, 0.85f, 0.9f};
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float t = 0.9f - 0.6f * static_cast<float>(y) / static_cast<float>(h - 1);
      raw::Rgb j{0.2f, 0.35f, 0.5f};
      j[(x / 5 + y / 4) % 3] = 0.02f;
      for (int c = 0; c < 3; ++c) s.samples[y * w + x][c] = j[c] * t + air[c] * (1.0f - t);
    }
  return s;
}

using Raster = raster::Rgba16Raster;

Raster develop(const Scene& s, const ::develop::Develop& d, const DriverLimits& limits = {}) {
  auto out = render(s.input(), RawAnalysis{}, Shot{}, d, 2, 1.0f, limits);
  EXPECT_TRUE(out.has_value());
  if (!out) return Raster{};
  return std::move(out->raster);
}

float luma(const std::array<std::uint16_t, 4>& p) {
  return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 65535.0f;
}

TEST(FrameMapDevelop, HighlightsBringBrightLightDown) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Scene s = bright_scene();
  ::develop::Develop d;
  d.sharpen = 0.0f;
  const Raster plain = develop(s, d);
  d.highlights = 2.0f;
  const Raster recovered = develop(s, d);
  ASSERT_EQ(plain.width(), s.w);
  ASSERT_EQ(recovered.width(), s.w);
  double bright_plain = 0.0, bright_recovered = 0.0;
  std::size_t clipped = 0, bright = 0;
  for (std::uint64_t y = 0; y < s.h; ++y)
    for (std::uint64_t x = 0; x < s.w; ++x) {
      const auto p = plain.get(x, y), q = recovered.get(x, y);
      if (luma(p) < 0.6f) continue;
      ++bright;
      bright_plain += luma(p);
      bright_recovered += luma(q);
      if (x >= 64 && y < 24) {
        ++clipped;
        EXPECT_LT(luma(q), luma(p)) << x << "," << y;  // the clipped block comes down
      }
    }
  ASSERT_GT(bright, 100u);
  ASSERT_GT(clipped, 100u);
  EXPECT_LT(bright_recovered / bright, bright_plain / bright - 0.02);
}

// The spread of luminance over the image.
double contrast(const Raster& r) {
  double sum = 0.0, sq = 0.0;
  const double n = static_cast<double>(r.width() * r.height());
  for (std::uint64_t y = 0; y < r.height(); ++y)
    for (std::uint64_t x = 0; x < r.width(); ++x) {
      const double v = luma(r.get(x, y));
      sum += v;
      sq += v * v;
    }
  const double mean = sum / n;
  return std::sqrt(std::max(sq / n - mean * mean, 0.0));
}

TEST(FrameMapDevelop, DehazeRaisesContrastOfAHazyScene) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Scene s = hazy_scene();
  ::develop::Develop d;
  d.sharpen = 0.0f;
  const double before = contrast(develop(s, d));
  d.dehaze = 50.0f;
  const double after = contrast(develop(s, d));
  EXPECT_GT(after, before * 1.1) << before << " -> " << after;
}

TEST(FrameMapDevelop, BlackAndWhiteGivesGrey) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Scene s = hazy_scene();
  ::develop::Develop d;
  d.bw = bw::Bw{};
  const Raster out = develop(s, d);
  ASSERT_EQ(out.width(), s.w);
  int worst = 0;
  std::size_t lit = 0;
  for (std::uint64_t y = 0; y < s.h; ++y)
    for (std::uint64_t x = 0; x < s.w; ++x) {
      const auto p = out.get(x, y);
      worst = std::max({worst, std::abs(int{p[0]} - int{p[1]}), std::abs(int{p[1]} - int{p[2]})});
      lit += p[1] > 1000;
    }
  EXPECT_LE(worst, 1);
  EXPECT_GT(lit, s.w * s.h / 2);  // grey, not black
}

TEST(FrameMapDevelop, BandsEqualTheWholeWithEachModel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Scene s = hazy_scene(200, 480);
  struct Case {
    const char* name;
    float highlights, dehaze;
    bool bw;
  };
  for (const Case c :
       {Case{"highlights", 2.0f, 0.0f, false}, Case{"dehaze", 0.0f, 50.0f, false},
        Case{"black and white", 0.0f, 0.0f, true}, Case{"all three", 2.0f, 50.0f, true}}) {
    SCOPED_TRACE(c.name);
    ::develop::Develop d;
    d.highlights = c.highlights;
    d.dehaze = c.dehaze;
    if (c.bw) d.bw = bw::Bw{};
    const Raster whole = develop(s, d);
    ASSERT_EQ(band_plan(s.w, s.h, band_overlap(d, s.w, s.h, 0, 1.0f), 16384, 18000).kind,
              BandPlan::Kind::Bands);
    const Raster banded = develop(s, d, DriverLimits{18000, std::nullopt});
    ASSERT_EQ(whole.width(), s.w);
    ASSERT_EQ(banded.width(), s.w);
    int worst = 0;
    for (std::uint64_t y = 0; y < s.h; ++y)
      for (std::uint64_t x = 0; x < s.w; ++x) {
        const auto p = whole.get(x, y), q = banded.get(x, y);
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(int{p[ch]} - int{q[ch]}));
      }
    EXPECT_EQ(worst, 0);
  }
}

// A preview develops a reduced copy of the photo with the models of the whole photo: the haze
// estimate reacts to small changes in its input, so a model of the copy could lay a veil on the
// preview that the full-size develop does not have. Here a bright patch in one copy would move
// the air light of its own model, and with it pixels far from the patch.
TEST(FrameMapDevelop, AReducedCopyTakesTheWholePhotosModels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Scene whole = hazy_scene(192, 128);
  const raw::RawImage photo = raw::RawImage::from_f32(whole.samples, whole.w, whole.h);
  const std::uint64_t w = 96, h = 64, patch = 12;
  const std::vector<raw::Rgb> copy = photo.rgb_pixels(w, h);
  std::vector<raw::Rgb> patched = copy;
  for (std::uint64_t y = 0; y < patch; ++y)
    for (std::uint64_t x = 0; x < patch; ++x) patched[y * w + x] = {0.98f, 0.98f, 0.98f};
  ::develop::Develop d;
  d.sharpen = 0.0f;
  d.dehaze = 60.0f;
  const auto preview = [&](const std::vector<raw::Rgb>& px) {
    auto out = render(RawInput{raw::RawImage::from_f32(px, w, h), 0, photo}, RawAnalysis{}, Shot{},
                      d, 2, 0.5f);
    EXPECT_TRUE(out.has_value());
    return out ? std::move(out->raster) : Raster{};
  };
  const Raster plain = preview(copy), bright = preview(patched);
  ASSERT_EQ(plain.width(), w);
  ASSERT_EQ(bright.width(), w);
  int worst = 0;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      if (x < patch + 8 && y < patch + 8) continue;  // the patch's own neighbourhood
      const auto p = plain.get(x, y), q = bright.get(x, y);
      for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(int{p[ch]} - int{q[ch]}));
    }
  EXPECT_EQ(worst, 0);
}

TEST(FrameMapDevelop, ModelsAreSharedAcrossLaterControlsAndAbsentForAScan) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Scene s = hazy_scene();
  const RawInput in = s.input();
  ::develop::Develop d;
  d.highlights = 2.0f;
  d.dehaze = 40.0f;
  d.bw = bw::Bw{};
  auto first = frame_map(in.image, RawAnalysis{}, Shot{}, d);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->tone && first->haze && first->bw);
  // Controls after the models' inputs (whites, texture) and the dehaze amount itself keep the
  // haze model; whites keep every model.
  d.whites = 30.0f;
  d.texture = -20.0f;
  auto later = frame_map(in.image, RawAnalysis{}, Shot{}, d);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->tone, first->tone);
  EXPECT_EQ(later->haze, first->haze);
  EXPECT_EQ(later->bw, first->bw);
  d.dehaze = 60.0f;
  auto stronger = frame_map(in.image, RawAnalysis{}, Shot{}, d);
  ASSERT_TRUE(stronger.has_value());
  EXPECT_EQ(stronger->haze, first->haze);
  EXPECT_NE(stronger->bw, first->bw);  // the reduced develop is dehazed by the amount
  d.scan = true;
  auto scan = frame_map(in.image, RawAnalysis{}, Shot{}, d);
  ASSERT_TRUE(scan.has_value());
  EXPECT_FALSE(scan->tone || scan->haze || scan->bw);
}

}  // namespace

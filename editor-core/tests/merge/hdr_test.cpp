// The HDR core on small synthetic brackets: the reference, the measured ratios against the
// metadata, the weights near saturation, alignment by whole pixels, ghost maps, the box mean and
// dilation against plain loops, and results that do not depend on the number of threads.
#include "merge/hdr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using merge::BracketFrame;
using merge::GhostLevel;
using merge::Offset;

// A scene of hard-edged blocks (two levels picked by a hash) over a gentle gradient, between 0.03
// and 0.19 (so that four times it stays below 0.8). The edges are what alignment finds.
float scene(std::int64_t x, std::int64_t y) {
  const auto bx = static_cast<std::uint64_t>(x + 1000) / 7,
             by = static_cast<std::uint64_t>(y + 1000) / 5;
  const std::uint64_t hash = (bx * 73856093u) ^ (by * 19349663u);
  const float level = (hash >> 3) % 3 == 0 ? 0.15f : 0.05f;
  return level + 0.03f * static_cast<float>(std::sin(x * 0.01 + y * 0.02) * 0.5 + 0.5);
}

// The scene times `gain`, clipped at 1, seen with the camera moved so that the frame's pixel
// (x + dx, y + dy) shows the scene's (x, y).
BracketFrame frame_of(std::uint64_t w, std::uint64_t h, float gain, float exposure,
                      Offset shift = {0, 0}) {
  BracketFrame f;
  f.width = w;
  f.height = h;
  f.exposure = exposure;
  f.pixels.resize(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float s =
          scene(static_cast<std::int64_t>(x) - shift[0], static_cast<std::int64_t>(y) - shift[1]);
      const float v = std::min(s * gain, 1.0f);
      f.pixels[y * w + x] = {v, v * 0.9f, v * 0.8f};
    }
  return f;
}

merge::MergedImage merged(const std::vector<BracketFrame>& frames, bool align, GhostLevel g) {
  auto r = merge::merge_bracket(frames, align, g, {});
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : merge::MergedImage{};
}

TEST(MergeHdr, BracketOfQuarterOneAndFourStops) {
  std::vector<BracketFrame> frames = {frame_of(96, 80, 0.25f, 1.0f), frame_of(96, 80, 1.0f, 4.0f),
                                      frame_of(96, 80, 4.0f, 16.0f)};
  // A highlight that every frame clips: the darkest frame's value times 4.
  for (auto& f : frames) f.pixels[5] = {1.0f, 1.0f, 1.0f};
  const merge::MergedImage m = merged(frames, false, GhostLevel::Off);
  EXPECT_EQ(m.reference, 1u);
  EXPECT_EQ(m.ratios, (std::vector<float>{0.25f, 1.0f, 4.0f}));
  EXPECT_EQ(m.clip, 4.0f);
  EXPECT_EQ(m.pixels[5], (merge::Rgb{4.0f, 4.0f, 4.0f}));
  // Elsewhere the merge is the reference's scene (each frame divided by its D).
  const merge::Rgb& p = m.pixels[40 * 96 + 50];
  const float s = scene(50, 40);
  EXPECT_NEAR(p[0], s, 1e-6f);
  EXPECT_NEAR(p[2], s * 0.8f, 1e-6f);
}

TEST(MergeHdr, ReferenceIsTheMiddleOfTheStableOrder) {
  struct Case {
    std::vector<float> exposures;
    std::size_t reference;
  };
  for (const Case& c : {Case{{1.0f, 4.0f}, 1}, Case{{4.0f, 1.0f}, 0}, Case{{16.0f, 1.0f, 4.0f}, 2},
                        Case{{2.0f, 2.0f}, 1}, Case{{0.0f, 3.0f, 1.0f, 2.0f}, 3}})
    EXPECT_EQ(merge::reference_index(c.exposures), c.reference);
}

TEST(MergeHdr, MeasuredRatioAgainstTheMetadata) {
  // The second frame is the first times `measured`; its metadata says `meta` times.
  struct Case {
    float measured, meta, ratio;
  };
  for (const Case& c : {Case{3.0f, 4.0f, 3.0f}, Case{0.3f * 4.0f / 4.0f, 4.0f, 4.0f},
                        Case{1.5f, 1.0f, 1.5f}, Case{1.5f, 0.0f, 1.5f}}) {
    const std::vector<BracketFrame> frames = {frame_of(64, 64, 1.0f, 1.0f),
                                              frame_of(64, 64, c.measured, c.meta)};
    const std::vector<float> exposures = {1.0f, c.meta};
    const std::vector<Offset> offsets(2, Offset{0, 0});
    EXPECT_NEAR(merge::exposure_ratios(frames, 0, offsets, exposures)[1], c.ratio, 1e-5f)
        << c.measured << " " << c.meta;
  }
  // Too few well-exposed samples keep the metadata's ratio.
  const std::vector<BracketFrame> tiny = {frame_of(16, 16, 1.0f, 1.0f),
                                          frame_of(16, 16, 3.0f, 4.0f)};
  const std::vector<float> exposures = {1.0f, 4.0f};
  EXPECT_EQ(merge::exposure_ratios(tiny, 0, std::vector<Offset>(2), exposures)[1], 4.0f);
}

TEST(MergeHdr, WeightsFadeOutNearSaturation) {
  // Two frames of one exposure, one of them brighter at a pixel: from 0.8 on its weight falls and
  // at 0.97 it counts no more.
  struct Case {
    float bright, expected;
  };
  for (const Case& c : {Case{0.5f, 0.35f}, Case{0.97f, 0.2f}, Case{0.99f, 0.2f}}) {
    std::vector<BracketFrame> frames = {frame_of(8, 8, 1.0f, 1.0f), frame_of(8, 8, 1.0f, 1.0f)};
    for (auto& f : frames)
      for (auto& p : f.pixels) p = {0.2f, 0.2f, 0.2f};
    frames[1].pixels[9] = {c.bright, c.bright, c.bright};
    const merge::MergedImage m = merged(frames, false, GhostLevel::Off);
    EXPECT_NEAR(m.pixels[9][0], c.expected, 1e-6f) << c.bright;
  }
}

TEST(MergeHdr, AlignmentFindsTheShift) {
  // Four levels reach 15 pixels.
  const std::vector<BracketFrame> frames = {frame_of(512, 384, 1.0f, 1.0f),
                                            frame_of(512, 384, 2.0f, 2.0f, {5, -3}),
                                            frame_of(512, 384, 4.0f, 4.0f, {-2, 7})};
  const merge::MergedImage m = merged(frames, true, GhostLevel::Off);
  EXPECT_EQ(m.reference, 1u);
  EXPECT_EQ(m.offsets, (std::vector<Offset>{{-5, 3}, {0, 0}, {-7, 10}}));
  const merge::MergedImage still = merged(frames, false, GhostLevel::Off);
  EXPECT_EQ(still.offsets, (std::vector<Offset>(3, Offset{0, 0})));
}

TEST(MergeHdr, SmallFramesHaveOneLevel) {
  const BracketFrame f = frame_of(40, 70, 1.0f, 1.0f);
  const merge::Pyramid p = merge::bitmap_pyramid(f, nullptr, 1.0f);
  EXPECT_EQ(p.levels.size(), 1u);
  EXPECT_EQ(p.thresholds.size(), 1u);
  EXPECT_EQ(merge::bitmap_pyramid(frame_of(512, 300, 1.0f, 1.0f), nullptr, 1.0f).levels.size(), 4u);
}

TEST(MergeHdr, GhostsOnlyWhereSomethingMoved) {
  std::vector<BracketFrame> same = {frame_of(120, 90, 1.0f, 1.0f), frame_of(120, 90, 1.0f, 1.0f)};
  const merge::MergedImage off = merged(same, false, GhostLevel::Off);
  const merge::MergedImage high = merged(same, false, GhostLevel::High);
  ASSERT_EQ(off.pixels.size(), high.pixels.size());
  EXPECT_EQ(0, std::memcmp(off.pixels.data(), high.pixels.data(),
                           off.pixels.size() * sizeof(merge::Rgb)));

  // A subject in the darker frame only: that frame gets a ghost map covering it, and the merge
  // there is the brighter frame's scene.
  std::vector<BracketFrame> moved = {frame_of(120, 90, 0.5f, 1.0f), frame_of(120, 90, 1.0f, 2.0f)};
  for (std::uint64_t y = 30; y < 50; ++y)
    for (std::uint64_t x = 40; x < 60; ++x) moved[0].pixels[y * 120 + x] = {0.3f, 0.3f, 0.3f};
  const std::vector<float> d = {0.70710677f, 1.4142135f};
  const auto maps = merge::ghost_maps(moved, d, std::vector<Offset>(2), 0.35f);
  ASSERT_TRUE(maps[0].has_value());
  EXPECT_FALSE(maps[1].has_value());
  EXPECT_EQ((*maps[0])[40 * 120 + 50], 1.0f);
  EXPECT_EQ((*maps[0])[5 * 120 + 5], 0.0f);
  const merge::MergedImage m = merged(moved, false, GhostLevel::Medium);
  EXPECT_NEAR(m.pixels[40 * 120 + 50][0], moved[1].pixels[40 * 120 + 50][0] / m.ratios[1], 1e-6f);
}

TEST(MergeHdr, BoxMeanAndDilationMatchPlainLoops) {
  const std::uint64_t w = 37, h = 23;
  std::vector<float> plane(w * h);
  for (std::uint64_t i = 0; i < plane.size(); ++i) plane[i] = (i * 7919 % 101) > 95 ? 1.0f : 0.0f;
  for (const std::uint64_t r : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{30}}) {
    const std::vector<float> mean = merge::box_mean(plane, w, h, r);
    const std::vector<float> grown = merge::dilate(plane, w, h, r);
    const auto at = [&](std::int64_t x, std::int64_t y) {
      x = std::clamp<std::int64_t>(x, 0, w - 1);
      y = std::clamp<std::int64_t>(y, 0, h - 1);
      return plane[y * w + x];
    };
    const auto ir = static_cast<std::int64_t>(r);
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
      for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x) {
        double s = 0;
        bool any = false;
        for (std::int64_t j = -ir; j <= ir; ++j)
          for (std::int64_t i = -ir; i <= ir; ++i) {
            s += at(x + i, y + j);
            const bool in = x + i >= 0 && x + i < static_cast<std::int64_t>(w) && y + j >= 0 &&
                            y + j < static_cast<std::int64_t>(h);
            any = any || (in && at(x + i, y + j) > 0.0f);
          }
        EXPECT_NEAR(mean[y * w + x], s / double((2 * r + 1) * (2 * r + 1)), 1e-5) << r;
        EXPECT_EQ(grown[y * w + x], any ? 1.0f : 0.0f) << r;
      }
  }
}

TEST(MergeHdr, SameResultOnOneAndFourThreads) {
  std::vector<BracketFrame> frames = {frame_of(300, 200, 0.25f, 1.0f),
                                      frame_of(300, 200, 1.0f, 4.0f, {3, 1}),
                                      frame_of(300, 200, 4.0f, 16.0f, {-1, 2})};
  for (std::uint64_t y = 80; y < 120; ++y)
    for (std::uint64_t x = 100; x < 140; ++x) frames[2].pixels[y * 300 + x] = {0.1f, 0.5f, 0.9f};
  const auto run = [&](unsigned threads) {
    return job::run_on(job::make_job(), threads,
                       [&] { return merge::merge_bracket(frames, true, GhostLevel::Medium, {}); })
        .value;
  };
  const auto one = run(1), four = run(4);
  ASSERT_TRUE(one && four);
  EXPECT_EQ(one->offsets, four->offsets);
  EXPECT_EQ(one->ratios, four->ratios);
  ASSERT_EQ(one->pixels.size(), four->pixels.size());
  EXPECT_EQ(0, std::memcmp(one->pixels.data(), four->pixels.data(),
                           one->pixels.size() * sizeof(merge::Rgb)));
}

TEST(MergeHdr, RefusalsAndStop) {
  using K = merge::MergeError::Kind;
  const std::vector<BracketFrame> one = {frame_of(8, 8, 1.0f, 1.0f)};
  EXPECT_EQ(merge::merge_bracket(one, false, GhostLevel::Off, {}).error().kind, K::TooFew);
  const std::vector<BracketFrame> turned = {frame_of(8, 6, 1.0f, 1.0f), frame_of(6, 8, 1.0f, 1.0f)};
  EXPECT_EQ(merge::merge_bracket(turned, false, GhostLevel::Off, {}).error().kind, K::SizeMismatch);
  job::Job job;
  job.request_cancel();
  const std::vector<BracketFrame> two = {frame_of(8, 8, 1.0f, 1.0f), frame_of(8, 8, 2.0f, 2.0f)};
  EXPECT_EQ(merge::merge_bracket(two, false, GhostLevel::Off, {&job, 0.4f, 0.8f}).error().kind,
            K::Stopped);
  // Progress within its share of the job: 0.4 + 0.05 x 0.4 after the reference was chosen.
  EXPECT_EQ(job.progress.load(), 420u);
}

TEST(MergeBrackets, SizesThatSplitIntoEqualBrackets) {
  struct Case {
    std::vector<float> exposures;
    std::size_t k;
    bool fits;
  };
  const float m2 = 0.25f, z = 1.0f, p2 = 4.0f;
  for (const Case& c : {
           Case{{1.0f, 1.0f}, 2, false},                   // no stop between them
           Case{{z, m2, p2, p2, z, m2}, 3, true},          // order inside a bracket is free
           Case{{z, m2, p2, p2 * 1.3f, z, m2}, 3, false},  // more than a quarter stop off
           Case{{1, 2, 4, 8, 1, 2, 4, 8}, 2, false}, Case{{1, 2, 4, 8, 1, 2, 4, 8}, 4, true},
           Case{{m2, z, p2}, 3, false},                           // a single bracket
           Case{{z, 0.0f, p2, z, m2, p2}, 3, false},              // an unknown exposure
           Case{{1.0f, 1.1f, 4.0f, 1.0f, 1.1f, 4.0f}, 3, false},  // frames within a quarter stop
           Case{{1, 4, 1, 4}, 3, false},                          // not a divisor
       })
    EXPECT_EQ(merge::bracket_fits(c.exposures, c.k), c.fits) << c.k;
  EXPECT_EQ(merge::sorted_group(std::vector<float>{3, 1, 2, 9, 8, 7}, 3, 1),
            (std::vector<float>{7, 8, 9}));
}

}  // namespace

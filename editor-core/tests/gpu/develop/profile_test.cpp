// The develop report with EDITOR_GPU_PROFILE set (read once per process, so this program sets it
// before anything asks): one line per develop with the steps in order, and the marks showing
// which steps a second develop reruns when only the last step's settings change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "gpu/develop/driver.hpp"
#include "gpu/test_util.hpp"

namespace {

using namespace gpu::develop;

std::vector<std::string> develop_lines(const gpu_test::LogCapture& log) {
  std::vector<std::string> out;
  const std::lock_guard lk(log.m);
  for (const auto& l : log.lines)
    if (l.starts_with("develop ")) out.push_back(l);
  return out;
}

TEST(DevelopReport, OneLinePerDevelopAndThePreFinishCache) {
  setenv("EDITOR_GPU_PROFILE", "1", 1);
  ASSERT_TRUE(gpu::profile_enabled());
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<raw::Rgb16> samples(72 * 40);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = {static_cast<std::uint16_t>(i * 37 % 60000), 20000, 9000};
  const RawInput in{raw::RawImage::from_u16(samples, 1.0f / 60000.0f, 72, 40), new_generation()};
  ::develop::Develop d;
  d.exposure = 0.25f;
  gpu_test::LogCapture log;

  ASSERT_TRUE(render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f).has_value());
  auto lines = develop_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  const std::regex full(
      "develop 72\u00d740: [0-9]+\\.[0-9] ms \u2014 highlights/shadows map [0-9.]+, upload "
      "[0-9.]+, "
      "lens, capture sharpening [0-9.]+, light [0-9.]+, highlights/shadows [0-9.]+, "
      "noise/sharpen [0-9.]+, texture/clarity [0-9.]+, tone curve [0-9.]+, "
      "whites/blacks/color [0-9.]+, read back [0-9.]+, to layer [0-9.]+ \u2014 [0-9]+ textures "
      "made \\([0-9]+ MB\\)");
  EXPECT_TRUE(std::regex_match(lines[0], full)) << lines[0];

  // Only the whites moved: the image before the last step comes from the cache.
  d.whites = 20.0f;
  ASSERT_TRUE(render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f).has_value());
  lines = develop_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find(", light "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("whites/blacks/color"), std::string::npos) << lines[1];

  // The exposure moved: everything runs again.
  d.exposure = 0.5f;
  ASSERT_TRUE(render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f).has_value());
  lines = develop_lines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(", light "), std::string::npos) << lines[2];
}

// The early noise step runs from process 4 on, in colour, and marks "noise" before the light;
// the noise and sharpening settings move the developed pixels.
TEST(DevelopReport, EarlyNoiseStepAndTheNoiseSettings) {
  setenv("EDITOR_GPU_PROFILE", "1", 1);
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<raw::Rgb16> samples(64 * 48);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = {static_cast<std::uint16_t>(9000 + i * 7919 % 4000),
                  static_cast<std::uint16_t>(20000 + (i % 64 < 32 ? 0 : 15000) + i * 104729 % 3000),
                  9000};
  const RawInput in{raw::RawImage::from_u16(samples, 1.0f / 60000.0f, 64, 48), new_generation()};
  struct Case {
    std::uint8_t process;
    ::develop::Look look;
    bool marked;
  };
  const Case cases[] = {{4, ::develop::Look::Standard, true},
                        {3, ::develop::Look::Standard, false},
                        {4, ::develop::Look::Monochrome, false}};
  gpu_test::LogCapture log;
  for (const auto& c : cases) {
    ::develop::Develop d;
    d.process = c.process;
    d.look = c.look;
    d.noise_luma = 0.4f;
    d.sharpen = 0.0f;
    ASSERT_TRUE(render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f).has_value());
    const auto lines = develop_lines(log);
    ASSERT_FALSE(lines.empty());
    const auto& l = lines.back();
    EXPECT_EQ(std::regex_search(l, std::regex("capture sharpening [0-9.]+, noise [0-9]")), c.marked)
        << l;
  }

  // Each setting of the rows changes the picture.
  const auto develop_with = [&](float luma, float color, float sharpen) {
    ::develop::Develop d;
    d.noise_luma = luma;
    d.noise_color = color;
    d.sharpen = sharpen;
    auto out = render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f);
    EXPECT_TRUE(out.has_value());
    std::vector<std::uint16_t> green;
    if (!out) return green;
    for (std::uint64_t y = 0; y < 48; ++y)
      for (std::uint64_t x = 0; x < 64; ++x) green.push_back(out->raster.get(x, y)[1]);
    return green;
  };
  const auto plain = develop_with(0.0f, 0.0f, 0.0f);
  EXPECT_NE(develop_with(0.6f, 0.0f, 0.0f), plain);
  EXPECT_NE(develop_with(0.0f, 0.8f, 0.0f), plain);
  EXPECT_NE(develop_with(0.0f, 0.0f, 1.0f), plain);
}

// A step of a slider that acts from the light on (here the exposure) finds the early noise
// step's result, kept by the develop before it of the same input: nothing before the light runs
// again, and the picture is the one a develop of an input never seen before makes.
TEST(DevelopReport, AStepAfterTheEarlyStepsRunsNoneOfThemAgain) {
  setenv("EDITOR_GPU_PROFILE", "1", 1);
  ASSERT_TRUE(gpu::profile_enabled());
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<raw::Rgb16> samples(64 * 48);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = {static_cast<std::uint16_t>(9000 + i * 7919 % 4000),
                  static_cast<std::uint16_t>(20000 + i * 104729 % 3000), 9000};
  const auto image = raw::RawImage::from_u16(samples, 1.0f / 60000.0f, 64, 48);
  const RawInput in{image, new_generation()};
  ::develop::Develop d;
  d.process = 4;
  d.noise_color = 0.5f;
  const std::regex early("capture sharpening [0-9.]+, noise [0-9]");
  gpu_test::LogCapture log;
  ASSERT_TRUE(render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f).has_value());
  ASSERT_EQ(develop_lines(log).size(), 1u);
  ASSERT_TRUE(std::regex_search(develop_lines(log).back(), early)) << develop_lines(log).back();

  d.exposure = 0.5f;
  const auto again = render(in, RawAnalysis{}, Shot{}, d, 0, 1.0f);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(std::regex_search(develop_lines(log).back(), early)) << develop_lines(log).back();
  const auto fresh = render(RawInput{image, new_generation()}, RawAnalysis{}, Shot{}, d, 0, 1.0f);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(std::regex_search(develop_lines(log).back(), early)) << develop_lines(log).back();
  for (std::uint64_t y = 0; y < 48; ++y)
    for (std::uint64_t x = 0; x < 64; ++x)
      ASSERT_EQ(again->raster.get(x, y), fresh->raster.get(x, y)) << x << ", " << y;
}

}  // namespace

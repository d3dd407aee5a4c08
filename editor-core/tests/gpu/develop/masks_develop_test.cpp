// Local masks through the whole develop: a radial mask of +1 EV brightens the centre and fades
// to nothing past its edge, and a banded develop with masks equals the one-pass develop.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/develop/driver.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/test_util.hpp"

namespace {

using namespace gpu::develop;

struct Flat {
  std::uint64_t w, h;
  std::vector<raw::Rgb> samples;
  Flat(std::uint64_t w_, std::uint64_t h_) : w(w_), h(h_), samples(w_ * h_, {0.1f, 0.1f, 0.1f}) {
    // A little texture so that bands have something to disagree about.
    for (std::uint64_t i = 0; i < samples.size(); ++i) samples[i][1] += 0.01f * float(i % 7);
  }
  RawInput input() const { return {raw::RawImage::from_f32(samples, w, h), new_generation()}; }
};

// Noise reduction and sharpening reach across pixels and would blur where the mask ends; off,
// the develop outside the mask is untouched to the last bit.
::develop::Develop unfiltered() {
  ::develop::Develop d;
  d.noise_color = 0.0f;
  d.sharpen = 0.0f;
  return d;
}

::develop::Develop with_radial() {
  ::develop::Develop d = unfiltered();
  rawmask::Mask m;
  m.parts.push_back(rawmask::Part{rawmask::Radial{{0.5f, 0.5f}, {0.3f, 0.3f}, 0.0f, 0.6f}});
  m.local[rawmask::LOCAL_EXPOSURE] = 1.0f;
  d.masks.edit().push_back(m);
  return d;
}

float green(const DevelopOutput& o, std::uint64_t x, std::uint64_t y) {
  return static_cast<float>(o.raster.get(x, y)[1]);
}

TEST(MaskedDevelop, RadialBrightensTheCentreFadingToTheEdge) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Flat f(128, 128);
  const Shot shot;
  const RawAnalysis a;
  auto plain = render(f.input(), a, shot, unfiltered(), 2, 1.0f);
  auto masked = render(f.input(), a, shot, with_radial(), 2, 1.0f);
  ASSERT_TRUE(plain && masked);
  // Centre: a stop brighter; half-way out of the fade: brighter, less so; past the edge: equal.
  const float c0 = green(*plain, 64, 64), c1 = green(*masked, 64, 64);
  const float m0 = green(*plain, 64 + 32, 64), m1 = green(*masked, 64 + 32, 64);
  EXPECT_GT(c1, c0 * 1.2f);
  EXPECT_GT(m1, m0);
  EXPECT_LT(m1 / m0, c1 / c0);
  EXPECT_EQ(green(*masked, 2, 2), green(*plain, 2, 2));
  EXPECT_EQ(green(*masked, 64 + 40, 64), green(*plain, 64 + 40, 64));
}

TEST(MaskedDevelop, BandsEqualTheOnePass) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Flat f(200, 300);
  const Shot shot;
  const RawAnalysis a;
  auto d = with_radial();
  rawmask::Brush b;
  b.strokes_mut().push_back(rawmask::Stroke{{{0.1f, 0.2f}, {0.6f, 1.2f}}, 0.05f});
  d.masks.edit()[0].parts.push_back(rawmask::Part{b, rawmask::MaskMode::Add, false});
  auto one = render(f.input(), a, shot, d, 2, 1.0f);
  auto banded = render(f.input(), a, shot, d, 2, 1.0f, DriverLimits{12000, std::nullopt});
  ASSERT_TRUE(one && banded);
  EXPECT_FALSE(banded->texture.has_value());  // really the banded path
  for (std::uint64_t y = 0; y < f.h; ++y)
    for (std::uint64_t x = 0; x < f.w; ++x)
      ASSERT_EQ(one->raster.get(x, y), banded->raster.get(x, y)) << x << "," << y;
}

}  // namespace

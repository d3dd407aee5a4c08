#include "defringe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "color.hpp"

namespace {

using develop::Defringe;

// A purple-fringed vertical edge: dark left, bright right, a purple column at the edge.
std::vector<float> fringed_edge(std::size_t w, std::size_t h, float pr, float pg, float pb) {
  std::vector<float> rgb(3 * w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = rgb.data() + 3 * (y * w + x);
      const float v = x < w / 2 ? 0.02f : 0.9f;
      p[0] = p[1] = p[2] = v;
      if (x == w / 2 || x == w / 2 - 1) {
        p[0] = pr;
        p[1] = pg;
        p[2] = pb;
      }
    }
  return rgb;
}

TEST(FringeRemoval, RadiusClampsTheReachAndNeverFallsBelowOne) {
  EXPECT_EQ(defringe::radius(0.2f, 1.0f), 1u);
  EXPECT_EQ(defringe::radius(40.0f, 1.0f), 12u);
  EXPECT_EQ(defringe::radius(4.0f, 0.1f), 1u);
  EXPECT_EQ(defringe::radius(4.0f, 0.5f), 2u);
  EXPECT_EQ(defringe::radius(5.0f, 0.5f), 3u);  // 2.5 rounds away from zero
}

TEST(FringeRemoval, RemovesPurpleAtEdgesButKeepsLightnessGreyAndFarPixels) {
  const auto& basis = color::oklab_basis(color::WorkingSpace::Srgb);
  Defringe d;
  d.purple = {50, 305, 70};
  d.green = {50, 145, 60};
  const std::size_t w = 24, h = 8;
  auto rgb = fringed_edge(w, h, 0.35f, 0.05f, 0.55f);
  const auto before = rgb;
  defringe::defringe(rgb, w, h, d, false, 3, basis);
  const std::size_t i = 3 * (4 * w + w / 2 - 1);
  const auto lab0 = defringe::to_oklab({before[i], before[i + 1], before[i + 2]}, basis);
  const auto lab1 = defringe::to_oklab({rgb[i], rgb[i + 1], rgb[i + 2]}, basis);
  EXPECT_NEAR(lab1[0], lab0[0], 1e-3f);  // lightness kept
  EXPECT_LT(std::hypot(lab1[1], lab1[2]), 0.5f * std::hypot(lab0[1], lab0[2]));
  EXPECT_EQ(rgb[0], before[0]);  // far from the edge: untouched
  // A grey edge is never a fringe; with both amounts 0 nothing changes at all.
  auto grey = fringed_edge(w, h, 0.4f, 0.4f, 0.4f);
  const auto grey_before = grey;
  defringe::defringe(grey, w, h, d, false, 3, basis);
  EXPECT_EQ(grey, grey_before);
  Defringe off;
  auto same = before;
  defringe::defringe(same, w, h, off, false, 3, basis);
  EXPECT_EQ(same, before);
}

TEST(FringeRemoval, HueWindowsAndTheNoChromaGainRule) {
  Defringe d;
  d.purple = {50, 305, 0};  // range 0: half-width 1 degree, feather 4
  d.green = {0, 145, 400};
  const float c = 0.1f, deg = 0.017453292f;
  auto at_hue = [&](float hue) {
    return defringe::masks({0.5f, c * std::cos(hue * deg), c * std::sin(hue * deg)}, 1.0f, d);
  };
  // The feather (4 degrees) is wider than the half-width, so even the exact hue is weighed
  // 1 - smoothstep(-3, 5, 0).
  EXPECT_NEAR(at_hue(305).fp, 0.68359375f, 1e-4f);
  EXPECT_NEAR(at_hue(312).fp, 0.0f, 1e-5f);
  EXPECT_NEAR(at_hue(30).fg, 1.0f, 1e-5f);  // range 360 and more: every hue
  EXPECT_EQ(at_hue(30).m, 0.0f);            // the green amount is 0
  const auto& basis = color::oklab_basis(color::WorkingSpace::Srgb);
  const color::Rgb lab{0.5f, 0.02f, -0.03f};
  const color::Rgb rgb = defringe::from_oklab(lab, basis);
  const defringe::Masks mk{1.0f, 1.0f, 0.0f};
  // Clean surroundings far more colourful than the pixel: the replacement is cut to its chroma.
  const auto out = defringe::to_oklab(
      defringe::corrected(rgb, lab, mk, {0.3f, 0.3f, 1.0f}, false, basis), basis);
  EXPECT_LE(std::hypot(out[1], out[2]), std::hypot(lab[1], lab[2]) + 1e-4f);
  // Surroundings all fringe: grey.
  const auto g =
      defringe::to_oklab(defringe::corrected(rgb, lab, mk, {0, 0, 0}, false, basis), basis);
  EXPECT_NEAR(g[1], 0.0f, 1e-3f);
  EXPECT_NEAR(g[2], 0.0f, 1e-3f);
}

TEST(FringeRemoval, MaxFilterCutsTheWindowAtTheEdges) {
  const std::vector<float> p = {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};  // 4 x 3
  const auto m = defringe::max_filter(p, 4, 3, 1);
  const std::vector<float> want = {5, 5, 5, 0, 5, 5, 7, 7, 0, 0, 7, 7};
  EXPECT_EQ(m, want);
}

}  // namespace

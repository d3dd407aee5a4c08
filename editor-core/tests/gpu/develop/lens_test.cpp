// The lens stage: its tables and parameters, the kernel against its CPU twin, distortion
// straightened, vignetting and aberration following the profile, the stage's reuse, the lens map,
// and the lens need and margin.
#include "gpu/develop/lens.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

using namespace gpu::develop;
using lensprofile::LensCorrection;
using lensprofile::Profile;

// A profile whose radius unit is `unit_px` pixels.
Profile profile_with_unit(double unit_px) {
  Profile p;
  p.mm_per_px = 0.01;
  // This makes mm_per_px / hugin_mm equal to 1 / unit_px. With a unit of 60, a point 60 pixels
  // from the centre has radius 60 x 0.01 / 0.6 = 1.
  p.hugin_mm = 0.01 * unit_px;
  // Vignetting gets a unit of its own, 1.2 times as long, so code that mixes up the two radii
  // gives wrong numbers.
  p.vig_mm = p.hugin_mm * 1.2;
  return p;
}

LensCorrection correction(const Profile& p, float distortion = 1.0f, float vignetting = 1.0f,
                          float ca = 1.0f) {
  LensCorrection c;
  c.profile = p;
  // The order is distortion, vignetting, aberration; 1 applies the profile in full and 0 leaves
  // that part out.
  c.amounts = {distortion, vignetting, ca};
  return c;
}

LensFrame whole(std::uint64_t w, std::uint64_t h) {
  // The frame covers the whole image, so both offsets are zero. The order is frame size, whole
  // size, top, left.
  return {w, h, w, h, 0, 0};
}

// [SECTION] the CPU side

TEST(LensSetup, ManualScales) {
  // The scale is 1 + 0.003 x value / 100 with the value held to -100..100: 50 gives 1.0015, and
  // 150 gives the same 1.003 as 100.
  const struct {
    float value, scale;
  } cases[] = {{0.0f, 1.0f},     {150.0f, 1.003f},  {-150.0f, 0.997f},
               {100.0f, 1.003f}, {-100.0f, 0.997f}, {50.0f, 1.0015f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(manual_scale(c.value), c.scale) << c.value;
}

TEST(LensSetup, WithoutProfileEveryTableIsOne) {
  const LensSetup s =
      lens_setup({40, 30, 100, 90, 12, 30}, LensCorrection{}, 0.5f, {1.003f, 0.997f}, ca::CaFit{});
  EXPECT_EQ(s.tab.size(), 4 * LENS_TABLE);
  for (float v : s.tab) ASSERT_EQ(v, 1.0f);
  EXPECT_EQ(s.prm[LP_FILL], 1.0f);
  EXPECT_EQ(s.prm[LP_PROFILE], 0.0f);
  EXPECT_EQ(s.prm[LP_PX_TO_R], 0.0f);
  EXPECT_EQ(s.prm[LP_R_MAX], 1.0f);
  EXPECT_EQ(s.prm[LP_RG_MAX], 1.0f);
  // Centre and diagonal of the whole image, in the frame's pixels.
  EXPECT_EQ(s.prm[LP_CX], 50.0f - 30.0f);
  EXPECT_EQ(s.prm[LP_CY], 45.0f - 12.0f);
  EXPECT_FLOAT_EQ(s.prm[LP_NORM], static_cast<float>(std::hypot(100.0, 90.0) / 2.0));
  // The distortion control is multiplied by -0.15, so 0.5 gives -0.075.
  EXPECT_FLOAT_EQ(s.prm[LP_K], -0.075f);
  EXPECT_FLOAT_EQ(s.prm[LP_FIT], 1.0f);
  EXPECT_EQ(s.prm[LP_N], 4096.0f);
}

TEST(LensSetup, FillBringsTheBorderInside) {
  // With a unit of 60 pixels the corner of a 160 x 120 image, 100 pixels from the centre, lies at
  // radius 1.67, where the cubic term is strong enough to matter.
  Profile p = profile_with_unit(60.0);
  p.dist = lensprofile::Poly3{0.08};
  // The corrected border reads beyond the photo unless magnified.
  const auto barrel = lens_setup(whole(160, 120), correction(p), 0.0f, {1, 1}, ca::CaFit{});
  EXPECT_GT(barrel.prm[LP_FILL], 1.0f);
  EXPECT_LT(barrel.prm[LP_FILL], 2.0f);
  const auto pts = border_points(80, 60);
  EXPECT_EQ(pts.size(), 132u);
  // These two lines pin the fill from both sides. A hair more magnification keeps all border
  // points inside and one percent less does not, so the value is close to the smallest that works.
  EXPECT_TRUE(border_inside(pts, p, {1, 1, 1}, barrel.prm[LP_FILL] * 1.0001, 80, 60));
  EXPECT_FALSE(border_inside(pts, p, {1, 1, 1}, barrel.prm[LP_FILL] * 0.99, 80, 60));

  // A fisheye or a zero amount never bisects.
  Profile fish = p;
  fish.fisheye = true;
  EXPECT_EQ(lens_setup(whole(160, 120), correction(fish), 0, {1, 1}, {}).prm[LP_FILL], 1.0f);
  EXPECT_EQ(lens_setup(whole(160, 120), correction(p, 0.0f), 0, {1, 1}, {}).prm[LP_FILL], 1.0f);

  // The other way the corrected image shrinks: fill below 1 keeps the frame covered.
  Profile inward = p;
  inward.dist = lensprofile::Poly3{-0.08};
  const float shrink = lens_setup(whole(160, 120), correction(inward), 0, {1, 1}, {}).prm[LP_FILL];
  EXPECT_LT(shrink, 1.0f);
  // The fill is searched between 0.5 and 2, so it can't fall below one half however far the image
  // shrinks.
  EXPECT_GE(shrink, 0.5f);
  // A border that stays outside even at 2 renders at 2.
  Profile out = p;
  out.dist = lensprofile::Poly5{3.0, 3.0};
  EXPECT_EQ(lens_setup(whole(160, 120), correction(out), 0, {1, 1}, {}).prm[LP_FILL], 2.0f);
}

TEST(LensSetup, TablesFollowTheModels) {
  Profile p = profile_with_unit(50.0);
  p.dist = lensprofile::PtLens{0.01, -0.03, 0.02};
  p.tca = lensprofile::TcaPoly3{1.001, 0.999, 0.002, -0.001, 0.0005, 0.0003};
  p.vig = std::array<double, 3>{-0.3, 0.1, -0.02};
  // Amounts other than 1 show that each table scales its own correction: half the distortion, half
  // the vignetting and twice the aberration.
  const auto c = correction(p, 0.5f, 0.5f, 2.0f);
  const auto s = lens_setup(whole(200, 100), c, 0.0f, {1, 1}, ca::CaFit{});
  // Four tables of 4096 entries lie one after the other: distortion, red, blue, vignetting. The
  // first runs up to its own largest radius and the other three share a second one. Dividing by
  // 4095 puts the largest radius exactly on the last entry.
  const double rmax = s.prm[LP_R_MAX], rgmax = s.prm[LP_RG_MAX];
  for (std::size_t i : {std::size_t{1}, std::size_t{2000}, std::size_t{4095}}) {
    const double r = static_cast<double>(i) * rmax / 4095.0;
    // The amount scales the departure from 1, not the ratio itself. At 0.5 a ratio of 0.98 becomes
    // 0.99.
    EXPECT_NEAR(s.tab[i], (model_ratio(*p.dist, r) - 1.0) * 0.5 + 1.0, 1e-5);
    const double g = static_cast<double>(i) * rgmax / 4095.0;
    // The six coefficients come in red and blue pairs, constant term first, then linear, then
    // square. Red therefore uses 1.001, 0.002 and 0.0005, and its departure from 1 is doubled by
    // the amount of 2.
    EXPECT_NEAR(s.tab[4096 + i], (0.0005 * g * g + 0.002 * g + 1.001 - 1.0) * 2.0 + 1.0, 1e-6);
    EXPECT_NEAR(s.tab[2 * 4096 + i], (0.0003 * g * g - 0.001 * g + 0.999 - 1.0) * 2.0 + 1.0, 1e-6);
    // The radius is first converted from the distortion unit to the vignetting unit, because the
    // polynomial below is in the square of the latter.
    const double x = std::pow(g * p.hugin_mm / p.vig_mm, 2.0);
    const double v = std::clamp(1 - 0.3 * x + 0.1 * x * x - 0.02 * x * x * x, 0.05, 2.0);
    // The table holds a gain, the falloff raised to minus the amount. With half the amount, a
    // falloff of 0.25 gives a gain of 2 instead of 4.
    EXPECT_NEAR(s.tab[3 * 4096 + i], std::pow(v, -0.5), 1e-5);
  }
  EXPECT_EQ(s.tab[0], 1.0f);  // the centre is never moved
}

// [SECTION] on the GPU

// Runs the pass on a frame of a larger image and returns its output.
std::vector<Rgb> run_pass(gpu::ContextRef ctx, const LensFrame& f, const std::vector<Rgb>& px,
                          const LensCorrection& c, float d, std::array<float, 2> manual,
                          const ca::CaFit& fit) {
  // The pass takes the place of the frame within the whole image from these fields, so they must
  // agree with the LensFrame that the CPU twin is given.
  gpu::BatchTextures textures;
  textures.context = ctx;
  textures.frame_width = f.width;
  textures.frame_height = f.height;
  textures.whole_width = f.whole_width;
  textures.whole_height = f.whole_height;
  textures.top = f.top;
  textures.left = f.left;
  auto src = gpu::new_texture(*ctx->device, f.width, f.height, gpu::Format::Rgba32Float);
  auto out = gpu::new_texture(*ctx->device, f.width, f.height, gpu::Format::Rgba32Float);
  gpu::upload_rgba(*ctx, src, px);
  gpu::Batch batch(ctx);
  lens_pass(batch, textures, src, out, c, d, manual, fit);
  batch.submit();
  auto rgb = gpu::read_back(*ctx, out, 0, f.height, 0, f.width);
  // ASSERT can't be used in a function that returns a value. A failed read gives an empty list
  // instead, which the caller's size check catches.
  EXPECT_TRUE(rgb.has_value());
  return rgb ? *rgb : std::vector<Rgb>{};
}

TEST(LensKernel, MatchesItsCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The centre of the whole image lies at (45 - 5, 40 - 10) = (40, 30) in this frame, away from
  // the frame's own middle, so a kernel that ignored the offsets would fail.
  const LensFrame frame{61, 47, 90, 80, 10, 5};  // a band of a larger image
  std::vector<Rgb> px(frame.width * frame.height);
  std::uint32_t seed = 7;
  const auto rnd = [&] {
    // The product wraps at 32 bits, which is defined for unsigned numbers. Dropping 8 bits leaves
    // 24, which a float holds exactly, so the result lies in 0..1 without reaching 1. The fixed
    // start gives the same pixels on each run.
    seed = seed * 22695477u + 1u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // Green goes up to nearly 2, so values above 1 are covered and must not be clipped.
  for (auto& p : px) p = {rnd(), rnd() * 2.0f, rnd() * 0.5f};
  Profile p = profile_with_unit(45.0);
  p.dist = lensprofile::PtLens{0.01, -0.04, 0.02};
  p.tca = lensprofile::TcaPoly3{1.002, 0.998, 0.001, -0.001, 0.0, 0.0};
  p.vig = std::array<double, 3>{-0.4, 0.1, 0.0};
  const ca::CaFit fit{{1.001f, 0.002f, -0.001f}, {0.999f, -0.001f, 0.0005f}};
  const struct {
    const char* name;
    LensCorrection c;
    float d;
    std::array<float, 2> manual;
  } cases[] = {
      {"profile, one source for all channels", correction(p, 0.8f, 0.7f, 1.0f), 0.2f, {1, 1}},
      {"profile and manual scales", correction(p), -0.3f, {1.003f, 0.998f}},
      {"manual only", LensCorrection{}, 0.5f, {0.997f, 1.001f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto gpu_out = run_pass(ctx, frame, px, c.c, c.d, c.manual, fit);
    ASSERT_EQ(gpu_out.size(), px.size());
    // The CPU twin gets its setup from the same arguments as the pass, so a difference below comes
    // from how the pixels are sampled and weighted, or from the place of the frame.
    const auto s = lens_setup(frame, c.c, c.d, c.manual, fit);
    for (std::uint64_t y = 0; y < frame.height; ++y)
      for (std::uint64_t x = 0; x < frame.width; ++x) {
        const Rgb want = lens_pixel(s, px, x, y);
        const Rgb got = gpu_out[y * frame.width + x];
        // The tolerance is absolute up to 1 and grows with the value above it, as float rounding
        // does.
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(got[ch], want[ch], 2e-3f * std::max(1.0f, want[ch]))
              << x << "," << y << " channel " << ch;
      }
  }
}

// Radial inverse of the stage's distortion: the undistorted normalised radius whose distorted
// radius is rd.
double undistort(const lensprofile::DistModel& m, double rd) {
  // Bisection on the radius: a midpoint whose distorted radius is still too small becomes the
  // lower end. Eighty halvings shrink the interval below what a double can resolve.
  double lo = 0.0, hi = 2.0 * rd + 1.0;
  for (int i = 0; i < 80; ++i) {
    const double mid = (lo + hi) / 2.0;
    (mid * model_ratio(m, mid) < rd ? lo : hi) = mid;
  }
  return (lo + hi) / 2.0;
}

// Centroid along x of channel 0 in a window around `near`, in pixels from the centre.
double centroid_x(const std::vector<Rgb>& img, std::uint64_t w, std::uint64_t y, double cx,
                  double near) {
  double sum = 0.0, weighted = 0.0;
  for (int dx = -5; dx <= 5; ++dx) {
    // Distances are measured from the image centre to pixel centres, so half a pixel comes off to
    // get an index and goes back on below. With cx 96, a distance of 16 gives 111.5, which rounds
    // to index 112, whose own distance is 16.5.
    const auto x = static_cast<long>(std::lround(near + cx - 0.5)) + dx;
    // Window pixels outside the row are left out of both sums.
    if (x < 0 || x >= static_cast<long>(w)) continue;
    const double v = img[y * w + static_cast<std::uint64_t>(x)][0];
    sum += v;
    weighted += v * (static_cast<double>(x) + 0.5 - cx);
  }
  // The window must hold some light, as the weights are divided by their sum.
  return weighted / sum;
}

TEST(LensStage, StraightensADistortedGrid) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 192, H = 128;
  const double cx = W / 2.0, cy = H / 2.0;
  Profile p = profile_with_unit(64.0);
  p.dist = lensprofile::Poly3{-0.06};
  // The unit is 64 pixels, so this is 1/64 and the middle of the top edge lies at radius 1.
  const double px_to_r = p.mm_per_px / p.hugin_mm;
  constexpr double SPACING = 16.0, SIGMA = 1.2;
  // The grid in undistorted coordinates: vertical lines in red, horizontal lines in green.
  const auto line = [&](double u) {
    const double k = std::round(u / SPACING);
    const double dist = u - k * SPACING;
    return static_cast<float>(std::exp(-dist * dist / (2 * SIGMA * SIGMA)));
  };
  std::vector<Rgb> distorted(W * H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const double qx = static_cast<double>(x) + 0.5 - cx, qy = static_cast<double>(y) + 0.5 - cy;
      const double rd = std::hypot(qx, qy) * px_to_r;
      // The factor takes the pixel to its place in the straight grid; the guard avoids dividing by
      // zero at the very centre.
      const double f = rd > 1e-12 ? undistort(*p.dist, rd) / rd : 1.0;
      distorted[y * W + x] = {line(qx * f), line(qy * f), 1.0f};
    }
  const auto c = correction(p);
  const auto out = lens_map(distorted, W, H, c, 0.0f, {1.0f, 1.0f}, ca::CaFit{});
  ASSERT_TRUE(out.has_value());
  const float fill = lens_setup(whole(W, H), c, 0.0f, {1, 1}, {}).prm[LP_FILL];
  // Were the fill exactly 1, the test could not tell whether the positions expected below need to
  // be scaled by it.
  ASSERT_NE(fill, 1.0f);  // the corrected image is scaled to keep the frame covered

  double worst_before = 0.0, worst_after = 0.0;
  int measured = 0;
  for (std::uint64_t y = 4; y + 4 < H; y += 3)
    for (int k = -6; k <= 6; ++k) {
      const double want = k * SPACING * fill;  // the corrected image is magnified by fill
      // The 8 pixels kept free at the side are more than the window's 5, so a line near its
      // expected place is not cut off by the edge.
      if (std::abs(want) > cx - 8) continue;
      worst_after = std::max(worst_after, std::abs(centroid_x(*out, W, y, cx, want) - want));
      const double straight = k * SPACING;
      if (std::abs(straight) <= cx - 8)
        worst_before =
            std::max(worst_before, std::abs(centroid_x(distorted, W, y, cx, straight) - straight));
      ++measured;
    }
  // Guards against a pass by measuring nothing: the loop visits 40 rows with up to 13 lines each,
  // and the skips above could otherwise empty it unnoticed.
  EXPECT_GT(measured, 200);
  EXPECT_GT(worst_before, 2.0) << "the fixture is not distorted enough to tell";
  EXPECT_LT(worst_after, 0.5);
  RecordProperty("worst_px", std::to_string(worst_after));
}

TEST(LensStage, VignettingFollowsTheProfile) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 64, H = 48;
  // Only the vignetting is set, and the image is flat grey, so the output shows the gain and
  // nothing else.
  Profile p = profile_with_unit(30.0);
  p.vig = std::array<double, 3>{-0.5, 0.1, -0.01};
  for (const float amount : {1.0f, 0.5f}) {
    const auto out = lens_map(std::vector<Rgb>(W * H, Rgb{0.5f, 0.5f, 0.5f}), W, H,
                              correction(p, 1.0f, amount), 0.0f, {1, 1}, ca::CaFit{});
    ASSERT_TRUE(out.has_value());
    // One pixel next to the centre, where the gain is almost 1, one in the corner, where it is
    // strongest, and one off both axes.
    for (const auto& [x, y] : {std::pair<std::uint64_t, std::uint64_t>{32, 24}, {0, 0}, {50, 10}}) {
      const double r = std::hypot(x + 0.5 - 32.0, y + 0.5 - 24.0) * p.mm_per_px / p.hugin_mm;
      const double xx = std::pow(r * p.hugin_mm / p.vig_mm, 2.0);
      const double v = std::clamp(1 - 0.5 * xx + 0.1 * xx * xx - 0.01 * xx * xx * xx, 0.05, 2.0);
      // Dividing by the falloff undoes it: the full amount gives 0.5 / v and half the amount 0.5 /
      // sqrt(v).
      const double want = 0.5 * std::pow(v, -static_cast<double>(amount));
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR((*out)[y * W + x][ch], want, 1e-4) << x << "," << y;
    }
  }
}

TEST(LensStage, AberrationScalesRedAndBlue) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 64, H = 48;
  Profile p = profile_with_unit(30.0);
  p.tca = lensprofile::TcaLinear{1.004, 0.997};
  // Every channel holds the pixel's distance from the centre along x, which Catmull-Rom
  // reproduces exactly: each output channel then tells where it was read.
  std::vector<Rgb> ramp(W * H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      // The added 100 keeps the ramp positive, from 68.5 to 131.5, and is taken off again before
      // comparing.
      const float v = static_cast<float>(x) + 0.5f - 32.0f + 100.0f;
      ramp[y * W + x] = {v, v, v};
    }
  const auto out = lens_map(ramp, W, H, correction(p), 0.0f, {1, 1}, ca::CaFit{});
  ASSERT_TRUE(out.has_value());
  // The outer 4 pixels are skipped because reads there can reach past the edge, where the ramp
  // does not go on.
  for (std::uint64_t y = 4; y < H - 4; y += 5)
    for (std::uint64_t x = 4; x < W - 4; x += 5) {
      const Rgb o = (*out)[y * W + x];
      const float g = o[1] - 100.0f;
      EXPECT_NEAR(g, static_cast<float>(x) + 0.5f - 32.0f, 1e-3f);
      // Green shows where the pixel itself was read, and red must have been read 1.004 times as
      // far out. At 20 pixels from the centre that is 0.08 pixels, well above the tolerance.
      EXPECT_NEAR(o[0] - 100.0f, g * 1.004f, 2e-3f) << x << "," << y;
      EXPECT_NEAR(o[2] - 100.0f, g * 0.997f, 2e-3f) << x << "," << y;
    }
}

TEST(LensStage, NothingToCorrectTakesNoTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::BatchTextures textures;
  textures.context = ctx;
  textures.frame_width = textures.whole_width = 8;
  textures.frame_height = textures.whole_height = 8;
  auto input = gpu::new_texture(*ctx->device, 8, 8, gpu::Format::Rgba32Float);
  ::develop::Develop d;
  d.lens_profile = false;
  d.ca_auto = false;
  // Taken after the input texture is made, so the count compared below covers the stage alone.
  const auto made = gpu::TEXTURES_MADE.load();
  gpu::Batch batch(ctx);
  const auto r = lens_stage(batch, textures, input, 77, nullptr, Shot{}, d, RawAnalysis{}, false);
  EXPECT_TRUE(std::holds_alternative<Unchanged>(r.image));
  // With nothing to do the source key passes through, so later steps see the same key as without
  // this stage.
  EXPECT_EQ(r.key, 77u);
  EXPECT_EQ(lens_key(77, Shot{}, d, RawAnalysis{}, 8, 8), 77u);
  EXPECT_EQ(gpu::TEXTURES_MADE.load(), made);
  EXPECT_TRUE(batch.names.empty());
}

TEST(LensStage, KeptResultIsReusedBySettingsKey) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::BatchTextures textures;
  textures.context = ctx;
  textures.frame_width = textures.whole_width = 16;
  textures.frame_height = textures.whole_height = 12;
  auto input = gpu::new_texture(*ctx->device, 16, 12, gpu::Format::Rgba32Float);
  ::develop::Develop d;
  d.lens_profile = false;
  d.distortion = 0.25f;
  gpu::Batch batch(ctx);
  const auto first =
      lens_stage(batch, textures, input, 1234, nullptr, Shot{}, d, RawAnalysis{}, true);
  ASSERT_TRUE(std::holds_alternative<Kept>(first.image));
  ASSERT_TRUE(first.key);
  EXPECT_NE(*first.key, 1234u);
  // lens_key gives the same key without running the stage, so the two must be kept in step.
  EXPECT_EQ(*first.key, lens_key(1234, Shot{}, d, RawAnalysis{}, 16, 12));
  // The final flag is false this time, yet the result kept by the first call must still be found.
  const auto again =
      lens_stage(batch, textures, input, 1234, nullptr, Shot{}, d, RawAnalysis{}, false);
  ASSERT_TRUE(std::holds_alternative<Kept>(again.image));
  EXPECT_EQ(std::get<Kept>(again.image).texture, std::get<Kept>(first.image).texture);
  // Other settings: a new result, which replaces the kept one in the source's slot.
  d.distortion = 0.3f;
  const auto other =
      lens_stage(batch, textures, input, 1234, nullptr, Shot{}, d, RawAnalysis{}, true);
  ASSERT_TRUE(std::holds_alternative<Kept>(other.image));
  {
    // The kept list belongs to the shared context, so it is counted and cleaned under its lock.
    // Erasing the entry keeps this test's result from lingering for others that use the same
    // context.
    const std::lock_guard lk(ctx->kept_mutex);
    int in_slot = 0;
    for (const auto& e : ctx->kept) in_slot += e.slot_key == slot_key("lens", 1234) ? 1 : 0;
    EXPECT_EQ(in_slot, 1);
    std::erase_if(ctx->kept,
                  [](const gpu::KeptEntry& e) { return e.slot_key == slot_key("lens", 1234); });
  }
  batch.submit();
  // Waits for the GPU to finish before the textures of this test go out of scope.
  ctx->wait_idle();
}

// [SECTION] the lens map

TEST(LensMap, SizesAndShortLists) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const LensCorrection none;
  const std::vector<Rgb> px(12, Rgb{0.25f, 0.5f, 0.75f});
  // One short: back unchanged without GPU work.
  auto r = lens_map(std::span(px).first(11), 4, 3, none, 0.5f, {1, 1}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 11u);
  // One longer: developed from the first 4 x 3.
  std::vector<Rgb> longer = px;
  // The thirteenth pixel is far brighter than the rest, so reading it would push a result off 0.5.
  longer.push_back({9, 9, 9});
  r = lens_map(longer, 4, 3, none, 0.0f, {1.001f, 1}, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 12u);
  // Scaling a flat image changes no values, so the pass can run without altering what is expected.
  for (const auto& v : *r) EXPECT_NEAR(v[1], 0.5f, 1e-6f);
  // 1 x 1 like any other.
  r = lens_map(std::span(px).first(1), 1, 1, none, 0.5f, {1, 1}, {});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_NEAR((*r)[0][2], 0.75f, 1e-6f);
  // An empty size returns the list as it is.
  r = lens_map(px, 0, 3, none, 0.5f, {1, 1}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 12u);
}

// [SECTION] need and margin

TEST(LensNeed, FromTheControlsAndTheMeasuredFit) {
  Shot shot;
  shot.camera = "Nowhere Camera 1";
  shot.lens = "Nothing 50mm";
  ::develop::Develop d;
  d.lens_profile = false;
  d.ca_auto = false;
  RawAnalysis a;
  // Red is scaled by 1.001 and blue by nothing, so the fit calls for a correction, but it counts
  // only while ca_auto is on.
  a.ca = ca::CaFit{{1.001f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  EXPECT_FALSE(lens_needed(shot, d, a, 300, 200));
  d.ca_auto = true;
  EXPECT_TRUE(lens_needed(shot, d, a, 300, 200));
  // A fit of plain ones moves nothing, so the switch alone does not make the stage needed.
  a.ca = ca::CaFit{};
  EXPECT_FALSE(lens_needed(shot, d, a, 300, 200));
  // NaN is unequal to the neutral value, so it counts as a correction.
  a.ca.red[0] = std::nanf("");
  EXPECT_TRUE(lens_needed(shot, d, a, 300, 200));
  a.ca = ca::CaFit{};
  // The manual control is enough by itself, with the fit back at neutral.
  d.ca_blue = 5.0f;
  EXPECT_TRUE(lens_needed(shot, d, a, 300, 200));
}

TEST(LensNeed, NoProfileIsLoggedOncePerPhoto) {
  gpu_test::LogCapture log;
  Shot shot;
  shot.camera = "Canon EOS 30D";
  shot.lens = "";
  ::develop::Develop d;
  d.lens_profile = true;
  d.ca_auto = false;
  EXPECT_FALSE(lens_needed(shot, d, RawAnalysis{}, 3504, 2336));
  EXPECT_FALSE(lens_needed(shot, d, RawAnalysis{}, 3504, 2336));  // from the cache
  // The captured lines are read under the capture's own lock, and only the exact message is
  // counted, so other log output does not disturb the result.
  const std::lock_guard lk(log.m);
  int lines = 0;
  for (const auto& l : log.lines)
    lines += l == "lens: no profile for camera \"Canon EOS 30D\" and lens \"\"" ? 1 : 0;
  EXPECT_EQ(lines, 1);
}

TEST(LensMargin, GrowsWithTheDistortion) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Shot shot;
  ::develop::Develop d;
  d.lens_profile = false;
  d.ca_auto = false;
  // Nothing moves: (0 + 1) x 100 / 100 rounded up, plus 3.
  auto m = lens_margin(shot, d, RawAnalysis{}, 100, 50);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, 4u);
  d.distortion = 0.8f;
  auto moved = lens_margin(shot, d, RawAnalysis{}, 100, 50);
  ASSERT_TRUE(moved);
  // k = -0.12 pulls the corners in by about 12 % of the half diagonal (about 6.7 px).
  EXPECT_GT(*moved, 8u);
  EXPECT_LT(*moved, 14u);
  // A large image is measured on a grid of 512 on its long side and scaled back up.
  auto big = lens_margin(shot, d, RawAnalysis{}, 10000, 5000);
  ASSERT_TRUE(big);
  // The long side is 100 times larger and the shift grows with it, to about 0.12 x 5590 = 671
  // pixels, while the small fixed part does not. Hence the bound of 50 times and not 100.
  EXPECT_GT(*big, *moved * 50);
}

}  // namespace

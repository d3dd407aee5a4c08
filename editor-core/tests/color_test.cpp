#include "color.hpp"
#include "raster/mod.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using color::ColorMode;
using color::GamutFit;
using color::Mat3;
using color::Rgb;
using color::WorkingSpace;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void expect_near3(const Rgb& got, const Rgb& want, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

float oklab_hue(const Rgb& lin, WorkingSpace s) {
  const Rgb lab = color::oklab_from_lms(color::oklab_basis(s).to_lms.apply(lin));
  return std::atan2(lab[2], lab[1]);
}

float oklab_chroma(const Rgb& lin, WorkingSpace s) {
  const Rgb lab = color::oklab_from_lms(color::oklab_basis(s).to_lms.apply(lin));
  return std::hypot(lab[1], lab[2]);
}

// Eight threads touching every table first at the same moment all see the same built tables.
// (Also run under ThreadSanitizer.)
TEST(Color, TablesBuiltOnceUnderConcurrentFirstUse) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<const void*> seen(kThreads * 4);
  std::vector<float> limits(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto s = color::ALL_SPACES[static_cast<std::size_t>(t) % color::SPACE_COUNT];
      seen[t * 4 + 0] = &color::space_info(s);
      seen[t * 4 + 1] = &color::oklab_basis(s);
      seen[t * 4 + 2] = &color::display_tables(s);
      seen[t * 4 + 3] = &color::encode_table();
      limits[t] = color::display_tables(s).fit.limit + color::srgb_encode_table()[4096];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    const auto s = color::ALL_SPACES[static_cast<std::size_t>(t) % color::SPACE_COUNT];
    EXPECT_EQ(seen[t * 4 + 0], &color::space_info(s));
    EXPECT_EQ(seen[t * 4 + 1], &color::oklab_basis(s));
    EXPECT_EQ(seen[t * 4 + 2], &color::display_tables(s));
    EXPECT_EQ(seen[t * 4 + 3], &color::encode_table());
    EXPECT_EQ(limits[t], limits[t % 4]);
  }
}

TEST(Color, Mat3Inverse) {
  EXPECT_EQ(Mat3::inverse(Mat3::identity()), Mat3::identity());
  // Determinant 1e-13 is below the floor.
  EXPECT_FALSE(Mat3::inverse(Mat3{{1e-13f, 0, 0, 0, 1, 0, 0, 0, 1}}).has_value());
  EXPECT_FALSE(Mat3::inverse(Mat3{{1, 2, 3, 2, 4, 6, 0, 0, 1}}).has_value());
  EXPECT_FALSE(Mat3::inverse(Mat3{{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}}).has_value());
  const Mat3 a{{2, 0, 0, 0, 4, 0, 1, 0, 1}};
  const auto inv = Mat3::inverse(a);
  ASSERT_TRUE(inv.has_value());
  const Mat3 p = a * *inv;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(p.m[i], Mat3::identity().m[i], 1e-6f);
}

TEST(Color, SpaceTables) {
  const auto& srgb = color::space_info(WorkingSpace::Srgb);
  const std::array<float, 9> from_xyz = {3.1359434f,  -1.6186453f, -0.4908808f,
                                         -0.9786401f, 1.9160020f,  0.0334646f,
                                         0.0719804f,  -0.2291080f, 1.4053806f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(srgb.from_xyz.m[i], from_xyz[i], 2e-6f) << i;
  EXPECT_EQ(color::space_info(WorkingSpace::AdobeRgb).gamma, 563.0f / 256.0f);
  EXPECT_EQ(color::space_info(WorkingSpace::ProPhoto).curve_kind, mode::CurveKind::Power);
  EXPECT_EQ(color::space_info(WorkingSpace::DisplayP3).curve_kind, mode::CurveKind::Srgb);
  // Every row of to_xyz sums to the matrices' white.
  for (const auto s : color::ALL_SPACES) {
    const Rgb w = color::space_info(s).to_xyz.apply({1, 1, 1});
    expect_near3(w, {0.9642120f, 1.0f, 0.8251883f}, 2e-7f);
    const Mat3 id = color::space_matrix(s, s);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(id.m[i], Mat3::identity().m[i], 1e-6f);
  }
  const std::array<float, 9> lms = {0.4120433f, 0.5365303f, 0.0514264f, 0.2118050f, 0.6808150f,
                                    0.1073800f, 0.0882640f, 0.2817958f, 0.6299403f};
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(color::oklab_basis(WorkingSpace::Srgb).to_lms.m[i], lms[i], 1e-6f) << i;
  // A grey has a = b = 0 in every space, up to single-precision rounding.
  for (const auto s : color::ALL_SPACES) {
    const Rgb lab = color::oklab_from_lms(color::oklab_basis(s).to_lms.apply({0.3f, 0.3f, 0.3f}));
    EXPECT_LT(std::fabs(lab[1]), 1e-6f);
    EXPECT_LT(std::fabs(lab[2]), 1e-6f);
  }
}

TEST(Color, TransferCurvesAreOddAndTablesEndExactly) {
  for (const auto s : color::ALL_SPACES) {
    const auto k = color::space_info(s).curve();
    for (const float v : {0.002f, 0.2f, 0.7f, 1.5f}) {
      EXPECT_EQ(k.decode(-v), -k.decode(v));
      EXPECT_EQ(k.encode(-v), -k.encode(v));
      EXPECT_NEAR(k.encode(k.decode(v)), v, 2e-6f * std::max(1.0f, v));
    }
    EXPECT_TRUE(std::isnan(k.decode(kNaN)));
    EXPECT_TRUE(std::isnan(k.encode(kNaN)));
  }
  const Rgb pos = color::rgb_to_xyz({0.5f, 0, 0}, WorkingSpace::ProPhoto);
  const Rgb neg = color::rgb_to_xyz({-0.5f, 0, 0}, WorkingSpace::ProPhoto);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(neg[i], -pos[i]);

  const auto& enc = color::srgb_encode_table();
  EXPECT_EQ(enc[4096], 0.99999994f);
  EXPECT_EQ(enc[4095], color::space_info(WorkingSpace::Srgb).curve().encode(4095.0f / 4096.0f));
  EXPECT_EQ(color::encode_table()[65535], 254.99998f);
  EXPECT_EQ(color::encode_table()[0], 0.0f);
  for (const auto s : color::ALL_SPACES) EXPECT_EQ(color::display_tables(s).dec[65535], 1.0f);
}

TEST(Color, ModeConversions) {
  for (const auto s : color::ALL_SPACES) {
    expect_near3(mode::from_rgb({1, 1, 1}, ColorMode::Lab, s), {1.0f, 0.50197f, 0.50187f}, 1e-5f);
    expect_near3(mode::from_rgb({1, 1, 1}, ColorMode::Gray, s), {1, 1, 1}, 1e-6f);
    expect_near3(mode::to_rgb({1, 1, 1}, ColorMode::Gray, s), {1, 1, 1}, 1e-6f);
    // Lab round trip of a mid colour.
    const Rgb c = {0.6f, 0.4f, 0.2f};
    expect_near3(mode::to_rgb(mode::from_rgb(c, ColorMode::Lab, s), ColorMode::Lab, s), c, 1e-4f);
  }
  const Rgb wild = {1.5f, -0.25f, 0.5f};
  EXPECT_EQ(mode::from_rgb(wild, ColorMode::Rgb, WorkingSpace::Srgb), wild);
  EXPECT_EQ(mode::from_rgb(wild, ColorMode::Cmyk, WorkingSpace::Srgb), wild);
  EXPECT_EQ(mode::to_rgb(wild, ColorMode::Rgb, WorkingSpace::Srgb), (Rgb{1.0f, 0.0f, 0.5f}));
  EXPECT_EQ(color::srgb_to_space(wild, WorkingSpace::Srgb), wild);
  const Rgb p3 = color::srgb_to_space(wild, WorkingSpace::DisplayP3);
  for (const float v : p3) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
  // sRGB red is inside Display P3.
  const Rgb red = color::srgb_to_space({1, 0, 0}, WorkingSpace::DisplayP3);
  expect_near3(red, {0.9175f, 0.2003f, 0.1386f}, 2e-3f);

  const auto block = mode::gpu_block(ColorMode::Lab, WorkingSpace::AdobeRgb);
  EXPECT_EQ(block[0], 2.0f);
  EXPECT_EQ(block[1], 563.0f / 256.0f);
  EXPECT_EQ(block[2], color::space_info(WorkingSpace::AdobeRgb).to_xyz.m[0]);
  EXPECT_EQ(block[19], color::space_info(WorkingSpace::AdobeRgb).from_xyz.m[8]);
  EXPECT_EQ(mode::gpu_block(ColorMode::Rgb, WorkingSpace::DisplayP3)[1], 0.0f);
  EXPECT_EQ(color::space_from_byte(3), WorkingSpace::DisplayP3);
  EXPECT_FALSE(color::space_from_byte(4).has_value());
  EXPECT_FALSE(color::mode_from_byte(9).has_value());
}

// Every byte read as a mode or a space goes through one converter; where a value must be had,
// an unknown byte is RGB and sRGB (never CMYK ink or a wide gamut by clamping).
TEST(Color, ModeAndSpaceBytes) {
  struct Case {
    std::uint8_t byte;
    std::optional<ColorMode> mode;
    std::optional<WorkingSpace> space;
  };
  const Case cases[] = {
      {0, ColorMode::Rgb, WorkingSpace::Srgb},
      {1, ColorMode::Gray, WorkingSpace::AdobeRgb},
      {2, ColorMode::Lab, WorkingSpace::ProPhoto},
      {3, ColorMode::Cmyk, WorkingSpace::DisplayP3},
      {4, std::nullopt, std::nullopt},
      {9, std::nullopt, std::nullopt},
      {255, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(color::mode_from_byte(c.byte), c.mode) << int(c.byte);
    EXPECT_EQ(color::space_from_byte(c.byte), c.space) << int(c.byte);
    EXPECT_EQ(color::mode_or_rgb(c.byte), c.mode.value_or(ColorMode::Rgb)) << int(c.byte);
    EXPECT_EQ(color::space_or_srgb(c.byte), c.space.value_or(WorkingSpace::Srgb)) << int(c.byte);
  }
}

TEST(Color, GamutFitLimits) {
  const GamutFit same = GamutFit::make(WorkingSpace::Srgb, WorkingSpace::Srgb);
  EXPECT_EQ(same.limit, 1.05f);
  const GamutFit pro = GamutFit::make(WorkingSpace::ProPhoto, WorkingSpace::Srgb);
  EXPECT_GT(pro.limit, 1.05f);
  EXPECT_LE(pro.limit, 3.0f);
  // The compression reaches the boundary exactly at the limit.
  const float s = color::gamut_scale(pro.limit);
  const float x = (pro.limit - 0.9f) / s;
  EXPECT_NEAR(0.9f + s * x / std::pow(1.0f + std::pow(x, 1.2f), 1.0f / 1.2f), 1.0f, 1e-5f);

  const auto block = pro.gpu_block();
  EXPECT_EQ(block.size(), 23u);
  EXPECT_EQ(block[0], pro.luma[0]);
  EXPECT_EQ(block[3], pro.limit);
  EXPECT_EQ(block[4], pro.scale);
  EXPECT_EQ(block[5], pro.to_lms.m[0]);
  EXPECT_EQ(block[22], pro.from_lms.m[8]);
}

TEST(Color, GamutFitApply) {
  const GamutFit fit = GamutFit::make(WorkingSpace::ProPhoto, WorkingSpace::Srgb);
  // Greys: unchanged up to 1, clamped above.
  EXPECT_EQ(fit.apply({0.4f, 0.4f, 0.4f}), (Rgb{0.4f, 0.4f, 0.4f}));
  expect_near3(fit.apply({1.5f, 1.5f, 1.5f}), {1, 1, 1}, 1e-6f);
  // Black for no or non-finite luminance.
  EXPECT_EQ(fit.apply({0, 0, 0}), (Rgb{0, 0, 0}));
  EXPECT_EQ(fit.apply({-0.5f, -0.1f, 0.0f}), (Rgb{0, 0, 0}));
  EXPECT_EQ(fit.apply({kNaN, 0.5f, 0.5f}), (Rgb{0, 0, 0}));
  // A primary of the target lies on the boundary and comes back slightly desaturated.
  const auto lim = color::oklab_gamut_limit(fit, {1, 0, 0});
  ASSERT_TRUE(lim.has_value());
  EXPECT_NEAR(lim->d, 1.0f, 1e-3f);
  const Rgb red = fit.apply({1, 0, 0});
  EXPECT_LT(oklab_chroma(red, WorkingSpace::Srgb), oklab_chroma({1, 0, 0}, WorkingSpace::Srgb));
  EXPECT_GT(red[1] + red[2], 0.0f);
  // Outside the target: back in 0..1, less chroma, same hue.
  const Rgb c = {1.2f, 0.9f, 0.9f};
  const Rgb f = fit.apply(c);
  for (const float v : f) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
  EXPECT_LT(oklab_chroma(f, WorkingSpace::Srgb), oklab_chroma(c, WorkingSpace::Srgb));
  EXPECT_NEAR(oklab_hue(f, WorkingSpace::Srgb), oklab_hue(c, WorkingSpace::Srgb), 2e-3f);
}

TEST(Color, GamutFitNearBoundaryBand) {
  // Walk the chroma of a saturated green up to the sRGB boundary: colours with d <= 0.9 are only
  // clamped, those with 0.9 < d <= 1 move inwards a little.
  const GamutFit fit = GamutFit::make(WorkingSpace::Srgb, WorkingSpace::Srgb);
  bool saw_low = false, saw_band = false;
  for (float k = 0.05f; k <= 1.0f; k += 0.01f) {
    const Rgb c = {0.5f - 0.45f * k, 0.5f + 0.45f * k, 0.5f - 0.45f * k};
    const auto lim = color::oklab_gamut_limit(fit, c);
    ASSERT_TRUE(lim.has_value());
    const Rgb f = fit.apply(c);
    const float y = fit.luma[0] * c[0] + fit.luma[1] * c[1] + fit.luma[2] * c[2];
    if ((y - std::min({c[0], c[1], c[2]})) / y <= 0.7f) continue;  // quick path
    if (lim->d <= 0.9f) {
      saw_low = true;
      EXPECT_EQ(f, c);
    } else if (lim->d < 1.0f) {
      saw_band = true;
      EXPECT_NE(f, c);
      EXPECT_LT(oklab_chroma(f, WorkingSpace::Srgb), oklab_chroma(c, WorkingSpace::Srgb));
    }
  }
  EXPECT_TRUE(saw_low);
  EXPECT_TRUE(saw_band);
}

TEST(Color, SpaceConversionKeepsAlphaAndFits) {
  const auto conv = color::SpaceConversion::make(WorkingSpace::ProPhoto, WorkingSpace::Srgb);
  const raster::Rgba out = conv.apply({0.0f, 1.0f, 0.0f, 0.25f});
  EXPECT_EQ(out[3], 0.25f);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(out[i] >= 0.0f && out[i] <= 1.0f);
  EXPECT_GT(out[1], 0.9f);
  const auto same = color::SpaceConversion::make(WorkingSpace::AdobeRgb, WorkingSpace::AdobeRgb);
  const raster::Rgba in = {0.3f, 0.5f, 0.7f, 1.0f};
  const raster::Rgba back = same.apply(in);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], in[i], 1e-5f);
}

// The conversion reads the decode of whole 16-bit steps from a table: every step of every space,
// and values between steps, outside 0..1, negative zero and NaN, give the bits of the curve's
// own decode followed by the same matrix, fit and encode.
TEST(Color, SpaceConversionGivesTheCurvesOwnBitsOnAndOffTheSixteenBitSteps) {
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const WorkingSpace from : color::ALL_SPACES) {
    const WorkingSpace to =
        from == WorkingSpace::Srgb ? WorkingSpace::ProPhoto : WorkingSpace::Srgb;
    const auto conv = color::SpaceConversion::make(from, to);
    const auto reference = [&](const raster::Rgba& px) {
      const Rgb lin = conv.matrix.apply(color::to_linear_rgb({px[0], px[1], px[2]}, from));
      const Rgb out = color::from_linear_rgb(conv.fit.apply(lin), to);
      return raster::Rgba{out[0], out[1], out[2], px[3]};
    };
    std::vector<float> values;
    for (std::uint32_t i = 0; i < 65536; ++i) values.push_back(static_cast<float>(i) / 65535.0f);
    for (const float v : {0.5f, 1e-7f, 0.999999f, 1.0000001f, 1.5f, -0.25f, -0.0f, nan})
      values.push_back(v);
    values.push_back(std::nextafter(values[12345], 1.0f));
    std::size_t differing = 0, row_differing = 0;
    std::vector<raster::Rgba> row;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The three channels walk the values at different rates, so colours of every hue meet.
      const raster::Rgba px{values[i], values[(i * 7) % values.size()],
                            values[(i * 13 + 5) % values.size()], 1.0f};
      const raster::Rgba got = conv.apply(px), want = reference(px);
      for (int c = 0; c < 4; ++c) differing += bits(got[c]) != bits(want[c]);
      row.push_back(px);
    }
    // The row at once, whose gamut searches run eight side by side, gives each pixel's bits.
    std::vector<Rgb> linear(row.size());
    conv.linear_row(row, linear);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const Rgb got = color::from_linear_rgb(linear[i], to);
      const raster::Rgba want = reference(row[i]);
      for (int c = 0; c < 3; ++c) row_differing += bits(got[c]) != bits(want[c]);
    }
    // And encoded in place.
    std::vector<raster::Rgba> encoded = row;
    conv.apply_row(encoded, linear);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const raster::Rgba want = reference(row[i]);
      for (int c = 0; c < 4; ++c) row_differing += bits(encoded[i][c]) != bits(want[c]);
    }
    EXPECT_EQ(differing, 0u) << static_cast<int>(from);
    EXPECT_EQ(row_differing, 0u) << static_cast<int>(from);
  }
}

// The cube root is the double-precision root rounded once, over floats of every exponent (a
// stride through all bit patterns), and keeps zeros, infinities and NaN.
TEST(Color, CubeRootIsCorrectlyRounded) {
  std::size_t differing = 0;
  for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 1021) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(b));
    if (std::isnan(x)) continue;
    const float want = static_cast<float>(std::cbrt(static_cast<double>(x)));
    differing +=
        std::bit_cast<std::uint32_t>(color::cube_root(x)) != std::bit_cast<std::uint32_t>(want);
  }
  EXPECT_EQ(differing, 0u);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(color::cube_root(-inf), -inf);
  EXPECT_TRUE(std::signbit(color::cube_root(-0.0f)));
  EXPECT_TRUE(std::isnan(color::cube_root(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(color::cube_root(-27.0f), -3.0f);
}

// The fit of many colours at once, whose Oklab searches run eight side by side, is the fit of
// each: grey beyond white (no chroma to search along), no lightness, non-finite channels, and
// colours inside, near and far outside, in runs that end part way through a group of eight.
TEST(Color, GamutFitOfManyColoursIsTheFitOfEach) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Rgb> colours = {{1.5f, 1.5f, 1.5f},   {-1.0f, -1.0f, -1.0f}, {inf, 0.0f, 0.0f},
                              {nan, 0.5f, 0.5f},    {2.0f, -0.5f, 0.1f},   {0.0f, 0.0f, 5.0f},
                              {1e30f, 1e30f, 0.0f}, {0.2f, 0.3f, 0.25f},   {1.0f, 1.0f, 1.0f}};
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f * 3.0f - 0.5f;
  };
  for (int i = 0; i < 20000; ++i) colours.push_back({next(), next(), next()});
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const WorkingSpace target : color::ALL_SPACES) {
    const auto fit = color::GamutFit::make(WorkingSpace::ProPhoto, target);
    for (const std::size_t count : {colours.size(), std::size_t{13}, std::size_t{3}}) {
      std::vector<Rgb> many(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(count));
      fit.apply_many(many);
      std::size_t differing = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const Rgb want = fit.apply(colours[i]);
        for (int c = 0; c < 3; ++c) differing += bits(many[i][c]) != bits(want[c]);
      }
      EXPECT_EQ(differing, 0u) << static_cast<int>(target) << " " << count;
    }
  }
}

TEST(Color, OklchMany) {
  const std::vector<Rgb> colours = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
  const auto r = color::to_oklch_many(colours, color::oklab_basis(WorkingSpace::Srgb).to_lms);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, 0.0f);
  EXPECT_NEAR(r[1].second, 29.2f, 0.5f);
  EXPECT_GT(r[1].first, 0.3f);
  EXPECT_EQ(r[2].first, 0.0f);  // negatives are raised to 0 first
  for (const auto& p : r) EXPECT_TRUE(p.second >= 0.0f && p.second < 360.0f);
}

}  // namespace

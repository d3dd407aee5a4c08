/*
 * Checks colour space conversion of tiled float and 16-bit images, using tile ids as well as pixel
 * values. Ids show what values can't: whether a tile was passed through, rebuilt, or shared
 * between slots. The last argument of convert_space_rgba picks the engine (true) or the gamut-fit
 * path (false), and the tests pin down where the two agree and where they differ, such as in
 * clamping.
 */
#include "raster_space.hpp"

#include <gtest/gtest.h>

#include "tile_ids.hpp"

#include <cmath>
#include <limits>

#include "job.hpp"
#include "num.hpp"

namespace {

using color::WorkingSpace;
using raster::Rgba;
using raster::Rgba16;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();


TEST(RasterSpace, EqualSpacesShareEveryTile) {
  auto f = raster::new_rgba(600, 300, {kNaN, 2.0f, -1.0f, 5.0f});
  // A second distinct tile, so the id lists below compare more than one repeated value.
  f.tile_mut(3)[0] = {0.1f, 0.2f, 0.3f, 0.4f};
  const auto p16 = raster::new_rgba16(300, 300, {1, 2, 3, 4});
  // NaN, 2 and -1 would not survive a clamp, so equal ids also show that the engine flag changes
  // nothing when both spaces are equal.
  for (const auto s : color::ALL_SPACES) {
    EXPECT_EQ(ids(raster::convert_space_rgba(f, s, s, true)), ids(f));
    EXPECT_EQ(ids(raster::convert_space_rgba(f, s, s, false)), ids(f));
    EXPECT_EQ(ids(raster::convert_space_rgba16(p16, s, s)), ids(p16));
  }
}

TEST(RasterSpace, EngineAgreesWithTheColourMatricesInGamut) {
  // For colours well inside both gamuts the gamut fit changes nothing, so the engine and the
  // fit path must meet up to the engine's own arithmetic.
  const Rgba in{0.4f, 0.45f, 0.5f, 1.0f};
  for (const auto from : color::ALL_SPACES) {
    for (const auto to : color::ALL_SPACES) {
      if (from == to) continue;
      const auto src = raster::new_rgba(4, 4, in);
      const Rgba e = raster::convert_space_rgba(src, from, to, true).get(1, 1);
      const Rgba f = raster::convert_space_rgba(src, from, to, false).get(1, 1);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], f[c], 2e-4f) << int(from) << "->" << int(to) << " c" << c;
      EXPECT_EQ(e[3], 1.0f);
    }
  }
}

TEST(RasterSpace, EnginePathClampsColourAndKeepsAlpha) {
  const auto src = raster::new_rgba(768, 512, {2.0f, -0.5f, 0.5f, 1.7f});
  const auto out = raster::convert_space_rgba(src, WorkingSpace::Srgb, WorkingSpace::AdobeRgb, true);
  // With tiles 256 pixels wide and high, (700, 500) falls in the last of the 3 x 2 slots, so a
  // result written to the first slot alone would fail.
  const Rgba p = out.get(700, 500);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(p[c], 0.0f);
    EXPECT_LE(p[c], 1.0f);
  }
  // Alpha stays above 1: the clamp covers the three colour channels only.
  EXPECT_EQ(p[3], 1.7f);
  // Six slots of one tile: one new tile shared by all six, even though nothing is compared.
  const auto got = ids(out);
  EXPECT_NE(got[0], src.tile_id(0));
  for (auto id : got) EXPECT_EQ(id, got[0]);
  const auto unchanged = raster::convert_space_rgba(raster::new_rgba(10, 10, {0, 0, 0, 0}), WorkingSpace::Srgb,
                                                    WorkingSpace::DisplayP3, false);
  EXPECT_EQ(unchanged.get(0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(RasterSpace, SixteenBitEngineKeepsEveryAlpha) {
  auto src = raster::new_rgba16(256, 256, {0, 0, 0, 0});
  auto t = src.tile_mut(0);
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
    const auto v = static_cast<std::uint16_t>(i);
    // Alpha equals the pixel index, so the check below catches a changed, rounded or misplaced
    // alpha at its exact pixel. Red and green run in opposite directions to vary the colour beside
    // it.
    t[i] = {v, static_cast<std::uint16_t>(65535 - i), 32768, v};
  }
  const auto out = raster::convert_space_rgba16(src, WorkingSpace::ProPhoto, WorkingSpace::Srgb);
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) ASSERT_EQ(out.tile(0)[i][3], i);
}

TEST(RasterSpace, FitPathKeepsSignsAndAlpha) {
  // A negative channel decodes to the negative of its magnitude's decode.
  const Rgba in{-0.5f, 0.2f, 0.3f, -0.3f};
  const auto out = raster::convert_space_rgba(raster::new_rgba(2, 2, in), WorkingSpace::Srgb,
                                              WorkingSpace::AdobeRgb, false);
  const mode::Curve srgb{mode::CurveKind::Srgb, 0.0f};
  // The curve is fed the magnitude 0.5 and the sign is put back afterwards.
  const color::Rgb lin{-srgb.decode(0.5f), srgb.decode(0.2f), srgb.decode(0.3f)};
  // The order matters: the matrix works on linear light, the fit takes the matrix's result, and
  // only then is the colour encoded for the target space.
  const color::Rgb fitted =
      color::GamutFit::make(WorkingSpace::Srgb, WorkingSpace::AdobeRgb)
          .apply(color::space_matrix(WorkingSpace::Srgb, WorkingSpace::AdobeRgb).apply(lin));
  const color::Rgb want = color::from_linear_rgb(fitted, WorkingSpace::AdobeRgb);
  const Rgba got = out.get(1, 1);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(got[c], want[c]);
  EXPECT_EQ(got[3], -0.3f);
}

TEST(RasterSpace, CancelledJobKeepsSourceTiles) {
  const auto src = raster::new_rgba(600, 300, {0.3f, 0.3f, 0.3f, 1.0f});
  auto j = job::make_job();
  // Cancelled before the conversion starts, so no tile may be converted. The conversion takes no
  // job argument and finds this one through the scope below.
  j->request_cancel();
  job::ScopedCurrent scope(j);
  for (const bool engine : {true, false}) {
    const auto out = raster::convert_space_rgba(src, WorkingSpace::Srgb, WorkingSpace::ProPhoto, engine);
    EXPECT_EQ(out.width(), 600u);
    EXPECT_EQ(ids(out), ids(src));
  }
}

}  // namespace

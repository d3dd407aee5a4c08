/*
 * Checks conversion of tiled rasters between colour spaces, through ICC profiles and through a
 * gray table. For float rasters the last argument picks the path: true for the colour engine,
 * false for the matrix followed by a gamut fit. Besides pixel values, the tests compare tile ids,
 * which show whether a result reuses the source's tiles or holds new ones. Alpha is expected to
 * come through every conversion unchanged, even outside 0 to 1.
 */
#include "raster/space.hpp"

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

constexpr float kSpaceNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RasterSpace, EqualSpacesShareEveryTile) {
  // NaN and out-of-range values would not survive a real conversion unnoticed. Comparing ids also
  // avoids comparing NaN with itself, which is never equal. The write gives slot 3 a tile of its
  // own, so the ids are not all the same.
  auto f = raster::new_rgba(600, 300, {kSpaceNaN, 2.0f, -1.0f, 5.0f});
  f.tile_mut(3)[0] = {0.1f, 0.2f, 0.3f, 0.4f};
  const auto p16 = raster::new_rgba16(300, 300, {1, 2, 3, 4});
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
      // Equal spaces hand back the source tiles on both paths, so comparing them would prove
      // nothing about the arithmetic.
      if (from == to) continue;
      const auto src = raster::new_rgba(4, 4, in);
      const Rgba e = raster::convert_space_rgba(src, from, to, true).get(1, 1);
      const Rgba f = raster::convert_space_rgba(src, from, to, false).get(1, 1);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(e[c], f[c], 2e-4f) << int(from) << "->" << int(to) << " c" << c;
      // Compared exactly, unlike the colours, because alpha takes no part in the conversion.
      EXPECT_EQ(e[3], 1.0f);
    }
  }
}

TEST(RasterSpace, EnginePathClampsColourAndKeepsAlpha) {
  const auto src = raster::new_rgba(768, 512, {2.0f, -0.5f, 0.5f, 1.7f});
  const auto out =
      raster::convert_space_rgba(src, WorkingSpace::Srgb, WorkingSpace::AdobeRgb, true);
  // This pixel lies in the last of the six slots, so it also shows that the shared result reached
  // the end of the raster.
  const Rgba p = out.get(700, 500);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(p[c], 0.0f);
    EXPECT_LE(p[c], 1.0f);
  }
  EXPECT_EQ(p[3], 1.7f);
  // Six slots of one tile: one new tile shared by all six, even though nothing is compared.
  const auto got = ids(out);
  EXPECT_NE(got[0], src.tile_id(0));
  for (auto id : got) EXPECT_EQ(id, got[0]);
  const auto unchanged = raster::convert_space_rgba(
      raster::new_rgba(10, 10, {0, 0, 0, 0}), WorkingSpace::Srgb, WorkingSpace::DisplayP3, false);
  EXPECT_EQ(unchanged.get(0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(RasterSpace, SixteenBitEngineKeepsEveryAlpha) {
  auto src = raster::new_rgba16(256, 256, {0, 0, 0, 0});
  auto t = src.tile_mut(0);
  // A tile has 256 * 256 = 65536 elements, so i runs through each 16-bit value once and the casts
  // lose nothing.
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
    const auto v = static_cast<std::uint16_t>(i);
    t[i] = {v, static_cast<std::uint16_t>(65535 - i), 32768, v};
  }
  const auto out = raster::convert_space_rgba16(src, WorkingSpace::ProPhoto, WorkingSpace::Srgb);
  // ASSERT stops at the first mismatch; EXPECT could report up to 65536 failures.
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) ASSERT_EQ(out.tile(0)[i][3], i);
}

TEST(RasterSpace, FitPathKeepsSignsAndAlpha) {
  // A negative channel decodes to the negative of its magnitude's decode.
  const Rgba in{-0.5f, 0.2f, 0.3f, -0.3f};
  const auto out = raster::convert_space_rgba(raster::new_rgba(2, 2, in), WorkingSpace::Srgb,
                                              WorkingSpace::AdobeRgb, false);
  // The expected value is built by hand in the order the fit path must follow: decode to linear,
  // apply the matrix, fit to the target gamut, encode for the target space. The fit works on
  // linear values already in the target's primaries, so it cannot move ahead of the matrix.
  const mode::Curve srgb{mode::CurveKind::Srgb, 0.0f};
  const color::Rgb lin{-srgb.decode(0.5f), srgb.decode(0.2f), srgb.decode(0.3f)};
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
  j->request_cancel();
  // Makes the cancelled job current for this thread until the test ends. The object needs a name,
  // since a temporary would be destroyed at once and the conversions would run outside the job.
  job::ScopedCurrent scope(j);
  for (const bool engine : {true, false}) {
    const auto out =
        raster::convert_space_rgba(src, WorkingSpace::Srgb, WorkingSpace::ProPhoto, engine);
    // A cancelled conversion still returns a raster of full size, holding the source's tiles in
    // place of converted ones.
    EXPECT_EQ(out.width(), 600u);
    EXPECT_EQ(ids(out), ids(src));
  }
}

TEST(RasterSpace, LayerIntentsDifferOnSaturatedGreen) {
  auto plane = raster::new_rgba16(300, 4, {0, 0, 0, 0});  // a blank second tile
  // Full ProPhoto green lies outside sRGB, so the two intents must treat it differently. A colour
  // inside both gamuts might not tell them apart.
  plane.tile_mut(0)[0] = {0, 65535, 0, 40000};
  const auto rel =
      raster::convert_space_layer(plane, WorkingSpace::ProPhoto, WorkingSpace::Srgb, true);
  const auto per =
      raster::convert_space_layer(plane, WorkingSpace::ProPhoto, WorkingSpace::Srgb, false);
  EXPECT_NE(rel.get(0, 0), per.get(0, 0));
  EXPECT_EQ(rel.get(0, 0)[3], 40000);
  EXPECT_EQ(per.get(0, 0)[3], 40000);
  EXPECT_EQ(rel.get(0, 0)[1], 65535);  // clipped
  for (const bool relative : {true, false}) {
    EXPECT_EQ(
        ids(raster::convert_space_layer(plane, WorkingSpace::Srgb, WorkingSpace::Srgb, relative)),
        ids(plane));
    const auto blank = raster::new_rgba16(600, 600, {1000, 2000, 3000, 65535});
    const auto out =
        raster::convert_space_layer(blank, WorkingSpace::Srgb, WorkingSpace::ProPhoto, relative);
    // The nine slots of the 600 x 600 raster start as one shared tile. The first and last slots
    // still share after conversion, and the tile they share is new.
    EXPECT_EQ(out.tile_id(0), out.tile_id(8));
    EXPECT_NE(out.tile_id(0), blank.tile_id(0));
  }
}

TEST(RasterSpace, ApplyIccRefusesOtherColourSpaces) {
  const auto srgb = *icc::Profile::working_space(WorkingSpace::Srgb);
  const auto gray = *icc::Profile::gray();
  const auto plane = raster::new_rgba16(4, 4, {1, 2, 3, 4});
  // A gray profile does not fit RGB pixels, and the refusal arrives as an empty result, so callers
  // must test it before use.
  EXPECT_FALSE(raster::apply_icc(plane, gray, srgb).has_value());
  const auto pro = *icc::Profile::working_space(WorkingSpace::ProPhoto);
  const auto out = raster::apply_icc(plane, srgb, pro);
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->get(3, 3)[3], 4);
}

TEST(RasterSpace, GrayTableInterpolatesAndCopiesOnlyChangedTiles) {
  // Entries are spread evenly over 0 to 1, so three of them stand for inputs 0, 0.5 and 1.
  const std::vector<float> identity = {0.0f, 0.5f, 1.0f};
  const std::vector<float> bright = {0.0f, 0.75f, 1.0f};
  auto plane = raster::new_rgba16(300, 1, {0, 0, 0, 9});
  plane.tile_mut(1)[0] = {32768, 32768, 32768, 7};
  const auto same = raster::apply_gray_table(plane, identity);
  EXPECT_EQ(ids(same), ids(plane));
  const auto out = raster::apply_gray_table(plane, bright);
  EXPECT_EQ(out.tile_id(0), plane.tile_id(0));  // black maps to black
  // Just above one half: 2 * v - 1 is 1 / 65535, so the result lies that fraction of the way from
  // 0.75 to 1.0. Column 256 is the first element of tile 1, and its alpha of 7 bypasses the table.
  const float v = 32768.0f / 65535.0f;
  EXPECT_EQ(out.get(256, 0), (Rgba16{num::quant16(0.75f + (2 * v - 1) * 0.25f),
                                     num::quant16(0.75f + (2 * v - 1) * 0.25f),
                                     num::quant16(0.75f + (2 * v - 1) * 0.25f), 7}));
}

}  // namespace

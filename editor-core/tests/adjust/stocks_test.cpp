// Film stocks and prepared films: the stock table, the curves, sizes in pixels, the print that
// keeps middle grey, and the exposure, daylight and filter settings.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "adjust/stocks.hpp"

namespace {

using adjust::FilmKind;
using adjust::Stock;

// Builds a prepared film from default settings plus one stock. The optional edit runs after the
// stock is set and before the film is prepared, so a test can change any other setting. It is a
// plain function pointer, so only lambdas without captures can be passed.
std::shared_ptr<const adjust::PreparedFilm> film_of(Stock s, std::uint64_t w = 3600,
                                                    std::uint64_t h = 2400,
                                                    void (*edit)(adjust::Film&) = nullptr) {
  adjust::Film f;
  f.stock = std::uint8_t(s);
  if (edit) edit(f);
  return adjust::prepare_film(f, w, h);
}

TEST(FilmStocks, EveryStockHasMonotoneCurvesWithItsEndDensities) {
  // Equal keys collapse in the set, so its size matches STOCK_COUNT at the end only if no two
  // stocks share a key.
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < adjust::STOCK_COUNT; ++i) {
    const auto s = Stock(i);
    const auto& data = adjust::stock_data(s);
    keys.insert(data.key);
    const auto curves = adjust::stock_curves(s);
    for (std::size_t l = 0; l < 3; ++l) {
      const auto& c = curves[l];
      // Only modelled curves are checked against the table's end densities and point count. The
      // size check is an ASSERT, so a wrong count ends the test before the end points are
      // compared.
      if (data.curves.source == adjust::CurveSource::Model) {
        ASSERT_EQ(c.points.size(), data.curves.count) << data.key;
        EXPECT_EQ(c.points.front().y, data.curves.first[l]);
        EXPECT_EQ(c.points.back().y, data.curves.last[l]);
        EXPECT_EQ(c.points.back().x, data.curves.hi);
      }
      for (std::size_t k = 1; k < c.points.size(); ++k) {
        EXPECT_GT(c.points[k].x, c.points[k - 1].x) << data.key;
        // Slide density must not rise with exposure, while the other kinds must not fall. Flat
        // stretches pass because equal densities are allowed, but x must strictly increase.
        if (data.kind == FilmKind::Slide)
          EXPECT_LE(c.points[k].y, c.points[k - 1].y) << data.key;
        else
          EXPECT_GE(c.points[k].y, c.points[k - 1].y) << data.key;
      }
    }
    // Sensitivity rows (or each filter's row) sum to 1.
    if (data.kind == FilmKind::BlackAndWhite)
      for (const auto& row : data.filters) EXPECT_NEAR(row[0] + row[1] + row[2], 1.0f, 2e-3f);
    else
      for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(
            data.sensitivity[3 * r] + data.sensitivity[3 * r + 1] + data.sensitivity[3 * r + 2],
            1.0f, 2e-3f)
            << data.key;
  }
  EXPECT_EQ(keys.size(), adjust::STOCK_COUNT);
  EXPECT_EQ(adjust::stock_data(Stock::Vision3_200T).name, "Kodak Vision3 200T");
  // Provia's layers differ only below -1.25.
  const auto provia = adjust::stock_curves(Stock::Provia100F);
  EXPECT_EQ(provia[1].at(-1.0f), provia[0].at(-1.0f));
  EXPECT_NE(provia[1].at(-2.0f), provia[0].at(-2.0f));
}

TEST(PreparedFilm, NoFilmWithoutAStockOrStrength) {
  adjust::Film f;
  EXPECT_FALSE(adjust::prepare_film(f, 10, 10));
  f.stock = 3;
  f.strength = 0.0f;
  EXPECT_FALSE(adjust::prepare_film(f, 10, 10));
  // A strength above 1 is limited to 1 rather than refused, whereas a strength of 0 gives no film
  // at all.
  f.strength = 2.0f;
  const auto p = adjust::prepare_film(f, 10, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->strength, 1.0f);
  f.stock = 24;  // beyond the table
  EXPECT_FALSE(adjust::prepare_film(f, 10, 10));
}

TEST(PreparedFilm, SizesInPixelsFollowTheFormat) {
  const auto p = film_of(Stock::Portra400);  // 3600 px long side on 35 mm: 10 um per pixel
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->grain_sigma[0], 0.0432f, 1e-6f);
  EXPECT_NEAR(p->grain_cell, 0.7f, 1e-6f);
  EXPECT_NEAR(p->halo_near, 15.0f, 1e-4f);
  EXPECT_NEAR(p->halo_wide, 50.0f, 1e-4f);
  EXPECT_NEAR(p->spread[0], 0.39f, 1e-6f);
  EXPECT_NEAR(p->adjacency_reach[1], 5.58f, 1e-5f);
  const auto large = film_of(Stock::Portra400, 3600, 2400, [](adjust::Film& f) { f.format = 2; });
  // Format 2 has a long side of 120000 um against 36000 um, so each pixel covers 3.33 times more
  // film and sizes in pixels shrink by that factor: the near halo goes from 15 to 4.5 pixels.
  const float shrink = 120000.0f / 36000.0f;
  EXPECT_NEAR(large->halo_near, 15.0f / shrink, 1e-4f);
  EXPECT_NEAR(large->grain_cell, 0.7f / shrink, 1e-5f);
  // r = round(3600 x 0.004) = 14: the sigma of a box of radius 14.
  EXPECT_NEAR(p->area_sigma, std::sqrt(14.0f * 15.0f / 3.0f), 1e-5f);
  // Here 100 x 0.004 rounds to 0, yet the expected sigma is that of radius 2, so small images keep
  // a minimum radius.
  EXPECT_EQ(film_of(Stock::Portra400, 100, 50)->area_sigma, std::sqrt(2.0f * 3.0f / 3.0f));
}

// The print value of middle grey in linear light.
float printed_grey(const adjust::PreparedFilm& p, std::size_t layer) {
  // Middle grey exposes the film at its gray log exposure plus the layer's offset.
  const float x = p.gray_log_exposure + p.offsets[layer];
  // The density table has 2048 entries over log exposures -7 to 2, so x = -1 reads entry round(6 /
  // 9 x 2047) = 1365. The index is not clamped, so x must stay in that range.
  const float d = p.densities[layer][std::size_t(std::lround((x + 7.0f) / 9.0f * 2047.0f))];
  // Takes the density above the film's minimum, divides out the layer's gamma and measures from
  // its gray level. The output table covers -6 to 6 in this unit, so u = 0 reads its middle.
  const float u = (d - p.dmin[layer]) / p.gamma[layer] - p.gray[layer];
  const float enc = p.outputs[layer][std::size_t(std::lround((u + 6.0f) / 12.0f * 2047.0f))];
  // The output table holds sRGB encoded values, so they are decoded before being compared with
  // 0.18.
  return color::space_info(color::WorkingSpace::Srgb).curve().decode(enc);
}

TEST(PreparedFilm, NegativesPrintMiddleGreyAtMiddleGreyWhateverTheExposure) {
  for (const Stock s : {Stock::Portra400, Stock::Gold200, Stock::TriX400, Stock::Vision3_250D})
    for (const float stops : {0.0f, 1.0f, -2.0f}) {
      adjust::Film f;
      f.stock = std::uint8_t(s);
      f.exposure = stops;
      const auto p = adjust::prepare_film(f, 100, 100);
      ASSERT_TRUE(p);
      const auto& data = adjust::stock_data(s);
      for (std::size_t l = 0; l < 3; ++l) {
        // One stop doubles the exposure, which adds log10(2) = 0.30103 to each offset; -2 stops
        // subtract 0.60206. The print must still land near grey, so the rest of the preparation
        // has to take up this shift.
        EXPECT_NEAR(p->offsets[l], data.offsets[l] + stops * 0.30103f, 1e-6f);
        // Exposed at its gray point less the film exposure, the print lands near 0.18.
        EXPECT_NEAR(printed_grey(*p, l), 0.18f, 0.06f) << data.key << " " << stops;
      }
    }
}

TEST(PreparedFilm, SlidesDaylightAndFilters) {
  const auto velvia = film_of(Stock::Velvia50);
  EXPECT_EQ(velvia->kind, FilmKind::Slide);
  EXPECT_EQ(velvia->outputs[0], velvia->outputs[2]);
  EXPECT_NEAR(velvia->outputs[0].front(), 1.0f, 1e-6f);  // no density: white
  EXPECT_EQ(velvia->dmin[0], 0.155f);                    // the curve's last point
  const auto day = [](adjust::Film& f) { f.daylight = true; };
  const auto cine = film_of(Stock::CineStill800T),
             cine_day = film_of(Stock::CineStill800T, 3600, 2400, day);
  // The daylight setting moves the first and third layers of this stock in opposite directions.
  // Portra400 below must ignore the setting, so its offsets are compared exactly.
  EXPECT_NEAR(cine_day->offsets[0] - cine->offsets[0], -0.214f, 1e-6f);
  EXPECT_NEAR(cine_day->offsets[2] - cine->offsets[2], 0.289f, 1e-6f);
  EXPECT_EQ(film_of(Stock::Portra400, 3600, 2400, day)->offsets,
            film_of(Stock::Portra400)->offsets);
  const auto red = film_of(Stock::TMax100, 3600, 2400, [](adjust::Film& f) { f.filter = 3; });
  for (std::size_t l = 0; l < 3; ++l) {
    // A filter replaces the sensitivity with its own row, repeated for all three layers, so the
    // first column holds one value. Densities and outputs must then agree too, which is why the
    // GPU data needs just one spatial layer.
    EXPECT_EQ(red->sensitivity[3 * l], 0.8987f);
    EXPECT_EQ(red->densities[l], red->densities[0]);
    EXPECT_EQ(red->outputs[l], red->outputs[0]);
  }
  EXPECT_EQ(red->gpu().spatial.layers, 1u);
  // Interimage: rows sum to 1.
  const auto velvia_film = film_of(Stock::Velvia50);
  const auto& m = velvia_film->interlayer;
  // With rows that sum to 1, three equal inputs come out unchanged, so the matrix alone adds no
  // colour to a neutral.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 1.0f, 1e-6f);
}

}  // namespace

/*
 * Checks reading single points and small rectangles out of tiled rasters. A fake document supplies
 * composites whose colour encodes the position asked for, so a sampled colour shows which pixel
 * was read, and a log of the requests shows how much was composed. The coverage and rectangle
 * tests work on real rasters instead, with values put at chosen elements, some of them next to a
 * tile border.
 */
#include "raster/point.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

using Colour = std::array<float, 3>;

// A 600 x 400 document whose pixel (x, y) has the colour (x, y, 0.5); the reader records the
// regions asked for, and the screen conversion adds the K value it was given (or 100 without).
struct Fixture {
  std::uint64_t width = 600, height = 400;
  bool cmyk = false;
  bool fails = false;
  std::vector<raster::Rect> asked;

  raster::RegionReader reader() {
    // The lambda captures the fixture by pointer and writes to its log, so the fixture must
    // outlive the reader.
    return [this](const raster::Rect& r) -> std::optional<raster::RegionComposite> {
      // Logged before the failure check, so a failed composite still counts as a request.
      asked.push_back(r);
      if (fails) return std::nullopt;
      // The whole region gets the colour of its top-left corner, which is exact only because the
      // sampler asks for one pixel.
      raster::RegionComposite out{
          raster::new_rgba(r.x1 - r.x0, r.y1 - r.y0,
                           {static_cast<float>(r.x0), static_cast<float>(r.y0), 0.5f, 1.0f}),
          std::nullopt};
      if (cmyk) out.k = raster::new_rgba(1, 1, {0.25f, 0.25f, 0.25f, 1.0f});
      return out;
    };
  }
  std::optional<Colour> at(float x, float y) {
    // The third lane tells whether K arrived: 0.5 + 100 = 100.5 without a K raster, 0.5 + 0.25 =
    // 0.75 with one.
    const raster::ScreenColour screen = [](const Colour& v, std::optional<float> k) {
      return Colour{v[0], v[1], v[2] + k.value_or(100.0f)};
    };
    return raster::sample_region_at(width, height, reader(), screen, x, y);
  }
};

TEST(RasterPoint, SamplesTheOnePixelRegionUnderThePoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float x, y;
    std::optional<Colour> colour;
  };
  // Points inside round down, so 599.99 reads column 599. The right and bottom edges are
  // exclusive. -0.5 and -0.01 would truncate to 0, so the sign has to be tested before the
  // conversion to an integer; NaN must be refused as well.
  const Case cases[] = {
      {"inside", 10.7f, 20.2f, Colour{10, 20, 100.5f}},
      {"the last column and row", 599.99f, 399.5f, Colour{599, 399, 100.5f}},
      {"the origin", 0.0f, 0.0f, Colour{0, 0, 100.5f}},
      {"left of the image", -0.5f, 3.0f, std::nullopt},
      {"above the image", 3.0f, -0.01f, std::nullopt},
      {"on the right edge", 600.0f, 3.0f, std::nullopt},
      {"on the bottom edge", 3.0f, 400.0f, std::nullopt},
      {"not a number", nan, 3.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the request log from carrying over.
    Fixture f;
    EXPECT_EQ(f.at(c.x, c.y), c.colour) << c.what;
    // Only a point inside composes anything, and then a single pixel.
    if (c.colour) {
      ASSERT_EQ(f.asked.size(), 1u) << c.what;
      EXPECT_EQ(f.asked[0].x1 - f.asked[0].x0, 1u) << c.what;
      EXPECT_EQ(f.asked[0].y1 - f.asked[0].y0, 1u) << c.what;
    } else {
      EXPECT_TRUE(f.asked.empty()) << c.what;
    }
  }
}

TEST(RasterPoint, TakesTheBlackLaneAndGivesNothingWhenTheCompositeFails) {
  Fixture cmyk;
  cmyk.cmyk = true;
  EXPECT_EQ(cmyk.at(3.5f, 4.5f), (Colour{3, 4, 0.75f}));
  Fixture failing;
  failing.fails = true;
  EXPECT_EQ(failing.at(3.5f, 4.5f), std::nullopt);
  // The failed read was attempted once and not repeated.
  EXPECT_EQ(failing.asked.size(), 1u);
}

TEST(RasterPoint, CoverageAtReadsTheElementUnderThePoint) {
  auto m = raster::new_mask(300, 20, 0);
  const auto put = [&](std::uint64_t x, std::uint64_t y, std::uint16_t v) {
    // Writing needs both the tile's slot and the element's index within that tile; column 299 lies
    // in the second tile.
    m.tile_mut(m.slot_of(x, y))[raster::MaskRaster::index_in_tile(x, y)] = v;
  };
  put(3, 4, 32768);
  put(4, 4, 32767);
  put(299, 19, 65535);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    raster::CoverageAt want;
  };
  // The values straddle one half: 32768 / 65535 is just above it and counts as inside, 32767 /
  // 65535 is just below and does not. Points off the mask and NaN give the default result.
  for (const Case c : {
           Case{3.0f, 4.0f, {true, 0.50000763f}},
           Case{3.99f, 4.99f, {true, 0.50000763f}},
           Case{4.5f, 4.5f, {false, 0.49999237f}},
           Case{299.75f, 19.5f, {true, 1.0f}},  // width - 0.25 reads the last column
           Case{-0.5f, 4.0f, {}},
           Case{300.0f, 4.0f, {}},
           Case{3.0f, 20.0f, {}},
           Case{nan, 4.0f, {}},
       }) {
    const raster::CoverageAt got = raster::coverage_at(&m, c.x, c.y);
    EXPECT_EQ(got.inside, c.want.inside) << c.x << ", " << c.y;
    EXPECT_FLOAT_EQ(got.coverage, c.want.coverage) << c.x << ", " << c.y;
  }
  // Having no mask at all reads like a point outside one.
  EXPECT_EQ(raster::coverage_at(nullptr, 3.0f, 4.0f), raster::CoverageAt{});
}

TEST(RasterPoint, CollectRectCopiesRowsAcrossTiles) {
  auto r = raster::new_rgba(600, 10, {0, 0, 0, 1});
  for (std::uint64_t y = 0; y < 10; ++y)
    for (std::uint64_t x = 250; x < 260; ++x)
      r.tile_mut(r.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {
          static_cast<float>(x), static_cast<float>(y), 0.5f, 1.0f};
  // Columns 254 and 255 come from the first tile and 256 from the second, yet the result is one
  // row-major list of 3 x 2 elements.
  const std::vector<raster::Rgba> got = raster::collect_rect(r, 254, 3, 3, 2);
  const std::vector<raster::Rgba> want{{254, 3, 0.5f, 1}, {255, 3, 0.5f, 1}, {256, 3, 0.5f, 1},
                                       {254, 4, 0.5f, 1}, {255, 4, 0.5f, 1}, {256, 4, 0.5f, 1}};
  EXPECT_EQ(got, want);
  // A width of zero gives an empty list, even with a height of 2.
  EXPECT_TRUE(raster::collect_rect(r, 254, 3, 0, 2).empty());
}

}  // namespace

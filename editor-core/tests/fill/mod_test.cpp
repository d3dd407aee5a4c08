/*
 * Checks the bucket fill from its smallest parts up to whole fills. The first tests cover the
 * distance of a colour from the seed as a byte, the packing of settings into flags, the split into
 * chunks and the soft rim. The later ones run complete fills: picture turns rows of characters
 * into a layer, the fill returns a coverage raster with its bounding box, and drawn turns the
 * coverage back into characters to compare with the expected rows. A seed outside the image gives
 * no result at all, which the table writes as empty coverage.
 */
#include "fill/mod.hpp"

#include "raster/build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using raster::Rect;
using raster::Rgba;
using raster::Rgba16;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A w x h 16-bit layer drawn from rows of characters, one colour per character.
raster::Rgba16Raster picture(const std::vector<std::string>& rows,
                             const std::vector<std::pair<char, Rgba16>>& palette) {
  // The first row sets the width, so there must be at least one row and no later row may be
  // shorter, or the lookup below would read past its end.
  const std::uint64_t w = rows[0].size(), h = rows.size();
  // Pixels whose character is not in the palette keep this zero value, which is transparent black.
  raster::Rgba16Raster r = raster::new_rgba16(w, h, {});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (const auto& [c, v] : palette)
        if (rows[y][x] == c) r.tile_mut(r.slot_of(x, y))[r.index_in_tile(x, y)] = v;
  return r;
}

// The coverage as characters: '#' full, '.' empty, '+' partial.
std::vector<std::string> drawn(const fill::BucketFill& f) {
  std::vector<std::string> out;
  for (std::uint64_t y = 0; y < f.coverage.height(); ++y) {
    std::string row;
    for (std::uint64_t x = 0; x < f.coverage.width(); ++x) {
      const float c = f.coverage.get(x, y);
      // The comparison is exact, so a '+' tells where the rim lies but not how strong it is.
      // RimValuesAndSharedTiles checks the strength by number.
      row += c == 1.0f ? '#' : c == 0.0f ? '.' : '+';
    }
    out.push_back(row);
  }
  return out;
}

TEST(BucketDistance, ColourDistanceBytes) {
  struct Case {
    const char* what;
    Rgba p, seed;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {"equal", {0.3f, 0.4f, 0.5f, 1}, {0.3f, 0.4f, 0.5f, 1}, 0},
      {"red against black", {1, 0, 0, 1}, {0, 0, 0, 1}, 255},
      {"two transparent colours", {1, 0, 0, 0}, {0, 0, 0, 0}, 0},
      {"transparent against opaque", {0, 0, 0, 0}, {0, 0, 0, 1}, 255},
      {"half rounds away", {0.5f, 0, 0, 1}, {0, 0, 0, 1}, 128},
      {"colour weighted by the smaller alpha", {1, 0, 0, 0.5f}, {0, 0, 0, 1}, 128},
      {"NaN colour gives way to alpha", {NaN, 0, 0, 1}, {0, 0, 0, 0.8f}, 51},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fill::distance_byte(fill::colour_distance(c.p, c.seed)), c.byte) << c.what;
  // Converting NaN or 7 x 255 straight to a byte is undefined in C++, so distance_byte has to
  // bring both into range first.
  EXPECT_EQ(fill::distance_byte(NaN), 0);
  EXPECT_EQ(fill::distance_byte(7.0f), 255);
}

TEST(BucketDistance, RowsOfEveryKind) {
  // A mask: 0 against a seed of 0.25 is 63.75, rounded to 64.
  const raster::MaskRaster m = raster::new_mask(300, 2, 0);
  // The buffer starts at 9, a value that is never expected, so a pixel the rows skip shows up. At
  // 300 wide each row also crosses from one tile into the next.
  std::vector<std::uint8_t> bytes(600, 9);
  const auto rows = fill::row_records(bytes, 300, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].y, 1u);
  fill::distance_rows(m, 0.25f, rows);
  for (const std::uint8_t b : bytes) ASSERT_EQ(b, 64);

  // Equal stored colours told apart by the K plane alone, in both colour kinds.
  raster::Rgba16Raster px = raster::new_rgba16(2, 1, {1000, 2000, 3000, 65535});
  raster::Rgba16Raster k = raster::new_rgba16(2, 1, {65535, 65535, 65535, 65535});
  k.tile_mut(0)[1] = {0, 0, 0, 65535};
  std::vector<std::uint8_t> out(2, 9);
  // The 1.0 is the K level to compare with. Pixel 0 holds 65535, which widens to 1, so its
  // distance is 0; pixel 1 holds 0, so its distance is 1 and its byte 255.
  fill::distance_rows(px, raster::widen(px.get(0, 0)), {&k, 1.0f}, fill::row_records(out, 2, 1));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 255}));
  // Without a K plane the same two pixels are equal. The buffer still holds 255 from the call
  // above, so the second byte must really be rewritten.
  fill::distance_rows(px, raster::widen(px.get(0, 0)), {}, fill::row_records(out, 2, 1));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0}));
  const raster::RgbaRaster fpx = raster::new_rgba(2, 1, {0.2f, 0.2f, 0.2f, 1});
  raster::RgbaRaster fk = raster::new_rgba(2, 1, {1, 1, 1, 1});
  // A K level of 0.5 against 1 is 127.5, which rounds to 128.
  fk.tile_mut(0)[1] = {0.5f, 0.5f, 0.5f, 1};
  fill::distance_rows(fpx, fpx.get(0, 0), {&fk, 1.0f}, fill::row_records(out, 2, 1));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 128}));
}

// Halves round up (2.5 to 3, 2.49 to 2), values out of range stop at the nearer end, and NaN
// becomes 0 for both settings.
TEST(BucketSettings, ToleranceAndOpacityBroughtIntoRange) {
  const std::pair<float, std::uint8_t> tolerances[] = {
      {-5.0f, 0},
      {2.5f, 3},
      {2.49f, 2},
      {254.5f, 255},
      {300.0f, 255},
      {NaN, 0},
      {std::numeric_limits<float>::infinity(), 255}};
  for (const auto& [v, t] : tolerances) EXPECT_EQ(fill::tolerance_from_setting(v), t) << v;
  const std::pair<float, float> opacities[] = {{-1.0f, 0.0f}, {0.5f, 0.5f}, {2.0f, 1.0f}, {NaN, 0}};
  for (const auto& [v, o] : opacities) EXPECT_EQ(fill::opacity_from_setting(v), o) << v;
  const std::uint32_t f = fill::flags(true, true, 200);
  // The tolerance sits in bits 16 to 23 (200 is 0xC8), and the two switches are bits 0 and 8.
  EXPECT_EQ(f, 0x00C80101u);
  EXPECT_EQ(fill::tolerance_of(f), 200);
}

TEST(BucketChunks, CoverTheBufferOnce) {
  using fill::Chunk;
  // Each chunk is its index, its start and its length. Ten elements in fours leave a last chunk of
  // 2, an exact multiple leaves no empty chunk behind, and a length or a chunk size of 0 gives no
  // chunks.
  EXPECT_EQ(fill::chunks(10, 4), (std::vector<Chunk>{{0, 0, 4}, {1, 4, 4}, {2, 8, 2}}));
  EXPECT_EQ(fill::chunks(8, 4), (std::vector<Chunk>{{0, 0, 4}, {1, 4, 4}}));
  EXPECT_TRUE(fill::chunks(0, 4).empty());
  EXPECT_TRUE(fill::chunks(5, 0).empty());
}

TEST(BucketRim, SoftnessFollowsTheTolerance) {
  // A filled centre and its eight neighbours at the given distances.
  struct Case {
    std::uint8_t tolerance, distance, byte;
  };
  // The bytes fit a straight fall from 255 at the tolerance, over a span of three quarters of the
  // tolerance but at least 24, with a floor of 51. At tolerance 100 the span is 75: distance 130
  // gives 1 - 30/75 = 0.6, or 153, while 175 and 250 both land on the floor. At tolerance 10 the
  // span is 24, so distance 22 gives a half, or 128.
  const Case cases[] = {
      {100, 100, 255}, {100, 130, 153}, {100, 175, 51},
      {100, 250, 51},  {32, 44, 128},   {10, 22, 128},  // soft 24 up to tolerance 32
      {0, 0, 255},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> dist(9, c.distance), mask(9, 0);
    dist[4] = 0;
    mask[4] = 255;
    fill::antialias(dist, mask, 3, 3, c.tolerance);
    // Corner pixels must get the same byte as the edge neighbours, and the filled centre must stay
    // at 255.
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(mask[i], i == 4 ? 255 : c.byte)
          << int(c.tolerance) << " at " << int(c.distance) << ", pixel " << i;
  }
  // Judged against the mask before the pass: the rim never grows from itself.
  std::vector<std::uint8_t> dist(5, 200), mask{255, 0, 0, 0, 0};
  // Only pixel 1 touches the filled one. A pass that read its own output would see the new 51
  // there and go on to pixel 2.
  fill::antialias(dist, mask, 5, 1, 10);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{255, 51, 0, 0, 0}));
}

TEST(BucketFill, CoverageTable) {
  // 't' and 'u' have different colours but zero alpha, so they must count as equal. 'c' is close
  // to 'a': the two are 21.5 apart, which rounds to byte 22.
  const std::vector<std::pair<char, Rgba16>> palette = {
      {'a', {65535, 0, 0, 65535}}, {'b', {0, 0, 65535, 65535}}, {'c', {60000, 0, 0, 65535}},
      {'t', {0, 65535, 0, 0}},     {'u', {65535, 0, 65535, 0}},
  };
  const std::uint32_t contiguous = fill::CONTIGUOUS, aa = fill::ANTI_ALIAS;
  struct Case {
    const char* what;
    std::vector<std::string> image;
    std::uint64_t x, y;
    std::uint32_t flags;
    std::vector<std::string> coverage;  // empty: no result
    Rect box;
  };
  // Boxes are half open: {0, 0, 2, 1} holds two pixels of one row. In the anti-alias case the
  // flood reaches only the corner pixel; the rim pass then gives the diagonal 'a' full coverage
  // because its distance of 0 is within the tolerance, and gives the two 'b' pixels partial
  // coverage.
  const Case cases[] = {
      {"contiguous takes the connected area only",
       {"aab", "bbb", "baa"},
       0,
       0,
       contiguous,
       {"##.", "...", "..."},
       {0, 0, 2, 1}},
      {"not contiguous takes every similar pixel",
       {"aab", "bbb", "baa"},
       0,
       0,
       0,
       {"##.", "...", ".##"},
       {0, 0, 3, 3}},
      {"diagonal contact does not connect",
       {"ab", "ba"},
       0,
       0,
       contiguous,
       {"#.", ".."},
       {0, 0, 1, 1}},
      {"anti-alias: the diagonal region becomes full rim",
       {"ab", "ba"},
       0,
       0,
       contiguous | aa,
       {"#+", "+#"},
       {0, 0, 2, 2}},
      {"tolerance 0 leaves a near colour out", {"ac"}, 0, 0, contiguous, {"#."}, {0, 0, 1, 1}},
      {"tolerance 22 takes the near colour (5535 / 65535 is 21.5)",
       {"ac", "bb"},
       0,
       0,
       contiguous | fill::flags(false, false, 22),
       {"##", ".."},
       {0, 0, 2, 1}},
      {"tolerance 255 fills everything",
       {"ab", "tu"},
       1,
       1,
       fill::flags(true, false, 255),
       {"##", "##"},
       {0, 0, 2, 2}},
      {"transparent pixels are equal whatever their colour",
       {"tua", "aaa"},
       0,
       0,
       0,
       {"##.", "..."},
       {0, 0, 2, 1}},
      {"a seed on the last column and row",
       {"ab", "ba"},
       1,
       1,
       contiguous,
       {"..", ".#"},
       {1, 1, 2, 2}},
      {"a seed beyond the width", {"ab"}, 2, 0, 0, {}, {}},
      {"a seed beyond the height", {"ab"}, 0, 1, 0, {}, {}},
  };
  for (const Case& c : cases) {
    const auto px = picture(c.image, palette);
    const auto f = fill::bucket(px, nullptr, c.x, c.y, c.flags);
    ASSERT_EQ(f.has_value(), !c.coverage.empty()) << c.what;
    // Cases with a seed outside the image end here, since there is no coverage to draw.
    if (!f) continue;
    EXPECT_EQ(drawn(*f), c.coverage) << c.what;
    EXPECT_EQ(f->box, c.box) << c.what;
    // The float instance decides the same.
    const auto fl = fill::bucket(raster::rgba_from_rgba16(px.width(), px.height(), {}, px, 0, 0),
                                 nullptr, c.x, c.y, c.flags);
    ASSERT_TRUE(fl) << c.what;
    EXPECT_EQ(drawn(*fl), c.coverage) << c.what;
  }
}

TEST(BucketFill, RimValuesAndSharedTiles) {
  // 600 x 300 of black with a white square; the fill of the square at tolerance 100 with its rim.
  raster::Rgba16Raster px = raster::new_rgba16(600, 300, {0, 0, 0, 65535});
  for (std::uint64_t y = 10; y < 20; ++y)
    for (std::uint64_t x = 10; x < 20; ++x)
      px.tile_mut(0)[px.index_in_tile(x, y)] = {65535, 65535, 65535, 65535};
  const auto f = fill::bucket(px, nullptr, 12, 12, fill::flags(true, true, 100));
  ASSERT_TRUE(f);
  // The square covers 10 to 19 both ways, and the rim adds one pixel on each side.
  EXPECT_EQ(f->box, (Rect{9, 9, 21, 21}));
  EXPECT_EQ(f->coverage.get(12, 12), 1.0f);
  // Black is 255 away from the white seed, far past the soft span of 75 at tolerance 100, so even
  // the corner of the rim gets the floor of 51.
  EXPECT_EQ(f->coverage.get(9, 9), 51.0f / 255.0f);  // the rim's minimum
  EXPECT_EQ(f->coverage.get(8, 9), 0.0f);
  // Only the tile under the box has a tile of its own.
  EXPECT_EQ(f->coverage.tile_id(1), f->coverage.tile_id(2));
  EXPECT_NE(f->coverage.tile_id(0), f->coverage.tile_id(1));

  // A layer mask fills by its own values.
  raster::MaskRaster m = raster::new_mask(4, 1, 0);
  m.tile_mut(0)[2] = 65535;
  // The seed value is 0. Pixel 3 is 0 as well but lies behind the 65535 at pixel 2, so the
  // contiguous fill stops after two pixels.
  const auto fm = fill::bucket16(m, 0, 0, fill::flags(true, false, 0));
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->box, (Rect{0, 0, 2, 1}));
  EXPECT_FALSE(fill::bucket16(m, 4, 0, 0));
}

// The corridor runs along the top, down the right side, back along the bottom, up the left side
// and then inwards to its end at column 2, row 4.
TEST(BucketFill, FloodFollowsWindingShapes) {
  // A spiral-like corridor the scanline flood must walk up and down through.
  const std::vector<std::string> image = {
      "aaaaaaa", "bbbbbba", "aaaaaba", "abbbaba", "abaaaba", "abbbbba", "aaaaaaa",
  };
  const auto px = picture(image, {{'a', {65535, 0, 0, 65535}}, {'b', {0, 0, 0, 65535}}});
  const auto f = fill::bucket(px, nullptr, 0, 0, fill::CONTIGUOUS);
  ASSERT_TRUE(f);
  // Every 'a' is connected to the seed, so the expected coverage is the picture itself with its
  // letters replaced.
  std::vector<std::string> want = image;
  for (auto& row : want)
    for (char& ch : row) ch = ch == 'a' ? '#' : '.';
  EXPECT_EQ(drawn(*f), want);
}

}  // namespace

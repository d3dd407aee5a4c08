/*
 * Checks the building blocks of matting: a bit plane packed in 64-bit words, strokes stamped into
 * a float plane, the search for edge pixels in a mask, and the moves between rectangular buffers
 * and tiled rasters. Rectangles are half-open, and buffers for a rectangle are row-major from its
 * own corner, so many cases sit just inside or outside a border. The masks are often wider than
 * one 256-pixel tile, so that results must hold across tile seams.
 */
#include "matting/bits.hpp"

#include <gtest/gtest.h>

#include "matting/colors.hpp"
#include "matting/planes.hpp"
#include "raster/build.hpp"

namespace {

using matting::BitPlane;
using raster::Rect;

// The two set bits sit beside word borders: x = 127 is bit 63 of word 1 and x = 130 is bit 2 of
// word 2. A query must mask off the bits before x0 in its first word and those from x1 on in its
// last.
TEST(BitPlane, AnyInMasksTheFirstAndLastWords) {
  BitPlane p = BitPlane::make(200, 3);
  p.set(127, 1);  // last bit of word 1
  p.set(130, 2);
  struct Case {
    Rect r;
    bool hit;
  };
  // When x1 is a multiple of 64, x1 % 64 is 0, and a mask built from that alone would drop the
  // entire last word; x1 = 128 and x1 = 192 cover this. The rectangle from 5 to 5 is empty and
  // must report nothing.
  const Case cases[] = {
      {{0, 0, 200, 3}, true},    {{0, 0, 200, 1}, false},  {{127, 1, 128, 2}, true},
      {{100, 1, 127, 2}, false}, {{64, 1, 128, 2}, true},  // x1 a multiple of 64: whole word
      {{128, 1, 200, 2}, false}, {{128, 2, 131, 3}, true}, {{131, 2, 200, 3}, false},
      {{5, 0, 5, 3}, false},     {{0, 1, 192, 2}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(p.any_in(c.r), c.hit) << c.r.x0 << "," << c.r.y0 << " " << c.r.x1 << "," << c.r.y1;
}

// An empty plane has no bounds at all, rather than an empty rectangle. After three bits, the sides
// come from different ones: left and bottom from (3, 30), top from (70, 9), right from (255, 12),
// with the far sides one past the bit.
TEST(BitPlane, BoundsOfSetBits) {
  BitPlane p = BitPlane::make(300, 40);
  EXPECT_FALSE(p.bounds());
  p.set(70, 9);
  EXPECT_EQ(p.bounds(), (Rect{70, 9, 71, 10}));
  p.set(3, 30);
  p.set(255, 12);
  EXPECT_EQ(p.bounds(), (Rect{3, 9, 256, 31}));
}

// A pixel is covered when its centre, at half coordinates, lies within the radius of the stroke.
// Painting writes 1, erasing writes -1 and untouched pixels keep 0.
TEST(StampStrokes, DiscsLaterStrokesWinAndTheRectangleClips) {
  const Rect rect{0, 0, 10, 10};
  std::vector<float> plane(100, 0.0f);
  // A radius below 0.5 stamps as 0.5: the pixel whose centre the point sits on.
  matting::RefineStroke tiny{{{2.5f, 2.5f}}, 0.1f, false};
  matting::stamp_strokes(std::span(&tiny, 1), rect, plane);
  EXPECT_EQ(plane[2 * 10 + 2], 1.0f);
  EXPECT_EQ(plane[2 * 10 + 3], 0.0f);
  // A disc of radius 2 around (5, 5), then an erasing stroke over its right half.
  std::vector<matting::RefineStroke> s{{{{5.0f, 5.0f}}, 2.0f, false}, {{{7.0f, 5.0f}}, 1.0f, true}};
  std::fill(plane.begin(), plane.end(), 0.0f);
  matting::stamp_strokes(s, rect, plane);
  struct Case {
    std::size_t x, y;
    float v;
  };
  // Pixel (6, 6) has its centre 2.12 from the first disc's middle and 1.58 from the second's, so
  // neither reaches it. Pixel (7, 5) is reached by the erasing stroke alone and still gets -1.
  const Case cases[] = {
      {4, 4, 1.0f},   // centre (4.5, 4.5) within 2 of (5, 5)
      {3, 3, 0.0f},   // (3.5, 3.5) is 2.12 away
      {6, 4, -1.0f},  // (6.5, 4.5) within 1 of (7, 5): the later stroke wins
      {7, 5, -1.0f}, {6, 6, 0.0f}, {8, 8, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(plane[c.y * 10 + c.x], c.v) << c.x << "," << c.y;
}

// Both end points lie outside the rectangle, so stamping only the given points would leave the
// plane blank; the segment between them has to be filled in.
TEST(StampStrokes, SegmentsAreCoveredWithoutGaps) {
  // A long thin stroke across a plane offset from the image origin: every pixel whose centre
  // lies on the line is reached, and nothing outside the rectangle is written.
  const Rect rect{10, 20, 60, 24};
  std::vector<float> plane(50 * 4, 0.0f);
  matting::RefineStroke s{{{0.0f, 22.5f}, {100.0f, 22.5f}}, 0.5f, false};
  matting::stamp_strokes(std::span(&s, 1), rect, plane);
  for (std::size_t x = 0; x < 50; ++x) {
    // Image row 22 has its centres at y = 22.5, exactly on the line, and is plane row 22 - 20 = 2.
    // Row 0 is image row 20, two pixels away from a stroke of radius 0.5.
    EXPECT_EQ(plane[2 * 50 + x], 1.0f) << x;
    EXPECT_EQ(plane[0 * 50 + x], 0.0f) << x;
  }
}

raster::MaskRaster mask_of(std::uint64_t w, std::uint64_t h,
                           const std::function<std::uint16_t(std::uint64_t, std::uint64_t)>& f) {
  return raster::build_tiles<std::uint16_t>(
      w, h, 0, [&](std::uint64_t x, std::uint64_t y) { return f(x, y); });
}

// Lists set bits row by row, left to right. Expected lists must be built in the same order, since
// they are compared element by element.
std::vector<std::array<std::uint64_t, 2>> set_bits(const BitPlane& p, std::uint64_t w) {
  std::vector<std::array<std::uint64_t, 2>> out;
  for (std::uint64_t y = 0; y < p.height; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      if (p.get(x, y)) out.push_back({x, y});
  return out;
}

// Fully clear and fully opaque masks hold no edge, not even at tile seams or the image border. A
// half-covered mask is edge everywhere, though no pixel differs from its neighbour.
TEST(EdgeBits, UniformMasks) {
  for (const std::uint16_t v : {std::uint16_t{0}, std::uint16_t{65535}})
    EXPECT_TRUE(set_bits(matting::edge_bits(raster::new_mask(600, 300, v)), 600).empty());
  const auto half = set_bits(matting::edge_bits(raster::new_mask(300, 5, 32768)), 300);
  EXPECT_EQ(half.size(), 300u * 5u);
}

// A hard transition marks only the pixel to the left of it or above it, never both sides. The
// rectangle straddles tile borders at x = 256, x = 512 and y = 256.
TEST(EdgeBits, HardRectangleMarksThePixelsBeforeEachTransition) {
  const std::uint64_t X0 = 250, X1 = 520, Y0 = 255, Y1 = 300;
  const auto mask = mask_of(800, 600, [&](std::uint64_t x, std::uint64_t y) -> std::uint16_t {
    return x >= X0 && x < X1 && y >= Y0 && y < Y1 ? 65535 : 0;
  });
  std::vector<std::array<std::uint64_t, 2>> want;
  for (std::uint64_t y = Y0 - 1; y < Y1; ++y)
    for (std::uint64_t x = X0 - 1; x < X1; ++x) {
      // The corner (249, 254) stays unmarked: its right and lower neighbours are both still 0, and
      // a diagonal step does not count. That is why a column starts at Y0 and a row at X0.
      const bool column = (x == X0 - 1 || x == X1 - 1) && y >= Y0;
      const bool row = (y == Y0 - 1 || y == Y1 - 1) && x >= X0;
      if (column || row) want.push_back({x, y});
    }
  EXPECT_EQ(set_bits(matting::edge_bits(mask), 800), want);
}

// A value strictly between 2% and 98% is an edge by itself. 2% of 65535 is 1310.7 and 98% is
// 64224.3, so 1310 is out while 1311 and 64224 are in.
TEST(EdgeBits, SaturationThresholdsNextToZero) {
  struct Case {
    std::uint16_t v;
    bool edge;
  };
  for (const Case c : {Case{1310, false}, Case{1311, true}, Case{64224, true}}) {
    const auto mask = mask_of(5, 5, [&](std::uint64_t x, std::uint64_t y) -> std::uint16_t {
      return x == 2 && y == 2 ? c.v : 0;
    });
    EXPECT_EQ(matting::edge_bits(mask).get(2, 2), c.edge) << c.v;
  }
  // 64225 is saturated: an edge only through its neighbours, at the last pixel not at all.
  const auto corner = mask_of(5, 5, [](std::uint64_t x, std::uint64_t y) -> std::uint16_t {
    return x == 4 && y == 4 ? 64225 : 65535;
  });
  EXPECT_TRUE(set_bits(matting::edge_bits(corner), 5).empty());
}

// The 0.99 tile is saturated throughout, yet its last column still depends on the tile to the
// right. Going from 0.99 to 0.4 is a transition and to 0.6 is not, so the deciding level lies
// between those two.
TEST(EdgeBits, QuietTilesAndTheirNeighbours) {
  // Tiles (0,0) at 0.99, (1,0) at 0.6 or 0.4, (0,1) at 1.0, (1,1) at 1.0.
  for (const float right : {0.6f, 0.4f}) {
    const auto q = [](float a) { return static_cast<std::uint16_t>(a * 65535.0f + 0.5f); };
    const auto mask = mask_of(512, 512, [&](std::uint64_t x, std::uint64_t y) {
      if (y < 256) return x < 256 ? q(0.99f) : q(right);
      return std::uint16_t{65535};
    });
    const BitPlane bits = matting::edge_bits(mask);
    EXPECT_EQ(bits.any_in({0, 0, 255, 256}), false);
    EXPECT_EQ(bits.any_in({255, 0, 256, 256}), right < 0.5f) << right;
    // The partly covered right tile is marked in full, 65536 bits; a transition at the seam adds
    // the 256 pixels of column 255.
    EXPECT_EQ(set_bits(bits, 512).size(), 256u * 256u + (right < 0.5f ? 256u : 0u));
  }
}

// The matte's view carries its origin and row stride, so (13, 262) is its last value. One column
// further, x = 14 is outside the half-open rectangle and reads the mask's 1400 again.
TEST(MaskPlane, MatteInsideTheRectangleMaskElsewhere) {
  const auto mask = mask_of(
      300, 270, [](std::uint64_t x, std::uint64_t) { return static_cast<std::uint16_t>(x * 100); });
  const std::vector<float> matte(4 * 3, 0.25f);
  const auto p = matting::mask_plane(mask, 0.0f, {10, 260, 14, 263}, {matte, 10, 260, 4});
  EXPECT_EQ(p.get(10, 260), 0.25f);
  EXPECT_EQ(p.get(13, 262), 0.25f);
  EXPECT_EQ(p.get(14, 262), 1400.0f / 65535.0f);
  EXPECT_EQ(p.get(299, 0), num::widen16(29900));
  // An empty rectangle: the mask as floats.
  const auto plain = matting::mask_plane(mask, 0.0f, {}, {{}, 0, 0, 0});
  EXPECT_EQ(plain.get(7, 7), 700.0f / 65535.0f);
}

TEST(WriteRgb, SixteenBitChannelsAreClampedAndAlphaKept) {
  raster::Rgba16Raster img = raster::new_rgba16(300, 10, {1, 2, 3, 4000});
  const raster::Rgba16Raster before = img;
  const std::vector<matting::Rgb> c{{-1.0f, 0.5f, 2.0f}, {0.0f, 1.0f, 0.25f}};
  matting::write_rgb16(img, {257, 3, 259, 4}, {c, 257, 3, 2});
  EXPECT_EQ(img.get(257, 3), (raster::Rgba16{0, 32768, 65535, 4000}));
  EXPECT_EQ(img.get(258, 3), (raster::Rgba16{0, 65535, 16384, 4000}));
  EXPECT_EQ(img.get(256, 3), (raster::Rgba16{1, 2, 3, 4000}));
  EXPECT_EQ(img.get(257, 4), (raster::Rgba16{1, 2, 3, 4000}));
  // Columns 257 and 258 lie in the second tile, so the first must not be copied for writing.
  EXPECT_EQ(img.tile_id(0), before.tile_id(0));  // the rectangle misses it: still shared
  raster::RgbaRaster f = raster::new_rgba(4, 4, {0, 0, 0, 0.5f});
  // The float write does not clamp: -1 and 2 come back as given, and alpha is again left alone.
  matting::write_rgb_f32(f, {1, 1, 2, 2}, {std::span(c).subspan(0, 1), 1, 1, 1});
  EXPECT_EQ(f.get(1, 1), (raster::Rgba{-1.0f, 0.5f, 2.0f, 0.5f}));
}

}  // namespace

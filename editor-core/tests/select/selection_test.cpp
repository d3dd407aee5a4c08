/*
 * Checks selection shapes end to end: how shapes are built, combined and bounded, how a part (a
 * shape plus an inversion flag) becomes a 16-bit coverage mask, how feathering softens that mask,
 * and how a mask turns back into outlines and bounds. Most cases go through plain() and render(),
 * which rasterize at scale 1 so shape coordinates equal mask pixels, while the plane and outline
 * tests call the float-level functions directly. Masks hold 0 to 65535 in tiles 256 pixels wide,
 * which is why several images are a little wider than 256. Mode 0 adds and mode 1 subtracts
 * throughout. Each test builds its own data, so they can run in any order.
 */
#include "select/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "raster/combine.hpp"
#include "raster/mask.hpp"

namespace {

using raster::MaskRaster;
using selection::Bounds;
using selection::FeatherSide;
using selection::Path;
using selection::SelectionPart;
using selection::SelectionShape;

// Takes the shape by value, so a test can pass a named shape such as sq and go on using it
// afterwards.
SelectionPart plain(SelectionShape s, bool inverted = false) {
  return {std::move(s), inverted};
}

MaskRaster render(const SelectionPart& p, std::uint64_t w, std::uint64_t h) {
  return selection::rasterize(p, w, h, 1.0f);
}

// Loops over the size of a, so b must be at least as large. A tolerance of 0 demands equal masks,
// and 1 forgives a single rounding step.
int differing(const MaskRaster& a, const MaskRaster& b, int tolerance) {
  int n = 0;
  for (std::uint64_t y = 0; y < a.height(); ++y)
    for (std::uint64_t x = 0; x < a.width(); ++x)
      if (std::abs(int(a.get(x, y)) - int(b.get(x, y))) > tolerance) ++n;
  return n;
}

// ---- Shapes ------------------------------------------------------------------------------

TEST(SelectionShape, BoundsByKind) {
  using selection::EMPTY_BOUNDS;
  using selection::UNBOUNDED;
  const auto sq = selection::rectangle(10, 20, 30, 40);
  struct Case {
    const char* what;
    SelectionShape shape;
    Bounds expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN is dropped per coordinate, not per point: {nan, 9} still raises the lower edge to 9.
  // Subtracting entries never widen a list, while an inverted adding entry makes it unbounded. At
  // width 8 the outside feather grows the box by 10 (the width plus 2), the centre one by 6 (half
  // the width plus 2), and the inside one not at all.
  const Case cases[] = {
      {"reversed rectangle keeps its order", selection::rectangle(5, 6, 1, 2), {5, 6, 1, 2}},
      {"polygon ignores NaN", selection::polygon({{1, 2}, {nan, 9}, {4, -1}}), {1, -1, 4, 9}},
      {"empty polygon", selection::polygon({}), EMPTY_BOUNDS},
      {"empty polygons", selection::polygons({}), EMPTY_BOUNDS},
      {"subtract-only list", selection::list({{plain(sq), 1}}), EMPTY_BOUNDS},
      {"list of add and subtract",
       selection::list({{plain(sq), 0}, {plain(selection::rectangle(0, 0, 100, 100)), 1}}),
       {10, 20, 30, 40}},
      {"inverted adding entry", selection::list({{plain(sq, true), 0}}), UNBOUNDED},
      {"feathered inverted part", selection::feathered(plain(sq, true), 8, FeatherSide::Inside),
       UNBOUNDED},
      {"feathered inside",
       selection::feathered(plain(sq), 8, FeatherSide::Inside),
       {10, 20, 30, 40}},
      {"feathered outside",
       selection::feathered(plain(sq), 8, FeatherSide::Outside),
       {0, 10, 40, 50}},
      {"feathered center",
       selection::feathered(plain(sq), 8, FeatherSide::Center),
       {4, 14, 36, 46}},
  };
  for (const auto& c : cases) EXPECT_EQ(selection::bounds(c.shape), c.expected) << c.what;
}

TEST(SelectionShape, OutlinePoints) {
  const auto e = selection::outline_points(selection::ellipse(0, 0, 10, 20));
  // The box runs from (0, 0) to (10, 20), so the centre is (5, 10) and the first of the 96 points
  // is the rightmost one, (10, 10).
  ASSERT_EQ(e.size(), 96u);
  EXPECT_EQ(e[0], (selection::Point{10, 10}));
  EXPECT_GT(e[1].y, 10.0f);  // clockwise on screen: y grows first
  const auto r = selection::outline_points(selection::rectangle(1, 2, 3, 4));
  EXPECT_EQ(r, (Path{{1, 2}, {3, 2}, {3, 4}, {1, 4}}));
  // The points of all entries are joined whatever their mode: 4 from the subtracted rectangle and
  // 3 from the added triangle.
  const auto l = selection::outline_points(
      selection::list({{plain(selection::rectangle(1, 2, 3, 4)), 1},
                       {plain(selection::polygons({{{0, 0}, {1, 1}, {0, 1}}})), 0}}));
  EXPECT_EQ(l.size(), 7u);
}

TEST(SelectionShape, CopiesAreDeepButShareRasters) {
  // The raster is held as a shared pointer to const, so a clone may point at the same pixels: no
  // shape can change them under another.
  auto mask = std::make_shared<const MaskRaster>(raster::new_mask(4, 4, 65535));
  const auto r = selection::raster_shape(mask, {0, 0, 4, 4});
  const auto rc = r.clone();
  EXPECT_EQ(std::get<selection::RasterShape>(rc.v).mask.get(), mask.get());

  EXPECT_TRUE(rc == r);
  auto src = selection::feathered(plain(selection::polygon({{0, 0}, {4, 0}, {4, 4}})), 3,
                                  FeatherSide::Center);
  // The feathered record sits behind a pointer. If clone() copied only that pointer, moving the
  // point in the copy to 99 would move it in the source as well.
  auto copy = src.clone();
  std::get<selection::PolygonShape>(
      std::get<selection::FeatheredShape>(copy.v).record->part.shape.v)
      .points[0]
      .x = 99;
  EXPECT_EQ(std::get<selection::PolygonShape>(
                std::get<selection::FeatheredShape>(src.v).record->part.shape.v)
                .points[0]
                .x,
            0);
  EXPECT_FALSE(copy == src);
  EXPECT_TRUE(src.clone() == src);
}

TEST(SelectionShape, ComposeByMode) {
  using selection::SelectMode;
  const auto a = selection::rectangle(0, 0, 10, 10), b = selection::rectangle(5, 5, 15, 15);
  // With nothing selected there is nothing to take from or overlap with, so both modes give no
  // selection instead of an empty shape.
  EXPECT_FALSE(selection::compose(std::nullopt, b, SelectMode::Subtract));
  EXPECT_FALSE(selection::compose(std::nullopt, b, SelectMode::Intersect));
  const auto added = selection::compose(std::nullopt, b, SelectMode::Add);
  ASSERT_TRUE(added);
  // The first shape added is kept as it is, not wrapped in a list with one entry.
  EXPECT_EQ(added->shape.kind(), 0u);

  // Intersection is stored as a minus the inverse of b. Here that removes everything outside 5..15
  // from the square 0..10 and leaves 5..10 on both axes.
  const auto p = selection::compose(plain(a), b, SelectMode::Intersect);
  ASSERT_TRUE(p && p->shape.kind() == 4 && !p->inverted);
  const auto& entries = std::get<selection::ListShape>(p->shape.v).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mode, 0);
  EXPECT_EQ(entries[1].mode, 1);
  EXPECT_TRUE(entries[1].part.inverted);
  // A non-inverted list grows; an inverted one starts a new list.
  const auto q = selection::compose(p, a, SelectMode::Add);
  EXPECT_EQ(std::get<selection::ListShape>(q->shape.v).entries.size(), 3u);
  auto inv = *p;
  // The flag on a list inverts its combined result, so appending to its entries would change what
  // is being inverted. The whole inverted list therefore becomes the first entry of a new list,
  // with its flag kept on that entry.
  inv.inverted = true;
  const auto r = selection::compose(inv, a, SelectMode::Add);
  const auto& re = std::get<selection::ListShape>(r->shape.v).entries;
  ASSERT_EQ(re.size(), 2u);
  EXPECT_TRUE(re[0].part.inverted);
}

TEST(SelectionShape, FeatherCommandNeverNests) {
  // Feathering moves the inversion from the outer part into the record, because the feather side
  // has to refer to what is actually selected.
  const auto a = plain(selection::rectangle(0, 0, 10, 10), true);
  const auto f = selection::feather_selection(a, 4, FeatherSide::Outside);
  ASSERT_TRUE(f && f->shape.kind() == 6 && !f->inverted);
  EXPECT_TRUE(std::get<selection::FeatheredShape>(f->shape.v).record->part.inverted);
  auto g_in = *f;
  g_in.inverted = true;  // inverting a feathered selection, then feathering again
  // The existing feather is unwrapped first. The outer flag and the one in the record are both set
  // and cancel out, which leaves the bare rectangle, not inverted, under the new width of 6.
  const auto g = selection::feather_selection(g_in, 6, FeatherSide::Center);
  const auto& rec = *std::get<selection::FeatheredShape>(g->shape.v).record;
  EXPECT_EQ(rec.part.shape.kind(), 0u);
  EXPECT_FALSE(rec.part.inverted);
  EXPECT_EQ(rec.width, 6.0f);
  // A width this small removes the feather and hands back the inner part, so the inversion held in
  // the record must come out with it.
  const auto none = selection::feather_selection(*f, 0.4f, FeatherSide::Center);
  EXPECT_EQ(none->shape.kind(), 0u);
  EXPECT_TRUE(none->inverted);
}

// ---- Coverage ----------------------------------------------------------------------------

TEST(Coverage, RectangleColumns) {
  // The left edge at 10.5 covers half of column 10: 0.5 * 65535 = 32767.5, which rounds to 32768.
  // The right edge at 20 ends exactly on a pixel border, so column 20 stays 0.
  const auto m = render(plain(selection::rectangle(10.5f, 0, 20, 5)), 300, 10);
  for (std::uint64_t y = 0; y < 10; ++y) {
    EXPECT_EQ(m.get(9, y), 0);
    EXPECT_EQ(m.get(10, y), y < 5 ? 32768 : 0);
    for (std::uint64_t x = 11; x < 20; ++x) ASSERT_EQ(m.get(x, y), y < 5 ? 65535 : 0);
    EXPECT_EQ(m.get(20, y), 0);
  }
  const auto half = render(plain(selection::rectangle(0.5f, 0, 10, 10)), 20, 20);
  EXPECT_EQ(half.get(0, 3), 32768);
  EXPECT_EQ(half.get(9, 9), 65535);
}

TEST(Coverage, Ellipses) {
  // An ellipse of zero width covers nothing, and the coverage bounds of an empty mask end at 0.
  EXPECT_EQ(raster::coverage_bounds(render(plain(selection::ellipse(5, 0, 5, 10)), 20, 20)).x1, 0u);
  // The centre is (4.5, 4.5) with radius 4.5, and pixel (4, 4) has its own centre exactly there.
  // Pixel (1, 1) has its centre at (1.5, 1.5), about 4.24 away and so only 0.26 inside the edge,
  // which gives partial coverage.
  const auto m = render(plain(selection::ellipse(0, 0, 9, 9)), 12, 12);
  EXPECT_EQ(m.get(4, 4), 65535);  // the exact centre
  EXPECT_EQ(m.get(11, 11), 0);
  EXPECT_EQ(m.get(0, 4), 65535);  // its centre lies half a pixel inside the edge
  EXPECT_GT(m.get(1, 1), 0);
  EXPECT_LT(m.get(1, 1), 65535);
}

TEST(Coverage, PolygonScanConversion) {
  // Two points enclose no area, so the path adds no coverage along its line either.
  const Path two{{0, 0}, {5, 5}};
  EXPECT_EQ(selection::polygon_coverage(std::vector<Path>{two}, 8, 8),
            std::vector<float>(64, 0.0f));
  const Path sq{{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  const auto p = selection::polygon_coverage(std::vector<Path>{sq}, 8, 8);
  int full = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t x = i % 8, y = i / 8;
    const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
    EXPECT_FLOAT_EQ(p[i], inside ? 1.0f : 0.0f);
    // The float comparison above allows a few units of rounding error. This counts exact matches,
    // so the 16 inner pixels must be precisely 1.
    full += p[i] == 1.0f;
  }
  EXPECT_EQ(full, 16);
  // Even-odd: the overlap of two squares is left out, within one polygon plane or two polygons.
  const Path sq2{{4, 4}, {8, 4}, {8, 8}, {4, 8}};
  const auto both = selection::polygon_coverage(std::vector<Path>{sq, sq2}, 10, 10);
  EXPECT_FLOAT_EQ(both[3 * 10 + 3], 1.0f);
  EXPECT_FLOAT_EQ(both[5 * 10 + 5], 0.0f);
  EXPECT_FLOAT_EQ(both[7 * 10 + 7], 1.0f);
  // The same even-odd rule has to hold when the polygons are one shape drawn through the mask
  // rasterizer.
  const auto m = render(plain(selection::polygons({sq, sq2})), 10, 10);
  EXPECT_EQ(m.get(5, 5), 0);
  EXPECT_EQ(m.get(3, 3), 65535);
  // Half-pixel edges through the horizontal and vertical span ends.
  const auto h = selection::polygon_coverage(
      std::vector<Path>{{{0.5f, 0.5f}, {2, 0.5f}, {2, 2}, {0.5f, 2}}}, 3, 3);
  // Pixel (0, 0) is covered from 0.5 to 1 both ways, 0.5 * 0.5 = 0.25. Pixel (1, 0) is covered
  // across its full width but half its height, and index 4, pixel (1, 1), lies fully inside.
  EXPECT_FLOAT_EQ(h[0], 0.25f);
  EXPECT_FLOAT_EQ(h[1], 0.5f);
  EXPECT_FLOAT_EQ(h[4], 1.0f);
}

TEST(Coverage, PolygonsOffThePlaneAndBadCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  // The triangle ends 10 pixels left of the plane, and none of it may be clamped onto column 0.
  const Path left{{-20, 0}, {-10, 0}, {-10, 8}};
  EXPECT_EQ(selection::polygon_coverage(std::vector<Path>{left}, 8, 8),
            std::vector<float>(64, 0.0f));
  // Past the right edge: cut at the edge, nothing written beyond it.
  const Path right{{6, 0}, {40, 0}, {40, 8}, {6, 8}};
  const auto r = selection::polygon_coverage(std::vector<Path>{right}, 8, 8);
  EXPECT_FLOAT_EQ(r[7], 1.0f);
  EXPECT_FLOAT_EQ(r[5], 0.0f);
  // Only the range is checked, since no particular picture is expected from such points. What
  // matters is that NaN, infinite and huge coordinates never produce a value outside 0 to 1.
  const Path bad{{nan, 0}, {inf, 3}, {2, nan}, {-inf, 5}, {3, inf}, {1e30f, 1e30f}};
  const auto b = selection::polygon_coverage(std::vector<Path>{bad}, 8, 8);
  for (float v : b) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
  EXPECT_TRUE(selection::polygon_coverage(std::vector<Path>{right}, 0, 5).empty());
  // Through the rasteriser: a polygon far right of the image.
  const auto m =
      render(plain(selection::polygon({{250, 0}, {1e6f, 0}, {1e6f, 300}, {250, 300}})), 260, 260);
  EXPECT_EQ(m.get(259, 259), 65535);
  EXPECT_EQ(m.get(249, 0), 0);
}

// The rasterizer works tile by tile, so its result is compared with one plane computed in a single
// call. Any seam at a tile border, or error from clipping at the image's edge, shows up as an
// unequal pixel.
TEST(Coverage, PolygonTileRowsMatchTheWholePlane) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> x(-20, 330), y(-20, 640);
  Path poly;
  // The points may lie up to 40 pixels outside the 300 x 600 image, so clipping is exercised too.
  // The fixed seed keeps a failure repeatable.
  for (int i = 0; i < 40; ++i) poly.push_back({x(rng), y(rng)});
  for (bool inv : {false, true}) {
    const auto m = render(plain(selection::polygon(poly), inv), 300, 600);
    const auto b = selection::pixel_rect(selection::bounds(selection::polygon(poly)), 300, 600);
    Path local = poly;
    // The plane covers just the polygon's pixel box, so the points are shifted to put the corner
    // of that box at the origin.
    for (auto& p : local) p = {p.x - float(b.x0), p.y - float(b.y0)};
    const std::size_t W = b.x1 - b.x0, H = b.y1 - b.y0;
    const auto plane = selection::polygon_coverage(std::vector<Path>{local}, W, H);
    for (std::uint64_t py = 0; py < 600; ++py)
      for (std::uint64_t px = 0; px < 300; ++px) {
        const bool in = px >= b.x0 && px < b.x1 && py >= b.y0 && py < b.y1;
        const float c = in ? plane[(py - b.y0) * W + (px - b.x0)] : 0.0f;
        // Inversion happens on the float coverage before it is quantized. Outside the box c is 0,
        // so the inverted mask must be 65535 there.
        ASSERT_EQ(m.get(px, py), num::quant16(inv ? 1.0f - c : c)) << px << "," << py;
      }
  }
}

TEST(Coverage, InversionAndLists) {
  // An inverted empty polygon added to an empty mask selects everything.
  const auto all = render(plain(selection::polygon({}), true), 300, 300);
  EXPECT_EQ(all.get(0, 0), 65535);
  EXPECT_EQ(all.get(299, 299), 65535);
  // Subtracting an inverted rectangle from a full mask leaves the rectangle's coverage.
  auto full = raster::new_mask(600, 300, 65535);
  // The inverted rectangle's coverage is 1 - c, so subtracting it from a full mask leaves c. An
  // inverted shape reaches past its own bounds, so tiles far from the rectangle must be cleared as
  // well, which the pixels (599, 299) and (300, 100) check.
  selection::rasterize_shape(full, plain(selection::rectangle(10.5f, 10, 20, 20), true), 1, 1.0f);
  EXPECT_EQ(full.get(10, 15), 32768);
  EXPECT_EQ(full.get(15, 15), 65535);
  EXPECT_EQ(full.get(5, 5), 0);
  EXPECT_EQ(full.get(599, 299), 0);
  EXPECT_EQ(full.get(300, 100), 0);

  const auto a = selection::rectangle(0, 0, 10, 10), b = selection::rectangle(5, 0, 10, 10);
  // Entries apply in order, starting from an empty mask. Subtracting b after a cuts it out;
  // subtracting it first takes nothing away, and a then fills the whole square.
  const auto cut = render(plain(selection::list({{plain(a), 0}, {plain(b), 1}})), 12, 12);
  EXPECT_EQ(cut.get(2, 2), 65535);
  EXPECT_EQ(cut.get(7, 2), 0);
  const auto whole = render(plain(selection::list({{plain(b), 1}, {plain(a), 0}})), 12, 12);
  EXPECT_EQ(whole.get(7, 2), 65535);
  // This is the list that compose() builds for an intersection: only columns 5 to 9, covered by
  // both, remain.
  const auto inter = render(plain(selection::list({{plain(a), 0}, {plain(b, true), 1}})), 12, 12);
  EXPECT_EQ(inter.get(2, 2), 0);
  EXPECT_EQ(inter.get(7, 2), 65535);
  EXPECT_EQ(inter.get(11, 2), 0);
}

// The starting mask carries random partial values, because a blend that overwrites instead of
// combining would go unnoticed on an empty or full one.
TEST(Coverage, AddNeverLowersAndSubtractNeverRaises) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-10, 80);
  std::uniform_int_distribution<int> val(0, 65535);
  for (int round = 0; round < 12; ++round) {
    auto base = raster::new_mask(70, 60, 0);
    for (int i = 0; i < 200; ++i) {
      // A mask of 70 x 60 fits in one tile, so every write below goes to tile 0.
      const std::uint64_t x = static_cast<std::uint64_t>(val(rng) % 70),
                          y = static_cast<std::uint64_t>(val(rng) % 60);
      base.tile_mut(0)[MaskRaster::index_in_tile(x, y)] = static_cast<std::uint16_t>(val(rng));
    }
    Path poly;
    for (int i = 0; i < 7; ++i) poly.push_back({coord(rng), coord(rng)});
    // Random corners often come out reversed, which also covers rectangles and ellipses whose
    // second corner is the smaller one.
    const SelectionShape shapes[] = {
        selection::rectangle(coord(rng), coord(rng), coord(rng), coord(rng)),
        selection::ellipse(coord(rng), coord(rng), coord(rng), coord(rng)),
        selection::polygon(poly)};
    for (const auto& s : shapes)
      for (bool inv : {false, true})
        for (std::uint8_t mode : {0, 1}) {
          // Each combination starts from a fresh copy, so base stays unchanged for the comparison.
          auto m = base;
          selection::rasterize_shape(m, plain(s, inv), mode, 1.0f);
          for (std::uint64_t y = 0; y < 60; ++y)
            for (std::uint64_t x = 0; x < 70; ++x)
              ASSERT_TRUE(mode == 0 ? m.get(x, y) >= base.get(x, y) : m.get(x, y) <= base.get(x, y))
                  << round << " kind " << s.kind() << " inv " << inv;
        }
  }
}

TEST(Coverage, RasterShapes) {
  auto src = raster::new_mask(300, 20, 0);
  // Column 280 lies in the second tile, which starts at 256.
  src.tile_mut(1)[MaskRaster::index_in_tile(280, 5)] = 65535;
  const auto shape =
      selection::raster_shape(std::make_shared<const MaskRaster>(src), {280, 5, 281, 6});
  // When the target has the same size as the stored mask, its tiles are reused as they are and the
  // scale of 0.5 has no effect. Equal tile ids show that.
  const auto same = selection::rasterize(plain(shape), 300, 20, 0.5f);
  EXPECT_EQ(same.tile_id(0), src.tile_id(0));
  EXPECT_EQ(same.tile_id(1), src.tile_id(1));
  const auto inv = selection::rasterize(plain(shape, true), 300, 20, 1.0f);
  EXPECT_EQ(inv.get(280, 5), 0);
  EXPECT_EQ(inv.get(0, 0), 65535);
  // At half size pixel (140, 2) stands for source columns 280 and 281 and rows 4 and 5. One of
  // those four pixels is set, hence 0.25.
  const auto half = selection::rasterize(plain(shape), 150, 10, 0.5f);
  EXPECT_EQ(half.get(140, 2), num::quant16(0.25f));
}

TEST(Coverage, ScaledShapes) {
  const auto m = selection::rasterize(plain(selection::rectangle(0, 0, 20, 10)), 20, 20, 0.5f);
  EXPECT_EQ(m.get(9, 4), 65535);
  EXPECT_EQ(m.get(10, 4), 0);
  EXPECT_EQ(m.get(9, 5), 0);
}

// ---- Feathering --------------------------------------------------------------------------

TEST(Feather, PlaneRules) {
  std::vector<float> p(30 * 20, 0.0f);
  for (std::size_t y = 5; y < 15; ++y)
    for (std::size_t x = 10; x < 20; ++x) p[y * 30 + x] = 1.0f;
  auto q = p;
  selection::feather(q, 30, 20, FeatherSide::Center, 0.4f);
  EXPECT_EQ(q, p);
  // A plane with a zero side must return at once, because the span has no element to read.
  selection::feather(std::span<float>(), 0, 20, FeatherSide::Center, 8);
  for (FeatherSide side : {FeatherSide::Outside, FeatherSide::Inside, FeatherSide::Center}) {
    auto f = p;
    selection::feather(f, 30, 20, side, 6);
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (side == FeatherSide::Outside) {
        ASSERT_GE(f[i], p[i]);
      } else if (side == FeatherSide::Inside) {
        ASSERT_LE(f[i], p[i]);
      }
    }
  }
  // Nothing at or above 0.5 for Outside; nothing below 0.5 for Inside.
  const std::vector<float> low(16, 0.3f), high(16, 0.7f);
  EXPECT_EQ(selection::feather_plane(low, 4, 4, FeatherSide::Outside, 4),
            std::vector<float>(16, 0.0f));
  EXPECT_EQ(selection::feather_plane(high, 4, 4, FeatherSide::Inside, 4),
            std::vector<float>(16, 1.0f));
  // Below width 0.8 no blur runs.
  std::vector<float> dot(25, 0.0f);
  // Index 12 is the middle cell (2, 2) of the 5 x 5 plane, 13 its right neighbour and 0 the far
  // corner.
  dot[12] = 1.0f;
  const auto o = selection::feather_plane(dot, 5, 5, FeatherSide::Outside, 0.6f);
  EXPECT_FLOAT_EQ(o[12], 1.0f);
  EXPECT_FLOAT_EQ(o[13], 0.3f);
  EXPECT_FLOAT_EQ(o[0], 0.0f);
}

// For the unflagged calls the expected factors match the width divided by 16, rounded down and
// capped at 32: 31.9 gives 1, 32 gives 2, 600 gives 37 and is cut to 32. With the second argument
// set, 32 still gives 1.
TEST(Feather, ReductionFactor) {
  EXPECT_EQ(selection::feather_reduction(31.0f, false), 1u);
  EXPECT_EQ(selection::feather_reduction(31.9f, false), 1u);
  EXPECT_EQ(selection::feather_reduction(32.0f, false), 2u);
  EXPECT_EQ(selection::feather_reduction(32.0f, true), 1u);
  EXPECT_EQ(selection::feather_reduction(600.0f, false), 32u);
  EXPECT_EQ(selection::feather_reduction(1000.0f, false), 32u);
}

TEST(Feather, WidthZeroGivesTheInnerShape) {
  // The edges are fractional on purpose. The zero-width path must return the soft edge pixels
  // unchanged, not a shape cut at 0.5.
  const auto r = selection::rectangle(10.3f, 20.6f, 200.5f, 120.2f);
  const auto inner = render(plain(r), 300, 200);
  const auto f = render(plain(selection::feathered(plain(r), 0, FeatherSide::Outside)), 300, 200);
  EXPECT_EQ(differing(inner, f, 0), 0);
}

// Growing the outside of a rectangle eats into the rectangle, so it equals feathering the
// rectangle inward and inverting the result. Center is its own opposite. The width of 6 runs at
// full resolution and 40 on a reduced plane, and one step of rounding is allowed.
TEST(Feather, InvertedRectangleIsTheInverseOfTheOppositeSide) {
  const auto r = selection::rectangle(40, 30, 200, 150);
  for (float width : {6.0f, 40.0f}) {
    for (auto [side, opposite] : {std::pair{FeatherSide::Outside, FeatherSide::Inside},
                                  std::pair{FeatherSide::Center, FeatherSide::Center}}) {
      const auto inv = render(plain(selection::feathered(plain(r, true), width, side)), 260, 200);
      const auto direct =
          render(plain(selection::feathered(plain(r), width, opposite), true), 260, 200);
      EXPECT_EQ(differing(inv, direct, 1), 0) << width;
      // The feathered inverse really is the complement of the opposite feather.
      const auto plainf = render(plain(selection::feathered(plain(r), width, opposite)), 260, 200);
      int bad = 0;
      for (std::uint64_t y = 0; y < 200; ++y)
        for (std::uint64_t x = 0; x < 260; ++x)
          bad += std::abs(int(inv.get(x, y)) + int(plainf.get(x, y)) - 65535) > 1;
      EXPECT_EQ(bad, 0) << width;
    }
  }
}

TEST(Feather, SidesAndPaths) {
  const auto r = selection::rectangle(60, 50, 200, 150);
  const auto base = render(plain(r), 260, 200);
  for (float width : {8.0f, 40.0f}) {  // full-resolution path and reduced path (M = 2)
    const auto out =
        render(plain(selection::feathered(plain(r), width, FeatherSide::Outside)), 260, 200);
    const auto in =
        render(plain(selection::feathered(plain(r), width, FeatherSide::Inside)), 260, 200);
    const auto mid =
        render(plain(selection::feathered(plain(r), width, FeatherSide::Center)), 260, 200);
    for (std::uint64_t y = 0; y < 200; ++y)
      for (std::uint64_t x = 0; x < 260; ++x) {
        ASSERT_GE(out.get(x, y), base.get(x, y));
        ASSERT_LE(in.get(x, y), base.get(x, y));
      }
    // The outside feather must still show at half its width from the edge: column 56 for width 8
    // and column 40 for width 40.
    EXPECT_GT(out.get(60 - std::uint64_t(width / 2), 100), 0);
    EXPECT_LT(in.get(61, 100), 65535);
    // Pixel (130, 100) is 50 pixels from the nearest edge, beyond the reach of both widths, so it
    // stays fully selected.
    EXPECT_EQ(in.get(130, 100), 65535);
    EXPECT_NEAR(int(mid.get(59, 100)) + int(mid.get(60, 100)), 65535,
                2);  // symmetric about the edge
    EXPECT_EQ(mid.get(0, 0), 0);
  }
  // Wide Inside feathers (cells of 4 and 6 pixels) soften the edges too, more the wider they are,
  // and leave the middle of a shape large enough selected.
  const auto big = selection::rectangle(300, 200, 700, 500);
  // Carries the value at column 340 from one width to the next. The first width must bring it
  // below full, and the second must bring it lower still.
  std::uint16_t last = 65535;
  for (float width : {64.0f, 100.0f}) {
    const auto in =
        render(plain(selection::feathered(plain(big), width, FeatherSide::Inside)), 1000, 800);
    EXPECT_LT(in.get(300, 350), 4000) << width;
    EXPECT_LT(in.get(320, 350), 32768) << width;
    EXPECT_LT(in.get(340, 350), last) << width;
    EXPECT_EQ(in.get(500, 350), 65535) << width;
    last = in.get(340, 350);
  }
}

TEST(Feather, ScaleHalvesCoordinatesAndWidth) {
  const auto full =
      selection::feathered(plain(selection::rectangle(40, 60, 300, 220)), 12, FeatherSide::Center);
  const auto half =
      selection::feathered(plain(selection::rectangle(20, 30, 150, 110)), 6, FeatherSide::Center);
  // Both the coordinates and the feather width must scale. Halving is exact in binary floating
  // point, so the two masks can be compared without tolerance.
  const auto a = selection::rasterize(plain(full, true), 200, 150, 0.5f);
  const auto b = selection::rasterize(plain(half, true), 200, 150, 1.0f);
  EXPECT_EQ(differing(a, b, 0), 0);
  EXPECT_EQ(a.get(0, 0), 65535);
}

TEST(Feather, HugeAndBadWidthsStayInRange) {
  const auto r = selection::rectangle(100, 100, 150, 150);
  const float inf = std::numeric_limits<float>::infinity(),
              nan = std::numeric_limits<float>::quiet_NaN();
  // NaN and negative widths have no expected picture. The call only has to finish and keep its
  // coverage inside the image.
  for (float width : {1e30f, inf, nan, -50.0f})
    for (FeatherSide side : {FeatherSide::Outside, FeatherSide::Center, FeatherSide::Inside}) {
      const auto m = render(plain(selection::feathered(plain(r), width, side)), 300, 270);
      EXPECT_LE(raster::coverage_bounds(m).x1, 300u);
    }
  // An infinitely wide outside feather covers the whole image.
  EXPECT_EQ(render(plain(selection::feathered(plain(r), inf, FeatherSide::Outside)), 300, 270)
                .get(299, 0),
            65535);
}

TEST(Feather, TilesFarFromAnEdgeAreNotFeathered) {
  // The grid is 5 x 5 tiles, and tile 12 is at (2, 2). The single pixel sits 100 pixels in from
  // that tile's top and left, far more than a feather of width 8 can reach.
  auto inner = raster::new_mask(256 * 5, 256 * 5, 0);
  inner.tile_mut(12)[MaskRaster::index_in_tile(100, 100)] = 65535;  // the centre tile
  const auto t = selection::feather_tiles(inner, {0, 0, 1280, 1280}, FeatherSide::Center, 8);
  EXPECT_EQ(t.tiles_x, 5u);
  for (std::size_t s = 0; s < 25; ++s) {
    const std::size_t tx = s % 5, ty = s / 5;
    const bool near = tx >= 1 && tx <= 3 && ty >= 1 && ty <= 3;
    // An empty vector marks a tile that was not feathered. Tiles next to the centre are left out
    // here, since whether they are feathered depends on where the pixel lies inside its tile.
    if (!near) {
      EXPECT_TRUE(t.tiles[s].empty()) << s;
    }
  }
  EXPECT_FALSE(t.tiles[12].empty());
  EXPECT_TRUE(t.tiles[6].empty());  // within one tile, but the grown edge box does not reach it
}

// ---- Outlines ----------------------------------------------------------------------------

TEST(Outline, AllZeroAndAllOne) {
  EXPECT_TRUE(selection::outline(std::vector<float>(12, 0.0f), 4, 3, 0.25f).empty());
  // The ring runs along the image border and cuts each corner at half a pixel. It has one point
  // per border pixel side, 6 + 6 + 4 + 4 = 20, and the tolerance of 0.25 drops those in the middle
  // of a straight side, leaving two for each of the four sides.
  const auto one = selection::outline(std::vector<float>(6 * 4, 1.0f), 6, 4, 0.25f);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].size(), 8u);
  for (const auto& p : one[0]) {
    const bool on_border = p.x == 0 || p.x == 6 || p.y == 0 || p.y == 4;
    EXPECT_TRUE(on_border) << p.x << "," << p.y;
  }
  const auto& ring = one[0];
  EXPECT_NE(std::find(ring.begin(), ring.end(), selection::Point{0.5f, 0}), ring.end());
  EXPECT_NE(std::find(ring.begin(), ring.end(), selection::Point{0, 0.5f}), ring.end());
  // With tolerance 0 every edge point stays.
  EXPECT_EQ(selection::outline(std::vector<float>(6 * 4, 1.0f), 6, 4, 0.0f)[0].size(), 20u);
}

TEST(Outline, SinglePixelsAndSaddles) {
  // The pixel (1, 2) has its centre at (1.5, 2.5). The 0.5 level is crossed halfway to each
  // neighbour's centre, which gives a diamond of four points. They are looked up by value, so the
  // loop may start anywhere.
  std::vector<float> p(5 * 5, 0.0f);
  p[2 * 5 + 1] = 1.0f;
  const auto one = selection::outline(p, 5, 5, 0.25f);
  ASSERT_EQ(one.size(), 1u);
  const Path expect{{1, 2.5f}, {1.5f, 2}, {2, 2.5f}, {1.5f, 3}};
  ASSERT_EQ(one[0].size(), 4u);
  for (const auto& q : expect) EXPECT_NE(std::find(one[0].begin(), one[0].end(), q), one[0].end());
  // Two diagonal pixels: the saddle's mean is 0.5, so they join into one loop.
  p[3 * 5 + 2] = 1.0f;
  EXPECT_EQ(selection::outline(p, 5, 5, 0.0f).size(), 1u);
  // A value of exactly 0.5 counts as selected; below it as not.
  std::vector<float> h(9, 0.0f);
  h[4] = 0.5f;
  EXPECT_EQ(selection::outline(h, 3, 3, 0.0f).size(), 1u);
  h[4] = 0.49f;
  EXPECT_TRUE(selection::outline(h, 3, 3, 0.0f).empty());
}

TEST(Outline, LargeMasksAreTracedReduced) {
  auto m = raster::new_mask(4096, 1024, 0);
  // The combined tiles come back as a separate result, and the mask is traced only after they are
  // installed in it.
  auto res = raster::combine_add_subtract(m, {1024, 256, 3072, 768}, 0,
                                          [](std::uint64_t, std::uint64_t) { return 1.0f; });
  raster::install_tile_results(m, res);
  const auto paths = selection::outline_scaled(m);
  ASSERT_EQ(paths.size(), 1u);
  // The left edge falls at 512 on the reduced mask, between pixel centres 511.5 and 512.5, so
  // doubling gives exactly 1024.
  float minx = 1e9f, maxx = -1e9f;
  for (const auto& p : paths[0]) {
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
  }
  // Traced at 2048 x 512 (pixel centres at half steps there), then doubled.
  EXPECT_FLOAT_EQ(minx, 1024.0f);
  EXPECT_FLOAT_EQ(maxx, 3072.0f);
}

TEST(Outline, AntsOfPlainAndTracedShapes) {
  // A plain shape gives its own corner points without tracing a mask, and inversion does not
  // change them.
  const auto r = plain(selection::rectangle(2, 2, 8, 8), true);
  EXPECT_EQ(selection::ants(r, 20, 20), (std::vector<Path>{{{2, 2}, {8, 2}, {8, 8}, {2, 8}}}));
  const auto f =
      plain(selection::feathered(plain(selection::rectangle(4, 4, 16, 16)), 2, FeatherSide::Center),
            true);
  const auto paths = selection::ants(f, 20, 20);
  // A mask that is full at the image's border gets a ring there. Finding a single path for this
  // inverted shape means the ants follow the shape's own edge, not the inverted mask.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_GE(paths[0].size(), 4u);
}

// A point is kept when its distance from the chord, the cross product divided by the chord's
// length, exceeds the tolerance. The length is floored at 1e-6: in the last case the chord is 1e-7
// long, so (1, 0) gets 1e-7 / 1e-6 = 0.1, above 0.05.
TEST(Simplify, TiesAndTolerance) {
  auto run = [](const Path& p, float tol) {
    std::vector<std::uint8_t> keep(p.size(), 0);
    // simplify() marks only points between the two ends, so the caller has to keep the ends
    // itself.
    keep.front() = keep.back() = 1;
    selection::simplify(p, keep, 0, p.size() - 1, tol);
    return keep;
  };
  EXPECT_EQ(run({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0.1f),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
  // A distance equal to the tolerance is dropped: the middle point lies exactly 1 from the chord,
  // and only 1.01 in the next case is enough to keep it.
  EXPECT_EQ(run({{0, 0}, {2, 1}, {4, 0}}, 1.0f), (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(run({{0, 0}, {2, 1.01f}, {4, 0}}, 1.0f), (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(run({{0, 0}, {1, 1}, {3, 1}, {4, 0}}, 2.0f), (std::vector<std::uint8_t>{1, 0, 0, 1}));
  EXPECT_EQ(run({{0, 0}, {1, 1}, {3, 1}, {4, 0}}, 0.5f)[1],
            1);  // equal distances: the lower index first
  // Ends that coincide give a zero chord: every cross product is 0, so nothing is kept however
  // far the points lie from the start.
  EXPECT_EQ(run({{0, 0}, {0, 1e-5f}, {0, 0}}, 1.0f), (std::vector<std::uint8_t>{1, 0, 1}));
  // A closed ring passed in whole therefore collapses to its two equal ends. It has to be split at
  // two distinct points if its form is to survive.
  EXPECT_EQ(run({{3, 3}, {40, 3}, {40, 50}, {3, 50}, {3, 3}}, 1.0f),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));
  // Ends closer than the floor divide by 1e-6: a point a little off their tiny chord is kept.
  EXPECT_EQ(run({{0, 0}, {1, 0}, {0, 1e-7f}}, 0.05f), (std::vector<std::uint8_t>{1, 1, 1}));
}

// ---- Masks as selections -----------------------------------------------------------------

TEST(FromMask, BoundsOrNothing) {
  // The cut lies between 131 and 132. A mask whose pixels all stay at 131 or lower counts as no
  // selection at all.
  EXPECT_FALSE(selection::from_mask(raster::new_mask(50, 40, 131)));
  auto m = raster::new_mask(600, 300, 0);
  // Tile 2 starts at column 512. The single pixel gives half-open bounds, so the far corner is one
  // past it at (521, 31).
  m.tile_mut(2)[MaskRaster::index_in_tile(520, 30)] = 132;
  const auto r = selection::from_mask(m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bounds, (Bounds{520, 30, 521, 31}));
  // The two empty tiles share one id, so keeping the mask as a shape does not give each blank tile
  // storage of its own.
  EXPECT_EQ(r->mask->tile_id(0), r->mask->tile_id(1));
}

}  // namespace

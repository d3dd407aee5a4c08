// The quick-selection brush on its grid: the grid's scale, beta, the seeds under the brush disc,
// the grouping of seeds into cut boxes, and the two 3 by 3 passes it shares.
#include "select/quickselect.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using quickselect::Colour;
using quickselect::QuickSelect;

QuickSelect blank(std::uint64_t w, std::uint64_t h, float radius, float scale = 1.0f) {
  QuickSelect q;
  q.width = w;
  q.height = h;
  q.colours.assign(w * h, {0.5f, 0.5f, 0.5f});
  q.labels.assign(w * h, 0);
  q.initial = q.labels;
  q.seeded.assign(w * h, 0);
  q.scale = scale;
  q.radius = radius;
  return q;
}

TEST(QuickSelect, GridScale) {
  struct Case {
    float radius;
    std::uint64_t w, h;
    float scale;
  };
  const Case cases[] = {
      {200.0f, 300, 200, 0.24f},              // a large brush on a small photo
      {5.0f, 6000, 4000, 2048.0f / 6000.0f},  // a small brush on a large one
      {0.1f, 40, 30, 1.0f},                   // never enlarged
      {10.0f, 0, 0, 1.0f},                    // sides taken as at least 1
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(quickselect::grid_scale(c.radius, c.w, c.h), c.scale) << c.radius;
  // Brush 400 on 300 x 200: 72 x 48 cells, a radius of 48 cells.
  const float s = quickselect::grid_scale(200.0f, 300, 200);
  EXPECT_EQ(std::round(300 * s), 72.0f);
  EXPECT_EQ(std::round(200 * s), 48.0f);
  EXPECT_FLOAT_EQ(200.0f * s, 48.0f);
}

TEST(QuickSelect, Beta) {
  // Pairs (0,1) and (2,3) on rows 0 and 2 count; row 1 and the last odd column do not.
  std::vector<Colour> c(5 * 3, {0, 0, 0});
  c[1] = {0.2f, 0, 0};          // row 0: 0.04 and 0
  c[2 * 5 + 3] = {0, 0.2f, 0};  // row 2: 0 and 0.04
  c[1 * 5 + 1] = {1, 1, 1};     // row 1: ignored
  c[4] = {1, 1, 1};             // column 4 has no partner
  EXPECT_FLOAT_EQ(quickselect::beta(c, 5, 3), 1.0f / (2.0f * 0.02f));
  const std::vector<Colour> column(4, {0.3f, 0.1f, 0.9f});
  EXPECT_EQ(quickselect::beta(column, 1, 4), 50.0f);
  EXPECT_FLOAT_EQ(quickselect::beta(std::vector<Colour>(4, {0.3f, 0.3f, 0.3f}), 2, 2),
                  1.0f / 0.000002f);
}

TEST(QuickSelect, SmoothColoursAndBoxBlur) {
  const std::vector<Colour> flat(4 * 3, {0.25f, 0.5f, 0.75f});
  EXPECT_EQ(quickselect::colour_plane(flat, 4, 3), flat);
  std::vector<Colour> c(4 * 3, {0, 0, 0});
  c[0] = {4, 8, 12};
  const auto s = quickselect::colour_plane(c, 4, 3);
  EXPECT_EQ(s[0], (Colour{1, 2, 3}));                // a corner: four cells
  EXPECT_EQ(s[1], (Colour{4.0f / 6, 8.0f / 6, 2}));  // an edge: six
  EXPECT_EQ(s[1 * 4 + 1], (Colour{4.0f / 9, 8.0f / 9, 12.0f / 9}));

  EXPECT_EQ(quickselect::box3(std::vector<float>(12, 0.7f), 4, 3), std::vector<float>(12, 0.7f));
  // The edge cell stands in for its missing neighbour: weight 2 of 3 at the border.
  EXPECT_EQ(quickselect::box3(std::vector<float>{3, 0, 0}, 3, 1), (std::vector<float>{2, 1, 0}));
  std::vector<float> spot(9, 0.0f);
  spot[0] = 9.0f;
  const auto b = quickselect::box3(spot, 3, 3);
  EXPECT_FLOAT_EQ(b[0], 4.0f);
  EXPECT_FLOAT_EQ(b[4], 1.0f);
  EXPECT_FLOAT_EQ(b[8], 0.0f);
}

TEST(QuickSelect, SeedsUnderTheDisc) {
  QuickSelect q = blank(10, 10, 2.0f, 0.5f);
  q.paint_seeds(10.0f, 10.0f);  // (5, 5) in cells
  // Centres within 2 cells: three per quadrant, queued row by row.
  const std::vector<std::uint64_t> disc{34, 35, 43, 44, 45, 46, 53, 54, 55, 56, 64, 65};
  EXPECT_EQ(q.pending, disc);
  for (const auto i : disc) EXPECT_EQ(q.labels[i] + q.seeded[i], 2) << i;
  EXPECT_TRUE(q.run_cuts());
  EXPECT_TRUE(q.pending.empty());
  // Going over the same cells again queues nothing and runs no cut.
  q.paint_seeds(10.0f, 10.0f);
  EXPECT_TRUE(q.pending.empty());
  EXPECT_FALSE(q.run_cuts());

  // A disc too small for any centre seeds the cell under the point; off the grid, nothing.
  QuickSelect tiny = blank(10, 10, 0.3f);
  tiny.label = 0;
  tiny.labels.assign(100, 1);
  tiny.paint_seeds(2.9f, 2.9f);
  EXPECT_EQ(tiny.pending, (std::vector<std::uint64_t>{22}));
  EXPECT_EQ(tiny.labels[22], 0);
  for (const float p : {-3.0f, 12.0f, NAN, 1e30f}) {
    tiny.paint_seeds(p, p);
    EXPECT_EQ(tiny.pending.size(), 1u) << p;
  }
}

TEST(QuickSelect, SeedsGroupIntoBoxesInPaintingOrder) {
  // Radius 4: limit 4, margin 6, boxes at most 384 cells a side before the margin.
  const auto cell = [](std::uint64_t x, std::uint64_t y, std::uint64_t w) { return y * w + x; };
  const std::vector<std::uint64_t> row{cell(0, 5, 2000), cell(100, 5, 2000), cell(383, 5, 2000),
                                       cell(384, 5, 2000), cell(1000, 5, 2000)};
  EXPECT_EQ(quickselect::cut_boxes(row, 2000, 10, 4.0f),
            (std::vector<graphcut::Box>{{0, 0, 390, 10}, {378, 0, 391, 10}, {994, 0, 1007, 10}}));
  const std::vector<std::uint64_t> column{cell(5, 0, 10), cell(5, 500, 10)};
  EXPECT_EQ(quickselect::cut_boxes(column, 10, 2000, 4.0f),
            (std::vector<graphcut::Box>{{0, 0, 10, 7}, {0, 494, 10, 507}}));
  // A large brush widens the largest side: radius 120 gives h = 108, sides up to 440.
  const std::vector<std::uint64_t> wide{cell(0, 0, 1000), cell(439, 0, 1000)};
  EXPECT_EQ(quickselect::cut_boxes(wide, 1000, 1, 120.0f).size(), 1u);
  EXPECT_TRUE(quickselect::cut_boxes({}, 10, 10, 4.0f).empty());
}

TEST(QuickSelect, StrokeSelectsTheRegionItPaints) {
  // A dark disc on a bright grid: painting its middle selects it and stops at its edge.
  QuickSelect q = blank(40, 40, 3.0f);
  for (std::uint64_t y = 0; y < 40; ++y)
    for (std::uint64_t x = 0; x < 40; ++x) {
      const float dx = static_cast<float>(x) - 20.0f, dy = static_cast<float>(y) - 20.0f;
      if (dx * dx + dy * dy <= 36.0f) q.colours[y * 40 + x] = {0.05f, 0.1f, 0.1f};
    }
  q.colours = quickselect::colour_plane(q.colours, 40, 40);
  q.beta = quickselect::beta(q.colours, 40, 40);
  q.paint_seeds(20.5f, 20.5f);
  EXPECT_TRUE(q.run_cuts());
  EXPECT_EQ(q.labels[20 * 40 + 20], 1);
  EXPECT_EQ(q.labels[20 * 40 + 24], 1);  // inside the dark disc, beyond the brush
  EXPECT_EQ(q.labels[20 * 40 + 28], 0);  // bright
  EXPECT_EQ(q.labels[0], 0);
}

TEST(QuickSelect, EachCutStartsFromTheLastOneWithTheSameCells) {
  // Strokes of dabs on a picture of soft blobs and noise, each dab cut on its own as a drag at
  // an ordinary pace asks: cuts that start from the last cut's flow label each step as cuts from
  // nothing do. A long stroke whose dabs one cut takes in several boxes, one that leaves the
  // last box behind and comes back, and one that takes cells away from a selection.
  struct Case {
    const char* name;
    std::vector<std::array<float, 2>> dabs;
    float radius;
    std::uint8_t label;
    std::size_t dabs_a_cut;
  };
  const Case cases[] = {
      {"a drag across the picture",
       {{20, 60}, {26, 62}, {32, 64}, {38, 66}, {44, 64}, {50, 60}},
       6.0f,
       1,
       1},
      {"several boxes a cut", {{10, 20}, {60, 20}, {110, 20}, {110, 70}, {60, 100}}, 4.0f, 1, 2},
      {"away and back", {{20, 20}, {100, 100}, {24, 22}, {104, 98}}, 5.0f, 1, 1},
      {"taking cells away", {{40, 40}, {46, 44}, {52, 48}, {58, 52}}, 6.0f, 0, 1},
  };
  std::uint32_t state = 12345;
  const auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (const Case& c : cases) {
    QuickSelect q = blank(128, 120, c.radius);
    for (std::uint64_t y = 0; y < 120; ++y)
      for (std::uint64_t x = 0; x < 128; ++x) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float blob = std::sin(fx * 0.11f) * std::cos(fy * 0.07f);
        q.colours[y * 128 + x] = {0.5f + 0.4f * blob + 0.05f * noise(), 0.4f + 0.1f * noise(),
                                  0.5f - 0.3f * blob + 0.05f * noise()};
      }
    q.colours = quickselect::colour_plane(q.colours, 128, 120);
    q.beta = quickselect::beta(q.colours, 128, 120);
    q.label = c.label;
    if (c.label == 0)  // a selection to take from: the left half
      for (std::uint64_t y = 0; y < 120; ++y)
        for (std::uint64_t x = 0; x < 64; ++x) q.labels[y * 128 + x] = 1;
    QuickSelect cold = q;
    for (std::size_t i = 0; i < c.dabs.size(); ++i) {
      q.paint_seeds(c.dabs[i][0], c.dabs[i][1]);
      cold.paint_seeds(c.dabs[i][0], c.dabs[i][1]);
      if ((i + 1) % c.dabs_a_cut != 0 && i + 1 < c.dabs.size()) continue;
      q.run_cuts();
      cold.residual = {};
      cold.run_cuts();
      ASSERT_EQ(q.labels, cold.labels) << c.name << ", after dab " << i;
    }
  }
}

TEST(QuickSelect, ExtremeRadiiCutTheWholeGridWithoutOverflow) {
  // A settings file or a caller may hand any float: a radius past the grid cuts the whole grid,
  // NaN acts as the smallest brush, and neither may overflow the boxes' integer sides.
  for (const float radius : {1e30f, INFINITY, NAN, -5.0f}) {
    QuickSelect q = blank(24, 16, radius);
    q.paint_seeds(12.5f, 8.5f);
    EXPECT_TRUE(q.run_cuts()) << radius;
    const auto boxes =
        quickselect::cut_boxes(std::vector<std::uint64_t>{8 * 24 + 12}, 24, 16, radius);
    ASSERT_EQ(boxes.size(), 1u) << radius;
    EXPECT_LE(boxes[0].x1, 24u);
    EXPECT_LE(boxes[0].y1, 16u);
    const float scale = quickselect::grid_scale(radius, 6000, 4000);
    EXPECT_TRUE(scale > 0.0f && scale <= 1.0f) << radius << " gives " << scale;
  }
  EXPECT_EQ(quickselect::cut_boxes(std::vector<std::uint64_t>{0}, 24, 16, 1e30f).front(),
            (graphcut::Box{0, 0, 24, 16}));
}

}  // namespace

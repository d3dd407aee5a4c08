#include "liquify/brush.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "job.hpp"

namespace liquify_brush_test {
namespace {

using liquify::Mode;

std::array<float, 2> at(const liquify::Field& f, std::uint64_t x, std::uint64_t y) {
  return f.vectors[y * f.width + x];
}

TEST(LiquifyDab, ModesAtAPointOfAnUntouchedField) {
  // Strength 1, radius 8, centre (20, 20): the pixel r/2 to the right has w = 0.5625.
  const float r = 8.0f, w = 0.5625f, L = 4.0f;
  struct Case {
    Mode mode;
    float dx, dy;
    std::array<float, 2> right;  // the vector of pixel (24, 20)
  };
  const float t = 0.06f * w;
  const Case cases[] = {
      {Mode::Push, 10.0f, 0.0f, {-w * 10.0f, 0.0f}},
      {Mode::Bloat, 0, 0, {-t * L, 0.0f}},
      {Mode::Pucker, 0, 0, {t * L, 0.0f}},
      {Mode::TwirlCw, 0, 0, {L * std::cos(-t) - L, L * std::sin(-t)}},
      {Mode::TwirlCcw, 0, 0, {L * std::cos(t) - L, L * std::sin(t)}},
      {Mode::Reconstruct, 0, 0, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    auto f = liquify::new_field(40, 40);
    const auto rect = liquify::dab(f, c.mode, 20.0f, 20.0f, c.dx, c.dy, r, 1.0f);
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, (raster::Rect{12, 12, 28, 28}));
    EXPECT_NEAR(at(f, 24, 20)[0], c.right[0], 1e-5f) << static_cast<int>(c.mode);
    EXPECT_NEAR(at(f, 24, 20)[1], c.right[1], 1e-5f) << static_cast<int>(c.mode);
    if (c.mode != Mode::Push) {
      EXPECT_EQ(at(f, 20, 20), (std::array<float, 2>{0, 0}));
    }
    EXPECT_EQ(at(f, 28, 20), (std::array<float, 2>{0, 0}));  // on the rim: untouched
  }
  EXPECT_EQ(liquify::mode_of(9), Mode::Reconstruct);
}

TEST(LiquifyDab, ReadsTheFieldAsItWasAndReconstructShrinksTowardsZero) {
  auto f = liquify::new_field(30, 30);
  for (auto& v : f.vectors) v = {2.0f, -1.0f};
  // A push on a uniform field composes with the field: every changed vector is (q - p) + v.
  liquify::dab(f, Mode::Push, 15.0f, 15.0f, 3.0f, 0.0f, 6.0f, 1.0f);
  EXPECT_NEAR(at(f, 15, 15)[0], -3.0f + 2.0f, 1e-6f);
  EXPECT_NEAR(at(f, 15, 15)[1], -1.0f, 1e-6f);
  auto g = liquify::new_field(30, 30);
  g.vectors[15 * 30 + 15] = {1.0f, 1.0f};
  for (int i = 0; i < 50; ++i) liquify::dab(g, Mode::Reconstruct, 15.0f, 15.0f, 0, 0, 6.0f, 1.0f);
  EXPECT_GT(at(g, 15, 15)[0], 0.0f);
  EXPECT_NEAR(at(g, 15, 15)[0], std::pow(0.88f, 50.0f), 1e-5f);
  // A circle off the field misses; one that reaches in changes what is inside.
  EXPECT_FALSE(liquify::dab(g, Mode::Bloat, -20.0f, 5.0f, 0, 0, 6.0f, 1.0f));
  const auto edge = liquify::dab(g, Mode::Bloat, -2.0f, 5.0f, 0, 0, 6.0f, 1.0f);
  ASSERT_TRUE(edge);
  EXPECT_EQ(*edge, (raster::Rect{0, 0, 4, 11}));
  EXPECT_FALSE(liquify::dab(g, Mode::Bloat, NAN, 5.0f, 0, 0, 6.0f, 1.0f));
}

TEST(LiquifyStroke, PushWaitsForOneSpacingThenEndsAtThePointer) {
  auto f = liquify::new_field(100, 60);
  std::optional<liquify::SavedRows> pending;
  std::array<float, 2> last{20.0f, 30.0f};
  liquify::StrokeFrame fr{22.0f, 30.0f, 20.0f, Mode::Push, 0.5f, 0.016f};  // spacing 4
  EXPECT_FALSE(liquify::stroke_frame(f, pending, last, fr));
  EXPECT_EQ(last, (std::array<float, 2>{20.0f, 30.0f}));
  EXPECT_FALSE(pending);
  fr.x = 60.0f;  // 40 in one frame: ten dabs of a tenth each, the last at the pointer
  const auto changed = liquify::stroke_frame(f, pending, last, fr);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (raster::Rect{4, 10, 80, 50}));
  EXPECT_EQ(last, (std::array<float, 2>{60.0f, 30.0f}));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->rect, (raster::Rect{4, 10, 81, 51}));  // one wider than the dabs
  for (const auto& v : pending->values) ASSERT_EQ(v, (std::array<float, 2>{0, 0}));

  // Held still, the other modes keep acting at pressure x 30 x dt.
  EXPECT_FLOAT_EQ(liquify::held_strength(0.5f, 1.0f / 60.0f), 0.25f);
  EXPECT_FLOAT_EQ(liquify::held_strength(0.5f, 0.0f), 0.075f);
  EXPECT_FLOAT_EQ(liquify::held_strength(1.0f, 1.0f), 1.0f);
  EXPECT_EQ(liquify::held_strength(NAN, 0.02f), 0.0f);
  auto g = liquify::new_field(100, 60);
  std::optional<liquify::SavedRows> p2;
  std::array<float, 2> l2{50.0f, 30.0f};
  const liquify::StrokeFrame bloat{50.0f, 30.0f, 10.0f, Mode::Bloat, 0.5f, 0.016f};
  ASSERT_TRUE(liquify::stroke_frame(g, p2, l2, bloat));
  const float once = at(g, 55, 30)[0];
  ASSERT_TRUE(liquify::stroke_frame(g, p2, l2, bloat));
  EXPECT_LT(at(g, 55, 30)[0], once);  // bloated further
}

TEST(LiquifyUndo, SavedRowsGrowAndPutTheFieldBack) {
  auto f = liquify::new_field(50, 40);
  const auto before = f.vectors;
  std::optional<liquify::SavedRows> pending;
  std::array<float, 2> last{10.0f, 10.0f};
  for (float x : {16.0f, 24.0f, 32.0f, 40.0f})
    liquify::stroke_frame(f, pending, last, {x, 10.0f + x / 2, 6.0f, Mode::Push, 1.0f, 0.02f});
  ASSERT_TRUE(pending);
  ASSERT_NE(f.vectors, before);
  liquify::restore_rows(f, *pending);
  EXPECT_EQ(f.vectors, before);

  // Restore all is one record; undoing it brings the whole deformation back.
  liquify::dab(f, Mode::Bloat, 25.0f, 20.0f, 0, 0, 5.0f, 1.0f);
  const auto bent = f.vectors;
  const auto all = liquify::restore_all(f);
  EXPECT_EQ(all.rect, (raster::Rect{20, 15, 31, 26}));
  EXPECT_EQ(f.vectors, before);
  liquify::restore_rows(f, all);
  EXPECT_EQ(f.vectors, bent);
  auto zero = liquify::new_field(5, 5);
  EXPECT_TRUE(liquify::restore_all(zero).rect.empty());

  // At most 30 records; past the byte limit the oldest go, the newest always stays.
  std::vector<liquify::SavedRows> undo(31, liquify::save_rows(f, {0, 0, 10, 10}));
  undo.back().rect = {1, 1, 2, 2};
  liquify::trim_undo(undo);
  EXPECT_EQ(undo.size(), 30u);
  EXPECT_EQ(undo.back().rect, (raster::Rect{1, 1, 2, 2}));
  liquify::trim_undo(undo, 100);
  EXPECT_EQ(undo.size(), 1u);
}

TEST(LiquifyOnScreen, RendersTheRectangleAndKeepsChannelsAndSelection) {
  auto source = raster::new_rgba16(40, 40, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < 40; ++y)
    for (std::uint64_t x = 0; x < 40; ++x)
      source.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x * 1000), static_cast<std::uint16_t>(y * 1000), 700, 65535};
  auto f = liquify::new_field(40, 40);
  f.vectors[20 * 40 + 20] = {2.0f, 0.0f};
  f.vectors[20 * 40 + 21] = {100.0f, 0.0f};  // past the edge: the last pixel's centre
  struct Case {
    std::array<bool, 3> channels;
    bool half_selected;
    raster::Rgba16 at20;
  };
  const Case cases[] = {
      {{true, true, true}, false, {22000, 20000, 700, 65535}},
      {{false, true, false}, false, {20000, 20000, 700, 65535}},  // x moved, red not taken
      {{true, true, true}, true, {21000, 20000, 700, 65535}},     // half the way
  };
  for (const Case& c : cases) {
    auto out = source;
    // A brush-sized rectangle is drawn on the calling thread (the interface thread's frame):
    // the pool is not woken for it.
    const std::uint64_t loops = job::loops_started_here();
    liquify::render_rect(f, source, out, {0, 0, 40, 40});
    EXPECT_EQ(out.get(21, 20)[0], 39000);
    std::optional<raster::MaskRaster> sel;
    if (c.half_selected) sel = raster::new_mask(40, 40, 32768);
    liquify::mix_preview(source, out, {0, 0, 40, 40}, sel ? &*sel : nullptr, c.channels);
    EXPECT_EQ(job::loops_started_here(), loops);
    EXPECT_NEAR(out.get(20, 20)[0], c.at20[0], 1);
    EXPECT_EQ(out.get(20, 20)[1], c.at20[1]);
    EXPECT_EQ(out.get(5, 5), source.get(5, 5));
  }
}

}  // namespace
}  // namespace liquify_brush_test

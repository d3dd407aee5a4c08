#include "canvas/overlays.hpp"

#include <gtest/gtest.h>

namespace {

using canvas::Ring;

TEST(ToolCursor, RadiusSignAndHardnessCircle) {
  struct Case {
    Ring ring;
    float size, hardness, liquify, zoom;
    bool alt;
    float radius;
    std::optional<float> inner;
    std::optional<std::string_view> sign;
  };
  const Case cases[] = {
      // The minimum radius, and no inner circle for a brush 0.5 points across.
      {Ring::Paint, 1, 0.0f, 200, 1.0f, false, 1.5f, std::nullopt, std::nullopt},
      {Ring::Paint, 100, 0.0f, 200, 0.1f, false, 5.0f, std::nullopt, std::nullopt},
      {Ring::Paint, 100, 0.0f, 200, 0.2f, false, 10.0f, 0.5f, std::nullopt},
      {Ring::Paint, 100, 0.96f, 200, 1.0f, false, 50.0f, std::nullopt, std::nullopt},
      {Ring::Paint, 100, 0.5f, 200, 1.0f, false, 50.0f, 25.0f, std::nullopt},
      // The selection brushes show their mode; the liquify ring follows its own size.
      {Ring::Select, 40, 0.2f, 200, 1.0f, false, 20.0f, std::nullopt, "+"},
      {Ring::Select, 40, 0.2f, 200, 1.0f, true, 20.0f, std::nullopt, "\u2212"},
      {Ring::Liquify, 40, 0.2f, 300, 0.5f, false, 75.0f, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = canvas::tool_cursor(c.ring, c.size, c.hardness, c.liquify, c.zoom, c.alt);
    ASSERT_TRUE(got);
    EXPECT_FLOAT_EQ(got->radius, c.radius);
    EXPECT_EQ(got->hardness, c.inner);
    EXPECT_EQ(got->sign, c.sign);
  }
  EXPECT_FALSE(canvas::tool_cursor(Ring::None, 60, 0.5f, 200, 1.0f, false));
}

TEST(SizingPreview, RingLabelAndPlacement) {
  // Hardness 0.96: the preview draws its inner ring (below 0.98) where the cursor would not.
  auto r = canvas::sizing_ring(true, 2.0f, 100.0f, 100.0f, 0.96f, "Size", "Hardness");
  EXPECT_FLOAT_EQ(r.radius, 100.0f);
  ASSERT_TRUE(r.inner);
  EXPECT_FLOAT_EQ(*r.inner, 96.0f);
  EXPECT_EQ(r.label, "Size 100 px  \u00b7  Hardness 96 %");
  // Fully hard: the disc fills the ring and no inner ring.
  r = canvas::sizing_ring(true, 1.0f, 50.0f, 50.0f, 1.0f, "Size", "Hardness");
  EXPECT_FLOAT_EQ(*r.hardness_disc, r.radius);
  EXPECT_FALSE(r.inner);
  // Quick selection: the size alone.
  r = canvas::sizing_ring(false, 1.0f, 50.0f, 50.0f, 1.0f, "Size", "Hardness");
  EXPECT_EQ(r.label, "Size 50 px");
  EXPECT_FALSE(r.hardness_disc);
  // Near the bottom the label moves above the ring.
  EXPECT_FLOAT_EQ(canvas::sizing_label_top(100, 20, 10, 500), 138.0f);
  EXPECT_FLOAT_EQ(canvas::sizing_label_top(480, 20, 10, 500), 422.0f);
  EXPECT_EQ(canvas::unit_label(1), "cm");
  EXPECT_EQ(canvas::unit_label(2), "in");
  EXPECT_EQ(canvas::unit_label(0), "px");
}

}  // namespace

#include "dialogs/perspui.hpp"

#include <gtest/gtest.h>

#include "raster/build.hpp"

namespace {

using perspective::Guide;
using perspective::Settings;

TEST(PerspectiveGuides, IdentityPointsAndListing) {
  const Settings neutral;
  const auto corner = perspui::image_to_guide_point(4000, 3000, neutral, 0.0f, 0.0f);
  ASSERT_TRUE(corner);
  EXPECT_NEAR((*corner)[0], -0.8, 1e-9);
  EXPECT_NEAR((*corner)[1], -0.6, 1e-9);
  const auto centre = perspui::image_to_guide_point(4000, 3000, neutral, 2000.0f, 1500.0f);
  EXPECT_NEAR((*centre)[0], 0.0, 1e-12);
  // Two guides list four ends in order, mapped onto the screen.
  const std::vector<Guide> guides{{-0.8, -0.6, 0.0, 0.0}, {0.1, 0.1, 0.2, 0.2}};
  const auto ends = perspui::guide_ends(guides, neutral, 4000, 3000, {{10.0f, 20.0f}, 0.5f});
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(ends[0].guide, 0u);
  EXPECT_EQ(ends[1].end, 1);
  EXPECT_EQ(ends[2].guide, 1u);
  EXPECT_NEAR(ends[0].screen[0], 10.0f, 1e-3);
  EXPECT_NEAR(ends[1].screen[1], 20.0f + 750.0f, 1e-3);
}

TEST(PerspectiveGuides, FifthGuideDropsTheFirst) {
  std::vector<Guide> guides{{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}};
  EXPECT_EQ(perspui::drop_oldest_guide(guides).x0, 1.0);
  ASSERT_EQ(guides.size(), 3u);
  EXPECT_EQ(guides[0].x0, 2.0);
  EXPECT_EQ(guides[2].x0, 4.0);
}

TEST(PerspectivePanel, FormatsGridAndReset) {
  EXPECT_EQ(perspui::fmt_signed_degrees(-1.5f), "\u22121.50\u00b0");
  EXPECT_EQ(perspui::fmt_signed_tenths(0.0f), "+0.0");
  EXPECT_EQ(perspui::grid_lines(0.0f, 1200.0f, 100.0f).size(), 11u);
  EXPECT_EQ(perspui::grid_lines(0.0f, 800.0f, 100.0f).size(), 7u);
  app::PerspectiveSession s;
  s.mode = perspective::Mode::Guided;
  s.guides = {{0, 0, 1, 1}};
  s.settings.fill = 0;
  s.settings.scale = 120;
  s.no_lines = true;
  perspui::reset(s);
  EXPECT_EQ(s.mode, perspective::Mode::Off);
  EXPECT_TRUE(s.guides.empty());
  EXPECT_EQ(s.settings, Settings{});
  EXPECT_FALSE(s.no_lines);
}

TEST(PerspectivePanel, LineModesFindLinesOnceAndSayWhenThereAreNone) {
  app::PerspectiveSession s;
  s.source = raster::new_rgba(120, 80, {0.5f, 0.5f, 0.5f, 1.0f});
  s.mode = perspective::Mode::Auto;
  perspui::refit(s);
  ASSERT_TRUE(s.lines);
  EXPECT_TRUE(s.lines->empty());
  EXPECT_TRUE(s.no_lines);
  s.mode = perspective::Mode::Off;
  perspui::refit(s);
  EXPECT_FALSE(s.no_lines);
  // Guided fits the guides, and never looks for lines.
  app::PerspectiveSession g;
  g.mode = perspective::Mode::Guided;
  g.guides = {{-0.3, -0.4, -0.28, 0.4}};
  perspui::refit(g);
  EXPECT_FALSE(g.lines);
  EXPECT_NE(g.settings.roll, 0.0);
}

}  // namespace

#include "library/library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Drag = shell::Frame::DragEvent;

TEST(WelcomeCard, WidthFollowsThePanel) {
  struct Case {
    float panel_w, card_w;
  };
  for (const Case c : {Case{400, 352}, Case{1200, 480}, Case{528, 480}, Case{500, 452}}) {
    const canvas::Rect r = library_ui::card_rect({100, 50, 100 + c.panel_w, 650});
    EXPECT_FLOAT_EQ(r.width(), c.card_w) << c.panel_w;
    EXPECT_FLOAT_EQ(r.height(), 300.0f);
    EXPECT_FLOAT_EQ(r.centre().x, 100 + c.panel_w / 2) << c.panel_w;
    EXPECT_FLOAT_EQ(r.y0, 200.0f);  // 150 above the panel's centre
  }
}

TEST(WelcomeCard, ButtonRowStartsAtTheMiddleThenCentres) {
  EXPECT_FLOAT_EQ(library_ui::row_lead(400, std::nullopt), 200);
  EXPECT_FLOAT_EQ(library_ui::row_lead(400, 250.0f), 75);
  EXPECT_FLOAT_EQ(library_ui::row_lead(400, 500.0f), 0);  // wider than the column
  // On a 1/32-point grid.
  EXPECT_FLOAT_EQ(library_ui::row_lead(400.02f, 250.0f), 75);
  EXPECT_FLOAT_EQ(library_ui::row_lead(400.0625f, 250.0f), 75.03125f);
}

TEST(WelcomeCard, DashesRunOnAroundCorners) {
  // A 20-point square: 80 points of outline, periods of 14: five whole dashes and 8 of the
  // remaining 10 points.
  const canvas::Vec2 sq[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
  const auto d = library_ui::dashes(sq, 8, 6);
  float total = 0;
  for (const auto& [a, b] : d) total += std::hypot(b.x - a.x, b.y - a.y);
  EXPECT_NEAR(total, 48.0f, 1e-4f);
  // The second dash starts at 14 and turns the first corner: 6 points, then 2 down the side.
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(d[1].first, (canvas::Vec2{14, 0}));
  EXPECT_EQ(d[1].second, (canvas::Vec2{20, 0}));
  EXPECT_EQ(d[2].first, (canvas::Vec2{20, 0}));
  EXPECT_EQ(d[2].second, (canvas::Vec2{20, 2}));
}

TEST(WelcomeCard, DropFillIsTheLinearAccentAtSixPercent) {
  // (240, 166, 58) decoded to linear light (0.871, 0.381, 0.0423), times 0.06, encoded again:
  // 0.2535, 0.1636, 0.0328 of 255; alpha 0.06 of 255.
  const auto f = library_ui::drop_fill();
  EXPECT_EQ(f[0], 65);
  EXPECT_EQ(f[1], 42);
  EXPECT_EQ(f[2], 8);
  EXPECT_EQ(f[3], 15);
}

TEST(DropWatch, FilesOverTheWindow) {
  struct Case {
    const char* what;
    std::vector<std::vector<Drag>> frames;
    std::vector<bool> over;
  };
  const Case cases[] = {
      {"nothing dragged", {{}, {}}, {false, false}},
      {"a drag that lasts",
       {{Drag::Begin}, {}, {}, {Drag::Complete}, {}},
       {true, true, true, true, false}},
      // The window system reports some drags only at the drop: the frame still sees it.
      {"begun and dropped between two frames", {{Drag::Begin, Drag::Complete}, {}}, {true, false}},
      {"a second drag right after the first",
       {{Drag::Begin}, {Drag::Complete, Drag::Begin}, {}},
       {true, true, true}},
  };
  for (const Case& c : cases) {
    library_ui::DropWatch w;
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(w.frame(c.frames[i]), c.over[i]) << c.what << ", frame " << i;
  }
}

}  // namespace

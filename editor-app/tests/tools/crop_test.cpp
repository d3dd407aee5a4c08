#include "tools/crop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "fixture.hpp"

namespace crop_tool_test {

using crop::CropBox;
using crop::Drag;
using settings::CropRatio;

constexpr float DEG = std::numbers::pi_v<float> / 180.0f;

CropBox made(std::uint64_t w, std::uint64_t h, CropRatio r = {}) {
  CropBox b;
  crop::set_up(b, w, h, r);
  return b;
}

TEST(CropFrame, FirstFrameByRatio) {
  const struct {
    CropRatio ratio;
    float w, h;
  } cases[] = {{CropRatio{}, 6000, 4000},
               {CropRatio{CropRatio::Kind::Original, 0, 0}, 6000, 4000},
               {CropRatio::fixed(1, 1), 4000, 4000},
               {CropRatio::fixed(1, 0), 4000, 4000}};
  for (const auto& k : cases) {
    const CropBox b = made(6000, 4000, k.ratio);
    EXPECT_EQ(b.size, (crop::Point{k.w, k.h}));
    EXPECT_EQ(b.centre, (crop::Point{3000, 2000}));
    EXPECT_TRUE(b.untouched);
    EXPECT_EQ(b.line_state, 0);
  }
}

TEST(CropFrame, HitTestTakesTheFirstHandleInReach) {
  const CropBox b = made(200, 100);
  const crop::View v{{0, 0}, 1.0f};
  // 10 points from the top-left corner and from the top edge's handle: the corner comes first.
  EXPECT_EQ(crop::hit_test(b, v, {10, 0}), (crop::Hit{Drag::Handle, -1, -1}));
  EXPECT_EQ(crop::hit_test(b, v, {100, 8}), (crop::Hit{Drag::Handle, 0, -1}));
  EXPECT_EQ(crop::hit_test(b, v, {60, 50}), (crop::Hit{Drag::Move, 0, 0}));
  EXPECT_EQ(crop::hit_test(b, v, {250, 50}), (crop::Hit{Drag::Rotate, 0, 0}));
  // A frame under 36 points on screen moves when pressed inside, even on a handle.
  const crop::View far{{0, 0}, 0.1f};
  EXPECT_EQ(crop::hit_test(b, far, {1, 1}), (crop::Hit{Drag::Move, 0, 0}));
}

// The shade reaches 20000 points out along both of the frame's axes, whatever its shape: a frame
// 0.008 px tall (a stored ratio of 100000:1) shaded only a band around itself.
TEST(CropFrame, TheShadeCoversTheViewForAnyFrame) {
  for (const float angle : {0.0f, 30.0f * DEG}) {
    for (const crop::Point size :
         {crop::Point{800, 0.008f}, crop::Point{0.008f, 600}, crop::Point{800, 600}}) {
      CropBox b = made(800, 600);
      b.size = size;
      b.angle = angle;
      for (const float zoom : {0.05f, 1.0f, 32.0f}) {
        const crop::View v{{0, 0}, zoom};
        const crop::Point c = v.to_screen(b.centre);
        const std::array<crop::Point, 4> outer = crop::shade_corners(b, v);
        for (std::size_t i = 0; i < 4; ++i) {
          // The corner's offset from the centre along the frame's own axes.
          const float dx = outer[i][0] - c[0], dy = outer[i][1] - c[1];
          const float along = dx * std::cos(angle) + dy * std::sin(angle);
          const float across = -dx * std::sin(angle) + dy * std::cos(angle);
          EXPECT_GE(std::fabs(along), 19999.0f) << size[0] << "x" << size[1] << " " << zoom;
          EXPECT_GE(std::fabs(across), 19999.0f) << size[0] << "x" << size[1] << " " << zoom;
          // On the side of its own corner of the frame.
          EXPECT_EQ(along > 0, i == 1 || i == 2);
          EXPECT_EQ(across > 0, i >= 2);
        }
      }
    }
  }
}

CropBox grabbed(Drag kind, std::int8_t hx, std::int8_t hy, crop::Point start) {
  CropBox b = made(3000, 2000);
  b.kind = kind;
  b.hx = hx;
  b.hy = hy;
  b.start = start;
  b.c0 = b.centre;
  b.s0 = b.size;
  b.a0 = b.angle;
  return b;
}

TEST(CropFrame, CornerKeepsAFixedRatioWithinThePointer) {
  CropBox b = grabbed(Drag::Handle, 1, 1, {3000, 2000});
  crop::drag_to(b, {2000, 1900}, false, 1.0, 3000, 2000);
  // The pointer spans 2000 x 1900 from the opposite corner: the wider side is shortened.
  EXPECT_FLOAT_EQ(b.size[0], 1900.0f);
  EXPECT_FLOAT_EQ(b.size[1], 1900.0f);
  EXPECT_FLOAT_EQ(b.centre[0], 950.0f);
  // Never under a pixel, never over twice the diagonal.
  crop::drag_to(b, {-500, -500}, false, std::nullopt, 3000, 2000);
  EXPECT_EQ(b.size, (crop::Point{1, 1}));
  crop::drag_to(b, {90000, 3000}, false, std::nullopt, 3000, 2000);
  EXPECT_NEAR(std::max(b.size[0], b.size[1]), 2.0f * std::hypot(3000.0f, 2000.0f), 0.5f);
}

// Past twice the diagonal, a frame stops at the largest side a document may have, which the
// apply can still make; a ratio of 0 (a stored Fixed(0, h)) drags freely, never to infinity.
TEST(CropFrame, SidesStayWithinWhatTheApplyCanMake) {
  const struct {
    std::uint64_t W, H;
    std::optional<double> q;
    crop::Point to;
    float w, h;
  } cases[] = {
      {16000, 10, std::nullopt, {37500, 10}, 30000, 8},
      {3000, 2000, 0.0, {2500, 1500}, 2500, 1500},
      {3000, 2000, std::numeric_limits<double>::infinity(), {2500, 1500}, 2500, 1500},
  };
  for (const auto& c : cases) {
    CropBox b = made(c.W, c.H);
    b.kind = Drag::Handle;
    b.hx = 1;
    b.hy = c.H == 10 ? 0 : 1;
    b.c0 = b.centre;
    b.s0 = b.size;
    b.a0 = b.angle;
    b.start = {static_cast<float>(c.W), static_cast<float>(c.H)};
    crop::drag_to(b, c.to, false, c.q, c.W, c.H);
    EXPECT_NEAR(b.size[0], c.w, 0.5f) << c.W;
    EXPECT_NEAR(b.size[1], c.h, 0.5f) << c.W;
    EXPECT_TRUE(std::isfinite(b.centre[0]) && std::isfinite(b.centre[1])) << c.W;
  }
}

TEST(CropFrame, RotationSnapsAndWraps) {
  const struct {
    float degrees;
    bool shift;
    float want;
  } cases[] = {{0.04f, false, 0.0f}, {22, true, 15}, {23, true, 30}, {190, false, -170}};
  for (const auto& k : cases) {
    CropBox b = grabbed(Drag::Rotate, 0, 0, {3000, 1000});
    const float a = k.degrees * DEG;
    crop::drag_to(b, {1500 + 1500 * std::cos(a), 1000 + 1500 * std::sin(a)}, k.shift, std::nullopt,
                  3000, 2000);
    EXPECT_NEAR(b.angle / DEG, k.want, 1e-3f) << k.degrees;
  }
}

TEST(CropFrame, StraightenLines) {
  EXPECT_NEAR(crop::fold_angle(100 * DEG) / DEG, 10.0f, 1e-4f);
  EXPECT_NEAR(crop::fold_angle(-50 * DEG) / DEG, 40.0f, 1e-4f);
  // A level line on an untouched frame of the image's own ratio gives the whole image back.
  CropBox b = made(3000, 2000);
  b.size = {3000, 2000};
  b.line_start = {10, 10};
  b.line_end = {500, 10};
  b.armed = true;
  crop::end_line(b, 1.0f, std::nullopt, 3000, 2000);
  EXPECT_EQ(b.size, (crop::Point{3000, 2000}));
  EXPECT_FALSE(b.armed);
  // A turned line turns the frame and keeps it inside the image.
  b.line_end = {500, 10 + 490 * std::tan(5 * DEG)};
  crop::end_line(b, 1.0f, std::nullopt, 3000, 2000);
  EXPECT_NEAR(b.angle / DEG, 5.0f, 1e-3f);
  EXPECT_NEAR(b.size[0] / b.size[1], 1.5f, 1e-4f);
  EXPECT_LT(b.size[1], 2000.0f);
  // Too short on screen: only disarms.
  b.armed = true;
  const CropBox before = b;
  b.line_end = {15, 10};
  crop::end_line(b, 1.0f, std::nullopt, 3000, 2000);
  EXPECT_EQ(b.size, before.size);
  EXPECT_FALSE(b.armed);
}

TEST(CropFrame, RefitForANewRatio) {
  const struct {
    CropRatio ratio;
    float w, h;
  } cases[] = {{CropRatio::fixed(16, 9), 3000, 1687.5f},
               {CropRatio::fixed(4, 5), 1600, 2000},
               {CropRatio{}, 3000, 2000}};
  for (const auto& k : cases) {
    CropBox b = made(4000, 3000);
    b.size = {3000, 2000};
    crop::refit(b, k.ratio, 4000, 3000);
    EXPECT_NEAR(b.size[0], k.w, 1e-3f);
    EXPECT_NEAR(b.size[1], k.h, 1e-3f);
  }
}

TEST(CropFrame, StraightenCommandArmsAndDisarms) {
  app::App a = tools_test::app_with_document();
  crop::box(a).made_for = {10, 10};  // made for another image
  crop::toggle_straighten(a);
  EXPECT_TRUE(crop::box(a).armed);
  EXPECT_EQ(crop::box(a).size, (crop::Point{64, 48}));
  EXPECT_TRUE(a.crop_frame);
  crop::toggle_straighten(a);
  EXPECT_FALSE(crop::box(a).armed);
  EXPECT_EQ(crop::box(a).line_state, 0);

  // From another tool the command chooses the Crop tool and arms the line there.
  app::App b = tools_test::app_with_document();
  app::Ui ui;
  b.tool = app::Tool::Move;
  EXPECT_TRUE(crop::run_command(b, ui, command::Command::Straighten));
  EXPECT_EQ(b.tool, app::Tool::Crop);
  EXPECT_TRUE(crop::box(b).armed);
  // Escape then ends the line alone, and the frame stays.
  EXPECT_TRUE(crop::escape(b));
  EXPECT_FALSE(crop::box(b).armed);
  EXPECT_TRUE(b.crop_frame);
  EXPECT_FALSE(crop::escape(b));
}

// Two photos of one size: a frame turned on the first is not the second's.
TEST(CropFrame, AFrameStaysWithItsDocument) {
  app::App a = tools_test::app_with_document();
  app::OpenDocument second;
  second.doc = document::make_document(2, "second", a.active->doc.content);
  a.add_document(std::move(second));
  a.tool = app::Tool::Crop;
  CropBox* b = crop::current(a);
  ASSERT_NE(b, nullptr);
  b->angle = 15.0f * DEG;
  b->size = {40, 30};
  b->kind = Drag::Rotate;  // held over the switch
  a.crop_geometry = b->frame();
  a.select_tab(0);
  EXPECT_FALSE(a.crop_frame);
  EXPECT_FALSE(a.crop_geometry.has_value());
  b = crop::current(a);
  EXPECT_EQ(b->angle, 0.0f);
  EXPECT_EQ(b->size, (crop::Point{64, 48}));
  EXPECT_EQ(b->kind, Drag::None);
}

}  // namespace crop_tool_test

namespace {

// The size label sits 14 points under the lowest corner, under the middle of a level lowest side,
// and inside the canvas area: at fit an unturned frame's label was centred on its bottom-right
// corner, on the area's right edge, and lost its last letters under the side panel.
TEST(CropFrame, TheSizeLabelSitsUnderTheFrameInsideTheArea) {
  using crop::Point;
  struct Case {
    std::array<Point, 4> corners;
    Point expected;
  };
  const Point text{80, 14}, lo{0, 0}, hi{1000, 600};
  const Case cases[] = {
      // unturned, well inside: under the middle of the bottom side
      {{Point{100, 100}, {500, 100}, {500, 400}, {100, 400}}, {260, 414}},
      // turned: under the one lowest corner
      {{Point{300, 100}, {500, 250}, {350, 450}, {150, 300}}, {310, 464}},
      // at fit the frame fills the area: kept inside its right and bottom edges
      {{Point{600, 0}, {1000, 0}, {1000, 600}, {600, 600}}, {760, 582}},
      {{Point{940, 100}, {1000, 100}, {1000, 300}, {940, 300}}, {916, 314}},
      {{Point{-50, 100}, {20, 100}, {20, 300}, {-50, 300}}, {4, 314}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(crop::size_label_origin(c.corners, text, lo, hi), c.expected)
        << c.corners[0][0] << "," << c.corners[0][1];
}

}  // namespace

/*
 * Checks the feather dialog's number functions directly, without opening a window: the grey of
 * each preview band against fixed values, and the slider's mapping between width and position in
 * both directions.
 */
#include "dialogs/featherdlg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace featherdlg_test {
namespace {

using selection::FeatherSide;

TEST(FeatherDialogBar, BandsFollowTheSide) {
  struct Case {
    FeatherSide side;
    // Center's midpoint lies between bands 47 and 48, so their greys 143 and 137 sit evenly around
    // 140.
    int band;
    std::uint8_t grey;
  };
  // 40 + 200 (1 - Phi(x)), x = ((i + 0.5) / 48 - 1) 4 - d, rounded.
  const Case cases[] = {
      {FeatherSide::Outside, 0, 240},  {FeatherSide::Outside, 48, 235},
      {FeatherSide::Outside, 60, 206}, {FeatherSide::Outside, 95, 45},
      {FeatherSide::Center, 0, 240},   {FeatherSide::Center, 30, 226},
      {FeatherSide::Center, 47, 143},  {FeatherSide::Center, 48, 137},
      {FeatherSide::Center, 60, 70},   {FeatherSide::Center, 95, 40},
      {FeatherSide::Inside, 0, 235},   {FeatherSide::Inside, 30, 99},
      {FeatherSide::Inside, 48, 44},   {FeatherSide::Inside, 95, 40},
  };
  for (const Case& c : cases)
    EXPECT_EQ(featherui::transition_grey(c.band, c.side), c.grey)
        << static_cast<int>(c.side) << " band " << c.band;
}

TEST(FeatherDialogSlider, LogarithmicFromOnePixelWithZeroAtTheStart) {
  const float top = 1000.0f;
  EXPECT_EQ(featherui::slider_position(0.0f, top), 0.0f);
  EXPECT_EQ(featherui::slider_position(0.4f, top), 0.0f);
  // NaN fails every ordered comparison, so a plain "below half a pixel" test would let it through.
  EXPECT_EQ(featherui::slider_position(NAN, top), 0.0f);
  // A typed 1 px (or anything from half a pixel) stays a feather: just off the start.
  EXPECT_GT(featherui::slider_position(1.0f, top), 0.0f);
  EXPECT_NEAR(featherui::slider_width(featherui::slider_position(1.0f, top), top), 1.0f, 1e-3f);
  EXPECT_GT(featherui::slider_position(0.5f, top), 0.0f);
  EXPECT_EQ(featherui::slider_position(top, top), 1.0f);
  EXPECT_EQ(featherui::slider_position(5000.0f, top), 1.0f);
  // ln 60 / ln 1000 = 4.09434 / 6.90776 = 0.592717.
  EXPECT_NEAR(featherui::slider_position(60.0f, top), 0.592717f, 1e-5f);
  // Exactly 0, where the bare logarithmic curve would give 1000^0 = 1.
  EXPECT_EQ(featherui::slider_width(0.0f, top), 0.0f);
  // 1000^0.0001 is about 1.0007, within the tolerance.
  EXPECT_NEAR(featherui::slider_width(1e-4f, top), 1.0f, 1e-3f);  // the smallest positive width
  EXPECT_FLOAT_EQ(featherui::slider_width(1.0f, top), top);
  EXPECT_NEAR(featherui::slider_width(featherui::slider_position(60.0f, top), top), 60.0f, 1e-3f);
  EXPECT_EQ(featherui::fmt_width(12.6f), "13 px");
  EXPECT_EQ(featherui::fmt_width(2.26f), "2.3 px");
  EXPECT_EQ(featherui::fmt_width(0.0f), "0.0 px");
}

}  // namespace
}  // namespace featherdlg_test

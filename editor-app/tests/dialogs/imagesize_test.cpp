#include "dialogs/imagesize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace size_dialog_test {

using imagesize::State;
using imagesize::Unit;
using text::Lang;

TEST(SizeUnits, ShownAndTypedValues) {
  const struct {
    Unit unit;
    double px, c, r, shown;
  } cases[] = {{Unit::Px, 6000, 6000, 72, 6000},
               {Unit::Percent, 3000, 6000, 72, 50},
               {Unit::Cm, 6000, 6000, 72, 6000 / 72.0 * 2.54},
               {Unit::In, 6000, 6000, 300, 20}};
  for (const auto& k : cases) {
    EXPECT_NEAR(imagesize::shown(k.unit, k.px, k.c, k.r), k.shown, 1e-9);
    EXPECT_NEAR(imagesize::pixels_of(k.unit, k.shown, k.c, k.r), k.px, 1e-9);
  }
  // Percent 50 of 6001 pixels is 3000.5, rounded half away from zero.
  EXPECT_EQ(imagesize::whole_pixels(imagesize::pixels_of(Unit::Percent, 50, 6001, 72)), 3001u);
  EXPECT_NEAR(imagesize::largest(Unit::Percent, 6000, 4000, 72), 500.0, 1e-9);
  EXPECT_NEAR(imagesize::largest(Unit::In, 6000, 4000, 300), 100.0, 1e-9);
}

TEST(SizeUnits, WholePixelsAreClamped) {
  const struct {
    double v;
    std::uint64_t want;
  } cases[] = {{0, 1}, {-5, 1}, {std::nan(""), 1}, {0.4, 1}, {2.5, 3}, {40'000, 30'000}};
  for (const auto& k : cases) EXPECT_EQ(imagesize::whole_pixels(k.v), k.want) << k.v;
}

TEST(SizeText, NumbersPrintSizeAndTyping) {
  EXPECT_EQ(imagesize::print_size(Lang::Es, 6000, 4000, 72),
            "Tamaño de impresión: 211,7 × 141,1 cm a 72 ppp");
  EXPECT_EQ(imagesize::print_size(Lang::En, 6000, 4000, 72),
            "Print size: 83.3 × 55.6 in at 72 ppi");
  EXPECT_EQ(imagesize::format_resolution(300, Lang::En), "300");
  EXPECT_EQ(imagesize::format_resolution(240.5, Lang::Es), "240,50");
  EXPECT_EQ(imagesize::format_size(12.346, Unit::Cm, Lang::Es), "12,35");
  EXPECT_EQ(imagesize::parse_number("12,5"), 12.5);
  EXPECT_EQ(imagesize::parse_number("12.5"), 12.5);
  EXPECT_FALSE(imagesize::parse_number("abc"));
}

TEST(ImageSizeFields, LockResolutionAndPrintSize) {
  State s;
  s.width = 6000;
  s.height = 4000;
  const double aspect = 1.5;
  imagesize::set_width(s, 3000, aspect);
  EXPECT_EQ(s.height, 2000u);
  imagesize::set_height(s, 1, aspect);
  EXPECT_EQ(s.width, 2u);
  s.lock = false;
  imagesize::set_width(s, 500, aspect);
  EXPECT_EQ(s.height, 1u);

  State cm;
  cm.width = 3001;
  cm.height = 2000;
  cm.resolution = 300;
  State px = cm;
  imagesize::set_resolution(cm, 150, Unit::Cm);
  EXPECT_EQ(cm.width, 1501u);
  EXPECT_EQ(cm.height, 1000u);
  imagesize::set_resolution(px, 150, Unit::Px);
  EXPECT_EQ(px.width, 3001u);
  EXPECT_EQ(px.resolution, 150.0);
}

TEST(CanvasFields, RelativeLowestIsACanvasOfOnePixel) {
  EXPECT_EQ(imagesize::relative_lowest(Unit::Px, 4000, 72), -3999.0);
  // -5000 typed on 4000 wide clamps to the lowest: 1 pixel.
  const double v = std::max(-5000.0, imagesize::relative_lowest(Unit::Px, 4000, 72));
  EXPECT_EQ(imagesize::whole_pixels(imagesize::pixels_of(Unit::Px, v, 4000, 72) + 4000), 1u);
  EXPECT_EQ(imagesize::whole_pixels(imagesize::pixels_of(Unit::Px, 200, 4000, 72) + 4000), 4200u);
}

}  // namespace size_dialog_test

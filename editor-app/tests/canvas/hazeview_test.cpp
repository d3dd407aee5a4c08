#include "canvas/hazeview.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

TEST(HazeView, OverlaySizeAndPixels) {
  const auto big = hazeview::haze_overlay_size(6000, 4000);
  EXPECT_EQ(big.width, 768u);  // in single precision 6000 x 0.128 would be 768.00006
  EXPECT_EQ(big.height, 512u);
  const auto small = hazeview::haze_overlay_size(500, 300);
  EXPECT_EQ(small.width, 500u);
  EXPECT_EQ(small.height, 300u);
  // A 4 x 2 document over a 2 x 1 map holding 0.5 and 2; the source is the document's left
  // three columns.
  const std::vector<float> map{0.5f, 2.0f};
  hazeview::HazeOverlay o;
  o.width = 4;
  o.scale = 1.0f;
  o.map = map;
  o.map_width = 2;
  o.map_height = 1;
  o.fx = 2.0 / 3.0;
  o.fy = 0.5;
  o.to_source = [](double x, double y) -> std::optional<std::array<double, 2>> {
    if (x >= 3.0) return std::nullopt;
    return std::array<double, 2>{x, y};
  };
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(hazeview::view_overlay_pixel(0, o), (Px{26, 56, 95, 95}));     // haze 0.5
  EXPECT_EQ(hazeview::view_overlay_pixel(2, o), (Px{52, 112, 190, 190}));  // 2 acts as 1
  EXPECT_EQ(hazeview::view_overlay_pixel(3, o), (Px{0, 0, 0, 0}));         // outside the source
  // A mapping that hands back points past the photo's edges (a layer moved, the canvas grown):
  // those stay clear instead of taking the edge's haze.
  o.to_source = [](double x, double y) -> std::optional<std::array<double, 2>> {
    return std::array<double, 2>{x - 1.0, y};
  };
  EXPECT_EQ(hazeview::view_overlay_pixel(0, o), (Px{0, 0, 0, 0}));  // left of the photo
  EXPECT_EQ(hazeview::view_overlay_pixel(1, o), (Px{26, 56, 95, 95}));
}

}  // namespace

// The fringe eyedropper's rule: the nearer fringe takes the picked hue, its range held to 30..70
// and a zero amount raised to 60.
#include "develop/pick.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DefringePick, NearerFringeTakesTheHue) {
  struct Case {
    float hue;
    float purple_amount, purple_range;
    bool to_purple;
    float amount_after, range_after;
  };
  const Case cases[] = {
      {320.0f, 0.0f, 70.0f, true, 60.0f, 70.0f},
      {225.0f, 0.0f, 70.0f, true, 60.0f, 70.0f},  // 80 from each: purple
      {150.0f, 0.0f, 70.0f, false, 60.0f, 60.0f},
      {10.0f, 25.0f, 90.0f, true, 25.0f, 70.0f},  // across 0: 65 from purple
      {300.0f, 25.0f, 20.0f, true, 25.0f, 30.0f},
      {370.0f, 25.0f, 90.0f, true, 25.0f, 70.0f},  // the hue of 10
  };
  for (const Case& c : cases) {
    develop::Defringe d;
    d.purple.amount = c.purple_amount;
    d.purple.range = c.purple_range;
    d.view = true;
    develop::set_hue_from_pick(d, c.hue);
    const develop::Fringe& f = c.to_purple ? d.purple : d.green;
    const develop::Fringe& other = c.to_purple ? d.green : d.purple;
    const develop::Fringe& other_before =
        c.to_purple ? develop::Defringe{}.green
                    : develop::Fringe{c.purple_amount, 305.0f, c.purple_range};
    EXPECT_EQ(f.hue, std::fmod(c.hue, 360.0f)) << c.hue;
    EXPECT_EQ(f.amount, c.amount_after) << c.hue;
    EXPECT_EQ(f.range, c.range_after) << c.hue;
    EXPECT_EQ(other, other_before) << c.hue;
    EXPECT_FALSE(d.view);
  }
}

}  // namespace

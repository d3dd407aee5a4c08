#include "defringe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using defringe::Defringe;
using defringe::Fringe;

Defringe purple_green(Fringe purple, Fringe green) {
  Defringe d;
  d.purple = purple;
  d.green = green;
  return d;
}

TEST(Defringe, TakeHueRetargetsTheNearerFringe) {
  struct Case {
    const char* what;
    Fringe purple, green;
    float hue;
    Fringe want_purple, want_green;
  };
  const Fringe p{50, 300, 50}, g{50, 120, 50};
  const Case cases[] = {
      {"near purple", p, g, 290, {50, 290, 50}, g},
      {"near green", p, g, 100, p, {50, 100, 50}},
      {"halfway goes to purple", p, g, 210, {50, 210, 50}, g},
      {"across zero", p, g, 10, {50, 10, 50}, g},
      {"beyond a turn", p, g, 370, {50, 10, 50}, g},
      {"negative", p, g, -60, {50, 300, 50}, g},
      {"off and wide: switched on, range narrowed", {0, 300, 120}, g, 280, {60, 280, 70}, g},
      {"narrow range widened", p, {0, 120, 10}, 130, p, {60, 130, 30}},
      // A NaN hue distance never counts as nearer.
      {"NaN green hue",
       p,
       {50, std::numeric_limits<float>::quiet_NaN(), 50},
       200,
       {50, 200, 50},
       {}},
  };
  for (const Case& c : cases) {
    Defringe d = purple_green(c.purple, c.green);
    const Defringe before = d;
    defringe::take_hue(d, c.hue);
    EXPECT_EQ(d.purple, c.want_purple) << c.what;
    if (std::isnan(c.green.hue))
      EXPECT_TRUE(std::isnan(d.green.hue)) << c.what;
    else
      EXPECT_EQ(d.green, c.want_green) << c.what;
    EXPECT_EQ(d.reach, before.reach);
  }
}

}  // namespace

/*
 * Checks the per-pixel blend by comparing hand-computed pixels with what one call returns. A small
 * builder fills in the blend and opacity, the test changes single fields on top, and a table runs
 * each case through the same call and comparison. The last test follows one result further,
 * through luminosity and 16-bit rounding, to the number a mask would hold.
 */
#include "raster/apply_image.hpp"

#include <gtest/gtest.h>

#include "blend.hpp"
#include "num.hpp"

namespace {

using raster::ApplyImageParams;
using raster::Rgba;

Rgba run(const ApplyImageParams& p, const Rgba& t, const Rgba& s) {
  Rgba o{};
  raster::apply_image_pixel(o, p, t, s);
  return o;
}

ApplyImageParams params(std::uint8_t blend, float opacity = 1.0f) {
  ApplyImageParams p;
  p.blend = blend;
  p.opacity = opacity;
  return p;
}

void expect_rgba(const Rgba& got, const Rgba& want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " lane " << i;
}

TEST(ApplyImage, PixelCases) {
  const Rgba grey{0.5f, 0.5f, 0.5f, 1.0f}, red{1, 0, 0, 1}, target{0.2f, 0.4f, 0.6f, 1.0f};
  // Subtracting a pixel from itself leaves a zero difference, so scale has no effect and the
  // result is the offset alone, 128/255 in the three colour lanes.
  ApplyImageParams sub = params(raster::APPLY_SUBTRACT);
  sub.scale = 2.0f;
  sub.offset = 128.0f / 255.0f;
  ApplyImageParams alpha_ch = params(0);
  alpha_ch.channel = 4;
  ApplyImageParams keep = params(0);
  keep.preserve = 1;
  ApplyImageParams inv = params(0);
  inv.invert = 1;
  ApplyImageParams green = params(0);
  green.channel = 2;
  struct Case {
    const char* what;
    ApplyImageParams p;
    Rgba t, s, want;
  };
  // With a clear target the source colour comes through unmixed: opacity 0.5 over alpha 0 gives
  // full red at alpha 0.5, with no trace of the 0.3 grey.
  const Case cases[] = {
      {"add of two mid greys", params(raster::APPLY_ADD), grey, grey, {1, 1, 1, 1}},
      {"subtract of itself", sub, target, target, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}},
      {"transparency of an opaque source", alpha_ch, target, red, {1, 1, 1, 1}},
      {"transparency of a clear source", alpha_ch, target, {1, 0, 0, 0}, {0, 0, 0, 1}},
      {"clear target takes the source",
       params(0, 0.5f),
       {0.3f, 0.3f, 0.3f, 0},
       red,
       {1, 0, 0, 0.5f}},
      {"clear target kept", keep, {0.3f, 0.3f, 0.3f, 0}, red, {0.3f, 0.3f, 0.3f, 0}},
      {"opacity 0 multiply", params(2, 0.0f), target, red, target},
      {"opacity 0 add", params(raster::APPLY_ADD, 0.0f), target, red, target},
      {"normal opaque", params(0), {0.2f, 0.4f, 0.6f, 0.3f}, red, {1, 0, 0, 1}},
      {"normal opaque keeps alpha", keep, {0.2f, 0.4f, 0.6f, 0.3f}, red, {1, 0, 0, 0.3f}},
      {"multiply", params(2), target, grey, {0.1f, 0.2f, 0.3f, 1}},
      {"inverted", inv, target, {0.25f, 0.5f, 1.0f, 1}, {0.75f, 0.5f, 0.0f, 1}},
      {"green channel", green, target, {0.1f, 0.7f, 0.2f, 1}, {0.7f, 0.7f, 0.7f, 1}},
  };
  for (const Case& c : cases) expect_rgba(run(c.p, c.t, c.s), c.want, c.what);
}

TEST(ApplyImage, AMaskStoresTheLuminosity) {
  // Red's luminosity is 0.3, and 0.3 * 65535 = 19660.5 is stored as 19661.
  const Rgba o = run(params(0), {0.7f, 0.7f, 0.7f, 1}, {1, 0, 0, 1});
  EXPECT_EQ(num::quant16(blend::lum({o[0], o[1], o[2]})), 19661);
}

}  // namespace

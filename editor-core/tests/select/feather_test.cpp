/*
 * These tests pin down the feather dialog's arithmetic and its preview: the preview scale and
 * slider range, the starting settings, the overlay's colour, and the rendered overlay and outline.
 * Most preview tests share one 40 x 30 plane with a hard-edged block. They read the result through
 * its alpha bytes, where 140 means left out and 0 means fully selected. The last test runs the
 * same preview as a job that answers over a channel.
 */
#include "select/feather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace feather_test {
namespace {

using selection::FeatherSide;

TEST(FeatherGeometry, PreviewSizeScaleAndSliderTop) {
  struct Case {
    std::uint64_t w, h;
    float scale;
    std::uint64_t pw, ph;
    float top;
  };
  // The longer side is brought down to 1280 preview pixels, so 4000 gives 1280 / 4000 = 0.32 and
  // 3000 * 0.32 = 960. The slider ends at a quarter of the longer side, here 1000, but 100 / 4 =
  // 25 is raised to 50.
  const Case cases[] = {
      {4000, 3000, 0.32f, 1280, 960, 1000.0f},
      {100, 80, 1.0f, 100, 80, 50.0f},  // never enlarged; the slider reaches 50 at least
      {3000, 6000, 1280.0f / 6000.0f, 640, 1280, 1500.0f},
      {20000, 1, 0.064f, 1280, 1, 5000.0f},  // a side that rounds to 0 stays 1
      {0, 0, 1.0f, 1, 1, 50.0f},
  };
  for (const Case& c : cases) {
    const auto g = feather::geometry(c.w, c.h);
    EXPECT_FLOAT_EQ(g.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(g.width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(g.height, c.ph) << c.w << "x" << c.h;
    EXPECT_EQ(g.slider_top, c.top) << c.w << "x" << c.h;
  }
}

selection::SelectionPart rect(bool inverted = false) {
  return {selection::rectangle(10, 10, 50, 40), inverted};
}
// The two flags sit at different levels: inner_inverted belongs to the part being feathered,
// inverted to the part that holds the feathered shape.
selection::SelectionPart feathered(float width, FeatherSide side, bool inner_inverted,
                                   bool inverted) {
  return {selection::feathered(rect(inner_inverted), width, side), inverted};
}

TEST(FeatherStart, FromTheFeatherOrTheRememberedSettings) {
  struct Case {
    const char* what;
    selection::SelectionPart sel;
    float remembered_width;
    FeatherSide remembered_side;
    std::uint64_t w, h;
    float width;
    FeatherSide side;
    bool inverted;  // of the part the dialog works on
  };
  // The outer flag swaps Inside and Outside, because softening outward from a shape is softening
  // inward from its complement. The part's own flag is the two flags combined, so two inversions
  // give false while the side is still mirrored. At 600 x 400 the slider ends at 150, so the
  // widths in those cases pass unclamped.
  const Case cases[] = {
      {"the remembered width and side", rect(), 60.0f, FeatherSide::Outside, 6000, 4000, 60.0f,
       FeatherSide::Outside, false},
      {"an inverted selection keeps its flag", rect(true), 1.0f, FeatherSide::Inside, 600, 400,
       1.0f, FeatherSide::Inside, true},
      {"clamped to the slider's top", rect(), 2000.0f, FeatherSide::Center, 4000, 3000, 1000.0f,
       FeatherSide::Center, false},
      {"a feather's own width and side", feathered(25.0f, FeatherSide::Outside, false, false), 6.0f,
       FeatherSide::Center, 600, 400, 25.0f, FeatherSide::Outside, false},
      {"inverted outside the feather: the side mirrors",
       feathered(25.0f, FeatherSide::Outside, false, true), 6.0f, FeatherSide::Center, 600, 400,
       25.0f, FeatherSide::Inside, true},
      {"inverted on both sides cancels out", feathered(8.0f, FeatherSide::Inside, true, true), 6.0f,
       FeatherSide::Center, 600, 400, 8.0f, FeatherSide::Outside, false},
      {"a feather without width takes the remembered one",
       feathered(0.0f, FeatherSide::Inside, false, false), 6.0f, FeatherSide::Center, 600, 400,
       6.0f, FeatherSide::Center, false},
  };
  for (const Case& c : cases) {
    const auto s = feather::start(c.sel, c.remembered_width, c.remembered_side, c.w, c.h);
    EXPECT_EQ(s.width, c.width) << c.what;
    EXPECT_EQ(s.side, c.side) << c.what;
    EXPECT_EQ(s.part.inverted, c.inverted) << c.what;
    EXPECT_EQ(s.part.shape.kind(), 0u) << c.what;  // never the feathered kind
  }
}

TEST(FeatherStart, TypedWidthsClampToTheSlider) {
  // Every comparison with NaN is false, so a plain clamp would let it through; it has to come out
  // as 0.
  EXPECT_EQ(feather::clamp_width(NAN, 100.0f), 0.0f);
  EXPECT_EQ(feather::clamp_width(-3.0f, 100.0f), 0.0f);
  EXPECT_EQ(feather::clamp_width(1e30f, 100.0f), 100.0f);
  EXPECT_EQ(feather::clamp_width(12.5f, 100.0f), 12.5f);
}

TEST(FeatherOverlay, LeftOutIsRedAtFiftyFivePercent) {
  using Px = std::array<std::uint8_t, 4>;
  // Alpha is (1 - mask) * 0.55 * 255 with the fraction dropped. The colour stays red even at alpha
  // 0, and mask values outside 0 to 1 count as the nearer end.
  EXPECT_EQ(feather::overlay_pixel(0.0f), (Px{255, 40, 40, 140}));  // 140.25
  EXPECT_EQ(feather::overlay_pixel(1.0f), (Px{255, 40, 40, 0}));
  EXPECT_EQ(feather::overlay_pixel(0.5f), (Px{255, 40, 40, 70}));  // 70.125
  EXPECT_EQ(feather::overlay_pixel(-2.0f), (Px{255, 40, 40, 140}));
  EXPECT_EQ(feather::overlay_pixel(7.0f), (Px{255, 40, 40, 0}));
}

// A 40 x 30 plane with a hard 20 x 10 block selected at (10, 10).
std::vector<float> block() {
  std::vector<float> p(40 * 30, 0.0f);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 30; ++x) p[y * 40 + x] = 1.0f;
  return p;
}

// The overlay is RGBA bytes, so alpha is every fourth byte from index 3. The result has one entry
// per pixel, row by row.
std::vector<std::uint8_t> alphas(const feather::Result& r) {
  std::vector<std::uint8_t> a;
  for (std::size_t i = 3; i < r.overlay.size(); i += 4) a.push_back(r.overlay[i]);
  return a;
}

TEST(FeatherPreview, UniformPlanesAndAWidthUnderHalfAPixel) {
  const std::vector<float> none(40 * 30, 0.0f), all(40 * 30, 1.0f), hard = block();
  // A uniform plane has no edge to soften, so even a width of 20 leaves every alpha as it was and
  // there is nothing to outline.
  const auto empty = feather::preview(none, 40, 30, 20.0f, 1.0f, FeatherSide::Center);
  EXPECT_EQ(alphas(empty), std::vector<std::uint8_t>(40 * 30, 140));
  EXPECT_TRUE(empty.outline.empty());
  // The plane's own border does not count as an edge: an inward feather of a full selection must
  // not fade the outermost pixels.
  const auto full = feather::preview(all, 40, 30, 20.0f, 1.0f, FeatherSide::Inside);
  EXPECT_EQ(alphas(full), std::vector<std::uint8_t>(40 * 30, 0));
  // 1.5 pixels at a quarter scale is under half a preview pixel: the hard edge stays.
  const auto thin = feather::preview(hard, 40, 30, 1.5f, 0.25f, FeatherSide::Center);
  for (std::size_t i = 0; i < hard.size(); ++i)
    ASSERT_EQ(alphas(thin)[i], hard[i] > 0.5f ? 0 : 140) << i;
  // A zero side gives an empty overlay even though the plane still holds 1200 values.
  EXPECT_EQ(feather::preview(hard, 0, 30, 4.0f, 1.0f, FeatherSide::Center).overlay.size(), 0u);
}

TEST(FeatherPreview, SidesSoftenTheEdgeWhereTheyShould) {
  const std::vector<float> hard = block();
  const auto at = [](const feather::Result& r, int x, int y) { return alphas(r)[y * 40 + x]; };
  const auto out = feather::preview(hard, 40, 30, 8.0f, 1.0f, FeatherSide::Outside);
  const auto in = feather::preview(hard, 40, 30, 8.0f, 1.0f, FeatherSide::Inside);
  // Outward keeps the block whole and tints less just outside it; inward leaves what is outside
  // fully tinted and lets the block's border fade.
  EXPECT_EQ(at(out, 10, 15), 0);
  // Column 8 lies two pixels left of the block, whose first column is 10, and row 15 is midway
  // down it, so only the left edge matters here.
  EXPECT_LT(at(out, 8, 15), 140);
  EXPECT_EQ(at(in, 8, 15), 140);
  EXPECT_GT(at(in, 10, 15), 0);
  EXPECT_EQ(hard, block());  // the shared plane is never written
}

TEST(FeatherPreview, OutlineComesBackInImagePixels) {
  const std::vector<float> hard = block();
  const auto one = feather::preview(hard, 40, 30, 0.0f, 1.0f, FeatherSide::Center);
  // Both calls trace the same plane; only the scale differs. At 0.5 one preview pixel spans two
  // image pixels, so each coordinate is divided by 0.5. Doubling a float is exact, which is why
  // the comparison below needs no tolerance.
  const auto half = feather::preview(hard, 40, 30, 0.0f, 0.5f, FeatherSide::Center);
  ASSERT_FALSE(one.outline.empty());
  ASSERT_EQ(one.outline.size(), half.outline.size());
  for (std::size_t i = 0; i < one.outline.size(); ++i) {
    // The sizes are asserted first because the loop indexes both outlines in step.
    ASSERT_EQ(one.outline[i].size(), half.outline[i].size());
    for (std::size_t j = 0; j < one.outline[i].size(); ++j) {
      EXPECT_EQ(half.outline[i][j].x, 2.0f * one.outline[i][j].x);
      EXPECT_EQ(half.outline[i][j].y, 2.0f * one.outline[i][j].y);
    }
  }
}

TEST(FeatherPreview, TheJobSendsOneResultAndIgnoresAGoneReceiver) {
  auto plane = std::make_shared<const std::vector<float>>(block());
  auto [tx, rx] = chan::make<feather::Result>();
  feather::job({std::move(tx), plane, 40, 30, 6.0f, 1.0f, FeatherSide::Center});
  // The receiver is polled without waiting, so the job must have sent its result by the time it
  // returns.
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  EXPECT_EQ(got.value->overlay.size(), 40u * 30u * 4u);
  // The job owned the only sender, so once it is done the channel reads as disconnected rather
  // than merely empty.
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);
  auto [tx2, rx2] = chan::make<feather::Result>();
  { auto gone = std::move(rx2); }
  // The receiver was destroyed at the end of the block above. The check is that the job still
  // returns normally.
  feather::job({std::move(tx2), plane, 40, 30, 6.0f, 1.0f, FeatherSide::Center});
}

}  // namespace
}  // namespace feather_test

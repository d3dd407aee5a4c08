/*
 * Checks three free functions: the zoom that fits an image into a panel, the hint's opacity and
 * grey over time, and the decision, read from the application state, whether the full-screen view
 * shows.
 */
#include "canvas/fullscreen.hpp"

#include <gtest/gtest.h>

#include "app/state.hpp"

namespace {

TEST(FullScreen, FitsTheWholeImageWithoutMargin) {
  // 6000 x 4000 in 1920 x 1080: the height decides, 1080 / 4000, so 1620 x 1080 points.
  EXPECT_FLOAT_EQ(fullscreen::fit_zoom({0, 0, 1920, 1080}, {6000, 4000}), 0.27f);
  // Small images are enlarged: no upper limit.
  EXPECT_FLOAT_EQ(fullscreen::fit_zoom({0, 0, 1920, 1080}, {100, 50}), 19.2f);
  // Never below 0.0001, nor for an empty panel.
  EXPECT_FLOAT_EQ(fullscreen::fit_zoom({0, 0, 1, 1}, {100000, 100000}), 0.0001f);
  EXPECT_FLOAT_EQ(fullscreen::fit_zoom({0, 0, 0, 0}, {100, 100}), 0.0001f);
}

TEST(FullScreen, HintFadesDuringTheLastHalfSecond) {
  struct Case {
    double elapsed;
    bool shown;
    std::uint8_t fill, grey, alpha;
  };
  // The fade runs from 2.0 to 2.5 seconds and scales all three values together: at 2.4 a fifth is
  // left, so 170, 230 and 255 become 34, 46 and 51.
  const Case cases[] = {
      {0.0, true, 170, 230, 255}, {2.0, true, 170, 230, 255},
      {2.25, true, 85, 115, 128},  // half: 127.5 rounds up
      {2.4, true, 34, 46, 51},    {2.5, false, 0, 0, 0},
      {9.0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const fullscreen::Hint h = fullscreen::hint(c.elapsed);
    EXPECT_EQ(h.shown, c.shown) << c.elapsed;
    EXPECT_EQ(h.fill_alpha, c.fill) << c.elapsed;
    EXPECT_EQ(h.text_grey, c.grey) << c.elapsed;
    EXPECT_EQ(h.text_alpha, c.alpha) << c.elapsed;
  }
}

TEST(FullScreen, ShownOnlyWithADocumentOutsideTheLibrary) {
  app::App a;
  a.full_screen = app::FullScreenView{};
  EXPECT_FALSE(fullscreen::shown(a));  // no document
  document::DocumentContent c;
  c.width = c.height = 4;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(d));
  // Set again after the document is added, so the check does not depend on whether add_document
  // keeps the view.
  a.full_screen = app::FullScreenView{};
  EXPECT_TRUE(fullscreen::shown(a));
  // The library hides the view without clearing full_screen; the two conditions are independent.
  a.library.shown = true;
  EXPECT_FALSE(fullscreen::shown(a));
  a.library.shown = false;
  a.full_screen.reset();
  EXPECT_FALSE(fullscreen::shown(a));
}

}  // namespace

/*
 * Checks the arithmetic and the document edits behind the image size and canvas size dialogs. The
 * first tests call the pure helpers for offset, resolution and fill colour. The later ones build a
 * small one-layer document, apply a size to it and read back the history labels, pixels, pen path
 * and selection. An unchanged size must leave the history empty, while a real change adds one
 * labelled step.
 */
#include "app/sizes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.hpp"
#include "cmyk/mod.hpp"
#include "dialogs/imagesize.hpp"
#include "document/build.hpp"

namespace app_sizes_test {

using app::App;
using app::Ui;

constexpr raster::Rgba16 RED{65535, 0, 0, 65535};

// The layer is filled to the document's own size, and the path and selection are there so that a
// test can see whether a resize moves, keeps or drops them.
App with_document(std::uint64_t w, std::uint64_t h) {
  App a;
  // The tests compare history labels as English text, so the language is fixed here.
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(w, h, RED)};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument d;
  d.doc = document::make_document(1, "doc", std::move(c));
  d.doc.pen_paths.push_back(document::PenPath{{document::PenPoint{{4, 6}, {2, 2}, {8, 8}}}, false});
  d.doc.selection = document::SelectionPart{selection::rectangle(0, 0, 2, 2), false};
  a.add_document(std::move(d));
  // No worker ever starts, so the edits must finish inside the call: the tests read the result
  // straight after it, without a logic pass.
  a.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  return a;
}

// Needs an open document, as `active` is dereferenced unchecked.
std::vector<std::string> labels(App& a) {
  std::vector<std::string> out;
  for (const auto& e : a.active->doc.history.entries) out.push_back(e.label);
  return out;
}

// Anchor 0, 1 or 2 takes none, half or all of the size change. Halves round towards minus
// infinity, not zero: 100 to 97 gives -3 / 2 = -1.5, hence -2.
TEST(CanvasOffset, TheAnchoredShareOfTheChangeRoundsDown) {
  const struct {
    std::uint64_t from, to;
    std::uint8_t anchor;
    std::int64_t want;
  } cases[] = {{100, 101, 1, 0},  {100, 99, 1, -1}, {100, 103, 1, 1}, {100, 97, 1, -2},
               {100, 150, 2, 50}, {100, 150, 0, 0}, {100, 40, 2, -60}};
  for (const auto& k : cases)
    EXPECT_EQ(app::canvas_offset(k.from, k.to, k.anchor), k.want) << k.from << " " << k.to;
}

TEST(DocumentPpi, ResourceOrSeventyTwo) {
  document::DocumentContent c;
  EXPECT_EQ(app::document_ppi(c), 72.0);
  document::set_resolution(c, 300.0f);
  EXPECT_EQ(app::document_ppi(c), 300.0);
  // The second value is 16.16 fixed point: 0x00008000 / 65536 = 0.5. It is well formed but still
  // falls back to 72.
  const std::vector<std::vector<std::uint8_t>> bad = {{0, 1}, {0, 0, 0x80, 0}};  // short; 0.5
  for (const auto& bytes : bad) {
    c.resources = std::make_shared<std::vector<document::ImageResource>>(
        std::vector<document::ImageResource>{{document::RESOLUTION_RESOURCE, {}, bytes}});
    EXPECT_EQ(app::document_ppi(c), 72.0);
  }
}

TEST(CanvasFill, ByChoiceAndConvertedIntoTheDocument) {
  using F = settings::imagesize::Fill;
  const std::array<float, 3> main{0.2f, 0.4f, 0.6f}, second{0.9f, 0.1f, 0.3f};
  // Transparent yields an empty optional, so the other choices can be dereferenced.
  EXPECT_FALSE(app::canvas_fill(F::Transparent, main, second, document::MODE_RGB, 0));
  EXPECT_EQ(*app::canvas_fill(F::White, main, second, document::MODE_RGB, 0),
            (document::CanvasColour{1, 1, 1, 1}));
  EXPECT_EQ(*app::canvas_fill(F::Black, main, second, document::MODE_RGB, 0),
            (document::CanvasColour{0, 0, 0, 1}));
  const auto m = *app::canvas_fill(F::Main, main, second, document::MODE_RGB, 0);
  EXPECT_NEAR(m[1], 0.4f, 1e-5f);
  const auto s = *app::canvas_fill(F::Secondary, main, second, document::MODE_RGB, 0);
  EXPECT_NEAR(s[0], 0.9f, 1e-5f);
  // CMYK gets its inks for white, not RGB white.
  const auto space = color::WorkingSpace::Srgb;
  const auto cmyk = *app::canvas_fill(F::White, main, second, document::MODE_CMYK, 0);
  const color::Rgb inks = mode::color_to_document({1, 1, 1}, color::ColorMode::Cmyk, space);
  EXPECT_EQ(cmyk[0], inks[0]);
  // In CMYK the fourth component holds the black ink, where the RGB fills above hold 1.
  EXPECT_EQ(cmyk[3], mode::cmyk_from_rgb({1, 1, 1}, space)[3]);
}

TEST(ImageSizeStep, NothingUnchangedAndResolutionAloneKeepsPixels) {
  App a = with_document(60, 40);
  Ui ui;
  // A resolution differing by 0.0005 counts as unchanged, so no step is recorded.
  imagesize::apply_image_size(a, ui, 60, 40, 72.0005);
  EXPECT_TRUE(labels(a).empty());
  const std::uint64_t tile = a.active->doc.content.layers[0].pixels()->tile_id(0);
  imagesize::apply_image_size(a, ui, 60, 40, 300.0);
  EXPECT_EQ(labels(a), std::vector<std::string>{"Image size"});
  EXPECT_EQ(app::document_ppi(a.active->doc.content), 300.0);
  // The same tile id shows that the pixels were not resampled or copied.
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->tile_id(0), tile);
  EXPECT_TRUE(a.active->doc.selection.has_value());
}

TEST(ImageSizeStep, NewSizeScalesPathsAndDropsTheSelection) {
  App a = with_document(60, 40);
  Ui ui;
  // Cleared first, so that the check below passes only if the resize itself asks for a fit.
  a.fit_requested = false;
  imagesize::apply_image_size(a, ui, 30, 10, 72.0);
  const document::Document& d = a.active->doc;
  EXPECT_EQ(labels(a), std::vector<std::string>{"Image size"});
  EXPECT_EQ(d.content.width, 30u);
  EXPECT_EQ(d.content.layers[0].pixels()->height(), 10u);
  EXPECT_FALSE(d.selection.has_value());
  EXPECT_TRUE(a.fit_requested);
  const document::PenPoint& p = d.pen_paths[0].points[0];
  // The axes scale separately, x by 30/60 and y by 10/40: (4, 6) becomes (2, 1.5), and the handle
  // (8, 8) becomes (4, 2).
  EXPECT_EQ(p.anchor, (std::array<float, 2>{2.0f, 1.5f}));
  EXPECT_EQ(p.out, (std::array<float, 2>{4.0f, 2.0f}));
}

TEST(CanvasSizeStep, FillLayerOnlyWhenTheCanvasGainsAndPathsMove) {
  using F = settings::imagesize::Fill;
  const struct {
    F fill;
    std::uint64_t w, h;
    std::size_t layers;
  } cases[] = {{F::White, 64, 40, 2}, {F::Transparent, 64, 40, 1}, {F::White, 50, 30, 1}};
  for (const auto& k : cases) {
    App a = with_document(60, 40);
    Ui ui;
    // The fill is read from the settings, not passed in, so it must be set before the call.
    a.settings.size.fill = k.fill;
    // Another anchor at the same size is no change.
    imagesize::apply_canvas_size(a, ui, 60, 40, 2, 2);
    EXPECT_TRUE(labels(a).empty());
    imagesize::apply_canvas_size(a, ui, k.w, k.h, 1, 1);
    const document::Document& d = a.active->doc;
    EXPECT_EQ(labels(a), std::vector<std::string>{"Canvas size"});
    EXPECT_EQ(d.content.width, k.w);
    ASSERT_EQ(d.content.layers.size(), k.layers);
    if (k.layers == 2) {
      // The fill layer goes in at index 0, ahead of the existing layer.
      EXPECT_EQ(d.content.layers[0].name, "Canvas");
      EXPECT_EQ(d.content.layers[0].pixels()->get(0, 0),
                (raster::Rgba16{65535, 65535, 65535, 65535}));
    }
    // For 64 x 40 the offset is (2, 0) and the point lands on (6, 6). For 50 x 30 it is (-5, -5),
    // giving (-1, 1): a point may end up off the canvas.
    const float dx = static_cast<float>(app::canvas_offset(60, k.w, 1));
    const float dy = static_cast<float>(app::canvas_offset(40, k.h, 1));
    EXPECT_EQ(d.pen_paths[0].points[0].anchor, (std::array<float, 2>{4 + dx, 6 + dy}));
    EXPECT_FALSE(d.selection.has_value());
  }
}

}  // namespace app_sizes_test

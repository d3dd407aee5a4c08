#include <gtest/gtest.h>

#include "document/mod.hpp"
#include "raster/rows.hpp"

namespace {

using document::Document;

Document doc_of(std::uint64_t w, std::uint64_t h) {
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(w, h, {1, 2, 3, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  return document::make_document(1, "t", std::move(c));
}

// A selection built ahead (on a gesture's thread) is put in place as it was built while the
// document keeps the sizes it was built for, and built again for the document's sizes otherwise:
// either way the document ends with what set_selection makes of the same shape.
TEST(SelectionBuild, InstalledAsBuiltOnlyForTheSizesItWasBuiltFor) {
  const document::SelectionPart part{selection::ellipse(1, 1, 7, 5), false};
  struct Case {
    const char* name;
    std::uint64_t built_w, built_h;
    bool kept;  // the built masks' tiles are the installed ones
  };
  const Case cases[] = {{"the document's sizes", 8, 6, true},
                        {"sizes the document no longer has", 20, 6, false}};
  for (const Case& c : cases) {
    Document d = doc_of(8, 6);
    document::SelectionBuild b =
        document::build_selection(part, document::selection_sizes(doc_of(c.built_w, c.built_h)));
    ASSERT_TRUE(b.full) << c.name;
    const std::uint64_t built_tile = b.full->tile_id(0);
    document::install_selection(d, std::move(b));
    Document ref = doc_of(8, 6);
    document::set_selection(ref, part);
    ASSERT_TRUE(d.selection_mask && d.reduced_selection_mask) << c.name;
    EXPECT_EQ(d.selection, part) << c.name;
    EXPECT_EQ(d.selection_mask->tile_id(0) == built_tile, c.kept) << c.name;
    EXPECT_EQ(raster::rows_from_tiles(*d.selection_mask),
              raster::rows_from_tiles(*ref.selection_mask))
        << c.name;
    EXPECT_EQ(raster::rows_from_tiles(*d.reduced_selection_mask),
              raster::rows_from_tiles(*ref.reduced_selection_mask))
        << c.name;
    EXPECT_EQ(d.selection_outline, ref.selection_outline) << c.name;
  }
  // A build of no selection deselects.
  Document d = doc_of(8, 6);
  document::set_selection(d, part);
  document::install_selection(d, document::build_selection(std::nullopt, selection_sizes(d)));
  EXPECT_FALSE(d.selection || d.selection_mask || d.reduced_selection_mask);
  EXPECT_TRUE(d.selection_outline.empty());
}

// An undo or redo of a selection step puts back the selection replaced last: its masks and
// outline come back as they were made, where a build would make them again in the frame. Only
// the last one is kept, only for the sizes it was made for, and not for a large document.
TEST(SelectionBuild, TheSelectionReplacedLastComesBackWithItsOwnMasks) {
  const document::SelectionPart a{selection::ellipse(1, 1, 7, 5), false};
  const document::SelectionPart b{selection::ellipse(2, 0, 6, 6), false};
  const document::SelectionPart c{selection::ellipse(0, 2, 8, 4), false};
  struct Case {
    const char* name;
    std::uint64_t w, h;
    std::vector<document::SelectionPart> steps;  // set in turn after a, then a again
    bool kept;
  };
  const Case cases[] = {
      {"the selection before", 8, 6, {b}, true},
      {"two selections back", 8, 6, {b, c}, false},
      {"a large document", 8000, 5000, {b}, false},
  };
  for (const Case& k : cases) {
    Document d = doc_of(k.w, k.h);
    document::set_selection(d, a);
    ASSERT_TRUE(d.selection_mask) << k.name;
    const std::uint64_t full = d.selection_mask->tile_id(0);
    const std::uint64_t reduced = d.reduced_selection_mask->tile_id(0);
    const document::Outline outline = d.selection_outline;
    for (const auto& step : k.steps) document::set_selection(d, step);
    document::set_selection(d, a);
    EXPECT_EQ(d.selection, a) << k.name;
    EXPECT_EQ(d.selection_mask->tile_id(0) == full, k.kept) << k.name;
    EXPECT_EQ(d.reduced_selection_mask->tile_id(0) == reduced, k.kept) << k.name;
    EXPECT_EQ(d.selection_outline, outline) << k.name;
    // What it replaced is kept in turn, for the redo.
    EXPECT_EQ(d.replaced_selection.has_value(), k.w * k.h <= document::LARGE_PIXELS) << k.name;
  }
  // After the document changed size the kept masks no longer fit: the shape is built anew.
  Document d = doc_of(8, 6);
  document::set_selection(d, a);
  document::set_selection(d, b);
  Document wider = doc_of(16, 6);
  wider.replaced_selection = d.replaced_selection;
  document::set_selection(wider, a);
  ASSERT_TRUE(wider.selection_mask);
  EXPECT_EQ(wider.selection_mask->width(), 16u);
  Document ref = doc_of(16, 6);
  document::set_selection(ref, a);
  EXPECT_EQ(raster::rows_from_tiles(*wider.selection_mask),
            raster::rows_from_tiles(*ref.selection_mask));
}

}  // namespace

/*
 * Runs the bucket fill directly on a small two-colour document and reads back pixels, mask and
 * history. Tests start from with_document, alter the layer, settings or target, then call
 * bucket_fill with a point in image coordinates. It returns a message key for a refusal and an
 * empty string otherwise, so an empty result alone does not tell a fill from a click that did
 * nothing; the steps or pixels show that.
 */
#include "tools/bucket.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using raster::Rgba16;

// An App with one 4 x 4 document: the left half red, the right half blue, opaque.
app::App with_document() {
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  raster::Rgba16Raster px = raster::new_rgba16(4, 4, {65535, 0, 0, 65535});
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 2; x < 4; ++x)
      px.tile_mut(0)[px.index_in_tile(x, y)] = {0, 0, 65535, 65535};
  l.content = document::Pixels{std::move(px)};
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  c.layers.push_back(std::move(l));
  // Has to lie past the id 1 already taken by the layer above.
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  a.foreground = {0.0f, 1.0f, 0.0f};
  // With no smoothed edges and no tolerance, a filled pixel is exactly the foreground and its
  // neighbours keep their exact values, so the tests can compare with equality.
  a.settings.bucket_anti_alias = false;
  a.settings.bucket_tolerance = 0.0f;
  return a;
}

// Reads through a.active, so it needs an App with an open document.
std::size_t steps(const app::App& a) {
  return a.active->doc.history.entries.size();
}

TEST(BucketTool, RefusalsBeforeAnyStep) {
  enum class Kind { Raw, Group, Adjustment };
  struct Case {
    const char* what;
    Kind kind;
    bool editing_mask;
    std::string key;
  };
  const Case cases[] = {
      {"raw layer", Kind::Raw, false, "raw.locked"},
      {"group", Kind::Group, false, "bucket.pixels.only"},
      {"adjustment layer", Kind::Adjustment, false, "bucket.pixels.only"},
      {"mask of an adjustment layer without one", Kind::Adjustment, true, "opt.adjustment.nomask"},
      {"mask of a group without one", Kind::Group, true, "opt.group.nomask"},
  };
  for (const Case& c : cases) {
    app::App a = with_document();
    document::Layer& l = a.active->doc.content.layers[0];
    // The content stays Pixels here, so the refusal can come only from the raw source.
    if (c.kind == Kind::Raw) l.raw = document::RawSource{};
    if (c.kind == Kind::Group) l.content = document::Group{};
    if (c.kind == Kind::Adjustment) l.content = adjust::Adjustments{};
    a.active->doc.editing_mask = c.editing_mask;
    EXPECT_EQ(tools::bucket_fill(a, 1.0f, 1.0f), c.key) << c.what;
    EXPECT_EQ(steps(a), 0u) << c.what;
    EXPECT_FALSE(a.tr(c.key).empty()) << c.what;
  }
}

TEST(BucketTool, ClickFillsOnceAsOneStep) {
  app::App a = with_document();
  // The click lands in pixel (0, 3); finding green at (1, 0) below shows the fill spread up the
  // red half.
  EXPECT_EQ(tools::bucket_fill(a, 0.5f, 3.9f), "");
  ASSERT_EQ(steps(a), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, a.tr("h.bucket"));
  const auto& px = *a.active->doc.content.layers[0].pixels();
  EXPECT_EQ(px.get(1, 0), (Rgba16{0, 65535, 0, 65535}));  // the red half, contiguous
  EXPECT_EQ(px.get(2, 0), (Rgba16{0, 0, 65535, 65535}));  // the blue half untouched
  EXPECT_TRUE(a.active->doc.changed);
}

TEST(BucketTool, NothingOutsideTheImage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // -0.1 would truncate to column 0, 4.0 is the first position past column 3, and NaN fails every
  // ordered comparison.
  const std::pair<float, float> points[] = {{-0.1f, 1.0f}, {4.0f, 1.0f}, {1.0f, 4.0f}, {nan, 1.0f}};
  for (const auto& [x, y] : points) {
    app::App a = with_document();
    EXPECT_EQ(tools::bucket_fill(a, x, y), "") << x << ", " << y;
    EXPECT_EQ(steps(a), 0u) << x << ", " << y;
  }
  app::App none;
  EXPECT_EQ(tools::bucket_fill(none, 1.0f, 1.0f), "");
}

TEST(BucketTool, SettingsOutOfRangeAndOneChannel) {
  // A tolerance beyond 255 fills everything; an opacity above 1 counts as 1; with green viewed
  // only green changes.
  app::App a = with_document();
  a.settings.bucket_tolerance = 1e30f;
  a.settings.bucket_opacity = 7.0f;
  a.active->viewed_channel = 1;
  EXPECT_EQ(tools::bucket_fill(a, 0.0f, 0.0f), "");
  const auto& px = *a.active->doc.content.layers[0].pixels();
  EXPECT_EQ(px.get(0, 0), (Rgba16{65535, 65535, 0, 65535}));
  // This pixel was blue: the huge tolerance let the fill cross from red, and only its green went
  // from 0 to 65535.
  EXPECT_EQ(px.get(3, 3), (Rgba16{0, 65535, 65535, 65535}));
  // A negative opacity lays nothing but is still a step.
  app::App b = with_document();
  b.settings.bucket_opacity = -1.0f;
  EXPECT_EQ(tools::bucket_fill(b, 0.0f, 0.0f), "");
  EXPECT_EQ(b.active->doc.content.layers[0].pixels()->get(0, 0), (Rgba16{65535, 0, 0, 65535}));
}

TEST(BucketTool, MaskTargetFillsTheMask) {
  app::App a = with_document();
  // Read again after the fill, so it counts on the layers vector keeping its storage.
  document::Layer& l = a.active->doc.content.layers[0];
  l.mask = raster::new_mask(4, 4, 0);
  a.active->doc.editing_mask = true;
  a.foreground = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(tools::bucket_fill(a, 2.0f, 2.0f), "");
  EXPECT_EQ(l.mask->get(3, 3), 65535);
  EXPECT_EQ(l.pixels()->get(0, 0), (Rgba16{65535, 0, 0, 65535}));
}

}  // namespace

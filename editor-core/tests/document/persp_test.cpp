#include "document/persp.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "perspective/record.hpp"
#include "raster/build.hpp"

namespace {

using document::DocumentContent;
using document::Layer;
using perspective::Mode;
using perspective::Settings;
using raster::Rgba16;

std::uint64_t persp_test_key(const document::RawSource& raw, std::uint8_t, std::uint8_t,
                             std::uint64_t w, std::uint64_t h) {
  return (w << 40) ^ (h << 16) ^ (raw.geometry.size() << 4);
}

class DocumentPerspective : public ::testing::Test {
 protected:
  void SetUp() override { document::set_develop_key(persp_test_key); }
  void TearDown() override { document::set_develop_key({}); }
};

raster::Rgba16Raster pattern(std::uint64_t w, std::uint64_t h, std::uint16_t seed) {
  return raster::build_tiles(w, h, Rgba16{}, [seed](std::uint64_t x, std::uint64_t y) {
    const auto v = static_cast<std::uint16_t>((x * 977 + y * 131 + seed) % 65536);
    return Rgba16{v, static_cast<std::uint16_t>(65535 - v), seed, 65535};
  });
}

// A pixel layer with a mask, a second pixel layer, a raw layer and one alpha channel.
DocumentContent sample() {
  DocumentContent c;
  c.width = 300;
  c.height = 200;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    Layer l;
    l.id = id;
    l.content = document::Pixels{pattern(300, 200, static_cast<std::uint16_t>(id * 1000))};
    c.layers.push_back(std::move(l));
  }
  c.layers[0].mask = raster::new_mask(300, 200, 20000);
  c.layers[2].raw = document::RawSource{};
  c.layers[2].raw->key = persp_test_key(*c.layers[2].raw, 0, 0, 300, 200);
  c.channels.push_back({"a", raster::new_mask(300, 200, 65535)});
  c.next_layer_id = 4;
  return c;
}

Settings tilted() {
  Settings s;
  s.vertical = 30;
  s.rotate = 2;
  s.fill = 0;  // the corners leave the frame
  return s;
}

void expect_same_pixels(const raster::Rgba16Raster& a, const raster::Rgba16Raster& b) {
  ASSERT_EQ(a.width(), b.width());
  for (std::uint64_t y = 0; y < a.height(); y += 7)
    for (std::uint64_t x = 0; x < a.width(); x += 5)
      ASSERT_EQ(a.get(x, y), b.get(x, y)) << x << "," << y;
}

TEST_F(DocumentPerspective, NeutralWithoutRecordChangesNothing) {
  DocumentContent c = sample();
  const auto tile = c.layers[0].pixels()->tile_id(0);
  const auto moved = document::apply_perspective(c, Settings{}, Mode::Off, {});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, perspective::IDENTITY);
  EXPECT_FALSE(c.perspective);
  EXPECT_EQ(c.layers[0].pixels()->tile_id(0), tile);
  EXPECT_TRUE(c.layers[2].raw->geometry.empty());
}

TEST_F(DocumentPerspective, TwiceIsOnceThenNeutralGivesTheOriginalBack) {
  const DocumentContent original = sample();
  DocumentContent once = original, twice = original;
  const std::vector<perspective::Guide> guides{{-0.2, -0.3, -0.21, 0.3}};
  ASSERT_TRUE(document::apply_perspective(once, tilted(), Mode::Guided, guides));
  ASSERT_TRUE(document::apply_perspective(twice, tilted(), Mode::Guided, guides));
  ASSERT_TRUE(document::apply_perspective(twice, tilted(), Mode::Guided, guides));
  ASSERT_TRUE(once.perspective);
  EXPECT_EQ(once.perspective->guides, guides);
  EXPECT_EQ(once.perspective->mode, Mode::Guided);
  for (std::size_t i = 0; i < 2; ++i)
    expect_same_pixels(*once.layers[i].pixels(), *twice.layers[i].pixels());
  // Where the corrected image leaves the frame the mask is revealed, the channel unselected.
  EXPECT_EQ(once.layers[0].mask->get(150, 100), 20000);
  EXPECT_EQ(once.channels[0].coverage.get(150, 100), 65535);
  int empty_corners = 0;
  for (auto [x, y] : {std::pair<int, int>{0, 0}, {299, 0}, {0, 199}, {299, 199}})
    if (once.layers[0].pixels()->get(x, y)[3] == 0) {
      ++empty_corners;
      EXPECT_EQ(once.layers[0].mask->get(x, y), 65535);
      EXPECT_EQ(once.channels[0].coverage.get(x, y), 0);
    }
  EXPECT_GE(empty_corners, 1);
  // The raw layer carries one warp, replaced (not added) by the second run.
  ASSERT_EQ(twice.layers[2].raw->geometry.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<develop::Warp>(twice.layers[2].raw->geometry[0]));
  EXPECT_EQ(once.layers[2].raw->key, persp_test_key(*once.layers[2].raw, 0, 0, 300, 200));

  ASSERT_TRUE(document::apply_perspective(twice, Settings{}, Mode::Off, {}));
  EXPECT_FALSE(twice.perspective);
  for (std::size_t i = 0; i < 2; ++i)
    expect_same_pixels(*twice.layers[i].pixels(), *original.layers[i].pixels());
  EXPECT_EQ(twice.layers[0].mask->get(0, 0), 20000);
  EXPECT_TRUE(twice.layers[2].raw->geometry.empty());
  // Stale, so that it is developed again: neither this geometry's key nor the mark of pixels
  // that stand for their settings.
  EXPECT_EQ(twice.layers[2].raw->key, 0u);
}

TEST_F(DocumentPerspective, PaintedLayerUsesTheCombinedMatrix) {
  DocumentContent c = sample();
  ASSERT_TRUE(document::apply_perspective(c, tilted(), Mode::Off, {}));
  // Painting gives the second layer another content key (the undo history holds the old tiles).
  const DocumentContent history = c;
  c.layers[1].pixels()->tile_mut(0)[0] = Rgba16{1, 2, 3, 65535};
  const auto kept = c.perspective->entries[1].pixels;
  const auto untouched = c.perspective->entries[0].pixels->content_key();
  Settings more = tilted();
  more.vertical = 40;
  ASSERT_TRUE(document::apply_perspective(c, more, Mode::Off, {}));
  // Its new uncorrected copy is the painted, corrected raster, not the old one.
  ASSERT_TRUE(c.perspective->entries[1].pixels);
  EXPECT_NE(c.perspective->entries[1].pixels->content_key(), kept->content_key());
  // The untouched layer still keeps its very first copy.
  EXPECT_EQ(c.perspective->entries[0].pixels->content_key(), untouched);
}

// A layer painted on between two corrections keeps the photo's own geometry in its record:
// neutral settings afterwards put it back as it stood before the first correction.
TEST_F(DocumentPerspective, PaintedLayerComesBackToItsOwnGeometry) {
  DocumentContent c = sample();
  // Black above y = 50, white below: where the edge lies tells the geometry.
  *c.layers[1].pixels() =
      raster::build_tiles(300, 200, Rgba16{}, [](std::uint64_t, std::uint64_t y) {
        return y < 50 ? Rgba16{0, 0, 0, 65535} : Rgba16{65535, 65535, 65535, 65535};
      });
  const auto side_errors = [](const raster::Rgba16Raster& r) {
    int wrong = 0;
    for (std::uint64_t y = 10; y < 190; y += 5)
      for (std::uint64_t x = 10; x < 290; x += 10) {
        if (y > 45 && y < 55) continue;
        const Rgba16 v = r.get(x, y);
        if (v[3] < 65535) continue;  // left empty by a correction
        wrong += (v[0] > 32768) != (y >= 50);
      }
    return wrong;
  };
  Settings turned = tilted();
  turned.rotate = 8;
  ASSERT_TRUE(document::apply_perspective(c, turned, Mode::Off, {}));
  ASSERT_GT(side_errors(*c.layers[1].pixels()), 0) << "the correction should move the edge";
  // Painting gives the layer another content key (the undo history holds the old tiles).
  const DocumentContent history = c;
  c.layers[1].pixels()->tile_mut(0)[0] = Rgba16{1, 2, 3, 65535};
  turned.rotate = 4;
  ASSERT_TRUE(document::apply_perspective(c, turned, Mode::Off, {}));
  std::printf("after second %d key %d\n", side_errors(*c.layers[1].pixels()),
              int(c.perspective->entries[1].key == document::content_key(c.layers[1])));
  ASSERT_TRUE(document::apply_perspective(c, Settings{}, Mode::Off, {}));
  EXPECT_EQ(side_errors(*c.layers[1].pixels()), 0);
}

TEST_F(DocumentPerspective, SizeChangeDropsTheRecord) {
  DocumentContent c = sample();
  ASSERT_TRUE(document::apply_perspective(c, tilted(), Mode::Off, {}));
  c.width = 299;  // as if the canvas had changed without dropping it
  EXPECT_FALSE(document::perspective_base(c));
  EXPECT_EQ(document::base_homography(c), perspective::IDENTITY);
}

TEST_F(DocumentPerspective, SingularCorrectionOnlyReleasesTheRecord) {
  DocumentContent c = sample();
  ASSERT_TRUE(document::apply_perspective(c, tilted(), Mode::Off, {}));
  const auto tile = c.layers[0].pixels()->tile_id(0);
  Settings bad;
  bad.pitch = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(document::apply_perspective(c, bad, Mode::Off, {}));
  EXPECT_FALSE(c.perspective);
  EXPECT_EQ(c.layers[0].pixels()->tile_id(0), tile);
}

}  // namespace

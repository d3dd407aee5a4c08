/*
 * Tests how a document is built, flattened, scaled, given a resolution, composed block by block
 * and cleared of loose scan settings. Compositors are passed in as callables, so the tests supply
 * constant colours, record the requested regions or return an error. The develop key function is
 * shared state that outlasts a document, so the two tests that install one set an empty one again
 * at their end.
 */
#include "document/build.hpp"

#include <gtest/gtest.h>

namespace {

using document::DocumentContent;
using raster::Rgba16;

TEST(FromSingleLayer, Fields) {
  const DocumentContent c =
      document::from_single_layer(raster::new_rgba16(5, 3, {1, 2, 3, 4}), "Background");
  ASSERT_EQ(c.layers.size(), 1u);
  EXPECT_EQ(c.layers[0].id, 1u);
  EXPECT_EQ(c.layers[0].name, "Background");
  EXPECT_TRUE(c.layers[0].is_pixels());
  EXPECT_FALSE(c.layers[0].mask || c.layers[0].k_plane || c.layers[0].raw || c.layers[0].scan);
  EXPECT_EQ(c.width, 5u);
  EXPECT_EQ(c.height, 3u);
  EXPECT_EQ(c.next_layer_id, 2u);
  EXPECT_EQ(c.active, 0u);
  ASSERT_TRUE(c.resources);
  EXPECT_TRUE(c.resources->empty());
  EXPECT_EQ(c.mode, document::MODE_RGB);
  EXPECT_EQ(c.space, 0);
}

// Returns a compositor that ignores the layers and fills the document's size with one colour. The
// colours are captured by value because the lambda runs after this function has returned.
document::Compositor constant(raster::Rgba colour, std::optional<raster::Rgba> k = std::nullopt) {
  return [=](const DocumentContent& c)
             -> std::expected<document::Composite, document::CompositeError> {
    document::Composite out{raster::new_rgba(c.width, c.height, colour), std::nullopt};
    if (k) out.k = raster::new_rgba(c.width, c.height, *k);
    return out;
  };
}

TEST(Flatten, LaysTheImageOnWhite) {
  // Each channel becomes colour * alpha + white * (1 - alpha). Red at alpha 0.5 keeps full red and
  // gives 0.5 in green and blue, 32767.5 rounded to 32768. White in Lab has a and b at their
  // neutral value 32896, which is 128 * 257, and alpha 0 leaves just that white.
  const struct {
    std::uint8_t mode;
    raster::Rgba colour;
    Rgba16 want;
  } cases[] = {
      {document::MODE_RGB, {1, 0, 0, 0.5f}, {65535, 32768, 32768, 65535}},
      {document::MODE_LAB, {0.3f, 0.1f, 0.9f, 0.0f}, {65535, 32896, 32896, 65535}},
      {document::MODE_GRAY, {0.2f, 0.2f, 0.2f, 1.0f}, {13107, 13107, 13107, 65535}},
  };
  for (const auto& k : cases) {
    DocumentContent c = document::from_single_layer(raster::new_rgba16(4, 4, {}), "x");
    c.mode = k.mode;
    ASSERT_TRUE(document::flatten(c, "flat", constant(k.colour)));
    EXPECT_EQ(c.layers[0].pixels()->get(3, 3), k.want);
    EXPECT_EQ(c.mode, k.mode);
  }
}

TEST(Flatten, KeepsChannelsResourcesAndFreshId) {
  DocumentContent c = document::from_single_layer(raster::new_rgba16(4, 4, {}), "x");
  c.channels.push_back(document::Channel{"A", raster::new_mask(4, 4, 9)});
  document::set_resolution(c, 72.0f);
  c.next_layer_id = 7;
  c.mode = document::MODE_CMYK;
  c.space = 3;
  // The K plane is laid on white with the colour plane's alpha, 0.5. Its own alpha of 1 would have
  // left 0.2, or 13107.
  ASSERT_TRUE(document::flatten(c, "flat", constant({1, 1, 1, 0.5f}, raster::Rgba{0.2f, 0, 0, 1})));
  ASSERT_EQ(c.layers.size(), 1u);
  EXPECT_EQ(c.layers[0].name, "flat");
  EXPECT_EQ(c.layers[0].id, 7u);
  EXPECT_EQ(c.next_layer_id, 8u);
  ASSERT_EQ(c.channels.size(), 1u);
  EXPECT_EQ(c.channels[0].coverage.get(0, 0), 9);
  EXPECT_EQ(c.resources->size(), 1u);
  EXPECT_EQ(c.space, 3);
  ASSERT_TRUE(c.layers[0].k_plane);
  EXPECT_EQ(c.layers[0].k_plane->get(0, 0),
            (Rgba16{39321, 39321, 39321, 65535}));  // 0.5 * 0.2 + 0.5

  DocumentContent one = document::from_single_layer(raster::new_rgba16(4, 4, {}), "x");
  // The counter is set back to an id that the layer already has. The flattened layer must get 2,
  // so ids in use count as well as the counter.
  one.next_layer_id = 1;
  ASSERT_TRUE(document::flatten(one, "flat", constant({0, 0, 0, 1})));
  EXPECT_EQ(one.layers[0].id, 2u);

  // A compositor error is passed on and the document stays as it was, still with the name from the
  // call before.
  const auto failed = document::flatten(
      one, "never",
      [](const DocumentContent&) -> std::expected<document::Composite, document::CompositeError> {
        return std::unexpected(document::CompositeError::TooLarge);
      });
  EXPECT_EQ(failed.error(), document::CompositeError::TooLarge);
  EXPECT_EQ(one.layers[0].name, "flat");
}

// Makes a key from the size alone: 3000 x 10 gives 300000010 and 1000 x 3 gives 100000003.
std::uint64_t test_key(const document::RawSource&, std::uint8_t, std::uint8_t, std::uint64_t w,
                       std::uint64_t h) {
  return w * 100000 + h;
}

TEST(ScaledToFit, SizesFactorsAndSharing) {
  // The longer side comes down to the limit and the other follows by the same factor. For 3000 x
  // 10 and limit 1000 the height is 10 / 3 = 3.33, rounded to 3. A height of 1 would become 0.33
  // and is held at 1, so no side reaches zero.
  const struct {
    std::uint64_t w, h, limit, want_w, want_h;
    bool scaled;
  } cases[] = {
      {3000, 10, 3000, 3000, 10, false},
      {3000, 10, 1000, 1000, 3, true},
      {3000, 1, 1000, 1000, 1, true},
      {10, 3000, 1000, 3, 1000, true},
  };
  for (const auto& k : cases) {
    DocumentContent c =
        document::from_single_layer(raster::new_rgba16(k.w, k.h, {1, 2, 3, 4}), "x");
    c.layers[0].mask = raster::new_mask(k.w, k.h, 5);
    c.channels.push_back(document::Channel{"A", raster::new_mask(k.w, k.h, 6)});
    const DocumentContent s = document::scaled_to_fit(c, k.limit);
    EXPECT_EQ(s.width, k.want_w);
    EXPECT_EQ(s.height, k.want_h);
    EXPECT_EQ(s.layers[0].pixels()->width(), k.want_w);
    EXPECT_EQ(s.layers[0].mask->height(), k.want_h);
    EXPECT_EQ(s.channels[0].coverage.width(), k.want_w);
    EXPECT_EQ(s.channels[0].name, "A");
    EXPECT_EQ(s.layers[0].pixels()->get(0, 0), (Rgba16{1, 2, 3, 4}));
    EXPECT_EQ(s.scale == 1.0f, !k.scaled);
    EXPECT_EQ(s.resources, c.resources);
    if (!k.scaled) {
      // An image that already fits shares its tiles with the source instead of being resampled.
      EXPECT_EQ(s.layers[0].pixels()->tile_id(0), c.layers[0].pixels()->tile_id(0));
    }
  }
}

TEST(ScaledToFit, RawKeysStayCurrentOrStale) {
  document::set_develop_key(test_key);
  DocumentContent c = document::from_single_layer(raster::new_rgba16(3000, 10, {}), "x");
  c.layers.push_back(c.layers[0]);
  c.layers[0].raw.emplace();
  // This key matches the layer's present size, so scaling must rewrite it for 1000 x 3, or the
  // smaller copy would look stale. The key 77 matches neither size and is carried over, so a stale
  // layer stays stale.
  c.layers[0].raw->key = test_key({}, 0, 0, 3000, 10);
  c.layers[1].raw.emplace();
  c.layers[1].raw->key = 77;
  const DocumentContent s = document::scaled_to_fit(c, 1000);
  EXPECT_EQ(s.layers[0].raw->key, test_key({}, 0, 0, 1000, 3));
  EXPECT_EQ(s.layers[1].raw->key, 77u);
  document::set_develop_key({});
}

TEST(Resolution, FixedPointAndOneResource) {
  DocumentContent c = document::from_single_layer(raster::new_rgba16(1, 1, {}), "x");
  const auto shared_before = c.resources;
  document::set_resolution(c, 300.0f);
  EXPECT_TRUE(shared_before->empty());  // copied on write
  // Big-endian: the horizontal resolution as 16.16 fixed point, two 16-bit words of 1, then the
  // same for the vertical one. 300 is 0x012C.
  const std::vector<std::uint8_t> want300 = {0x01, 0x2C, 0x00, 0x00, 0, 1, 0, 1,
                                             0x01, 0x2C, 0x00, 0x00, 0, 1, 0, 1};
  EXPECT_EQ(c.resources->at(0).data, want300);  // 19,660,800 = 300 x 65,536
  // 0.5 is raised to 1, or 00 01 00 00, and replaces the earlier resource instead of adding a
  // second.
  document::set_resolution(c, 0.5f);
  ASSERT_EQ(c.resources->size(), 1u);
  const std::vector<std::uint8_t> want1 = {0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1};
  EXPECT_EQ(c.resources->at(0).data, want1);
  EXPECT_EQ(c.resources->at(0).id, document::RESOLUTION_RESOURCE);
}

TEST(Resolution, BytesAreClampedFixedPoint) {
  // The upper clamp keeps the number inside its 16-bit whole part, which 70,000 would overflow.
  // The last row is 131074.5 in units of 1/65536 and goes up to 131075, or 00 02 00 03; rounding
  // halves to even would end in 02.
  const struct {
    float ppi;
    std::vector<std::uint8_t> head;  // the horizontal resolution and its two unit words
  } cases[] = {
      {72.0f, {0x00, 0x48, 0x00, 0x00, 0, 1, 0, 1}},
      {0.0f, {0x00, 0x01, 0x00, 0x00, 0, 1, 0, 1}},          // below 1 ppi: 1 ppi
      {1'000'000.0f, {0x75, 0x30, 0x00, 0x00, 0, 1, 0, 1}},  // above 30,000 ppi: 30,000
      {70'000.0f, {0x75, 0x30, 0x00, 0x00, 0, 1, 0, 1}},
      {0.5f + 299.5f, {0x01, 0x2C, 0x00, 0x00, 0, 1, 0, 1}},
      {2.5f / 65536.0f + 2.0f, {0x00, 0x02, 0x00, 0x03, 0, 1, 0, 1}},  // halves away from zero
  };
  for (const auto& k : cases) {
    const std::vector<std::uint8_t> b = document::resolution_bytes(k.ppi);
    ASSERT_EQ(b.size(), 16u) << k.ppi;
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8), k.head) << k.ppi;
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 8, b.end()), k.head) << k.ppi;
  }
}

TEST(Resolution, ReadBackFromTheResource) {
  DocumentContent c;
  EXPECT_EQ(document::resolution(c), std::nullopt);
  document::set_resolution(c, 300.0f);
  EXPECT_EQ(document::resolution(c), 300.0);
  // Below 1 pixel per inch the resolution counts as unknown.
  c.resources = std::make_shared<const std::vector<document::ImageResource>>(
      std::vector<document::ImageResource>{
          {document::RESOLUTION_RESOURCE, "", {0, 0, 0x80, 0, 0, 1}}});
  // The bytes 00 00 80 00 are 32768 / 65536 = 0.5.
  EXPECT_EQ(document::resolution(c), std::nullopt);
  // A record too short for its number is passed over for the next one.
  c.resources = std::make_shared<const std::vector<document::ImageResource>>(
      std::vector<document::ImageResource>{{document::RESOLUTION_RESOURCE, "", {1, 2}},
                                           {document::RESOLUTION_RESOURCE, "", {0, 72, 0, 0}}});
  EXPECT_EQ(document::resolution(c), 72.0);
}

TEST(CompositeRect, ComposesMissingBlocksOnce) {
  DocumentContent c = document::from_single_layer(raster::new_rgba16(1500, 300, {}), "x");
  document::SamplingComposite s = document::sampling_composite(c);
  // Blocks are 1024 pixels wide, so a width of 1500 gives two, each with a flag that stays 0 until
  // the block is composed.
  ASSERT_EQ(s.valid.size(), 2u);
  std::vector<raster::Rect> regions;
  const document::RegionCompositor comp =
      [&](const DocumentContent& img,
          const raster::Rect& r) -> std::expected<document::Composite, document::CompositeError> {
    regions.push_back(r);
    return document::Composite{raster::new_rgba(img.width, img.height, {1, 0, 0, 1}), std::nullopt};
  };
  // A single pixel asks for its whole block, cut off at the image's edge. The compositor paints
  // the full image red, yet column 10 stays transparent, so only the missing block is taken over.
  ASSERT_TRUE(document::composite_rect(s, raster::Rect{1100, 5, 1101, 6}, comp));
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0], (raster::Rect{1024, 0, 1500, 300}));
  EXPECT_EQ(s.valid, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(s.colour.get(1100, 5), (Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(s.colour.get(10, 5)[3], 0);
  ASSERT_TRUE(
      document::composite_rect(s, raster::Rect{1200, 0, 1300, 100}, comp));  // already valid
  EXPECT_EQ(regions.size(), 1u);
  ASSERT_TRUE(document::composite_rect(s, raster::Rect{2000, 0, 3000, 100}, comp));  // outside
  EXPECT_EQ(regions.size(), 1u);

  // After a failure the flag stays 0, so a later request tries the block again.
  const auto failed = document::composite_rect(
      s, raster::Rect{0, 0, 5, 5},
      [](const DocumentContent&,
         const raster::Rect&) -> std::expected<document::Composite, document::CompositeError> {
        return std::unexpected(document::CompositeError::Unavailable);
      });
  EXPECT_EQ(failed.error(), document::CompositeError::Unavailable);
  EXPECT_EQ(s.valid[0], 0);
}

TEST(FoldScan, MovesScanSettingsIntoThePixelLayerBelow) {
  // With extra set, the layer also has an exposure, so something remains once the scan settings
  // are taken out and the layer has to stay.
  const auto adjustment = [](std::uint64_t id, bool extra) {
    document::Layer l;
    l.id = id;
    adjust::Adjustments a;
    a.scan = scan::Scan{};
    a.scan->film = 3;
    if (extra) a.exposure = 1.0f;
    l.content = a;
    return l;
  };
  DocumentContent c = document::from_single_layer(raster::new_rgba16(2, 2, {}), "x");
  c.layers.push_back(adjustment(2, false));
  c.layers[1].visible = false;
  c.layers.push_back(c.layers[0]);
  c.layers[2].id = 3;
  c.layers.push_back(adjustment(4, true));
  c.layers.push_back(adjustment(5, false));  // nothing below it without scan settings
  c.active = 4;
  // Layer 2 hands its settings to layer 1 and, being hidden, leaves them switched off. Layer 4
  // gives its settings to layer 3, so layer 5 finds that one taken and keeps its own.
  document::fold_scan_adjustments(c);
  ASSERT_EQ(c.layers.size(), 4u);  // layer 2 went; layer 4 stays with its exposure
  EXPECT_EQ(c.layers[0].scan->film, 3);
  EXPECT_FALSE(c.layers[0].scan_shown);
  EXPECT_EQ(c.layers[1].id, 3u);
  EXPECT_TRUE(c.layers[1].scan_shown);
  EXPECT_FALSE(std::get<adjust::Adjustments>(c.layers[2].content).scan);
  EXPECT_TRUE(std::get<adjust::Adjustments>(c.layers[3].content).scan);
  // The active layer was index 4 with id 5. One layer below it went, so index 3 is still the same
  // layer.
  EXPECT_EQ(c.active, 3u);

  DocumentContent clipped = document::from_single_layer(raster::new_rgba16(2, 2, {}), "x");
  clipped.layers.push_back(adjustment(2, false));
  // A clipped adjustment is left out of the fold, and the layer below gets no settings.
  clipped.layers[1].clipped = true;
  document::fold_scan_adjustments(clipped);
  EXPECT_EQ(clipped.layers.size(), 2u);
  EXPECT_FALSE(clipped.layers[0].scan);
}

TEST(RawLayersStale, OnlyOutstandingChangedKeys) {
  document::set_develop_key(test_key);
  DocumentContent c = document::from_single_layer(raster::new_rgba16(4, 2, {}), "x");
  c.layers[0].raw.emplace();
  c.layers[0].raw->key = test_key({}, 0, 0, 4, 2);
  const document::OutstandingFn yes = [](std::span<const document::Layer>, std::size_t,
                                         std::uint64_t) { return true; };
  const document::OutstandingFn no = [](std::span<const document::Layer>, std::size_t,
                                        std::uint64_t) { return false; };
  // The key 4 * 100000 + 2 = 400002 matches, so the layer is current even though the callback
  // answers yes. Once the key differs, the callback decides.
  EXPECT_FALSE(document::raw_layers_stale(c, yes));
  c.layers[0].raw->key = 1;
  EXPECT_TRUE(document::raw_layers_stale(c, yes));
  EXPECT_FALSE(document::raw_layers_stale(c, no));
  document::set_develop_key({});
}

}  // namespace

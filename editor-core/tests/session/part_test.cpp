#include "session/part.hpp"

#include <gtest/gtest.h>

#include "hash.hpp"
#include "raster/interleave.hpp"
#include "session/harness.hpp"

namespace {

using namespace std::chrono_literals;

TEST(PartScale, Ladder) {
  const std::pair<float, float> table[] = {{0.3f, 0.35f}, {0.25f, 0.25f}, {0.2f, 0.25f},
                                           {0.5f, 0.5f},  {0.515f, 0.5f}, {0.9f, 1.0f},
                                           {2.0f, 1.0f},  {0.72f, 0.7f}};
  for (const auto& [zoom, scale] : table) EXPECT_EQ(session::part_scale(zoom), scale) << zoom;
}

TEST(PartRegion, SnapsToBlocks) {
  EXPECT_EQ(session::part_region({100, 5, 1000, 70}, 6000, 4000),
            (session::Region{96, 0, 1024, 96}));
  EXPECT_EQ(session::part_region({100, 5, 5990, 3999}, 6000, 4000),
            (session::Region{96, 0, 6000, 4000}));
}

TEST(PartWanted, OnlyAboveTheReducedScale) {
  auto d = harness::raw_document(1, 6000, 40, harness::held_file(), 0.25f);
  const auto shown = [](float zoom) {
    return std::optional<session::Shown>(session::Shown{{0, 0, 100, 40}, zoom});
  };
  const auto w = session::part_wanted(d, shown(0.3f));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->scale, 0.35f);
  EXPECT_FALSE(session::part_wanted(d, shown(0.28f)));
  EXPECT_FALSE(session::part_wanted(d, std::nullopt));
  // At scale 1 a layer that already shows its settings needs no part.
  EXPECT_TRUE(session::part_wanted(d, shown(2.0f)));
  d.content.layers[0].raw->key = session::current_key(d.content, d.content.layers[0]);
  EXPECT_FALSE(session::part_wanted(d, shown(2.0f)));
  EXPECT_TRUE(session::part_wanted(d, shown(0.6f)));
}

TEST(SinglePlainRaw, Disqualifiers) {
  using Change = std::function<void(document::Document&)>;
  const std::vector<std::pair<const char*, Change>> cases = {
      {"two visible layers",
       [](document::Document& d) {
         d.content.layers.push_back(harness::raw_layer(2, 64, 48, harness::held_file()));
       }},
      {"group",
       [](document::Document& d) {
         document::Layer g;
         g.id = 9;
         g.content = document::Group{};
         g.visible = false;
         d.content.layers.push_back(g);
       }},
      {"masked",
       [](document::Document& d) {
         d.content.layers[0].mask = raster::MaskRaster::make(64, 48, 0).value();
       }},
      {"film scan", [](document::Document& d) { d.content.layers[0].raw->develop.scan = true; }},
      {"not raw", [](document::Document& d) { d.content.layers[0].raw.reset(); }},
      {"gray", [](document::Document& d) { d.content.mode = document::MODE_GRAY; }},
      {"translucent", [](document::Document& d) { d.content.layers[0].opacity = 0.99f; }},
      {"clipped", [](document::Document& d) { d.content.layers[0].clipped = true; }},
      {"other size", [](document::Document& d) { d.content.width = 65; }},
  };
  EXPECT_TRUE(
      session::single_plain_raw(harness::raw_document(1, 64, 48, harness::held_file())).first);
  for (const auto& [name, change] : cases) {
    auto d = harness::raw_document(1, 64, 48, harness::held_file());
    change(d);
    EXPECT_FALSE(session::single_plain_raw(d).first) << name;
  }
  // A switched-off mask does not count.
  auto d = harness::raw_document(1, 64, 48, harness::held_file());
  d.content.layers[0].mask = raster::MaskRaster::make(64, 48, 0).value();
  d.content.layers[0].mask_enabled = false;
  EXPECT_TRUE(session::single_plain_raw(d).first);
}

// The screen form of a part is the display's packing of its pixels in the space they were
// developed in: the one the canvas would make of the same pixels in a layer.
TEST(ScreenBytes, TheDisplaysPackingInThePartsSpace) {
  std::vector<std::uint16_t> samples;
  for (std::uint64_t y = 0; y < 19; ++y)
    for (std::uint64_t x = 0; x < 37; ++x)
      for (const std::uint64_t v : {x * 1771, y * 3449, (x * y * 997) % 65536, 65535ul})
        samples.push_back(static_cast<std::uint16_t>(v));
  const auto px =
      raster::rgba16_from_interleaved(37, 19, 4, std::span<const std::uint16_t>(samples));
  for (const auto space : {color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb}) {
    const auto bytes = session::screen_bytes(px, space);
    ASSERT_TRUE(bytes);
    const auto want =
        raster::display_rgba8(raster::rgba16_to_rgba(px), color::ColorMode::Rgb, space, false);
    ASSERT_TRUE(want);
    EXPECT_EQ(bytes->width, 37u);
    EXPECT_EQ(bytes->bytes, want->bytes) << static_cast<int>(space);
  }
  // Saturated colours of ProPhoto are fitted into sRGB, not packed as they are.
  EXPECT_NE(session::screen_bytes(px, color::WorkingSpace::ProPhoto)->bytes,
            session::screen_bytes(px, color::WorkingSpace::Srgb)->bytes);
}

TEST(LayerHash, IsSipHash13WithZeroKeys) {
  // Python 3.11's hash(b"abc") under PYTHONHASHSEED=0.
  const std::string abc = "abc";
  EXPECT_EQ(hash::siphash13(std::as_bytes(std::span(abc.data(), abc.size()))),
            13851880170939887858ull);
  auto d = harness::raw_document(1, 64, 48, harness::held_file());
  hash::SipHasher13 h;
  h.write_u64(1);
  h.write_u64(64);
  h.write_u64(48);
  EXPECT_EQ(session::layer_hash(d.content.layers, 0), h.finish());
  d.content.layers[0].raw->geometry.push_back(develop::Rotate{true});
  h.write("rotate 1");
  h.write_u8(0xFF);
  EXPECT_EQ(session::layer_hash(d.content.layers, 0), h.finish());
}

class PartStep : public ::testing::Test {
 protected:
  harness::World world;
  document::Document doc = harness::raw_document(4, 6000, 40, harness::held_file(), 0.25f);
  session::DevelopSession s{world.services()};
  session::SessionView view(float zoom, session::Region r = {100, 0, 1000, 40}) {
    return {session::Shown{r, zoom}, false, false};
  }
  void SetUp() override {
    // The preview is current; only the part is left to do.
    doc.reduced.layers[0].raw->key = session::current_key(doc.reduced, doc.reduced.layers[0]);
    auto decoded = std::make_shared<raw::Decoded>();
    decoded->width = 6000;
    decoded->height = 40;
    s.install_decoded(session::decode_key(*doc.content.layers[0].raw), decoded);
  }
};

TEST_F(PartStep, RequestsOnceAndKeepsTheNewestPart) {
  auto r = s.step(&doc, view(0.3f), world.notifier());
  ASSERT_TRUE(s.part);
  EXPECT_TRUE(s.part_active);
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(30ms));
  world.run_next();
  r = s.step(&doc, view(0.3f), world.notifier());
  ASSERT_TRUE(s.last_part);
  EXPECT_EQ(s.last_part->generation, 1u);
  EXPECT_EQ(s.last_part->part.region, (session::Region{33, 0, 359, 14}));
  // A view inside the last part asks for nothing; the user has not paused, so full size waits.
  EXPECT_TRUE(world.spawned.empty());
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(250ms));
  s.step(&doc, view(0.3f, {200, 0, 900, 40}), world.notifier());
  EXPECT_TRUE(world.spawned.empty());
  // Zooming out to the reduced copy drops the part.
  s.step(&doc, view(0.28f), world.notifier());
  EXPECT_FALSE(s.last_part);
  EXPECT_FALSE(s.part_active);
}

// At 100 % the full size makes the part unwanted, but the part of the same settings stays until
// the view has composed the full size: dropped at once, the picture from before showed through.
TEST_F(PartStep, ThePartOfTheFullSizesSettingsStaysWhileTheViewComposes) {
  s.step(&doc, view(2.0f), world.notifier());
  world.run_next();
  s.step(&doc, view(2.0f), world.notifier());
  ASSERT_TRUE(s.last_part);
  document::Layer& l = doc.content.layers[0];
  l.raw->key = session::current_key(doc.content, l);  // the full size is installed
  doc.view_dirty = true;
  s.step(&doc, view(2.0f), world.notifier());
  ASSERT_TRUE(s.last_part);
  EXPECT_TRUE(s.shown_part(doc, true));
  EXPECT_FALSE(s.shown_part(doc, false));
  doc.view_dirty = false;
  session::SessionView pending = view(2.0f);
  pending.view_pending = true;
  s.step(&doc, pending, world.notifier());
  EXPECT_TRUE(s.last_part);
  // Zoomed out, or once the view is current, it goes.
  s.step(&doc, view(0.2f), world.notifier());
  EXPECT_FALSE(s.last_part);
}

TEST_F(PartStep, FailedPartBlocksItsKeyAndSwitchingDocumentCancels) {
  world.spawned.clear();
  session::Services sv = world.services();
  sv.render_part = [](const session::PartCall&, std::optional<gpu::develop::PartCache>&)
      -> std::expected<std::optional<session::ScreenPart>, gpu::GpuError> {
    return std::unexpected(gpu::GpuError::Failed);
  };
  session::DevelopSession t{sv};
  t.install_decoded(session::decode_key(*doc.content.layers[0].raw), s.decoded[0].image);
  t.step(&doc, view(0.3f), world.notifier());
  world.run_next();
  const auto r = t.step(&doc, view(0.3f), world.notifier());
  EXPECT_TRUE(r.failures.empty());
  ASSERT_EQ(t.failed_part_keys.size(), 1u);
  t.step(&doc, view(0.3f, {2000, 0, 3000, 40}), world.notifier());  // scrolling: no new try
  EXPECT_TRUE(world.spawned.empty());

  s.step(&doc, view(0.3f), world.notifier());
  ASSERT_TRUE(s.part);
  const job::JobPtr job = s.part->job;
  auto other = harness::raw_document(5, 64, 48, harness::held_file());
  s.step(&other, {std::nullopt, false, false}, world.notifier());
  EXPECT_TRUE(job->is_cancelled());
  EXPECT_FALSE(s.part);
}

TEST_F(PartStep, AFailedKeyAlreadyListedIsNotListedTwice) {
  const std::uint64_t key = 77;
  s.failed_part_keys = {key};
  auto [tx, rx] = chan::make<session::PartAnswer>();
  tx.send(std::unexpected(gpu::GpuError::Failed));
  s.part = session::PartWork{std::move(rx), job::make_job(), doc.id, 0, key, 0};
  s.step(&doc, view(0.3f), world.notifier());
  EXPECT_EQ(s.failed_part_keys, std::vector<std::uint64_t>{key});
}

}  // namespace

namespace {

// Which part the canvas draws while the layer's own pixels are behind its settings.
TEST(ShownPart, NewestPictureWithoutOutrankingTheFullSize) {
  harness::World world;
  struct Case {
    const char* name;
    bool part_current;     // the part has the current settings
    bool layer_current;    // the full size of the current settings is in
    bool layer_is_part;    // the full size has the part's settings
    bool after_full_size;  // the part came after the last full-size result
    bool same_geometry;
    std::uint64_t document;
    bool shown;
    bool composing = false;  // the view has yet to compose the layer's last change
  };
  const Case cases[] = {
      {"current part", true, false, false, false, true, 1, true},
      {"full size in", true, true, false, true, true, 1, false},
      {"full size in, view composing", true, true, false, true, true, 1, true, true},
      {"earlier part, full size in, view composing", false, true, false, true, true, 1, false,
       true},
      {"earlier part, newest picture", false, false, false, true, true, 1, true},
      {"earlier part, older than the full size", false, false, false, false, true, 1, false},
      {"earlier part of another geometry", false, false, false, true, false, 1, false},
      {"full size of the part's settings", false, false, true, true, true, 1, false},
      {"settings back where the full size is", false, true, false, true, true, 1, false},
      {"another document", true, false, false, true, true, 2, false},
  };
  for (const Case& c : cases) {
    auto doc = harness::raw_document(1, 64, 48, harness::held_file());
    session::DevelopSession s{world.services()};
    document::Layer& l = doc.content.layers[0];
    const std::uint64_t current = session::current_key(doc.content, l);
    const std::uint64_t earlier = current ^ 0x5A5A;
    const std::uint64_t part_key = c.part_current ? current : earlier;
    l.raw->key = c.layer_current ? current : (c.layer_is_part ? part_key : 0);
    const std::uint64_t hash =
        session::layer_hash(doc.content.layers, 0) + (c.same_geometry ? 0 : 1);
    s.part_generation = 5;
    s.full_size_generation = c.after_full_size ? 4 : 5;
    s.last_part = session::LastPart{
        session::ScreenPart{
            raster::Rgba16Raster::make(1, 1, raster::Rgba16{}).value(), {}, 0.5f, nullptr},
        c.document,
        l.id,
        part_key,
        hash,
        5};
    EXPECT_EQ(s.shown_part(doc, c.composing) != nullptr, c.shown) << c.name;
  }
}

}  // namespace

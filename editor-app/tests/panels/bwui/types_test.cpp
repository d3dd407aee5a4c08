// The black-and-white types preview: sizes, the key that ignores black-and-white settings, the
// worker's eleven images in type order, and the upkeep that runs one job at a time, keeps the
// older previews while a new job runs and names its textures.
#include "panels/bwui/types.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/state.hpp"
#include "bw/mod.hpp"
#include "panels/bwui/mod.hpp"
#include "raw/decoded.hpp"

namespace {

std::shared_ptr<const raw::Decoded> decoded(std::uint64_t w, std::uint64_t h) {
  raw::Decoded d;
  raw::Samples16 s;
  s.scale = 1.0f / 65535.0f;
  for (std::uint64_t i = 0; i < w * h; ++i)
    s.values.push_back({static_cast<std::uint16_t>(i * 7), 20000, 9000});
  d.samples = std::move(s);
  d.width = w;
  d.height = h;
  return std::make_shared<const raw::Decoded>(std::move(d));
}

// A develop that paints every pixel with the type's number in red and counts its calls.
struct FakeDevelop {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  int fail_at = -1;
  bwui::TypesDevelop fn() const {
    return [calls = calls, fail_at = fail_at](
               const document::RawSource& s, const raw::Decoded&, const raw::RawImage& input, float,
               std::uint64_t w,
               std::uint64_t h) -> std::expected<raster::Rgba16Raster, gpu::GpuError> {
      const int n = (*calls)++;
      if (n == fail_at) return std::unexpected(gpu::GpuError::Failed);
      EXPECT_GE(input.width, 1u);
      const auto kind = static_cast<std::uint16_t>(s.develop.bw->kind);
      return raster::new_rgba16(w, h, {static_cast<std::uint16_t>(kind * 257), 0, 0, 65535});
    };
  }
};

TEST(BwTypes, PreviewSizes) {
  struct Case {
    std::uint64_t w, h, pw, ph;
  };
  for (const Case& c : {Case{6000, 4000, 192, 128}, Case{150, 100, 150, 100}, Case{1, 5000, 1, 192},
                        Case{3504, 2336, 192, 128}}) {
    const auto [pw, ph] = bwui::types_size(c.w, c.h);
    EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
  }
}

TEST(BwTypes, KeyIgnoresBlackAndWhiteOnly) {
  develop::Develop d;
  d.bw = bw::kind_settings(bw::BwKind::Classic);
  int image = 0;
  const bwui::TypesKeyInput base{&image, &d, {}, 600, 400, 600, 400};
  const std::uint64_t k = bwui::types_key(base);
  develop::Develop other_bw = d;
  other_bw.bw->mix[2] = 40.0f;
  other_bw.bw->toner = bw::Toner::Gold;
  auto in = base;
  in.develop = &other_bw;
  EXPECT_EQ(bwui::types_key(in), k);
  develop::Develop brighter = d;
  brighter.exposure = 0.5f;
  in.develop = &brighter;
  EXPECT_NE(bwui::types_key(in), k);
  in = base;
  in.raster_width = 300;
  EXPECT_NE(bwui::types_key(in), k);
  const std::vector<develop::GeomOp> flip{develop::GeomOp{develop::Flip{}}};
  in = base;
  in.geometry = flip;
  EXPECT_NE(bwui::types_key(in), k);
  int other_image = 0;
  in = base;
  in.image = &other_image;
  EXPECT_NE(bwui::types_key(in), k);
}

TEST(BwTypes, WorkerSendsElevenImagesInTypeOrderOrNone) {
  for (const int fail_at : {-1, 4}) {
    FakeDevelop dev;
    dev.fail_at = fail_at;
    auto [tx, rx] = chan::make<bwui::TypesReply>();
    int repaints = 0;
    bwui::TypesRequest req{std::move(tx), {}, decoded(60, 40), 6000,
                           4000,          77, dev.fn(),        [&] { ++repaints; }};
    req.source.develop.bw = bw::kind_settings(bw::BwKind::Hard);
    bwui::types_worker(std::move(req));
    auto got = rx.try_recv();
    ASSERT_EQ(got.status, chan::Status::Message);
    EXPECT_EQ(got.value->key, 77u);
    EXPECT_EQ(got.value->width, 192u);
    EXPECT_EQ(got.value->height, 128u);
    EXPECT_EQ(repaints, 1);
    if (fail_at >= 0) {
      EXPECT_FALSE(got.value->images);
      continue;
    }
    ASSERT_TRUE(got.value->images);
    ASSERT_EQ(got.value->images->size(), bw::KIND_COUNT);
    for (std::size_t k = 0; k < bw::KIND_COUNT; ++k) {
      const auto& img = (*got.value->images)[k];
      ASSERT_EQ(img.size(), 192u * 128u * 4u);
      EXPECT_EQ(img[0], k) << "type " << k;
      EXPECT_EQ(img[3], 255);
    }
  }
}

TEST(BwTypes, EachTypeIsDevelopedWithTheColourLookInsteadOfTheMonochromeOne) {
  for (const develop::Look look : {develop::Look::Monochrome, develop::Look::Vivid}) {
    std::vector<develop::Look> seen;
    const bwui::TypesDevelop dev =
        [&](const document::RawSource& s, const raw::Decoded&, const raw::RawImage&, float,
            std::uint64_t w,
            std::uint64_t h) -> std::expected<raster::Rgba16Raster, gpu::GpuError> {
      seen.push_back(s.develop.look);
      return raster::new_rgba16(w, h, {0, 0, 0, 65535});
    };
    auto [tx, rx] = chan::make<bwui::TypesReply>();
    bwui::TypesRequest req{std::move(tx), {}, decoded(6, 4), 60, 40, 1, dev, {}};
    req.source.develop.look = look;
    bwui::types_worker(std::move(req));
    const develop::Look want = look == develop::Look::Monochrome ? develop::Look::Standard : look;
    EXPECT_EQ(seen, std::vector<develop::Look>(bw::KIND_COUNT, want));
  }
}

// The App's side, with a spawner that keeps the job bodies to run them when the test says.
struct Rig {
  app::App app;
  bwui::TypesState st;
  std::vector<std::function<void()>> bodies;
  FakeDevelop dev;
  ui::MemoryTextures textures;
  document::RawSource source;
  std::shared_ptr<const raw::Decoded> image = decoded(60, 40);

  Rig() {
    app.hooks.spawn = [this](std::string name, std::function<void()> body) {
      EXPECT_EQ(name, "black and white types");
      bodies.push_back(std::move(body));
      return true;
    };
    source.develop.bw = bw::kind_settings(bw::BwKind::Classic);
  }
  bwui::TypesView frame(std::uint64_t rw = 600, std::uint64_t rh = 400) {
    bwui::TypesInput in;
    in.source = &source;
    in.decoded = image;
    in.raster_width = rw;
    in.raster_height = rh;
    in.textures = &textures;
    in.develop = dev.fn();
    return bwui::types_preview(app, st, in, 300.0f, 8.0f);
  }
  void run_jobs() {
    for (auto& b : std::exchange(bodies, {})) b();
  }
};

TEST(BwTypes, OneJobPerColourDevelopAndTheOldPreviewsMeanwhile) {
  Rig r;
  auto v = r.frame();
  EXPECT_TRUE(v.textures.empty());  // placeholders until the job answers
  ASSERT_EQ(r.bodies.size(), 1u);
  r.frame();
  EXPECT_EQ(r.bodies.size(), 1u);  // one job at a time
  r.run_jobs();
  v = r.frame();
  ASSERT_EQ(v.textures.size(), bw::KIND_COUNT);
  EXPECT_TRUE(r.bodies.empty());
  // The cell follows the previews' 3:2 frame.
  EXPECT_FLOAT_EQ(v.cell_width, (300.0f - 8.0f - 16.0f) / 3.0f);
  EXPECT_NEAR(v.picture_height, v.cell_width * 400.0f / 600.0f, 0.5f);
  for (std::size_t k = 0; k < bw::KIND_COUNT; ++k) {
    const auto* t = r.textures.find("raw-bw-kind-" + std::to_string(k));
    ASSERT_TRUE(t) << k;
    EXPECT_EQ(t->width, 192u);
    EXPECT_EQ(t->height, 128u);
    EXPECT_EQ(t->uploads, 1u);
  }

  // A black-and-white change starts nothing and keeps the textures as they are.
  r.source.develop.bw->mix[0] = 50.0f;
  r.frame();
  EXPECT_TRUE(r.bodies.empty());
  EXPECT_EQ(r.textures.find("raw-bw-kind-0")->uploads, 1u);

  // Exposure does; while that job runs the older previews stay.
  r.source.develop.exposure = 1.0f;
  v = r.frame();
  ASSERT_EQ(r.bodies.size(), 1u);
  EXPECT_EQ(v.textures.size(), bw::KIND_COUNT);
  r.run_jobs();
  r.frame();
  EXPECT_EQ(r.textures.find("raw-bw-kind-0")->uploads, 2u);
  EXPECT_EQ(r.st.jobs_started, 2u);
}

TEST(BwTypes, NoJobWithoutARasterOrALostJob) {
  Rig r;
  auto v = r.frame(0, 0);
  EXPECT_TRUE(r.bodies.empty());
  EXPECT_TRUE(v.textures.empty());
  EXPECT_NEAR(v.picture_height, v.cell_width * 2.0f / 3.0f, 0.01f);
  // A job whose body is dropped (its sender with it) ends; the next frame starts another.
  r.frame();
  ASSERT_EQ(r.bodies.size(), 1u);
  r.bodies.clear();
  r.frame();
  EXPECT_EQ(r.bodies.size(), 1u);
  // A tall photo's cell is never more than 1.2 widths high.
  const auto tall = bwui::cell_size(300.0f, 8.0f, 10, 100);
  EXPECT_FLOAT_EQ(tall.picture_height, tall.cell_width * 1.2f);
  EXPECT_FLOAT_EQ(bwui::cell_size(50.0f, 8.0f, 0, 0).cell_width, 40.0f);
}

// The canvas's hue under the pointer in the mixer pick mode: the colours come from one
// "black and white" job per colour develop, and the pointer's hue reaches the panel's marker.
TEST(BwHue, FrameJobAndThePointersHue) {
  app::App app;
  document::DocumentContent c;
  c.width = 8;
  c.height = 4;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(8, 4, {30000, 30000, 30000, 65535})};
  document::RawSource src;
  src.develop.bw = bw::kind_settings(bw::BwKind::Classic);
  l.raw = src;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app.add_document(std::move(od));
  const auto image = decoded(8, 4);
  app.hooks.raw_decoded = [&](const document::RawSource&) { return image; };
  std::vector<std::function<void()>> bodies;
  app.hooks.spawn = [&](std::string name, std::function<void()> body) {
    EXPECT_EQ(name, "black and white");
    bodies.push_back(std::move(body));
    return true;
  };
  int made = 0;
  const bwui::HueDevelop fake = [&](const develop::Develop&, const raw::Decoded& d) {
    ++made;
    bwui::HueFrame f;
    f.width = 4;
    f.height = 2;
    f.source_width = d.width;
    f.source_height = d.height;
    // Green everywhere but the left half, which is red.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        f.pixels.push_back(x < 2 ? std::array{0.5f, 0.04f, 0.04f} : std::array{0.05f, 0.5f, 0.05f});
    return std::optional(f);
  };
  bwui::HueState st;
  // Without a black-and-white step, or on a film scan, there is no frame to make.
  develop::Develop colour = src.develop;
  colour.bw.reset();
  develop::Develop scan = src.develop;
  scan.scan = true;
  for (const develop::Develop& none : {colour, scan}) {
    EXPECT_FALSE(bwui::hue_frame(app, st, none, image, fake));
    EXPECT_TRUE(bodies.empty());
    EXPECT_FALSE(bwui::gpu_hue_frame(none, *image));
  }
  EXPECT_FALSE(bwui::hue_frame(app, st, src.develop, image, fake));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(bwui::hue_frame(app, st, src.develop, image, fake));
  EXPECT_EQ(bodies.size(), 1u);  // one job at a time
  for (auto& b : std::exchange(bodies, {})) b();
  const auto frame = bwui::hue_frame(app, st, src.develop, image, fake);
  ASSERT_TRUE(frame);
  EXPECT_EQ(made, 1);
  // A black-and-white change keeps the frame; an exposure change asks again but keeps showing it.
  develop::Develop other = src.develop;
  other.bw->mix[0] = 30.0f;
  EXPECT_EQ(bwui::hue_frame(app, st, other, image, fake), frame);
  EXPECT_TRUE(bodies.empty());
  other.exposure = 1.0f;
  EXPECT_EQ(bwui::hue_frame(app, st, other, image, fake), frame);
  EXPECT_EQ(bodies.size(), 1u);

  // Through the canvas: the pointer over the green half.
  const bwui::HueSample sample{frame->width, frame->height, frame->pixels, 8, 4};
  bwui::state(app).pick_mix = true;
  bwui::canvas_pointer(app, std::array{6.5f, 1.5f}, &sample, 9);
  ASSERT_TRUE(bwui::state(app).canvas_hue.valid);
  EXPECT_GT(bwui::state(app).canvas_hue.hue, 100.0f);
  EXPECT_LT(bwui::state(app).canvas_hue.hue, 180.0f);
  EXPECT_EQ(bwui::state(app).canvas_hue.frame, 9u);
  EXPECT_EQ(bwui::canvas_hue(app, 11), bwui::state(app).canvas_hue.hue);
}

// The mixer's cursor over the photo: vertical where a press would move something, not-allowed
// where nothing can be measured or the colour is too grey to pick, vertical throughout a drag.
TEST(BwHue, MixerCursorSaysWhetherTheSpotCanMove) {
  app::App app;
  document::DocumentContent c;
  c.width = 8;
  c.height = 4;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(8, 4, {30000, 30000, 30000, 65535})};
  document::RawSource src;
  src.develop.bw = bw::kind_settings(bw::BwKind::Classic);
  l.raw = src;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app.add_document(std::move(od));
  // A 4 x 2 sample of the 8 x 4 photo: green on the left half, grey on the right.
  std::vector<std::array<float, 3>> px;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      px.push_back(x < 2 ? std::array{0.05f, 0.5f, 0.05f} : std::array{0.3f, 0.3f, 0.3f});
  const bwui::HueSample sample{4, 2, px, 8, 4};
  bwui::state(app).pick_mix = true;
  using L = bwui::PointerLook;
  struct Case {
    const char* what;
    std::array<float, 2> point;
    bool dragging;
    L look;
  };
  for (const Case& k : {Case{"green", {1.5f, 1.5f}, false, L::Vertical},
                        Case{"grey", {7.0f, 2.0f}, false, L::NotAllowed},
                        Case{"outside the photo", {-40.0f, 2.0f}, false, L::NotAllowed},
                        Case{"grey while dragging", {7.0f, 2.0f}, true, L::Vertical},
                        Case{"outside while dragging", {-40.0f, 2.0f}, true, L::Vertical}}) {
    bwui::state(app).photo_drag.kind = k.dragging ? bwui::BwDragKind::Band : bwui::BwDragKind::None;
    EXPECT_EQ(bwui::canvas_pointer(app, k.point, &sample, 3).look, k.look) << k.what;
  }
  // Without a frame of colours yet nothing can be measured either.
  bwui::state(app).photo_drag.kind = bwui::BwDragKind::None;
  EXPECT_EQ(bwui::canvas_pointer(app, std::array{1.5f, 1.5f}, nullptr, 4).look, L::NotAllowed);
}

// Zones on the photo: every place has a tone to drag, so the cursor is the vertical one wherever
// the pointer is, on a raw layer with or without a black-and-white section; a layer that is not
// a raw one leaves the pointer alone.
TEST(BwHue, ZonesCursorIsVerticalOnARawLayer) {
  using L = bwui::PointerLook;
  struct Case {
    const char* what;
    bool raw, bw;
    std::array<float, 2> point;
    L look;
  };
  for (const Case& k : {Case{"over the photo", true, true, {3.5f, 1.5f}, L::Vertical},
                        Case{"outside the photo", true, true, {-40.0f, 2.0f}, L::Vertical},
                        Case{"before black and white", true, false, {3.5f, 1.5f}, L::Vertical},
                        Case{"a pixel layer", false, false, {3.5f, 1.5f}, L::Normal}}) {
    app::App app;
    document::DocumentContent c;
    c.width = 8;
    c.height = 4;
    document::Layer l;
    l.id = 1;
    l.content = document::Pixels{raster::new_rgba16(8, 4, {30000, 30000, 30000, 65535})};
    if (k.raw) {
      document::RawSource src;
      if (k.bw) src.develop.bw = bw::kind_settings(bw::BwKind::Classic);
      l.raw = src;
    }
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.add_document(std::move(od));
    bwui::state(app).pick_zones = true;
    EXPECT_EQ(bwui::canvas_pointer(app, k.point, nullptr, 3).look, k.look) << k.what;
  }
}

}  // namespace

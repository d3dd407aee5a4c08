#include "canvas/canvas.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>

#include "document/cpu.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/native/mod.hpp"
#include "hooks.hpp"

using canvas::CanvasView;
using canvas::Rect;
using canvas::Size;
using canvas::Vec2;

namespace {

CanvasView view_in(Rect r, float ppp = 1.0f) {
  CanvasView v;
  v.canvas_rect = r;
  v.pixels_per_point = ppp;
  return v;
}

}  // namespace

TEST(CanvasFit, Table) {
  struct Case {
    Rect r;
    Size doc;
    float zoom;
  } cases[] = {
      {{0, 0, 1248, 848}, {6000, 4000}, 0.2f},
      {{0, 0, 1248, 848}, {100, 100}, 4.0f},
      {{0, 0, 0, 848}, {100, 100}, 1.0f},
      {{0, 0, 60, 60}, {100000, 100000}, 0.01f},
  };
  for (const auto& c : cases) {
    CanvasView v = view_in(c.r);
    v.pan = {5, 7};
    v.fit_requested = true;
    canvas::apply_fit(v, c.doc);
    EXPECT_FLOAT_EQ(v.zoom, c.zoom) << c.doc.width;
    EXPECT_EQ(v.pan, (Vec2{0, 0}));
    EXPECT_FALSE(v.fit_requested);
  }
}

// A fitted view stays fitted and centred when the canvas changes size; a view zoomed or panned
// by hand stays as it is, and so does one whose canvas only moved.
TEST(CanvasFit, RefitsAFittedViewWhenTheCanvasChangesSize) {
  const Size doc{6000, 4000};
  const Rect before{0, 0, 1248, 848};
  struct Case {
    const char* what;
    Rect now;
    float zoom;  // 0: the fit zoom of `before`
    Vec2 pan;
    bool refit;
  } cases[] = {
      {"enlarged", {0, 0, 1448, 968}, 0.0f, {}, true},
      {"made smaller", {0, 0, 1000, 700}, 0.0f, {}, true},
      {"moved only", {20, 30, 1268, 878}, 0.0f, {}, false},
      {"zoomed by hand", {0, 0, 1448, 968}, 0.5f, {}, false},
      {"panned by hand", {0, 0, 1448, 968}, 0.0f, {10, 0}, false},
  };
  for (const auto& c : cases) {
    CanvasView v = view_in(c.now);
    v.zoom = c.zoom > 0.0f ? c.zoom : canvas::fit_zoom(before, doc);
    v.pan = c.pan;
    EXPECT_EQ(canvas::refit_on_resize(v, before, doc), c.refit) << c.what;
  }
  // The first pass has no rectangle before it.
  CanvasView first = view_in({0, 0, 1248, 848});
  EXPECT_FALSE(canvas::refit_on_resize(first, Rect{}, doc));
}

TEST(CanvasZoom, StepTable) {
  struct Case {
    float physical;
    float in, out;
  } cases[] = {
      {1.0f, 2.0f, 0.6667f},   {0.995f, 2.0f, 0.6667f}, {0.99f, 1.0f, 0.6667f},
      {0.1f, 0.125f, 0.0833f}, {32.0f, 48.0f, 16.0f},   {0.01f, 0.02f, 0.01f / 1.5f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(canvas::zoom_in_step(c.physical), c.in) << c.physical;
    EXPECT_FLOAT_EQ(canvas::zoom_out_step(c.physical), c.out) << c.physical;
  }
}

TEST(CanvasZoom, CommandsAtTwoPixelsPerPoint) {
  const Size doc{400, 300};
  CanvasView v = view_in({0, 0, 800, 600}, 2.0f);
  v.zoom = 0.5f;
  canvas::zoom_in(v, doc);
  EXPECT_FLOAT_EQ(v.zoom, 1.0f);
  v.zoom = 0.5f;
  canvas::zoom_out(v, doc);
  EXPECT_FLOAT_EQ(v.zoom, 0.6667f / 2.0f);
  // The ends are held by the limits.
  v.zoom = 16.0f;
  canvas::zoom_in(v, doc);
  EXPECT_FLOAT_EQ(v.zoom, 16.0f);
  canvas::zoom_100(v, doc);
  EXPECT_FLOAT_EQ(v.zoom, 0.5f);
  // Below 0.5 pixels per point the limits use 0.5.
  CanvasView low = view_in({0, 0, 800, 600}, 0.25f);
  canvas::zoom_about(low, doc, 1000.0f, {0, 0});
  EXPECT_FLOAT_EQ(low.zoom, 64.0f);
  canvas::zoom_about(low, doc, 0.0f, {0, 0});
  EXPECT_FLOAT_EQ(low.zoom, 0.02f);
  // Without a document nothing changes.
  CanvasView none = view_in({0, 0, 800, 600});
  canvas::zoom_about(none, std::nullopt, 3.0f, {0, 0});
  EXPECT_FLOAT_EQ(none.zoom, 1.0f);
}

TEST(CanvasZoom, PointUnderPointerStaysPut) {
  const Size doc{3600, 2400};
  CanvasView v = view_in({52, 118, 1000, 760});
  canvas::apply_fit(v, doc);
  const Vec2 p{613.25f, 402.5f};
  // The unsnapped top-left: the routine keeps the point under the pointer on it exactly, the
  // drawing snap adds at most half a physical pixel.
  auto origin = [&] {
    const Vec2 c = v.canvas_rect.centre();
    return Vec2{c.x + v.pan.x - v.zoom * 3600 / 2, c.y + v.pan.y - v.zoom * 2400 / 2};
  };
  const Vec2 q = canvas::screen_to_image(origin(), v.zoom, p);
  for (int i = 0; i < 25; ++i) {
    canvas::wheel(v, doc, p, 1.0f, {0.0f, i < 15 ? 120.0f : -90.0f}, true);
    const Vec2 back = canvas::image_to_screen(origin(), v.zoom, q);
    EXPECT_NEAR(back.x, p.x, 0.05f);
    EXPECT_NEAR(back.y, p.y, 0.05f);
    const Vec2 drawn = canvas::image_to_screen(canvas::image_top_left(v, doc), v.zoom, q);
    EXPECT_NEAR(drawn.x, p.x, 0.55f);
    EXPECT_NEAR(drawn.y, p.y, 0.55f);
  }
  // Plain scroll pans; a pinch factor zooms.
  const Vec2 pan = v.pan;
  canvas::wheel(v, doc, p, 1.0f, {3.0f, -4.0f}, false);
  EXPECT_EQ(v.pan, (Vec2{pan.x + 3.0f, pan.y - 4.0f}));
  const float z = v.zoom;
  canvas::wheel(v, doc, p, 1.25f, {}, false);
  EXPECT_FLOAT_EQ(v.zoom, z * 1.25f);
}

TEST(CanvasView, MappingSnapsToPhysicalPixels) {
  CanvasView v = view_in({0, 0, 101, 101}, 2.0f);
  v.zoom = 1.0f;
  const Vec2 tl = canvas::image_top_left(v, Size{10, 10});
  EXPECT_FLOAT_EQ(tl.x, 45.5f);  // 50.5 - 5 = 45.5, already on the half-point grid
  v.pan = {0.3f, 0.2f};
  const Vec2 tl2 = canvas::image_top_left(v, Size{10, 10});
  EXPECT_FLOAT_EQ(tl2.x, 46.0f);
  EXPECT_FLOAT_EQ(tl2.y, 45.5f);
  EXPECT_TRUE(std::isinf(canvas::image_top_left(v, std::nullopt).x));
}

TEST(CanvasView, PreviewSideLimit) {
  EXPECT_EQ(canvas::preview_side_limit(2.0f, {0, 0, 1200, 800}), 2560u);
  EXPECT_EQ(canvas::preview_side_limit(2.0f, {0, 0, 2200, 1400}), 4096u);
  EXPECT_EQ(canvas::preview_side_limit(1.5f, {0, 0, 2000, 100}), 3000u);
  EXPECT_EQ(canvas::preview_side_limit(NAN, {0, 0, 2000, 100}), 2560u);
}

TEST(CanvasView, HandOverride) {
  EXPECT_TRUE(canvas::hand_override(true, false));
  EXPECT_FALSE(canvas::hand_override(true, true));
  EXPECT_FALSE(canvas::hand_override(false, false));
}

TEST(CanvasView, VisibleRectAndRegion) {
  // Image 200 x 100 at zoom 2 with its top-left at (-50, 20) in a 300 x 300 canvas.
  CanvasView v = view_in({0, 0, 300, 300});
  v.zoom = 2.0f;
  const Vec2 tl{-50.0f, 20.0f};
  const auto vis = canvas::visible_view(v, tl, {200, 100});
  ASSERT_TRUE(vis.visible);
  EXPECT_EQ(vis.rect, (raster::Rect{25, 0, 175, 100}));
  const auto place = canvas::texture_placement(v, tl, {200, 100});
  ASSERT_TRUE(place);
  EXPECT_EQ(place->region.width, 300u);
  EXPECT_EQ(place->region.height, 200u);
  EXPECT_DOUBLE_EQ(place->region.step, 0.5);
  EXPECT_DOUBLE_EQ(place->region.sx, 25.0);
  EXPECT_DOUBLE_EQ(place->region.sy, 0.0);
  // Entirely outside.
  EXPECT_FALSE(canvas::visible_view(v, {400, 0}, {200, 100}).visible);
  EXPECT_FALSE(canvas::texture_placement(v, {400, 0}, {200, 100}));
  // Fractional edges round outward to physical pixels.
  v.pixels_per_point = 2.0f;
  const auto p2 = canvas::texture_placement(v, {10.25f, 0.0f}, {10, 10});
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->region.width, 41u);  // floor(20.5) .. ceil(60.5)
  EXPECT_FLOAT_EQ(p2->screen.x0, 10.0f);
}

// The checkerboard covers only the pixels wholly inside the image: a pixel the image covers in
// part shows the image's share of it over the frame, never over the checkerboard.
TEST(CanvasChecker, CoversThePixelsWhollyInTheImage) {
  struct Case {
    const char* what;
    canvas::Rect image;
    float p;
    canvas::Rect want;
  };
  const Case cases[] = {
      {"whole pixels stay", {76, 160, 1024, 752}, 1, {76, 160, 1024, 752}},
      {"a half-covered last row is left out", {76, 160, 1024, 752.5f}, 1, {76, 160, 1024, 752}},
      {"a last column covered past its centre too",
       {76, 160, 1003.7f, 752},
       1,
       {76, 160, 1003, 752}},
      {"a first column covered in part", {10.4f, 0, 20, 10}, 1, {11, 0, 20, 10}},
      {"an edge a rounding short of a pixel", {9.9999f, 0, 20.00002f, 10}, 1, {10, 0, 20, 10}},
      {"two pixels per point", {10.25f, 0, 20.3f, 10}, 2, {10.5f, 0, 20, 10}},
      {"an image within one pixel", {10.2f, 0, 10.7f, 10}, 1, {11, 0, 11, 10}},
  };
  for (const Case& c : cases) {
    const canvas::Rect r = canvas::whole_pixel_rect(c.image, c.p);
    EXPECT_FLOAT_EQ(r.x0, c.want.x0) << c.what;
    EXPECT_FLOAT_EQ(r.y0, c.want.y0) << c.what;
    EXPECT_FLOAT_EQ(r.x1, c.want.x1) << c.what;
    EXPECT_FLOAT_EQ(r.y1, c.want.y1) << c.what;
  }
}

TEST(CanvasParts, ThresholdAndBadge) {
  EXPECT_FALSE(canvas::parts_zoom(1.02f * 0.25f, 0.25f));
  EXPECT_TRUE(canvas::parts_zoom(1.03f * 0.25f, 0.25f));
  EXPECT_EQ(canvas::badge_percent(10, 3), 70);
  EXPECT_EQ(canvas::badge_percent(1, 1), 0);
  EXPECT_EQ(canvas::badge_percent(1000, 1), 99);
  EXPECT_EQ(canvas::badge_percent(2, 5), 0);
  EXPECT_EQ(canvas::parts_touched(100, 600, 512), 2u);
  EXPECT_EQ(canvas::parts_touched(0, 512, 512), 1u);
}

TEST(CanvasSlots, RowPitchAndPadding) {
  EXPECT_EQ(canvas::row_pitch(1), 256u);
  EXPECT_EQ(canvas::row_pitch(64), 256u);
  EXPECT_EQ(canvas::row_pitch(65), 512u);
  std::vector<std::uint8_t> padded(256 * 2, 0);
  for (int i = 0; i < 4; ++i) {
    padded[i] = static_cast<std::uint8_t>(i + 1);
    padded[256 + i] = static_cast<std::uint8_t>(i + 11);
  }
  EXPECT_EQ(canvas::strip_padding(padded, 1, 2),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 11, 12, 13, 14}));
  // A read-back short of its last row leaves that row zero.
  EXPECT_EQ(canvas::strip_padding(std::span(padded).first(256), 1, 2),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST(CanvasSlots, RendersOnlyWhenTheRequestChanges) {
  auto src = raster::RgbaRaster::make(8, 8, raster::Rgba{1, 0, 0, 1});
  ASSERT_TRUE(src);
  ui::MemoryTextures store;
  canvas::TextureSlot slot;
  const canvas::Region r{4, 4, 0.0, 0.0, 2.0};
  auto a = slot.update(store, *src, 7, r, {});
  ASSERT_TRUE(a);
  auto b = slot.update(store, *src, 7, r, {});
  ASSERT_TRUE(b);
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(slot.renders(), 1u);
  EXPECT_TRUE(slot.update(store, *src, 8, r, {}));  // an edit: same region, new key
  EXPECT_EQ(slot.renders(), 2u);
  EXPECT_TRUE(slot.update(store, *src, 8, r, {1, 2, 0}));  // gamut warning switched on
  EXPECT_EQ(slot.renders(), 3u);
  const auto* tex = store.find("canvas");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 4u);
  EXPECT_EQ(tex->uploads, 3u);
  EXPECT_EQ(tex->rgba[0], 255);
  EXPECT_EQ(tex->rgba[1], 0);
  // One texel wide.
  EXPECT_TRUE(slot.update(store, *src, 8, {1, 3, 0.0, 0.0, 1.0}, {}));
  EXPECT_EQ(store.find("canvas")->width, 1u);
  // A failed render leaves nothing cached.
  auto failing =
      [](gpu::screen::ScreenState&, const canvas::SlotSource&, std::uint64_t, const canvas::Region&,
         const canvas::Flags&) -> std::expected<raster::ByteImage, canvas::GpuErrorKind> {
    return std::unexpected(canvas::GpuErrorKind::Failed);
  };
  EXPECT_FALSE(slot.update(store, *src, 9, r, {}, failing));
  EXPECT_TRUE(slot.update(store, *src, 9, r, {}));
  EXPECT_EQ(slot.renders(), 6u);
}

TEST(CanvasSlots, CheckerTexels) {
  const auto t = canvas::checker_texels();
  EXPECT_EQ(t[0], 204);
  EXPECT_EQ(t[4], 242);
  EXPECT_EQ(t[8], 242);
  EXPECT_EQ(t[12], 204);
}

TEST(CanvasView, OpeningPreviewFitsInsideTheMargin) {
  const auto r = canvas::opening_preview_rect({0, 0, 1048, 648}, 2000, 1000);  // scale 0.5
  EXPECT_FLOAT_EQ(r.x0, 24);
  EXPECT_FLOAT_EQ(r.x1, 1024);
  EXPECT_FLOAT_EQ(r.y0, 74);
  const auto tiny = canvas::opening_preview_rect({0, 0, 40, 40}, 100, 100);  // never below 0.01
  EXPECT_FLOAT_EQ(tiny.width(), 1.0f);
}

TEST(CanvasImage, ComposesAgainOnlyWhenTheViewIsDirty) {
  // Red below, blue at half opacity above: the canvas shows their mix.
  document::DocumentContent c;
  c.width = 20;
  c.height = 10;
  for (const auto& [id, fill, opacity] :
       {std::tuple{1, raster::Rgba16{65535, 0, 0, 65535}, 1.0f},
        std::tuple{2, raster::Rgba16{0, 0, 65535, 65535}, 0.5f}}) {
    document::Layer l;
    l.id = static_cast<std::uint64_t>(id);
    l.content = document::Pixels{raster::new_rgba16(20, 10, fill)};
    l.opacity = opacity;
    c.layers.push_back(std::move(l));
  }
  document::Document doc;
  doc.id = 4;
  doc.content = c;
  int composed = 0;
  auto counting = [&](const document::DocumentContent& d) {
    ++composed;
    return document::Composite{document::composite_cpu(d).colour, std::nullopt};
  };
  canvas::ViewImage img;
  EXPECT_TRUE(img.refresh(doc, counting));
  ASSERT_TRUE(img.composite);
  const auto px = img.composite->get(3, 3);
  EXPECT_NEAR(px[0], 0.5f, 1e-5f);
  EXPECT_NEAR(px[2], 0.5f, 1e-5f);
  EXPECT_FALSE(doc.view_dirty);
  const auto key = img.generation;
  EXPECT_FALSE(img.refresh(doc, counting));
  doc.view_dirty = true;
  EXPECT_TRUE(img.refresh(doc, counting));
  EXPECT_NE(img.generation, key);
  doc.id = 5;  // another document
  EXPECT_TRUE(img.refresh(doc, counting));
  EXPECT_EQ(composed, 3);
  // A failed composite of another document shows nothing rather than the old picture.
  doc.id = 6;
  auto failing = [](const document::DocumentContent&)
      -> std::expected<document::Composite, document::CompositeError> {
    return std::unexpected(document::CompositeError::Failed);
  };
  EXPECT_FALSE(img.refresh(doc, failing));
  EXPECT_FALSE(img.composite);
}

TEST(CanvasImage, LonePlainLayerIsItsOwnComposite) {
  auto d = document::from_single_layer(raster::new_rgba16(5, 4, {65535, 32768, 0, 30000}), "x");
  auto c = canvas::compose(d);
  ASSERT_TRUE(c);
  const auto px = c->colour.get(4, 3);
  EXPECT_FLOAT_EQ(px[1], 32768.0f / 65535.0f);
  EXPECT_FLOAT_EQ(px[3], 30000.0f / 65535.0f);
}

namespace {

std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}
void capture(std::string_view line) {
  logged().emplace_back(line);
}

// A renderer hand-over that fails with a chosen kind while `fail` is set.
struct FakeDirect final : canvas::DirectTarget {
  std::optional<canvas::GpuErrorKind> fail;
  int renders = 0, releases = 0;
  std::expected<canvas::SlotTexture, canvas::GpuErrorKind> render(const canvas::SlotSource&,
                                                                  const canvas::Region& r,
                                                                  const canvas::Flags&) override {
    ++renders;
    if (fail) return std::unexpected(*fail);
    return canvas::SlotTexture{reinterpret_cast<ui::TextureId>(std::intptr_t{77}), r.width,
                               r.height};
  }
  void release() override { ++releases; }
};

}  // namespace

TEST(CanvasSlots, DirectPathFallsBackToTheReadBack) {
  hooks::set_log_hook(&capture);
  auto src = raster::RgbaRaster::make(8, 8, raster::Rgba{0, 1, 0, 1});
  ASSERT_TRUE(src);
  ui::MemoryTextures store;
  const canvas::Region r{4, 4, 0.0, 0.0, 2.0};
  const auto line = "GPU: canvas read back to the CPU (Unavailable)";

  // Unavailable: one log line, the picture still comes through the CPU path, and the slot
  // never tries the direct path again.
  canvas::TextureSlot a;
  auto owned = std::make_unique<FakeDirect>();
  FakeDirect* fa = owned.get();
  fa->fail = canvas::GpuErrorKind::Unavailable;
  a.set_direct(std::move(owned));
  auto shown = a.update(store, *src, 1, r, {}, canvas::cpu_slot_render);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 4u);
  EXPECT_TRUE(store.find("canvas"));
  EXPECT_FALSE(a.has_direct());
  EXPECT_EQ(std::ranges::count(logged(), std::string(line)), 1);

  // Failed on another slot: no second line; the next request tries the direct path again.
  canvas::TextureSlot b;
  auto owned_b = std::make_unique<FakeDirect>();
  FakeDirect* fb = owned_b.get();
  fb->fail = canvas::GpuErrorKind::Failed;
  b.set_direct(std::move(owned_b));
  ASSERT_TRUE(b.update(store, *src, 1, r, {}, canvas::cpu_slot_render));
  EXPECT_TRUE(b.has_direct());
  EXPECT_EQ(fb->releases, 1);
  fb->fail.reset();
  auto direct = b.update(store, *src, 2, r, {}, canvas::cpu_slot_render);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->id, reinterpret_cast<ui::TextureId>(std::intptr_t{77}));
  EXPECT_EQ(fb->renders, 2);
  // The same request again renders nothing.
  EXPECT_TRUE(b.update(store, *src, 2, r, {}, canvas::cpu_slot_render));
  EXPECT_EQ(fb->renders, 2);
  EXPECT_EQ(logged().size(), 1u);
}

// A 70 x 9 gradient with transparency, so that every byte of a read-back texel matters.
std::optional<raster::RgbaRaster> read_back_gradient() {
  auto src = raster::RgbaRaster::make(70, 9, raster::Rgba{});
  if (!src) return std::nullopt;
  auto tile = src->tile_mut(0);
  for (std::uint64_t y = 0; y < 9; ++y)
    for (std::uint64_t x = 0; x < 70; ++x)
      tile[(y << 8) | x] =
          raster::Rgba{x / 70.0f, y / 9.0f, 0.5f, static_cast<float>((x + y) % 3) / 2.0f};
  return std::move(*src);
}

TEST(CanvasSlots, GpuRenderIsReadBackThroughPaddedRows) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  const auto src = read_back_gradient();
  ASSERT_TRUE(src);
  gpu::screen::ScreenState state;
  // One texel wide (a 256-byte row), exactly one row pitch, and one texel past it.
  for (const std::uint64_t w : {1u, 64u, 65u}) {
    const canvas::Region r{w, 9, 0.0, 0.0, 1.0};
    auto img = canvas::gpu_screen_render(state, *src, 1, r, {});
    ASSERT_TRUE(img) << gpu::error_name(img.error());
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, 9u);
    // The same bytes as the presentation's own tight read of its texture.
    auto tight = gpu::screen::read_view(state);
    ASSERT_TRUE(tight);
    EXPECT_EQ(img->bytes, *tight) << w;
    // And close to the CPU render of the same region.
    auto cpu = canvas::cpu_screen_render(*src, r, {});
    ASSERT_TRUE(cpu);
    for (std::size_t i = 0; i < cpu->bytes.size(); ++i)
      ASSERT_NEAR(img->bytes[i], cpu->bytes[i], 2) << w << " " << i;
  }
}

TEST(CanvasSlots, TheFramePathUploadsTheMappedRowsWithTheirPitch) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  const auto src = read_back_gradient();
  ASSERT_TRUE(src);
  ui::MemoryTextures store;
  canvas::TextureSlot slot;
  gpu::screen::ScreenState state;
  std::uint64_t key = 1;
  // Padded rows (37 texels in a 256-byte pitch), a width that fills its pitch, a size change to
  // two pitches' worth and back to the first size, as a resized canvas goes.
  for (const std::uint64_t w : {37u, 64u, 65u, 37u}) {
    const canvas::Region r{w, 9, 0.0, 0.0, 1.0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::optional<canvas::ShownTexture> shown;
    do {
      auto got = slot.request(store, *src, key, r, {}, 1.0, {});
      ASSERT_TRUE(got) << gpu::error_name(got.error());
      shown = *got;
    } while ((slot.waiting() || !shown || shown->region != r) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->region, r) << w;
    const auto* tex = store.find("canvas");
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width, w);
    EXPECT_EQ(tex->height, 9u);
    // The store got the read-back buffer's rows as they lie, padding and all.
    EXPECT_EQ(tex->stride, canvas::row_pitch(w));
    // The same render read back on its own, without its padding.
    auto expected = canvas::gpu_screen_render(state, *src, key, r, {});
    ASSERT_TRUE(expected) << gpu::error_name(expected.error());
    EXPECT_EQ(tex->rgba, expected->bytes) << w;
    ++key;
  }
}

TEST(CanvasSlots, ARenderNoFrameAsksForAgainIsStillCollected) {
  // Zoomed in and back to the fit view: the region's slot is no longer drawn, and its last
  // render must not leave the view waiting.
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  const auto src = read_back_gradient();
  ASSERT_TRUE(src);
  ui::MemoryTextures store;
  canvas::TextureSlot slot;
  auto got = slot.request(store, *src, 1, canvas::Region{64, 9, 0.0, 0.0, 1.0}, {}, 1.0, {});
  ASSERT_TRUE(got) << gpu::error_name(got.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (slot.waiting() && std::chrono::steady_clock::now() < deadline) slot.settle(store);
  EXPECT_FALSE(slot.waiting());
}

// On a device whose kernels run natively, a GPU picture is rendered on the screen thread, by the
// present's twin, though the frame's own thread keeps its kernels on the device; the texture
// gets the device kernel's picture, at each size and placement the canvas asks for.
TEST(CanvasSlots, AGpuPictureIsRenderedOnTheScreenThreadAsTheDeviceRendersIt) {
  const auto ctx = gpu::context();
  if (!ctx) GTEST_SKIP() << "no GPU device";
  if (!(*ctx)->native) GTEST_SKIP() << "the device's kernels do not run natively";
  const auto src = read_back_gradient();
  ASSERT_TRUE(src);
  auto made = gpu::hal::create_host_texture(*(*ctx)->device, 70, 9, gpu::Format::Rgba32Float);
  ASSERT_TRUE(made);
  std::vector<float> texels;
  for (std::uint64_t y = 0; y < 9; ++y)
    for (std::uint64_t x = 0; x < 70; ++x)
      for (const float v : src->get(x, y)) texels.push_back(v);
  (*ctx)->device->write_texture(made, 0, 0, 70, 9, std::as_bytes(std::span(texels)), 70 * 16);
  const auto texture =
      std::make_shared<gpu::Texture>(std::move(made), 70, 9, gpu::Format::Rgba32Float);
  canvas::GpuImage picture;
  picture.display = picture.colour = texture;
  picture.context = *ctx;
  std::thread frame([&] {
    gpu::native::keep_kernels_on_device_on_this_thread();
    ui::MemoryTextures store;
    canvas::TextureSlot slot;
    std::uint64_t key = 1;
    for (const canvas::Region r :
         {canvas::Region{70, 9, 0.0, 0.0, 1.0}, canvas::Region{30, 5, -2.5, 0.75, 2.5},
          canvas::Region{90, 20, 1.25, -1.5, 0.6}}) {
      SCOPED_TRACE(r.width);
      const std::uint64_t twins = gpu::native::twin_runs();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      std::optional<canvas::ShownTexture> shown;
      do {
        auto got = slot.request(store, picture, key, r, {}, 1.0, {});
        ASSERT_TRUE(got) << gpu::error_name(got.error());
        shown = *got;
      } while ((slot.waiting() || !shown || shown->region != r) &&
               std::chrono::steady_clock::now() < deadline);
      ASSERT_TRUE(shown && shown->region == r);
      EXPECT_GT(gpu::native::twin_runs(), twins) << "the present ran on the device";
      gpu::screen::ScreenState state;
      const auto want = canvas::gpu_screen_render(state, picture, key, r, {});
      ASSERT_TRUE(want) << gpu::error_name(want.error());
      const auto* tex = store.find("canvas");
      ASSERT_TRUE(tex);
      EXPECT_EQ(tex->rgba, want->bytes);
      ++key;
    }
  });
  frame.join();
}

// A render remembers the tiles its source had not composited yet: while a later render is under
// way the screen draws the base there, not this render's stale texels (the checkerboard of a new
// region, right after a zoom in). Such a render is followed by a whole one, never a part.
TEST(CanvasSlots, ARenderKeepsTheTilesItWasMadeWithout) {
  const auto ctx = gpu::context();
  if (!ctx) GTEST_SKIP() << "no GPU device";
  if (!(*ctx)->native) GTEST_SKIP() << "the device's kernels do not run natively";
  auto made = gpu::hal::create_host_texture(*(*ctx)->device, 64, 16, gpu::Format::Rgba32Float);
  ASSERT_TRUE(made);
  const std::vector<float> texels(64 * 16 * 4, 0.5f);
  (*ctx)->device->write_texture(made, 0, 0, 64, 16, std::as_bytes(std::span(texels)), 64 * 16);
  canvas::GpuImage picture;
  picture.display = picture.colour =
      std::make_shared<gpu::Texture>(std::move(made), 64, 16, gpu::Format::Rgba32Float);
  picture.context = *ctx;
  std::vector<raster::Rect> unwritten = {{32, 0, 64, 16}};
  canvas::SlotSource source{picture};
  std::thread frame([&] {
    gpu::native::keep_kernels_on_device_on_this_thread();
    ui::MemoryTextures store;
    canvas::TextureSlot slot;
    const canvas::Region r{64, 16, 0.0, 0.0, 1.0};
    const auto settle = [&](std::uint64_t key, const canvas::SourceChange* change) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      do {
        source.unwritten = unwritten;
        auto got = slot.request(store, source, key, r, {}, 1.0, {}, change);
        ASSERT_TRUE(got) << gpu::error_name(got.error());
      } while (slot.waiting() && std::chrono::steady_clock::now() < deadline);
    };
    settle(1, nullptr);
    EXPECT_EQ(std::vector<raster::Rect>(slot.unwritten().begin(), slot.unwritten().end()),
              unwritten);
    // The missing half is composited: a change of a few texels renders the whole view again.
    unwritten.clear();
    const std::vector<raster::Rect> small = {{40, 4, 42, 6}};
    const canvas::SourceChange from_one{1, small};
    settle(2, &from_one);
    EXPECT_EQ(slot.part_renders(), 0u);
    EXPECT_TRUE(slot.unwritten().empty());
    const canvas::SourceChange from_two{2, small};
    settle(3, &from_two);
    EXPECT_EQ(slot.part_renders(), 1u);
  });
  frame.join();
}

TEST(CanvasParts, PendingTouchedAndUncovered) {
  // A 2 x 2 grid of 512-pixel parts; the top-left one is composed.
  canvas::PartGrid grid;
  grid.part_size = 512;
  grid.extent = {0, 0, 1024, 1024};
  for (std::uint64_t y : {0u, 512u})
    for (std::uint64_t x : {0u, 512u})
      grid.parts.push_back({{x, y, x + 512, y + 512}, x == 0 && y == 0});
  const raster::Rect vis{100, 100, 600, 400};
  const auto pending = canvas::pending_parts(grid, vis);
  ASSERT_EQ(pending.size(), 1u);  // only the top-right part meets the view and waits
  EXPECT_EQ(pending[0], (raster::Rect{512, 0, 1024, 512}));
  EXPECT_EQ(canvas::touched_parts(grid, vis), 2u);
  EXPECT_EQ(canvas::badge_percent(canvas::touched_parts(grid, vis), pending.size()), 50);
  // Only the composed part's share of the view is painted from the full composite.
  EXPECT_EQ(canvas::uncovered(vis, pending), (std::vector<raster::Rect>{{100, 100, 512, 400}}));
  EXPECT_EQ(canvas::uncovered(vis, {}), (std::vector<raster::Rect>{vis}));
  // A pending part in the middle leaves the frame around it.
  EXPECT_EQ(canvas::uncovered({0, 0, 30, 30}, {{10, 10, 20, 20}}).size(), 8u);
}

// The region's cells lie on a fixed grid: a tile becoming pending (or finishing) changes only
// its own cell, which stays in the list as an empty rectangle, so the cells before and after it
// keep their places; a pending rectangle off the grid cuts only the cells it meets; together the
// cells cover what is not pending, once.
TEST(CanvasParts, RegionCellsKeepTheirPlacesWhenATileIsPending) {
  const raster::Rect covered{100, 50, 900, 600};
  const auto none = canvas::region_cells(covered, {});
  ASSERT_EQ(none.size(), 4u * 3u);
  EXPECT_EQ(none.front(), (raster::Rect{100, 50, 256, 256}));
  EXPECT_EQ(none.back(), (raster::Rect{768, 512, 900, 600}));
  const auto one = canvas::region_cells(covered, {{256, 256, 512, 512}});
  ASSERT_EQ(one.size(), none.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    if (i == 5) {
      EXPECT_TRUE(one[i].empty());
    } else {
      EXPECT_EQ(one[i], none[i]) << i;
    }
  }
  struct Case {
    const char* name;
    std::vector<raster::Rect> pending;
  };
  for (const Case& c : {Case{"none", {}}, Case{"a tile", {{256, 256, 512, 512}}},
                        Case{"off the grid", {{300, 100, 420, 300}, {850, 0, 2000, 2000}}},
                        Case{"all", {{0, 0, 1000, 1000}}}}) {
    const auto cells = canvas::region_cells(covered, c.pending);
    std::uint64_t area = 0;
    for (const raster::Rect& r : cells) area += r.empty() ? 0 : (r.x1 - r.x0) * (r.y1 - r.y0);
    std::uint64_t expected = 0;
    for (std::uint64_t y = covered.y0; y < covered.y1; ++y)
      for (std::uint64_t x = covered.x0; x < covered.x1; ++x)
        expected += std::ranges::none_of(c.pending, [&](const raster::Rect& p) {
          return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
        });
    EXPECT_EQ(area, expected) << c.name;
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (std::size_t j = i + 1; j < cells.size(); ++j)
        EXPECT_FALSE(!cells[i].empty() && !cells[j].empty() && cells[i].x0 < cells[j].x1 &&
                     cells[j].x0 < cells[i].x1 && cells[i].y0 < cells[j].y1 &&
                     cells[j].y0 < cells[i].y1)
            << c.name << " " << i << " " << j;
  }
}

// Under the region the base is drawn on the same grid, a cell only where the region does not
// draw all of it (a pending tile, a texture trailing the view): every visible pixel is drawn by
// one of the two, and the base's cells keep their places as the region changes.
TEST(CanvasParts, TheBaseIsDrawnOnlyWhereTheRegionLeavesIt) {
  const raster::Rect shown{100, 50, 900, 600};
  const auto in = [](std::uint64_t x, std::uint64_t y, const raster::Rect& r) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
  };
  struct Case {
    const char* name;
    raster::Rect drawn;
    std::vector<raster::Rect> pending;
    std::size_t drawn_cells;  // of the twelve
  };
  for (const Case& c :
       {Case{"all drawn", shown, {}, 0}, Case{"a tile pending", shown, {{256, 256, 512, 512}}, 1},
        Case{"a texture trailing", {100, 50, 700, 600}, {}, 6},
        Case{"no region texture", {}, {}, 12}}) {
    SCOPED_TRACE(c.name);
    const auto cells = canvas::base_cells(shown, c.drawn, c.pending);
    ASSERT_EQ(cells.size(), 4u * 3u);
    EXPECT_EQ(cells[5].x0, 256u);
    EXPECT_EQ(cells[5].y0, 256u);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::ranges::count_if(cells, [](const raster::Rect& r) { return !r.empty(); })),
              c.drawn_cells);
    std::size_t undrawn = 0, twice = 0;
    for (std::uint64_t y = shown.y0; y < shown.y1; y += 3)
      for (std::uint64_t x = shown.x0; x < shown.x1; x += 3) {
        const auto base = std::ranges::count_if(
            cells, [&](const raster::Rect& r) { return !r.empty() && in(x, y, r); });
        const bool region =
            in(x, y, c.drawn) &&
            std::ranges::none_of(c.pending, [&](const raster::Rect& p) { return in(x, y, p); });
        undrawn += base == 0 && !region;
        twice += base > 1;
      }
    EXPECT_EQ(undrawn, 0u);
    EXPECT_EQ(twice, 0u);
  }
}

// A base cell the region draws only part of is drawn around that part: with a hole ending
// between two image pixels (the view's edge at most zooms), the base and the region each drew
// the cell's edge, and a see-through photo showed there twice over, darker.
TEST(CanvasParts, ABaseCellIsDrawnAroundTheRegionsPart) {
  const canvas::Rect s{10.0f, 20.0f, 266.0f, 276.0f};
  struct Case {
    const char* name;
    canvas::Rect hole;
    float area;  // of the four pieces together
  };
  for (const Case& c :
       {Case{"no hole", {}, 256.0f * 256.0f},
        Case{"inside", {50.5f, 60.25f, 100.5f, 90.25f}, 256.0f * 256.0f - 1500.0f},
        Case{"over the right edge", {200.75f, 0.0f, 400.0f, 400.0f}, (200.75f - 10.0f) * 256.0f},
        Case{"all of it", {0.0f, 0.0f, 400.0f, 400.0f}, 0.0f},
        Case{"beside it", {300.0f, 20.0f, 400.0f, 276.0f}, 256.0f * 256.0f}}) {
    SCOPED_TRACE(c.name);
    const auto pieces = canvas::outside(s, c.hole);
    float area = 0.0f;
    for (const canvas::Rect& p : pieces) {
      ASSERT_GE(p.width(), 0.0f);
      ASSERT_GE(p.height(), 0.0f);
      area += p.width() * p.height();
    }
    EXPECT_NEAR(area, c.area, 0.5f);
    // No point is drawn twice or inside the hole.
    for (float y = s.y0 + 0.125f; y < s.y1; y += 3.0f)
      for (float x = s.x0 + 0.125f; x < s.x1; x += 3.0f) {
        const int n = static_cast<int>(std::ranges::count_if(pieces, [&](const canvas::Rect& p) {
          return p.contains({x, y});
        }));
        EXPECT_EQ(n, c.hole.contains({x, y}) ? 0 : 1) << x << " " << y;
      }
  }
}

TEST(CanvasParts, ChoiceOfTheBaseImage) {
  auto full = raster::RgbaRaster::make(8, 8, raster::Rgba{});
  auto reduced = raster::RgbaRaster::make(2, 2, raster::Rgba{});
  ASSERT_TRUE(full && reduced);
  canvas::Source src;
  src.size = {8, 8};
  src.composite = &*full;
  src.reduced = &*reduced;
  src.reduced_scale = 0.25f;
  src.grid = canvas::PartGrid{{{{0, 0, 8, 8}, false}}, 256, {0, 0, 8, 8}};
  canvas::VisibleView vis{true, {0, 0, 8, 8}, 0.25f * 1.03f};
  using Base = canvas::ImageChoice::Base;
  // Zoomed past 1.02 x the reduced scale with a part pending: the reduced base and the parts.
  auto c = canvas::choose_image(src, vis);
  EXPECT_TRUE(c.parts_in_use);
  EXPECT_EQ(c.pending.size(), 1u);
  EXPECT_EQ(c.base, Base::Reduced);
  // Exactly 1.02 x: no parts, the reduced copy is the base.
  vis.physical_zoom = 0.25f * 1.02f;
  c = canvas::choose_image(src, vis);
  EXPECT_FALSE(c.parts_in_use);
  EXPECT_TRUE(c.pending.empty());
  EXPECT_EQ(c.base, Base::Reduced);
  // Every part composed: the full composite.
  vis.physical_zoom = 1.0f;
  src.grid->parts[0].composed = true;
  EXPECT_EQ(canvas::choose_image(src, vis).base, Base::Full);
  // Too large for the device: never parts.
  src.grid->parts[0].composed = false;
  src.fits_gpu = false;
  EXPECT_FALSE(canvas::choose_image(src, vis).parts_in_use);
  // Nothing composed yet: the last texture stays.
  EXPECT_EQ(canvas::choose_image(canvas::Source{}, vis).base, Base::Last);
}

TEST(CanvasChannels, ViewedMaskAndChannel) {
  document::DocumentContent doc;
  doc.width = 4;
  doc.height = 4;
  doc.layers.resize(2);
  doc.layers[1].mask = raster::MaskRaster::make(4, 4, std::uint16_t{100}).value();
  doc.active = 1;
  doc.channels.push_back({"Alpha 1", raster::MaskRaster::make(4, 4, std::uint16_t{7}).value()});
  EXPECT_EQ(canvas::viewed_mask(doc, {2, 0}), &*doc.layers[1].mask);
  EXPECT_EQ(canvas::viewed_mask(doc, {3, 0}), &doc.channels[0].coverage);
  EXPECT_EQ(canvas::viewed_mask(doc, {3, 1}), nullptr);  // no such alpha channel
  EXPECT_EQ(canvas::viewed_mask(doc, {0, 0}), nullptr);
  EXPECT_EQ(canvas::viewed_mask(doc, {1, 0}), nullptr);
  doc.active = 0;  // a layer without a mask shows the composite
  EXPECT_EQ(canvas::viewed_mask(doc, {2, 0}), nullptr);
  doc.active = 2;  // no active layer
  EXPECT_EQ(canvas::viewed_mask(doc, {2, 0}), nullptr);

  // A plane the device takes no texture of is shown from the reduced copy, at its scale.
  doc.active = 1;
  document::DocumentContent reduced = doc;
  reduced.width = reduced.height = 2;
  reduced.layers[1].mask = raster::MaskRaster::make(2, 2, std::uint16_t{100}).value();
  reduced.channels[0].coverage = raster::MaskRaster::make(2, 2, std::uint16_t{7}).value();
  const auto up_to = [](std::uint64_t side) {
    return [side](std::uint64_t w, std::uint64_t h) { return w <= side && h <= side; };
  };
  for (const canvas::ChannelView v : {canvas::ChannelView{2, 0}, canvas::ChannelView{3, 0}}) {
    const auto fits = canvas::shown_plane(doc, reduced, v, up_to(4));
    EXPECT_EQ(fits.plane, canvas::viewed_mask(doc, v));
    EXPECT_EQ(fits.scale, 1.0);
    const auto refused = canvas::shown_plane(doc, reduced, v, up_to(3));
    EXPECT_EQ(refused.plane, canvas::viewed_mask(reduced, v));
    EXPECT_EQ(refused.scale, 0.5);
  }
  EXPECT_EQ(canvas::shown_plane(doc, reduced, {0, 0}, up_to(3)).plane, nullptr);

  using document::MODE_CMYK, document::MODE_RGB;
  EXPECT_EQ(canvas::viewed_colour_channel({1, 2}, MODE_RGB), std::optional<std::uint8_t>(2));
  EXPECT_EQ(canvas::viewed_colour_channel({1, 3}, MODE_RGB), std::nullopt);  // no fourth channel
  EXPECT_EQ(canvas::viewed_colour_channel({1, 3}, MODE_CMYK), std::optional<std::uint8_t>(3));
  EXPECT_EQ(canvas::viewed_colour_channel({1, 4}, MODE_CMYK), std::nullopt);
  EXPECT_EQ(canvas::viewed_colour_channel({0, 1}, MODE_CMYK), std::nullopt);

  // Keys never collide between composite, reduced copy and their channels.
  EXPECT_EQ(canvas::composite_slot_key(5, 0, std::nullopt), 160u);
  EXPECT_EQ(canvas::composite_slot_key(5, 16, std::nullopt), 176u);
  EXPECT_EQ(canvas::composite_slot_key(5, 0, 1), 162u);
  EXPECT_EQ(canvas::mask_slot_key(*doc.layers[1].mask) % 16, 15u);
}

TEST(CanvasChannels, CpuGrayRenders) {
  // A mask: each value's gray byte, opaque; texels off the plane stay transparent.
  auto mask = raster::MaskRaster::make(2, 1, std::uint16_t{0}).value();
  mask.tile_mut(0)[1] = 65535;
  auto m = canvas::cpu_screen_render(mask, {3, 1, 0.0, 0.0, 1.0}, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bytes, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0}));
  // A colour channel over white by its alpha: green 0.5 at alpha 0.5 gives 0.75.
  auto px = raster::RgbaRaster::make(1, 1, raster::Rgba{0.0f, 0.5f, 1.0f, 0.5f}).value();
  auto g = canvas::cpu_screen_render(canvas::SlotSource{px, 1}, {1, 1, 0.0, 0.0, 1.0}, {});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bytes, (std::vector<std::uint8_t>{191, 191, 191, 255}));
}

TEST(CanvasChannels, GpuPlaneAndChannelMatchTheCpu) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  auto mask = raster::MaskRaster::make(40, 20, std::uint16_t{0}).value();
  auto src = raster::RgbaRaster::make(40, 20, raster::Rgba{}).value();
  auto mt = mask.tile_mut(0);
  auto ct = src.tile_mut(0);
  for (std::uint64_t y = 0; y < 20; ++y)
    for (std::uint64_t x = 0; x < 40; ++x) {
      mt[(y << 8) | x] = static_cast<std::uint16_t>(x * 1600 + y * 100);
      ct[(y << 8) | x] =
          raster::Rgba{x / 40.0f, y / 20.0f, 0.3f, static_cast<float>((x + y) % 4) / 3.0f};
    }
  const canvas::Region r{40, 20, 0.0, 0.0, 1.0};
  const std::vector<canvas::SlotSource> sources = {
      canvas::SlotSource{mask}, canvas::SlotSource{src, 0}, canvas::SlotSource{src, 1},
      canvas::SlotSource{src, 2}};
  std::uint64_t key = 1;
  for (const auto& s : sources) {
    gpu::screen::ScreenState state;
    auto gpu_img = canvas::gpu_screen_render(state, s, key++, r, {});
    ASSERT_TRUE(gpu_img) << gpu::error_name(gpu_img.error());
    auto cpu = canvas::cpu_screen_render(s, r, {});
    ASSERT_TRUE(cpu);
    ASSERT_EQ(gpu_img->bytes.size(), cpu->bytes.size());
    for (std::size_t i = 0; i < cpu->bytes.size(); ++i)
      ASSERT_NEAR(gpu_img->bytes[i], cpu->bytes[i], 2) << key << " " << i;
  }
}

TEST(CanvasClipView, PixelRule) {
  using T = std::optional<std::array<std::uint8_t, 4>>;
  using A = std::array<std::uint8_t, 4>;
  constexpr std::uint8_t HI = gpu::screen::CLIP_WHITES, LO = gpu::screen::CLIP_BLACKS;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    raster::Rgba p;
    std::uint8_t clip;
    T want;
  } cases[] = {
      // Highlights: only channels at 0.998 or above light up; the rest of the view is black.
      {{0.5f, 0.5f, 0.5f, 1.0f}, HI, A{0, 0, 0, 255}},
      {{1.0f, 0.2f, 0.998f, 1.0f}, HI, A{255, 0, 255, 255}},
      {{0.9979f, 3.0f, 1.0f, 0.5f}, HI, A{0, 255, 255, 255}},  // opaque whatever the alpha
      {{1.0f, 1.0f, 1.0f, 0.0f}, HI, A{0, 0, 0, 255}},         // nothing there
      {{nan, 1.0f, 0.0f, 1.0f}, HI, A{0, 255, 0, 255}},
      // Shadows: channels above 0.002 are white; what blocks up stays dark.
      {{0.5f, 0.5f, 0.5f, 1.0f}, LO, A{255, 255, 255, 255}},
      {{0.002f, 0.0021f, -1.0f, 1.0f}, LO, A{0, 255, 0, 255}},
      {{0.0f, 0.0f, 0.0f, 1.0f}, LO, A{0, 0, 0, 255}},
      {{0.5f, 0.5f, 0.5f, 0.0f}, LO, A{0, 0, 0, 255}},
      {{nan, 0.5f, 0.5f, 1.0f}, LO, A{0, 255, 255, 255}},
      // No clipping view: the picture as it is.
      {{1.0f, 1.0f, 1.0f, 1.0f}, gpu::screen::CLIP_NONE, std::nullopt},
      {{1.0f, 1.0f, 1.0f, 1.0f}, 7, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canvas::clip_texel(c.p, c.clip), c.want)
        << c.p[0] << " " << c.p[1] << " " << c.p[2] << " " << c.p[3] << " clip " << int(c.clip);
}

// The raw part over the view shows the same clipping view, from its 16-bit pixels.
TEST(ClipView, SixteenBitPixelsTexelForTexel) {
  auto px = raster::new_rgba16(3, 1, {0, 0, 0, 65535});
  px.tile_mut(0)[0] = {65535, 32768, 65535, 65535};
  px.tile_mut(0)[1] = {65400, 200, 0, 65535};  // 0.998 of the range is 65404, 0.002 is 131
  px.tile_mut(0)[2] = {65535, 65535, 65535, 0};
  const auto hi = canvas::clip_bytes(px, gpu::screen::CLIP_WHITES);
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->bytes, (std::vector<std::uint8_t>{255, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  const auto lo = canvas::clip_bytes(px, gpu::screen::CLIP_BLACKS);
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->bytes,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 0, 255, 0, 0, 0, 255}));
  EXPECT_FALSE(canvas::clip_bytes(px, gpu::screen::CLIP_NONE));
}

// A 4 x 1 strip: clipped white, mid gray, blocked black, and red clipped in one channel.
static raster::RgbaRaster clip_strip() {
  auto src = raster::RgbaRaster::make(4, 1, raster::Rgba{}).value();
  auto t = src.tile_mut(0);
  t[0] = {1.0f, 1.0f, 1.0f, 1.0f};
  t[1] = {0.5f, 0.5f, 0.5f, 1.0f};
  t[2] = {0.0f, 0.0f, 0.0f, 1.0f};
  t[3] = {1.0f, 0.001f, 0.3f, 1.0f};
  return src;
}

TEST(CanvasClipView, CpuRenderShowsTheRequestedView) {
  const raster::RgbaRaster src = clip_strip();
  const canvas::Region r{4, 1, 0.0, 0.0, 1.0};
  using B = std::vector<std::uint8_t>;
  const struct {
    std::uint8_t clip;
    B want;
  } cases[] = {
      {gpu::screen::CLIP_WHITES, B{255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255}},
      {gpu::screen::CLIP_BLACKS,
       B{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    canvas::Flags f;
    f.adjust = c.clip;
    auto img = canvas::cpu_screen_render(src, r, f);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->bytes, c.want) << int(c.clip);
  }
  // Without a view the mid gray is the picture's own.
  auto plain = canvas::cpu_screen_render(src, r, {});
  ASSERT_TRUE(plain);
  EXPECT_NEAR(plain->bytes[4], 128, 1);
  // A channel or mask view is never replaced by a clipping view.
  canvas::Flags hi;
  hi.adjust = gpu::screen::CLIP_WHITES;
  auto gray = canvas::cpu_screen_render(canvas::SlotSource{src, 1}, r, hi);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->bytes[4], 128);
}

TEST(CanvasClipView, GpuMatchesTheCpu) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  const raster::RgbaRaster src = clip_strip();
  const canvas::Region r{4, 1, 0.0, 0.0, 1.0};
  std::uint64_t key = 1;
  for (const std::uint8_t clip : {gpu::screen::CLIP_WHITES, gpu::screen::CLIP_BLACKS}) {
    canvas::Flags f;
    f.adjust = clip;
    gpu::screen::ScreenState state;
    auto gpu_img = canvas::gpu_screen_render(state, src, key++, r, f);
    ASSERT_TRUE(gpu_img) << gpu::error_name(gpu_img.error());
    auto cpu = canvas::cpu_screen_render(src, r, f);
    ASSERT_TRUE(cpu);
    EXPECT_EQ(gpu_img->bytes, cpu->bytes) << int(clip);
  }
}

TEST(CanvasSlots, ARenderIsPlacedByItsOwnRegion) {
  // texture_placement and region_screen are inverses: a texture drawn for a request lies where
  // the request's screen rectangle is, for any zoom, source scale and origin.
  struct Case {
    float zoom, ppp;
    Vec2 pan;
    double scale;
    Vec2 offset;
  } cases[] = {
      {0.2f, 1.0f, {0, 0}, 0.43, {0, 0}},
      {1.0f, 2.0f, {-300, 120}, 1.0, {1200, 800}},
      {3.0f, 1.0f, {-5000, -4000}, 1.0, {3000, 2000}},
      {0.0625f, 1.5f, {40, -30}, 0.25, {0, 0}},
  };
  for (const Case& c : cases) {
    CanvasView v = view_in({10, 20, 1210, 820}, c.ppp);
    v.zoom = c.zoom;
    v.pan = c.pan;
    const Size doc{6000, 4000};
    const Vec2 tl = canvas::image_top_left(v, doc);
    const auto place = canvas::texture_placement(v, tl, doc, c.scale, c.offset);
    ASSERT_TRUE(place);
    const Rect r = canvas::region_screen(place->region, c.scale, c.offset, tl, v.zoom);
    EXPECT_NEAR(r.x0, place->screen.x0, 1e-2f) << c.zoom;
    EXPECT_NEAR(r.y0, place->screen.y0, 1e-2f) << c.zoom;
    EXPECT_NEAR(r.x1, place->screen.x1, 1e-2f) << c.zoom;
    EXPECT_NEAR(r.y1, place->screen.y1, 1e-2f) << c.zoom;
    // After a pan the old texture moves with the image.
    const Vec2 moved{tl.x + 25.0f, tl.y - 7.0f};
    const Rect m = canvas::region_screen(place->region, c.scale, c.offset, moved, v.zoom);
    EXPECT_NEAR(m.x0 - r.x0, 25.0f, 1e-2f);
    EXPECT_NEAR(m.y1 - r.y1, -7.0f, 1e-2f);
  }
}

// Zoomed out, the last picture covers only a patch of the view, and its render is waited for:
// shown meanwhile, the rest of the view flashed as the checkerboard. A pan, or a zoom in, keeps
// to the picture.
TEST(CanvasSlots, WhetherTheLastPictureCoversTheView) {
  const canvas::Region at100{800, 600, 1000.0, 700.0, 1.0};
  const struct {
    const char* what;
    canvas::Region view;
    bool covered;
  } cases[] = {
      {"the same view", at100, true},
      {"zoomed in on its middle", {800, 600, 1200.0, 850.0, 0.5}, true},
      {"zoomed out to fit", {900, 600, 0.0, 0.0, 4.0}, false},
      {"zoomed out a step", {800, 600, 800.0, 550.0, 1.5}, false},
      {"panned", {800, 600, 1100.0, 700.0, 1.0}, false},
      {"within rounding of its edge", {800, 600, 999.995, 700.0, 1.0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(canvas::covers(at100, c.view), c.covered) << c.what;
}

TEST(CanvasSlots, TheFramePathNeverWaitsAndShowsTheLastFinishedRender) {
  auto red = raster::RgbaRaster::make(8, 8, raster::Rgba{1, 0, 0, 1});
  auto blue = raster::RgbaRaster::make(8, 8, raster::Rgba{0, 0, 1, 1});
  ASSERT_TRUE(red && blue);
  ui::MemoryTextures store;
  canvas::TextureSlot slot;
  const canvas::Region r{4, 4, 0.0, 0.0, 2.0};
  // Calls until the slot shows the render of `key`, as frames would; a generous deadline.
  const auto until_shown = [&](const raster::RgbaRaster& src, std::uint64_t key,
                               const canvas::Region& region) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::optional<canvas::ShownTexture> shown;
    do {
      auto got = slot.request(store, src, key, region, {}, 1.0, {});
      if (!got) return std::optional<canvas::ShownTexture>{};
      shown = *got;
    } while ((slot.waiting() || !shown) && std::chrono::steady_clock::now() < deadline);
    return shown;
  };
  const auto first = until_shown(*red, 1, r);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->region, r);
  ASSERT_TRUE(store.find("canvas"));
  EXPECT_EQ(store.find("canvas")->rgba[0], 255);
  EXPECT_EQ(slot.renders(), 1u);
  // The same request again: nothing rendered, nothing in flight.
  ASSERT_TRUE(slot.request(store, *red, 1, r, {}, 1.0, {}));
  EXPECT_FALSE(slot.waiting());
  EXPECT_EQ(slot.renders(), 1u);

  // A new request: while it is on the device the red texture, with its own region, stays.
  const canvas::Region moved{4, 4, 2.0, 0.0, 2.0};
  auto during = slot.request(store, *blue, 2, moved, {}, 1.0, {});
  ASSERT_TRUE(during && *during);
  if (slot.waiting()) {
    EXPECT_EQ((*during)->region, r);
    EXPECT_EQ(store.find("canvas")->rgba[0], 255);
  }
  const auto second = until_shown(*blue, 2, moved);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->region, moved);
  EXPECT_EQ(store.find("canvas")->rgba[0], 0);
  EXPECT_EQ(store.find("canvas")->rgba[2], 255);
  EXPECT_EQ(slot.renders(), 2u);
}

namespace {

// A store that makes no texture while `refuse` holds, as the Vulkan renderer does when the
// device has no memory left for the canvas's image (a raw being developed holds much of it):
// the null id it answers with draws nothing, and the canvas shows only its checkerboard.
class RefusingTextures final : public ui::TextureStore {
 public:
  bool refuse = false;
  ui::MemoryTextures kept;
  ui::TextureId put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                         const std::uint8_t* rgba, std::uint64_t stride,
                         ui::TextureOptions opts) override {
    if (refuse) return ui::TextureId{};
    return kept.put_rows(name, width, height, rgba, stride, opts);
  }
  bool put_part(std::string_view name, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                std::uint64_t height, const std::uint8_t* rgba, std::uint64_t stride) override {
    return !refuse && kept.put_part(name, x, y, width, height, rgba, stride);
  }
  void remove(std::string_view name) override { kept.remove(name); }
};

}  // namespace

// An upload the store refused is no picture: the slot shows nothing of it and renders the same
// request again, so that the picture comes once the store takes it, with neither the document
// nor the view changed. Both paths: the whole render (update) and the frame's (request).
TEST(CanvasSlots, AnUploadTheStoreRefusedIsRenderedAgain) {
  auto red = raster::RgbaRaster::make(8, 8, raster::Rgba{1, 0, 0, 1});
  ASSERT_TRUE(red);
  const canvas::Region r{4, 4, 0.0, 0.0, 2.0};
  {
    RefusingTextures store;
    canvas::TextureSlot slot;
    store.refuse = true;
    EXPECT_FALSE(slot.update(store, *red, 1, r, {}, canvas::cpu_slot_render));
    EXPECT_FALSE(slot.texture());
    store.refuse = false;
    const auto again = slot.update(store, *red, 1, r, {}, canvas::cpu_slot_render);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->id);
    EXPECT_EQ(slot.renders(), 2u);
    ASSERT_TRUE(store.kept.find("canvas"));
    EXPECT_EQ(store.kept.find("canvas")->rgba[0], 255);
  }
  {
    RefusingTextures store;
    canvas::TextureSlot slot;
    store.refuse = true;
    // Frames of one unchanged request: while the store refuses, nothing is shown and the
    // request is rendered again (a second render starts once the first one's upload failed).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (slot.renders() < 2 && std::chrono::steady_clock::now() < deadline) {
      auto got = slot.request(store, *red, 1, r, {}, 1.0, {});
      if (got && *got) {
        ADD_FAILURE() << "a refused upload shown as a texture";
        break;
      }
    }
    EXPECT_GE(slot.renders(), 2u);
    EXPECT_FALSE(slot.texture());
    store.refuse = false;
    std::optional<canvas::ShownTexture> shown;
    do {
      auto got = slot.request(store, *red, 1, r, {}, 1.0, {});
      ASSERT_TRUE(got) << gpu::error_name(got.error());
      shown = *got;
    } while ((slot.waiting() || !shown) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->texture.id);
    EXPECT_EQ(shown->region, r);
    ASSERT_TRUE(store.kept.find("canvas"));
    EXPECT_EQ(store.kept.find("canvas")->rgba[0], 255);
  }
}

namespace {

// A picture with every texel different and alphas from transparent to opaque, so that a texel
// drawn from the wrong pixels or with another dither shows.
raster::RgbaRaster mottled(std::uint64_t w, std::uint64_t h, std::uint32_t seed) {
  auto r = raster::RgbaRaster::make(w, h, raster::Rgba{});
  EXPECT_TRUE(r);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint32_t v = static_cast<std::uint32_t>(x * 7919 + y * 104729) ^ seed;
      r->tile_mut(r->slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] =
          raster::Rgba{float(v % 251) / 250.0f, float(v % 241) / 240.0f, float(x) / float(w),
                       float(v % 5) / 4.0f};
    }
  return std::move(*r);
}

}  // namespace

// A request that differs from the shown one only by a change of a few source pixels renders,
// reads back and uploads only the texels the change reaches, and the texture then holds exactly
// what a whole render of the new picture holds: the area means and interpolations see the same
// pixels and the dither is taken at the view's own coordinates.
TEST(CanvasSlots, ABlockRenderedAfterAChangeEqualsAWholeRender) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  struct Case {
    const char* what;
    canvas::Region region;
    raster::Rect change;
    canvas::Flags flags;
    bool part;  // rendered as a part; else whole, or not at all when nothing shown changed
  } const cases[] = {
      {"300 %", {240, 150, 40.0, 30.0, 1.0 / 3.0}, {60, 40, 70, 50}, {}, true},
      {"100 % at odd offsets", {200, 150, -7.5, 3.25, 1.0}, {100, 60, 140, 90}, {}, true},
      {"150 %, interpolated", {220, 160, 10.25, -5.5, 0.6667}, {20, 20, 40, 44}, {}, true},
      {"25 %, area mean", {80, 60, -10.0, -6.0, 4.0}, {128, 64, 160, 96}, {}, true},
      {"33 %, area mean, off the picture's corner",
       {110, 80, -30.5, -20.25, 3.0003},
       {0, 0, 17, 9},
       {},
       true},
      {"across the view's far edges", {150, 100, 50.0, 40.0, 1.0}, {190, 130, 240, 170}, {}, true},
      {"one texel", {100, 80, 10.0, 10.0, 4.0}, {8, 8, 9, 9}, {}, true},
      {"Adobe RGB with the gamut warning",
       {200, 150, 3.5, 1.5, 1.25},
       {120, 70, 150, 100},
       {1, 2, 1},
       true},
      {"the clipping view", {200, 150, 0.0, 0.0, 1.0}, {10, 10, 30, 30}, {0, 0, 0}, true},
      {"most of the view", {60, 40, 0.0, 0.0, 5.0}, {0, 0, 300, 200}, {}, false},
      {"outside the view", {100, 80, 0.0, 0.0, 1.0}, {250, 150, 260, 160}, {}, false},
  };
  const raster::RgbaRaster before = mottled(300, 200, 1);
  const auto each_case = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    raster::RgbaRaster after = before;
    const raster::RgbaRaster other = mottled(300, 200, 2);
    for (std::uint64_t y = c.change.y0; y < c.change.y1; ++y)
      for (std::uint64_t x = c.change.x0; x < c.change.x1; ++x)
        after.tile_mut(after.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] =
            other.get(x, y);
    ui::MemoryTextures store;
    canvas::TextureSlot slot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    const auto settle = [&](const raster::RgbaRaster& src, std::uint64_t key,
                            const canvas::SourceChange* change) {
      do {
        auto got = slot.request(store, src, key, c.region, c.flags, 1.0, {}, change);
        ASSERT_TRUE(got) << gpu::error_name(got.error());
      } while (slot.waiting() && std::chrono::steady_clock::now() < deadline);
    };
    settle(before, 1, nullptr);
    ASSERT_EQ(slot.renders(), 1u);
    const std::vector<raster::Rect> rects = {c.change};
    const canvas::SourceChange change{1, rects};
    settle(after, 2, &change);
    EXPECT_EQ(slot.part_renders(), c.part ? 1u : 0u);
    const auto* tex = store.find("canvas");
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->uploads, c.part ? 1u : slot.renders());
    gpu::screen::ScreenState fresh;
    const auto whole = canvas::gpu_screen_render(fresh, after, 2, c.region, c.flags);
    ASSERT_TRUE(whole) << gpu::error_name(whole.error());
    ASSERT_EQ(tex->rgba.size(), whole->bytes.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < tex->rgba.size(); ++i)
      if (tex->rgba[i] != whole->bytes[i] && ++differ <= 3)
        ADD_FAILURE() << "texel " << i / 4 % c.region.width << "," << i / 4 / c.region.width
                      << " byte " << i % 4 << ": " << int(tex->rgba[i]) << " against "
                      << int(whole->bytes[i]);
    EXPECT_EQ(differ, 0u);
  };
  // On this thread a CPU device runs the kernel's native twin; the interface thread keeps its
  // kernels on the device, which a thread of its own does here.
  for (const Case& c : cases) each_case(c);
  std::thread device([&] {
    SCOPED_TRACE("the device's kernel");
    gpu::native::keep_kernels_on_device_on_this_thread();
    for (const Case& c : cases) each_case(c);
  });
  device.join();
}

// The chain of changes is only trusted while it is unbroken: a key that does not follow the
// last one asked for, or a new region, renders the whole view.
TEST(CanvasSlots, AChangeFromAnotherKeyOrRegionRendersTheWholeView) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  const raster::RgbaRaster a = mottled(120, 90, 1), b = mottled(120, 90, 2);
  const canvas::Region r{100, 80, 0.0, 0.0, 1.0}, moved{100, 80, 1.0, 0.0, 1.0};
  ui::MemoryTextures store;
  canvas::TextureSlot slot;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  const auto settle = [&](const raster::RgbaRaster& src, std::uint64_t key,
                          const canvas::Region& region, const canvas::SourceChange* change) {
    do {
      auto got = slot.request(store, src, key, region, {}, 1.0, {}, change);
      ASSERT_TRUE(got) << gpu::error_name(got.error());
    } while (slot.waiting() && std::chrono::steady_clock::now() < deadline);
  };
  const std::vector<raster::Rect> small = {{10, 10, 12, 12}};
  settle(a, 1, r, nullptr);
  const canvas::SourceChange from_elsewhere{7, small};
  settle(b, 2, r, &from_elsewhere);
  EXPECT_EQ(slot.part_renders(), 0u);
  const canvas::SourceChange from_two{2, small};
  settle(a, 3, moved, &from_two);
  EXPECT_EQ(slot.part_renders(), 0u);
  EXPECT_EQ(slot.renders(), 3u);
  const canvas::SourceChange from_three{3, small};
  settle(b, 4, moved, &from_three);
  EXPECT_EQ(slot.part_renders(), 1u);
}

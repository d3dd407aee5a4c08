// The frame's view composition: the tile budget, the region it asks for, and frames of a small
// document on the device (the reduced base first, a tile at a time until the cost is known,
// the full-resolution region over it once zoomed in).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "adjust/stocks.hpp"
#include "app/state.hpp"
#include "canvas/view.hpp"
#include "curves.hpp"
#include "dialogs/filterdlg.hpp"
#include "gpu/mod.hpp"
#include "gpu/screen.hpp"
#include "gpu/transfer.hpp"
#include "gpu/view_parts.hpp"
#include "panels/adjeditor.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/handlers.hpp"
#include "panels/layers.hpp"
#include "raster/build.hpp"
#include "session/mod.hpp"
#include "shell/prof.hpp"

namespace {

using app::view::TileCost;

TEST(FrameView, TileBudgetFollowsTheMeasuredCost) {
  TileCost c;
  EXPECT_EQ(c.budget(0.025, 100), 1u);  // nothing measured: one tile
  EXPECT_EQ(c.budget(0.025, 0), 0u);    // nothing left
  c.add(0.005);
  EXPECT_EQ(c.budget(0.025, 100), 5u);
  EXPECT_EQ(c.budget(0.025, 3), 3u);  // no more than is left
  c.add(0.095);                       // the past weighs as much as the new sample: 0.05
  EXPECT_DOUBLE_EQ(c.seconds, 0.05);
  EXPECT_EQ(c.budget(0.025, 100), 1u);  // too slow for one still gives one
  c.add(-1.0);                          // a clock going back is no sample
  EXPECT_DOUBLE_EQ(c.seconds, 0.05);
}

// Only a document of more than 39,999,999 pixels is composed in stream mode, and EDITOR_STREAM
// set to exactly "0" keeps even a 50-megapixel one out of it.
TEST(FrameView, StreamModeIsForLargeDocumentsUnlessTheSettingSaysZero) {
  struct Case {
    std::uint64_t width, height;
    std::optional<std::string> editor_stream;
    bool stream;
  };
  const Case cases[] = {
      {8000, 6250, std::nullopt, true},              // 50,000,000 pixels
      {8000, 6250, std::string("0"), false},         // kept out by the setting
      {8000, 6250, std::string("1"), true},          // any other value puts it in
      {8000, 6250, std::string(""), true},           //
      {8000, 6250, std::string("00"), true},         //
      {8000, 5000, std::nullopt, true},              // 40,000,000: beyond the threshold
      {7999, 5000, std::nullopt, false},             // 39,995,000
      {39'999'999, 1, std::nullopt, false},          // exactly the threshold is not large
      {6000, 4000, std::string("1"), false},         // a 24-megapixel photo never streams
      {0, 1ull << 40, std::nullopt, false},          // empty
      {1ull << 40, 1ull << 40, std::nullopt, true},  // beyond 64 bits is large too
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::view::stream_mode(c.width, c.height, prof::stream_from(c.editor_stream)),
              c.stream)
        << c.width << " x " << c.height << " " << c.editor_stream.value_or("(none)");
}

// The whole region is slow when the per-part device average times the parts in all of the last
// finished submission exceeds 120 ms; the frame's own time per part is averaged alike.
TEST(FrameView, TheSlowRuleFollowsThePerPartDeviceTime) {
  TileCost c;
  c.add(0.002);
  c.judge(60);  // 0.12 s exactly: not slow
  EXPECT_FALSE(c.slow);
  c.judge(61);
  EXPECT_TRUE(c.slow);
  c.add(0.0);  // (0 + 0.002) / 2 = 0.001
  c.judge(100);
  EXPECT_FALSE(c.slow);
  c.add_cpu(0.004);
  c.add_cpu(0.002);
  EXPECT_DOUBLE_EQ(c.cpu_seconds, 0.003);
  c.add_cpu(std::nan(""));  // no sample
  EXPECT_DOUBLE_EQ(c.cpu_seconds, 0.003);
}

// Stream mode's parts of a frame, from injected averages.
TEST(FrameView, PartsBudgetOfStreamMode) {
  struct Case {
    double gpu, cpu;
    bool slow;
    std::uint64_t left, left_visible;
    std::uint64_t want;
    const char* why;
  };
  const Case cases[] = {
      {0.0, 0.0, false, 0, 0, 0, "nothing left"},
      {0.0, 0.0, true, 40, 5, 5, "a few visible parts, nothing measured: all of them"},
      {0.01, 0.0, true, 40, 6, 6, "6 x 10 ms = 60 ms: still at once"},
      {0.01, 0.0, true, 40, 7, 2, "70 ms is too much: the slow budget, 25 ms / 10 ms"},
      {0.001, 0.0, true, 40, 9, 25, "nine visible are more than eight"},
      {0.05, 0.0, false, 40, 20, 40, "not slow: everything left"},
      {0.0, 0.0, true, 40, 20, 1, "slow, nothing measured: one part"},
      {0.001, 0.0, true, 40, 20, 25, "slow: what fits 25 ms of the device"},
      {0.001, 0.002, true, 40, 20, 5, "and 10 ms of the frame's own time, when fewer"},
      {0.001, 0.0001, true, 40, 20, 25, "the frame's own time allows more: the device's"},
      {0.1, 0.0, true, 40, 20, 1, "too slow for one still gives one"},
      {1e-300, 0.0, true, 40, 20, 40, "a saturating quotient is no more than is left"},
  };
  for (const auto& c : cases) {
    TileCost t;
    t.seconds = c.gpu;
    t.cpu_seconds = c.cpu;
    t.slow = c.slow;
    EXPECT_EQ(t.parts_budget(c.left, c.left_visible, true), c.want) << c.why;
  }
  TileCost t;
  t.slow = true;
  EXPECT_EQ(t.parts_budget(40, 5, false), 1u);  // not ordered for the visible area first
}

// While a submission runs the frame looks again after 100 ms when the completion wakes the
// interface by itself, else after 4 ms; a pressed pointer zoomed in to parts none of which is
// finished on screen keeps the last picture in stream mode only.
TEST(FrameView, WaitingRepaintsAndTheLastPictureWhilePressed) {
  EXPECT_EQ(app::view::submission_repaint_ms(true), 100);
  EXPECT_EQ(app::view::submission_repaint_ms(false), 4);
  using app::view::keeps_last_picture;
  EXPECT_TRUE(keeps_last_picture(true, false, true, true, false));
  EXPECT_FALSE(keeps_last_picture(false, false, true, true, false));  // not stream mode
  EXPECT_FALSE(keeps_last_picture(true, true, true, true, false));    // reduced view only
  EXPECT_FALSE(keeps_last_picture(true, false, false, true, false));  // released
  EXPECT_FALSE(keeps_last_picture(true, false, true, false, false));  // not zoomed in
  EXPECT_FALSE(keeps_last_picture(true, false, true, true, true));    // parts on screen
}

TEST(FrameView, ThePreparingLineGivesTheSizeAndBothTimes) {
  EXPECT_EQ(app::view::preparing_line(8000, 6250, 12.345, 3.06),
            "view 8000×6250: preparing 12.3 ms, reduced view 3.1 ms");
}

TEST(FrameView, RegionIsTheVisibleAreaWithItsMarginCutToTheImage) {
  // 1000 x 500 visible: the margin is at its largest, 0.35 of each side.
  EXPECT_EQ(app::view::region_for({1000, 1000, 2000, 1500}, 6000, 4000),
            (raster::Rect{650, 825, 2350, 1675}));
  EXPECT_EQ(app::view::region_for({0, 3800, 1000, 4000}, 6000, 4000),
            (raster::Rect{0, 3730, 1350, 4000}));
}

TEST(FrameView, FullResolutionOnlyBeyondTheReducedScale) {
  canvas::VisibleView v;
  v.visible = true;
  v.physical_zoom = 0.5f;
  EXPECT_TRUE(app::view::full_wanted(v, 0.43f));
  EXPECT_FALSE(app::view::full_wanted(v, 0.495f));  // within 1.02 of the reduced copy
  EXPECT_FALSE(app::view::full_wanted(v, 1.0f));    // the reduced copy is the document
  v.visible = false;
  EXPECT_FALSE(app::view::full_wanted(v, 0.43f));
}

TEST(FrameView, AnyPendingEditOrLimitKeepsTheReducedView) {
  using F = app::view::ReducedFacts;
  EXPECT_FALSE(app::view::reduced_only(F{}));
  bool F::*const each[] = {&F::filter_preview_pending, &F::transform_preview_pending,
                           &F::liquify_unrendered,     &F::move_pending,
                           &F::gradient_pending,       &F::background_op,
                           &F::raw_develop_pending,    &F::matte_layer};
  for (bool F::*fact : each) {
    F f;
    f.*fact = true;
    EXPECT_TRUE(app::view::reduced_only(f));
  }
  F too_big;
  too_big.fits_texture = false;
  EXPECT_TRUE(app::view::reduced_only(too_big));
}

// Only a layer with a film stock makes the frames wait for the film's kernels.
TEST(FrameView, OnlyAFilmStockNeedsTheFilmKernels) {
  const auto with = [](std::optional<std::uint8_t> stock, bool adjustment) {
    document::DocumentContent doc;
    document::Layer l;
    if (adjustment) {
      adjust::Adjustments a;
      a.film.stock = stock;
      l.content = a;
    }
    doc.layers.push_back(std::move(l));
    return doc;
  };
  EXPECT_FALSE(app::view::needs_film_kernels(document::DocumentContent{}));
  EXPECT_FALSE(app::view::needs_film_kernels(with(std::nullopt, false)));
  EXPECT_FALSE(app::view::needs_film_kernels(with(std::nullopt, true)));
  EXPECT_TRUE(app::view::needs_film_kernels(with(std::uint8_t{2}, true)));
}

// Only what a plain RGB layer stack lacks makes the frames wait for the layer passes.
TEST(FrameView, OnlyWhatAPlainRgbStackLacksNeedsTheLayerPasses) {
  using document::Layer;
  const auto adjustment = [](Layer& l) { l.content = adjust::Adjustments{}; };
  const auto clipped = [](Layer& l) { l.clipped = true; };
  const auto scanned = [](Layer& l) { l.scan = scan::Scan{}; };
  const auto hidden = [](Layer& l) { l.visible = false; };
  const struct {
    std::uint8_t mode;
    void (*second)(Layer&);
    bool needs;
  } cases[] = {
      {document::MODE_RGB, nullptr, false},   {document::MODE_RGB, hidden, false},
      {document::MODE_RGB, adjustment, true}, {document::MODE_RGB, clipped, true},
      {document::MODE_RGB, scanned, true},    {document::MODE_GRAY, nullptr, true},
      {document::MODE_LAB, nullptr, true},    {document::MODE_CMYK, nullptr, true},
  };
  for (const auto& c : cases) {
    document::DocumentContent doc;
    doc.mode = c.mode;
    doc.layers.resize(2);
    if (c.second) c.second(doc.layers[1]);
    EXPECT_EQ(app::view::needs_layer_kernels(doc), c.needs)
        << int(c.mode) << (c.second ? " with a second layer's setting" : "");
  }
  EXPECT_FALSE(app::view::needs_layer_kernels(document::DocumentContent{}));
}

TEST(FrameView, EachFailureHasItsMessage) {
  using E = gpu::GpuError;
  const std::pair<E, std::string_view> cases[] = {
      {E::Unavailable, "view.gpu.unavailable"},
      {E::TooLarge, "view.gpu.too_large"},
      {E::Failed, "view.gpu.failed"},
      {E::Cancelled, "view.gpu.failed"},
  };
  for (const auto& [e, key] : cases) EXPECT_EQ(app::view::failure_key(e), key);
}

// The facts as the application's state gives them: each pending edit of the open document, the
// operation slot and the grade's matte view, one at a time.
TEST(FrameView, FactsComeFromTheOpenDocumentAndTheApplication) {
  using F = app::view::ReducedFacts;
  using filters::Filter;
  const auto blur = [](float radius) {
    filters::PlaneFilter p;
    p.kind = filters::FilterKind::Gaussian;
    p.p1 = radius;
    return Filter{p};
  };
  const auto with_filter = [&](bool preview, std::optional<Filter> previewed) {
    app::FilterDialog d;
    d.op = blur(4.0f);
    d.preview = preview;
    d.previewed = std::move(previewed);
    return d;
  };
  struct Case {
    const char* what;
    std::function<void(app::App&, app::OpenDocument&)> set;
    bool F::*fact;  // the one fact expected set; none: all clear
  };
  const Case cases[] = {
      {"nothing pending", [](app::App&, app::OpenDocument&) {}, nullptr},
      {"preview behind its settings",
       [&](app::App&, app::OpenDocument& od) { od.filter = with_filter(true, blur(2.0f)); },
       &F::filter_preview_pending},
      {"preview not made yet",
       [&](app::App&, app::OpenDocument& od) { od.filter = with_filter(true, std::nullopt); },
       &F::filter_preview_pending},
      {"preview as it stands",
       [&](app::App&, app::OpenDocument& od) { od.filter = with_filter(true, blur(4.0f)); },
       nullptr},
      {"preview off",
       [&](app::App&, app::OpenDocument& od) { od.filter = with_filter(false, blur(2.0f)); },
       nullptr},
      {"move", [](app::App&, app::OpenDocument& od) { od.move.emplace(); }, &F::move_pending},
      {"gradient laid", [](app::App&, app::OpenDocument& od) { od.gradient.emplace(); },
       &F::gradient_pending},
      {"gradient moved on from its full-size render",
       [](app::App&, app::OpenDocument& od) {
         auto& g = od.gradient.emplace();
         g.full.installed = g.current.emplace();
         g.current->line.end = {40.0f, 0.0f};
       },
       &F::gradient_pending},
      {"gradient rendered at full size as it stands",
       [](app::App&, app::OpenDocument& od) {
         auto& g = od.gradient.emplace();
         g.full.installed = g.current.emplace();
       },
       nullptr},
      {"operation", [](app::App& a, app::OpenDocument&) { a.operation.emplace(); },
       &F::background_op},
      {"transform opened, nothing moved",
       [](app::App&, app::OpenDocument& od) { od.transform.emplace(); }, nullptr},
      {"transform moved, not yet rendered at full size",
       [](app::App&, app::OpenDocument& od) { od.transform.emplace().params.offset_x = 3; },
       &F::transform_preview_pending},
      {"transform rendered at full size as it stands",
       [](app::App&, app::OpenDocument& od) {
         od.transform.emplace().params.offset_x = 3;
         od.transform->full.installed = od.transform->params;
       },
       nullptr},
      {"liquify opened, nothing painted",
       [](app::App&, app::OpenDocument& od) { od.liquify.emplace(); }, nullptr},
      {"liquify painted, not yet rendered at full size",
       [](app::App&, app::OpenDocument& od) { od.liquify.emplace().revision = 3; },
       &F::liquify_unrendered},
      {"liquify rendered at full size",
       [](app::App&, app::OpenDocument& od) {
         od.liquify.emplace().revision = 3;
         od.liquify->full.installed = 3;
       },
       nullptr},
      {"matte over an adjustment layer",
       [](app::App& a, app::OpenDocument& od) {
         gradeui::state(a).open = gradeui::state(a).matte = true;
         od.doc.content.active = 1;
       },
       &F::matte_layer},
      {"matte view over a pixel layer",
       [](app::App& a, app::OpenDocument&) {
         gradeui::state(a).open = gradeui::state(a).matte = true;
       },
       nullptr},
      {"matte view off, grade open",
       [](app::App& a, app::OpenDocument& od) {
         gradeui::state(a).open = true;
         od.doc.content.active = 1;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    app::App a;
    // The grade's matte is the window's to tell, as the main window registers it.
    handlers::register_all(a.handlers);
    app::OpenDocument od;
    od.doc.content.width = od.doc.content.height = 4;
    document::Layer pixels;
    pixels.id = 1;
    pixels.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
    document::Layer adjustment;
    adjustment.id = 2;
    adjustment.content = adjust::Adjustments{};
    od.doc.content.layers = {pixels, adjustment};
    c.set(a, od);
    const F f = app::view::reduced_facts(a, od);
    for (bool F::*fact : {&F::filter_preview_pending, &F::move_pending, &F::gradient_pending,
                          &F::background_op, &F::matte_layer, &F::raw_develop_pending,
                          &F::liquify_unrendered, &F::transform_preview_pending})
      EXPECT_EQ(f.*fact, fact == c.fact) << c.what;
    // A 4 x 4 document fits any device, and none without one.
    EXPECT_EQ(f.fits_texture, gpu::context().has_value()) << c.what;
  }
}

// A raw behind its settings is shown from the reduced copy, except zoomed in on a photo that is
// the raw alone: its part of the view comes to cover it, and until then the full composite of
// the settings before stays sharp (the reduced copy showed them blurred at each change).
TEST(FrameView, ARawBehindItsSettingsKeepsTheFullCompositeWhereItsPartComes) {
  app::App a;
  app::OpenDocument od;
  document::Document& d = od.doc;
  d.content.width = 64;
  d.content.height = 48;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(64, 48, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  d.content.layers = {l};
  d.reduced.scale = 0.25f;
  session::install_develop_key();
  struct Unset {
    ~Unset() { document::set_develop_key({}); }
  } unset;
  const auto want = document::develop_key(*l.raw, d.content.mode, d.content.space, 64, 48);
  ASSERT_TRUE(want);
  d.content.layers[0].raw->key = *want ^ 1;
  d.view.visible = true;
  d.view.visible_rect = {0, 0, 64, 48};
  for (const auto& [zoom, pending] : {std::pair{1.0f, false}, {0.25f, true}}) {
    d.view.zoom = zoom;
    EXPECT_EQ(app::view::reduced_facts(a, od).raw_develop_pending, pending) << zoom;
  }
  // An open's raw not developed at full size yet holds placeholder pixels (key 0): the reduced
  // copy's preview shows (the view was a flat grey until the full size came).
  d.view.zoom = 1.0f;
  d.content.layers[0].raw->key = 0;
  EXPECT_TRUE(app::view::reduced_facts(a, od).raw_develop_pending);
  d.content.layers[0].raw->key = *want ^ 1;
  // Beneath another layer the part is of no use.
  document::Layer over;
  over.id = 2;
  over.content = document::Pixels{raster::new_rgba16(64, 48, {0, 0, 0, 65535})};
  d.content.layers.push_back(over);
  EXPECT_TRUE(app::view::reduced_facts(a, od).raw_develop_pending);
}

// A failure reaches the user as a long message in the interface's language, one per failure
// kind (Cancelled reads as a plain failure).
TEST(FrameView, AFailureIsToldInTheInterfaceLanguage) {
  using E = gpu::GpuError;
  struct Case {
    E e;
    settings::Lang lang;
    std::string_view starts;
  };
  const Case cases[] = {
      {E::Unavailable, settings::Lang::En, "This computer has no GPU"},
      {E::TooLarge, settings::Lang::En, "The image is larger than"},
      {E::Failed, settings::Lang::En, "The GPU couldn't composite the view."},
      {E::Cancelled, settings::Lang::En, "The GPU couldn't composite the view."},
      {E::TooLarge, settings::Lang::Es, "La imagen es más grande"},
  };
  for (const Case& c : cases) {
    app::App a;
    a.settings.lang = c.lang;
    app::Ui ui;
    ui.time = 100.0;
    app::view::show_failure(a, ui, c.e);
    ASSERT_EQ(a.toasts.size(), 1u);
    EXPECT_TRUE(a.toasts[0].text.starts_with(c.starts)) << a.toasts[0].text;
    EXPECT_TRUE(a.toasts[0].long_);
    EXPECT_DOUBLE_EQ(a.toasts[0].expiry, 100.0 + app::LONG_TOAST_SECONDS);
  }
}

document::Layer layer(std::uint64_t id, raster::Rgba16 fill, std::uint64_t w, std::uint64_t h) {
  document::Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(w, h, fill)};
  return l;
}

raster::Rgba texel(const std::shared_ptr<const gpu::Texture>& t, std::uint64_t x, std::uint64_t y) {
  auto c = gpu::context();
  auto px = gpu::transfer::read_back_region(**c, *t, y, y + 1, x, x + 1);
  return px ? (*px)[0] : raster::Rgba{-1, -1, -1, -1};
}

// Frames until nothing is pending, as the interface would run them (no frame waits for the
// device, so a frame can be very short); a generous deadline. The frames run.
int frames_until_done(app::view::FrameView& fv, document::Document& doc,
                      const canvas::VisibleView& vis, bool pending = true) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int frames = 0;
  while (pending && std::chrono::steady_clock::now() < deadline) {
    pending = app::view::compose(fv, doc, vis, false).pending;
    ++frames;
  }
  EXPECT_FALSE(pending) << "still composing after the deadline";
  return frames;
}

// The whole image in view, zoomed out below the reduced copy's scale.
canvas::VisibleView fitted(std::uint64_t w, std::uint64_t h) {
  canvas::VisibleView v;
  v.visible = true;
  v.rect = {0, 0, w, h};
  v.physical_zoom = 0.4f;
  return v;
}

// Blue at half alpha over red, 2048 x 1024, with a reduced copy of half its size.
document::Document blue_over_red() {
  constexpr std::uint64_t W = 2048, H = 1024;
  document::Document doc;
  doc.content.width = W;
  doc.content.height = H;
  doc.content.layers = {layer(1, {65535, 0, 0, 65535}, W, H), layer(2, {0, 0, 65535, 32768}, W, H)};
  doc.content.active = 1;
  doc.reduced_limit = 1024;
  document::rescale_reduced(doc);
  return doc;
}

// One pixel of the upper layer set, as a dab would, with the reduced copy and the view told.
void paint_pixel(document::Document& doc, std::uint64_t x, std::uint64_t y, raster::Rgba16 c) {
  auto& px = *doc.content.layers[1].pixels();
  px.tile_mut(px.slot_of(x, y))[raster::Raster<raster::Rgba16>::index_in_tile(x, y)] = c;
  document::refresh_reduced(doc);
  doc.view_dirty = true;
}

// The fitted view is what the screen's dither reads: a stored 8-bit value shown a level low in
// one pixel of sixteen is what half floats kept it as (11 significant bits), so the reduced
// view holds the stored values as they are.
TEST(FrameView, TheReducedViewKeepsTheStoredValuesExactly) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  constexpr std::uint64_t W = 2048, H = 1024;
  const raster::Rgba16 sky{140 * 257, 170 * 257, 205 * 257, 65535};
  document::Document doc;
  doc.content.width = W;
  doc.content.height = H;
  doc.content.layers = {layer(1, sky, W, H)};
  doc.reduced_limit = 1024;
  document::rescale_reduced(doc);
  app::view::FrameView fv;
  const canvas::VisibleView fit = fitted(W, H);
  frames_until_done(fv, doc, fit);
  canvas::Source src;
  app::view::fill_source(fv, fit, src);
  ASSERT_TRUE(src.gpu_base);
  const auto p = texel(src.gpu_base->display, 700, 300);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p[c], float(sky[c]) / 65535.0f) << "channel " << c;
}

// On a CPU device a change that comes while the reduced picture is still being composited
// starts it over only while the picture on screen is recent: once it is FOLLOW_AT_MOST old the
// composite under way is finished first, so that a drag changing the whole copy every frame
// still shows its photo a step behind. Elsewhere the composite always starts over.
TEST(FrameView, AnOldPictureHasTheCompositeUnderWayFinishedFirstOnACpuDevice) {
  auto ctx = gpu::context();
  if (!ctx) GTEST_SKIP() << "no GPU device";
  constexpr std::uint64_t W = 2048, H = 1024;
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old);
    document::Document doc = blue_over_red();
    app::view::FrameView fv;
    fv.small_change.tiles = 0;
    const canvas::VisibleView fit = fitted(W, H);
    ASSERT_TRUE(app::view::compose(fv, doc, fit, false).pending);  // the first tiles asked for
    doc.content.layers[1] = layer(2, {0, 65535, 0, 65535}, W, H);
    document::refresh_reduced(doc);
    doc.view_dirty = true;
    // Set last, so that a slow reduction cannot age the recent picture past the limit.
    fv.reduced_finished = old ? std::chrono::steady_clock::now() - app::view::FOLLOW_AT_MOST
                              : std::chrono::steady_clock::now();
    canvas::Source src;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!src.gpu_base && std::chrono::steady_clock::now() < deadline) {
      app::view::compose(fv, doc, fit, false);
      app::view::fill_source(fv, fit, src);
    }
    ASSERT_TRUE(src.gpu_base);
    const bool finished_first = (*ctx)->native && old;
    const auto p = texel(src.gpu_base->display, 700, 300);
    // Blue at half alpha over red, or the green that replaced the blue.
    EXPECT_NEAR(p[0], finished_first ? 0.5f : 0.0f, 0.01f);
    EXPECT_NEAR(p[1], finished_first ? 0.0f : 1.0f, 0.01f);
    frames_until_done(fv, doc, fit);
    canvas::Source after;
    app::view::fill_source(fv, fit, after);
    ASSERT_TRUE(after.gpu_base);
    EXPECT_NEAR(texel(after.gpu_base->display, 700, 300)[1], 1.0f, 0.01f);
  }
}

TEST(FrameView, ComposesTheReducedBaseThenTheVisibleRegionAFewTilesAFrame) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  constexpr std::uint64_t W = 2048, H = 1024;
  document::Document doc = blue_over_red();
  ASSERT_FLOAT_EQ(doc.reduced.scale, 0.5f);

  app::view::FrameView fv;
  fv.small_change.tiles = 0;
  const canvas::VisibleView fit = fitted(W, H);
  // The first frame only asks for the first tiles' layer windows, which are filled off the
  // interface thread; nothing measured yet, the first frame that has them composites one tile.
  auto first = app::view::compose(fv, doc, fit, false);
  EXPECT_EQ(first.tiles, 0u);
  EXPECT_TRUE(first.pending);
  EXPECT_FALSE(doc.view_dirty);
  canvas::Source src;
  app::view::fill_source(fv, fit, src);
  EXPECT_FALSE(src.gpu_base);  // not before the reduced image is complete
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (first.tiles == 0 && first.pending && std::chrono::steady_clock::now() < deadline)
    first = app::view::compose(fv, doc, fit, false);
  EXPECT_EQ(first.tiles, 1u);
  EXPECT_TRUE(first.pending);
  // 4 x 2 tiles of 256 (split 0 for two layers: no lower part); no frame waits for the device,
  // so the rest takes some more frames.
  EXPECT_GT(frames_until_done(fv, doc, fit), 1);
  app::view::fill_source(fv, fit, src);
  ASSERT_TRUE(src.gpu_base);
  EXPECT_EQ(src.gpu_base->display->width, W / 2);
  EXPECT_DOUBLE_EQ(src.gpu_base->scale, 0.5);
  EXPECT_FALSE(src.gpu_full);  // not zoomed in
  // Blue at half alpha over red: (0.5, 0, 0.5) in the stored encoding.
  const auto p = texel(src.gpu_base->display, 700, 300);
  EXPECT_NEAR(p[0], 0.5f, 0.01f);
  EXPECT_NEAR(p[2], 0.5f, 0.01f);
  EXPECT_NEAR(p[3], 1.0f, 1e-6f);

  // A change keeps the finished image on screen until the new one is complete.
  const std::uint64_t key = src.gpu_base->key;
  doc.content.layers[1] = layer(2, {0, 65535, 0, 65535}, W, H);
  document::refresh_reduced(doc);
  doc.view_dirty = true;
  ASSERT_TRUE(app::view::compose(fv, doc, fit, false).pending);
  canvas::Source during;
  app::view::fill_source(fv, fit, during);
  ASSERT_TRUE(during.gpu_base);
  EXPECT_EQ(during.gpu_base->key, key);
  frames_until_done(fv, doc, fit);

  // Zoomed in to 100 % on a corner: the region around it at full resolution, visible tiles
  // pending until they are composited.
  canvas::VisibleView zoomed;
  zoomed.visible = true;
  zoomed.rect = {1200, 100, 1700, 600};
  zoomed.physical_zoom = 1.0f;
  auto r = app::view::compose(fv, doc, zoomed, false);
  canvas::Source z;
  app::view::fill_source(fv, zoomed, z);
  ASSERT_TRUE(z.gpu_full);
  EXPECT_LE(z.gpu_full->origin.x, 1200.0f);
  frames_until_done(fv, doc, zoomed, r.pending);
  canvas::Source done;
  app::view::fill_source(fv, zoomed, done);
  ASSERT_TRUE(done.gpu_full);
  EXPECT_TRUE(done.gpu_pending.empty());
  const auto q = texel(done.gpu_full->display, 1300 - std::uint64_t(done.gpu_full->origin.x),
                       200 - std::uint64_t(done.gpu_full->origin.y));
  EXPECT_NEAR(q[0], 0.0f, 1e-3f);
  EXPECT_NEAR(q[1], 1.0f, 1e-3f);

  // A stroke zoomed in, the pointer held: the region drawn over the reduced view shows it
  // before the release, and tells the canvas which of its texels changed since the picture it
  // drew (the window records the key after its pass).
  fv.full_drawn_key = done.gpu_full->key;
  paint_pixel(doc, 1400, 300, {65535, 65535, 65535, 65535});
  bool pending = true;
  const auto held_deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (pending && std::chrono::steady_clock::now() < held_deadline)
    pending = app::view::compose(fv, doc, zoomed, true).pending;
  canvas::Source held;
  app::view::fill_source(fv, zoomed, held);
  ASSERT_TRUE(held.gpu_full);
  const auto w = texel(held.gpu_full->display, 1400 - std::uint64_t(held.gpu_full->origin.x),
                       300 - std::uint64_t(held.gpu_full->origin.y));
  EXPECT_NEAR(w[0], 1.0f, 1e-3f) << "the stroke's pixel in the region while the pointer is held";
  EXPECT_EQ(held.gpu_full->since, done.gpu_full->key);
  const std::uint64_t tx = 1400 - std::uint64_t(held.gpu_full->origin.x),
                      ty = 300 - std::uint64_t(held.gpu_full->origin.y);
  EXPECT_TRUE(std::ranges::any_of(held.gpu_full->changed, [&](const raster::Rect& r) {
    return r.x0 <= tx && tx < r.x1 && r.y0 <= ty && ty < r.y1 &&
           (r.x1 - r.x0) * (r.y1 - r.y0) <= 256u * 256u;
  })) << "the painted pixel's tile, not the region";
  ASSERT_TRUE(held.gpu_base && done.gpu_base);
  const auto set_opacity = [&](float a) {
    doc.content.layers[1].opacity = a;
    doc.reduced.layers[1].opacity = a;
    doc.view_dirty = true;
  };
  // Pending tiles the canvas draws the base under, within the view (tiles outside the region
  // stay pending for the build that reaches them).
  const auto meets_view = [&](const canvas::Source& src) {
    return std::ranges::any_of(src.gpu_pending, [&](const raster::Rect& r) {
      return r.x0 < zoomed.rect.x1 && zoomed.rect.x0 < r.x1 && r.y0 < zoomed.rect.y1 &&
             zoomed.rect.y0 < r.y1;
    });
  };
  // On a CPU device the reduced base, hidden under the region, waits for the release, and the
  // region draws all of itself meanwhile, even a change of every tile (the base is behind it);
  // after the release the base catches up.
  if ((*gpu::context())->native) {
    EXPECT_EQ(held.gpu_base->key, done.gpu_base->key);
    EXPECT_FALSE(meets_view(held));
    set_opacity(0.75f);
    app::view::compose(fv, doc, zoomed, true);
    canvas::Source all_held;
    app::view::fill_source(fv, zoomed, all_held);
    ASSERT_TRUE(all_held.gpu_base);
    EXPECT_EQ(all_held.gpu_base->key, done.gpu_base->key);
    EXPECT_FALSE(meets_view(all_held));
  }
  frames_until_done(fv, doc, zoomed);
  canvas::Source released;
  app::view::fill_source(fv, zoomed, released);
  ASSERT_TRUE(released.gpu_base);
  EXPECT_NE(released.gpu_base->key, done.gpu_base->key);
  EXPECT_GT(texel(released.gpu_base->display, 700, 150)[1], 0.2f) << "the stroke in the base";

  // Not held, the base is drawn under the region's pending tiles again.
  frames_until_done(fv, doc, zoomed);
  set_opacity(0.5f);
  app::view::compose(fv, doc, zoomed, false);
  canvas::Source every;
  app::view::fill_source(fv, zoomed, every);
  EXPECT_TRUE(meets_view(every));
  frames_until_done(fv, doc, zoomed);

  // A layer move waiting for its commit: the reduced view alone, whatever the zoom, and it
  // follows the drag with the pointer held.
  app::view::ReducedFacts moving;
  moving.move_pending = true;
  set_opacity(0.25f);
  bool moving_pending = true;
  const auto moving_deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (moving_pending && std::chrono::steady_clock::now() < moving_deadline)
    moving_pending = app::view::compose(fv, doc, zoomed, true, moving).pending;
  EXPECT_TRUE(fv.reduced);
  canvas::Source reduced;
  app::view::fill_source(fv, zoomed, reduced);
  ASSERT_TRUE(reduced.gpu_base);
  EXPECT_FALSE(reduced.gpu_full);
  EXPECT_NEAR(texel(reduced.gpu_base->display, 300, 300)[1], 0.25f, 0.01f) << "the moved view";
}

// A stroke's frame hands the canvas the reduced image with the texels its tiles drew since the
// image before, so that the screen presents only those; a change drawn in full hands none.
TEST(FrameView, AStrokesImageTellsTheCanvasWhichTexelsChanged) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  constexpr std::uint64_t W = 2048, H = 1024;
  document::Document doc = blue_over_red();
  app::view::FrameView fv;
  const canvas::VisibleView fit = fitted(W, H);
  // The canvas draws what it is handed; `drawn` false: the image is replaced before it draws.
  const auto shown = [&](bool drawn = true) {
    frames_until_done(fv, doc, fit, app::view::compose(fv, doc, fit, false).pending);
    canvas::Source src;
    app::view::fill_source(fv, fit, src);
    EXPECT_TRUE(src.gpu_base);
    if (drawn && src.gpu_base) fv.drawn_key = src.gpu_base->key;  // as the window does
    return src.gpu_base.value_or(canvas::GpuImage{});
  };
  const auto covers = [](const canvas::GpuImage& g, std::uint64_t x, std::uint64_t y) {
    return std::ranges::any_of(g.changed, [&](const raster::Rect& r) {
      return r.x0 <= x && x < r.x1 && r.y0 <= y && y < r.y1;
    });
  };
  const auto paint_white = [&](std::uint64_t x, std::uint64_t y) {
    paint_pixel(doc, x, y, {65535, 65535, 65535, 65535});
  };
  const canvas::GpuImage first = shown();
  EXPECT_EQ(first.since, 0u);

  paint_white(1500, 700);
  const canvas::GpuImage stroke = shown();
  EXPECT_NE(stroke.key, first.key);
  EXPECT_EQ(stroke.since, first.key);
  ASSERT_FALSE(stroke.changed.empty());
  for (const raster::Rect& r : stroke.changed) {
    EXPECT_LE(r.x1, stroke.display->width);
    EXPECT_LE(r.y1, stroke.display->height);
    EXPECT_LE((r.x1 - r.x0) * (r.y1 - r.y0), 256u * 256u) << "one tile, not the picture";
  }
  EXPECT_TRUE(covers(stroke, 750, 350)) << "the painted pixel's texel";

  // Two images before the canvas draws again: the second tells what changed since the one it
  // drew, both strokes' tiles.
  paint_white(100, 100);
  const canvas::GpuImage skipped = shown(false);
  paint_white(1000, 900);
  const canvas::GpuImage second = shown();
  EXPECT_NE(second.key, skipped.key);
  EXPECT_EQ(second.since, stroke.key);
  EXPECT_TRUE(covers(second, 50, 50) && covers(second, 500, 450));

  doc.content.layers[1].opacity = 0.5f;
  doc.reduced.layers[1].opacity = 0.5f;
  doc.view_dirty = true;
  const canvas::GpuImage faded = shown();
  EXPECT_NE(faded.key, stroke.key);
  EXPECT_EQ(faded.since, 0u);
}

// On a CPU device a change of a few tiles (a stroke's dabs) is on screen after the frame that
// made it; a larger one takes its frames as before. The waits are long here so that a busy
// machine cannot make the frame give up on them.
TEST(FrameView, OnACpuDeviceASmallChangeIsShownByTheFrameThatMadeIt) {
  auto ctx = gpu::context();
  if (!ctx) GTEST_SKIP() << "no GPU device";
  if (!(*ctx)->native) GTEST_SKIP() << "a hardware device's frames never wait";
  constexpr std::uint64_t W = 2048, H = 1024;
  document::Document doc = blue_over_red();
  app::view::FrameView fv;
  fv.small_change = {1, std::chrono::minutes(5), std::chrono::minutes(5)};
  const canvas::VisibleView fit = fitted(W, H);
  frames_until_done(fv, doc, fit);
  canvas::Source before;
  app::view::fill_source(fv, fit, before);
  ASSERT_TRUE(before.gpu_base);
  // Idle, the view makes the textures of the next copies-on-write ahead once the pointer comes
  // over the photo (only looked at, it has none), the idle trim gives them back, and the edit
  // takes the first.
  const auto ahead = static_cast<std::size_t>(gpu::composite::SPARES_AHEAD);
  ASSERT_TRUE(fv.reduced_state.current);
  EXPECT_TRUE(fv.reduced_state.current->replaced.empty());
  fv.edit_near = true;
  app::view::compose(fv, doc, fit, false);
  ASSERT_EQ(fv.reduced_state.current->replaced.size(), ahead);
  app::view::trim_idle(fv, fit);
  EXPECT_TRUE(fv.reduced_state.current->replaced.empty());
  app::view::compose(fv, doc, fit, false);
  ASSERT_EQ(fv.reduced_state.current->replaced.size(), ahead);
  const gpu::Texture* spare = fv.reduced_state.current->replaced[0].texture.get();
  fv.edit_near = false;

  paint_pixel(doc, 1500, 700, {65535, 65535, 65535, 65535});
  app::view::compose(fv, doc, fit, false);
  EXPECT_EQ(fv.reduced_state.current->image.get(), spare);
  canvas::Source after;
  app::view::fill_source(fv, fit, after);
  ASSERT_TRUE(after.gpu_base);
  EXPECT_NE(after.gpu_base->key, before.gpu_base->key);
  EXPECT_GT(texel(after.gpu_base->display, 750, 350)[1], 0.2f) << "the painted pixel's texel";

  // Every tile of the view: more than the one tile allowed, so the old picture stays this frame.
  doc.content.layers[1].opacity = 0.5f;
  doc.reduced.layers[1].opacity = 0.5f;
  doc.view_dirty = true;
  app::view::compose(fv, doc, fit, false);
  canvas::Source larger;
  app::view::fill_source(fv, fit, larger);
  ASSERT_TRUE(larger.gpu_base);
  EXPECT_EQ(larger.gpu_base->key, after.gpu_base->key);
}

// Under a software renderer a frame spends tens of milliseconds drawing and presenting after it
// submitted its tiles. That time is not the device's: the tiles are learnt from the instant the
// device finished them, and the reduced base may fill the frame's length, so a frame takes
// several tiles where it took one a frame however fast the device was.
TEST(FrameView, AFramesOwnDrawingTimeIsNotCountedAsTheDevicesTime) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  constexpr std::uint64_t W = 4096, H = 2048;
  document::Document doc;
  doc.content.width = W;
  doc.content.height = H;
  doc.content.layers = {layer(1, {65535, 0, 0, 65535}, W, H), layer(2, {0, 0, 65535, 32768}, W, H)};
  doc.content.active = 1;
  doc.reduced_limit = 2048;
  document::rescale_reduced(doc);
  app::view::FrameView fv;
  canvas::VisibleView fit;
  fit.visible = true;
  fit.rect = {0, 0, W, H};
  fit.physical_zoom = 0.2f;
  std::uint64_t tiles = 0, frames = 0;
  bool pending = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (pending && std::chrono::steady_clock::now() < deadline) {
    const auto r = app::view::compose(fv, doc, fit, false);
    pending = r.pending;
    tiles += r.tiles;
    frames += r.tiles > 0 ? 1 : 0;
    // The rest of the frame: drawing and presenting, as long as under Xvfb's renderer.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  ASSERT_FALSE(pending) << "still composing after the deadline";
  EXPECT_EQ(tiles, 32u);  // 8 x 4 tiles of 256
  EXPECT_LT(frames, tiles);
}

// The canvas is asked to convert from the document's working space (a ProPhoto photo was
// shown with its ProPhoto numbers as if they were sRGB) and to mark what sRGB cannot show when
// the document says so; without a document nothing is converted.
TEST(FrameView, TheScreenConvertsFromTheDocumentsWorkingSpace) {
  const canvas::Flags none = app::view::screen_flags(nullptr, 0);
  EXPECT_EQ(none.space, 0);
  EXPECT_EQ(none.gamut, 0);
  EXPECT_EQ(none.adjust, gpu::screen::CLIP_NONE);
  const struct {
    std::uint8_t space;
    bool warning;
    std::uint8_t clip;
  } cases[] = {{0, false, gpu::screen::CLIP_NONE},
               {1, false, gpu::screen::CLIP_NONE},
               {2, true, gpu::screen::CLIP_WHITES},
               {3, false, gpu::screen::CLIP_BLACKS}};
  for (const auto& c : cases) {
    app::OpenDocument od;
    od.doc.content.space = c.space;
    od.gamut_warning = c.warning;
    const canvas::Flags f = app::view::screen_flags(&od, c.clip);
    EXPECT_EQ(f.space, c.space);
    EXPECT_EQ(f.gamut, c.warning ? 1 : 0);
    EXPECT_EQ(f.adjust, c.clip);
  }
}

// Any change of what the view is made of changes its key, whether or not the edit marked the
// view dirty; a frame with nothing changed keeps it.
TEST(FrameView, EveryChangeOfThePictureChangesTheViewKey) {
  const auto base = [] {
    document::Document d;
    d.content.width = d.content.height = 8;
    d.content.layers = {layer(1, {0, 0, 0, 65535}, 8, 8), layer(2, {65535, 0, 0, 32768}, 8, 8)};
    d.content.active = 1;
    d.reduced = d.content;
    return d;
  };
  using document::Document;
  const struct {
    const char* what;
    void (*edit)(Document&);
  } cases[] = {
      {"opacity", [](Document& d) { d.content.layers[1].opacity = 0.5f; }},
      {"blend", [](Document& d) { d.reduced.layers[1].blend = document::BlendMode::Overlay; }},
      {"hidden", [](Document& d) { d.content.layers[1].visible = false; }},
      {"pixels",
       [](Document& d) {
         d.reduced.layers[0] = layer(1, {1, 2, 3, 65535}, 8, 8);
       }},
      {"mask", [](Document& d) { d.content.layers[1].mask = raster::new_mask(8, 8, 0); }},
      {"adjustment", [](Document& d) { d.content.layers[0].content = adjust::Adjustments{}; }},
      {"space", [](Document& d) { d.content.space = 2; }},
      {"active layer", [](Document& d) { d.content.active = 0; }},
  };
  const Document start = base();
  const app::view::ViewKey before = app::view::view_key(start);
  Document copy = start;  // shares every tile
  document::refresh_reduced(copy);
  EXPECT_EQ(app::view::view_key(copy), before) << "the same picture";
  for (const auto& c : cases) {
    Document d = start;
    c.edit(d);
    EXPECT_NE(app::view::view_key(d), before) << c.what;
  }
}

// ---- edits seen on the canvas ----

constexpr std::uint64_t EW = 64, EH = 48;

app::OpenDocument open_document(std::uint64_t id, std::vector<document::Layer> layers) {
  document::DocumentContent c;
  c.width = EW;
  c.height = EH;
  c.layers = std::move(layers);
  c.active = c.layers.size() - 1;
  c.next_layer_id = 100;
  app::OpenDocument od;
  od.doc = document::make_document(id, "doc " + std::to_string(id), std::move(c));
  return od;
}

// The colour the view gives the canvas at (x, y) once every frame's work is done (the document
// is small enough that its reduced copy is itself).
raster::Rgba shown_at(app::view::FrameView& fv, document::Document& doc, std::uint64_t x,
                      std::uint64_t y) {
  canvas::VisibleView fit;
  fit.visible = true;
  fit.rect = {0, 0, doc.content.width, doc.content.height};
  fit.physical_zoom = 1.0f;
  frames_until_done(fv, doc, fit);
  canvas::Source src;
  app::view::fill_source(fv, fit, src);
  if (!src.gpu_base) return {-1, -1, -1, -1};
  return texel(src.gpu_base->display, x, y);
}

void expect_grey(const raster::Rgba& p, float v, const char* what) {
  EXPECT_NEAR(p[0], v, 0.01f) << what;
  EXPECT_NEAR(p[1], v, 0.01f) << what;
  EXPECT_NEAR(p[2], v, 0.01f) << what;
}

float grey(std::uint16_t v) {
  return static_cast<float>(v) / 65535.0f;
}

// A 64 px Gaussian blur applied once its full-size preview was in stayed off the canvas: the
// reduced copy went back to the unfiltered layer.
TEST(FrameView, AnAppliedBlurReachesTheView) {
  app::App a;
  handlers::register_all(a.handlers);  // the filter dialog's commands, as in the window
  document::Layer edge;
  edge.id = 1;
  edge.content = document::Pixels{raster::build_tiles<raster::Rgba16>(
      EW, EH, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t) {
        const std::uint16_t v = x < EW / 2 ? 0 : 65535;
        return raster::Rgba16{v, v, v, 65535};
      })};
  a.add_document(open_document(1, {edge}));
  std::vector<std::function<void()>> threads;
  a.hooks.spawn = [&](std::string, std::function<void()> body) {
    threads.push_back(std::move(body));
    return true;
  };
  app::Ui ui;
  a.run_command(ui, command::Command::FilterGaussian);
  ASSERT_TRUE(a.active->filter);
  std::get<filters::PlaneFilter>(a.active->filter->op.value).p1 = 64.0f;
  filterdlg::frame_step(a);  // previewed on the reduced copy; the full-size preview starts
  ASSERT_EQ(threads.size(), 1u);
  threads.front()();
  filterdlg::frame_step(a);  // the full-size preview is installed
  document::Document& d = a.active->doc;
  document::refresh_reduced(d);  // as every frame's logic pass does
  a.run_command(ui, command::Command::ApplyFilter);
  ASSERT_FALSE(a.active->filter);
  const std::uint16_t blurred = d.content.layers[0].pixels()->get(EW / 2, EH / 2)[0];
  ASSERT_GT(blurred, 0);
  ASSERT_LT(blurred, 65535);
  EXPECT_EQ(d.reduced.layers[0].pixels()->get(EW / 2, EH / 2)[0], blurred);
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  app::view::FrameView fv;
  expect_grey(shown_at(fv, d, EW / 2, EH / 2), grey(blurred), "blurred");
}

// Edits of a layer's settings, undo and redo, and an adjustment layer's first curve and film
// stock, each followed by the frames that compose them: the view shows every state as the
// document holds it (the blend undone, the curve and the stock each stayed off the canvas).
TEST(FrameView, EachEditReachesTheView) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  app::App a;
  a.add_document(open_document(1, {layer(1, {16384, 16384, 16384, 65535}, EW, EH),
                                   layer(2, {49151, 49151, 49151, 65535}, EW, EH)}));
  app::view::FrameView fv;
  app::Ui ui;
  const auto adjust = [](app::App& app, auto change) {
    document::Layer* l = app.active->doc.content.active_layer();
    ASSERT_TRUE(l && l->is_adjustment());
    const adjust::Adjustments before = std::get<adjust::Adjustments>(l->content);
    adjust::Adjustments working = before;
    change(working);
    panels::commit_adjustments(app, before, working);
  };
  constexpr float CHANGED = -1.0f;  // differs from the state before
  const struct {
    const char* what;
    std::function<void(app::App&)> edit;
    float grey;
  } steps[] = {
      {"normal", [](app::App&) {}, 0.75f},
      // Overlay of 0.75 over 0.25: twice their product.
      {"overlay",
       [](app::App& app) {
         panels::apply_blend(app, static_cast<std::uint8_t>(document::BlendMode::Overlay));
       },
       0.375f},
      {"undone", [&](app::App& app) { app.run_command(ui, command::Command::Undo); }, 0.75f},
      {"redone", [&](app::App& app) { app.run_command(ui, command::Command::Redo); }, 0.375f},
      {"adjustment layer",
       [](app::App& app) { document::new_adjustment_layer(app.active->doc, "A"); }, 0.375f},
      {"first curve",
       [&](app::App& app) {
         adjust(app, [](adjust::Adjustments& w) {
           const std::array<curves::Point, 2> inverse{{{0.0f, 1.0f}, {1.0f, 0.0f}}};
           w.curves[0] = curves::sanitize_points(inverse);
         });
       },
       CHANGED},
      {"film stock",
       [&](app::App& app) {
         adjust(app, [](adjust::Adjustments& w) {
           w.film.stock = static_cast<std::uint8_t>(adjust::Stock::TriX400);
         });
       },
       CHANGED},
  };
  raster::Rgba last{};
  for (const auto& step : steps) {
    step.edit(a);
    const raster::Rgba p = shown_at(fv, a.active->doc, 5, 5);
    if (step.grey == CHANGED)
      EXPECT_GT(std::max({std::fabs(p[0] - last[0]), std::fabs(p[1] - last[1]),
                          std::fabs(p[2] - last[2])}),
                0.02f)
          << step.what;
    else
      expect_grey(p, step.grey, step.what);
    last = p;
  }
}

// After a switch of tabs the canvas is given the document switched to at once (its last
// picture, until the view is composed again), never the one shown before.
TEST(FrameView, ASwitchedTabShowsItsOwnPictureAtOnce) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  app::App a;
  a.add_document(open_document(1, {layer(1, {65535, 0, 0, 65535}, EW, EH)}));
  a.add_document(open_document(2, {layer(1, {0, 0, 65535, 65535}, EW, EH)}));
  app::view::FrameView fv;
  app::Ui ui;
  const auto first = [&] { return shown_at(fv, a.active->doc, 3, 3); };
  EXPECT_NEAR(first()[2], 1.0f, 0.01f);  // the second document, blue
  a.run_command(ui, command::Command::NextTab);
  ASSERT_EQ(a.active->doc.id, 1u);
  EXPECT_NEAR(first()[0], 1.0f, 0.01f);  // red
  a.run_command(ui, command::Command::NextTab);
  ASSERT_EQ(a.active->doc.id, 2u);
  canvas::VisibleView fit;
  fit.visible = true;
  fit.rect = {0, 0, EW, EH};
  fit.physical_zoom = 1.0f;
  app::view::compose(fv, a.active->doc, fit, false);
  canvas::Source src;
  app::view::fill_source(fv, fit, src);
  ASSERT_TRUE(src.gpu_base) << "nothing of the document switched to";
  const raster::Rgba p = texel(src.gpu_base->display, 3, 3);
  EXPECT_NEAR(p[0], 0.0f, 0.01f);
  EXPECT_NEAR(p[2], 1.0f, 0.01f);
  // A closed document's picture is not kept.
  app::view::forget_closed(fv, a);
  EXPECT_EQ(fv.kept.size(), 1u);
  app::App other;
  app::view::forget_closed(fv, other);
  EXPECT_TRUE(fv.kept.empty());
}

// A document taken as large (the threshold lowered for the test) is composed in stream mode:
// zoomed in, its visible parts are awaited while the reduced view shows under them, and the
// pickers read a rectangle of the finished parts back instead of compositing it again; the
// EDITOR_STREAM setting "0" keeps the same document out of stream mode.
TEST(FrameView, StreamModeAwaitsTheVisiblePartsAndThePickersReadThem) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU device";
  constexpr std::uint64_t W = 1024, H = 512;
  for (const bool setting : {true, false}) {
    document::Document doc;
    doc.content.width = W;
    doc.content.height = H;
    doc.content.layers = {layer(1, {65535, 0, 0, 65535}, W, H),
                          layer(2, {0, 0, 65535, 32768}, W, H)};
    doc.content.active = 1;
    doc.reduced_limit = 512;
    document::rescale_reduced(doc);
    app::view::FrameView fv;
    fv.stream_above = W * H - 1;
    fv.stream_setting = setting;
    fv.small_change.tiles = 0;  // the region's few tiles take their frames
    const canvas::VisibleView fit = fitted(W, H);
    frames_until_done(fv, doc, fit);
    EXPECT_EQ(fv.stream, setting);
    EXPECT_FALSE(fv.waiting_for_parts);
    // Not zoomed in: the reduced picture is of half the size, nothing to read a rectangle from.
    EXPECT_FALSE(app::view::read_finished(fv, doc, {100, 100, 104, 104}));

    canvas::VisibleView zoomed;
    zoomed.visible = true;
    zoomed.rect = {100, 100, 400, 300};
    zoomed.physical_zoom = 1.0f;
    const bool pending = app::view::compose(fv, doc, zoomed, false).pending;
    EXPECT_TRUE(pending);
    EXPECT_EQ(fv.waiting_for_parts, setting);
    frames_until_done(fv, doc, zoomed, pending);
    EXPECT_FALSE(fv.waiting_for_parts);
    EXPECT_FALSE(fv.parts_failed);

    const auto read = app::view::read_finished(fv, doc, {120, 130, 124, 133});
    ASSERT_TRUE(read) << "no rectangle of the finished parts";
    EXPECT_EQ(read->colour.width(), 4u);
    EXPECT_EQ(read->colour.height(), 3u);
    // Blue at half alpha over red, in the stored encoding.
    const auto p = read->colour.get(3, 2);
    EXPECT_NEAR(p[0], 0.5f, 1e-3f);
    EXPECT_NEAR(p[1], 0.0f, 1e-3f);
    EXPECT_NEAR(p[2], 0.5f, 1e-3f);
    EXPECT_NEAR(p[3], 1.0f, 1e-6f);
    // Once the document changes, the composite is no longer the document's.
    doc.view_dirty = true;
    EXPECT_FALSE(app::view::read_finished(fv, doc, {120, 130, 124, 133}));
  }
}

}  // namespace

#include "dialogs/filterdlg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "headless_ui.hpp"
#include "panels/handlers.hpp"
#include "raster/build.hpp"

#include <imgui_internal.h>

namespace {

using C = command::Command;
using filters::FilterKind;

raster::Rgba16Raster noisy(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<raster::Rgba16>(
      w, h, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const auto v = static_cast<std::uint16_t>(((x * 7919 + y * 104729) % 997) * 65);
        return raster::Rgba16{v, static_cast<std::uint16_t>(65535 - v), 30000, 65535};
      });
}

app::App with_image(std::uint64_t w, std::uint64_t h) {
  document::Layer l;
  l.id = 1;
  l.name = "pixels";
  l.content = document::Pixels{noisy(w, h)};
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  handlers::register_all(a.handlers);  // as the main window does
  return a;
}

const raster::Rgba16Raster& full_pixels(const app::App& a) {
  return *a.active->doc.content.layers[0].pixels();
}
const raster::Rgba16Raster& reduced_pixels(const app::App& a) {
  return *a.active->doc.reduced.layers[0].pixels();
}

std::size_t steps(const app::App& a) {
  return a.active->doc.history.entries.size();
}

// Threads the dialog starts run when the test says so.
struct Spawned {
  std::vector<std::pair<std::string, std::function<void()>>> bodies;
  void hook(app::App& a) {
    a.hooks.spawn = [this](std::string name, std::function<void()> body) {
      bodies.emplace_back(std::move(name), std::move(body));
      return true;
    };
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& b : bodies) n += b.first == name;
    return n;
  }
  void run_all() {
    auto todo = std::move(bodies);
    bodies.clear();
    for (auto& b : todo) b.second();
  }
};

TEST(FilterDialog, OpensFromTheMenuPreviewsAndCancelsLeavingHistoryIntact) {
  app::App a = with_image(64, 48);
  Spawned threads;
  threads.hook(a);
  app::Ui ui;
  for (const C c : {C::FilterGaussian, C::FilterMedian, C::ApplyImage, C::SaveAs})
    ASSERT_TRUE(a.command_enabled(c)) << int(c);
  const std::size_t before = steps(a);
  const auto full_tile = full_pixels(a).tile_id(0);
  const auto shown = reduced_pixels(a).get(10, 10);
  a.run_command(ui, C::FilterGaussian);
  ASSERT_TRUE(a.active->filter);
  EXPECT_FLOAT_EQ(a.active->filter->op.plane()->p1, 4.0f);
  EXPECT_NE(reduced_pixels(a).get(10, 10), shown);  // the preview is in the reduced copy
  EXPECT_EQ(full_pixels(a).tile_id(0), full_tile);  // the document itself is untouched
  // While the dialog is open only quit, its own commands, the zoom and the language remain.
  for (const C c : {C::Quit, C::ApplyFilter, C::CancelFilter, C::ZoomIn, C::ZoomOut, C::ZoomFit,
                    C::Zoom100, C::Language})
    EXPECT_TRUE(a.command_enabled(c)) << int(c);
  for (const C c : {C::FilterMedian, C::ApplyImage, C::SaveAs})
    EXPECT_FALSE(a.command_enabled(c)) << int(c);
  // A changed setting previews again; the Preview tick off shows the unfiltered layer.
  std::get<filters::PlaneFilter>(a.active->filter->op.value).p1 = 9.0f;
  filterdlg::frame_step(a);
  EXPECT_FLOAT_EQ(a.active->filter->previewed->plane()->p1, 9.0f);
  a.active->filter->preview = false;
  filterdlg::frame_step(a);
  EXPECT_EQ(reduced_pixels(a).get(10, 10), shown);
  a.active->filter->preview = true;
  filterdlg::frame_step(a);
  a.run_command(ui, C::CancelFilter);
  EXPECT_FALSE(a.active->filter);
  EXPECT_EQ(steps(a), before);
  EXPECT_EQ(full_pixels(a).tile_id(0), full_tile);
  EXPECT_EQ(reduced_pixels(a).get(10, 10), shown);
  EXPECT_FALSE(filterdlg::memory(a).last);  // nothing is remembered from a cancelled dialog
}

TEST(FilterDialog, AppliesInlineAsOneStepAndRemembersItsValues) {
  app::App a = with_image(64, 48);
  app::Ui ui;
  EXPECT_FALSE(a.command_enabled(C::RepeatFilter));
  EXPECT_EQ(a.command_label(C::RepeatFilter), "Repeat last filter");
  const auto before_px = full_pixels(a).get(20, 20);
  const std::size_t before = steps(a);
  a.run_command(ui, C::FilterGaussian);
  std::get<filters::PlaneFilter>(a.active->filter->op.value).p1 = 12.0f;
  a.run_command(ui, C::ApplyFilter);
  EXPECT_FALSE(a.active->filter);
  EXPECT_EQ(steps(a), before + 1);
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Gaussian Blur");
  EXPECT_NE(full_pixels(a).get(20, 20), before_px);
  EXPECT_TRUE(a.command_enabled(C::RepeatFilter));
  EXPECT_EQ(a.command_label(C::RepeatFilter), "Repeat: Gaussian Blur");
  a.run_command(ui, C::FilterGaussian);
  EXPECT_FLOAT_EQ(a.active->filter->op.plane()->p1, 12.0f);
  a.run_command(ui, C::CancelFilter);
  // Repeat opens and applies in one go.
  a.run_command(ui, C::RepeatFilter);
  EXPECT_FALSE(a.active->filter);
  EXPECT_EQ(steps(a), before + 2);
  // Apply Image keeps its own settings: Repeat still names and replays the blur.
  a.run_command(ui, C::ApplyImage);
  ASSERT_TRUE(a.active->filter);
  a.run_command(ui, C::ApplyFilter);
  EXPECT_EQ(a.command_label(C::RepeatFilter), "Repeat: Gaussian Blur");
  a.run_command(ui, C::RepeatFilter);
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Gaussian Blur");
}

// Repeat last filter while a Move drag is held: the move is committed as its own step first, so
// undoing it leaves the filter and a second undo takes the filter away.
TEST(FilterDialog, APendingMoveIsCommittedBeforeTheFilter) {
  app::App a = with_image(64, 48);
  app::Ui ui;
  a.run_command(ui, C::FilterGaussian);
  a.run_command(ui, C::ApplyFilter);
  const std::size_t before = steps(a);
  app::MoveSession m;
  m.snapshot = document::snapshot(a.active->doc);
  m.reduced_at_start = a.active->doc.reduced;
  m.layer_ids = {a.active->doc.content.layers[0].id};
  m.dx = 3;
  a.active->move = std::move(m);
  a.run_command(ui, C::RepeatFilter);
  EXPECT_FALSE(a.active->move);
  const auto& entries = a.active->doc.history.entries;
  ASSERT_EQ(steps(a), before + 2);
  EXPECT_EQ(entries[before].label, a.tr("h.move"));
  EXPECT_EQ(entries[before + 1].label, "Gaussian Blur");
}

// Remove Color Fringes works in RGB only; the other filters take every colour mode.
TEST(FilterDialog, FringeRemovalOnlyForRgbDocuments) {
  const struct {
    color::ColorMode mode;
    bool fringes;
  } cases[] = {{color::ColorMode::Rgb, true},
               {color::ColorMode::Gray, false},
               {color::ColorMode::Lab, false},
               {color::ColorMode::Cmyk, false}};
  for (const auto& c : cases) {
    app::App a = with_image(16, 16);
    a.active->doc.content.mode = static_cast<std::uint8_t>(c.mode);
    EXPECT_EQ(a.command_enabled(C::FilterDefringe), c.fringes) << int(c.mode);
    EXPECT_TRUE(a.command_enabled(C::FilterGaussian)) << int(c.mode);
  }
}

// Apply removes the fringes also while the dialog shows its fringe view (the grey map of what
// counts as fringe went into the photo), and so does Repeat afterwards. Repeat is held to the
// filter's own rule, RGB only, and works in the working space of the document it runs on.
TEST(FilterDialog, FringeRemovalAppliesTheRemovalNotItsView) {
  const auto removed = [](std::uint8_t space, bool view) {
    app::App a = with_image(48, 32);
    app::Ui ui;
    a.active->doc.content.space = space;
    a.run_command(ui, C::FilterDefringe);
    std::get<filters::PlaneFilter>(a.active->filter->op.value).fringe.view = view;
    a.run_command(ui, C::ApplyFilter);
    return full_pixels(a);
  };
  const auto same = [](const raster::Rgba16Raster& x, const raster::Rgba16Raster& y) {
    for (std::uint64_t py = 0; py < x.height(); ++py)
      for (std::uint64_t px = 0; px < x.width(); ++px)
        if (x.get(px, py) != y.get(px, py)) return false;
    return true;
  };
  const std::uint8_t prophoto = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  const raster::Rgba16Raster want = removed(0, false), want_prophoto = removed(prophoto, false);
  ASSERT_FALSE(same(want, noisy(48, 32)));
  ASSERT_FALSE(same(want, want_prophoto));
  EXPECT_TRUE(same(removed(0, true), want));

  app::App a = with_image(48, 32);
  app::Ui ui;
  a.run_command(ui, C::FilterDefringe);
  std::get<filters::PlaneFilter>(a.active->filter->op.value).fringe.view = true;
  a.run_command(ui, C::ApplyFilter);
  a.run_command(ui, C::Undo);
  a.run_command(ui, C::RepeatFilter);
  EXPECT_TRUE(same(full_pixels(a), want));
  a.run_command(ui, C::Undo);
  a.active->doc.content.space = prophoto;
  a.run_command(ui, C::RepeatFilter);
  EXPECT_TRUE(same(full_pixels(a), want_prophoto));
  for (const auto mode : {color::ColorMode::Cmyk, color::ColorMode::Lab, color::ColorMode::Gray}) {
    a.active->doc.content.mode = static_cast<std::uint8_t>(mode);
    EXPECT_FALSE(a.command_enabled(C::RepeatFilter)) << int(mode);
  }
}

TEST(FilterDialog, WithoutATargetItSaysSo) {
  app::App a = with_image(16, 16);
  app::Ui ui;
  a.active->doc.editing_mask = true;  // the layer has no mask
  EXPECT_FALSE(filterdlg::open_dialog(
      a, ui, filters::Filter{filterdlg::start_setting(a, FilterKind::Median)}));
  EXPECT_FALSE(a.active->filter);
  ASSERT_FALSE(a.toasts.empty());
  EXPECT_EQ(a.toasts.back().text, a.tr("filter.no.target"));
}

TEST(FilterDialog, StartSettingsAndChannels) {
  app::App a = with_image(16, 16);
  a.active->doc.content.space = 2;
  const auto d = filterdlg::start_setting(a, FilterKind::Defringe);
  EXPECT_EQ(d.mode, 2);
  EXPECT_FLOAT_EQ(d.fringe.reach, 4.0f);
  EXPECT_EQ(filterdlg::channel_mask(*a.active), filters::ALL_CHANNELS);
  a.active->viewed_channel = 1;
  EXPECT_EQ(filterdlg::channel_mask(*a.active), (filters::Channels{false, true, false, false}));
}

// Monochromatic noise is grey grain: on a Lab document it moves the lightness only (the same
// noise in a and b made colour speckles), while colour noise moves a and b as well.
TEST(FilterDialog, MonochromaticNoiseOnLabMovesOnlyTheLightness) {
  for (const bool mono : {true, false}) {
    app::App a = with_image(32, 24);
    app::Ui ui;
    a.active->doc.content.mode = document::MODE_LAB;
    const raster::Rgba16Raster before = full_pixels(a);
    a.run_command(ui, C::FilterNoise);
    std::get<filters::PlaneFilter>(a.active->filter->op.value).mono = mono ? 1 : 0;
    a.run_command(ui, C::ApplyFilter);
    std::array<int, 3> moved{};
    for (std::uint64_t y = 0; y < 24; ++y)
      for (std::uint64_t x = 0; x < 32; ++x)
        for (int c = 0; c < 3; ++c) moved[c] += full_pixels(a).get(x, y)[c] != before.get(x, y)[c];
    SCOPED_TRACE(mono ? "mono" : "colour");
    EXPECT_GT(moved[0], 400);
    if (mono) {
      EXPECT_EQ(moved[1], 0);
      EXPECT_EQ(moved[2], 0);
    } else {
      EXPECT_GT(moved[1], 400);
      EXPECT_GT(moved[2], 400);
    }
  }
}

// Above 4,000,000 pixels the apply goes through the operation slot; its applier installs the
// result only while the layer still holds the tiles it was computed from.
TEST(FilterDialog, LargeDocumentsApplyThroughTheOperationSlotAndCheckTheRevision) {
  for (bool edited_meanwhile : {false, true}) {
    app::App a = with_image(2050, 2000);
    std::vector<std::function<void()>> bodies;
    a.hooks.spawn = [&](std::string, std::function<void()> body) {
      bodies.push_back(std::move(body));
      return true;
    };
    app::Ui ui;
    const std::size_t before = steps(a);
    const auto px = full_pixels(a).get(100, 100);
    a.run_command(ui, C::FilterMaximum);
    a.run_command(ui, C::ApplyFilter);
    ASSERT_TRUE(a.operation);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(steps(a), before);  // nothing installed yet
    bodies[0]();
    if (edited_meanwhile) a.active->doc.content.layers[0].pixels()->tile_mut(0)[0] = {1, 2, 3, 4};
    auto reply = a.operation->try_receive();
    ASSERT_EQ(reply.kind, app::BackgroundOp::Reply::Done);
    reply.apply(a);
    if (edited_meanwhile) {
      EXPECT_EQ(steps(a), before);
      EXPECT_FALSE(a.result_toasts.empty());
    } else {
      EXPECT_EQ(steps(a), before + 1);
      EXPECT_NE(full_pixels(a).get(100, 100), px);
    }
  }
}

}  // namespace

namespace {

TEST(FilterDialog, ApplyImageBlendsALayerOrTheMergedImage) {
  app::App a = with_image(32, 24);
  app::Ui ui;
  // A second layer of flat grey to take as the source.
  document::Layer grey;
  grey.id = 2;
  grey.name = "grey";
  grey.content = document::Pixels{raster::new_rgba16(32, 24, {32768, 32768, 32768, 65535})};
  a.active->doc.content.layers.push_back(std::move(grey));
  a.active->doc.content.next_layer_id = 3;
  a.active->doc.content.active = 0;
  document::refresh_reduced(a.active->doc);
  int composites = 0;
  a.hooks.composite = [&](const document::DocumentContent& c,
                          std::size_t) -> std::optional<document::Composite> {
    ++composites;
    return document::Composite{raster::new_rgba(c.width, c.height, {1, 1, 1, 1}), std::nullopt};
  };
  ASSERT_TRUE(a.command_enabled(C::ApplyImage));
  a.run_command(ui, C::ApplyImage);
  ASSERT_TRUE(a.active->filter);
  auto& ai = std::get<filters::ApplyImage>(a.active->filter->op.value);
  EXPECT_FALSE(ai.layer);  // the merged image first
  EXPECT_EQ(ai.params.blend, 2);
  EXPECT_GT(composites, 0);
  ai.layer = 2;  // multiply by the grey layer: every colour halves
  const auto before = full_pixels(a).get(5, 5);
  a.run_command(ui, C::ApplyFilter);
  const auto after = full_pixels(a).get(5, 5);
  EXPECT_NEAR(after[0], before[0] / 2, 2);
  EXPECT_EQ(a.active->doc.history.entries.back().label, a.tr("apply.image"));
  // The next Apply Image starts from the remembered layer source.
  EXPECT_EQ(filterdlg::apply_image_start(a).layer, std::optional<std::uint64_t>(2));
  // A source that cannot be had at the document's size keeps the dialog open.
  a.hooks.composite = [](const document::DocumentContent&,
                         std::size_t) -> std::optional<document::Composite> {
    return std::nullopt;
  };
  a.run_command(ui, C::ApplyImage);
  std::get<filters::ApplyImage>(a.active->filter->op.value).layer.reset();
  const std::size_t before_steps = steps(a);
  a.run_command(ui, C::ApplyFilter);
  EXPECT_TRUE(a.active->filter);
  EXPECT_EQ(steps(a), before_steps);
  EXPECT_EQ(a.toasts.back().text, a.tr("apply.size.mismatch"));
}

// A source from a document in another working space is blended in this document's colours, and
// a source document closed since is no source at all.
TEST(FilterDialog, ApplyImageTakesAnotherDocumentsColoursIntoItsOwn) {
  app::App a = with_image(16, 12);
  app::Ui ui;
  document::DocumentContent c;
  c.width = 16;
  c.height = 12;
  c.space = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  document::Layer l;
  l.id = 1;
  l.name = "wide";
  l.content = document::Pixels{raster::new_rgba16(16, 12, {40000, 30000, 20000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument other;
  other.doc = document::make_document(2, "wide", std::move(c));
  a.add_document(std::move(other));
  a.select_tab(0);
  a.run_command(ui, C::ApplyImage);
  ASSERT_TRUE(a.active->filter);
  auto& ai = std::get<filters::ApplyImage>(a.active->filter->op.value);
  ai.document = 2;
  ai.layer = 1;  // normal blend at full opacity: the pixels become the source's
  a.run_command(ui, C::ApplyFilter);
  const auto px = full_pixels(a).get(3, 3);
  // ProPhoto's (40000, 30000, 20000) is a more saturated colour in sRGB numbers.
  EXPECT_GT(px[0], 40000);
  EXPECT_LT(px[2], 20000);
}

}  // namespace

namespace {

TEST(FilterDialog, LogSlidersRoundTheirValues) {
  const float radius_range = std::log(250.0f / 0.1f);
  struct Case {
    float t;  // NaN: take the position of `shown`
    float shown;
    float lo, hi;
    float stored;
    const char* text;  // the value text at the stored value's position
  };
  const float AT = std::nanf("");
  const Case cases[] = {
      {0.5f, 0, 0.1f, 250.0f, 5.0f, "5.0 px"},  // the middle of 0.1..250
      {AT, 23.78f, 0.1f, 250.0f, 24.0f, "24 px"},
      {AT, 3.14f, 0.1f, 250.0f, 3.1f, "3.1 px"},
      {AT, 9.96f, 0.1f, 250.0f, 10.0f, "10 px"},
      {0.0f, 0, 0.1f, 250.0f, 0.1f, "0.1 px"},  // reset: the minimum
      {1.0f, 0, 0.1f, 500.0f, 500.0f, "500 px"},
      {0.0f, 0, 1.0f, 2000.0f, 1.0f, "1.0 px"},       // the motion distance
      {AT, 1e6f, 1.0f, 2000.0f, 2000.0f, "2000 px"},  // clamped to the range
  };
  for (const Case& c : cases) {
    const float t = std::isnan(c.t) ? filterdlg::log_position(c.shown, c.lo, c.hi) : c.t;
    const float v = filterdlg::log_value(t, c.lo, c.hi);
    EXPECT_FLOAT_EQ(v, c.stored) << c.shown << " at " << t;
    EXPECT_EQ(
        filterdlg::fmt_radius(filterdlg::log_position(v, c.lo, c.hi), c.lo, std::log(c.hi / c.lo)),
        c.text);
  }
  EXPECT_EQ(filterdlg::fmt_radius(0.5f, 0.1f, radius_range), "5.0 px");
  EXPECT_EQ(filterdlg::fmt_scale(1.5f), "1.500");
  // Negative offsets and angles with the minus sign.
  EXPECT_EQ(filterdlg::fmt_whole(-124.0f),
            "\u2212"
            "124");
  EXPECT_EQ(filterdlg::fmt_whole(12.0f), "12");
  EXPECT_EQ(filterdlg::fmt_angle(-60.0f),
            "\u2212"
            "60\u00b0");
  EXPECT_EQ(filterdlg::fmt_angle(0.0f), "0\u00b0");
}

TEST(FilterDialog, LoupeShowsTheWindowAroundItsCentreAndFollowsChanges) {
  app::App a = with_image(64, 48);
  Spawned threads;
  threads.hook(a);
  ui::MemoryTextures textures;
  app::Ui ui;
  a.run_command(ui, C::FilterGaussian);
  auto& dlg = *a.active->filter;
  EXPECT_EQ(dlg.loupe_center, (std::array<float, 2>{32.0f, 24.0f}));
  // At 0.1 pixels per point the window is 46 x 29, its corner rounded half away from zero.
  EXPECT_EQ(filterdlg::update_loupe(a, 0.1f, &textures), 16.0);
  ASSERT_TRUE(dlg.loupe_pending);
  EXPECT_EQ(dlg.loupe_pending->view.rect, (loupe::LoupeRect{9, 10, 46, 29}));
  EXPECT_EQ(threads.count("filter dialog: 100 % view"), 1u);
  // One job at a time: a second frame waits for the first.
  filterdlg::update_loupe(a, 0.1f, &textures);
  EXPECT_EQ(threads.count("filter dialog: 100 % view"), 1u);
  threads.run_all();
  filterdlg::update_loupe(a, 0.1f, &textures);
  const auto* shown = textures.find("filter-loupe");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width, 46u);
  EXPECT_EQ(shown->height, 29u);
  ASSERT_TRUE(dlg.loupe_shown);
  EXPECT_FALSE(dlg.loupe_pending);  // nothing changed since
  // A click on the photo moves the window (clamped inside the image); a new setting or the
  // Preview tick off asks for a new image.
  filterdlg::move_loupe(a, {60.0f, 2.0f});
  filterdlg::update_loupe(a, 0.1f, &textures);
  ASSERT_TRUE(dlg.loupe_pending);
  EXPECT_EQ(dlg.loupe_pending->view.rect, (loupe::LoupeRect{18, 0, 46, 29}));
  threads.run_all();
  filterdlg::update_loupe(a, 0.1f, &textures);
  EXPECT_EQ(textures.find("filter-loupe")->uploads, 2u);  // replaced in place
  dlg.preview = false;
  filterdlg::update_loupe(a, 0.1f, &textures);
  ASSERT_TRUE(dlg.loupe_pending);
  EXPECT_FALSE(dlg.loupe_pending->view.op);
  // A document smaller than the loupe at this density shows all of it.
  threads.run_all();
  filterdlg::update_loupe(a, 2.0f, &textures);
  EXPECT_EQ(dlg.loupe_rect, (loupe::LoupeRect{0, 0, 64, 48}));
  a.run_command(ui, C::CancelFilter);
}

// A loupe image of an odd size is centred on a whole screen pixel: half a pixel off, nearest
// sampling drops the first row and shows the last one twice.
TEST(FilterDialog, LoupeImageSitsOnWholeScreenPixels) {
  struct Case {
    std::array<float, 2> image;  // points
    float ppp;
  };
  const Case cases[] = {{{3, 3}, 1.0f}, {{7, 5}, 1.0f}, {{1.5f, 2.5f}, 2.0f}, {{9, 5}, 1.25f}};
  for (const Case& c : cases) {
    const auto corner = filterdlg::loupe_image_corner({100, 50}, {460, 290}, c.image, c.ppp);
    for (std::size_t i = 0; i < 2; ++i) {
      const float px = corner[i] * c.ppp;
      EXPECT_FLOAT_EQ(px, std::round(px)) << c.image[i] << " at " << c.ppp;
      // Still centred, to within half a screen pixel.
      const float centred =
          (i == 0 ? 100.0f : 50.0f) + ((i == 0 ? 460.0f : 290.0f) - c.image[i]) / 2;
      EXPECT_LE(std::abs(corner[i] - centred), 0.5f / c.ppp + 1e-4f);
    }
  }
}

TEST(FilterDialog, LoupeStartsAtTheSelection) {
  app::App a = with_image(64, 48);
  document::set_selection(a.active->doc,
                          document::SelectionPart{selection::RectShape{10.2f, 4.0f, 20.5f, 9.0f}});
  EXPECT_EQ(filterdlg::loupe_start(a.active->doc), (std::array<float, 2>{15.5f, 6.5f}));
  a.active->doc.selection->inverted = true;
  EXPECT_EQ(filterdlg::loupe_start(a.active->doc), (std::array<float, 2>{32.0f, 24.0f}));
}

// The full-size preview lands in the document once the reduced one is current; Apply then only
// records the step. A preview still running is adopted rather than computed twice.
TEST(FilterDialog, FullSizePreviewIsInstalledAndAdoptedByApply) {
  for (bool finished_first : {true, false}) {
    SCOPED_TRACE(finished_first ? "finished" : "running");
    app::App a = with_image(64, 48);
    Spawned threads;
    threads.hook(a);
    app::Ui ui;
    const std::size_t before = steps(a);
    const auto original = full_pixels(a).get(20, 20);
    a.run_command(ui, C::FilterGaussian);
    EXPECT_EQ(filterdlg::frame_step(a, true), std::nullopt);  // a held button: nothing starts
    EXPECT_EQ(threads.count("full-preview"), 0u);
    EXPECT_EQ(filterdlg::frame_step(a), 30.0);
    ASSERT_EQ(threads.count("full-preview"), 1u);
    auto body = std::move(threads.bodies.back().second);
    threads.bodies.clear();
    const auto reference = filters::apply(
        a.active->filter->op, *filterdlg::layer_pixels(a.active->doc.content.layers, 1, false),
        nullptr, nullptr, filters::ALL_CHANNELS, 1.0f);
    ASSERT_TRUE(reference);
    const auto want = reference->pixels()->pixels.get(20, 20);
    ASSERT_NE(want, original);
    if (finished_first) {
      body();
      filterdlg::frame_step(a);
      EXPECT_TRUE(a.active->filter->installed);
      EXPECT_EQ(full_pixels(a).get(20, 20), want);
      // Preview off puts the unfiltered pixels back; on again installs nothing new until the
      // next run.
      a.active->filter->preview = false;
      filterdlg::frame_step(a);
      EXPECT_EQ(full_pixels(a).get(20, 20), original);
      a.active->filter->preview = true;
      filterdlg::frame_step(a);
      ASSERT_EQ(threads.count("full-preview"), 1u);
      threads.run_all();
      filterdlg::frame_step(a);
      EXPECT_EQ(full_pixels(a).get(20, 20), want);
      a.run_command(ui, C::ApplyFilter);
    } else {
      std::thread late(std::move(body));
      a.run_command(ui, C::ApplyFilter);  // waits for the running preview
      late.join();
    }
    EXPECT_FALSE(a.active->filter);
    EXPECT_EQ(threads.count("full-preview"), 0u);  // no second computation
    EXPECT_EQ(steps(a), before + 1);
    EXPECT_EQ(full_pixels(a).get(20, 20), want);
    // Undo gives the state at open.
    a.run_command(ui, C::Undo);
    EXPECT_EQ(full_pixels(a).get(20, 20), original);
  }
}

// The full-size preview's rule: documents up to 24,000,000 pixels, once the reduced copy shows
// the setting, with no job out, not again after a failure of the same setting, never while a
// pointer button is held. Each row changes one input of an allowed start.
TEST(FilterDialog, FullSizePreviewStartsOnlyWhenItsRuleAllows) {
  static_assert(filterdlg::FULL_PREVIEW_PIXELS == 24'000'000);
  using G = filterdlg::FullPreviewGate;
  const G ok{6000, 4000, true, false, false, false};  // exactly 24,000,000 pixels
  const struct {
    const char* what;
    G gate;
    bool starts;
  } cases[] = {
      {"24,000,000 pixels", ok, true},
      {"24,000,001 pixels (prime)", {24'000'001, 1, true, false, false, false}, false},
      {"one row more", {6000, 4001, true, false, false, false}, false},
      {"a small document", {64, 48, true, false, false, false}, true},
      {"an empty document", {0, 0, true, false, false, false}, true},
      {"reduced copy not current", {6000, 4000, false, false, false, false}, false},
      {"a job still running", {6000, 4000, true, true, false, false}, false},
      {"this setting failed", {6000, 4000, true, false, true, false}, false},
      {"a button held", {6000, 4000, true, false, false, true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filterdlg::full_preview_may_start(c.gate), c.starts) << c.what;
}

}  // namespace

namespace {

// A filter's window over a 64 x 48 image in a headless window, drawn as the main window does in
// the canvas area given.
struct WindowRig {
  testenv::HeadlessUi headless{1600, 1000};
  app::App a = with_image(64, 48);
  Spawned threads;
  app::Ui ui;
  ui::MemoryTextures textures;
  WindowRig() { threads.hook(a); }
  // `frames` frames in the area from (0, 40) to `area_max`; the window afterwards.
  const ImGuiWindow* draw(ImVec2 area_max, int frames = 3) {
    for (int i = 0; i < frames; ++i) {
      ImGui::NewFrame();
      filterdlg::dialog_window(a, ui, &textures, ImVec2(0, 40), area_max);
      ImGui::Render();
    }
    return ImGui::FindWindowByName("###filter-dialog");
  }
};

// Remove Color Fringes edits its record through the develop panel's fringe rows: the hue, range
// and reach rows show while a fringe is on or the view is, and the rows leave the values alone
// when nothing is touched.
TEST(FilterDialog, FringeDialogShowsTheFringeRows) {
  WindowRig r;
  app::App& a = r.a;
  app::Ui& ui = r.ui;
  a.run_command(ui, C::FilterDefringe);
  ASSERT_TRUE(a.active->filter);
  const auto height = [&] {
    const ImGuiWindow* w = r.draw(ImVec2(1300, 1000));
    return w ? w->ContentSize.y : 0.0f;
  };
  auto fringe = [&]() -> develop::Defringe& {
    return std::get<filters::PlaneFilter>(a.active->filter->op.value).fringe;
  };
  const develop::Defringe start = fringe();
  ASSERT_GT(start.purple.amount, 0.0f);
  ASSERT_GT(start.green.amount, 0.0f);
  const float both_on = height();
  EXPECT_EQ(fringe(), start);
  fringe().purple.amount = 0.0f;
  fringe().green.amount = 0.0f;
  const float both_off = height();
  // Hue and range of both fringes and the reach: five rows.
  EXPECT_GT(both_on, both_off + 100.0f);
  fringe().view = true;
  EXPECT_FLOAT_EQ(height(), both_on);
  fringe().view = false;
  fringe().green.amount = 30.0f;
  const float green_on = height();
  EXPECT_GT(green_on, both_off + 40.0f);
  EXPECT_LT(green_on, both_on - 40.0f);
  develop::Defringe want = start;
  want.purple.amount = 0.0f;
  want.green.amount = 30.0f;
  EXPECT_EQ(fringe(), want);
  a.run_command(ui, C::CancelFilter);
}

// The window floats 16 points in from the top right of the canvas area and is as wide as its
// 460-point loupe, inside an 18-point margin and with corners rounded to 12.
TEST(FilterDialog, WindowSitsTopRightAroundTheLoupe) {
  WindowRig r;
  app::App& a = r.a;
  app::Ui& ui = r.ui;
  a.run_command(ui, C::FilterGaussian);
  const ImGuiWindow* w = r.draw(ImVec2(1300, 1000));
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Pos.x + w->Size.x, 1300.0f - 16.0f);
  EXPECT_FLOAT_EQ(w->Pos.y, 40.0f + 16.0f);
  EXPECT_FLOAT_EQ(w->ContentSize.x, loupe::LOUPE_WIDTH_PT);
  EXPECT_FLOAT_EQ(w->WindowPadding.x, 18.0f);
  EXPECT_FLOAT_EQ(w->WindowPadding.y, 18.0f);
  EXPECT_FLOAT_EQ(w->WindowRounding, 12.0f);
  EXPECT_FLOAT_EQ(w->Size.x, loupe::LOUPE_WIDTH_PT + 36.0f);
  // The loupe asked for its first image at the display's density (1 pixel per point here).
  EXPECT_EQ(r.threads.count("filter dialog: 100 % view"), 1u);
  EXPECT_EQ(a.active->filter->loupe_rect, (loupe::LoupeRect{0, 0, 64, 48}));
  a.run_command(ui, C::CancelFilter);
}

// In a canvas area too low for all of a dialog's rows (the fringe dialog's, 420 points here), the
// window keeps to the area's margins, its controls scroll, and the Preview, Apply and Cancel row
// stays inside the window.
TEST(FilterDialog, ALowCanvasAreaScrollsTheControlsAndKeepsTheButtons) {
  WindowRig r;
  app::App& a = r.a;
  app::Ui& ui = r.ui;
  a.run_command(ui, C::FilterDefringe);
  ASSERT_TRUE(a.active->filter);
  const ImGuiWindow* w = r.draw(ImVec2(1300, 460), 4);
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Pos.y, 40.0f + 16.0f);
  EXPECT_LE(w->Pos.y + w->Size.y, 460.0f - 16.0f + 0.5f);
  EXPECT_LE(w->ContentSize.y + 2.0f * w->WindowPadding.y, w->Size.y + 0.5f)
      << "the bottom row runs past the window";
  const ImGuiWindow* body = nullptr;
  for (const ImGuiWindow* c : w->DC.ChildWindows) body = c;
  ASSERT_NE(body, nullptr);
  EXPECT_GT(body->ScrollMax.y, 0.0f) << "the controls scroll";
  a.run_command(ui, C::CancelFilter);
}

// Once the controls no longer scroll, the window is as narrow as before: the scroll bar's width
// does not stay with the next dialog.
TEST(FilterDialog, TheWindowNarrowsAgainAfterScrolling) {
  WindowRig r;
  app::App& a = r.a;
  app::Ui& ui = r.ui;
  a.run_command(ui, C::FilterGaussian);
  ASSERT_TRUE(a.active->filter);
  const float narrow = r.draw(ImVec2(1300, 1000), 4)->Size.x;
  a.run_command(ui, C::CancelFilter);
  a.run_command(ui, C::FilterDefringe);
  EXPECT_GT(r.draw(ImVec2(1300, 460), 4)->Size.x, narrow) << "the scroll bar widens it";
  a.run_command(ui, C::CancelFilter);
  a.run_command(ui, C::FilterGaussian);
  EXPECT_FLOAT_EQ(r.draw(ImVec2(1300, 1000), 4)->Size.x, narrow);
  a.run_command(ui, C::CancelFilter);
}

}  // namespace

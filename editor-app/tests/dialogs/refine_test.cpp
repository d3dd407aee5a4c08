#include "dialogs/refine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "canvas/refineview.hpp"
#include "document/cpu.hpp"
#include "document/mod.hpp"
#include "headless_ui.hpp"
#include "raster/build.hpp"
#include "raster/pack.hpp"

#include <imgui_internal.h>

namespace {

using C = command::Command;
using settings::refine::Output;

// A 300 x 200 photo: an orange square on blue, and a selection a little larger than the square.
app::App with_photo() {
  document::Layer l;
  l.id = 1;
  l.name = "pixels";
  l.content = document::Pixels{raster::build_tiles<raster::Rgba16>(
      300, 200, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const bool in = x >= 103 && x < 197 && y >= 63 && y < 137;
        return in ? raster::Rgba16{60000, 40000, 10000, 65535}
                  : raster::Rgba16{8000, 15000, 50000, 65535};
      })};
  document::DocumentContent c;
  c.width = 300;
  c.height = 200;
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::App a;
  a.hooks.composite = {};  // the CPU composite: these cases open no GPU
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  return a;
}

void select_rect(app::App& a) {
  document::set_selection(
      a.active->doc, document::SelectionPart{{selection::RectShape{100, 60, 200, 140}}, false});
}

TEST(RefineCommands, OpenNeedsASelectionAndHidesTheAnts) {
  app::App a = with_photo();
  EXPECT_EQ(refine::open(a), std::optional<std::string_view>("refine.no.selection"));
  EXPECT_FALSE(a.active->refine);
  select_rect(a);
  EXPECT_EQ(refine::open(a), std::nullopt);
  ASSERT_TRUE(a.active->refine);
  EXPECT_TRUE(a.active->session_preview);
  const auto& s = *a.active->refine;
  EXPECT_EQ(s.source.width(), a.active->doc.reduced.width);
  EXPECT_EQ(s.coverage.width(), s.source.width());
  EXPECT_EQ(s.display.bytes.size(), s.source.width() * s.source.height() * 4);
  // Reopening drops the strokes.
  a.active->refine->areas.strokes.push_back({{{5, 5}}, 3, false});
  EXPECT_EQ(refine::open(a), std::nullopt);
  EXPECT_TRUE(a.active->refine->areas.strokes.empty());
}

// A CMYK photo with no colour ink and full black: it shows dark whether the matting samples
// the layer or the composite (the colour planes alone would read as white).
TEST(RefineCommands, ACmykPhotoShowsThroughItsBlackPlane) {
  for (const bool all_layers : {false, true}) {
    app::App a = with_photo();
    document::Document& d = a.active->doc;
    d.content.mode = document::MODE_CMYK;
    document::Layer& l = d.content.layers[0];
    l.content = document::Pixels{raster::new_rgba16(300, 200, {65535, 65535, 65535, 65535})};
    l.k_plane = raster::new_rgba16(300, 200, {0, 0, 0, 65535});
    document::refresh_reduced(d);
    // The CMYK composite carries its black plane beside the colour, as the GPU's does.
    a.hooks.composite = [](const document::DocumentContent& c, std::size_t) {
      document::Composite comp = document::composite_cpu(c);
      comp.k = raster::rgba16_to_rgba(*c.layers[0].k_plane);
      return std::optional(std::move(comp));
    };
    select_rect(a);
    a.settings.refine.all_layers = all_layers;
    ASSERT_EQ(refine::open(a), std::nullopt);
    const raster::ByteImage& shown = a.active->refine->display;
    ASSERT_EQ(shown.bytes.size(), shown.width * shown.height * 4);
    const std::size_t mid = (shown.height / 2 * shown.width + shown.width / 2) * 4;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_LT(shown.bytes[mid + c], 80) << all_layers;
    EXPECT_EQ(shown.bytes[mid + 3], 255);

    // Decontaminated colours shown on white go through the same black plane: without it the
    // fully opaque middle read as white paper.
    app::RefineSession& s = *a.active->refine;
    matting::RefineResult r;
    r.width = s.source.width();
    r.height = s.source.height();
    r.alpha.assign(r.width * r.height, 1.0f);
    r.colors.emplace(r.width * r.height, matting::Rgb{1.0f, 1.0f, 1.0f});
    s.result = std::move(r);
    ++s.results;
    a.settings.refine.view = settings::refine::View::OnWhite;
    testenv::HeadlessUi headless;
    shell::MemoryTextures store;
    ImGui::NewFrame();
    canvas::draw_refine_view(ImGui::GetBackgroundDrawList(), a, &store, {});
    ImGui::Render();
    const shell::MemoryTextures::Entry* e = store.find("refine-preview");
    ASSERT_NE(e, nullptr);
    const std::size_t at = (e->height / 2 * e->width + e->width / 2) * 4;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_LT(e->rgba[at + c], 80) << all_layers;
  }
}

TEST(RefineCommands, ApplyIsOneStepByOutput) {
  struct Case {
    Output output;
    bool decontaminate;
    std::string_view label;
    std::size_t layers;
  };
  const Case cases[] = {{Output::Selection, false, "h.refine", 1},
                        {Output::LayerMask, false, "h.refine.mask", 1},
                        {Output::Selection, true, "h.refine.layer", 2}};
  for (const Case& c : cases) {
    app::App a = with_photo();
    select_rect(a);
    const raster::MaskRaster before = *a.active->doc.selection_mask;
    a.settings.refine.output = c.output;
    a.settings.refine.decontaminate = c.decontaminate;
    // Without a session nothing happens.
    EXPECT_EQ(refine::apply(a), std::nullopt);
    EXPECT_TRUE(a.active->doc.history.entries.empty());
    ASSERT_EQ(refine::open(a), std::nullopt);
    EXPECT_EQ(refine::apply(a), std::nullopt);
    EXPECT_FALSE(a.active->refine);
    EXPECT_FALSE(a.active->session_preview);
    ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
    EXPECT_EQ(a.active->doc.history.entries[0].label, a.tr(c.label));
    EXPECT_EQ(a.active->doc.content.layers.size(), c.layers);
    if (c.output == Output::Selection && !c.decontaminate) {
      // The refined edge follows the square; far from it the coverage is as it was.
      const raster::MaskRaster& m = *a.active->doc.selection_mask;
      EXPECT_LT(m.get(101, 100), 32768);
      EXPECT_GT(m.get(104, 100), 32768);
      EXPECT_EQ(m.get(5, 5), before.get(5, 5));
      EXPECT_EQ(m.get(150, 100), before.get(150, 100));
    }
  }
}

TEST(RefineCommands, NewLayerNeedsAPixelLayer) {
  app::App a = with_photo();
  select_rect(a);
  document::add_adjustment_layer(a.active->doc, "adj");
  ASSERT_EQ(refine::open(a), std::nullopt);
  a.settings.refine.output = Output::NewLayerWithMask;
  EXPECT_EQ(refine::apply(a), std::optional<std::string_view>("refine.pixels.only"));
  EXPECT_TRUE(a.active->refine);  // the window stays open
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  // The adjustment layer's mask takes the refined edge from the composite.
  a.settings.refine.output = Output::LayerMask;
  EXPECT_EQ(refine::apply(a), std::nullopt);
  const document::Layer* adj = a.active->doc.content.active_layer();
  ASSERT_TRUE(adj && adj->mask);
  EXPECT_GT(adj->mask->get(150, 100), 60000);
  EXPECT_EQ(adj->mask->get(5, 5), 0);
}

TEST(RefinePreview, OneJobAtATimeAndAFailedStartWaitsForAChange) {
  app::App a = with_photo();
  select_rect(a);
  ASSERT_EQ(refine::open(a), std::nullopt);
  int starts = 0;
  a.hooks.spawn = [&](std::string name, std::function<void()>) {
    EXPECT_EQ(name, "refine");
    ++starts;
    return false;
  };
  app::Ui ui;
  for (int i = 0; i < 3; ++i) refine::poll_preview(a, ui);
  EXPECT_EQ(starts, 1);
  a.settings.refine.radius = 20.0f;
  refine::poll_preview(a, ui);
  EXPECT_EQ(starts, 2);
  // A job that runs at once: its result is installed, and nothing starts again until a change.
  a.hooks.spawn = [&](std::string, std::function<void()> body) {
    ++starts;
    body();
    return true;
  };
  a.settings.refine.radius = 8.0f;
  refine::poll_preview(a, ui);  // starts
  refine::poll_preview(a, ui);  // installs
  refine::poll_preview(a, ui);  // up to date
  EXPECT_EQ(starts, 3);
  EXPECT_TRUE(a.active->refine->result);
  EXPECT_EQ(a.active->refine->results, 1u);
  // NaN from the settings file never reaches the matting.
  a.settings.refine.feather = std::numeric_limits<float>::quiet_NaN();
  refine::poll_preview(a, ui);
  EXPECT_EQ(a.settings.refine.feather, 0.0f);
}

TEST(RefineView, PixelsByView) {
  const std::uint8_t c[3] = {100, 50, 200};
  using V = settings::refine::View;
  struct Case {
    V view;
    float alpha;
    std::array<std::uint8_t, 4> want;
  };
  const Case cases[] = {
      {V::Overlay, 0.0f, {185, 44, 112, 255}},  // 0.45 c + (140.25, 22, 22)
      {V::Overlay, 1.0f, {100, 50, 200, 255}},  {V::OnBlack, 0.5f, {50, 25, 100, 255}},
      {V::OnWhite, 0.5f, {177, 152, 227, 255}}, {V::Mask, 0.5f, {127, 127, 127, 255}},
  };
  for (const Case& k : cases) EXPECT_EQ(canvas::refine_view_pixel(k.view, c, k.alpha), k.want);
}

// Every row of the window fits its 252-point width: nothing runs past its right edge.
TEST(RefineWindow, RowsFitTheWindow) {
  testenv::HeadlessUi h{1280, 800};
  app::App a = with_photo();
  a.settings.lang = settings::Lang::En;
  select_rect(a);
  ASSERT_EQ(refine::open(a), std::nullopt);
  app::Ui ui;
  for (const bool decontaminate : {false, true}) {
    a.settings.refine.decontaminate = decontaminate;
    for (int i = 0; i < 3; ++i) {
      ImGui::NewFrame();
      refine::window(a, ui, ImVec2(0, 0), ImVec2(1280, 800));
      ImGui::EndFrame();
    }
    const ImGuiWindow* w = ImGui::FindWindowByName("###refine");
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->ContentSize.x, w->Size.x - 2 * w->WindowPadding.x + 0.5f) << decontaminate;
  }
  // In a canvas area too short for it the window scrolls, and the Spanish hints wrap beside the
  // scroll bar rather than under it.
  a.settings.lang = settings::Lang::Es;
  for (int i = 0; i < 8; ++i) {
    ImGui::NewFrame();
    refine::window(a, ui, ImVec2(0, 0), ImVec2(900, 380));
    ImGui::EndFrame();
  }
  const ImGuiWindow* w = ImGui::FindWindowByName("###refine");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->ScrollbarY);
  EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth() + 0.5f);
  EXPECT_GE(w->ContentRegionRect.GetWidth(), 252 - 2 * w->WindowPadding.x - 0.5f);
}

TEST(RefineWindow, ParamsAreScaledAndClamped) {
  settings::refine::Prefs p;
  p.radius = 400.0f;
  p.feather = 7.0f;
  p.amount = 0.5f;
  const auto m = refine::params_for(p, 0.5f);
  EXPECT_EQ(m.radius, 125.0f);
  EXPECT_EQ(m.feather, 3.5f);
  EXPECT_EQ(m.amount, 0.0f);  // only while decontaminating
  EXPECT_EQ(m.scale, 0.5f);
  p.decontaminate = true;
  EXPECT_EQ(refine::params_for(p, 1.0f).amount, 0.5f);
  app::AreaStrokes areas;
  areas.strokes.push_back({{{10, 20}, {30, 40}}, 6, true});
  const auto s = refine::strokes_for(areas, 0.5f);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].points, (std::vector<std::array<float, 2>>{{5, 10}, {15, 20}}));
  EXPECT_EQ(s[0].radius, 3.0f);
  EXPECT_TRUE(s[0].erase);
}

}  // namespace

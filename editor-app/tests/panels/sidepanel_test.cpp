// Gestures on the side panel in a headless toolkit context: real frames with an injected pointer.
#include "panels/sidepanel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <time.h>
#include "shell/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/maskstate.hpp"
#include "headless_ui.hpp"
#include "panels/handlers.hpp"
#include "raw/key.hpp"
#include "select/gradmask.hpp"

namespace {

document::Layer sidepanel_pixel_layer(std::uint64_t id, std::string name) {
  document::Layer l;
  l.id = id;
  l.name = std::move(name);
  l.content = document::Pixels{raster::new_rgba16(30, 20, {20000, 40000, 60000, 65535})};
  return l;
}

struct SidepanelRig {
  testenv::HeadlessUi h{1280, 900};
  app::App app;
  panels::SideState st;
  app::Ui ui;
  ui::MemoryTextures tex;
  rawui::Sources raw;

  explicit SidepanelRig(std::vector<document::Layer> layers, std::uint64_t active) {
    document::DocumentContent c;
    c.width = 30;
    c.height = 20;
    c.next_layer_id = layers.size() + 1;
    c.layers = std::move(layers);
    c.active = active;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    handlers::register_all(app.handlers);  // the film row's commands, as the main window does
    // Thumbnails are made at once rather than on a worker; a frame still shows the answer only
    // on the next one.
    st.thumb_jobs = panels::ThumbJobs(
        [](std::string, std::function<void()> body) {
          body();
          return true;
        },
        {});
  }

  bool body_unpadded = false;
  void frame(ImVec2 mouse, bool down, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    for (bool& d : io.MouseDown) d = false;
    io.MouseDown[button] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(312, 900));
    ImGui::Begin("##side", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    panels::SideContext c{app, st, ui, tex, raw};
    // The main window draws the panel's body without an inner margin of its own.
    if (body_unpadded) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    panels::side_panel(c);
    if (body_unpadded) ImGui::PopStyleVar();
    ImGui::End();
    ImGui::Render();
    if (!down) app.gesture_step_taken = false;  // as the logic pass does
  }
  void click(ImVec2 p, int button = 0) {
    frame(p, false);
    frame(p, true, button);
    frame(p, false);
    frame(p, false);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
};

SidepanelRig three_layers() {
  return SidepanelRig({sidepanel_pixel_layer(1, "bottom"), sidepanel_pixel_layer(2, "middle"),
                       sidepanel_pixel_layer(3, "top")},
                      2);
}

TEST(SidePanelGestures, RowsDrawTopFirstWithThumbnails) {
  SidepanelRig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  r.frame(ImVec2(-1, -1), false);
  ASSERT_EQ(r.st.row_hits.size(), 3u);
  EXPECT_EQ(r.st.row_hits[0].id, 3u);
  EXPECT_EQ(r.st.row_hits[2].id, 1u);
  EXPECT_NE(r.tex.find("doc-1/thumb-1"), nullptr);
  EXPECT_EQ(r.tex.find("doc-1/thumb-1")->width, 76u);
  EXPECT_EQ(r.tex.find("doc-1/thumb-1")->height, 50u);
}

// A layer named in letters no face has baked yet (a PSD's Unicode name) asks for its glyphs as
// its row is drawn; only its rename field used to, so the row showed question marks.
TEST(SidePanelGestures, ALayerRowAsksForItsNamesGlyphs) {
  theme::FontBook book(theme::choose_fonts({}), {});
  theme::set_current(&book);
  SidepanelRig r({sidepanel_pixel_layer(1, "\u03A9\u03BC\u03AD\u03B3\u03B1")}, 0);
  r.frame(ImVec2(-1, -1), false);
  theme::set_current(nullptr);
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x03A9, 0x03AD, 0x03B1, 0x03B3, 0x03BC}));
}

TEST(SidePanelGestures, EyeClickHidesWithOneStep) {
  SidepanelRig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  const panels::LayerRowHit h = r.st.row_hits[1];  // the middle layer
  r.click(ImVec2(h.x0 + 16, (h.y0 + h.y1) / 2));
  EXPECT_FALSE(r.app.active->doc.content.layers[1].visible);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Visibility"}));
  EXPECT_EQ(r.app.active->doc.content.active, 2u);  // the eye does not select
}

// The row's button lies over its parts: a part with its own hover text and menu keeps them. A
// secondary click on the mask picture opens the mask's menu (its first entry inverts the mask),
// and the hover text over the picture is the mask's, not the row's.
TEST(SidePanelGestures, RowPartsKeepTheirOwnMenuAndHoverText) {
  document::Layer masked = sidepanel_pixel_layer(1, "masked");
  masked.mask = raster::MaskRaster::make(30, 20, std::uint16_t{65535}).value();
  masked.mask_enabled = true;
  SidepanelRig r({std::move(masked)}, 0);
  r.frame(ImVec2(-1, -1), false);
  const panels::LayerRowHit h = r.st.row_hits[0];
  const float s = h.y1 - h.y0 - 12, cy = h.y0 + 6 + s / 2;
  r.click(ImVec2(h.x0 + 32 + s + 6 + s / 2, cy), 1);
  ImGuiContext& g = *GImGui;
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
  ASSERT_NE(menu, nullptr);
  r.click(ImVec2(menu->Pos.x + menu->Size.x / 2,
                 menu->Pos.y + g.Style.WindowPadding.y + g.FontSize / 2));
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Invert mask"}));
  EXPECT_EQ(r.app.active->doc.content.layers[0].mask->get(3, 3), 0);

  // The mask's hover text, sized as its own text is.
  for (int i = 0; i < 3; ++i) r.frame(ImVec2(h.x0 + 32 + s + 6 + s / 2, cy), false);
  const ImGuiWindow* tooltip = nullptr;
  for (const ImGuiWindow* w : g.Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) tooltip = w;
  ASSERT_NE(tooltip, nullptr);
  const auto width = [&](const char* key) {
    return ImGui::CalcTextSize(r.app.tr(key).c_str()).x + 2 * g.Style.WindowPadding.x;
  };
  ASSERT_GT(std::abs(width("layer.target.mask") - width("layer.rename")), 8.0f);
  EXPECT_NEAR(tooltip->Size.x, width("layer.target.mask"), 2.0f);
}

TEST(SidePanelGestures, RowClickSelects) {
  SidepanelRig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  const panels::LayerRowHit h = r.st.row_hits[2];
  r.click(ImVec2(h.x1 - 10, (h.y0 + h.y1) / 2));
  EXPECT_EQ(r.app.active->doc.content.active, 0u);
  EXPECT_EQ(r.app.active->doc.selected_ids, (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(r.labels().empty());
}

TEST(SidePanelGestures, OpacityDragIsOneStep) {
  SidepanelRig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  const auto o = r.st.opacity_row;
  const float x0 = o[0] + 6, x1 = o[2] - 6, y = o[1] + 28;
  r.frame(ImVec2(x1, y), false);
  r.frame(ImVec2(x1, y), true);
  for (int i = 1; i <= 6; ++i) r.frame(ImVec2(x1 - (x1 - x0) * 0.1f * i, y), true);
  r.frame(ImVec2(x0 + (x1 - x0) * 0.4f, y), false);
  r.frame(ImVec2(x0 + (x1 - x0) * 0.4f, y), false);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Opacity"}));
  EXPECT_NEAR(r.app.active->doc.content.layers[2].opacity, 0.4f, 0.02f);
  document::undo(r.app.active->doc);
  EXPECT_EQ(r.app.active->doc.content.layers[2].opacity, 1.0f);
}

// The drag may start anywhere on the row, its picture too (the parts take only clicks).
TEST(SidePanelGestures, DraggingTheTopRowBelowTheListMovesItToTheBottom) {
  for (const bool on_picture : {false, true}) {
    SidepanelRig r = three_layers();
    r.frame(ImVec2(-1, -1), false);
    const panels::LayerRowHit top = r.st.row_hits[0], last = r.st.row_hits[2];
    const float h = top.y1 - top.y0;
    const ImVec2 start(on_picture ? top.x0 + 32 + (h - 12) / 2 : top.x1 - 10,
                       (top.y0 + top.y1) / 2);
    r.frame(start, false);
    r.frame(start, true);
    for (int i = 1; i <= 8; ++i)
      r.frame(ImVec2(start.x, start.y + (last.y1 + 5 - start.y) * static_cast<float>(i) / 8.0f),
              true);
    EXPECT_TRUE(r.st.dragged_layers.has_value()) << on_picture;
    r.frame(ImVec2(start.x, last.y1 + 5), false);
    EXPECT_FALSE(r.st.dragged_layers.has_value());
    const auto& ls = r.app.active->doc.content.layers;
    EXPECT_EQ(ls[0].id, 3u) << on_picture;
    EXPECT_EQ(r.labels(), (std::vector<std::string>{"Move layer"})) << on_picture;
  }
}

// Undo and Redo wait while a row is dragged: an edit undone under the drag was lost for good,
// since the drop's own step emptied the redo list.
TEST(SidePanelGestures, UndoWaitsForALayerDrag) {
  SidepanelRig r = three_layers();
  document::Document& d = r.app.active->doc;
  d.history.push("Invert", document::snapshot(d));
  r.frame(ImVec2(-1, -1), false);
  ASSERT_TRUE(r.app.command_allowed(command::Command::Undo));
  const panels::LayerRowHit top = r.st.row_hits[0], last = r.st.row_hits[2];
  const ImVec2 start(top.x1 - 10, (top.y0 + top.y1) / 2);
  r.frame(start, false);
  r.frame(start, true);
  for (int i = 1; i <= 4; ++i)
    r.frame(ImVec2(start.x, start.y + (last.y1 - start.y) * static_cast<float>(i) / 4.0f), true);
  ASSERT_TRUE(r.st.dragged_layers.has_value());
  EXPECT_FALSE(r.app.command_allowed(command::Command::Undo));
  document::undo(d);
  ASSERT_FALSE(d.history.redo.empty());
  EXPECT_FALSE(r.app.command_allowed(command::Command::Redo));
  document::redo(d);
  r.frame(ImVec2(start.x, last.y1 + 5), false);
  EXPECT_TRUE(r.app.command_allowed(command::Command::Undo));
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Invert", "Move layer"}));
}

TEST(SidePanelGestures, RawLayerShowsTheDevelopCard) {
  document::Layer raw = sidepanel_pixel_layer(1, "photo");
  raw.raw = document::RawSource{};
  SidepanelRig r({raw}, 0);
  r.frame(ImVec2(-1, -1), false);
  r.frame(ImVec2(-1, -1), false);
  EXPECT_TRUE(r.st.develop_card.shown);
  EXPECT_GT(r.st.develop_card.height, 100.0f);
  // The mask as edit target hides the card.
  r.app.active->doc.editing_mask = true;
  r.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(r.st.develop_card.shown);
  // So does the film panel of the layer made an image with its conversion kept, which would
  // otherwise be scrolled back by the card's height on every frame.
  r.app.active->doc.editing_mask = false;
  r.frame(ImVec2(-1, -1), false);
  ASSERT_TRUE(r.st.develop_card.shown);
  document::Layer& l = r.app.active->doc.content.layers[0];
  l.raw.reset();
  l.scan = scan::Scan{};
  r.st.scan_panel.insert(r.app.active->doc.id);
  r.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(r.st.develop_card.shown);
}

// Rows that fill their line (button rows, right-aligned values and icons, wrapped notes) end at
// the develop card's inner edge, not past its border: without masks, with two masks whose
// editor is open (its Done button and part rows), and in black and white.
TEST(SidePanelGestures, DevelopCardRowsStayInsideTheCard) {
  for (const int form : {0, 1, 2}) {
    const bool with_masks = form == 1;
    document::Layer raw = sidepanel_pixel_layer(1, "photo");
    raw.raw = document::RawSource{};
    if (form == 2) rawui::choose_treatment(raw.raw->develop, true);
    if (with_masks) {
      rawmask::Mask m;
      m.name = "sky";
      m.parts = {rawmask::Part{rawmask::Linear{}}, rawmask::Part{rawmask::Radial{}}};
      raw.raw->develop.masks.edit() = {m, m};
    }
    SidepanelRig r({raw}, 0);
    if (with_masks) maskui::state(r.app).mask_selected = 0;
    r.frame(ImVec2(-1, -1), false);
    r.frame(ImVec2(-1, -1), false);
    ASSERT_TRUE(r.st.develop_card.shown);
    EXPECT_LE(r.st.develop_card.overhang, 0.0f) << "form " << form;
  }
}

// A pixel layer can carry shape windows (a PSD's mask windows); adding one from the panel adds a
// grade layer for it, which moves the layers while the panel is drawing them.
TEST(SidePanelGestures, AddingAWindowToAPixelLayerAddsItsGradeLayer) {
  document::Layer l = sidepanel_pixel_layer(1, "pixels");
  l.mask = raster::new_mask(30, 20, 65535);
  gradmask::MaskWindow w;
  w.geometry = {15, 10, 5, 5, 0, 0, 0, 0};
  l.windows = {w};
  bool added = false;
  // The first add button sits at the panel's left edge, under the section's heading.
  for (float y = 100; y < 300 && !added; y += 3) {
    SidepanelRig r({l}, 0);
    r.app.active->doc.content.layers.shrink_to_fit();
    r.click(ImVec2(27, y));
    const auto& layers = r.app.active->doc.content.layers;
    if (layers.size() == 1) continue;
    added = true;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_TRUE(r.app.active->doc.content.active_layer()->is_adjustment());
    r.frame(ImVec2(-1, -1), false);
  }
  EXPECT_TRUE(added);
}

TEST(SidePanelGestures, ClosingTheDocumentReleasesItsThumbnails) {
  SidepanelRig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  r.frame(ImVec2(-1, -1), false);
  ASSERT_NE(r.tex.find("doc-1/thumb-3"), nullptr);
  r.app.close_tab(0, true);
  r.frame(ImVec2(-1, -1), false);
  EXPECT_EQ(r.tex.find("doc-1/thumb-3"), nullptr);
  EXPECT_TRUE(r.st.thumbs.empty());
}

// Processor time of the calling thread, in milliseconds: unlike the wall clock it does not grow
// while a busy machine runs other work.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The frame-time goal (4 ms at the 95th percentile for 20 layers) is measured by the side panel
// benchmark in the program's fonts; this keeps a generous bound against gross regressions, such
// as thumbnails rebuilt every frame. The frames are timed in the thread's processor time, so that
// the bound holds on a loaded machine.
TEST(SidePanelFrames, TwentyLayersStayCheapOnceThumbnailsExist) {
  std::vector<document::Layer> ls;
  for (std::uint64_t i = 1; i <= 20; ++i) {
    ls.push_back(sidepanel_pixel_layer(i, "layer " + std::to_string(i)));
    if (i % 2 == 0) ls.back().mask = raster::new_mask(30, 20, 40000);
  }
  SidepanelRig r(std::move(ls), 19);
  r.frame(ImVec2(-1, -1), false);
  r.frame(ImVec2(-1, -1), false);
  ASSERT_NE(r.tex.find("doc-1/thumb-1"), nullptr);
  const auto uploads = r.tex.find("doc-1/thumb-1")->uploads;
  std::vector<double> ms;
  for (int i = 0; i < 100; ++i) {
    const double t0 = thread_cpu_ms();
    r.frame(ImVec2(-1, -1), false);
    ms.push_back(thread_cpu_ms() - t0);
  }
  std::sort(ms.begin(), ms.end());
  const double p95 = ms[95];
  std::printf("side panel frame, 20 layers: p95 %.3f ms\n", p95);
  EXPECT_LT(p95, 40.0);
  EXPECT_EQ(r.tex.find("doc-1/thumb-1")->uploads, uploads);  // no rebuild without an edit
}

// Bottom "plain", then "negative" carrying a film conversion and a mask, then "top", active.
SidepanelRig film_rig() {
  document::Layer negative = sidepanel_pixel_layer(2, "negative");
  negative.scan = scan::Scan{};
  negative.mask = raster::new_mask(30, 20, 65535);
  return SidepanelRig(
      {sidepanel_pixel_layer(1, "plain"), negative, sidepanel_pixel_layer(3, "top")}, 2);
}

// The middle of the film-conversion sub-row: it fills the gap below the row of its layer.
ImVec2 film_row_point(const SidepanelRig& r, float dx) {
  const panels::LayerRowHit &above = r.st.row_hits[1], &below = r.st.row_hits[2];
  return ImVec2(above.x0 + dx, (above.y1 + below.y0) / 2);
}

TEST(SidePanelFilmRow, ClickOpensTheFilmPanelAndALaterRowClickClosesIt) {
  // The later click, on the layer's own row or on another one.
  const struct {
    std::size_t row;
    std::size_t active_after;
  } later[] = {{1, 1}, {0, 2}};
  for (const auto& c : later) {
    SidepanelRig r = film_rig();
    r.frame(ImVec2(-1, -1), false);
    ASSERT_EQ(r.st.row_hits.size(), 3u) << "the sub-row is no drop target";
    ASSERT_GE(r.st.row_hits[2].y0 - r.st.row_hits[1].y1, panels::FILM_ROW_H);
    r.app.active->doc.editing_mask = true;
    r.click(film_row_point(r, 200));
    const document::Document& d = r.app.active->doc;
    EXPECT_EQ(d.content.active, 1u);
    EXPECT_EQ(d.reduced.active, 1u);
    EXPECT_EQ(d.selected_ids, (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(d.editing_mask) << "the pixels are the edit target, mask or not";
    EXPECT_TRUE(r.st.scan_panel.contains(d.id));
    EXPECT_TRUE(panels::film_row_current(d, r.st, 1));
    EXPECT_TRUE(r.labels().empty());
    const panels::LayerRowHit h = r.st.row_hits[c.row];
    r.click(ImVec2(h.x1 - 10, (h.y0 + h.y1) / 2));
    EXPECT_FALSE(r.st.scan_panel.contains(d.id)) << c.row;
    EXPECT_EQ(d.content.active, c.active_after);
  }
}

TEST(SidePanelFilmRow, EyeHidesTheConversionWithOneStep) {
  SidepanelRig r = film_rig();
  r.frame(ImVec2(-1, -1), false);
  const document::Document& d = r.app.active->doc;
  const std::uint64_t key = panels::composite_key(d.reduced, d.id);
  r.click(film_row_point(r, 16));
  EXPECT_NE(panels::composite_key(d.reduced, d.id), key) << "the histogram recounts";
  EXPECT_FALSE(d.content.layers[1].scan_shown);
  EXPECT_TRUE(d.content.layers[1].scan.has_value());
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Film conversion visibility"}));
  EXPECT_EQ(d.content.active, 2u) << "the eye does not select";
  EXPECT_FALSE(r.st.scan_panel.contains(d.id));
  r.click(film_row_point(r, 16));
  EXPECT_TRUE(d.content.layers[1].scan_shown);
  EXPECT_EQ(r.labels().size(), 2u);
}

// Layer ids repeat across documents: a drag held while another document comes to the front
// ends there, and its release below the list moves none of that document's layers.
TEST(SidePanelGestures, ADragEndsWhenAnotherDocumentComesToTheFront) {
  SidepanelRig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  const panels::LayerRowHit top = r.st.row_hits[0], last = r.st.row_hits[2];
  const ImVec2 start(top.x1 - 10, (top.y0 + top.y1) / 2);
  r.frame(start, false);
  r.frame(start, true);
  for (int i = 1; i <= 4; ++i) r.frame(ImVec2(start.x, start.y + 4.0f * i), true);
  ASSERT_TRUE(r.st.dragged_layers.has_value());
  app::OpenDocument other;
  other.doc = document::make_document(2, "other", r.app.active->doc.content);
  r.app.add_document(std::move(other));
  ASSERT_EQ(r.app.active->doc.id, 2u);
  r.frame(ImVec2(start.x, last.y1 + 5), true);
  EXPECT_FALSE(r.st.dragged_layers.has_value());
  r.frame(ImVec2(start.x, last.y1 + 5), false);
  const auto& ls = r.app.active->doc.content.layers;
  EXPECT_EQ(ls[0].id, 1u);
  EXPECT_EQ(ls[1].id, 2u);
  EXPECT_EQ(ls[2].id, 3u);
  EXPECT_TRUE(r.labels().empty());
}

TEST(SidePanelFilmRow, DragReleasedOnTheSubRowMakesNoStep) {
  SidepanelRig r = film_rig();
  r.frame(ImVec2(-1, -1), false);
  // Away from the right edge, where the list's scroll bar comes once the rows overflow it.
  const panels::LayerRowHit top = r.st.row_hits[0];
  const float x = (top.x0 + top.x1) / 2;
  const ImVec2 start(x, (top.y0 + top.y1) / 2), end = film_row_point(r, x - top.x0);
  r.frame(start, false);
  r.frame(start, true);
  for (int i = 1; i <= 8; ++i)
    r.frame(ImVec2(start.x, start.y + (end.y - start.y) * static_cast<float>(i) / 8.0f), true);
  ASSERT_TRUE(r.st.dragged_layers.has_value());
  r.frame(end, false);
  EXPECT_FALSE(r.st.dragged_layers.has_value());
  const auto& ls = r.app.active->doc.content.layers;
  EXPECT_EQ(ls[0].id, 1u);
  EXPECT_EQ(ls[1].id, 2u);
  EXPECT_EQ(ls[2].id, 3u);
  EXPECT_TRUE(r.labels().empty());
}

// The row's menus keep the toolkit's inner margin although the panel's body has none: their
// texts touched the menus' edges.
TEST(SidePanelGestures, RowMenusHaveAnInnerMargin) {
  document::Layer masked = sidepanel_pixel_layer(1, "masked");
  masked.mask = raster::MaskRaster::make(30, 20, std::uint16_t{65535}).value();
  masked.mask_enabled = true;
  SidepanelRig r({std::move(masked)}, 0);
  r.body_unpadded = true;
  r.frame(ImVec2(-1, -1), false);
  const panels::LayerRowHit h = r.st.row_hits[0];
  const float s = h.y1 - h.y0 - 12, cy = h.y0 + 6 + s / 2;
  for (const ImVec2 at : {ImVec2(h.x0 + 32 + s + 6 + s / 2, cy), ImVec2(h.x1 - 40, cy)}) {
    r.click(at, 1);
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1) << at.x;
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_GE(menu->WindowPadding.x, 8.0f) << at.x;
    EXPECT_GE(menu->WindowPadding.y, 8.0f) << at.x;
    r.frame(ImVec2(-1, -1), false, 0);
    r.click(ImVec2(1, 890));  // outside: the menu closes
  }
}

TEST(SidePanelFilmRow, MenuBakesOrRemovesTheConversion) {
  const struct {
    std::size_t entry;
    const char* label;
    bool pixels_change;
  } cases[] = {{0, "Turn film conversion into pixels", true}, {1, "Remove film conversion", false}};
  for (const auto& c : cases) {
    SidepanelRig r = film_rig();
    r.frame(ImVec2(-1, -1), false);
    const raster::Rgba16 before = r.app.active->doc.content.layers[1].pixels()->get(3, 3);
    r.click(film_row_point(r, 200), 1);
    ImGuiContext& g = *GImGui;
    ASSERT_EQ(g.OpenPopupStack.Size, 1) << c.label;
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    // Two entries of one text line each, one at the top and one at the bottom of the menu.
    const float pad = g.Style.WindowPadding.y, line = g.FontSize;
    const float y =
        c.entry == 0 ? menu->Pos.y + pad + line / 2 : menu->Pos.y + menu->Size.y - pad - line / 2;
    r.click(ImVec2(menu->Pos.x + menu->Size.x / 2, y));
    r.frame(ImVec2(-1, -1), false);
    const document::Document& d = r.app.active->doc;
    EXPECT_EQ(g.OpenPopupStack.Size, 0) << c.label;
    EXPECT_FALSE(d.content.layers[1].scan.has_value()) << c.label;
    EXPECT_EQ(r.labels(), (std::vector<std::string>{c.label}));
    EXPECT_EQ(d.content.active, 1u);
    EXPECT_EQ(d.selected_ids, (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(r.st.scan_panel.contains(d.id)) << "the command closes the film-scan panel";
    const raster::Rgba16 after = d.content.layers[1].pixels()->get(3, 3);
    EXPECT_EQ(after != before, c.pixels_change) << c.label;
    // Without a conversion the sub-row goes.
    EXPECT_GE(r.st.row_hits[1].y1 + panels::FILM_ROW_H, r.st.row_hits[2].y0) << c.label;
  }
}

// A film-converted raw layer whose pixels were developed for other settings holds the bake back.
TEST(SidePanelFilmRow, BakeWaitsForTheRawDevelop) {
  const struct {
    bool raw, shown;
    bool current_key;  // the stored develop key is that of today's settings
    std::uint64_t key;
    bool pending;
  } cases[] = {
      {false, true, false, 7, false},                        // not a raw layer
      {true, true, false, document::NO_DEVELOP_KEY, false},  // never developed
      {true, true, true, 0, false},                          // developed for these settings
      {true, false, false, 7, false},                        // the conversion is hidden
      {true, true, false, 7, true},                          // developed for other settings
  };
  for (const auto& c : cases) {
    SidepanelRig r = film_rig();
    document::Document& d = r.app.active->doc;
    document::Layer& l = d.content.layers[1];
    l.scan_shown = c.shown;
    if (c.raw) {
      l.raw = document::RawSource{};
      l.raw->key = c.key;
      if (c.current_key)
        l.raw->key = raw::settings_key(l.raw->develop, l.raw->geometry, d.content.mode,
                                       d.content.space, 30, 20);
    }
    panels::set_active(d, 1);
    r.app.run_command(r.ui, command::Command::ScanBake);
    EXPECT_EQ(d.content.layers[1].scan.has_value(), c.pending) << c.key << " " << c.shown;
    EXPECT_EQ(r.labels().empty(), c.pending);
    EXPECT_EQ(!r.app.toasts.empty() &&
                  r.app.toasts.back().text == "Developing the negative… wait a moment.",
              c.pending);
  }
}

TEST(SidePanelGestures, NoDocumentDrawsTheEmptyPanel) {
  SidepanelRig r({}, 0);
  r.app.close_tab(0, true);
  r.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(r.app.active);
}

}  // namespace

namespace {

// The block's automatic height holds up to five rows whole: the list of 1 to 5 layers does not
// scroll.
TEST(SidePanelLayersBlock, TheAutomaticHeightFitsUpToFiveRows) {
  for (std::uint64_t n = 1; n <= 5; ++n) {
    std::vector<document::Layer> layers;
    for (std::uint64_t id = 1; id <= n; ++id)
      layers.push_back(sidepanel_pixel_layer(id, "layer " + std::to_string(id)));
    SidepanelRig r(std::move(layers), 0);
    r.body_unpadded = true;  // as the main window draws it, in its style
    theme::apply(ImGui::GetStyle());
    for (int i = 0; i < 3; ++i) r.frame(ImVec2(-1, -1), false);
    const ImGuiWindow* rows = nullptr;
    for (const ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("##layer-rows") != std::string_view::npos) rows = w;
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->ScrollMax.y, 0.0f) << n << " layers";
  }
}

}  // namespace

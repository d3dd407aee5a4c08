#include "panels/panels.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>

#include "headless_ui.hpp"

using panels::Panel;

TEST(PanelsLayout, EditorWithAllPanels) {
  const auto l = panels::layout({1600, 1000, true, false, false, true, 300});
  EXPECT_FALSE(l.library_shown);
  ASSERT_TRUE(l[Panel::Central]);
  const auto c = *l[Panel::Central];
  // 46 + 38 + 34 from the top, 26 + 300 from the bottom, 52 from the left, 312 from the right.
  EXPECT_FLOAT_EQ(c.x0, 52);
  EXPECT_FLOAT_EQ(c.y0, 118);
  EXPECT_FLOAT_EQ(c.x1, 1600 - 312);
  EXPECT_FLOAT_EQ(c.y1, 1000 - 26 - 300);
  EXPECT_FLOAT_EQ(l[Panel::Grade]->x0, 52);  // between palette and side panel
  EXPECT_EQ(l.styles[static_cast<int>(Panel::Side)].margin.l, 0);
  EXPECT_EQ(l.styles[static_cast<int>(Panel::Central)].fill,
            (std::array<std::uint8_t, 3>{38, 38, 38}));
}

TEST(PanelsLayout, NoDocumentForcesTheLibrary) {
  const auto l = panels::layout({1600, 1000, false, false, true, true, 300});
  EXPECT_TRUE(l.library_shown);
  EXPECT_FALSE(l[Panel::Palette]);
  EXPECT_FALSE(l[Panel::Grade]);
  ASSERT_TRUE(l[Panel::Side]);  // the library side panel, even when the editor's is hidden
  EXPECT_EQ(l.styles[static_cast<int>(Panel::Side)].margin.t, 10);
}

TEST(PanelsLayout, HiddenSidePanelKeepsGradeAndTabs) {
  const auto l = panels::layout({1600, 1000, true, false, true, true, 1000});
  EXPECT_FALSE(l[Panel::Side]);
  ASSERT_TRUE(l[Panel::Grade]);
  EXPECT_FLOAT_EQ(l[Panel::Grade]->height(), panels::GRADE_MAX_H);
  EXPECT_TRUE(l[Panel::Tabs]);
}

// A tall grading panel in a small window leaves the tab strip and some canvas above it: grown
// at a larger size, it covered its own header and the document tabs.
TEST(PanelsLayout, TheGradingPanelLeavesTheTabsAndSomeCanvas) {
  for (const float h : {700.0f, 800.0f, 1000.0f}) {
    const auto l = panels::layout({1100, h, true, false, false, true, panels::GRADE_MAX_H});
    ASSERT_TRUE(l[Panel::Grade] && l[Panel::Tabs] && l[Panel::Central]) << h;
    EXPECT_FLOAT_EQ(l[Panel::Tabs]->height(), panels::TABS_H) << h;
    EXPECT_GE(l[Panel::Central]->height(), panels::CENTRAL_MIN_H) << h;
    EXPECT_LE(l[Panel::Central]->y1, l[Panel::Grade]->y0) << h;
    EXPECT_GE(l[Panel::Grade]->height(), panels::GRADE_MIN_H) << h;
  }
  // Room enough: the height asked for.
  const auto big = panels::layout({1600, 1400, true, false, false, true, panels::GRADE_MAX_H});
  EXPECT_FLOAT_EQ(big[Panel::Grade]->height(), panels::GRADE_MAX_H);
}

TEST(PanelsRepaint, Delays) {
  using std::chrono::milliseconds;
  EXPECT_FALSE(panels::repaint_delay({}));
  EXPECT_EQ(panels::repaint_delay({true, false, true, true}), milliseconds(4));
  EXPECT_EQ(panels::repaint_delay({true, true, false, false}), milliseconds(100));
  EXPECT_EQ(panels::repaint_delay({false, false, true, true}), milliseconds(200));
  EXPECT_EQ(panels::repaint_delay({false, false, false, true}), milliseconds(250));
}

TEST(PanelsPass, CanvasRunsInTheCentralPanelHeadless) {
  testenv::HeadlessUi headless(1200, 800);
  ImGuiIO& io = ImGui::GetIO();

  auto img = raster::RgbaRaster::make(64, 32, raster::Rgba{0, 0, 1, 1});
  ASSERT_TRUE(img);
  canvas::Source doc;
  doc.size = {64, 32};
  doc.composite = &*img;
  doc.key = 1;
  canvas::State st;
  st.view.fit_requested = true;
  ui::MemoryTextures store;
  panels::Contents c;
  c.central = [&] { canvas::show(st, &doc, store); };
  // At least three frames, and more while the canvas's render is still on the device.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (int frame = 0;
       frame < 3 || (st.base.waiting() && std::chrono::steady_clock::now() < deadline); ++frame) {
    io.MousePos = ImVec2(600, 400);
    ImGui::NewFrame();
    panels::ui_pass({1200, 800, true, false, false, false}, c);
    ImGui::Render();
  }
  // Fitted: min((836 - 48) / 64, ...) is above 4, so 4.
  EXPECT_FLOAT_EQ(st.view.zoom, 4.0f);
  EXPECT_FLOAT_EQ(st.view.canvas_rect.x0, 52);
  EXPECT_FLOAT_EQ(st.view.canvas_rect.y0, 118);
  ASSERT_TRUE(st.pointer_image);
  const auto* tex = store.find("canvas");
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->width, 256u);
  EXPECT_EQ(tex->height, 128u);
  EXPECT_EQ(tex->rgba[2], 255);  // blue
  EXPECT_TRUE(store.find("checker"));
  // A wheel notch with Ctrl held zooms about the pointer.
  const float z = st.view.zoom;
  io.KeyCtrl = true;
  io.MouseWheel = 1.0f;
  ImGui::NewFrame();
  panels::ui_pass({1200, 800, true, false, false, false}, c);
  ImGui::Render();
  EXPECT_GT(st.view.zoom, z);
}

TEST(PanelsPass, CanvasShowsAMaskOrOneChannelInGray) {
  testenv::HeadlessUi headless(1200, 800);
  auto img = raster::RgbaRaster::make(64, 32, raster::Rgba{0.0f, 0.0f, 1.0f, 1.0f}).value();
  auto mask = raster::MaskRaster::make(64, 32, std::uint16_t{32768}).value();
  canvas::Source doc;
  doc.size = {64, 32};
  doc.composite = &img;
  doc.key = 1;
  canvas::State st;
  st.view.fit_requested = true;
  ui::MemoryTextures store;
  panels::Contents c;
  c.central = [&] { canvas::show(st, &doc, store); };
  // Frames until the canvas has its texture: on a device the render is picked up by a later
  // frame, never waited for. A generous deadline.
  auto frame = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    do {
      ImGui::NewFrame();
      panels::ui_pass({1200, 800, true, false, false, false}, c);
      ImGui::Render();
    } while (st.base.waiting() && std::chrono::steady_clock::now() < deadline);
    const auto* tex = store.find("canvas");
    EXPECT_TRUE(tex);
    return tex ? std::vector<std::uint8_t>(tex->rgba.begin(), tex->rgba.begin() + 4)
               : std::vector<std::uint8_t>{};
  };
  doc.mask = &mask;
  const auto m = frame();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_NEAR(m[0], 128, 1);
  EXPECT_EQ(m[0], m[1]);
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[3], 255);
  doc.mask = nullptr;
  doc.channel = 2;  // blue at full alpha: white
  EXPECT_EQ(frame(), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  doc.channel = 0;  // red: black
  EXPECT_EQ(frame(), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(st.base.renders(), 3u);
  // The pass's view record goes into the document for the next composition.
  document::ViewRecord rec;
  rec.shown_key = 9;
  canvas::write_view_record(rec, st.visible);
  EXPECT_TRUE(rec.visible);
  EXPECT_EQ(rec.visible_rect, (raster::Rect{0, 0, 64, 32}));
  EXPECT_FLOAT_EQ(rec.zoom, 4.0f);
  EXPECT_EQ(rec.shown_key, std::optional<std::uint64_t>(9));
}

// While no picture is ready the canvas keeps the last one where it was painted; panned wholly
// off the canvas it keeps none, or that picture would stay on screen through every pan, zoom and
// edit until the photo came back into view.
TEST(PanelsPass, NoKeptPictureOnceThePhotoIsPannedOffTheCanvas) {
  testenv::HeadlessUi headless(1200, 800);
  auto img = raster::RgbaRaster::make(64, 32, raster::Rgba{0.0f, 0.0f, 1.0f, 1.0f}).value();
  canvas::Source doc;
  doc.size = {64, 32};
  doc.composite = &img;
  doc.key = 1;
  canvas::State st;
  st.view.fit_requested = true;
  ui::MemoryTextures store;
  panels::Contents c;
  c.central = [&] { canvas::show(st, &doc, store); };
  const auto frame = [&] {
    ImGui::NewFrame();
    panels::ui_pass({1200, 800, true, false, false, false}, c);
    ImGui::Render();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  do frame();
  while (st.base.waiting() && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(st.base.texture() && st.last_base_rect);
  const ui::TextureId picture = st.base.texture()->id;
  // Draw commands of the last frame that show the picture's texture.
  const auto shown = [&] {
    int n = 0;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->WasActive)
        for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer)
          n += cmd.TextureId == picture && cmd.ElemCount > 0;
    return n;
  };
  // The composite is being made again: the kept picture stands in.
  doc.composite = nullptr;
  frame();
  EXPECT_GT(shown(), 0);
  // Panned past the canvas's left edge: nothing of it may show.
  st.view.pan.x -= 5000.0f;
  frame();
  EXPECT_FALSE(st.visible.visible);
  EXPECT_EQ(shown(), 0);
  // Back in view before a new picture is ready: none from before is drawn at an old place.
  st.view.pan.x += 5000.0f;
  frame();
  EXPECT_EQ(shown(), 0);
}

TEST(WindowButtons, IconGlyphsFlushAgainstTheRightEdge) {
  struct Case {
    bool maximized;
    char32_t middle;
    const char* middle_tip;
  };
  for (const Case c :
       {Case{false, U'\uE45E', "window.maximize"}, Case{true, U'\uE1CA', "window.restore"}}) {
    const auto b = panels::window_buttons(c.maximized);
    EXPECT_EQ(b[0].glyph, U'\uE32A');
    EXPECT_STREQ(b[0].tip_key, "window.minimize");
    EXPECT_EQ(b[1].glyph, c.middle);
    EXPECT_STREQ(b[1].tip_key, c.middle_tip);
    EXPECT_EQ(b[2].glyph, U'\uE4F6');
    EXPECT_STREQ(b[2].tip_key, "window.close");
    EXPECT_FALSE(b[0].warning || b[1].warning);
    EXPECT_TRUE(b[2].warning);
  }
  // A 1360-point window: the buttons take its last 138 points, full bar height.
  const float right = 1360, top = 0;
  EXPECT_FLOAT_EQ(panels::window_button_rect(0, right, top, panels::TITLE_H).x0, 1222);
  EXPECT_FLOAT_EQ(panels::window_button_rect(1, right, top, panels::TITLE_H).x0, 1268);
  const auto close = panels::window_button_rect(2, right, top, panels::TITLE_H);
  EXPECT_FLOAT_EQ(close.x0, 1314);
  EXPECT_FLOAT_EQ(close.x1, right);
  EXPECT_FLOAT_EQ(close.height(), panels::TITLE_H);
}

// Hand drags whose events all arrive between two frames, as a quick drag or a busy machine
// delivers them: each moves the picture by exactly the pointer's travel, whichever the
// direction and wherever the pointer was before.
TEST(PanelsPass, HandDragsPanByThePointersTravel) {
  testenv::HeadlessUi headless(1200, 800);
  ImGuiIO& io = ImGui::GetIO();
  canvas::Source doc;
  doc.size = {2000, 1000};  // at 3x far larger than the canvas: no edge is near
  canvas::State st;
  st.view.zoom = 3.0f;
  ui::MemoryTextures store;
  panels::Contents c;
  c.central = [&] { canvas::show(st, &doc, store, true); };
  ui::InputQueue q;
  const auto frame = [&] {
    q.feed(io);
    ImGui::NewFrame();
    panels::ui_pass({1200, 800, true, false, false, false}, c);
    ImGui::Render();
  };
  q.push(ui::InputEvent::motion(470, 450));
  for (int i = 0; i < 3; ++i) frame();

  struct Drag {
    canvas::Vec2 from, to;
  };
  // The central panel spans x 52..888, y 118..774.
  const Drag drags[] = {{{370, 450}, {570, 450}}, {{570, 450}, {370, 450}},
                        {{370, 450}, {570, 450}}, {{600, 300}, {400, 300}},
                        {{400, 300}, {600, 300}}, {{570, 450}, {370, 450}},
                        {{470, 300}, {470, 500}}, {{470, 500}, {470, 300}}};
  for (const Drag& d : drags) {
    const canvas::Vec2 before = st.view.pan;
    q.push(ui::InputEvent::motion(d.from.x, d.from.y));
    q.push(ui::InputEvent::button_at(0, true, d.from.x, d.from.y));
    q.push(ui::InputEvent::motion((d.from.x + d.to.x) / 2, (d.from.y + d.to.y) / 2));
    q.push(ui::InputEvent::motion(d.to.x, d.to.y));
    q.push(ui::InputEvent::button_at(0, false, d.to.x, d.to.y));
    for (int i = 0; i < 8; ++i) frame();
    ASSERT_TRUE(q.empty());
    EXPECT_FLOAT_EQ(st.view.pan.x - before.x, d.to.x - d.from.x) << d.from.x << " -> " << d.to.x;
    EXPECT_FLOAT_EQ(st.view.pan.y - before.y, d.to.y - d.from.y) << d.from.y << " -> " << d.to.y;
    // Moving the pointer without a button changes nothing.
    q.push(ui::InputEvent::motion(100, 700));
    frame();
  }
}

TEST(PanelsPass, PopupsOfABodyKeepTheToolkitsMargins) {
  // A body's own child starts flush with its margin; what it opens over the window (a tooltip,
  // a list) must not, or its text touches the frame and the list's last row is cut.
  testenv::HeadlessUi headless(1200, 800);
  const ImVec2 standard = ImGui::GetStyle().WindowPadding;
  ASSERT_GT(standard.y, 0.0f);
  ImGuiWindow* tip = nullptr;
  ImGuiWindow* list = nullptr;
  panels::Contents c;
  c.side_panel = [&] {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted("Moves the layer");
    tip = ImGui::GetCurrentWindow();
    ImGui::EndTooltip();
    if (!ImGui::IsPopupOpen("##list", ImGuiPopupFlags_AnyPopupId)) ImGui::OpenPopup("##list");
    if (ImGui::BeginPopup("##list")) {
      ImGui::Selectable("Offline");
      list = ImGui::GetCurrentWindow();
      ImGui::EndPopup();
    }
  };
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::NewFrame();
    panels::ui_pass({1200, 800, true, false, false, false}, c);
    ImGui::Render();
  }
  ASSERT_TRUE(tip);
  ASSERT_TRUE(list);
  EXPECT_EQ(tip->WindowPadding.x, standard.x);
  EXPECT_EQ(tip->WindowPadding.y, standard.y);
  EXPECT_EQ(list->WindowPadding.y, standard.y);
}

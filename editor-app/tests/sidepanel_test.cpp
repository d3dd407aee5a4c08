// Gestures on the side panel in a headless toolkit context: real frames with an injected pointer.
#include "sidepanel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "headless_ui.hpp"

namespace {

// The 30 by 20 size matches the canvas Rig makes, and the fill is one opaque 16-bit colour.
document::Layer pixel_layer(std::uint64_t id, std::string name) {
  document::Layer l;
  l.id = id;
  l.name = std::move(name);
  l.content = document::Pixels{raster::new_rgba16(30, 20, {20000, 40000, 60000, 65535})};
  return l;
}

// Keeps everything the panel works on alive between frames, since a gesture spans several. The
// toolkit context comes first, so it is made before the other members and destroyed after them.
struct Rig {
  testenv::HeadlessUi h{1280, 900};
  app::App app;
  panels::SideState st;
  app::Ui ui;
  ui::MemoryTextures tex;
  rawui::Sources raw;

  // active is an index into layers, which run from the bottom up; it is not a layer id.
  explicit Rig(std::vector<document::Layer> layers, std::uint64_t active) {
    document::DocumentContent c;
    c.width = 30;
    c.height = 20;
    // Read before layers is moved from below. The tests number their layers from 1, so three
    // layers make 4 the next free id.
    c.next_layer_id = layers.size() + 1;
    c.layers = std::move(layers);
    c.active = active;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
  }

  // Draws one whole frame with the given pointer. Positions such as row_hits are filled in by
  // drawing, so a test needs one frame, with the pointer outside the window, before it can aim.
  void frame(ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(312, 900));
    ImGui::Begin("##side", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    panels::SideContext c{app, st, ui, tex, raw};
    panels::side_panel(c);
    ImGui::End();
    ImGui::Render();
    if (!down) app.gesture_step_taken = false;  // as the logic pass does
  }
  // The pointer rests on the target for a frame before the press, then the button goes down, comes
  // up, and stays up for one more frame.
  void click(ImVec2 p) {
    frame(p, false);
    frame(p, true);
    frame(p, false);
    frame(p, false);
  }
  // Comparing the whole list shows both which step a gesture recorded and that it recorded no
  // others.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
};

// Index 2 makes "top", whose id is 3, the active layer.
Rig three_layers() {
  return Rig({pixel_layer(1, "bottom"), pixel_layer(2, "middle"), pixel_layer(3, "top")}, 2);
}

TEST(SidePanelGestures, RowsDrawTopFirstWithThumbnails) {
  Rig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  r.frame(ImVec2(-1, -1), false);
  ASSERT_EQ(r.st.row_hits.size(), 3u);
  // Rows run opposite to the layers: with three, row i shows layers[2 - i].
  EXPECT_EQ(r.st.row_hits[0].id, 3u);
  EXPECT_EQ(r.st.row_hits[2].id, 1u);
  EXPECT_NE(r.tex.find("doc-1/thumb-1"), nullptr);
  EXPECT_EQ(r.tex.find("doc-1/thumb-1")->width, 76u);
  EXPECT_EQ(r.tex.find("doc-1/thumb-1")->height, 50u);
}

TEST(SidePanelGestures, EyeClickHidesWithOneStep) {
  Rig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  // Copied rather than referenced, because the frames drawn by click fill row_hits again.
  const panels::LayerRowHit h = r.st.row_hits[1];  // the middle layer
  r.click(ImVec2(h.x0 + 16, (h.y0 + h.y1) / 2));
  EXPECT_FALSE(r.app.active->doc.content.layers[1].visible);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Visibility"}));
  EXPECT_EQ(r.app.active->doc.content.active, 2u);  // the eye does not select
}

TEST(SidePanelGestures, RowClickSelects) {
  Rig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  // The last row is the bottom layer, index 0 and id 1. Index 2 was active before, so the click
  // has a change to make.
  const panels::LayerRowHit h = r.st.row_hits[2];
  r.click(ImVec2(h.x1 - 10, (h.y0 + h.y1) / 2));
  EXPECT_EQ(r.app.active->doc.content.active, 0u);
  EXPECT_EQ(r.app.active->doc.selected_ids, (std::set<std::uint64_t>{1}));
  EXPECT_TRUE(r.labels().empty());
}

TEST(SidePanelGestures, OpacityDragIsOneStep) {
  Rig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  const auto o = r.st.opacity_row;
  // The ends of the track are taken 6 in from the row's sides, and the pointer runs 28 below its
  // top. The drag begins at the right end because the opacity starts at 1.
  const float x0 = o[0] + 6, x1 = o[2] - 6, y = o[1] + 28;
  r.frame(ImVec2(x1, y), false);
  r.frame(ImVec2(x1, y), true);
  // Six moves of a tenth of the track end at 1 - 0.6 = 0.4, the point where the button is then
  // released.
  for (int i = 1; i <= 6; ++i) r.frame(ImVec2(x1 - (x1 - x0) * 0.1f * i, y), true);
  r.frame(ImVec2(x0 + (x1 - x0) * 0.4f, y), false);
  r.frame(ImVec2(x0 + (x1 - x0) * 0.4f, y), false);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Opacity"}));
  EXPECT_NEAR(r.app.active->doc.content.layers[2].opacity, 0.4f, 0.02f);
  // A single undo has to reach 1.0: the recorded step must hold the state before the drag, not one
  // from partway along.
  document::undo(r.app.active->doc);
  EXPECT_EQ(r.app.active->doc.content.layers[2].opacity, 1.0f);
}

TEST(SidePanelGestures, DraggingTheTopRowBelowTheListMovesItToTheBottom) {
  Rig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  const panels::LayerRowHit top = r.st.row_hits[0], last = r.st.row_hits[2];
  const ImVec2 start(top.x1 - 10, (top.y0 + top.y1) / 2);
  r.frame(start, false);
  r.frame(start, true);
  // Eight equal moves carry the row from its middle to 5 below the last row's lower edge, and the
  // release happens at that same point.
  for (int i = 1; i <= 8; ++i)
    r.frame(ImVec2(start.x, start.y + (last.y1 + 5 - start.y) * static_cast<float>(i) / 8.0f),
            true);
  // Set while the button is held and cleared by the frame that sees it released; the move then
  // shows as id 3 at index 0.
  EXPECT_TRUE(r.st.dragged_layers.has_value());
  r.frame(ImVec2(start.x, last.y1 + 5), false);
  EXPECT_FALSE(r.st.dragged_layers.has_value());
  const auto& ls = r.app.active->doc.content.layers;
  EXPECT_EQ(ls[0].id, 3u);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Move layer"}));
}

TEST(SidePanelGestures, RawLayerShowsTheDevelopCard) {
  document::Layer raw = pixel_layer(1, "photo");
  // A default RawSource is enough for the panel to treat the layer as raw, though its content is
  // still plain pixels.
  raw.raw = document::RawSource{};
  Rig r({raw}, 0);
  r.frame(ImVec2(-1, -1), false);
  r.frame(ImVec2(-1, -1), false);
  EXPECT_TRUE(r.st.develop_card.shown);
  EXPECT_GT(r.st.develop_card.height, 100.0f);
  // The mask as edit target hides the card.
  r.app.active->doc.editing_mask = true;
  r.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(r.st.develop_card.shown);
}

TEST(SidePanelGestures, ClosingTheDocumentReleasesItsThumbnails) {
  Rig r = three_layers();
  r.frame(ImVec2(-1, -1), false);
  ASSERT_NE(r.tex.find("doc-1/thumb-3"), nullptr);
  r.app.close_tab(0, true);
  // The app is never handed the texture store or the panel state, so closing the tab alone cannot
  // free the thumbnails. The next panel frame does, on finding the document gone.
  r.frame(ImVec2(-1, -1), false);
  EXPECT_EQ(r.tex.find("doc-1/thumb-3"), nullptr);
  EXPECT_TRUE(r.st.thumbs.empty());
}

// The frame-time goal (4 ms at the 95th percentile for 20 layers) is measured by the side panel
// benchmark in the program's fonts; this keeps a generous bound against gross regressions, such
// as thumbnails rebuilt every frame, that holds on a loaded machine.
TEST(SidePanelFrames, TwentyLayersStayCheapOnceThumbnailsExist) {
  std::vector<document::Layer> ls;
  for (std::uint64_t i = 1; i <= 20; ++i) {
    ls.push_back(pixel_layer(i, "layer " + std::to_string(i)));
    // Every second layer also has a mask, so ten of the twenty rows carry one.
    if (i % 2 == 0) ls.back().mask = raster::new_mask(30, 20, 40000);
  }
  Rig r(std::move(ls), 19);
  r.frame(ImVec2(-1, -1), false);
  // Taken after the first frame has built the thumbnails. The same count after the hundred timed
  // frames proves that none of them uploaded this one again.
  const auto uploads = r.tex.find("doc-1/thumb-1")->uploads;
  std::vector<double> ms;
  for (int i = 0; i < 100; ++i) {
    // The time covers the whole toolkit frame, from NewFrame to Render, and not the panel's
    // drawing alone.
    const auto t0 = std::chrono::steady_clock::now();
    r.frame(ImVec2(-1, -1), false);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // Of 100 sorted times, index 95 leaves four slower ones above it, so up to four stray slow
  // frames cannot fail the test.
  const double p95 = ms[95];
  std::printf("side panel frame, 20 layers: p95 %.3f ms\n", p95);
  EXPECT_LT(p95, 40.0);
  EXPECT_EQ(r.tex.find("doc-1/thumb-1")->uploads, uploads);  // no rebuild without an edit
}

// Rig always opens a document, so the test closes it before the first frame; the panel never draws
// the one without layers.
TEST(SidePanelGestures, NoDocumentDrawsTheEmptyPanel) {
  Rig r({}, 0);
  r.app.close_tab(0, true);
  r.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(r.app.active);
}

}  // namespace

// The vectorscope: the sRGB decode table, the image of known pictures cell by cell, the sampling
// size, and the worker's job in the window's right column (started once per source, delivered
// into the "vectorscope" texture).
#include "panels/gradeui/scope.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <vector>

#include "adjust/grade.hpp"
#include "app/state.hpp"
#include "cpu_composite.hpp"
#include "headless_ui.hpp"
#include "panels/gradeui/column.hpp"
#include "panels/gradeui/mod.hpp"
#include "shell/textures.hpp"
#include "ui/widgets.hpp"

namespace {

using gradeui::SCOPE_SIZE;

std::vector<std::uint8_t> picture(std::initializer_list<std::array<std::uint8_t, 3>> pixels) {
  std::vector<std::uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), {p[0], p[1], p[2], 255});
  return out;
}

std::array<std::uint8_t, 4> at(const gradeui::ScopeImage& img, std::size_t x, std::size_t y) {
  const std::size_t i = (y * SCOPE_SIZE + x) * 4;
  return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

std::size_t counted(const gradeui::ScopeImage& img) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < img.size(); i += 4) n += img[i] != 0;
  return n;
}

TEST(SrgbTable, LinearBelowTheThresholdPowerAbove) {
  const auto& t = gradeui::srgb_to_linear_table();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_FLOAT_EQ(t[255], 1.0f);
  EXPECT_FLOAT_EQ(t[10], (10.0f / 255.0f) / 12.92f);
  EXPECT_NEAR(t[11], std::pow((11.0f / 255.0f + 0.055f) / 1.055f, 2.4f), 1e-7f);
}

TEST(VectorscopeImage, NeutralGreysFallIntoTheCentreCell) {
  struct Case {
    std::uint8_t grey;
    std::uint8_t shown;  // the cell's colour: full white from 0.2 up, else grey / 0.2
  };
  for (const Case c : {Case{200, 255}, Case{60, 255}, Case{40, 200}, Case{0, 0}}) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 50; ++i) px.insert(px.end(), {c.grey, c.grey, c.grey, 255});
    const auto img = gradeui::vectorscope_image(px);
    ASSERT_EQ(img.size(), SCOPE_SIZE * SCOPE_SIZE * 4u);
    EXPECT_EQ(counted(img), 1u) << int(c.grey);
    // The centre is the corner of four cells; a rounding error of a grey's Oklab a or b below
    // zero puts it into a cell left of or above the corner.
    std::array<std::uint8_t, 4> centre{};
    for (const std::size_t y : {79u, 80u})
      for (const std::size_t x : {79u, 80u})
        if (at(img, x, y)[3]) centre = at(img, x, y);
    EXPECT_EQ(centre[3], 255) << int(c.grey);
    // grey / 0.2 is a whole number of 255ths: the floor may land one below it.
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(centre[ch], c.shown, 1) << int(c.grey);
  }
}

TEST(VectorscopeImage, CellsByHueAndCountWithPremultipliedOpacity) {
  // Four reds and one green: the red cell is the fullest, the green one is dimmer by the
  // logarithm of its count and stored premultiplied.
  const auto img = gradeui::vectorscope_image(
      picture({{200, 40, 40}, {200, 40, 40}, {200, 40, 40}, {200, 40, 40}, {40, 160, 40}}));
  EXPECT_EQ(counted(img), 2u);
  const auto cell_of = [](std::array<std::uint8_t, 3> c) {
    const grade::Lch l = grade::oklch({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
    const float r = l.h * 3.14159265f / 180.0f;
    return std::array<std::size_t, 2>{
        static_cast<std::size_t>(std::floor((0.5f + 2.0f * l.chr * std::cos(r)) * 160.0f)),
        static_cast<std::size_t>(std::floor((0.5f - 2.0f * l.chr * std::sin(r)) * 160.0f))};
  };
  const auto red = cell_of({200, 40, 40}), green = cell_of({40, 160, 40});
  const auto r = at(img, red[0], red[1]), g = at(img, green[0], green[1]);
  EXPECT_EQ(r[3], 255);
  EXPECT_EQ(r[0], 255);      // the brightest channel goes to 255
  EXPECT_NEAR(r[1], 51, 1);  // 40 / 200 of the peak
  const auto alpha =
      static_cast<std::uint32_t>(std::floor(std::log(2.0f) / std::log(5.0f) * 255.0f));
  EXPECT_EQ(g[3], alpha);
  const std::uint32_t t = 255 * alpha + 128;
  EXPECT_EQ(g[1], (t + (t >> 8)) >> 8);  // green channel 255, premultiplied
  // The red lies right of the centre (hue near 30 degrees), the green left of it.
  EXPECT_GT(red[0], 80u);
  EXPECT_LT(green[0], 80u);
}

TEST(VectorscopeImage, ColoursBeyondTheEdgeAreLeftOut) {
  // Saturated blue has an Oklab b below -0.25: outside the image.
  EXPECT_EQ(counted(gradeui::vectorscope_image(picture({{0, 0, 255}}))), 0u);
  EXPECT_EQ(counted(gradeui::vectorscope_image({})), 0u);
}

TEST(VectorscopeSampling, LongerSideAtMost240) {
  struct Case {
    std::uint64_t w, h, sw, sh;
  };
  for (const Case c : {Case{6000, 4000, 240, 160}, Case{100, 50, 100, 50}, Case{10000, 10, 240, 1},
                       Case{0, 0, 1, 1}}) {
    const auto s = gradeui::scope_sample_size(c.w, c.h);
    EXPECT_EQ(s[0], c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(s[1], c.sh) << c.w << "x" << c.h;
  }
}

TEST(VectorscopeJob, OneJobPerSourceDeliveredIntoTheTexture) {
  testenv::HeadlessUi h(400, 400);
  app::App app;
  app::Ui ui;
  document::DocumentContent c;
  c.width = 24;
  c.height = 16;
  document::Layer px;
  px.id = 1;
  px.content = document::Pixels{raster::new_rgba16(24, 16, {60000, 10000, 10000, 65535})};
  c.layers.push_back(std::move(px));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app.add_document(std::move(od));
  std::vector<std::string> started;
  std::vector<std::function<void()>> bodies;
  app.hooks.spawn = [&](std::string name, std::function<void()> body) {
    started.push_back(name);
    bodies.push_back(std::move(body));
    return true;
  };
  app.hooks.composite = testenv::cpu_composite;
  ui::MemoryTextures textures;
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::Begin("##scope");
    gradeui::vectorscope(app, ui, adjust::Grade{}, 200.0f, &textures);
    ImGui::End();
    ImGui::Render();
  };
  frame();
  ASSERT_EQ(started, std::vector<std::string>{"vectorscope"});
  frame();  // the job is in flight: no second one
  EXPECT_EQ(started.size(), 1u);
  bodies[0]();
  bodies.clear();
  frame();  // delivered
  const auto* tex = textures.find("vectorscope");
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, SCOPE_SIZE);
  EXPECT_EQ(tex->opts.filter, ui::Filter::Linear);
  // One red cell: a single opaque pixel with red at 255.
  std::size_t shown = 0;
  for (std::size_t i = 3; i < tex->rgba.size(); i += 4)
    if (tex->rgba[i]) {
      ++shown;
      EXPECT_EQ(tex->rgba[i - 3], 255);
    }
  EXPECT_EQ(shown, 1u);
  frame();  // the same source: nothing more to do
  EXPECT_EQ(started.size(), 1u);
  // Painting changes the source: a new job.
  auto& pixels = std::get<document::Pixels>(app.active->doc.content.layers[0].content).raster;
  pixels = raster::new_rgba16(24, 16, {10000, 60000, 10000, 65535});
  document::refresh_reduced(app.active->doc);
  frame();
  EXPECT_EQ(started.size(), 2u);
  // A worker that ends without an answer empties the slot; the next frame asks again.
  bodies.clear();
  frame();
  EXPECT_EQ(started.size(), 3u);
  // Too small a side: nothing drawn or computed.
  gradeui::state(app).scope = gradeui::ScopeState{};
  started.clear();
  ImGui::NewFrame();
  ImGui::Begin("##scope");
  gradeui::vectorscope(app, ui, adjust::Grade{}, 69.0f, &textures);
  ImGui::End();
  ImGui::Render();
  EXPECT_TRUE(started.empty());
}

// The mix column does not scroll: at every height its scope is drawn at, the skin slider's bar
// lies inside it (the scope took 14 points too many and cut the bar off at the window's default
// size).
TEST(GradeMixColumn, TheSlidersFitUnderTheScope) {
  testenv::HeadlessUi h(400, 800);
  app::App app;
  app::Ui ui;
  app.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  ui::MemoryTextures textures;
  for (const float height : {200.0f, 240.0f, 280.0f, 330.0f, 400.0f}) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({400, 800});
    ImGui::Begin("##grade", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("##mix", ImVec2(240, height), false, ImGuiWindowFlags_NoScrollbar);
    const float bottom = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y;
    adjust::Grade g;
    gradeui::mix_column(240.0f, g, app, ui, &textures);
    EXPECT_LE(GImGui->CurrentWindow->DC.CursorMaxPos.y, bottom + 0.5f) << height;
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
  }
}

// The scope's rings, lines, target boxes and letters take their shape from the font atlas's
// alpha, which a premultiplied blend does not apply to the colour: none of them is drawn under
// it (the letters came out as solid grey blocks).
TEST(VectorscopeOverlay, NothingShapedByTheAtlasIsDrawnPremultiplied) {
  testenv::HeadlessUi h(400, 400);
  app::App app;
  app::Ui ui;
  app.hooks.spawn = [](std::string, std::function<void()>) { return false; };
  ImGui::NewFrame();
  ImGui::Begin("##scope");
  gradeui::vectorscope(app, ui, adjust::Grade{}, 200.0f, nullptr);
  const ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::End();
  ImGui::Render();
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  bool premultiplied = false;
  std::size_t shaped = 0, drawn = 0;
  for (const ImDrawCmd& cmd : dl->CmdBuffer) {
    if (cmd.UserCallback) {
      premultiplied = cmd.UserCallback == shell::premultiplied_blend;
      continue;
    }
    for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
      const ImVec2 uv = dl->VtxBuffer[dl->IdxBuffer[i]].uv;
      ++drawn;
      if (premultiplied && cmd.TextureId == ImGui::GetIO().Fonts->TexID &&
          (uv.x != white.x || uv.y != white.y))
        ++shaped;
    }
  }
  EXPECT_GT(drawn, 0u);
  EXPECT_EQ(shaped, 0u);
}

}  // namespace

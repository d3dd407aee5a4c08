// The adjustment editor in a real window (OpenGL interface renderer): its Film, Light and Color
// groups show their moved sliders' accent fills, and its levels and curves groups their plots,
// read back from the screen at the top of the editor and scrolled to its end. Under a virtual X
// server when one is given (DISPLAY), else in SDL's offscreen window. The probe reads frames back
// until the picture shows what it expects or a generous deadline passes, so a loaded machine only
// makes it slower.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/mod.hpp"
#include "app/state.hpp"
#include "cpu_composite.hpp"
#include "panels/adjeditor.hpp"
#include "shell/shell.hpp"
#include "test_env.hpp"
#include "window_probe.hpp"

namespace {

constexpr auto DEADLINE = std::chrono::minutes(10);

bool is(const std::uint8_t* p, int r, int g, int b, int tol) {
  return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

struct View {
  int accent_bands = 0;  // runs of rows holding a slider's accent fill, apart from each other
  int plot = 0;          // the levels and curves plots' dark ground
  int grid = 0;          // the curves plot's quarter lines
};

// Counts the editor's column (the left `width` pixels) of a read-back frame.
View count(const std::vector<std::uint8_t>& rgb, int w, int h, int width) {
  View v;
  int last_accent_row = -100;
  for (int y = 0; y < h; ++y) {
    int accent = 0;
    for (int x = 0; x < std::min(w, width); ++x) {
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      accent += is(p, 240, 166, 58, 8);
      v.plot += is(p, 30, 30, 30, 0);
      v.grid += is(p, 51, 51, 51, 0);
    }
    if (accent >= 10) {
      if (y - last_accent_row > 12) ++v.accent_bands;
      last_accent_row = y;
    }
  }
  return v;
}

// The editor alone in a window of its own, on an adjustment layer whose film strength, exposure
// and saturation are moved off their resting values.
class EditorProbe final : public testenv::ReadBackProbe {
 public:
  EditorProbe(View& top, View& bottom) : top_(top), bottom_(bottom) {
    document::DocumentContent c;
    c.width = 30;
    c.height = 20;
    document::Layer base;
    base.id = 1;
    base.content = document::Pixels{raster::new_rgba16(30, 20, {20000, 40000, 60000, 65535})};
    c.layers.push_back(std::move(base));
    document::Layer adj;
    adj.id = 2;
    adjust::Adjustments a;
    a.film.stock = 0;
    a.film.strength = 0.5f;
    a.exposure = 1.5f;
    a.saturation = 40.0f;
    adj.content = a;
    c.layers.push_back(std::move(adj));
    c.next_layer_id = 3;
    c.active = 1;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app_.settings.lang = settings::Lang::En;
    app_.add_document(std::move(od));
    app_.hooks.spawn = [](std::string, std::function<void()> body) {
      body();
      return true;
    };
    app_.hooks.composite = testenv::cpu_composite;
  }

 private:
  void draw(shell::Frame&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(WIDTH, ImGui::GetIO().DisplaySize.y));
    ImGui::Begin("##editor", nullptr, ImGuiWindowFlags_NoDecoration);
    if (scrolled_) ImGui::SetScrollY(ImGui::GetScrollMaxY());
    adjust::Adjustments working =
        std::get<adjust::Adjustments>(app_.active->doc.content.layers[1].content);
    panels::adjustment_editor(app_, ui_, working, false);
    ImGui::End();
  }
  bool shown(std::vector<std::uint8_t> rgb, int w, int h) override {
    const View v = count(rgb, w, h, static_cast<int>(WIDTH));
    if (!scrolled_) {
      top_ = v;
      // The top holds the film strength's and the exposure's fills at least.
      if (v.accent_bands >= 2) {
        scrolled_ = true;
        scrolled_at_ = frames();
      }
      return false;
    }
    if (frames() <= scrolled_at_ + 2) return false;
    bottom_ = v;
    return v.plot >= 20000 && v.grid >= 300;
  }

  static constexpr float WIDTH = 320;
  View& top_;
  View& bottom_;
  app::App app_;
  app::Ui ui_;
  int scrolled_at_ = 0;
  bool scrolled_ = false;
};

TEST(AdjustmentEditorWindow, GroupsReachTheScreen) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  View top, bottom;
  const auto r = testenv::run_until_closed(
      testenv::probe_options(
          shell::Renderer::OpenGL,
          [&](shell::CreationContext&) { return std::make_unique<EditorProbe>(top, bottom); }),
      DEADLINE);
  ASSERT_TRUE(r) << r.error().diagnostic;
  // Film strength, exposure and saturation: three fills, whichever view each was seen in (a fill
  // in both views counts twice, so this asks for at least the two at the top and one more).
  EXPECT_GE(top.accent_bands, 2) << "the film and light sliders' fills";
  EXPECT_GE(top.accent_bands + bottom.accent_bands, 3) << "the color slider's fill";
  EXPECT_GE(bottom.plot, 20000) << "the levels and curves plots";
  EXPECT_GE(bottom.grid, 300) << "the curves plot's quarter lines";
}

}  // namespace

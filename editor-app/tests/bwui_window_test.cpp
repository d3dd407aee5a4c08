// The black-and-white panel in a real window (OpenGL interface renderer): the mixer's hue curve
// and the zone strip reach the screen, and so does the zone map over a photo. Under a virtual X
// server when one is given (DISPLAY), else in SDL's offscreen window. The probe reads frames back
// until the picture shows what it expects or a generous deadline passes, so a loaded machine only
// makes it slower.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>

#include "app/mod.hpp"
#include "app/state.hpp"
#include "panels/bwui/maps.hpp"
#include "panels/bwui/mod.hpp"
#include "shell/shell.hpp"
#include "test_env.hpp"
#include "ui/widgets.hpp"
#include "window_probe.hpp"

namespace {

constexpr auto DEADLINE = std::chrono::minutes(10);

struct Counts {
  int green = 0;   // the hue strip under the green family, a few pixels wide
  int zone_v = 0;  // zone V's main row, middle grey
  int curve = 0;   // the curve's light stroke
};

bool near(const std::uint8_t* p, ui::Color c, int tol) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(static_cast<int>(p[i]) - static_cast<int>(c[i])) > tol) return false;
  return true;
}

Counts count(const std::vector<std::uint8_t>& rgb) {
  Counts c;
  const ui::Color green = ui::hue_color(142.0f);
  const std::uint8_t mid = bwui::zone_gray(50.0f);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const std::uint8_t* p = &rgb[i];
    c.green += near(p, green, 6);
    c.zone_v += near(p, {mid, mid, mid, 255}, 1);
    c.curve += near(p, {230, 230, 230, 255}, 12);
  }
  return c;
}

// The panel alone in a window of its own, with a black-and-white develop.
class BwProbe final : public testenv::ReadBackProbe {
 public:
  explicit BwProbe(Counts& got) : got_(got) {
    app_.settings.lang = settings::Lang::En;
    develop_.bw = bw::kind_settings(bw::BwKind::Classic);
  }

 private:
  void draw(shell::Frame&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, ImGui::GetIO().DisplaySize.y));
    ImGui::Begin("##bw", nullptr, ImGuiWindowFlags_NoDecoration);
    bwui::panel(app_, develop_, false);
    ImGui::End();
  }
  bool shown(std::vector<std::uint8_t> rgb, int, int) override {
    got_ = count(rgb);
    return got_.green >= 20 && got_.zone_v >= 200 && got_.curve >= 100;
  }

  Counts& got_;
  app::App app_;
  develop::Develop develop_;
};

TEST(BwPanelWindow, MixerCurveAndZoneStripReachTheScreen) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  Counts got;
  const auto r = testenv::run_until_closed(
      testenv::probe_options(
          shell::Renderer::OpenGL,
          [&](shell::CreationContext&) { return std::make_unique<BwProbe>(got); }),
      DEADLINE);
  ASSERT_TRUE(r) << r.error().diagnostic;
  EXPECT_GE(got.green, 20) << "the hue strip under the curve";
  EXPECT_GE(got.zone_v, 200) << "zone V's middle grey";
  EXPECT_GE(got.curve, 100) << "the curve's stroke";
}

// The zone map over a photo whose left half is black and right half white, drawn four times
// enlarged at the window's corner, with zone X picked out (the panel's hovered zone).
struct ZoneCounts {
  int black = 0, accent = 0, white = 0;
};

class ZoneMapProbe final : public testenv::ReadBackProbe {
 public:
  explicit ZoneMapProbe(ZoneCounts& got) : got_(got) {
    document::DocumentContent c;
    c.width = 64;
    c.height = 32;
    document::Layer l;
    l.id = 1;
    raster::Rgba16Raster r = raster::new_rgba16(64, 32, {0, 0, 0, 65535});
    for (std::uint64_t y = 0; y < 32; ++y)
      for (std::uint64_t x = 32; x < 64; ++x)
        r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {65535, 65535,
                                                                                  65535, 65535};
    l.content = document::Pixels{std::move(r)};
    // The map shows on a developed raw layer only: these pixels stand for its development.
    l.raw = document::RawSource{};
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    app::OpenDocument od;
    od.doc = document::make_document(1, "zones", std::move(c));
    app_.add_document(std::move(od));
    bwui::state(app_).show_zones = true;
  }

 private:
  void draw(shell::Frame& frame) override {
    const auto now = static_cast<std::uint64_t>(ImGui::GetFrameCount());
    // The white half lies in zone X: the panel's hover picks it out, the black half stays grey.
    bwui::state(app_).hover_zone = bwui::BwZoneHover{true, 10, now};
    bwui::draw_maps(app_, cache_, frame.textures, ImGui::GetForegroundDrawList(),
                    {0.0f, 0.0f, 256.0f, 128.0f}, 0.0f, 0.0f, 4.0f, std::nullopt, now);
  }
  bool shown(std::vector<std::uint8_t> rgb, int w, int h) override {
    ZoneCounts c;
    for (int y = 0; y < std::min(h, 128); ++y)
      for (int x = 0; x < std::min(w, 256); ++x) {
        // The read-back's rows run from the bottom of the window up.
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(h - 1 - y) * w + x) * 3];
        c.black += near(p, {0, 0, 0, 255}, 1) && x < 128;
        c.accent += near(p, ui::ACCENT, 2) && x >= 128;
        c.white += near(p, {255, 255, 255, 255}, 1);
      }
    got_ = c;
    return got_.black >= 128 * 120 && got_.accent >= 128 * 120;
  }

  ZoneCounts& got_;
  app::App app_;
  bwui::MapsCache cache_;
};

TEST(BwPanelWindow, ZoneMapReachesTheScreen) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  ZoneCounts got;
  const auto r = testenv::run_until_closed(
      testenv::probe_options(
          shell::Renderer::OpenGL,
          [&](shell::CreationContext&) { return std::make_unique<ZoneMapProbe>(got); }),
      DEADLINE);
  ASSERT_TRUE(r) << r.error().diagnostic;
  EXPECT_GE(got.black, 128 * 120) << "zone 0's grey on the black half";
  EXPECT_GE(got.accent, 128 * 120) << "the picked-out zone on the white half";
  EXPECT_EQ(got.white, 0) << "zone X is picked out, so no plain white";
}

}  // namespace

// Screenshots of the side panel in a real window (OpenGL interface renderer): a three-layer
// document and a raw layer, checked at known points; and the raw panel's lens chooser searched
// by typing. Under a virtual X server when one is given
// (DISPLAY), else in SDL's offscreen window. Each probe reads frames back until the picture shows
// what it expects or a generous deadline passes, so a loaded machine only makes it slower.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "app/mod.hpp"
#include "lensprofile/mod.hpp"
#include "panels/panels.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/sidepanel.hpp"
#include "shell/shell.hpp"
#include "test_env.hpp"
#include "window_probe.hpp"

namespace {

using Rgb = std::array<int, 3>;
constexpr auto DEADLINE = std::chrono::minutes(10);

struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // bottom row first
  Rgb at(float px, float py) const {
    const int x = static_cast<int>(px), y = height - 1 - static_cast<int>(py);
    if (!(px >= 0) || !(py >= 0) || x >= width || y < 0) return {-1000, -1000, -1000};
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool near(const Rgb& got, const Rgb& want, int tol) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tol) return false;
  return true;
}

// What the probe knows of the frame it drew, for the checks.
struct Drawn {
  panels::Layout layout;
  std::vector<panels::LayerRowHit> rows;
  bool histogram = false;
};
using Ready = std::function<bool(const Shot&, const Drawn&)>;

// The side panel of an App of its own, laid out as the program lays out its panels.
class SideProbe final : public testenv::ReadBackProbe {
 public:
  SideProbe(std::vector<document::Layer> layers, std::uint64_t active, Shot& shot, Ready ready,
            bool scan_panel)
      : shot_(shot), ready_(std::move(ready)) {
    document::DocumentContent c;
    c.width = 30;
    c.height = 20;
    c.next_layer_id = layers.size() + 1;
    c.layers = std::move(layers);
    c.active = active;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app_.settings.lang = settings::Lang::En;
    app_.add_document(std::move(od));
    if (scan_panel) st_.scan_panel.insert(app_.active->doc.id);
  }

 private:
  void draw(shell::Frame& frame) override {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    // No view is composed here: the worker counts the CPU composite.
    if (const auto ms =
            histogram_.frame(&app_.active->doc, std::nullopt, std::nullopt, false, st_.histogram))
      ui_.repaint_after(*ms);
    panels::Contents contents;
    contents.side_panel = [&] {
      panels::SideContext c{app_, st_, ui_, *frame.textures, raw_};
      panels::side_panel(c);
    };
    drawn_.layout = panels::ui_pass({size.x, size.y, true, false, false, false}, contents);
    drawn_.rows = st_.row_hits;
    drawn_.histogram = st_.histogram.has_value();
  }
  bool shown(std::vector<std::uint8_t> rgb, int width, int height) override {
    shot_ = {width, height, std::move(rgb)};
    return ready_(shot_, drawn_);
  }

  Shot& shot_;
  Ready ready_;
  app::App app_;
  app::Ui ui_;
  panels::SideState st_;
  panels::HistogramProducer histogram_;
  rawui::Sources raw_;
  Drawn drawn_;
};

bool take(std::vector<document::Layer> layers, std::uint64_t active, Shot& shot, Ready ready,
          bool scan_panel = false) {
  auto o = testenv::probe_options(shell::Renderer::OpenGL, [&](shell::CreationContext&) {
    return std::make_unique<SideProbe>(std::move(layers), active, shot, std::move(ready),
                                       scan_panel);
  });
  const auto r = testenv::run_until_closed(std::move(o), DEADLINE);
  if (!r) ADD_FAILURE() << "the window did not start: " << r.error().diagnostic;
  return r.has_value() && !shot.rgb.empty();
}

document::Layer pixel_layer(std::uint64_t id, std::string name) {
  document::Layer l;
  l.id = id;
  l.name = std::move(name);
  // Mid blue-green, far from every fill of the panel and clipping nowhere.
  l.content = document::Pixels{raster::new_rgba16(30, 20, {20000, 40000, 60000, 65535})};
  return l;
}

// The points every check reads, from what the frame drew.
struct Points {
  Rgb histogram_corner, header, active_row, other_row, thumb_centre;
};
Points points(const Shot& s, const Drawn& d) {
  const canvas::Rect side = *d.layout[panels::Panel::Side];
  Points p{};
  p.histogram_corner = s.at(side.x0 + 14 + 7, side.y0 + 10 + 7);
  const auto& top = d.rows.front();
  const auto& bottom = d.rows.back();
  p.active_row = s.at(top.x1 - 10, top.y0 + 10);
  p.other_row = s.at(bottom.x1 - 10, bottom.y0 + 10);
  const float h = side.y1 - side.y0;
  const float block_top =
      side.y1 - panels::layers_block_height(false, 0, 3, panels::layers_max_height(h));
  p.header = s.at(side.x1 - 60, block_top + 12 + 3);
  p.thumb_centre = s.at(top.x0 + 32 + 19, top.y0 + 6 + 19);
  return p;
}

TEST(SidePanelWindow, ThreeLayerDocument) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  Shot shot;
  Points got{};
  const auto ready = [&](const Shot& s, const Drawn& d) {
    if (d.rows.size() != 3 || !d.histogram || !d.layout[panels::Panel::Side]) return false;
    got = points(s, d);
    // The thumbnail arrives once the layers list made it.
    return near(got.thumb_centre, {78, 156, 233}, 6) && near(got.histogram_corner, {85, 85, 85}, 2);
  };
  ASSERT_TRUE(take({pixel_layer(1, "bottom"), pixel_layer(2, "middle"), pixel_layer(3, "top")}, 2,
                   shot, ready));
  // DEBUG_SHOT=file.ppm keeps the frame for a look by eye.
  if (const char* out = std::getenv("DEBUG_SHOT")) {
    FILE* f = std::fopen(out, "wb");
    std::fprintf(f, "P6 %d %d 255\n", shot.width, shot.height);
    for (int y = shot.height - 1; y >= 0; --y)
      std::fwrite(&shot.rgb[y * shot.width * 3], 1, shot.width * 3, f);
    std::fclose(f);
  }
  EXPECT_TRUE(near(got.thumb_centre, {78, 156, 233}, 6))
      << got.thumb_centre[0] << "," << got.thumb_centre[1] << "," << got.thumb_centre[2];
  EXPECT_TRUE(near(got.histogram_corner, {85, 85, 85}, 2)) << "no channel clips";
  EXPECT_TRUE(near(got.active_row, {60, 60, 60}, 2)) << "the active row is filled";
  EXPECT_TRUE(near(got.other_row, {38, 38, 38}, 2)) << "the others show the block";
  EXPECT_TRUE(near(got.header, {43, 43, 43}, 2)) << "the block header";
}

TEST(SidePanelWindow, RawLayerShowsItsDevelopCardAndBadge) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  document::Layer raw = pixel_layer(1, "photo");
  raw.raw = document::RawSource{};
  raw.raw->name = "photo.dng";
  Shot shot;
  Rgb card{}, badge{};
  const auto ready = [&](const Shot& s, const Drawn& d) {
    if (d.rows.size() != 1 || !d.layout[panels::Panel::Side]) return false;
    const canvas::Rect side = *d.layout[panels::Panel::Side];
    card = s.at(side.x0 + 14 + 4, side.y0 + 10 + 92 + 6 + 60);
    const auto& row = d.rows.front();
    const float pbx = row.x0 + 32 + 38, pby = row.y0 + 6 + 38;  // the picture's bottom-right
    badge = s.at(pbx + 2 - 15, pby + 2 - 8);
    return near(card, {39, 39, 39}, 2) && badge[0] < 70 && badge[1] < 70 && badge[2] < 70;
  };
  ASSERT_TRUE(take({raw}, 0, shot, ready));
  EXPECT_TRUE(near(card, {39, 39, 39}, 2)) << card[0] << "," << card[1] << "," << card[2];
  EXPECT_LT(badge[2], 70) << "the RAW badge darkens the picture's corner";
}

TEST(SidePanelWindow, AdjustmentLayerShowsItsEditor) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  document::Layer adj;
  adj.id = 2;
  adj.name = "Adjustment";
  adj.content = adjust::Adjustments{};
  Shot shot;
  int knobs = 0;
  // The editor's sliders: a knob (208,208,208) on a groove (58,58,58) at zero, the middle of the
  // bar. Without the editor the card holds no slider at all.
  const auto ready = [&](const Shot& s, const Drawn& d) {
    if (!d.layout[panels::Panel::Side]) return false;
    const canvas::Rect side = *d.layout[panels::Panel::Side];
    knobs = 0;
    for (float y = side.y0; y < side.y1; y += 1)
      for (float x = side.x0; x < side.x1; x += 1)
        if (near(s.at(x, y), {208, 208, 208}, 2) && near(s.at(x + 20, y), {58, 58, 58}, 2) &&
            near(s.at(x - 20, y), {58, 58, 58}, 2)) {
          ++knobs;
          break;
        }
    return knobs >= 3;
  };
  ASSERT_TRUE(take({pixel_layer(1, "photo"), adj}, 1, shot, ready));
  EXPECT_GE(knobs, 3) << "the adjustment editor's sliders are drawn";
}

TEST(SidePanelWindow, FilmConvertedLayerShowsItsCurrentSubRow) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  document::Layer negative = pixel_layer(2, "negative");
  negative.scan = scan::Scan{};
  Shot shot;
  Rgb sub{}, row{};
  int accent = 0;
  // With the film-scan panel open the sub-row, not the layer's row, is filled as current, and its
  // label is drawn in the accent colour.
  const auto ready = [&](const Shot& s, const Drawn& d) {
    if (d.rows.size() != 2 || !d.layout[panels::Panel::Side]) return false;
    const auto &top = d.rows[0], &below = d.rows[1];
    const float mid = (top.y1 + below.y0) / 2;
    sub = s.at(top.x1 - 10, mid);
    row = s.at(top.x1 - 10, top.y0 + 10);
    accent = 0;
    for (float y = mid - 8; y <= mid + 8; y += 1)
      for (float x = top.x0 + 64; x < top.x0 + 200; x += 1)
        accent += near(s.at(x, y), {240, 166, 58}, 30);
    return near(sub, {60, 60, 60}, 2) && near(row, {38, 38, 38}, 2) && accent > 10;
  };
  ASSERT_TRUE(take({pixel_layer(1, "plain"), negative}, 1, shot, ready, true));
  EXPECT_TRUE(near(sub, {60, 60, 60}, 2)) << sub[0] << "," << sub[1] << "," << sub[2];
  EXPECT_TRUE(near(row, {38, 38, 38}, 2)) << row[0] << "," << row[1] << "," << row[2];
  EXPECT_GT(accent, 10) << "the label is drawn in the accent colour";
}

// The lens chooser alone in a real window. What is typed goes to its search field at once (no
// widget has the focus), and the list shows only the lenses that match; the chosen lens's row is
// drawn selected, in magenta here so that the shot can find it.
class LensProbe final : public testenv::ReadBackProbe {
 public:
  using LensReady = std::function<bool(const Shot&, const std::string& search)>;
  LensProbe(std::string typed, std::uint64_t lens_id, Shot& shot, LensReady ready)
      : ReadBackProbe(8),
        typed_(std::move(typed)),
        lens_id_(lens_id),
        shot_(shot),
        ready_(std::move(ready)) {}

 private:
  void draw(shell::Frame&) override {
    // Typed once the field has taken the focus.
    if (frames() == 4) ImGui::GetIO().AddInputCharactersUTF8(typed_.c_str());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("lens-probe", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(255, 0, 255, 255));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
    rawui::lens_search(search_, text::Lang::En, nullptr, lens_id_);
    ImGui::PopStyleColor(3);
    ImGui::End();
  }
  bool shown(std::vector<std::uint8_t> rgb, int width, int height) override {
    shot_ = {width, height, std::move(rgb)};
    return ready_(shot_, search_);
  }

  std::string typed_;
  std::uint64_t lens_id_;
  Shot& shot_;
  LensReady ready_;
  std::string search_;
};

std::size_t magenta_pixels(const Shot& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < s.rgb.size(); i += 3)
    n += s.rgb[i] >= 250 && s.rgb[i + 1] <= 5 && s.rgb[i + 2] >= 250;
  return n;
}

bool take_lens(std::string typed, std::uint64_t lens_id, Shot& shot, LensProbe::LensReady ready) {
  auto o = testenv::probe_options(shell::Renderer::OpenGL, [&](shell::CreationContext&) {
    return std::make_unique<LensProbe>(std::move(typed), lens_id, shot, std::move(ready));
  });
  const auto r = testenv::run_until_closed(std::move(o), DEADLINE);
  if (!r) ADD_FAILURE() << "the window did not start: " << r.error().diagnostic;
  return r.has_value() && !shot.rgb.empty();
}

TEST(LensChooserWindow, TypedWordsFilterTheList) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  const auto& index = lensprofile::lens_index();
  const auto found = rawui::lens_matches(index, "ef 50", rawui::LENS_ROWS);
  ASSERT_FALSE(found.empty()) << "the database has a Canon EF 50mm";
  const std::uint64_t chosen =
      lensprofile::lens_id(lensprofile::database().lenses[index[found.front()].lens]);
  const struct {
    const char* typed;
    bool listed;
  } cases[] = {
      {"50 EF", true},       // the chosen lens stays in the list, drawn selected
      {"EF 50 zzz", false},  // a word no lens has: the list is empty
  };
  for (const auto& c : cases) {
    Shot shot;
    std::string search;
    std::size_t selected = 0;
    ASSERT_TRUE(take_lens(c.typed, chosen, shot, [&](const Shot& s, const std::string& text) {
      search = text;
      selected = magenta_pixels(s);
      return text == c.typed && (selected > 0) == c.listed;
    }));
    EXPECT_EQ(search, c.typed) << "the typing reached the search field";
    if (c.listed)
      EXPECT_GT(selected, 100u) << c.typed;
    else
      EXPECT_EQ(selected, 0u) << c.typed;
  }
}

}  // namespace

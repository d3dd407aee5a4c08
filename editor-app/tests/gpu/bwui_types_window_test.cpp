// The black-and-white types on a real photo in a real window: the Canon CR2 is opened, given a
// black-and-white develop, and the panel's type grid is shown. The eleven previews are developed
// on the GPU by the "black and white types" thread and must replace the dark placeholders on
// the screen. The probe polls read-backs with a generous deadline; KEEP_SHOT=path keeps the last
// one as a PPM picture.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "../window_probe.hpp"
#include "app/mod.hpp"
#include "app/state.hpp"
#include "files/openfile.hpp"
#include "files/rawopen.hpp"
#include "job.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/bwui/types.hpp"
#include "shell/shell.hpp"
#include "test_env.hpp"
#include "ui/widgets.hpp"

namespace {

constexpr auto DEADLINE = std::chrono::seconds(300);
const char* const CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

// Pixels of the placeholders' dark fill, and grey pixels that are neither that fill nor the
// window's flat backgrounds (the previews are untoned black and white).
struct Counts {
  int dark = 0;
  int greys = 0;
};

Counts count(const std::vector<std::uint8_t>& rgb, int w, int panel_w) {
  Counts c;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (static_cast<int>((i / 3) % static_cast<std::size_t>(w)) >= panel_w) continue;
    const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    if (r == 30 && g == 30 && b == 30) ++c.dark;
    const bool grey = std::abs(r - g) <= 1 && std::abs(g - b) <= 1;
    if (grey && (r < 20 || r > 60) && r < 220) ++c.greys;
  }
  return c;
}

struct Photo {
  document::RawSource source;
  std::shared_ptr<const raw::Decoded> decoded;
  std::uint64_t width = 0, height = 0;
};

class TypesProbe final : public testenv::ReadBackProbe {
 public:
  TypesProbe(const Photo& p, Counts& got, int& textures)
      : photo_(p), got_(got), textures_(textures) {
    app_.settings.lang = settings::Lang::En;
    bwui::state(app_).show_types = true;
    develop_ = p.source.develop;
  }

 private:
  void draw(shell::Frame& frame) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(PANEL_W, ImGui::GetIO().DisplaySize.y));
    ImGui::Begin("##bw", nullptr, ImGuiWindowFlags_NoDecoration);
    bwui::TypesInput in;
    in.source = &photo_.source;
    in.decoded = photo_.decoded;
    in.raster_width = photo_.width;
    in.raster_height = photo_.height;
    in.textures = frame.textures;
    bwui::panel(app_, develop_, false, &in);
    ImGui::End();
    if (bwui::state(app_).types)
      textures_ = static_cast<int>(bwui::state(app_).types->textures.size());
  }
  bool shown(std::vector<std::uint8_t> rgb, int w, int h) override {
    if (!placeholders_) {
      // The first frame read back shows the placeholders, unless the previews came before it (a
      // loaded machine draws its first frames slowly): then there is none to compare with.
      placeholders_ = textures_ == 0 ? count(rgb, w, PANEL_W).dark : 0;
      if (*placeholders_ > 0) return false;
    }
    got_ = count(rgb, w, PANEL_W);
    const bool replaced = *placeholders_ == 0 || got_.dark < *placeholders_ / 2;
    const bool done = textures_ == 11 && replaced && got_.greys > 20000;
    if (done || frames() % 20 == 0)
      if (const char* keep = std::getenv("KEEP_SHOT")) {
        std::ofstream f(keep, std::ios::binary);
        f << "P6\n" << w << " " << h << "\n255\n";
        // The read-back starts at the bottom row.
        const std::size_t row = static_cast<std::size_t>(w) * 3;
        for (int y = h - 1; y >= 0; --y)
          f.write(reinterpret_cast<const char*>(rgb.data() + static_cast<std::size_t>(y) * row),
                  static_cast<std::streamsize>(row));
      }
    return done;
  }

  static constexpr int PANEL_W = 340;
  const Photo& photo_;
  Counts& got_;
  int& textures_;
  app::App app_;
  develop::Develop develop_;
  std::optional<int> placeholders_;
};

TEST(BwTypesWindow, TheCanonPhotoShowsInElevenTypes) {
  if (!std::filesystem::exists(CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  openjob::OpenJob job;
  job.path = CR2_PATH;
  job.file_name = "IMG_5952.CR2";
  job.layer_name = "Background";
  job.job = job::make_job();
  auto r = rawopen::open_raw(job, 2560, openfile::flatten_on_gpu);
  ASSERT_TRUE(std::holds_alternative<openjob::Raw>(r));
  const auto& hand = std::get<openjob::Raw>(r).handover;
  ASSERT_TRUE(hand && hand->decode.decoded);
  Photo photo;
  const document::Layer& layer = hand->doc.layers.front();
  photo.source = *layer.raw;
  photo.source.develop.bw = bw::kind_settings(bw::BwKind::Portrait);
  photo.decoded = hand->decode.decoded;
  photo.width = layer.pixels()->width();
  photo.height = layer.pixels()->height();

  Counts got;
  int textures = 0;
  const auto run = testenv::run_until_closed(
      testenv::probe_options(shell::Renderer::OpenGL,
                             [&](shell::CreationContext&) {
                               return std::make_unique<TypesProbe>(photo, got, textures);
                             }),
      DEADLINE);
  ASSERT_TRUE(run) << run.error().diagnostic;
  EXPECT_EQ(textures, 11) << "the eleven previews as textures";
  EXPECT_GT(got.greys, 20000) << "the photo's greys in the grid";
}

}  // namespace

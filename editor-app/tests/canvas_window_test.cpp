// Screenshots of the canvas in an offscreen window: the pictures really reach the screen.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app.hpp"
#include "canvas.hpp"
#include "panels.hpp"
#include "raster_sample_image.hpp"
#include "shell.hpp"
#include "test_env.hpp"

namespace {

using std::chrono::milliseconds;

bool offscreen_video() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  SDL_Quit();
  return true;
}

using Rgb = std::array<int, 3>;

// One picture shown through the panels and the canvas; the frame read back after it settles.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // bottom row first
  canvas::State state;
  Rgb at(canvas::Vec2 p) const {
    const int x = static_cast<int>(p.x), y = height - 1 - static_cast<int>(p.y);
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Screen point of an image point (the centre of its pixel).
  canvas::Vec2 screen_of(canvas::Vec2 q, canvas::Size size) const {
    const auto tl = canvas::image_top_left(state.view, size);
    return canvas::image_to_screen(tl, state.view.zoom, {q.x + 0.5f, q.y + 0.5f});
  }
};

class CanvasProbe final : public shell::Application {
 public:
  CanvasProbe(const raster::RgbaRaster& img, bool fit, Shot& shot) : img_(img), fit_(fit), shot_(shot) {}
  void ui(shell::Frame& frame) override {
    if (!store_) store_ = std::make_unique<ui::GlTextures>();
    ++frames_;
    canvas::Source doc{{img_.width(), img_.height()}, &img_, img_.content_key()};
    if (frames_ == 1) {
      shot_.state.view.fit_requested = fit_;
      shot_.state.view.zoom = 1.0f;
    }
    shot_.state.view.pixels_per_point = 1.0f;
    panels::Contents c;
    c.central = [&] { canvas::show(shot_.state, &doc, *store_); };
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    panels::ui_pass({size.x, size.y, true, false, false, false}, c);
    if (frames_ >= 4) frame.close();
    else shell::request_repaint();  // nothing else wakes the loop
  }
  void rendered() override {
    if (frames_ == 3) shot_.rgb = shell::read_back_rgb(shot_.width, shot_.height);
  }
  void on_exit() override { store_.reset(); }

 private:
  const raster::RgbaRaster& img_;
  bool fit_;
  Shot& shot_;
  int frames_ = 0;
  std::unique_ptr<ui::GlTextures> store_;
};

bool take(const raster::RgbaRaster& img, bool fit, Shot& shot) {
  testenv::TempDir tmp;
  shell::Options o;
  o.window = app::window_desc(testenv::env_of({}));
  o.app_name = "verdalux";
  o.create = [&](shell::CreationContext&) -> std::unique_ptr<shell::Application> {
    return std::make_unique<CanvasProbe>(img, fit, shot);
  };
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 150 && !finished; ++i) std::this_thread::sleep_for(milliseconds(100));
    if (!finished) shell::request_close();
  });
  const auto r = shell::run(std::move(o));
  finished = true;
  watchdog.join();
  return r.has_value() && !shot.rgb.empty();
}

void expect_near(const Rgb& got, const Rgb& want, int tol, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

}  // namespace

TEST(CanvasWindow, OpaquePictureAtOneHundredPercent) {
  if (!offscreen_video()) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  // Left half red, right half blue, one white pixel at (40, 10).
  auto img = raster::RgbaRaster::make(64, 48, raster::Rgba{1, 0, 0, 1});
  ASSERT_TRUE(img);
  auto tile = img->tile_mut(0);
  for (std::uint64_t y = 0; y < 48; ++y)
    for (std::uint64_t x = 32; x < 64; ++x) tile[(y << 8) | x] = raster::Rgba{0, 0, 1, 1};
  tile[(10 << 8) | 40] = raster::Rgba{1, 1, 1, 1};
  Shot shot;
  ASSERT_TRUE(take(*img, false, shot));
  const canvas::Size size{64, 48};
  EXPECT_FLOAT_EQ(shot.state.view.zoom, 1.0f);
  expect_near(shot.at(shot.screen_of({10, 20}, size)), {255, 0, 0}, 1, "red");
  expect_near(shot.at(shot.screen_of({50, 20}, size)), {0, 0, 255}, 1, "blue");
  expect_near(shot.at(shot.screen_of({40, 10}, size)), {255, 255, 255}, 1, "white pixel");
  expect_near(shot.at(shot.screen_of({41, 10}, size)), {0, 0, 255}, 1, "its neighbour");
}

TEST(CanvasWindow, TransparentPictureShowsTheCheckerboard) {
  if (!offscreen_video()) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  auto img = raster::RgbaRaster::make(64, 48, raster::Rgba{0, 0, 0, 0});
  ASSERT_TRUE(img);
  Shot shot;
  ASSERT_TRUE(take(*img, false, shot));
  const canvas::Size size{64, 48};
  // Squares of 8 points anchored at the image's corner: light grey first, then near white.
  expect_near(shot.at(shot.screen_of({3, 3}, size)), {204, 204, 204}, 1, "first square");
  expect_near(shot.at(shot.screen_of({11, 3}, size)), {242, 242, 242}, 1, "second square");
  expect_near(shot.at(shot.screen_of({11, 11}, size)), {204, 204, 204}, 1, "diagonal square");
}

TEST(CanvasWindow, SamplePictureFitted) {
  if (!offscreen_video()) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  const raster::RgbaRaster img = raster::sample_picture();
  Shot shot;
  ASSERT_TRUE(take(img, true, shot));
  const canvas::Size size{img.width(), img.height()};
  EXPECT_LT(shot.state.view.zoom, 1.0f);
  // Sky near the top, water near the bottom, as the picture paints them.
  for (const auto q : {canvas::Vec2{1800, 150}, canvas::Vec2{600, 400}, canvas::Vec2{1800, 2250},
                       canvas::Vec2{3000, 2100}}) {
    const auto px = raster::sample_pixel(static_cast<std::uint64_t>(q.x), static_cast<std::uint64_t>(q.y));
    const Rgb want{static_cast<int>(px[0] * 255 + 0.5f), static_cast<int>(px[1] * 255 + 0.5f),
                   static_cast<int>(px[2] * 255 + 0.5f)};
    expect_near(shot.at(shot.screen_of(q, size)), want, 12, "sample picture");
  }
}

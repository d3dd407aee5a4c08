// Screenshots of the canvas in a real window: the pictures really reach the screen. Under a
// virtual X server when one is given (DISPLAY), else in SDL's offscreen window.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/mod.hpp"
#include "canvas.hpp"
#include "document/build.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "panels.hpp"
#include "raster/flatten.hpp"
#include "raster/sample_image.hpp"
#include "shell.hpp"
#include "test_env.hpp"

namespace {

using std::chrono::milliseconds;

bool video_ready() {
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  SDL_Quit();
  return true;
}

using Rgb = std::array<int, 3>;

// The frame read back after the picture settled, with the view it was drawn with.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // bottom row first
  canvas::CanvasView view;
  canvas::Size size;
  Rgb at(canvas::Vec2 p) const {
    const int x = static_cast<int>(p.x), y = height - 1 - static_cast<int>(p.y);
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Screen point of an image point (the centre of its pixel).
  canvas::Vec2 screen_of(canvas::Vec2 q) const {
    const auto tl = canvas::image_top_left(view, size);
    return canvas::image_to_screen(tl, view.zoom, {q.x + 0.5f, q.y + 0.5f});
  }
  // Colour of image pixel (x, y).
  Rgb pixel(float x, float y) const { return at(screen_of({x, y})); }
};

// Closes the window after the frame that is read back.
constexpr int SHOT_FRAME = 4;

// A document shown through the panels and the canvas.
class CanvasProbe final : public shell::Application {
 public:
  CanvasProbe(document::Document& doc, bool fit, Shot& shot) : doc_(doc), fit_(fit), shot_(shot) {}
  void ui(shell::Frame& frame) override {
    if (!store_) store_ = std::make_unique<ui::GlTextures>();
    ++frames_;
    image_.refresh(doc_);
    canvas::Source src;
    src.size = {doc_.content.width, doc_.content.height};
    src.composite = &*image_.composite;
    src.key = image_.generation;
    if (frames_ == 1) {
      state_.view.fit_requested = fit_;
      state_.view.zoom = 1.0f;
    }
    state_.view.pixels_per_point = 1.0f;
    panels::Contents c;
    c.central = [&] { canvas::show(state_, &src, *store_); };
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    panels::ui_pass({size.x, size.y, true, false, false, false}, c);
    shot_.view = state_.view;
    shot_.size = src.size;
    if (frames_ > SHOT_FRAME) frame.close();
    else shell::request_repaint();  // nothing else wakes the loop
  }
  void rendered() override {
    if (frames_ == SHOT_FRAME) shot_.rgb = shell::read_back_rgb(shot_.width, shot_.height);
  }
  void on_exit() override { store_.reset(); }

 private:
  document::Document& doc_;
  bool fit_;
  Shot& shot_;
  int frames_ = 0;
  canvas::State state_;
  canvas::ViewImage image_;
  std::unique_ptr<ui::GlTextures> store_;
};

// The real program's window content, read back once it settled: from SHOT_FRAME on, every frame
// is read back until `settled` holds for it (the program composes its view over several frames).
class AppProbe final : public shell::Application {
 public:
  AppProbe(std::unique_ptr<shell::Application> inner, Shot& shot, std::function<bool(const Shot&)> settled)
      : inner_(std::move(inner)), shot_(shot), settled_(std::move(settled)) {}
  void logic(shell::Frame& f) override { inner_->logic(f); }
  void ui(shell::Frame& f) override {
    inner_->ui(f);
    ++frames_;
    if (done_) f.close();
    else shell::request_repaint();
  }
  void rendered() override {
    inner_->rendered();
    if (frames_ < SHOT_FRAME || done_) return;
    shot_.rgb = shell::read_back_rgb(shot_.width, shot_.height);
    done_ = settled_(shot_);
  }
  void save(store::Store& s) override { inner_->save(s); }
  void on_exit() override { inner_->on_exit(); }
  std::array<float, 4> clear_color() const override { return inner_->clear_color(); }

 private:
  std::unique_ptr<shell::Application> inner_;
  Shot& shot_;
  std::function<bool(const Shot&)> settled_;
  int frames_ = 0;
  bool done_ = false;
};

bool run_window(const std::function<std::unique_ptr<shell::Application>(shell::CreationContext&)>& make, Shot& shot) {
  shell::Options o;
  o.window = app::window_desc(testenv::env_of({}));
  o.app_name = "verdalux";
  o.create = make;
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(milliseconds(100));
    if (!finished) shell::request_close();
  });
  const auto r = shell::run(std::move(o));
  finished = true;
  watchdog.join();
  return r.has_value() && !shot.rgb.empty();
}

bool take(document::Document& doc, bool fit, Shot& shot) {
  return run_window([&](shell::CreationContext&) { return std::make_unique<CanvasProbe>(doc, fit, shot); }, shot);
}

document::Document document_of(document::DocumentContent c) {
  document::Document d;
  d.id = 1;
  d.content = std::move(c);
  return d;
}

document::Document document_of(const raster::RgbaRaster& img) {
  return document_of(document::from_single_layer(raster::to_rgba16(img), "picture"));
}

// Columns [x0, x1) of a one-tile raster set to `value`.
template <class R>
void fill_columns(R& r, std::uint64_t x0, std::uint64_t x1, const typename R::Elem& value) {
  auto tile = r.tile_mut(0);
  for (std::uint64_t y = 0; y < r.height(); ++y)
    for (std::uint64_t x = x0; x < x1; ++x) tile[(y << 8) | x] = value;
}

void expect_near(const Rgb& got, const Rgb& want, int tol, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

}  // namespace

TEST(CanvasWindow, PngFixtureAtOneHundredPercent) {
  if (!video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  // Left half orange, right half blue, one white pixel at (40, 10), written as a PNG file and
  // opened the way files are.
  auto img = raster::RgbaRaster::make(64, 48, raster::Rgba{200 / 255.0f, 40 / 255.0f, 10 / 255.0f, 1});
  ASSERT_TRUE(img);
  fill_columns(*img, 32, 64, raster::Rgba{10 / 255.0f, 90 / 255.0f, 220 / 255.0f, 1});
  img->tile_mut(0)[(10 << 8) | 40] = raster::Rgba{1, 1, 1, 1};
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(io::encode_image(*img, nullptr, io::RasterFormat::Png, 0, std::nullopt, {1, 1, 1}, std::nullopt,
                               false, png));
  testenv::TempDir tmp;
  const auto path = tmp.path / "fixture.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
  auto decoded = io::decode_image(path);
  ASSERT_TRUE(decoded);
  auto doc = document_of(io::document_from_decoded(std::move(*decoded), "fixture", false));
  Shot shot;
  ASSERT_TRUE(take(doc, false, shot));
  EXPECT_FLOAT_EQ(shot.view.zoom, 1.0f);
  expect_near(shot.pixel(10, 20), {200, 40, 10}, 1, "orange");
  expect_near(shot.pixel(50, 20), {10, 90, 220}, 1, "blue");
  expect_near(shot.pixel(40, 10), {255, 255, 255}, 1, "white pixel");
  expect_near(shot.pixel(41, 10), {10, 90, 220}, 1, "its neighbour");
  expect_near(shot.pixel(31, 47), {200, 40, 10}, 1, "bottom row");
}

TEST(CanvasWindow, TransparentPictureShowsTheCheckerboard) {
  if (!video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  // Transparent on the left, white at half opacity on the right.
  auto img = raster::RgbaRaster::make(64, 48, raster::Rgba{0, 0, 0, 0});
  ASSERT_TRUE(img);
  fill_columns(*img, 32, 64, raster::Rgba{1, 1, 1, 0.5f});
  auto doc = document_of(*img);
  Shot shot;
  ASSERT_TRUE(take(doc, false, shot));
  // Squares of 8 points anchored at the image's corner: light grey first, then near white.
  expect_near(shot.pixel(3, 3), {204, 204, 204}, 1, "first square");
  expect_near(shot.pixel(11, 3), {242, 242, 242}, 1, "second square");
  expect_near(shot.pixel(11, 11), {204, 204, 204}, 1, "diagonal square");
  // Half-transparent white lies halfway between white and the square under it.
  expect_near(shot.pixel(35, 3), {230, 230, 230}, 2, "white at half opacity");
  expect_near(shot.pixel(43, 3), {249, 249, 249}, 2, "white at half opacity on the light square");
}

TEST(CanvasWindow, TwoLayersShowTheirComposite) {
  if (!video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  // Red below, blue at half opacity over the right half only.
  document::DocumentContent c = document::from_single_layer(raster::new_rgba16(64, 48, {65535, 0, 0, 65535}), "red");
  auto blue = raster::new_rgba16(64, 48, {0, 0, 0, 0});
  fill_columns(blue, 32, 64, raster::Rgba16{0, 0, 65535, 65535});
  document::Layer top;
  top.id = 2;
  top.content = document::Pixels{std::move(blue)};
  top.opacity = 0.5f;
  c.layers.push_back(std::move(top));
  c.next_layer_id = 3;
  auto doc = document_of(std::move(c));
  Shot shot;
  ASSERT_TRUE(take(doc, false, shot));
  expect_near(shot.pixel(10, 20), {255, 0, 0}, 1, "red alone");
  expect_near(shot.pixel(50, 20), {128, 0, 128}, 2, "blue over red at half opacity");
}

TEST(CanvasWindow, SampleFromTheCommandLine) {
  if (!video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  testenv::TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_STATE_HOME");
  Shot shot;
  // Settled once the picture covers the canvas's centre: the checkerboard's grays are gone there.
  const auto central = [](const Shot& s) {
    return panels::layout({static_cast<float>(s.width), static_cast<float>(s.height), true, false, false, false});
  };
  const auto settled = [&](const Shot& s) {
    const auto layout = central(s);
    if (!layout[panels::Panel::Central]) return true;
    const Rgb c = s.at(layout[panels::Panel::Central]->centre());
    return !(c[0] == c[1] && c[1] == c[2] && (c[0] == 204 || c[0] == 242));
  };
  ASSERT_TRUE(run_window(
      [&](shell::CreationContext& cc) {
        return std::make_unique<AppProbe>(app::make_application(cc, false, {"--sample"}), shot, settled);
      },
      shot));
  // Where the program put the picture: fitted into the central panel of the layout.
  const auto layout = central(shot);
  ASSERT_TRUE(layout[panels::Panel::Central]);
  shot.view.canvas_rect = *layout[panels::Panel::Central];
  shot.size = {raster::SAMPLE_WIDTH, raster::SAMPLE_HEIGHT};
  shot.view.pixels_per_point = 1.0f;
  canvas::apply_fit(shot.view, shot.size);
  // Sky near the top, water near the bottom, as the picture paints them.
  for (const auto q : {canvas::Vec2{1800, 150}, canvas::Vec2{600, 400}, canvas::Vec2{1800, 2250},
                       canvas::Vec2{3000, 2100}}) {
    const auto px = raster::sample_pixel(static_cast<std::uint64_t>(q.x), static_cast<std::uint64_t>(q.y));
    const Rgb want{static_cast<int>(px[0] * 255 + 0.5f), static_cast<int>(px[1] * 255 + 0.5f),
                   static_cast<int>(px[2] * 255 + 0.5f)};
    expect_near(shot.pixel(q.x, q.y), want, 12, "sample picture");
  }
}

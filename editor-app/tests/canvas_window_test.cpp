// Screenshots of the canvas in a real window: the pictures really reach the screen, drawn by each
// of the two interface renderers. Under a virtual X server when one is given (DISPLAY), else in
// SDL's offscreen window (OpenGL only). Each probe reads the frame back until it shows what the
// test expects or a generous deadline passes, so a loaded machine only makes it slower.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "app/mod.hpp"
#include "canvas/canvas.hpp"
#include "document/build.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "panels/panels.hpp"
#include "panels/window.hpp"
#include "raster/flatten.hpp"
#include "raster/sample_image.hpp"
#include "shell/shell.hpp"
#include "test_env.hpp"
#include "window_probe.hpp"

namespace {

using std::chrono::milliseconds;

// The Vulkan renderer needs a window system that presents (X under xvfb-run), and a device.
bool renderer_ready(shell::Renderer r, std::string& why) {
  if (!testenv::video_ready()) {
    why = std::string("no video: ") + SDL_GetError();
    return false;
  }
  if (r == shell::Renderer::Vulkan && !std::getenv("DISPLAY")) {
    why = "the Vulkan renderer needs a display";
    return false;
  }
  return true;
}

class CanvasWindow : public testing::TestWithParam<shell::Renderer> {
 protected:
  void SetUp() override {
    std::string why;
    if (!renderer_ready(GetParam(), why)) GTEST_SKIP() << why;
  }
};

using Rgb = std::array<int, 3>;

// The frame read back after the picture settled, with the view it was drawn with.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // bottom row first
  canvas::CanvasView view;
  canvas::Size size;
  Rgb at(canvas::Vec2 p) const {
    const int x = static_cast<int>(p.x), y = height - 1 - static_cast<int>(p.y);
    if (!(p.x >= 0) || !(p.y >= 0) || x >= width || y < 0)
      return {-1000, -1000, -1000};  // off the frame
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

// Frames are read back from this one on (ImGui lays new windows out over the first two).
constexpr int FIRST_SHOT_FRAME = 3;
// How long a probe waits for the picture it expects.
constexpr auto DEADLINE = std::chrono::minutes(10);

// Whether a read-back frame shows what a test waits for.
using Ready = std::function<bool(const Shot&)>;

// Reads the frames back into `shot` until `ready` holds (any frame, without one).
testenv::FrameReader shot_reader(Shot& shot, Ready ready) {
  return {FIRST_SHOT_FRAME,
          [&shot, ready = std::move(ready)](std::vector<std::uint8_t> rgb, int width, int height) {
            shot.rgb = std::move(rgb);
            shot.width = width;
            shot.height = height;
            return !ready || ready(shot);
          }};
}

// A document shown through the panels and the canvas.
class CanvasProbe final : public shell::Application {
 public:
  CanvasProbe(document::Document& doc, bool fit, Shot& shot, Ready ready,
              std::uint8_t clip_view = gpu::screen::CLIP_NONE)
      : doc_(doc), fit_(fit), shot_(shot), reader_(shot_reader(shot, std::move(ready))) {
    state_.flags.adjust = clip_view;
  }
  void ui(shell::Frame& frame) override {
    reader_.ui_start();
    image_.refresh(doc_);
    canvas::Source src;
    src.size = {doc_.content.width, doc_.content.height};
    src.composite = &*image_.composite;
    src.key = image_.generation;
    if (reader_.frames() == 1) {
      state_.view.fit_requested = fit_;
      state_.view.zoom = 1.0f;
    }
    state_.view.pixels_per_point = 1.0f;
    panels::Contents c;
    c.central = [&] { canvas::show(state_, &src, *frame.textures); };
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    panels::ui_pass({size.x, size.y, true, false, false, false}, c);
    shot_.view = state_.view;
    shot_.size = src.size;
    reader_.ui_end(frame);
  }
  void rendered() override { reader_.rendered(); }

 private:
  document::Document& doc_;
  bool fit_;
  Shot& shot_;
  testenv::FrameReader reader_;
  canvas::State state_;
  canvas::ViewImage image_;
};

// The real program's window content, read back once it shows what is expected.
class AppProbe final : public shell::Application {
 public:
  AppProbe(std::unique_ptr<shell::Application> inner, Shot& shot, Ready ready)
      : inner_(std::move(inner)), reader_(shot_reader(shot, std::move(ready))) {}
  bool before_frame() override { return inner_->before_frame(); }
  void logic(shell::Frame& f) override { inner_->logic(f); }
  void ui(shell::Frame& f) override {
    reader_.ui_start();
    inner_->ui(f);
    reader_.ui_end(f);
  }
  void rendered() override {
    inner_->rendered();
    reader_.rendered();
  }
  void save(store::Store& s) override { inner_->save(s); }
  void on_exit() override { inner_->on_exit(); }
  std::array<float, 4> clear_color() const override { return inner_->clear_color(); }

 private:
  std::unique_ptr<shell::Application> inner_;
  testenv::FrameReader reader_;
};

bool run_window(
    shell::Renderer renderer,
    const std::function<std::unique_ptr<shell::Application>(shell::CreationContext&)>& make,
    Shot& shot) {
  const auto r = testenv::run_until_closed(testenv::probe_options(renderer, make), DEADLINE);
  if (!r) ADD_FAILURE() << "the window did not start: " << r.error().diagnostic;
  return r.has_value() && !shot.rgb.empty();
}

bool take(shell::Renderer renderer, document::Document& doc, bool fit, Shot& shot, Ready ready,
          std::uint8_t clip_view = gpu::screen::CLIP_NONE) {
  return run_window(
      renderer,
      [&](shell::CreationContext&) {
        return std::make_unique<CanvasProbe>(doc, fit, shot, std::move(ready), clip_view);
      },
      shot);
}

bool near(const Rgb& got, const Rgb& want, int tol) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tol) return false;
  return true;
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

TEST_P(CanvasWindow, PngFixtureAtOneHundredPercent) {
  // Left half orange, right half blue, one white pixel at (40, 10), written as a PNG file and
  // opened the way files are.
  auto img =
      raster::RgbaRaster::make(64, 48, raster::Rgba{200 / 255.0f, 40 / 255.0f, 10 / 255.0f, 1});
  ASSERT_TRUE(img);
  fill_columns(*img, 32, 64, raster::Rgba{10 / 255.0f, 90 / 255.0f, 220 / 255.0f, 1});
  img->tile_mut(0)[(10 << 8) | 40] = raster::Rgba{1, 1, 1, 1};
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(io::encode_image(*img, nullptr, io::RasterFormat::Png, 0, std::nullopt, {1, 1, 1},
                               std::nullopt, false, png));
  testenv::TempDir tmp;
  const auto path = tmp.path / "fixture.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto decoded = io::decode_image(path);
  ASSERT_TRUE(decoded);
  auto doc = document_of(io::document_from_decoded(std::move(*decoded), "fixture", false));
  Shot shot;
  ASSERT_TRUE(take(GetParam(), doc, false, shot, [](const Shot& s) {
    return near(s.pixel(40, 10), {255, 255, 255}, 1) && near(s.pixel(10, 20), {200, 40, 10}, 1);
  }));
  EXPECT_FLOAT_EQ(shot.view.zoom, 1.0f);
  expect_near(shot.pixel(10, 20), {200, 40, 10}, 1, "orange");
  expect_near(shot.pixel(50, 20), {10, 90, 220}, 1, "blue");
  expect_near(shot.pixel(40, 10), {255, 255, 255}, 1, "white pixel");
  expect_near(shot.pixel(41, 10), {10, 90, 220}, 1, "its neighbour");
  expect_near(shot.pixel(31, 47), {200, 40, 10}, 1, "bottom row");
}

TEST_P(CanvasWindow, TransparentPictureShowsTheCheckerboard) {
  // Transparent on the left, white at half opacity on the right.
  auto img = raster::RgbaRaster::make(64, 48, raster::Rgba{0, 0, 0, 0});
  ASSERT_TRUE(img);
  fill_columns(*img, 32, 64, raster::Rgba{1, 1, 1, 0.5f});
  auto doc = document_of(*img);
  Shot shot;
  ASSERT_TRUE(take(GetParam(), doc, false, shot, [](const Shot& s) {
    return near(s.pixel(3, 3), {204, 204, 204}, 1) && near(s.pixel(35, 3), {230, 230, 230}, 2);
  }));
  // Squares of 8 points anchored at the image's corner: light grey first, then near white.
  expect_near(shot.pixel(3, 3), {204, 204, 204}, 1, "first square");
  expect_near(shot.pixel(11, 3), {242, 242, 242}, 1, "second square");
  expect_near(shot.pixel(11, 11), {204, 204, 204}, 1, "diagonal square");
  // Half-transparent white lies halfway between white and the square under it.
  expect_near(shot.pixel(35, 3), {230, 230, 230}, 2, "white at half opacity");
  expect_near(shot.pixel(43, 3), {249, 249, 249}, 2, "white at half opacity on the light square");
}

TEST_P(CanvasWindow, TwoLayersShowTheirComposite) {
  // Red below, blue at half opacity over the right half only.
  document::DocumentContent c =
      document::from_single_layer(raster::new_rgba16(64, 48, {65535, 0, 0, 65535}), "red");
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
  ASSERT_TRUE(take(GetParam(), doc, false, shot, [](const Shot& s) {
    return near(s.pixel(10, 20), {255, 0, 0}, 1) && near(s.pixel(50, 20), {128, 0, 128}, 2);
  }));
  expect_near(shot.pixel(10, 20), {255, 0, 0}, 1, "red alone");
  expect_near(shot.pixel(50, 20), {128, 0, 128}, 2, "blue over red at half opacity");
}

namespace {
// Image points of the sample picture checked on screen: sky near the top, water near the bottom.
constexpr std::array<canvas::Vec2, 4> SAMPLE_POINTS = {
    canvas::Vec2{1800, 150}, canvas::Vec2{600, 400}, canvas::Vec2{1800, 2250},
    canvas::Vec2{3000, 2100}};
constexpr int SAMPLE_TOLERANCE = 12;

Rgb sample_rgb(canvas::Vec2 q) {
  const auto px =
      raster::sample_pixel(static_cast<std::uint64_t>(q.x), static_cast<std::uint64_t>(q.y));
  return {static_cast<int>(px[0] * 255 + 0.5f), static_cast<int>(px[1] * 255 + 0.5f),
          static_cast<int>(px[2] * 255 + 0.5f)};
}

// Where the program puts the picture: fitted into the central panel of the layout.
Shot placed_sample(Shot shot) {
  const auto layout = panels::layout(
      {static_cast<float>(shot.width), static_cast<float>(shot.height), true, false, false, false});
  if (layout[panels::Panel::Central]) shot.view.canvas_rect = *layout[panels::Panel::Central];
  shot.size = {raster::SAMPLE_WIDTH, raster::SAMPLE_HEIGHT};
  shot.view.pixels_per_point = 1.0f;
  canvas::apply_fit(shot.view, shot.size);
  return shot;
}
}  // namespace

TEST_P(CanvasWindow, ClippingViewsReplaceThePicture) {
  // Columns: clipped white, mid gray, blocked black, red clipped in its own channel only.
  auto img = raster::RgbaRaster::make(64, 48, raster::Rgba{1, 1, 1, 1});
  ASSERT_TRUE(img);
  fill_columns(*img, 16, 32, raster::Rgba{0.5f, 0.5f, 0.5f, 1});
  fill_columns(*img, 32, 48, raster::Rgba{0, 0, 0, 1});
  fill_columns(*img, 48, 64, raster::Rgba{1, 0.001f, 0.3f, 1});
  auto doc = document_of(*img);
  const struct {
    std::uint8_t clip;
    std::array<Rgb, 4> want;
  } cases[] = {
      // What clips in the highlights shows; the rest goes black.
      {gpu::screen::CLIP_WHITES, {Rgb{255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {255, 0, 0}}},
      // What blocks up in the shadows stays dark; the rest goes white.
      {gpu::screen::CLIP_BLACKS, {Rgb{255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 0, 255}}},
  };
  for (const auto& c : cases) {
    Shot shot;
    const auto ready = [&](const Shot& s) {
      for (int i = 0; i < 4; ++i)
        if (!near(s.pixel(8.0f + 16.0f * i, 20), c.want[i], 1)) return false;
      return true;
    };
    ASSERT_TRUE(take(GetParam(), doc, false, shot, ready, c.clip));
    for (int i = 0; i < 4; ++i)
      expect_near(shot.pixel(8.0f + 16.0f * i, 20), c.want[i], 1,
                  c.clip == gpu::screen::CLIP_WHITES ? "highlights" : "shadows");
  }
}

TEST_P(CanvasWindow, SampleFromTheCommandLine) {
  testenv::TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_STATE_HOME");
  Shot shot;
  // The sample opens on a worker: wait until the picture is on the screen.
  const Ready ready = [](const Shot& s) {
    const Shot placed = placed_sample(s);
    return std::ranges::all_of(SAMPLE_POINTS, [&](canvas::Vec2 q) {
      return near(placed.pixel(q.x, q.y), sample_rgb(q), SAMPLE_TOLERANCE);
    });
  };
  ASSERT_TRUE(run_window(
      GetParam(),
      [&](shell::CreationContext& cc) {
        return std::make_unique<AppProbe>(window::make_application(cc, false, {"--sample"}), shot,
                                          ready);
      },
      shot));
  const Shot placed = placed_sample(shot);
  for (const auto q : SAMPLE_POINTS)
    expect_near(placed.pixel(q.x, q.y), sample_rgb(q), SAMPLE_TOLERANCE, "sample picture");
}

INSTANTIATE_TEST_SUITE_P(Renderers, CanvasWindow,
                         testing::Values(shell::Renderer::OpenGL, shell::Renderer::Vulkan),
                         [](const testing::TestParamInfo<shell::Renderer>& info) {
                           return info.param == shell::Renderer::OpenGL ? "OpenGL" : "Vulkan";
                         });

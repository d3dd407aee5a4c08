// The window's chrome as the program shows it in a real window, under both interface renderers
// and with the desktop's title bar or the program's own: the menu titles, the quick buttons and
// the status bar's text reach the screen in the interface font; each menu opens on a click and
// lists its entries, some greyed; "Zoom in" chosen from the View menu zooms the sample.
// Clicks are window events pushed into the event queue, so they take the path a real click takes.
// Every wait is for what the read-back frame shows, with a generous deadline.
#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "app/mod.hpp"
#include "canvas/canvas.hpp"
#include "panels/panels.hpp"
#include "panels/toolbar/mod.hpp"
#include "panels/window.hpp"
#include "raster/sample_image.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "test_env.hpp"
#include "window_probe.hpp"

namespace {

using std::chrono::milliseconds;

struct Pt {
  float x = 0, y = 0;
};

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // bottom row first
  std::optional<Box> popup;       // the innermost open menu popup, as the toolkit placed it
  int grey(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 3;
    return std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
  }
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Pixels brighter than the chrome's fills (all 70 or darker) and its greyed text's threshold.
  int lit(int x0, int y0, int x1, int y1, int above = 120) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) n += grey(x, y) > above;
    return n;
  }
  void save_ppm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
      out.write(
          reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(height - 1 - y) * width * 3]),
          static_cast<std::streamsize>(width) * 3);
  }
};

// Runs of lit columns (or rows) inside a band: each run is one word, one glyph or one line.
struct Band {
  int from = 0, to = 0;  // inclusive, exclusive
  int brightest = 0;
  int centre() const { return (from + to) / 2; }
};
std::vector<Band> column_runs(const Shot& s, int x0, int x1, int y0, int y1, int max_gap,
                              int above = 120) {
  std::vector<Band> out;
  int last = -1000;
  for (int x = x0; x < x1; ++x) {
    int b = 0;
    for (int y = y0; y < y1; ++y) b = std::max(b, s.grey(x, y));
    if (b <= above) continue;
    if (x - last > max_gap) out.push_back({x, x + 1, b});
    out.back().to = x + 1;
    out.back().brightest = std::max(out.back().brightest, b);
    last = x;
  }
  return out;
}
std::vector<Band> row_runs(const Shot& s, int x0, int x1, int y0, int y1) {
  std::vector<Band> out;
  int last = -1000;
  for (int y = y0; y < y1; ++y) {
    int b = 0;
    for (int x = x0; x < x1; ++x) b = std::max(b, s.grey(x, y));
    // Small grey headings (132) stay above the popup's fills and separators (70 at most).
    if (b <= 90) continue;
    if (y - last > 2) out.push_back({y, y + 1, b});
    out.back().to = y + 1;
    out.back().brightest = std::max(out.back().brightest, b);
    last = y;
  }
  return out;
}

constexpr int FIRST_SHOT_FRAME = 3;
constexpr auto DEADLINE = std::chrono::seconds(150);
constexpr int TITLE_BAND_TOP = 12, TITLE_BAND_BOTTOM = 34;
constexpr int MENUS_LEFT = 40;  // right of the product mark

// The nine title words of the bar, left to right.
std::vector<Band> titles(const Shot& s) {
  auto runs = column_runs(s, MENUS_LEFT, 700, TITLE_BAND_TOP, TITLE_BAND_BOTTOM, 6);
  if (runs.size() > 9) runs.resize(9);
  return runs;
}

// One scripted step: a click where `target` says (from the last frame), then a wait until `done`.
struct Step {
  std::string what;
  std::function<std::optional<Pt>(const Shot&)> target;
  std::function<bool(const Shot&)> done;
};

struct Record {
  std::vector<Shot> shots;  // the frame that ended each step, after the start frame
  Shot last;                // the last frame read back
  std::size_t steps_done = 0;
  bool started = false;
};

// The real program's window, driven by a script of clicks.
class ScriptProbe final : public shell::Application {
 public:
  ScriptProbe(std::unique_ptr<shell::Application> inner, std::function<bool(const Shot&)> ready,
              std::vector<Step> steps, Record& rec)
      : inner_(std::move(inner)), ready_(std::move(ready)), steps_(std::move(steps)), rec_(rec) {}
  bool before_frame() override { return inner_->before_frame(); }
  void logic(shell::Frame& f) override { inner_->logic(f); }
  void ui(shell::Frame& f) override {
    inner_->ui(f);
    ++frames_;
    popup_.reset();
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
      if (p.Window && p.Window->Active && !p.Window->Hidden)
        popup_ = Box{p.Window->Pos.x, p.Window->Pos.y, p.Window->Pos.x + p.Window->Size.x,
                     p.Window->Pos.y + p.Window->Size.y};
    if (click_) {
      // Motion, press and release each in a frame of its own, as a hand would give them.
      if (click_phase_ == 0) push_motion();
      if (click_phase_ == 2) push_button(true);
      if (click_phase_ == 4) push_button(false);
      if (++click_phase_ > 7) click_.reset();
    }
    if (finished_)
      f.close();
    else
      shell::request_repaint();
  }
  void rendered() override {
    inner_->rendered();
    if (frames_ < FIRST_SHOT_FRAME || finished_ || click_) return;
    Shot s;
    s.rgb = shell::read_back_rgb(s.width, s.height);
    if (s.rgb.empty()) return;
    s.popup = popup_;
    rec_.last = s;
    if (!rec_.started) {
      if (!ready_(s)) return;
      rec_.started = true;
      rec_.shots.push_back(s);
      begin_step(s);
      return;
    }
    if (waiting_ && steps_[rec_.steps_done].done(s)) {
      rec_.shots.push_back(s);
      ++rec_.steps_done;
      waiting_ = false;
      begin_step(s);
    }
  }
  void save(store::Store& st) override { inner_->save(st); }
  void on_exit() override { inner_->on_exit(); }
  std::array<float, 4> clear_color() const override { return inner_->clear_color(); }

 private:
  void begin_step(const Shot& s) {
    if (rec_.steps_done >= steps_.size()) {
      finished_ = true;
      return;
    }
    const auto at = steps_[rec_.steps_done].target(s);
    if (!at) {
      finished_ = true;  // the frame does not show what to click: the test reports the step
      return;
    }
    click_ = *at;
    click_phase_ = 0;
    waiting_ = true;
  }
  void push_motion() {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(click_->x);
    e.motion.y = static_cast<Sint32>(click_->y);
    SDL_PushEvent(&e);
  }
  void push_button(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<Sint32>(click_->x);
    e.button.y = static_cast<Sint32>(click_->y);
    SDL_PushEvent(&e);
  }

  std::unique_ptr<shell::Application> inner_;
  std::function<bool(const Shot&)> ready_;
  std::vector<Step> steps_;
  Record& rec_;
  int frames_ = 0;
  std::optional<Pt> click_;
  std::optional<Box> popup_;
  int click_phase_ = 0;
  bool waiting_ = false;
  bool finished_ = false;
};

struct Param {
  shell::Renderer renderer;
  bool own_title_bar;
};

class ToolbarWindow : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
    if (GetParam().renderer == shell::Renderer::Vulkan && !std::getenv("DISPLAY"))
      GTEST_SKIP() << "the Vulkan renderer needs a display";
    if (GetParam().own_title_bar)
      setenv("VERDALUX_TITLE_BAR", "", 1);
    else
      unsetenv("VERDALUX_TITLE_BAR");
    setenv("HOME", home_.path.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
  }
  void TearDown() override { unsetenv("VERDALUX_TITLE_BAR"); }

  // Runs the program with the sample through `steps` once `ready` holds.
  bool run(const std::function<bool(const Shot&)>& ready, std::vector<Step> steps, Record& rec) {
    shell::Options o;
    o.window = app::window_desc();
    o.app_name = "verdalux";
    o.renderer = GetParam().renderer;
    const bool own = GetParam().own_title_bar;
    o.create = [&](shell::CreationContext& cc) -> std::unique_ptr<shell::Application> {
      return std::make_unique<ScriptProbe>(window::make_application(cc, own, {"--sample"}), ready,
                                           std::move(steps), rec);
    };
    const auto r = testenv::run_until_closed(std::move(o), DEADLINE);
    if (!r) ADD_FAILURE() << "the window did not start: " << r.error().diagnostic;
    if (const char* dir = std::getenv("TOOLBAR_SHOTS"))
      for (std::size_t i = 0; i < rec.shots.size(); ++i)
        rec.shots[i].save_ppm(fmt::format("{}/{}-{}.ppm", dir, name(), i));
    if (const char* dir = std::getenv("TOOLBAR_SHOTS"); dir && !rec.last.rgb.empty())
      rec.last.save_ppm(fmt::format("{}/{}-last.ppm", dir, name()));
    return r.has_value();
  }

  std::string name() const {
    return fmt::format("{}-{}", GetParam().renderer == shell::Renderer::OpenGL ? "gl" : "vk",
                       GetParam().own_title_bar ? "own" : "system");
  }

  // The canvas as the panels lay it out for a window of the shot's size, with the sample fitted.
  static canvas::CanvasView fitted(const Shot& s) {
    const auto layout = panels::layout(
        {static_cast<float>(s.width), static_cast<float>(s.height), true, false, false, false});
    canvas::CanvasView v;
    if (layout[panels::Panel::Central]) v.canvas_rect = *layout[panels::Panel::Central];
    v.pixels_per_point = 1.0f;
    canvas::apply_fit(v, {raster::SAMPLE_WIDTH, raster::SAMPLE_HEIGHT});
    return v;
  }
  // A point of the canvas 20 points left of the fitted sample, halfway down.
  static Pt beside_the_sample(const Shot& s) {
    const canvas::CanvasView v = fitted(s);
    const auto tl =
        canvas::image_top_left(v, canvas::Size{raster::SAMPLE_WIDTH, raster::SAMPLE_HEIGHT});
    return {tl.x - 20, tl.y + raster::SAMPLE_HEIGHT * v.zoom / 2};
  }
  static bool background(const Shot& s, Pt p) {
    const auto c = s.at(static_cast<int>(p.x), static_cast<int>(p.y));
    return std::abs(c[0] - 38) <= 2 && std::abs(c[1] - 38) <= 2 && std::abs(c[2] - 38) <= 2;
  }
  // The sample is on the canvas, fitted, and the chrome's texts are drawn.
  static bool settled(const Shot& s) {
    const canvas::CanvasView v = fitted(s);
    const auto tl =
        canvas::image_top_left(v, canvas::Size{raster::SAMPLE_WIDTH, raster::SAMPLE_HEIGHT});
    const Pt inside{tl.x + 40, tl.y + 40};
    return titles(s).size() == 9 && !background(s, inside) && background(s, beside_the_sample(s)) &&
           s.lit(10, s.height - 26, 400, s.height) > 40;
  }

  testenv::TempDir home_;
};

// Where the status bar's empty middle is: a click there closes an open menu and does nothing
// else.
std::optional<Pt> status_middle(const Shot& s) {
  return Pt{static_cast<float>(s.width) / 2, static_cast<float>(s.height) - 13};
}

// The text lines of the open menu popup, top to bottom; none without a popup.
std::vector<Band> popup_lines(const Shot& s) {
  if (!s.popup) return {};
  const Box& b = *s.popup;
  return row_runs(s, static_cast<int>(b.x0) + 4, static_cast<int>(b.x1) - 4,
                  static_cast<int>(b.y0) + 2, static_cast<int>(b.y1) - 2);
}

TEST_P(ToolbarWindow, ChromeTextsMenusAndZoomInFromTheViewMenu) {
  // Entries of each menu that are not separators: each is one line of text in its popup.
  const std::array<std::size_t, 9> lines = {13, 17, 40, 29, 11, 15, 22, 4, 3};
  std::vector<Step> steps;
  for (std::size_t i = 0; i < 9; ++i) {
    steps.push_back({fmt::format("open menu {}", i),
                     [i](const Shot& s) -> std::optional<Pt> {
                       const auto t = titles(s);
                       if (t.size() != 9) return std::nullopt;
                       return Pt{static_cast<float>(t[i].centre()), 23};
                     },
                     [n = lines[i]](const Shot& s) {
                       // Long menus run past the window's bottom; a screenful is enough there.
                       return popup_lines(s).size() >= std::min(n, std::size_t{25});
                     }});
    steps.push_back(
        {fmt::format("close menu {}", i), status_middle, [](const Shot& s) { return !s.popup; }});
  }
  // View, then its second line: "Zoom in".
  steps.push_back({"open View",
                   [](const Shot& s) -> std::optional<Pt> {
                     const auto t = titles(s);
                     if (t.size() != 9) return std::nullopt;
                     return Pt{static_cast<float>(t[6].centre()), 23};
                   },
                   [](const Shot& s) { return popup_lines(s).size() >= 20; }});
  steps.push_back({"choose Zoom in",
                   [](const Shot& s) -> std::optional<Pt> {
                     const auto l = popup_lines(s);
                     if (l.size() < 2) return std::nullopt;
                     return Pt{s.popup->x0 + 60, static_cast<float>(l[1].centre())};
                   },
                   [](const Shot& s) { return !background(s, beside_the_sample(s)); }});

  Record rec;
  ASSERT_TRUE(run(settled, steps, rec));
  ASSERT_TRUE(rec.started) << "the sample and the chrome never settled";
  ASSERT_FALSE(rec.shots.empty());
  const Shot& start = rec.shots.front();

  // The titles are words of the interface font: their widths are those the baked font gives.
  const auto t = titles(start);
  ASSERT_EQ(t.size(), 9u);
  const std::array<const char*, 9> words = {"File",   "Edit", "Image",  "Layer", "Select",
                                            "Filter", "View", "Window", "Help"};
  // Measured in the font the program baked, through a context of our own.
  ImGuiContext* ctx = ImGui::CreateContext();
  {
    theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), {});
    book.bake(ImGui::GetIO(), 1.0f);
    for (std::size_t i = 0; i < 9; ++i) {
      const float w = book.styles().body->CalcTextSizeA(13, 1e9f, 0, words[i]).x;
      EXPECT_NEAR(t[i].to - t[i].from, w, 3.0f) << words[i];
    }
  }
  ImGui::DestroyContext(ctx);

  // The quick buttons end 10 points before the window's edge under the desktop's title bar and
  // leave room for the window buttons, whose close glyph stands at the very edge, with the
  // program's own.
  const bool own = GetParam().own_title_bar;
  const auto bar = column_runs(start, start.width / 2, start.width, 8, 38, 3);
  ASSERT_FALSE(bar.empty());
  if (own) {
    EXPECT_GT(start.lit(start.width - 46, 0, start.width, 46), 10) << "close button";
    EXPECT_GE(start.lit(start.width - 150 - 300, 8, start.width - 150, 38), 60) << "quick buttons";
    EXPECT_LE(bar[bar.size() - 4].to, start.width - 150);  // three window glyphs to its right
  } else {
    EXPECT_LE(bar.back().to, start.width - 10);
    EXPECT_GE(bar.back().to, start.width - 40) << "side-panel button at the right end";
    EXPECT_GE(start.lit(start.width - 310, 8, start.width - 10, 38), 60) << "quick buttons";
  }
  // The status bar: size, mode, zoom and layer captions from the left.
  EXPECT_GE(column_runs(start, 10, start.width / 2, start.height - 22, start.height - 4, 8).size(),
            4u);

  ASSERT_EQ(rec.steps_done, steps.size()) << "stuck at: " << steps[rec.steps_done].what;
  // Each opened menu: the first shot after opening shows its lines, some greyed (entries whose
  // commands this build does not carry out) and some bright.
  for (std::size_t i = 0; i < 9; ++i) {
    const Shot& open = rec.shots[1 + 2 * i];
    const auto l = popup_lines(open);
    const bool greyed = std::ranges::any_of(l, [](const Band& r) { return r.brightest < 175; });
    const bool bright = std::ranges::any_of(l, [](const Band& r) { return r.brightest >= 185; });
    // Every Help entry is at work (settings, about, the release check); every Filter entry waits
    // for a picture; the other menus have both kinds.
    if (i != 8) {
      EXPECT_TRUE(greyed) << words[i];
    }
    if (i != 5) {
      EXPECT_TRUE(bright) << words[i];
    }
  }
  // The File menu's first entry shows its shortcut at the popup's right end.
  {
    const Shot& open = rec.shots[1];
    const auto l = popup_lines(open);
    ASSERT_FALSE(l.empty());
    ASSERT_TRUE(open.popup);
    EXPECT_GE(open.popup->x1 - open.popup->x0, 260.0f);
    const auto parts = column_runs(open, static_cast<int>(open.popup->x0),
                                   static_cast<int>(open.popup->x1), l[0].from, l[0].to, 12, 90);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_GT(parts.back().from - parts.front().to, 30) << "shortcut beside the label";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chrome, ToolbarWindow,
    testing::Values(Param{shell::Renderer::OpenGL, false}, Param{shell::Renderer::OpenGL, true},
                    Param{shell::Renderer::Vulkan, false}, Param{shell::Renderer::Vulkan, true}),
    [](const testing::TestParamInfo<Param>& info) {
      return std::string(info.param.renderer == shell::Renderer::OpenGL ? "OpenGL" : "Vulkan") +
             (info.param.own_title_bar ? "OwnTitleBar" : "SystemTitleBar");
    });

}  // namespace

#include "shell/shell.hpp"

#include <SDL2/SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "headless_ui.hpp"

#include <langinfo.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/mod.hpp"
#include "shell/logfile.hpp"
#include "store.hpp"
#include "test_env.hpp"

namespace {

using testenv::TempDir;
using namespace std::chrono;

// A comma typed into a slider's own value entry (Ctrl+click) is its decimal mark, as for every
// typed number: the entry keeps only '.', and a Spanish "1,5" became 15. Text typed anywhere
// else keeps its commas.
TEST(TypedValues, ACommaInASlidersEntryIsTheDecimalMark) {
  testenv::HeadlessUi headless(400, 200);
  float v = 0.0f;
  char field[32] = "";
  const auto frame = [&](ImVec2 mouse, bool down, bool ctrl) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeyCtrl = ctrl;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({400, 200});
    ImGui::Begin("##typed", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetNextItemWidth(200);
    ImGui::SliderFloat("##slider", &v, 0.0f, 10.0f, "%.1f");
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##field", field, sizeof field);
    ImGui::End();
    ImGui::Render();
  };
  const auto typed = [](const char* text) {
    std::string s = text;
    shell::typed_value_decimal_comma(s.data());
    return s;
  };
  frame({-1, -1}, false, false);
  EXPECT_EQ(typed("1,5"), "1,5");  // nothing is being typed
  // Ctrl+click on the slider opens its entry.
  const ImVec2 slider{100, 18};
  frame(slider, false, true);
  frame(slider, true, true);
  frame(slider, false, true);
  frame(slider, false, false);
  EXPECT_EQ(typed("1,5"), "1.5");
  EXPECT_EQ(typed("-0,25"), "-0.25");
  // A plain text field keeps what is typed.
  const ImVec2 text{100, 18 + ImGui::GetFrameHeightWithSpacing()};
  frame(text, false, false);
  frame(text, true, false);
  frame(text, false, false);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_EQ(typed("a,b"), "a,b");
}

TEST(VideoDrivers, OnlyTheOnesThatShowNothingAreRefused) {
  for (const char* invisible : {"offscreen", "dummy"})
    EXPECT_TRUE(shell::invisible_video_driver(invisible));
  for (const char* shown : {"x11", "wayland", "KMSDRM", "evdev", ""})
    EXPECT_FALSE(shell::invisible_video_driver(shown));
}

// In the plain C locale the window system drops a title holding "—" (the title of an open
// document stayed the application's name): the character type becomes UTF-8 whatever the
// environment says, and numbers keep their C form.
TEST(Locale, TitlesBeyondAsciiGetAUtf8CharacterType) {
  std::setlocale(LC_ALL, "C");
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_TRUE(shell::utf8_ctype());
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), numeric);
  std::setlocale(LC_ALL, "C");
}

TEST(HitTest, FirstRegionWins) {
  using shell::Hit;
  const std::vector<shell::HitRegion> regions = {{0, 0, 12, 12, Hit::ResizeTopLeft},
                                                 {0, 0, 100, 5, Hit::ResizeTop},
                                                 {0, 0, 100, 32, Hit::Drag}};
  EXPECT_EQ(shell::hit_at(regions, 3, 3), Hit::ResizeTopLeft);
  EXPECT_EQ(shell::hit_at(regions, 50, 3), Hit::ResizeTop);
  EXPECT_EQ(shell::hit_at(regions, 50, 20), Hit::Drag);
  EXPECT_EQ(shell::hit_at(regions, 100, 20), Hit::Normal);  // right edge excluded
  EXPECT_EQ(shell::hit_at({}, 1, 1), Hit::Normal);
}

// The drag area's presses: a second press soon and near the first is a double click (which
// maximises instead of moving); a late, far or third press starts a new pair.
TEST(HitTest, DragPressesToldAsDoubleClicks) {
  const struct {
    double at;
    float x, y;
    bool second;
  } steps[] = {
      {9.0, 100, 10, false},   {9.01, 100, 10, false},  // one press asked about twice
      {10.0, 100, 10, false},  {10.2, 102, 11, true},   // a double click
      {10.25, 102, 11, false},                          // a third press begins a new pair
      {10.9, 102, 11, false},                           // too late: begins another
      {11.0, 120, 11, false},                           // too far
      {11.1, 121, 12, true},   {5.0, 121, 12, false},   // a clock that went back pairs nothing
  };
  shell::DragPresses presses;
  for (const auto& s : steps)
    EXPECT_EQ(presses.second(s.at, s.x, s.y, 0.3, 6.0f), s.second) << s.at;
}

TEST(HitTest, ResizeZonesFollowTheWindowAndCornersWin) {
  using shell::Hit;
  // A window of 1000 by 600 points at (10, 20).
  const auto z = shell::resize_zones(10, 20, 1010, 620);
  const std::vector<shell::HitRegion> zones(z.begin(), z.end());
  const struct {
    float x, y;
    Hit hit;
  } cases[] = {
      {10, 20, Hit::ResizeTopLeft},     {21.9f, 31.9f, Hit::ResizeTopLeft},
      {22, 20, Hit::ResizeTop},         {500, 24.9f, Hit::ResizeTop},
      {500, 25, Hit::Normal},           {1009, 20, Hit::ResizeTopRight},
      {997.9f, 20, Hit::ResizeTop},     {998, 31, Hit::ResizeTopRight},
      {10, 619, Hit::ResizeBottomLeft}, {1009, 619, Hit::ResizeBottomRight},
      {500, 615, Hit::ResizeBottom},    {500, 614.9f, Hit::Normal},
      {10, 32, Hit::ResizeLeft},        {14.9f, 300, Hit::ResizeLeft},
      {15, 300, Hit::Normal},           {1005, 300, Hit::ResizeRight},
      {1010, 300, Hit::Normal},  // the right edge itself lies outside
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::hit_at(zones, c.x, c.y), c.hit) << c.x << ", " << c.y;
}

// Runs the shell, closing the window from a watchdog if the run takes more than two minutes: a
// few frames take a second, but a busy machine may take far longer over the window's start.
struct Outcome {
  std::expected<void, shell::Error> result;
  bool watchdog_fired = false;
};
Outcome run_guarded(shell::Options o) {
  std::atomic<bool> finished{false}, fired{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!finished && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(50));
    if (!finished) {
      fired = true;
      shell::request_close();
    }
  });
  Outcome out{shell::run(std::move(o)), false};
  finished = true;
  watchdog.join();
  out.watchdog_fired = fired;
  return out;
}

bool offscreen_video() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  SDL_Quit();
  return true;
}

struct Seen {
  std::vector<std::string> events;
  int width = 0, height = 0, drawable_w = 0;
  ImVec2 toolkit_size;  // the display size the window's frame gave the toolkit
  bool lit = false;
  int frames = 0;
  std::vector<std::filesystem::path> dropped;
};

// Draws a little, wakes itself from a worker thread once, reads the frame back, then closes.
class ProbeApp final : public shell::Application {
 public:
  explicit ProbeApp(Seen& s) : seen_(s) {}

  void logic(shell::Frame& frame) override {
    if (++seen_.frames == 1) {
      // As the window system delivers a file dropped on the window.
      SDL_Event ev{};
      ev.type = SDL_DROPFILE;
      ev.drop.file = SDL_strdup("/photos/a b.CR2");
      SDL_PushEvent(&ev);
    }
    seen_.dropped.insert(seen_.dropped.end(), frame.dropped.begin(), frame.dropped.end());
  }
  void ui(shell::Frame& frame) override {
    seen_.toolkit_size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("probe");
    ImGui::TextUnformatted("drawn");
    ImGui::End();
    if (seen_.frames == 2) {
      // Nothing else wakes the loop after this frame: the worker's request must.
      std::thread([woke = woke_] {
        std::this_thread::sleep_for(milliseconds(30));
        woke->store(true);
        shell::request_repaint_after(milliseconds(20));
      }).detach();
    }
    if (seen_.frames >= 3 && woke_->load()) frame.close();
  }
  void rendered() override {
    if (seen_.frames != 2) return;
    SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &seen_.width, &seen_.height);
    int h = 0;
    const auto rgb = shell::read_back_rgb(seen_.drawable_w, h);
    for (const std::uint8_t v : rgb)
      seen_.lit |= v > 100;  // ImGui's window is brighter than the clear colour
  }
  void save(store::Store& s) override {
    seen_.events.push_back("save");
    s.set("probe", "saved");
  }
  void on_exit() override { seen_.events.push_back("exit"); }

 private:
  Seen& seen_;
  std::shared_ptr<std::atomic<bool>> woke_ = std::make_shared<std::atomic<bool>>(false);
};

TEST(Shell, OffscreenWindowDrawsWakesAndSavesBeforeExit) {
  if (!offscreen_video()) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  TempDir tmp;
  Seen seen;
  shell::Options o;
  o.window = app::window_desc(testenv::env_of({}));
  o.store_file = tmp.path / "verdalux/settings.ron";
  o.app_name = "verdalux";
  o.create = [&](shell::CreationContext& cc) -> std::unique_ptr<shell::Application> {
    EXPECT_NE(cc.store, nullptr);
    return std::make_unique<ProbeApp>(seen);
  };
  const auto [result, watchdog_fired] = run_guarded(std::move(o));
  ASSERT_TRUE(result) << result.error().diagnostic;
  EXPECT_FALSE(watchdog_fired);
  EXPECT_EQ(seen.width, 1360);
  EXPECT_EQ(seen.height, 860);
  EXPECT_EQ(seen.drawable_w, 1360);
  EXPECT_EQ(seen.toolkit_size.x, 1360.0f);
  EXPECT_EQ(seen.toolkit_size.y, 860.0f);
  EXPECT_TRUE(seen.lit);
  EXPECT_GE(seen.frames, 3);
  EXPECT_EQ(seen.dropped, (std::vector<std::filesystem::path>{"/photos/a b.CR2"}));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"save", "exit"}));
  const auto stored = store::Store::open(tmp.path / "verdalux/settings.ron");
  EXPECT_FALSE(stored.damage());
  EXPECT_EQ(stored.get("probe"), "saved");
  EXPECT_TRUE(stored.get(shell::UI_MEMORY_KEY).has_value());
}

// Counts its frames and saves. Eager: no interval, closing at its second frame. Idle: draws its
// first frames and then nothing, and closes at its first save.
class Saver final : public shell::Application {
 public:
  Saver(Seen& s, bool idle) : seen_(s), idle_(idle) {}
  void logic(shell::Frame& frame) override {
    if (++seen_.frames == 2 && !idle_) frame.close();
  }
  void save(store::Store&) override {
    seen_.events.push_back("save");
    if (idle_) shell::request_close();
  }
  void on_exit() override { seen_.events.push_back("exit"); }
  std::chrono::milliseconds auto_save_interval() const override {
    return milliseconds(idle_ ? 300 : 0);
  }

 private:
  Seen& seen_;
  bool idle_;
};

// Saves after frames once the interval has passed, and once more at the end. Eager: frame 1
// saves, frame 2 closes before its save. Idle: what the first frames changed is saved when the
// interval has passed, though nothing else asks for a frame by then, so a window left alone
// keeps its settings through a crash or a power cut.
TEST(Shell, SaveHookRunsOnceTheIntervalHasPassedIdleOrNot) {
  if (!offscreen_video()) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  for (const bool idle : {false, true}) {
    TempDir tmp;
    Seen seen;
    shell::Options o;
    o.window = app::window_desc(testenv::env_of({}));
    o.store_file = tmp.path / "settings.ron";
    o.create = [&](shell::CreationContext&) -> std::unique_ptr<shell::Application> {
      return std::make_unique<Saver>(seen, idle);
    };
    const auto outcome = run_guarded(std::move(o));
    ASSERT_TRUE(outcome.result);
    EXPECT_FALSE(outcome.watchdog_fired) << idle;
    EXPECT_EQ(seen.events, (std::vector<std::string>{"save", "save", "exit"})) << idle;
  }
}

// A store that cannot be written is logged with the folder or file and the system's reason.
TEST(Shell, AStoreThatCannotBeWrittenIsLoggedWithItsPathAndReason) {
  if (!offscreen_video()) GTEST_SKIP() << "no offscreen video: " << SDL_GetError();
  TempDir tmp;
  testenv::write_file(tmp.path / "plain", "a file where a folder should be");
  ASSERT_TRUE(logfile::open_in(tmp.path / "log"));
  Seen seen;
  shell::Options o;
  o.window = app::window_desc(testenv::env_of({}));
  o.store_file = tmp.path / "plain/verdalux/settings.ron";
  o.create = [&](shell::CreationContext&) -> std::unique_ptr<shell::Application> {
    return std::make_unique<Saver>(seen, false);
  };
  const auto outcome = run_guarded(std::move(o));
  logfile::close_file();
  ASSERT_TRUE(outcome.result);
  const std::string log = testenv::read_file(tmp.path / "log" / logfile::LOG_NAME);
  EXPECT_NE(log.find("store not saved: cannot create " + (tmp.path / "plain/verdalux").string() +
                     ": Not a directory\n"),
            std::string::npos)
      << log;
}

}  // namespace

// A press is corrected by the punctuation it typed: on a Spanish keyboard "]" comes from the
// "+" key with AltGr and "\" from the "º" key, and the brush and compare keys never saw them.
TEST(KeyPresses, PunctuationIsTheCharacterTypedNotTheKeysSymbol) {
  using P = shell::Frame::KeyPress;
  const struct {
    P press;
    const char* text;
    P want;
  } cases[] = {
      {{'+', false, false, true}, "]", {']', false, false, false}},  // AltGr (read as Alt) + "+"
      {{'+', false, false, false}, "]", {']', false, false, false}},
      {{0x40000000 | 0xBA, false, false, false}, "\\", {'\\', false, false, false}},  // "º" key
      {{'\'', false, false, false}, "{", {'[', false, true, false}},  // a brace: Shift+bracket
      {{'[', false, true, false}, "{", {'[', false, true, false}},    // a US "{" as it came
      {{',', false, true, false}, ";", {';', false, false, false}},
      {{'[', false, false, true}, "[", {'[', false, false, true}},  // its own symbol: kept, Alt too
      {{'q', false, false, false}, "q", {'q', false, false, false}},  // letters are keys
      {{'q', false, false, true}, "@", {'q', false, false, true}},    // a character no key names
      {{'+', true, false, false}, "]", {'+', true, false, false}},    // Ctrl: the key's own
      {{'+', false, false, false}, "]]", {'+', false, false, false}},
  };
  for (const auto& c : cases) {
    P p = c.press;
    shell::Frame::take_typed_key(p, c.text);
    EXPECT_EQ(p.key, c.want.key) << c.text;
    EXPECT_EQ(p.shift, c.want.shift) << c.text;
    EXPECT_EQ(p.alt, c.want.alt) << c.text;
    EXPECT_EQ(p.ctrl, c.want.ctrl) << c.text;
  }
}

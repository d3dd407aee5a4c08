// Screenshots of the interface's text in a real window: the baked faces reach the screen, in
// IBM Plex Sans with the icon font's glyphs inside the text, drawn by each interface renderer.
// Under X (xvfb-run) when a display is set, else in SDL's offscreen window (OpenGL only). The
// frame is read back until the text is on it or a generous deadline passes.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/create.hpp"
#include "app/mod.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "test_env.hpp"
#include "window_probe.hpp"

namespace {

using std::chrono::milliseconds;

bool embedded(std::string_view key) {
  for (const auto& e : theme::embedded_fonts())
    if (e.key == key) return true;
  return false;
}

// Lit pixels' bounding box inside a rectangle of the read-back frame (top-down coordinates).
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, lit = 0;
};

struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // bottom row first
  Box lit_in(int left, int top, int right, int bottom) const {
    Box b;
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, width); ++x) {
        const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 3;
        if (rgb[i] < 128) continue;  // white text on the dark clear colour
        ++b.lit;
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x + 1),
        b.y1 = std::max(b.y1, y + 1);
      }
    return b;
  }
};

constexpr const char* TEXT = "Hamburgefonstiv";
constexpr char32_t ICON = 0xE4F6;  // stop, in the status bar
const ImVec2 TEXT_AT{20, 20}, ICON_AT{20, 80};
// Frames are read back from this one on; the deadline bounds the wait for the text.
constexpr int FIRST_SHOT_FRAME = 3;
constexpr auto DEADLINE = std::chrono::minutes(10);
constexpr float ICON_POINTS = 40;

// What the checks need, copied out while the window still lives.
struct Seen {
  Shot shot;
  std::vector<std::string> log;
  float text_width = 0;  // pixels, by the baked body font's metrics
  ImVec4 icon_box;       // the icon glyph's quad, pixels
  bool icon_baked = false;
};

// Runs creation as the program does, then draws a text and an icon with the baked fonts.
class FontProbe final : public testenv::ReadBackProbe {
 public:
  explicit FontProbe(Seen& seen) : ReadBackProbe(FIRST_SHOT_FRAME), seen_(seen) {
    app::CreateInput in;
    in.log = [this](std::string_view line) { seen_.log.emplace_back(line); };
    created_ = app::create(in);
  }
  bool before_frame() override {
    return created_.fonts->refresh(ImGui::GetIO(), ImGui::GetIO().DisplayFramebufferScale.x);
  }
  std::array<float, 4> clear_color() const override { return {0, 0, 0, 1}; }

 private:
  void draw(shell::Frame&) override {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    ImFont* body = created_.fonts->styles().body;
    dl->AddText(body, body->FontSize, TEXT_AT, IM_COL32_WHITE, TEXT);
    const char icon[4] = {static_cast<char>(0xE0 | (ICON >> 12)),
                          static_cast<char>(0x80 | ((ICON >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (ICON & 0x3F)), 0};
    ImFont* big = theme::font(theme::Family::Proportional, ICON_POINTS);
    dl->AddText(big, big->FontSize, ICON_AT, IM_COL32_WHITE, icon);
    if (frames() >= FIRST_SHOT_FRAME && !seen_.icon_baked) {
      seen_.text_width = body->CalcTextSizeA(body->FontSize, 1e9f, 0, TEXT).x;
      if (const ImFontGlyph* g = big->FindGlyphNoFallback(static_cast<ImWchar>(ICON))) {
        seen_.icon_baked = true;
        seen_.icon_box =
            ImVec4(ICON_AT.x + g->X0, ICON_AT.y + g->Y0, ICON_AT.x + g->X1, ICON_AT.y + g->Y1);
      }
    }
  }
  bool shown(std::vector<std::uint8_t> rgb, int width, int height) override {
    seen_.shot = {width, height, std::move(rgb)};
    // The text and the icon are both on the frame: it settled.
    return seen_.shot.lit_in(0, 0, 600, 60).lit > 50 &&
           seen_.shot.lit_in(0, 70, 200, 140).lit > 100;
  }

  app::Created created_;
  Seen& seen_;
};

// The same text's width in DejaVu Sans, the face a build without the fetched fonts shows.
float dejavu_width() {
  ImGuiContext* ctx = ImGui::CreateContext();
  theme::FontBook book(theme::choose_fonts({}), {});
  const float w =
      book.bake(ImGui::GetIO(), 1.0f).body->CalcTextSizeA(theme::BODY_SIZE, 1e9f, 0, TEXT).x;
  ImGui::DestroyContext(ctx);
  return w;
}

class FontsWindow : public testing::TestWithParam<shell::Renderer> {};

TEST_P(FontsWindow, PlexTextAndIconsReachTheScreen) {
  if (!testenv::video_ready()) GTEST_SKIP() << "no video: " << SDL_GetError();
  if (GetParam() == shell::Renderer::Vulkan && !std::getenv("DISPLAY"))
    GTEST_SKIP() << "the Vulkan renderer needs a display";
  if (!embedded("plex") || !embedded("phosphor")) GTEST_SKIP() << "built without the fetched fonts";
  Seen seen;
  const auto r = testenv::run_until_closed(
      testenv::probe_options(
          GetParam(), [&](shell::CreationContext&) { return std::make_unique<FontProbe>(seen); }),
      DEADLINE);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(seen.shot.rgb.empty());

  ASSERT_FALSE(seen.log.empty());
  EXPECT_NE(seen.log[0].find("text IBM Plex Sans Regular (embedded)"), std::string::npos)
      << seen.log[0];
  EXPECT_NE(seen.log[0].find("icons Phosphor Regular (embedded)"), std::string::npos)
      << seen.log[0];

  // The text on screen is as wide as Plex sets it, which DejaVu Sans would not be.
  const Box text = seen.shot.lit_in(0, 0, 600, 60);
  ASSERT_GT(text.lit, 50);
  const float dejavu = dejavu_width();
  EXPECT_GT(std::abs(dejavu - seen.text_width), 8.0f) << "the faces cannot be told apart";
  EXPECT_NEAR(text.x1 - text.x0, seen.text_width, 3.0f);
  EXPECT_GT(std::abs((text.x1 - text.x0) - dejavu), 5.0f);

  // The icon font drew the glyph, not the toolkit's fallback box.
  ASSERT_TRUE(seen.icon_baked);
  const Box icon = seen.shot.lit_in(0, 70, 200, 140);
  EXPECT_GT(icon.lit, 100);
  // Drawn inside the glyph's quad (the icon font pads its boxes), at the icon's size.
  EXPECT_GE(icon.x0, seen.icon_box.x - 1);
  EXPECT_GE(icon.y0, seen.icon_box.y - 1);
  EXPECT_LE(icon.x1, seen.icon_box.z + 1);
  EXPECT_LE(icon.y1, seen.icon_box.w + 1);
  EXPECT_GT(icon.x1 - icon.x0, ICON_POINTS / 2);
  EXPECT_GT(icon.y1 - icon.y0, ICON_POINTS / 2);
}

INSTANTIATE_TEST_SUITE_P(Renderers, FontsWindow,
                         testing::Values(shell::Renderer::OpenGL, shell::Renderer::Vulkan),
                         [](const testing::TestParamInfo<shell::Renderer>& info) {
                           return info.param == shell::Renderer::OpenGL ? "OpenGL" : "Vulkan";
                         });

}  // namespace

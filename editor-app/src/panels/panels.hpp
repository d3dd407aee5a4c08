// The fixed panels of the main window and the per-frame UI pass that lays them out: title and
// menu bar, options bar, status bar, tool palette, side panel, grade window, tab strip and the
// central area, each with its fixed size, inner margin and fill. The panels' contents are handed
// in as callbacks, so the pass knows nothing of the application record.
// UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "canvas/canvas.hpp"

namespace panels {

enum class Panel : std::uint8_t { Title, Options, Status, Palette, Side, Grade, Tabs, Central };
inline constexpr std::size_t PANEL_COUNT = 8;

// Inner margins left, right, top, bottom.
struct Margin {
  float l = 0, r = 0, t = 0, b = 0;
};
struct PanelStyle {
  Margin margin;
  std::array<std::uint8_t, 3> fill{};
};

inline constexpr float TITLE_H = 46, OPTIONS_H = 38, STATUS_H = 26, PALETTE_W = 52, SIDE_W = 312,
                       TABS_H = 34;
inline constexpr float GRADE_DEFAULT_H = 312, GRADE_MIN_H = 220, GRADE_MAX_H = 640;
// The least the canvas keeps of the height when the grading panel is tall in a small window.
inline constexpr float CENTRAL_MIN_H = 120;
// The options row's fill, which its overflow arrows are drawn on too.
inline constexpr std::array<std::uint8_t, 3> OPTIONS_FILL{42, 42, 42};

// What decides which panels a frame shows.
struct LayoutInput {
  float width = 0, height = 0;  // window in points
  bool any_document = false;    // the open-document list is not empty
  bool library_shown = false;
  bool side_hidden = false;
  bool grade_shown = false;  // grade window open for an RGB or Lab document
  float grade_height = GRADE_DEFAULT_H;
};

struct Layout {
  std::array<std::optional<canvas::Rect>, PANEL_COUNT>
      rects;  // outer rectangle of each shown panel
  std::array<PanelStyle, PANEL_COUNT> styles;
  bool library_shown = false;  // after forcing it with no document open
  const std::optional<canvas::Rect>& operator[](Panel p) const {
    return rects[static_cast<std::size_t>(p)];
  }
};

// The rectangles of one frame, panels added in the fixed order: each takes its side of what the
// earlier ones left.
Layout layout(const LayoutInput& in);

// Repaint delay asked for pending work: GPU submission outstanding (polled by the program or
// signalled by the device), a library job running, toasts listed. None when nothing is pending.
struct Pending {
  bool gpu_submission = false;
  bool device_signals = false;
  bool library_job = false;
  bool toasts = false;
};
std::optional<std::chrono::milliseconds> repaint_delay(const Pending& p);

// The panel contents of one frame.
struct Contents {
  std::function<void()> title_bar, options_bar, status_bar, palette, side_panel, grade_body,
      tab_strip, central;
};

// The window buttons of a window without system decorations: minimise, maximise or restore,
// close; icon-font glyphs, each WINDOW_BUTTON_W wide and as high as the title bar, flush against
// the window's right edge.
inline constexpr float WINDOW_BUTTON_W = 46, WINDOW_GLYPH_PT = 14;
struct WindowButton {
  char32_t glyph = 0;
  const char* tip_key = "";
  bool warning = false;  // filled red while hovered
};
std::array<WindowButton, 3> window_buttons(bool maximized);
// Button i (0 to 2) of a bar whose window edge is at `right`.
canvas::Rect window_button_rect(int i, float right, float top, float height);

// Lays out the panels as ImGui windows and runs each content inside its own. The grade panel's
// height is kept between frames by the caller (it is resizable from its top edge).
Layout ui_pass(const LayoutInput& in, const Contents& c, float* grade_height = nullptr);

}  // namespace panels

// The before/after view on the canvas: the split bar and its drag, the "before" picture painted
// over the developed one (all of it, or left of the bar), the labels, the two switches floating
// at the canvas corner, and commands 83 and 84 that set the mode. The picture itself comes from
// the compare job through the application's logic pass (app/compare.hpp). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/compare.hpp"
#include "canvas/canvas.hpp"
#include "text.hpp"

struct ImDrawList;

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace input {
struct Event;
}

namespace canvas {

inline constexpr float BAR_GRAB = 9.0f;  // either side of the bar, and beyond top and bottom
inline constexpr float BAR_KNOB_RADIUS = 13.0f;
inline constexpr float COMPARE_LABEL_OFFSET = 10.0f;
inline constexpr float SWITCHES_MARGIN = 12.0f;  // from the canvas rect's bottom-right corner
inline constexpr float SWITCH_TEXT_SIZE = 12.5f;
inline constexpr std::array<std::uint8_t, 4> SWITCH_ON{240, 166, 58, 255};
inline constexpr std::array<std::uint8_t, 4> SWITCH_OFF{230, 230, 230, 255};
inline constexpr char32_t BEFORE_GLYPH = 0xE18C, SPLIT_GLYPH = 0xE870;

// The image on screen: left and top snapped, width W x zoom, bottom top + H x zoom.
struct ImageSpan {
  float left = 0.0f, top = 0.0f, width = 0.0f, bottom = 0.0f;
};
ImageSpan image_span(Vec2 top_left, float zoom, Size doc);
// The bar's x: left + width x clamp(split, 0, 1) (a NaN split counts as 0).
float bar_x(const ImageSpan& r, float split);
// Whether a point lies in the bar's grab band.
bool on_bar(const ImageSpan& r, float split, Vec2 p);
// The split for a pointer x: clamp((x - left) / max(width, 1), 0, 1).
float split_at(const ImageSpan& r, float x);

// One frame of pointer input for the bar, in screen points (a position is none when unknown).
struct BarPointer {
  bool drag_start = false, drag_stop = false;
  bool any_down = false;
  std::optional<Vec2> press, position, hover;
};
// What the bar did with it: the frame is taken, and the cursor is the horizontal resize one.
struct BarAnswer {
  bool taken = false;
  bool resize_cursor = false;
};
// The drag of the bar in split mode (the caller checks the mode and the sessions).
BarAnswer bar_input(app::compare::State& s, const ImageSpan& r, const BarPointer& p);

// Whether the view draws and takes its bar: a document is open, the mode is on, the crop tool is
// not current, and neither the perspective nor the refine-edge dialog nor a content-aware fill
// or gradient session is open.
bool compare_drawn(const app::App& app);
// Whether the switches show: a raw layer is active with its mask not the paint target, and no
// dialog, prompt, session, background operation or crop frame is in the way.
bool switches_shown(const app::App& app);

// A switch's label: the glyph, two spaces and the translated text, accent-coloured when on.
struct SwitchLabel {
  std::string text;
  std::array<std::uint8_t, 4> colour{};
  float size = SWITCH_TEXT_SIZE;
};
SwitchLabel switch_label(text::Lang lang, char32_t glyph, std::string_view key, bool on);

// The text of the "before" label: "…" follows while no picture is ready.
std::string before_label(text::Lang lang, const app::compare::State& s);

// Draws `text` on a rounded chip with its left edge (align 0), centre (1) or right edge (2) at
// the point's x and its top at the point's y.
void label_chip(ImDrawList* dl, std::uint8_t align, std::string_view text, Vec2 at);

// The bar's route in the canvas input: true when it took the frame.
bool compare_input(app::App& app, const input::Event& e);

// Draws the view over the image (step 17 of the canvas pass): `view` as the pass left it, `tl`
// the image's top-left, `clip` the painter's clip rectangle.
void draw_compare(app::App& app, ImDrawList* dl, ui::TextureStore* store, const CanvasView& view,
                  const Rect& clip, Vec2 tl, Flags flags);

// The two switches in the current window, left to right; a primary click fills `slot`.
void compare_switches(text::Lang lang, std::uint8_t mode, std::optional<command::Command>& slot);

// The floating "compare-switches" area at the canvas's bottom-right corner, when it shows; a
// clicked switch's command runs in the same frame.
void switches_area(app::App& app, app::Ui& ui, const Rect& canvas_rect);

// Commands 83 and 84 (nothing without a document); false for any other command.
bool run_compare_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace canvas

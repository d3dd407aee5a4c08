// The brush-sizing gesture: with a brush-like tool chosen, Alt and a secondary-button drag (or a
// primary drag with Ctrl also held) on the canvas resize the brush — right larger, left smaller —
// and make it harder upwards, softer downwards. It changes settings only (no history step) and
// consumes the frames it runs in, so no tool paints meanwhile. UI thread.
#pragma once

#include <optional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "tools/state.hpp"

namespace tools {

// Points of vertical travel over the whole hardness range.
inline constexpr float SIZING_HARDNESS_SPAN = 160.0f;

// The gesture's kind for the current tool (not the one Space stands in for); none for tools
// without a brush size.
std::optional<SizingKind> sizing_kind(app::Tool current);
// The kind of the situation: the develop-mask brush while it is armed on the active raw layer
// (its pixels, not its layer mask, the target), else the current tool's.
std::optional<SizingKind> sizing_kind(const app::App& app);

// The gesture's record at its press: the current size and hardness, `zoom` screen points per
// image pixel. The develop-mask brush's size is a share of the raw photo's long side, so its
// scale is measured through the layer's geometry from `origin`, the image's top-left on screen;
// none when the press maps to no point of the photo.
std::optional<BrushSizing> start_sizing(const app::App& app, SizingKind kind, canvas::Vec2 press,
                                        float zoom, canvas::Vec2 origin = {});

// Size and hardness with the pointer at (x, y): the diameter on screen follows the pointer on
// both sides, D = 2·dx + start size·scale; hardness changes by dy / −160, within 0..1. The size
// is not yet brought into the kind's range.
struct SizingValues {
  float size = 0.0f;
  float hardness = 0.0f;
};
SizingValues sizing_values(const BrushSizing& s, canvas::Vec2 pointer);

// Writes the values into the settings the kind changes: brush size rounded in 1..2500 (with the
// hardness for the painting brush), liquify size rounded in 2..3000, the develop-mask brush's
// size in 0.0005..0.6 with its feather (1 − hardness).
void apply_sizing(app::App& app, SizingKind kind, const SizingValues& v);

// The gesture's step of the canvas pass: true while it takes the frame.
bool sizing_input(app::App& app, const input::Event& e);

}  // namespace tools

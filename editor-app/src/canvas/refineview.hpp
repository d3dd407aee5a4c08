// Refine edge on the canvas: the preview picture over the photo in the chosen view, the strokes
// the shown result does not include yet, a busy sign while the preview computes, and the brush
// cursor with its sign. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/state.hpp"
#include "canvas/canvas.hpp"
#include "settings.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace canvas {

// One pixel of the preview from its screen colour c (0..255) and alpha: Overlay tints what is
// left out red over a darkened photo, OnBlack and OnWhite lay it over black or white, Mask shows
// alpha in grey. Opaque.
std::array<std::uint8_t, 4> refine_view_pixel(settings::refine::View view, const std::uint8_t* c,
                                              float alpha);

// The picture of a preview: `colour` RGBA8 bytes and `alpha` one float per pixel.
std::vector<std::uint8_t> refine_view_picture(settings::refine::View view,
                                              std::span<const std::uint8_t> colour,
                                              std::span<const float> alpha);

struct RefineCanvas {
  Vec2 origin;  // screen position of the image's top-left corner
  float zoom = 1.0f;
  std::optional<Vec2> pointer;  // image pixels; none under the Hand or off the canvas
  bool alt = false;
};

// Draws the active document's refine-edge view, rebuilding its picture only when the result or
// the view changed.
void draw_refine_view(ImDrawList* dl, app::App& app, ui::TextureStore* store,
                      const RefineCanvas& at);

}  // namespace canvas

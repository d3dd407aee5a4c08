// The marks over the photo while the levels black or white eyedropper is armed on an adjustment
// layer: the darkest (or lightest usable) parts of what the layer receives, in amber, so the
// user sees where a pick would land before clicking. Built from the levels input's sample grid,
// one texel per cell, and rebuilt only when a new measurement arrives or the eyedropper changes
// between black and white. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/state.hpp"
#include "panels/levelsui/state.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace levelsui {

// The marks texture and what it was made from (the measurement is held so that its address
// stays its own while the texture stands).
struct MarksCache {
  std::shared_ptr<const LevelsInput> input;
  std::uint8_t picker = PICK_NONE;
  std::optional<ui::TextureId> texture;  // none: the measurement marks nothing
  bool built = false;
};

// Draws the marks over the document at `origin` and `zoom` while the black or white eyedropper
// is armed on an adjustment layer, asking for the measurement first; nothing otherwise.
void draw_marks(app::App& app, app::Ui& ui, MarksCache& cache, ui::TextureStore* store,
                ImDrawList* dl, float origin_x, float origin_y, float zoom);

}  // namespace levelsui

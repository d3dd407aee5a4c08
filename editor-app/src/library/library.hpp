// The library browser's empty states: the welcome card shown while there is nothing to browse
// (with its two open buttons and the sample photo), and the drop look it and the overlay take
// while files are dragged over the window. The grid of photos that these stand in for or lie
// over is drawn elsewhere. UI thread only; the layout rules are plain functions.
#pragma once

#include "shell/icons.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "canvas/canvas.hpp"
#include "shell/shell.hpp"

namespace app {
struct App;
}

namespace library_ui {

inline constexpr char32_t PHOTO_ICON = icons::named("images"),
                          FOLDER_ICON = icons::named("folder-plus");
inline constexpr float CARD_MAX_W = 480, CARD_H = 300, CARD_MARGIN = 48, CARD_INSET = 28;
inline constexpr float DASH = 8, GAP = 6, OUTLINE_W = 1.5f, CARD_RADIUS = 12;
inline constexpr float DROP_INSET = 14;

// Whether files are being dragged over the window, from the window's drag events: a drag that
// began and was dropped between two frames still counts for the frame that sees it.
class DropWatch {
 public:
  // Folds the events of one frame; true when files were over the window during it.
  bool frame(std::span<const shell::Frame::DragEvent> events);

 private:
  bool dragging_ = false;
};

// The card, centred in the panel: at most 480 wide, 48 narrower than the panel, 300 high.
canvas::Rect card_rect(const canvas::Rect& panel);

// Leading space of the centred button row: half of what the row's remembered width leaves,
// on a 1/32-point grid; without a remembered width the row starts at the middle.
float row_lead(float available, std::optional<float> remembered);

// The card's outline cut into dashes that run on around the corners.
std::vector<std::pair<canvas::Vec2, canvas::Vec2>> dashes(std::span<const canvas::Vec2> closed,
                                                          float dash, float gap);

// The card's fill while files are over it: the accent in linear light at 6 %, premultiplied,
// encoded for the screen.
std::array<std::uint8_t, 4> drop_fill();

// The welcome card in the panel that the cursor stands at (the central panel's region), with
// its drop look while `dragging`.
void welcome_card(app::App& a, bool dragging);
// The centred row of the two open buttons.
void empty_actions(app::App& a);
// Shown in place of the grid when the catalogue has photos and the filters hide them all;
// centred on the cursor's position.
void none_note(app::App& a);
// The overlay over a panel while files are dragged over the window; nothing otherwise.
void drop_overlay(app::App& a, const canvas::Rect& panel, bool dragging);

}  // namespace library_ui

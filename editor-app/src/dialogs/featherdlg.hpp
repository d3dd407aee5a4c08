// The feather dialog: its floating window (the soft-edge slider, the three sides, the transition
// bar, Apply and Cancel) and its preview on the canvas (what is left out tinted red, the still
// outline of the feathered selection). The App keeps the dialog's state and its preview worker.
// UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <string>

#include "app/state.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace featherui {

// ---- the pure parts ----

// The slider runs on a position 0..1: 0 is no feather, any other position is top^t pixels, so
// that 1 pixel is its smallest positive width and the small widths get room.
float slider_position(float width, float top);
float slider_width(float position, float top);
// The width as the slider shows it: one decimal below 10 pixels, whole pixels from 10 up.
std::string fmt_width(float width);

// The grey of band i (0..95) of the transition bar for a side: light where the selection is
// kept, dark where it is left out, shifted by where the transition goes.
std::uint8_t transition_grey(int band, selection::FeatherSide side);
inline constexpr int TRANSITION_BANDS = 96;

// ---- drawing ----

// The dialog body of the active document's feather session for one frame; sets `apply` or
// `cancel` when their button is clicked. Nothing without a session.
void dialog(app::App& app, bool& apply, bool& cancel);
void side_row(app::App& app, app::FeatherSession& s);
void buttons(const app::App& app, bool& apply, bool& cancel);

// The floating window over the canvas area (screen position and size) while the session lasts;
// Apply and Cancel run their commands after it.
void dialog_window(app::App& app, app::Ui& ui, ImVec2 area_min, ImVec2 area_max);

// What the canvas last uploaded of the preview.
struct PreviewTexture {
  const void* plane = nullptr;  // the session's coverage plane: a new session has another
  std::uint64_t revision = 0;
  ui::TextureId id = nullptr;
};
// The preview over the image at `origin` (screen points) and `zoom` (points per pixel): the red
// overlay as the texture "feather-preview", then the outline as still dashes.
void draw_preview(const app::App& app, ImDrawList* dl, ui::TextureStore* textures,
                  PreviewTexture& shown, ImVec2 origin, float zoom);

}  // namespace featherui

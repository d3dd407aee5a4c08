// Full-screen viewing: the photo alone, scaled to fill the window over a black background, with a
// brief note saying how to get out, which then fades. Switching the mode on and off is the App's
// business (command and shortcut); this file only places and draws what is seen. UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "canvas/canvas.hpp"

namespace app {
struct App;
}

namespace fullscreen {

inline constexpr float MIN_ZOOM = 0.0001f;
inline constexpr double HINT_SECONDS = 2.5;  // the last half second fades
inline constexpr float HINT_ABOVE_BOTTOM = 40.0f, HINT_TEXT_PT = 13.0f;
inline constexpr float HINT_PAD_X = 14.0f, HINT_PAD_Y = 7.0f, HINT_RADIUS = 16.0f;
inline constexpr int HINT_REPAINT_MS = 30;

// True when this frame should draw the full-screen view: the mode is on, there is a document, and
// the library is hidden.
bool shown(const app::App& a);

// The whole image in the panel, without margin or upper limit.
float fit_zoom(const canvas::Rect& panel, canvas::Size image);

// How the hint looks `elapsed` seconds after entering.
struct Hint {
  bool shown = false;
  float fade = 0.0f;            // f: 1 until the last half second, then down to 0
  std::uint8_t fill_alpha = 0;  // of the black box: 170 f, truncated
  std::uint8_t text_grey = 0;   // premultiplied text colour: 230 f and 255 f, rounded
  std::uint8_t text_alpha = 0;
};
Hint hint(double elapsed);

// One black window over the whole viewport whose content is `central`.
void panel(const std::function<void()>& central);

// The view of one frame inside the full-screen panel: `show` runs the canvas pass over the whole
// panel with the fitted view (pan 0), then the hint is drawn over it.
void central_view(app::App& a, canvas::State& st, double now, const std::function<void()>& show);

}  // namespace fullscreen

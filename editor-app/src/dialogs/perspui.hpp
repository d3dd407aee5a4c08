// The perspective tool's screen side: the floating panel (upright modes, manual sliders, fill
// and grid, Apply / Cancel / Reset), the corrected preview on the canvas with its grid and
// guides, and the guide input (draw up to four, move an end, Alt-click one away). The session
// itself is app::PerspectiveSession. UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "perspective/model.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace perspui {

// ---- the pure parts ----

// The canvas view: the image's top-left corner on screen and screen points per image pixel.
struct View {
  std::array<float, 2> origin{};
  float zoom = 1.0f;
};

// A guide end as the canvas shows it.
struct GuideEnd {
  std::size_t guide = 0;
  std::uint8_t end = 0;  // 0 start, 1 end
  std::array<float, 2> screen{};
};

// A normalised point of the uncorrected w x h photo in corrected image pixels; none behind the
// correction's horizon.
std::optional<std::array<double, 2>> guide_to_image(const perspective::Settings& s, std::uint64_t w,
                                                    std::uint64_t h, const perspective::Guide& g,
                                                    bool end);

// The ends of every guide in order (end 0 before end 1) on screen; ends behind the horizon are
// left out.
std::vector<GuideEnd> guide_ends(const std::vector<perspective::Guide>& guides,
                                 const perspective::Settings& s, std::uint64_t w, std::uint64_t h,
                                 const View& view);

// A corrected image point (pixels) back to a normalised point of the uncorrected photo; none
// when the correction is singular or the point lies behind its horizon.
std::optional<std::array<double, 2>> image_to_guide_point(std::uint64_t w, std::uint64_t h,
                                                          const perspective::Settings& s, float x,
                                                          float y);

// Removes and returns the first guide. The list must not be empty.
perspective::Guide drop_oldest_guide(std::vector<perspective::Guide>& guides);

// The session's angles again from its mode: none for Off, from the guides for Guided, else from
// the picture's lines (found once and kept); sets the no-lines flag when a line mode has none.
void refit(app::PerspectiveSession& s);

// Reset: angles 0, manual values neutral, fill on, mode Off, no guides, no no-lines notice.
void reset(app::PerspectiveSession& s);

// Positions of the grid lines from `from` to `to` (exclusive of the edge): one every `step`
// while below to - 1.
std::vector<float> grid_lines(float from, float to, float step);

// "{:+.2}°" and "{:+.1}" with a true minus sign.
std::string fmt_signed_degrees(float v);
std::string fmt_signed_tenths(float v);

// ---- the screen ----

// The preview texture and the settings it shows.
struct Cache {
  std::optional<perspective::Settings> key;
  std::optional<ui::TextureId> texture;
  std::vector<std::uint8_t> pixels;  // the warped picture's bytes, reused
};

// The floating panel while the active document has a session; runs Apply and Cancel.
void panel_window(app::App& app, app::Ui& ui, float area_right, float area_top);

// The corrected preview, the grid and the guides over the image; drops the texture without a
// session.
void draw(app::App& app, Cache& cache, ui::TextureStore* store, ImDrawList* dl, const View& view);

// The guide input; true when it took the event (always while a session is open).
bool canvas_input(app::App& app, const input::Event& e);

}  // namespace perspui

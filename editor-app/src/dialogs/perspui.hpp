// The perspective tool's screen side: the floating panel (upright modes, manual sliders, fill
// and grid, Apply / Cancel / Reset), the corrected preview on the canvas with its grid and
// guides, and the guide input (draw up to four, move an end, Alt-click one away). The session
// itself is app::PerspectiveSession. UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "chan.hpp"
#include "hooks.hpp"
#include "perspective/model.hpp"
#include "perspective/warp.hpp"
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

// The corrected preview. The warp of the reduced picture runs on a thread of its own, one at a
// time; the UI thread only uploads what it answers. Every change of the wanted settings starts a
// new generation, and an answer older than the picture on show is dropped. While the pointer is
// held (a slider or a guide dragged) a change warps only the part of the picture the view shows,
// at about one read per screen pixel; the whole picture follows once the settings have held
// still for a moment or the pointer is let go, and a change meanwhile leaves that warp behind.
struct PreviewAnswer {
  std::uint64_t generation = 0;
  perspective::Settings key;
  std::vector<std::uint8_t> pixels;  // RGBA8 at the preview size, or at the part's
  std::optional<perspective::WarpRegion> part;
};

struct Cache {
  std::optional<perspective::Settings> key;  // what the texture shows
  std::optional<ui::TextureId> texture;
  // The session picture the cache works from, shared with the warp threads; another picture or
  // document is another session, which starts afresh.
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  std::uint64_t document = 0;
  std::optional<perspective::Settings> wanted;
  std::uint64_t generation = 0;        // of `wanted`
  std::uint64_t shown_generation = 0;  // of the picture on show
  struct Running {
    std::uint64_t generation = 0;
    std::shared_ptr<chan::Receiver<PreviewAnswer>> rx;
    bool part = false;  // of the view's part only
  };
  std::optional<Running> running;
  std::vector<std::uint8_t> pixels;  // the last answer's bytes, handed to the next warp to fill
  std::size_t started = 0;           // warps started on a thread (for tests)
  // The picture on show is this part of the corrected picture (its own texture), not all of it.
  std::optional<perspective::WarpRegion> part_shown;
  std::optional<ui::TextureId> part_texture;
  std::chrono::steady_clock::time_point changed{};  // of `wanted`
};

// How long the settings hold still, the pointer held, before the whole picture is warped after a
// part of it.
inline constexpr std::chrono::milliseconds WHOLE_AFTER{150};

using Spawn = hooks::Spawner;

// What the preview texture is to show from this frame on: RGBA8 at the session's reduced size,
// valid until the next step. The cache's key says which settings it shows (none: the
// uncorrected picture, while the first warp is made).
struct PreviewUpload {
  std::span<const std::uint8_t> pixels;
  std::optional<perspective::WarpRegion> part;  // the pixels are this part's
};

// One frame of the preview: takes a finished warp, starts the next one when the settings moved
// on (on `spawn`'s thread; on this thread only when no thread could start), and says what to
// upload, if anything. A neutral or singular correction shows the picture itself at once.
// `part`: while the pointer is held, the part of the preview the view shows (view_region).
std::optional<PreviewUpload> preview_step(const app::PerspectiveSession& s, std::uint64_t document,
                                          Cache& cache, const Spawn& spawn,
                                          const std::optional<perspective::WarpRegion>& part = {});

// The part of a w x h preview of a doc_w x doc_h image that a view shows inside the screen
// rectangle `clip` (x0, y0, x1, y1 in points): whole preview pixels at full size when zoomed in,
// a read per screen point when zoomed out, never beyond the picture. None when nothing shows or
// when it would be the whole preview at full size anyway.
std::optional<perspective::WarpRegion> view_region(std::uint64_t w, std::uint64_t h,
                                                   std::uint64_t doc_w, std::uint64_t doc_h,
                                                   const View& view,
                                                   const std::array<float, 4>& clip);

// The floating panel while the active document has a session; runs Apply and Cancel.
void panel_window(app::App& app, app::Ui& ui, std::array<float, 2> area_min,
                  std::array<float, 2> area_max);

// The corrected preview, the grid and the guides over the image; drops the texture without a
// session.
void draw(app::App& app, Cache& cache, ui::TextureStore* store, ImDrawList* dl, const View& view);

// The guide input; true when it took the event (always while a session is open).
bool canvas_input(app::App& app, const input::Event& e);

}  // namespace perspui

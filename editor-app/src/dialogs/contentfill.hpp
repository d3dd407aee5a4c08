// Content-aware fill of the selection: the command opens a session in which the canvas shows the
// area the fill copies from in green (a band around the selection that the user paints to grow,
// or with Alt to shrink) and a preview of the fill on the reduced copy; Apply runs the fill at
// full size on the operation thread into a new layer or the active one, one "h.content.fill"
// step. UI thread; the preview runs on a "content-aware fill preview" thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "chan.hpp"
#include "inpaint/band.hpp"
#include "inpaint/mod.hpp"
#include "raster/pack.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace contentfill {

// What the preview thread answers: display bytes of the filled reduced image, or why there are
// none.
using PreviewAnswer = std::expected<raster::ByteImage, inpaint::FillError>;

// The session's preview and area, kept among the App's parts for the document `doc_id`.
struct State {
  std::uint64_t doc_id = 0;
  bool open = false;
  // The sampling area at the reduced copy's scale, for the strokes counter it was built for.
  std::optional<raster::MaskRaster> area;
  std::optional<std::uint64_t> area_counter;
  std::uint64_t area_generation = 0;
  // (all layers, strokes counter) of the running request and of the last finished one.
  using Key = std::pair<bool, std::uint64_t>;
  std::optional<Key> requested, attempted;
  std::shared_ptr<chan::Receiver<PreviewAnswer>> rx;
  // The installed preview as display bytes of the reduced size.
  std::vector<std::uint8_t> preview;
  std::uint64_t preview_width = 0, preview_height = 0, preview_generation = 0;
  // Why the last preview or Apply failed, shown in the panel; none: nothing to say.
  std::optional<inpaint::FillError> status;
  // What the canvas textures were last made from.
  std::uint64_t uploaded_preview = 0, uploaded_area = 0;
  std::optional<ui::TextureId> preview_texture, area_texture;
};
State& state(app::App& app);

// The sampling strokes of the session as the fill takes them (points in image pixels).
std::vector<inpaint::StrokeEntry> stroke_entries(const app::AreaStrokes& a);

// Opens the session on the active document: none when opened, else the refusal key (empty:
// nothing to say).
std::optional<std::string_view> open(app::App& app);
// Starts the fill of the open session: none when started, else the refusal key.
std::optional<std::string_view> apply(app::App& app);

// The fill's commands (open, apply, and undo of the last sampling stroke while the session is
// open); false for any other.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

// Once a frame: builds the sampling area when the strokes changed, collects the preview thread's
// answer and starts a new one when the strokes or the source changed and no button is held.
void poll(app::App& app, app::Ui& ui);

// The session's view on the canvas: the preview, the green area, the stroke being painted, the
// busy sign and the brush cursor. `pointer` is the hover position in image pixels.
void draw_view(app::App& app, ui::TextureStore* textures, ImDrawList* dl,
               std::array<float, 2> origin, float zoom, std::optional<std::array<float, 2>> pointer,
               bool alt);

// Drops every sampling stroke of the open session, so that the fill samples the band it chose
// itself again, and marks the session changed so that the preview is made anew.
void reset_sampling(app::App& app);
// The panel's closing row: Apply and Cancel are returned for the caller to run; Reset is done at
// once.
ui::RowClicks buttons(app::App& app);

// The floating panel over the canvas area (screen corners) while the session is open.
void panel_window(app::App& app, app::Ui& ui, std::array<float, 2> area_min,
                  std::array<float, 2> area_max);

}  // namespace contentfill

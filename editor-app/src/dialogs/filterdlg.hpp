// The filter dialog: opening it on the active layer's pixels or mask, its live preview in the
// document's reduced copy and, for documents up to FULL_PREVIEW_PIXELS, at full size in the
// document itself; the 100 % loupe onto the full-resolution result; apply (inline, or through
// the operation slot for large documents) as one history step that reuses the full-size preview
// of the same setting; cancel back to the document as it was; repeat last filter; the settings
// remembered until exit; and the window with its controls.
//
// UI thread only. The full-size preview runs on a "full-preview" thread, each loupe image on its
// own thread, the full-size apply of a large document as the operation slot's job.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "filters/driver.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

namespace filterdlg {

// The filters remembered until exit, kept in the App's parts: the last one applied, the last
// setting of each kind and the last Apply Image setting.
struct Memory {
  std::optional<filters::Filter> last;
  std::array<std::optional<filters::PlaneFilter>, filters::KIND_COUNT> settings{};
  std::optional<filters::ApplyImage> apply_image;
};
Memory& memory(app::App& app);
const Memory& memory(const app::App& app);

// Larger documents get no full-size preview, only the reduced one.
inline constexpr std::uint64_t FULL_PREVIEW_PIXELS = 24'000'000;

// What decides whether a full-size preview job may start in this frame.
struct FullPreviewGate {
  std::uint64_t width = 0, height = 0;  // the document's
  bool reduced_current = false;         // the reduced copy already shows the setting
  bool running = false;                 // a full-size job is still out
  bool failed = false;                  // the last job of this very setting gave nothing
  bool pointer_held = false;            // a slider may still be moving
};
// A full-size job starts only for documents of at most FULL_PREVIEW_PIXELS, once the reduced
// copy shows the setting, with no job out, not again for a setting that failed, and not while a
// pointer button is held.
bool full_preview_may_start(const FullPreviewGate& g);

// ---- logarithmic sliders (radii and the motion distance) ----
// The slider runs on a position t in 0..1; the value is min x e^(t ln(max / min)).

// The position that shows `v` (clamped to the range).
float log_position(float v, float min, float max);
// The value at position t as stored: one decimal below 10, whole numbers from 10 up.
float log_value(float t, float min, float max);
// The value text at position t: "2.5 px" below 10, "24 px" from 10 up.
std::string fmt_radius(float t, float min, float log_range);
// Apply Image's scale: three decimals ("1.500").
std::string fmt_scale(float v);
// Whole numbers, and the motion angle with its degree sign: negatives with the minus sign
// U+2212, as every signed slider of the dialogs writes them.
std::string fmt_whole(float v);
std::string fmt_angle(float v);

// Where the loupe starts: the middle of the selection's pixel box when there is a selection that
// is not inverted and covers something, else the middle of the image.
std::array<float, 2> loupe_start(const document::Document& d);

// The filter a new dialog of `kind` starts with: the remembered one, else the defaults; Remove
// Color Fringes always takes the active document's working space and its view off.
filters::PlaneFilter start_setting(const app::App& app, filters::FilterKind kind);

// The pixels or the mask of a layer as a filter target; none for an unknown id, a missing mask
// or a layer that holds no pixels.
std::optional<filters::FilterTarget> layer_pixels(const std::vector<document::Layer>& layers,
                                                  std::uint64_t id, bool want_mask);

// The channels a filter may change: the one viewed alone, else all four; monochromatic noise on
// a Lab document changes the lightness only.
filters::Channels channel_mask(const app::OpenDocument& od, const filters::Filter* op = nullptr);

// Opens the dialog on the active layer (its mask while editing masks) and shows the first
// preview; false with the toast "filter.no.target" when there is no target.
bool open_dialog(app::App& app, app::Ui& ui, const filters::Filter& op);
// Closes the dialog and puts the document back as it was when it opened.
void cancel(app::App& app);
// Filters the reduced copy's target from its state at open with the current setting (or puts the
// unfiltered target back when the Preview tick is off).
void preview_in_document(app::App& app);
// Once a frame while the dialog is open, after the window: previews again when the setting
// changed, collects the full-size preview and starts the next one (only while no pointer button
// is held). Gives the delay in milliseconds after which the dialog wants another frame.
std::optional<double> frame_step(app::App& app, bool pointer_held = false);
// Before the window each frame: the loupe's window at `ppp` pixels per point, its finished image
// put into the texture "filter-loupe" of `textures` (when given), a new image asked for when the
// setting or the window changed. Gives the delay after which it wants another frame.
std::optional<double> update_loupe(app::App& app, float ppp, ui::TextureStore* textures,
                                   bool pointer_held = false);
// A click on the photo: the loupe moves to that image point.
void move_loupe(app::App& app, std::array<float, 2> image_point);
// The top-left corner, in points, of the loupe's image of `image` points centred in an area of
// `area` points at `at`: on a whole screen pixel at `ppp` pixels per point, so that each screen
// pixel shows one image pixel (half a pixel off, nearest sampling shows one row twice).
std::array<float, 2> loupe_image_corner(std::array<float, 2> at, std::array<float, 2> area,
                                        std::array<float, 2> image, float ppp);
// Outlines on the canvas the area the 100 % view shows (`origin` the image's top-left on
// screen, `zoom` points per pixel); nothing while the view has no area.
void draw_view_area(const app::App& app, ImDrawList* dl, std::array<float, 2> origin, float zoom);
// Applies the setting at full size as one history step named after the filter and closes the
// dialog. Up to INLINE_PIXELS at once; above, on the operation thread, installed only into the
// layer it was computed from and only while that layer is unchanged.
void apply_full(app::App& app, app::Ui& ui);
// Apply Image's first setting: the last one while its document is open at the active document's
// size (else the active document) and its layer still exists there (else the merged image).
filters::ApplyImage apply_image_start(const app::App& app);
// Reopens the dialog on the filter used last and runs it straight away.
void repeat_last(app::App& app, app::Ui& ui);

// The filter commands (the nine filters, repeat, apply, cancel); false for any other command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

// Draws the dialog window of the active document when it has one, at the top right of the
// canvas area `area` (screen position and size).
void dialog_window(app::App& app, app::Ui& ui, ui::TextureStore* textures, ImVec2 area_min,
                   ImVec2 area_max);

}  // namespace filterdlg

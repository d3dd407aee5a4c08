// The Image Size and Canvas Size dialogs: their state while open, the size fields with their
// units, the modal window drawn each frame, and the steps its OK takes: apply_image_size or
// apply_canvas_size. The unit, relative entry and fill are
// remembered in the settings (written back every frame, also on Cancel); the anchor starts at
// the centre on every opening. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace imagesize {

using settings::imagesize::Fill;
using settings::imagesize::Unit;

inline constexpr double MAX_PIXELS = 30'000.0;
inline constexpr double MIN_PPI = 1.0, MAX_PPI = 30'000.0;

struct State {
  enum class Kind : std::uint8_t { None, Image, Canvas } kind = Kind::None;
  std::uint64_t width = 0, height = 0;      // the new size, pixels
  double resolution = 72.0;                 // Image: pixels per inch
  bool lock = true;                         // Image: keep proportions
  std::uint8_t anchor_x = 1, anchor_y = 1;  // Canvas: 0 left or top, 1 centre, 2 right or bottom
  // The field being typed into (the toolkit's id, 0 for none) and its text.
  std::uint32_t typing = 0;
  std::string typed;
  // The text the typing started from: committed unedited it leaves the value as it was, not
  // the rounded value it shows.
  std::string typed_from;
  bool took_keys = false;  // the typed entry has had the keyboard since it opened
  ui::FieldKeys keys{};    // whether the typed entry held the keyboard when last drawn
};
State& state(app::App& app);

// Opens a dialog on the active document: its size, its resolution and the lock on for Image, the
// anchor at the centre for Canvas. Nothing without a document.
void open(app::App& app, State::Kind kind);

// ---- units ----
std::uint8_t decimals(Unit u);
float drag_speed(Unit u);  // per point dragged
// A size of `px` pixels shown in the unit; `c` is the current size on the field's axis, `r` the
// resolution. Sizes convert as differences too (relative entry).
double shown(Unit u, double px, double c, double r);
double pixels_of(Unit u, double v, double c, double r);
// The largest value a field of the unit offers, from the current size W x H.
double largest(Unit u, double W, double H, double r);
// Rounded half away from zero and clamped to 1..30,000; 0, negative or not a number gives 1.
std::uint64_t whole_pixels(double v);

// ---- text of numbers ----
// With `decimals` digits after the point; a decimal comma in Spanish.
std::string format_number(double v, int decimals, text::Lang lang);
std::string format_size(double v, Unit u, text::Lang lang);
// No decimals when whole (within 1e-6), else two.
std::string format_resolution(double r, text::Lang lang);
// A typed number, ',' read as '.'; none for text that is not a number.
std::optional<double> parse_number(std::string_view text);
// "Print size: 83.3 × 55.6 in at 72 ppi" (centimetres in Spanish).
std::string print_size(text::Lang lang, std::uint64_t w, std::uint64_t h, double ppi);

// ---- the Image Size fields' rules ----
// A new width (or height) in pixels; with the lock the other side follows the aspect
// (current width / current height).
void set_width(State& s, std::uint64_t px, double aspect);
void set_height(State& s, std::uint64_t px, double aspect);
// A new resolution: in Cm or In the print size stays (the pixels follow), in Px or Percent the
// pixels stay.
void set_resolution(State& s, double ppi, Unit u);
// The lowest value a relative canvas field offers: a canvas of one pixel.
double relative_lowest(Unit u, double c, double r);

// A value field that is dragged, or typed into after a double click, clamped to lo..hi and
// shown with `places` decimals; true when the value changed this frame.
bool size_field(State& s, const char* id, text::Lang lang, double& value, std::uint8_t places,
                float speed, double lo, double hi);

// The dialog of this frame; the window wires it into the UI pass.
void dialog(app::App& app, app::Ui& ui);
// Image Size's outcome: a new pixel size and print resolution (pixels per inch). Nothing when
// neither changed (the resolution by less than 0.001); otherwise the pending edits are
// committed and one "h.image.size" step taken. A new resolution alone keeps pixels and
// selection; a new size resamples every layer (inline up to INLINE_PIXELS, else on the
// operation thread), scales the pen paths, drops the selection and fits the view.
void apply_image_size(app::App& app, app::Ui& ui, std::uint64_t width, std::uint64_t height,
                      double ppi);
// Canvas Size's outcome: the new size with the image placed by its anchor (0 left or top, 1
// centre, 2 right or bottom), the gained area filled as the size settings say, as one
// "h.canvas.size" step; nothing when the size is unchanged.
void apply_canvas_size(app::App& app, app::Ui& ui, std::uint64_t width, std::uint64_t height,
                       std::uint8_t anchor_x, std::uint8_t anchor_y);
// Image Size and Canvas Size open their dialog; true for them, false for any other command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace imagesize

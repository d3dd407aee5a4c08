// The New layer dialog makes an empty pixel layer with the name, blend mode, opacity and clipping
// the user picks. It can also fill the layer with the blend mode's neutral colour, which leaves the
// picture unchanged, so it can later be dodged, burned or painted on without altering the image
// underneath. It opens through "layer.new.dialog" (Ctrl+Shift+N, the Layer menu, or Alt-click on
// the New layer button) and keeps its state in the App's parts while `dialogs.new_layer` is set. UI
// thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "raster/mod.hpp"
#include "ui/widgets.hpp"

namespace newlayer {

// What the dialog edits, from its opening to its answer.
struct State {
  std::string name;        // as typed
  float opacity = 100.0f;  // percent
  std::uint8_t blend = 0;  // BlendMode number
  bool clip = false;
  bool neutral_fill = false;  // kept while a mode without a neutral colour is shown
  bool focused = false;       // the name field has been given the keyboard focus once
  ui::FieldKeys name_keys{};  // whether the name field held the keyboard when last drawn
};
State& state(app::App& app);

// Opens the dialog with its first values: "Layer {n}" with the active document's layer count
// (1 without a document), 100 %, Normal, no clipping, no fill.
void open(app::App& app);

// ---- the pure parts ----

// The value of the colour that changes nothing in a blend mode: 1 (white) for the darkening
// modes and Divide, 0 (black) for the lightening ones, Difference, Exclusion and Subtract, 0.5
// (grey) for the contrast modes; none for the others.
std::optional<float> neutral_value(std::uint8_t blend);
// Its text key ("newlayer.white", "newlayer.black", "newlayer.gray"); empty for none.
std::string_view neutral_key(std::uint8_t blend);
// A fill value as a 16-bit sample: trunc(clamp(v x 65535 + 0.5, 0, 65535)).
std::uint16_t sample(float v);
// The new layer's pixels: opaque (q, q, q) of the fill value, or transparent without one. One
// tile shared by every slot, so a layer of any size costs one tile until it is painted on.
raster::Rgba16Raster fill_raster(std::uint64_t width, std::uint64_t height,
                                 std::optional<float> fill);
// The typed name without surrounding white space; the numbered default when nothing is left.
std::string layer_name(const app::App& app, std::string_view typed);
// The layer's opacity from the percentage: clamp(v / 100, 0, 1).
float opacity_of(float percent);

// ---- drawing ----

enum class Answer : std::uint8_t { Cancel = 0, Ok = 1, Pending = 2 };
// What the frame hands the body besides the state.
struct Frame {
  bool clip_available = false;  // a document is open and has a layer
  bool rgb_or_none = true;      // no document, or an RGB one
};

// The body inside the modal window; sets `answer` on OK, Cancel or Enter in the name field.
void new_layer_dialog(const app::App& app, State& s, const Frame& f, Answer& answer);
// The grid of name, blend and opacity; `enter` is set when Enter was pressed in the name field.
void new_layer_fields(const app::App& app, State& s, bool rgb_or_none, bool& enter);
// The blend list of the selector: the grouped 26 modes, those that need RGB channels greyed
// unless `rgb_or_none`. A click on a mode chooses it.
void new_layer_blend_list(const app::App& app, bool rgb_or_none, std::uint8_t& chosen);
void neutral_checkbox(const app::App& app, State& s);
void clip_checkbox(const app::App& app, bool& clip, bool available);

// OK: the pending edits committed, one "layer.new" step, and the layer added above the active
// one, where it becomes active with its pixels the edit target. Nothing without a document.
void apply(app::App& app, const State& s);

// The dialog of this frame: draws it while open and applies its answer.
void dialog(app::App& app, app::Ui& ui);
// "layer.new.dialog" opens the dialog; true for it, false for any other command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace newlayer

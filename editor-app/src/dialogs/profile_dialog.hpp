// The profile dialog, opened as Convert to profile… or Assign profile…, lets the user choose a
// working space (four are offered) for the current document. Converting rewrites the pixels so the
// picture keeps its look in the new space, using a rendering intent for colours the space cannot
// hold; assigning leaves the numbers alone and reinterprets them. Its state sits in the App's parts
// while `dialogs.profile` is set, and it ends in convert_profile or assign_profile. UI
// thread only, apart from the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/state.hpp"

namespace profile_dialog {

enum class Mode : std::uint8_t { Assign = 0, Convert = 1 };
enum class Intent : std::uint8_t { Perceptual = 0, RelativeColorimetric = 1 };

struct State {
  Mode mode = Mode::Convert;
  std::uint8_t target = 1;  // WorkingSpace byte
  Intent intent = Intent::RelativeColorimetric;
};
State& state(app::App& app);

// The working spaces in byte order: their fixed names (never translated) and hover keys.
struct Space {
  std::string_view name;
  std::string_view tip_key;
};
inline constexpr std::array<Space, 4> SPACES = {{
    {"sRGB IEC61966-2.1", "profile.srgb.tip"},
    {"Adobe RGB (1998)", "profile.adobe.tip"},
    {"ProPhoto RGB", "profile.prophoto.tip"},
    {"Display P3", "profile.p3.tip"},
}};
// The name of a space byte; sRGB's for a byte that names none.
std::string_view space_name(std::uint8_t space);

// The space offered first: Adobe RGB without a document or on an sRGB one, else sRGB.
std::uint8_t preselected(std::optional<std::uint8_t> current);
// The document's space as the dialog shows it: sRGB without a document.
std::uint8_t current_space(const app::App& app);
// OK is offered only while the target differs from the current space.
bool ok_enabled(std::uint8_t target, std::uint8_t current);

// Opens the dialog in a variant: the preselected target, relative colorimetric.
void open(app::App& app, Mode mode);

// ---- drawing ----

enum class Answer : std::uint8_t { None, Cancel, Ok };

// The body inside the modal window for one frame.
void window(const app::App& app, State& s, std::uint8_t current, Answer& answer);
// The four spaces as radio buttons; true when another one was chosen.
bool space_choices(const app::App& app, std::uint8_t& chosen);
// The intent label and its two choices (Convert only).
void intent_row(const app::App& app, Intent& intent);
// Cancel, then OK at the right end; OK is disabled on the current space.
void buttons(std::uint8_t target, std::uint8_t current, const app::App& app, Answer& answer);

// Convert to profile's outcome: the pending edits committed, one "cmd.profile.convert" step,
// then the pixel layers of an RGB document converted into `to` (relative colorimetric or
// perceptual; masks and adjustment layers untouched, other modes only change the space), inline
// up to INLINE_PIXELS, else on the operation thread under "op.profile", whose cancel drops the
// step again. Nothing without a document.
void convert_profile(app::App& app, app::Ui& ui, color::WorkingSpace to, bool relative);
// Assign profile's outcome: the pending edits committed, one "cmd.profile.assign" step, and the
// document read in `to` with every pixel kept. Nothing without a document.
void assign_profile(app::App& app, color::WorkingSpace to);

// OK's work: Convert or Assign on the active document (nothing without one).
void apply(app::App& app, app::Ui& ui, const State& s);

// The dialog of this frame: draws it while open and applies its answer.
void dialog(app::App& app, app::Ui& ui);
// "cmd.profile.convert" and "cmd.profile.assign" open their variant; false for any other
// command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace profile_dialog

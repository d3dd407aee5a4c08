// The typed slider used in side panels and dialogs: a 36-point row holding the label, the value as
// text and a bar with a knob. The pointer sets it (more finely with Shift), a double click resets
// it, and if a parser is given the value can be typed into a field that opens on top of it. It
// belongs to the toolkit layer (namespace ui) and keeps its few between-frame values in the per-id
// memory. UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// The height of a typed slider's row, for layouts that leave room for one.
inline constexpr float TYPED_SLIDER_HEIGHT = 36.0f;

using SliderFormat = std::function<std::string(float)>;
using SliderParser = std::function<std::optional<float>(std::string_view)>;

struct SliderResponse {
  bool changed = false;  // the value differs from the one at entry (NaN counts as different)
  bool hovered = false;
  bool dragged = false;
};

// The row; `parser` empty means the value cannot be typed. `band` is the highlighted width of a
// hue track in degrees; `log_scale` maps the bar logarithmically when 0 < min < max.
// `typing_start` gives the text typing starts from when the bar's value is not the number the
// user types (the parser's unit); empty: the value with `decimals` places.
SliderResponse typed_slider(std::string_view label, float& value, std::uint8_t decimals, float min,
                            float max, float reset, float band, const SliderFormat& format,
                            std::string_view hover, const SliderParser& parser, bool hue_track,
                            bool log_scale, const SliderFormat& typing_start = {});

// ---- the pure parts ----

// The value rounded to a step of 10^-decimals, halves away from zero.
float round_to_decimals(float value, std::uint8_t decimals);
// The text typing starts from: the value with exactly `decimals` decimal places.
std::string typing_text(float value, std::uint8_t decimals);

// What a frame does with the text being typed.
enum class Typing : std::uint8_t { Keep, Commit, Close };
struct TypingInput {
  bool lost_focus = false;   // the field lost the keyboard focus this frame
  bool first_frame = false;  // typing started this frame
  bool focused = false;      // the field has the keyboard focus
  bool enter = false, escape = false;
  bool pressed_elsewhere = false;  // a pointer button went down away from the field
};
Typing resolve_typing(const TypingInput& in);
// A committed text: the parsed number clamped to the range (not rounded to the step), or the
// value unchanged when the parser rejects it.
float commit_typed(float value, std::optional<float> parsed, float min, float max);

// The hue track's segment i (1 to 72) of a slider from min to max: its hue, and whether it lies
// within half the band of the value (the distance wraps at 360 degrees).
inline constexpr int HUE_SEGMENTS = 72;
float hue_segment(int i, float min, float max);
bool hue_in_band(float hue, float value, float band);

}  // namespace ui

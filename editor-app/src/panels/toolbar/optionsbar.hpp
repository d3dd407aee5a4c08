// The tool options bar above the canvas: the current tool's title, then the settings it paints,
// fills or lays gradients with, the commands that fit it and a one-line hint. Every control
// reads and writes its `Settings` field in place each frame; the bar keeps nothing of its own
// but the gradient shape pictures, made once as textures. What the tables fix (titles, value
// ranges, presets, the names a stored number shows, the shape pictures) are plain functions and
// records, tested without a window.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "settings.hpp"

struct ImDrawList;

namespace shell {
class TextureStore;
}

namespace toolbar {

// The title key of a tool's bar; none for the Mixer brush, whose bar begins with its variants.
std::optional<std::string_view> title_key(app::Tool t);

// A value field of the bar: `ui::bar_field` with these numbers.
struct FieldLimits {
  std::string_view label;  // keys the field's typing state
  std::uint8_t mode;       // 0 linear, 1 logarithmic
  float min, max, width;
  bool percent;
};
// A field of the bar over a tool field: its range and scale from the tool limits.
constexpr FieldLimits tool_field(std::string_view label, settings::ToolField f, float width,
                                 bool percent) {
  const settings::ToolLimit& l = settings::limit(f);
  return {label,  std::uint8_t(l.scale == settings::Scale::Log ? 1 : 0), l.min, l.max, width,
          percent};
}
inline constexpr FieldLimits SIZE_FIELD =
    tool_field("size", settings::ToolField::BrushSize, 170.0f, false);
inline constexpr FieldLimits MIXER_SIZE_FIELD =
    tool_field("size", settings::ToolField::BrushSize, 80.0f, false);
inline constexpr FieldLimits HARDNESS_FIELD =
    tool_field("hardness", settings::ToolField::BrushHardness, 96.0f, true);
inline constexpr FieldLimits FLOW_FIELD =
    tool_field("flow", settings::ToolField::BrushFlow, 96.0f, true);
inline constexpr FieldLimits TOLERANCE_FIELD =
    tool_field("tolerance", settings::ToolField::BucketTolerance, 96.0f, false);
// The percent fields (opacities, the mixer's and the tone tools' amounts, the mixer's flow).
inline constexpr FieldLimits PERCENT_FIELD{"percent", 0, 0.0f, 1.0f, 64.0f, true};

// The magnetic lasso's fields: width in pixels and frequency as a plain number.
inline constexpr FieldLimits MAG_WIDTH_FIELD =
    tool_field("mag.width", settings::ToolField::MagWidth, 64.0f, false);
inline constexpr FieldLimits MAG_FREQUENCY_FIELD =
    tool_field("mag.frequency", settings::ToolField::MagFrequency, 64.0f, false);

// The selection modes' buttons, in order: glyph and hover key.
struct ModeButton {
  settings::SelMode mode;
  char32_t glyph;
  std::string_view hover_key;
};
inline constexpr ModeButton SELECTION_MODES[] = {
    {settings::SelMode::New, 0xE69A, "sel.mode.new"},
    {settings::SelMode::Add, 0xE878, "sel.mode.add"},
    {settings::SelMode::Subtract, 0xEBD4, "sel.mode.subtract"},
    {settings::SelMode::Intersect, 0xE87A, "sel.mode.intersect"}};

// The selection commands of the bar: five for the marquee and the lassos (with Select all and
// Crop to selection), three for Quick selection and the Magic wand.
std::span<const command::Command> selection_commands(app::Tool t);

// The two captioned fields of the magnetic lasso, each in a child area of its own.
void mag_width_field(app::App& app, app::Ui& ui);
void mag_frequency_field(app::App& app, app::Ui& ui);
// A separator, then Refine Edge, enabled while its command is.
void refine_button(app::App& app, app::Ui& ui);

// The value texts of the bar's fields.
std::string fmt_plain(float v);
std::string fmt_px(float v);

// `ui::bar_field` on `value` as `limits` describes it, with the text `format` and hover text.
bool limited_field(const FieldLimits& limits, std::string_view label, float& value,
                   const std::function<std::string(float)>& format, std::string_view hover);

struct MixerPreset {
  std::string_view key;
  float wet, load, mix;
};
std::span<const MixerPreset> mixer_presets();
// Stores a preset's three values; clean brush and all layers stay.
void apply_preset(settings::Settings& s, const MixerPreset& p);

// The name key of the dodge and burn range a stored number shows (above 2: Highlights).
std::string_view tone_range_key(std::uint64_t range);
// The label key of a stored blend mode (above 25: Normal), and the popup entry it selects.
std::string_view blend_mode_key(std::uint64_t mode);
std::optional<std::size_t> mode_entry(std::uint64_t mode);
inline constexpr std::size_t BLEND_MODE_COUNT = 26;
// The shape button a stored shape selects: 4 and above select the Diamond.
std::uint64_t shown_shape(std::uint64_t shape);

// The preview picture of a gradient shape: 36 by 22 grey RGBA pixels, grey 40 at the start of
// the shape's line and 240 at its end.
inline constexpr int SHAPE_W = 36, SHAPE_H = 22;
std::vector<std::uint8_t> shape_picture(std::uint64_t shape);

// What the bar asks of the modules that own the painting and gradient tools. The window wires
// them; until then the bar shows what it can alone (no clone source, no gradient being laid, a
// plain swatch of the tool's stops, no editor in the swatch's popup).
struct BarLinks {
  // The gradient editor drawn in the popup that a click on the gradient swatch opens.
  std::function<void(app::App&, app::Ui&)> gradient_editor;
  // Paints the gradient the tool will lay into the rectangle (a0, a1)-(b0, b1).
  std::function<void(ImDrawList*, std::array<float, 2> a, std::array<float, 2> b, const app::App&)>
      paint_gradient_swatch;
  // Whether a gradient is being laid on the active document now.
  std::function<bool(const app::App&)> gradient_laid;
  // Apply and Cancel of the gradient being laid.
  std::function<void(app::App&, app::Ui&)> gradient_apply_bar;
};
BarLinks& bar_links();

// The gradient's opacity (0 to 1): its caption, a 64-point slider without a number of its own
// and the percentage beside it. A number typed into the slider is a percentage.
void gradient_opacity_field(const app::App& app, float& opacity);

// The 120 by 20 point swatch of the gradient the tool lays: painted through the links, and a
// click toggles the popup that holds the gradient editor (`BarLinks::gradient_editor`), at least
// GRADIENT_EDITOR_MIN_W points wide and ending GRADIENT_EDITOR_MARGIN above the window's foot.
inline constexpr float GRADIENT_EDITOR_MIN_W = 380.0f, GRADIENT_EDITOR_MARGIN = 8.0f;
void gradient_swatch(app::App& app, app::Ui& ui);

// The name of a crop ratio: "Free", "Original" or "w : h".
std::string crop_ratio_name(const app::App& app, const settings::CropRatio& r);
// The free-transform strip's readouts: a scale as "-50.0 %", an angle in degrees as "90.0°".
std::string scale_text(float scale);
std::string angle_text(float radians);
// A grey label, the value in light grey, then 8 points of space.
void readout(std::string_view label, std::string_view value);
// While a free transform is pending the row shows this strip: the title, W, H and Angle, the two
// flips of the pending numbers, the hint, and Apply and Cancel at the right end.
void transform_strip(app::App& app, app::Ui& ui);
void transform_apply_bar(app::App& app, app::Ui& ui);

// The liquify strip's six modes, in the order of `liquify_mode`: glyph and hover key.
struct LiquifyModeButton {
  char32_t glyph;
  std::string_view hover_key;
};
inline constexpr std::array<LiquifyModeButton, 6> LIQUIFY_MODES{{{0xEC92, "liquify.push"},
                                                                 {0xE0A2, "liquify.bloat"},
                                                                 {0xE09A, "liquify.pucker"},
                                                                 {0xE094, "liquify.twirl.cw"},
                                                                 {0xE096, "liquify.twirl.ccw"},
                                                                 {0xE08A, "liquify.reconstruct"}}};
// The brush size in pixels on a logarithmic bar; the pressure typed and shown in percent.
inline constexpr FieldLimits LIQUIFY_SIZE_FIELD =
    tool_field("liquify.size", settings::ToolField::LiquifySize, 170.0f, false);
inline constexpr FieldLimits LIQUIFY_PRESSURE_FIELD =
    tool_field("liquify.pressure", settings::ToolField::LiquifyPressure, 96.0f, true);
// While the Liquify tool is current or a liquify is pending (`pending`; no free transform is),
// the row shows this strip: the title (in the accent colour while pending), the six modes, size
// and pressure, and at the right end Restore all, Cancel and Apply, usable only while pending.
void liquify_strip(bool pending, app::App& app, app::Ui& ui);
void liquify_apply_bar(app::App& app, bool pending, app::Ui& ui);

// Draws the bar for the current tool into the options row. `textures` holds the gradient shape
// pictures; without it the shape buttons show their numbers.
void options_bar(app::App& app, app::Ui& ui, shell::TextureStore* textures);

}  // namespace toolbar

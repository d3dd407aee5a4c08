// The application's preferences that outlive a run: the `Settings` record with its nested
// preference records, their defaults, their one-line text form (written by `serialize`, read by
// `deserialize`), loading from and saving to the application store, and the small rules of the
// nested records (brush memory, recent files, scanner calibrations, gradient stops, crop ratio,
// export quality, feather width, ruler units).
//
// The record is a plain value owned by the UI thread; nothing here locks except the process-wide
// existence cache of the recent-files menu.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"

namespace store {
class Store;
}

namespace settings {

// Interface language, the texts module's own (it also chooses the default from the locale);
// the variant names are the written names.
using Lang = text::Lang;

// ---- Tool limits ----
// The numbers of the tools' controls (options bar, sizing gestures, the brush-step keys, the fill
// panel): what each offers and where the record starts. One row a field; every control and
// every tool that limits one of these fields reads its row. The settings file may hold any
// float, so `load` brings each field into its row's range (NaN to the default), and a tool
// never sees a value its control could not have set.
enum class ToolField : std::uint8_t {
  BrushSize,
  BrushHardness,
  BrushFlow,
  LiquifySize,
  LiquifyPressure,
  MixerWet,
  MixerLoad,
  MixerMix,
  ToneExposure,
  MagWidth,
  MagContrast,
  MagFrequency,
  BucketTolerance,
  BucketOpacity,
  GradientOpacity,
  Count,
};

// How a control moves through the range: evenly, or by equal ratios (the brush sizes).
enum class Scale : std::uint8_t { Linear, Log };

struct ToolLimit {
  ToolField field;
  std::string_view name;  // the field's name in the written record
  float min, max, fallback;
  // One press of a step key: a fraction of the value, at least 1, on a logarithmic field; an
  // amount on a linear one.
  float step;
  Scale scale;
  std::string_view text_key;  // the control's caption
};

inline constexpr std::array<ToolLimit, std::size_t(ToolField::Count)> TOOL_LIMITS{{
    {ToolField::BrushSize, "brush.size", 1.0f, 2500.0f, 60.0f, 0.15f, Scale::Log, "opt.size"},
    {ToolField::BrushHardness, "brush.hardness", 0.0f, 1.0f, 0.6f, 0.25f, Scale::Linear,
     "opt.hardness"},
    {ToolField::BrushFlow, "brush.flow", 0.01f, 1.0f, 0.35f, 0.1f, Scale::Linear, "opt.flow"},
    {ToolField::LiquifySize, "liquify_size", 2.0f, 3000.0f, 200.0f, 0.15f, Scale::Log, "opt.size"},
    {ToolField::LiquifyPressure, "liquify_pressure", 0.01f, 1.0f, 0.5f, 0.1f, Scale::Linear,
     "opt.pressure"},
    {ToolField::MixerWet, "mixer_wet", 0.0f, 1.0f, 0.5f, 0.1f, Scale::Linear, "mixer.wet.label"},
    {ToolField::MixerLoad, "mixer_load", 0.0f, 1.0f, 0.5f, 0.1f, Scale::Linear, "mixer.load"},
    {ToolField::MixerMix, "mixer_mix", 0.0f, 1.0f, 0.5f, 0.1f, Scale::Linear, "mixer.mix"},
    {ToolField::ToneExposure, "tone_exposure", 0.0f, 1.0f, 0.5f, 0.1f, Scale::Linear,
     "tone.exposure"},
    {ToolField::MagWidth, "mag_width", 1.0f, 60.0f, 10.0f, 1.0f, Scale::Linear, "mag.width"},
    {ToolField::MagContrast, "mag_contrast", 0.0f, 1.0f, 0.1f, 0.1f, Scale::Linear, "mag.contrast"},
    {ToolField::MagFrequency, "mag_frequency", 0.0f, 100.0f, 57.0f, 1.0f, Scale::Linear,
     "mag.frequency"},
    {ToolField::BucketTolerance, "bucket_tolerance", 0.0f, 255.0f, 32.0f, 1.0f, Scale::Linear,
     "opt.tolerance"},
    {ToolField::BucketOpacity, "bucket_opacity", 0.0f, 1.0f, 1.0f, 0.1f, Scale::Linear,
     "opt.opacity"},
    {ToolField::GradientOpacity, "gradient.opacity", 0.0f, 1.0f, 1.0f, 0.1f, Scale::Linear,
     "opt.opacity"},
}};

constexpr bool tool_limits_in_order() {
  for (std::size_t i = 0; i < TOOL_LIMITS.size(); ++i)
    if (std::size_t(TOOL_LIMITS[i].field) != i) return false;
  return true;
}
static_assert(tool_limits_in_order(), "TOOL_LIMITS needs one row per ToolField, in its order");

constexpr const ToolLimit& limit(ToolField f) {
  return TOOL_LIMITS[std::size_t(f)];
}

// `v` within the field's range; NaN becomes the field's default.
constexpr float within(ToolField f, float v) {
  const ToolLimit& l = limit(f);
  if (v != v) return l.fallback;
  return v < l.min ? l.min : (v > l.max ? l.max : v);
}

// One press of a step key up (`up`) or down, kept within the range.
constexpr float stepped(ToolField f, float v, bool up) {
  const ToolLimit& l = limit(f);
  float d = l.step;
  if (l.scale == Scale::Log) d = v * l.step > 1.0f ? v * l.step : 1.0f;
  return within(f, up ? v + d : v - d);
}

// Size in image pixels, hardness and flow (fractions).
struct Brush {
  float size = limit(ToolField::BrushSize).fallback;
  float hardness = limit(ToolField::BrushHardness).fallback;
  float flow = limit(ToolField::BrushFlow).fallback;
};

// The remembered brush of one brush tool.
struct BrushEntry {
  std::string tool;
  Brush brush;
};

enum class SelMode : std::uint8_t { New, Add, Subtract, Intersect };

struct CropRatio {
  enum class Kind : std::uint8_t { Free, Original, Fixed };
  Kind kind = Kind::Free;
  std::uint32_t w = 0, h = 0;  // only for Fixed

  static CropRatio fixed(std::uint32_t w, std::uint32_t h) { return {Kind::Fixed, w, h}; }
  bool operator==(const CropRatio& o) const {
    return kind == o.kind && (kind != Kind::Fixed || (w == o.w && h == o.h));
  }
};

namespace imagesize {
enum class Unit : std::uint8_t { Px, Percent, Cm, In };
enum class Fill : std::uint8_t { Transparent, White, Black, Main, Secondary };
struct Prefs {
  Unit unit = Unit::Px;
  Unit canvas_unit = Unit::Px;
  Fill fill = Fill::White;
  bool relative = false;
};
}  // namespace imagesize

namespace refine {
enum class View : std::uint8_t { Overlay, OnBlack, OnWhite, Mask };
enum class Output : std::uint8_t { Selection, LayerMask, NewLayerWithMask };
struct Prefs {
  View view = View::Overlay;
  float radius = 10.0f;
  bool smart = true;
  float smooth = 0.0f;
  float feather = 0.0f;
  float contrast = 0.0f;
  float shift = 0.0f;
  bool decontaminate = false;
  float amount = 1.0f;
  Output output = Output::Selection;
  bool all_layers = false;
};
// The dialog's reset: every tuning field back to its default; `view`, `output` and
// `decontaminate` stay.
void reset(Prefs& p);
// Every value brought into the window's range (radius 1..250, feather 0..100, shift -1..1, the
// others 0..1), NaN to its default: the settings file may hold any float.
void clamp_to_ranges(Prefs& p);
// Decontaminated colours always go to a new layer with a mask.
Output effective_output(const Prefs& p);
}  // namespace refine

namespace contentfill {
struct Prefs {
  bool all_layers = false;
  bool new_layer = true;
};
// The text key that refuses the fill for these choices, or none when it may run.
std::optional<std::string_view> refusal(const Prefs& p, bool active_is_pixel_layer,
                                        bool editing_mask, bool active_is_raw);
}  // namespace contentfill

namespace featherui {
enum class Side : std::uint8_t { Outside, Center, Inside };
struct Prefs {
  Side side = Side::Center;
  float width = 0.01f;  // fraction of the document's longer side
};
// Starting width in pixels of the feather dialog: `width` times the longer side, rounded, at
// least 1.
double start_width(const Prefs& p, std::uint64_t doc_w, std::uint64_t doc_h);
// After a feather of `px` pixels was applied; widths below 0.5 pixels leave the record alone.
void remember(Prefs& p, double px, Side side, std::uint64_t doc_w, std::uint64_t doc_h);
}  // namespace featherui

// The export dialog's choices ("export" is a keyword in C++, hence the underscore).
namespace export_ {
enum class Kind : std::uint8_t { Jpeg, Png, Tiff, WebP, Psd, Dng };
struct Prefs {
  Kind kind = Kind::Jpeg;
  std::uint8_t quality = 90;
  bool sixteen_bit = false;
  std::array<float, 3> matte{1.0f, 1.0f, 1.0f};
  bool to_srgb = true;
  bool keep_cmyk = true;
};
std::string_view label(Kind k);
std::string_view default_extension(Kind k);
std::vector<std::string_view> accepted_extensions(Kind k);
// A stored kind the document cannot use falls back to JPEG.
Kind usable_kind(Kind k, bool psd_listed, bool dng_listed);
// A slider value: rounded to the nearest whole number, limited to 1..100.
std::uint8_t quality_from_slider(double v);
// Colour section of the dialog: which of the two boxes are shown.
bool shows_keep_cmyk(Kind k, bool cmyk, bool layered_or_negative);
bool shows_to_srgb(const Prefs& p, bool cmyk, int working_space, bool layered_or_negative);
}  // namespace export_

namespace rulers {
enum class Unit : std::uint8_t { Px, Cm, In };
// The ruler corner's click: Px, Cm, In, Px...
Unit next(Unit u);
// Image pixels per ruler unit; a missing or sub-1 resolution counts as 72 pixels per inch.
double pixels_per_unit(Unit u, std::optional<double> ppi);
}  // namespace rulers

struct ColorStop {
  float position = 0.0f;
  float r = 0.0f, g = 0.0f, b = 0.0f;  // sRGB-encoded
  float midpoint = 0.5f;
};

struct AlphaStop {
  float position = 0.0f;
  float opacity = 1.0f;
  float midpoint = 0.5f;
};

// Calibration of one film-scanner device: sums of the natural logs of the recorded gains.
struct ScannerCal {
  std::string device;
  std::array<float, 3> log_sum{};
  std::uint32_t frames = 0;
};

namespace gradtool {
enum class Source : std::uint8_t { Swatches, SwatchToClear, Custom };
struct Preset {
  std::string name;
  std::vector<ColorStop> colors;
  std::vector<AlphaStop> alphas;
};
struct Prefs {
  std::uint64_t shape = 0;
  Source source = Source::Swatches;
  std::vector<ColorStop> colors{{0.0f, 0.0f, 0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f, 0.5f}};
  std::vector<AlphaStop> alphas{{0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}};
  std::uint64_t interp = 0;
  std::uint64_t mode = 0;
  float opacity = limit(ToolField::GradientOpacity).fallback;
  bool reverse = false;
  bool dither = true;
  bool transparency = true;
  std::vector<Preset> presets;
};

using Rgb = std::array<float, 3>;

struct Stops {
  std::vector<ColorStop> colors;
  std::vector<AlphaStop> alphas;
};

// Effective table indices: shape above 4 acts as 4, interp above 2 as 2, mode 26+ as 0.
std::uint64_t effective_shape(const Prefs& p);
std::uint64_t effective_interp(const Prefs& p);
std::uint64_t effective_mode(const Prefs& p);
// The stops the record's source stands for, with the current swatch colours.
Stops stops_of(const Prefs& p, const Rgb& main, const Rgb& secondary);
// Before any stop edit: writes a swatch source out as explicit stops and switches to Custom.
void make_explicit(Prefs& p, const Rgb& main, const Rgb& secondary);
// Prepares copies of the lists for rendering: clamped, stably ordered by position, never empty.
Stops build_gradient(const std::vector<ColorStop>& colors, const std::vector<AlphaStop>& alphas);
// Stable order by position (total order of the values), as after a stop is added or moved.
void sort_stops(std::vector<ColorStop>& colors);
void sort_stops(std::vector<AlphaStop>& alphas);
// Where a prepared list is sampled at t: mix stop `a` and stop `b` with weight `w` of `b`.
struct Mix {
  std::size_t a = 0, b = 0;
  float w = 0.0f;
};
template <class Stop>
Mix locate(const std::vector<Stop>& prepared, float t);
// A stop may be removed only while its list holds more than two.
inline bool can_remove_stop(std::size_t list_size) {
  return list_size > 2;
}
// Dragging a stop more than 30 points away from the bar deletes it, if the list may lose one.
inline bool drag_removes_stop(float points_off_bar, std::size_t list_size) {
  return points_off_bar > 30.0f && can_remove_stop(list_size);
}
// A stored midpoint as a built gradient paints it: within 0.05..0.95, a NaN at 0.5.
float painted_midpoint(float m);
// A dragged midpoint; none when the gap to the next stop is 0.0001 or less.
std::optional<float> drag_midpoint(float stop_position, float next_position, float pointer);
// Built-in presets, never stored.
enum class BuiltIn : std::uint8_t { Swatches, SwatchToClear, BlackToWhite, WhiteToBlack };
void choose(Prefs& p, BuiltIn b);
void choose(Prefs& p, const Preset& stored);
// Saves the current stops under the trimmed name; false (and no change) for a blank name.
bool save_preset(Prefs& p, std::string_view typed_name, const Rgb& main, const Rgb& secondary);
}  // namespace gradtool

struct Settings {
  Lang lang = Lang::En;
  Brush brush;
  std::vector<BrushEntry> brushes;
  std::string brush_tool = "Brush";
  bool marquee_ellipse = false;
  bool clone_all_layers = false;
  CropRatio crop_ratio;
  imagesize::Prefs size;
  std::uint64_t liquify_mode = 0;
  float liquify_size = limit(ToolField::LiquifySize).fallback;
  float liquify_pressure = limit(ToolField::LiquifyPressure).fallback;
  float mixer_wet = limit(ToolField::MixerWet).fallback;
  float mixer_load = limit(ToolField::MixerLoad).fallback;
  float mixer_mix = limit(ToolField::MixerMix).fallback;
  bool mixer_clean = false;
  bool mixer_all_layers = false;
  std::uint64_t tone_range = 1;
  float tone_exposure = limit(ToolField::ToneExposure).fallback;
  bool tone_protect = true;
  SelMode sel_mode = SelMode::New;
  float mag_width = limit(ToolField::MagWidth).fallback;
  float mag_contrast = limit(ToolField::MagContrast).fallback;
  float mag_frequency = limit(ToolField::MagFrequency).fallback;
  float bucket_tolerance = limit(ToolField::BucketTolerance).fallback;
  float bucket_opacity = limit(ToolField::BucketOpacity).fallback;
  bool bucket_anti_alias = true;
  bool bucket_contiguous = true;
  bool bucket_all_layers = false;
  bool patch_destination = false;
  refine::Prefs refine;
  contentfill::Prefs content_fill;
  featherui::Prefs feather;
  bool psd_16bit = true;
  export_::Prefs export_;  // written as "export"
  std::uint32_t history_gb = 3;
  std::uint32_t autosave_minutes = 2;
  std::vector<std::filesystem::path> recent;
  float library_cell = 180.0f;
  std::uint8_t library_sort = 0;
  bool layers_folded = false;
  bool rulers = false;
  bool guides_hidden = false;
  rulers::Unit ruler_unit = rulers::Unit::Px;
  float layers_h = 0.0f;
  bool side_hidden = false;
  std::vector<ScannerCal> scanners;
  gradtool::Prefs gradient;
  bool check_updates = true;

  struct ReadError {
    std::string message;
  };
  struct WriteError {
    std::string message;
  };

  // Every field at its default, `lang` from the environment at the moment of the call.
  static Settings defaults();
  // Reads a stored text; refuses it as a whole on any fault, never clamps a value.
  static std::expected<Settings, ReadError> deserialize(std::string_view text);
  // The one-line written form; fails when a recent path is not valid UTF-8.
  std::expected<std::string, WriteError> serialize() const;
};

// Field-by-field equality that tells floats apart by their bits (NaN equals the same NaN, 0.0
// differs from -0.0): what a round trip through the text must keep.
bool same_bits(const Settings& a, const Settings& b);

// Every tool field of `TOOL_LIMITS` (the remembered brushes' too) brought into its row's range,
// a NaN replaced by the default; a liquify mode above 5 reads as 5. The store may hold any value.
void bring_tool_values_into_range(Settings& s);

// The field of the record that a row of `TOOL_LIMITS` describes.
float& tool_value(Settings& s, ToolField f);

// ---- Application store ----

inline constexpr std::string_view STORE_KEY = "settings-v1";
inline constexpr std::string_view UNREAD_KEY = "settings-v1-unread";
inline constexpr std::string_view UNREADABLE_LOG = "settings unreadable, defaults used";

struct Loaded {
  Settings settings;
  std::optional<std::string> unread;  // a refused stored text, kept for the next save
};

// Start-up: defaults without a store or without a stored text; a refused text is logged, kept in
// `unread` and replaced by the defaults.
Loaded load(const store::Store* st, const std::function<void(std::string_view)>& log);
// Save hook: writes a held unread text once (emptying the slot), then the record; a record that
// cannot be written leaves the stored text as it was.
void save(store::Store& st, const Settings& s, std::optional<std::string>& unread);

// ---- Brush memory ----

bool is_brush_tool(std::string_view tool);
// Called when the current tool becomes `new_tool`, a brush tool: stores the current brush under
// the old tool's name and loads the new tool's remembered brush (or the default brush).
void remember_brush_tool(Settings& s, std::string_view new_tool);

// ---- Recent files ----

inline constexpr std::size_t RECENT_MAX = 10;
// Equality as paths: component by component, ignoring repeated and trailing separators and "."
// components other than a leading one.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Adds a path after an open or save: canonical form when obtainable, moved to the front, at most
// ten entries. A path that is not valid UTF-8 is not added (it could never be saved); returns
// whether the list took the path.
bool add_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& p);
// Menu label: the last component when it is a name, bytes that are not UTF-8 replaced.
std::string recent_label(const std::filesystem::path& p);

// Existence answers of the recent-files menu, re-checked when 2 whole seconds old.
class ExistenceCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Probe = std::function<bool(const std::filesystem::path&)>;
  ExistenceCache();
  explicit ExistenceCache(Probe probe);
  bool exists(const std::filesystem::path& p, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    bool exists;
    Clock::time_point checked;
  };
  std::mutex mu_;
  std::map<std::filesystem::path, Entry> entries_;
  Probe probe_;
};
ExistenceCache& existence_cache();

// ---- Scanner calibrations ----

inline constexpr float GAIN_MIN = 0.7f;
inline constexpr float GAIN_MAX = 1.4f;
// First usable entry (frames not 0) whose device equals the key byte for byte.
const ScannerCal* saved_calibration(const std::vector<ScannerCal>& list, std::string_view key);
// Records a measured frame: gains normalised to a geometric mean of 1; refused (false, no change)
// when a gain is not finite or lies outside 0.7..1.4.
bool calibrate(std::vector<ScannerCal>& list, std::string_view key, std::array<double, 3> gains);
void forget(std::vector<ScannerCal>& list, std::string_view key);
// exp(log_sum / frames) of the saved calibration, or 1, 1, 1.
std::array<double, 3> applied_gains(const std::vector<ScannerCal>& list, std::string_view key);

// ---- Crop ratio and selection mode ----

// The ratio width / height a crop frame keeps; none for Free.
std::optional<double> crop_ratio(const CropRatio& c, std::uint64_t doc_w, std::uint64_t doc_h);
// The swap button: Fixed(w,h) with w != h becomes Fixed(h,w); otherwise nothing to swap.
std::optional<CropRatio> swapped(const CropRatio& c);
// The eight choices of the crop options, in order.
std::array<CropRatio, 8> crop_choices();
// The list entry a stored ratio marks; none for a ratio outside the list (such as Fixed(5,4)).
std::optional<std::size_t> crop_choice_index(const CropRatio& c);
// Label of a fixed ratio, "w : h"; Free and Original are labelled by their UI texts instead.
std::string fixed_ratio_label(const CropRatio& c);
struct Size {
  double w = 0.0, h = 0.0;
};
// Refit of an existing crop frame after the ratio changed to r: limited to the document, then
// shrunk along one side.
Size refit_crop(Size frame, std::uint64_t doc_w, std::uint64_t doc_h, double r);
// First crop frame, centred: x, y, width, height.
std::array<double, 4> first_crop_frame(const CropRatio& c, std::uint64_t doc_w,
                                       std::uint64_t doc_h);

struct GestureMode {
  SelMode mode = SelMode::New;
  bool from_keys = false;  // Shift or Alt decided it, and so do not shape the marquee
};
GestureMode gesture_mode(SelMode stored, bool has_selection, bool shift, bool alt);
// A marquee click without a drag deselects only for a stored New not overridden by keys.
bool click_deselects(SelMode stored, const GestureMode& g);

}  // namespace settings

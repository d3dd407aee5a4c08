// The RAW develop panel: all the controls that change how a RAW layer's photo is developed, with
// their labels and notices. The rules behind them are kept separate from drawing so tests can call
// them directly: slider ranges derived from the decoded file, the white-balance label and
// temperature rule, the clipping view while Alt is held, the shot note, the process row rule,
// resetting the develop, and the commit at the end of a frame that makes one pointer gesture into
// one undo step. UI thread only, apart from the pure helpers and formatters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "bw/mod.hpp"
#include "develop/fields.hpp"
#include "develop/mod.hpp"
#include "dialogs/fringes.hpp"
#include "lensprofile/mod.hpp"
#include "panels/rawui/state.hpp"
#include "text.hpp"

namespace raw {
struct Decoded;
}
namespace shell {
class TextureStore;
}

namespace rawui {

// ---------------------------------------------------------------------------------------------
// [SECTION] Facts the panel reads

// The shot description of a raw source, as the develop session knows it.
struct ShotInfo {
  std::string camera, lens;
  float iso = 0, shutter = 0, aperture = 0, focal = 0;
  float shot_temperature = 0, shot_tint = 0, baseline_ev = 0;
  bool mono = false;
};

// What the decode of a source revealed, once it has been decoded.
struct DecodedFacts {
  std::array<float, 3> clip{1.0f, 1.0f, 1.0f};
  bool camera_color = false;  // camera colour data present
  bool spectral = false;      // with measured spectral sensitivities
  bool infrared = false;
  std::optional<std::array<float, 2>> capture_blur;  // centre and corner radius, pixels
  // The measured lateral aberration: red (r0, r1, r2) then blue (b0, b1, b2).
  std::optional<std::array<float, 6>> ca_fit;
};

// Lookups into the develop session; empty functions mean nothing is known yet.
struct Sources {
  std::function<std::optional<ShotInfo>(const document::RawSource&)> shot;
  std::function<std::optional<DecodedFacts>(const document::RawSource&)> decoded;
  std::function<bool(const document::RawSource&, const develop::Develop&)> wb_is_auto;
  std::function<bool()> session_busy;
  // The shared decoded light of a raw source (the black-and-white types preview develops it).
  std::function<std::shared_ptr<const raw::Decoded>(const document::RawSource&)> decoded_image;
  shell::TextureStore* textures = nullptr;  // where the panel's pictures go; none: no pictures
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Pure rules

// Exposure range ±L: 10 for a file holding light above the sensor's clip (smallest clip level,
// clamped to 1..1e6, above 1.001) with camera colour data, else 5.
float exposure_limit(const std::optional<DecodedFacts>& f);
// Highlight recovery range 0..H in stops: the headroom above clip plus 2.5.
float highlight_headroom(const std::optional<DecodedFacts>& f);

// Black and white: a treatment is present or the look is monochrome.
bool is_bw(const develop::Develop& d);
// The temperature the slider shows: the stored one, or the rounded as-shot one.
float shown_temperature(const develop::Develop& d, float shot_temperature);
// The slider's value back into the record: nothing for a move of half a kelvin or less; within
// 1 K of the camera's value means as shot (0).
void store_temperature(develop::Develop& d, float value, float shown, float shot_temperature);
// The key of the white-balance preset shown.
std::string_view wb_preset_key(const develop::Develop& d, bool is_auto);

// The white-balance presets in menu order, with their temperatures (auto is a menu entry of its
// own after "as shot").
struct WbPreset {
  std::string_view key;
  float temperature = 0;
};
std::span<const WbPreset> wb_presets();

// Which light sliders are held this frame.
struct LightActive {
  bool exposure = false, highlights = false, shadows = false, whites = false, blacks = false;
};
// The clip view the canvas shows: 0 highlights, 1 shadows, 2 none. Blacks wins over whites,
// whites over shadows, shadows over exposure and highlights.
std::uint8_t clip_view_mode(bool alt, const LightActive& a);

// Whether the panel offers to update the development process.
bool process_row_shown(const develop::Develop& d);
// A capture radius between 0 and 0.4 snaps to 0 (automatic) below 0.2, else to 0.4.
float snap_capture_radius(float r);
// The camera, lens and exposure lines of the shot note.
std::string shot_note(const ShotInfo& s);
// The "Auto" text of the capture radius, with the measured blur when known.
std::string capture_auto_text(const std::optional<DecodedFacts>& f, text::Lang lang);

// The defaults with the working copy's `scan`, `dust` and `process` carried over: what Reset
// gives, and what the working copy is compared with to enable it.
develop::Develop develop_reset(const develop::Develop& working);
bool develop_at_defaults(const develop::Develop& working);

// The treatment a colour development starts black and white with.
bw::Bw default_bw();
// The rewritten record after a treatment click.
void choose_treatment(develop::Develop& d, bool bw);

// Sorts preset names by their Unicode lower case, byte by byte, keeping the order of equal ones.
void sort_preset_names(std::vector<std::string>& names);

// ---------------------------------------------------------------------------------------------
// [SECTION] Formatters of the develop sliders

// "0 EV" below 0.005 in magnitude, else "{:+.2} EV" with a true minus.
std::string fmt_recovery_ev(float v);
// Highlight recovery is stored positive and shown as a negative EV.
std::string fmt_highlights_ev(float v);
// The captured text while v <= 0, else "{:.2} px".
std::string fmt_capture_radius(float v, const std::string& auto_text);
// The value a develop slider's double click gives back: what a new raw's record holds (capture
// sharpening starts at 1 there, where a text without its key reads 0).
float slider_reset(const develop::Field& field);
// "{:+.2} %" of (v - 1) x 100, decimal comma in Spanish.
std::string fmt_ca_percent(float v, text::Lang lang);

// ---------------------------------------------------------------------------------------------
// [SECTION] Lens and chromatic aberration

// The chooser's text of a lens: the model alone when it starts with the maker's first word.
std::string lens_label(const lensprofile::LensEntry& lens);
// The line above the chooser: the applied lens (with "automatic" when recognised, not chosen),
// or the request to choose one, naming the file's lens text when it has one.
std::string lens_status(const lensprofile::LensEntry* applied, std::uint64_t lens_id,
                        std::string_view lens_text, text::Lang lang);
// A chooser row: the label and the crop the lens was measured at.
std::string lens_row(const lensprofile::LensEntry& lens, text::Lang lang);
// The automatic entry, with the recognised lens when there is one.
std::string lens_auto_row(const lensprofile::LensEntry* recognised, text::Lang lang);
// The chooser lists at most this many lenses.
inline constexpr std::size_t LENS_ROWS = 150;
// Positions in the lens index of the lenses whose folded label holds every word of the query,
// in index order, at most `limit`.
std::vector<std::size_t> lens_matches(std::span<const lensprofile::IndexEntry> index,
                                      std::string_view query, std::size_t limit);
// The hint of the chromatic-aberration section while automatic removal is on; none when there
// is nothing to say (the photo not measured yet).
std::optional<std::string> ca_status(bool profile_corrects,
                                     const std::optional<std::array<float, 6>>& fit,
                                     text::Lang lang);
// The chooser's popup: the search field, the automatic entry and the matching lenses. Edits
// `search` and `lens_id`; Escape closes the popup it is drawn in.
void lens_search(std::string& search, text::Lang lang, const lensprofile::LensEntry* recognised,
                 std::uint64_t& lens_id);

// ---------------------------------------------------------------------------------------------
// [SECTION] Haze row and mixer channels

// The haze caption with the view toggle at its right end; a click flips `view`.
void haze_header(const app::App& app, bool& view);
// The three channel labels of the colour mixer (0 hue, 1 saturation, 2 lightness); a click sets
// `channel`.
void mixer_channels(int& channel, const app::App& app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Storing develop records

// The label of the end-of-frame commit; none when nothing changed.
std::optional<std::string_view> commit_label(const develop::Develop& before,
                                             const develop::Develop& edited,
                                             const develop::Masks& masks_at_start);
void commit(app::App& app, const develop::Develop& before, develop::Develop edited,
            const develop::Masks& masks_at_start);
// Moves the active RAW layer to the current process with its own step.
void update_process(app::App& app);
// "cmd.raw.duplicate.bw": one step that copies the active RAW layer (colour, no film scan) above
// itself as "{name} B&W", developing in black and white with the default treatment.
void duplicate_black_and_white(app::App& app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Colour fringes
// The rows themselves (FringePick, defringe_controls) are shared with the defringe filter's
// dialog: dialogs/fringes.hpp.

// The fringe eyedropper. A click at document point (x, y) samples the composite in a square of
// up to 9 x 9 pixels around it (cut to the document; none outside it), takes the most colourful
// pixel's Oklab hue and hands it to the nearer fringe (develop::set_hue_from_pick).
struct PickRect {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // end-exclusive
  friend bool operator==(const PickRect&, const PickRect&) = default;
};
std::optional<PickRect> fringe_sample_rect(double x, double y, std::uint64_t width,
                                           std::uint64_t height);
// Oklab chroma and hue (degrees in [0, 360)) of a screen sRGB colour; each channel's magnitude
// goes through the sRGB curve and keeps its sign.
struct ChromaHue {
  float chroma = 0.0f, hue = 0.0f;
};
ChromaHue screen_chroma_hue(const std::array<float, 3>& srgb);
// The hue of the most colourful colour (the earliest on a tie); none when its chroma is below
// 0.05, a grey spot.
std::optional<float> fringe_hue(std::span<const std::array<float, 3>> screen);
// The canvas's click while the eyedropper is armed; the eyedropper ends with it, and a grey spot
// (a long toast) arms it again. With the fringe view on, the screen shows the view's grey rather
// than the photo: the click turns the view off (the pick's history step) and is sampled by
// poll_fringe_pick once the photo is developed again.
void pick_fringe_color(app::App& app, const app::Ui& ui, double x, double y);
// Samples a waiting click once the armed layer's pixels show its settings (view off) in both
// stacks and the view is composed; a change of document or layer, or the view on again, drops it.
void poll_fringe_pick(app::App& app, const app::Ui& ui);
// Stores a picked record: one history step "raw.h.fringe.pick".
void apply_fringe_pick(app::App& app, develop::Develop d);

// What an eyedropper arms for: the active document and its active raw layer, unless the
// layer's mask is being edited; none otherwise.
std::optional<PickTarget> pick_target(const app::App& app);
// ---------------------------------------------------------------------------------------------
// [SECTION] Measured white balance

// The active raw layer's source (a copy) and its complete full-size decode; without the decode
// it asks for one, says "raw.wb.wait" and gives none: the user repeats the action later.
std::optional<std::pair<document::RawSource, std::shared_ptr<const raw::Decoded>>>
decoded_raw_or_wait(app::App& app, const app::Ui& ui);
// Auto ("cmd.raw.wb.auto" and the panel's menu entry): measures the active raw layer.
void auto_white_balance(app::App& app, const app::Ui& ui);
// Completes the request with the layer and its current balance, then applies a remembered
// automatic result at once, leaves a running identical measurement alone, or starts one
// (replacing any other).
void start_white_balance(app::App& app, const app::Ui& ui, std::uint64_t document,
                         std::uint64_t layer, const document::RawSource& source,
                         std::shared_ptr<const raw::Decoded> decoded, WbRequest request);
// Whether a develop's balance is the remembered automatic result for its source's decode (the
// preset box then reads "Auto").
bool wb_is_auto(const app::App& app, const document::RawSource& source, const develop::Develop& d);
// Stores a result as one history step while the same layer is active with the balance it had
// when asked; a pick that failed says why and arms the eyedropper again.
void apply_white_balance(app::App& app, const app::Ui& ui, const WbRequest& request,
                         const WbResult& result);
// The logic pass: takes the running measurement's answer (a closed channel counts as no answer),
// remembers a successful automatic one and applies it.
void poll_white_balance(app::App& app, const app::Ui& ui);
// The canvas's click at document point (x, y) while the white-balance eyedropper is armed; the
// eyedropper ends with it, and on the layer it was armed for the point is measured.
void pick_white_balance(app::App& app, const app::Ui& ui, double x, double y);

// ---------------------------------------------------------------------------------------------
// [SECTION] The panel

// Draws the develop panel of the active RAW layer; returns the clip view (2 when nothing is
// drawn). Commands the panel runs go through `ui`.
std::uint8_t develop_panel(app::App& app, app::Ui& ui, const Sources& src);

}  // namespace rawui

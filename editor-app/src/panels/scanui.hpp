// The film-scan side of the editor: the panel that edits a layer's film conversion, the
// "Convert scanned film" command with its "What did you scan?" dialog, the re-measure, the
// on-canvas pickers and the scanner calibration. The rules are plain functions over the App so
// that tests drive them without a window; the panel and the dialog draw with the toolkit.
// UI thread only.
//
// [SECTION] index: state, film list, panel rules, measurement, conversion and pickers,
// calibration, drawing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "raw/image.hpp"
#include "scan/measure.hpp"
#include "text.hpp"

namespace raw {
struct Decoded;
}

namespace scanui {

// ---------------------------------------------------------------------------------------------
// [SECTION] State

// A film pick waiting for its click on the canvas: the active layer's reduced pixels when the
// picker was armed (the click reads them, not whatever the layer holds by then).
struct ScanPick {
  raster::RgbaRaster snapshot;
  std::uint64_t document_id = 0;
  std::uint64_t layer_id = 0;
  std::uint8_t mode = 0;  // 0 neutral grey, 1 film border
};

// What a layer's film measurement is for: the document, the layer, the content key of the pixels
// measured and the text of what else shaped them (colour mode and working space).
struct ScanKey {
  std::uint64_t document_id = 0;
  std::uint64_t layer_id = 0;
  std::uint64_t content = 0;
  std::string text;
  friend bool operator==(const ScanKey&, const ScanKey&) = default;
};

// Work that waited for a measurement, by its kind: the conversion command, a medium answered in
// the "What did you scan?" dialog (argument: the medium), a re-measure (argument: keep the base),
// a calibration (argument: calibrate 1 or forget 0).
inline constexpr std::uint8_t FOLLOW_CONVERT = 0, FOLLOW_MEDIUM = 1, FOLLOW_REMEASURE = 2,
                              FOLLOW_CALIBRATE = 3;
struct ScanFollowUp {
  std::uint8_t kind = 0, argument = 0;
  friend bool operator==(const ScanFollowUp&, const ScanFollowUp&) = default;
};

// The one message of a "scan-measure" thread: the samples, or why there are none.
using ScanReply = std::expected<std::shared_ptr<const scan::ScanSamples>, std::string>;

// The active layer's measurement, made on a "scan-measure" thread and valid while its key
// matches. The measured raster is held so that no later raster can be given the same tiles and
// match a stale content key.
struct ScanCache {
  std::optional<chan::Receiver<ScanReply>> job;
  std::vector<ScanFollowUp> follow_ups;
  std::optional<raster::Rgba16Raster> held;
  std::optional<ScanKey> key;
  std::shared_ptr<const scan::ScanSamples> measurement;
};

// The "scan-hint" thread's answer for a freshly opened document: does it look like a negative?
struct ScanHint {
  std::uint64_t document_id = 0;
  chan::Receiver<bool> receiver;
};

// What the film-scan side keeps in the application record between frames.
struct State {
  std::optional<ScanPick> pick;
  ScanCache cache;
  std::optional<ScanHint> hint;
  bool panel_request = false;  // the side panel opens the film-scan panel next frame
  // The document whose film-scan panel the side panel closes next frame (a bake or removal).
  std::optional<std::uint64_t> panel_close;
};

// The film-scan record in `app` (made on first use); the const one is the default until then.
State& state(app::App& app);
const State& state(const app::App& app);
// Ends a film pick waiting for its click (Escape, or another canvas picker armed); true when one
// was waiting.
bool end_pick(app::App& app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Film list

// The 36 film codes in the order of the film combo box (by medium, then by maker's family; not
// by code).
std::span<const std::uint8_t> film_order();
// The display name of a film code: the generic text for the three generic codes.
std::string film_list(text::Lang lang, std::uint8_t code);
// The generic code of a medium: 0 colour negative, 28 black-and-white negative, 31 slide.
std::uint8_t generic_code(scan::Medium m);
bool is_bw(std::uint8_t film);

// ---------------------------------------------------------------------------------------------
// [SECTION] Panel rules

inline constexpr std::uint8_t NONE = 2;  // no request
// What one frame of the panel asks for, carried out at the end of the frame.
struct Requests {
  std::uint8_t measure = NONE;      // 0 re-measure keeping the base, 1 re-measure everything
  std::uint8_t pick = NONE;         // 0 neutral grey, 1 film border
  std::uint8_t calibration = NONE;  // 0 forget, 1 calibrate with this frame
};

// Clicks of the panel's controls on the working copy.
void choose_medium(scan::Scan& s, scan::Medium m, Requests& r);
void choose_film(scan::Scan& s, std::uint8_t film, Requests& r);
void press_auto(scan::Scan& s, Requests& r);

// The text of the calibration row for a saved entry of `frames` frames.
std::string calibration_state(text::Lang lang, std::uint32_t frames);
// The hover text of the calibration button.
std::string calibration_tip(text::Lang lang, std::uint8_t film);

// Carries out the frame's requests and writes the working copy back to the active layer, with
// one undo step per pointer gesture ("scan.h.adjust", or "scan.h.cal" when a calibration
// changed the conversion). `untouched` is the layer's scan as the frame found it.
void finish_frame(app::App& app, app::Ui& ui, scan::Scan working, const scan::Scan& untouched,
                  const Requests& r);

// ---------------------------------------------------------------------------------------------
// [SECTION] Measurement

// The active layer's pixels in the reduced working copy (their tiles shared) with the
// document's colour mode and working space, or none when the active layer is not a pixel layer
// (or no document is open).
struct LayerPixels {
  raster::Rgba16Raster pixels;
  std::uint8_t mode = 0, space = 0;
};
std::optional<LayerPixels> reduced_layer_pixels(const app::App& app);
// Those pixels as RGB floats; any thread.
raster::RgbaRaster layer_raster(const LayerPixels& p);
// The two in one go, on the UI thread.
std::optional<raster::RgbaRaster> reduced_layer_raster(const app::App& app);
// Thread names of the measuring and hint workers.
inline constexpr std::string_view MEASURE_THREAD = "scan-measure";
inline constexpr std::string_view HINT_THREAD = "scan-hint";

// The key of the active layer's measurement: a raw layer not yet converted, or developed as
// linear light for its conversion, is keyed by its shared file data and its develop record
// with `scan` set; a pixel layer by its reduced pixels. None without a document or when
// neither applies.
std::optional<ScanKey> measure_key(const app::App& app);
std::optional<ScanKey> raw_measure_key(const app::App& app, const document::RawSource& source);

// The active layer's full-size pixels (their tiles shared) with the document's colour mode and
// working space, when they are current: a pixel layer without a raw source, or a raw layer
// whose pixels carry the develop key of its present settings at that mode, space and size.
struct DevelopedPixels {
  raster::Rgba16Raster pixels;
  std::uint8_t mode = 0, space = 0;
};
std::optional<DevelopedPixels> developed_raw_pixels(const app::App& app);

// The size a raw layer is developed at for measuring: at most 1600 pixels on the long side.
std::pair<std::uint64_t, std::uint64_t> raw_measure_size(std::uint64_t width, std::uint64_t height);
// The develop of a raw measurement (the GPU's when empty): the linear record, the decode, its
// light at the measuring size and the scale of that size.
using RawMeasureDevelop = std::function<std::expected<raster::RgbaRaster, gpu::GpuError>(
    const develop::Develop& linear, const raw::Decoded& decoded, const raw::RawImage& input,
    float scale)>;
// The body of a "scan-measure" thread for a raw layer: develops the decoded light linear at
// the measuring size and sends its samples, or the GPU failure; then asks for a repaint.
void measure_raw_job(const document::RawSource& source, const raw::Decoded& decoded,
                     chan::Sender<ScanReply> tx, const std::function<void()>& repaint,
                     const RawMeasureDevelop& develop = {});

enum class Measured : std::uint8_t { Ready, Pending, Unavailable };
struct Outcome {
  Measured state = Measured::Unavailable;
  std::shared_ptr<const scan::ScanSamples> samples;  // Ready only
};
// The active layer's samples when the cache holds them for its key. Otherwise the measurement
// runs on a "scan-measure" thread and (kind, argument) waits in the cache as a follow-up (see
// ScanFollowUp), which poll_measure runs when the samples arrive: Pending. Unavailable
// when there is nothing to measure.
Outcome measure(app::App& app, std::uint8_t kind, std::uint8_t argument);
// The body of a "scan-measure" thread: samples the snapshot and sends them.
void measure_pixels_job(const raster::RgbaRaster& snapshot, chan::Sender<ScanReply> tx,
                        const std::function<void()>& repaint);
// Once a frame on the UI thread: drops a measurement whose layer changed, takes an arrived
// measurement and runs its follow-ups, and shows the scanned-negative hint.
void poll_measure(app::App& app, app::Ui& ui);
// After a one-layer document has opened: starts the "scan-hint" thread that tells whether the
// image looks like a scanned negative.
void hint_worker(app::App& app);
// The body of a "scan-hint" thread: true when the detection finds a colour or B&W negative.
void hint_job(const raster::RgbaRaster& snapshot, chan::Sender<bool> tx,
              const std::function<void()>& repaint);
// Re-derives `s` from the measurement: keep 0 keeps the base, 1 measures it again. False when
// the measurement is not ready (the re-measure then waits for it) or nothing can be measured.
bool remeasure(app::App& app, scan::Scan& s, std::uint8_t keep);

// ---------------------------------------------------------------------------------------------
// [SECTION] Conversion and pickers

// The command "cmd.scan.convert".
void convert_film(app::App& app, app::Ui& ui);
// The commands "cmd.scan.bake" and "cmd.scan.remove" on the active layer, each one history step;
// either ends the document's film-scan panel. A bake waits while a raw layer's conversion shows
// pixels developed for other settings.
void bake(app::App& app, app::Ui& ui);
void remove_conversion(app::App& app);
// Converts the active layer as a medium (0, 1 or 2) from its samples.
void convert_as_medium(app::App& app, app::Ui& ui, const scan::ScanSamples& samples,
                       std::uint8_t medium);
// The conversion a medium starts from.
scan::Scan starting_scan(std::uint8_t medium);
// Arms (or, pressed again, disarms) a picker of mode 0 (grey) or 1 (border).
void toggle_pick(app::App& app, app::Ui& ui, std::uint8_t mode);
// Applies the pending pick at a point in document pixels; no pick is pending afterwards.
void pick_gray_or_base(app::App& app, float x, float y);
// The mean colour of the 5 x 5 pixels about (column, row), clipped to the raster.
scan::Px window_mean(const raster::RgbaRaster& r, std::uint64_t column, std::uint64_t row);
// The outcome of the "What did you scan?" dialog: 0, 1 or 2 converts as that medium, 255
// leaves the layer as it is.
void answer_medium(app::App& app, app::Ui& ui, std::uint8_t choice);

// ---------------------------------------------------------------------------------------------
// [SECTION] Calibration

// The scanner key of the active layer: a raw layer's file name trimmed, otherwise ":linear"
// for a linear scan and the empty text for an encoded one. None without an active layer.
std::optional<std::string> source_key(const app::App& app, bool linear);
std::optional<settings::ScannerCal> saved_calibration(const app::App& app, bool linear);
// Adds this frame to the scanner's calibration (true) or forgets the scanner (false), then
// re-measures `target` with the scanner's factors. True when `target` changed.
bool calibrate(app::App& app, app::Ui& ui, scan::Scan& target, bool add);

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing

// The film-scan panel of the active layer; nothing without a document or a layer scan.
void scan_panel(app::App& app, app::Ui& ui);
// The body of the "What did you scan?" dialog while it is asked for; call once a frame.
void ask_dialog(app::App& app, app::Ui& ui);

}  // namespace scanui

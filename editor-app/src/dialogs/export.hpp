// The export dialog: File > Export as… opens it for the active document, a worker flattens the
// document at full size meanwhile, the left side shows the result at 100 % as the chosen
// encoder writes it, the right side holds the options, and Export asks for the target with the
// desktop's save chooser and writes the file on an "export" thread, whose answer becomes a
// toast.
//
// [SECTION] rules: sizes, names, estimates, the crop of the 100 % view, the writer's options
// [SECTION] the save chooser
// [SECTION] the dialog's state, its per-frame pass and the file job
//
// Everything here runs on the interface thread; the workers get owned values and shared rasters
// and answer through channels polled without waiting.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bgop.hpp"
#include "app/filejob.hpp"
#include "app/state.hpp"
#include "chan.hpp"
#include "export/mod.hpp"
#include "files/openfile.hpp"
#include "gpu/develop/full.hpp"
#include "job.hpp"
#include "settings.hpp"
#include "ui/widgets.hpp"

namespace export_ui {

namespace fs = std::filesystem;
using Kind = settings::export_::Kind;
using Prefs = settings::export_::Prefs;

inline constexpr std::string_view PREPARE_THREAD = "export-prepare";
inline constexpr std::string_view PREVIEW_THREAD = "export-preview";
inline constexpr std::string_view EXPORT_THREAD = "export";
inline constexpr std::string_view NEGATIVE_THREAD = "export-negative";
inline constexpr std::string_view PREVIEW_TEXTURE = "export-preview";

// ---- [SECTION] rules ----

// The longest side a format takes: 16,383 for WebP, 30,000 for the others.
std::uint64_t side_limit(Kind k);
// Both sides scaled by limit / longer side when the longer side passes the limit, rounded half
// away from zero and at least 1; otherwise unchanged.
std::array<std::uint64_t, 2> within_limit(std::uint64_t w, std::uint64_t h, std::uint64_t limit);
// round(v) clamped to 1..limit (halves away from zero; negative and NaN read as 0 first).
std::uint64_t clamp_side(double v, std::uint64_t limit);
// The size at `percent` of the document's, each side clamped to 1..limit.
std::array<std::uint64_t, 2> scaled_size(std::uint64_t doc_w, std::uint64_t doc_h, double percent,
                                         std::uint64_t limit);

// "N KB" (at least 1) below 1 MiB, else "{:.1} MB", always with a decimal point.
std::string estimate_text(std::uint64_t bytes);

// The stem of the document's file (a name whose only dot leads keeps it), or `untitled`.
std::string base_name(const std::optional<fs::path>& path, std::string_view untitled);
// "{stem}-{suffix}.{ext}" with the format's default extension.
std::string default_file_name(std::string_view stem, std::string_view suffix, Kind k);

// What the writer is asked for, from the preferences and the document.
struct DocFacts {
  std::optional<float> resolution;
  bool cmyk = false, gray = false;
  color::WorkingSpace space = color::WorkingSpace::Srgb;
};
// Keep-CMYK in effect: a CMYK document written as JPEG or TIFF with the preference on.
bool keeps_cmyk(const Prefs& p, bool cmyk_document);
io::SaveOptions save_options(const Prefs& p, const DocFacts& d, std::uint64_t w, std::uint64_t h);
// Two requests show the same preview: every field, the quality-or-depth byte only for PNG,
// JPEG and TIFF, the resolution's value only when both have one.
bool same_preview_options(const io::SaveOptions& a, const io::SaveOptions& b);
// The estimate is stale when format, the quality-or-depth byte (not for WebP), size or matte
// differ.
bool estimate_stale(const io::SaveOptions& estimated, const io::SaveOptions& current);

// The part of the export-sized image shown at 100 % in an area of A x B pixels.
struct Crop {
  std::uint64_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const Crop&, const Crop&) = default;
};
Crop crop_of(std::uint64_t W, std::uint64_t H, std::array<float, 2> centre, std::uint64_t A,
             std::uint64_t B);
// The centre after a drag of d points at p pixels per point, kept so that the view stays on the
// image (and centred when the image is smaller than the 600 x 470 point area).
std::array<float, 2> panned(std::array<float, 2> centre, std::array<float, 2> d, float p,
                            std::uint64_t W, std::uint64_t H);
// The preview area in pixels: 600 x 470 points times p, truncated.
std::array<std::uint64_t, 2> preview_box(float p);
// Where a shown part of w x h pixels starts in the area whose corner is `at` (points): centred,
// on a whole pixel, or the half-pixel offset of an odd difference would double and drop rows.
std::array<float, 2> preview_origin(std::array<float, 2> at, std::uint64_t w, std::uint64_t h,
                                    float p);

// ---- [SECTION] the save chooser ----

struct Filter {
  std::string name;
  std::vector<std::string_view> extensions;  // the first is the default
};
Filter filter_of(Kind k);

struct SaveQuestion {
  std::string title;
  Filter filter;
  std::optional<fs::path> folder;
  std::string default_name;
};
// Shows the save chooser and waits for it; nothing when cancelled.
using SaveChooser = std::function<std::optional<fs::path>(const SaveQuestion&)>;

// The desktop's save chooser (filedialog::pick_save); nothing when cancelled or not installed.
std::optional<fs::path> desktop_save_chooser(const SaveQuestion& q);

// Asks for the target: a chosen name whose extension (ASCII lower case) is one of the filter's
// is taken as it is; otherwise "." and the default extension are appended, and when a file of
// that name exists the chooser opens again on it, so that its own overwrite question covers it.
// `completed` tells that the program appended the extension and nobody was asked about
// replacing a file of that name, which must then not be overwritten.
struct SaveTarget {
  fs::path path;
  bool completed = false;
  friend bool operator==(const SaveTarget&, const SaveTarget&) = default;
};
std::optional<SaveTarget> ask_save_path(const SaveChooser& chooser, std::string title,
                                        std::string default_name, const Filter& filter);

// ---- [SECTION] the dialog and the file job ----

using PrepareReply = std::expected<export_::PreparedExport, io::FileError>;
struct PreviewResult {
  export_::PreviewAnswer answer;
  io::SaveOptions options;
  Crop crop;
};
using ExportReply = filejob::ExportReply;

struct ExportDialog {
  std::optional<std::array<std::uint64_t, 2>> negative;  // offers DNG: the whole raw's size
  std::uint64_t estimate_bytes = 0;
  std::optional<ui::TextureId> preview_texture;
  std::optional<chan::Receiver<PrepareReply>> prepare_receiver;
  std::optional<chan::Receiver<PreviewResult>> preview_receiver;
  std::string file_stem;
  std::optional<std::pair<io::SaveOptions, Crop>> preview_shown;
  std::optional<io::SaveOptions> estimate_options;
  std::uint64_t document_id = 0;
  std::uint64_t document_width = 0, document_height = 0;
  std::uint64_t width = 0, height = 0;
  std::shared_ptr<const raster::RgbaRaster> full, reduced;  // once prepared
  std::shared_ptr<const document::DocumentContent> snapshot;
  std::array<float, 2> view_centre{};
  bool psd_allowed = true;
  bool lock = true;
  DocFacts facts;
};

// What the dialog's workers are given; the program's services unless a test replaces them.
struct Services {
  bgop::Spawner spawn = bgop::default_spawner;
  std::function<void()> repaint;
  document::Compositor composite;  // the GPU composite when empty
  export_::Developer develop;      // full-size development of RAW layers; the GPU's when empty
  // The complete decodes the raw session holds for a document's raw layers. The full-size develop
  // starts from them, so that an export neither decodes a camera file again nor repairs a scan's
  // dust a second time. None when empty.
  std::function<std::vector<gpu::develop::HeldDecode>(const document::DocumentContent&)> held;
  SaveChooser chooser = desktop_save_chooser;
};

// A running export sits in the App's file-job slot (filejob::Export), shared with saving.
struct Exporting {
  std::optional<ExportDialog> dialog;
  Services services;
};

// The dialog's answer in one frame.
enum class Action : std::uint8_t { Cancel = 0, Export = 1, None = 2 };

// The export command: opens the dialog and starts the preparation, or says that a file job
// runs.
void start_export(app::App& app, app::Ui& ui, Exporting& ex);

// The frame's work after drawing: closes the dialog for another document, stores the choices,
// acts on the action, polls the workers and starts the next preview. `textures` may be null
// (no preview image is kept then).
void dialog_frame(app::App& app, app::Ui& ui, Exporting& ex, float pixels_per_point, Prefs prefs,
                  std::array<std::uint64_t, 2> size, bool lock, Action action,
                  ui::TextureStore* textures);

// The monochrome DNG negative of the active black-and-white raw layer: asks for the file and
// starts the "export-negative" worker, whose answer the file job slot receives like any export.
// False when nothing was started (a file job runs, no such layer, the chooser cancelled).
bool export_negative(app::App& app, app::Ui& ui, Exporting& ex);
// The raw layer whose negative the command would export: the active layer of the active
// document, its mask not being edited, a raw source developed in black and white and not as a
// film scan.
const document::RawSource* negative_source(const app::App& app);

// Draws the modal dialog while it is open, then runs dialog_frame.
void export_dialog(app::App& app, app::Ui& ui, Exporting& ex, ui::TextureStore* textures);
// The dialog's size rows: width and height in pixels, each 1..limit (a typed negative reads as 0
// and then as 1), the other side following in proportion while `lock` is set, and the scale.
void size_fields(const app::App& app, const ExportDialog& d, std::uint64_t limit,
                 std::array<std::uint64_t, 2>& size, bool& lock);

// Reads a running export once: "Exported: {}" or the file error as a toast, and the quit that
// waited for it. A save in the slot is left to the save poller.
void poll_file_job(app::App& app, app::Ui& ui);

}  // namespace export_ui

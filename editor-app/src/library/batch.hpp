// The library's batch export: the modal dialog that gathers the folder, the format, the JPEG
// quality and an optional limit of the longer side for the chosen photos, and the start of the
// export on the library's job thread (the open photos first, each with a copy of its layers as
// they are now). UI thread only; the option rules are plain functions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/files.hpp"
#include "library/state.hpp"
#include "text.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace library_ui {

namespace fs = std::filesystem;

inline constexpr std::uint8_t QUALITY_MIN = 50, QUALITY_MAX = 100;
inline constexpr std::int64_t LONG_SIDE_MIN = 256, LONG_SIDE_MAX = 20000;
inline constexpr float EXPORT_BODY_W = 400.0f;

// The three formats of the dialog, by index: the text key and the image writer's format number.
struct BatchFormatRow {
  std::string_view key;
  std::uint8_t writer;
};
inline constexpr std::array<BatchFormatRow, 3> BATCH_FORMATS{{
    {"lib.export.jpeg", 1},
    {"lib.export.tiff", 2},
    {"lib.export.png", 0},
}};

// Holds the typed values to their ranges: the format to a known index, the quality to 50..100
// and the long side to 256..20000.
void clamp_choices(BatchExport& d);

// What the job is given for these choices and a folder: the writer's format, its option byte
// (the quality for JPEG, 1 for 16-bit TIFF, 0 for PNG) and the long side (0 with the limit off).
library::LibraryExportOptions job_options(const BatchExport& d, const fs::path& folder);

// "Export {} photo" for one photo, else "Export {} photos".
std::string export_title(text::Lang lang, std::uint64_t n);

// What the dialog's body asks for this frame.
struct ExportRequests {
  bool pick = false, run = false, cancel = false;
};

// The dialog's content for one frame: title, the grid of options, the note and the buttons.
void export_window(text::Lang lang, std::uint64_t n, BatchExport& d, ExportRequests& r);
void export_options(text::Lang lang, BatchExport& d, ExportRequests& r);
void export_format_menu(text::Lang lang, BatchExport& d);
void export_size_row(text::Lang lang, BatchExport& d);
void export_folder_row(text::Lang lang, const BatchExport& d, ExportRequests& r);
void export_buttons(text::Lang lang, bool enabled, ExportRequests& r);

// Starts the export of the selected photos into `folder` with the dialog's choices: the open
// photos first, each with a copy of its layers as they are now, then the others. False when
// nothing started (a job runs, nothing is selected, the thread could not start).
bool start_export(app::App& a, const BatchExport& choices, const fs::path& folder);

// The batch export dialog of this frame: drawn while open, its answer carried out.
void export_dialog(app::App& a, app::Ui& ui);

}  // namespace library_ui

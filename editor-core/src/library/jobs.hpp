// The library browser's user jobs: adding folders to the catalogue, exporting a batch of photos
// and pasting copied develop settings onto photos that are not open. At most one runs at a time,
// each on a thread named "library"; each answers with exactly one LibraryJobMessage.
//
// A job shares only its LibraryProgress (single atomic words) with the browser and reaches the
// catalogue through its process-wide lock, taken only around statements. What a job needs of the
// application (opening a photo file, developing RAW layers, compositing, making a thumbnail) is
// handed in as JobServices, so that tests give their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "chan.hpp"
#include "develop/groups.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"
#include "library/files.hpp"
#include "library/worker.hpp"
#include "text.hpp"

namespace library {

// The job's last act: the translated summary and whether it reports a failure (shown longer).
struct LibraryJobMessage {
  std::string text;
  bool failed = false;
  friend bool operator==(const LibraryJobMessage&, const LibraryJobMessage&) = default;
};

// One photo of a batch export: a file not open in the editor, or a copy of the open document
// that shows it (its RAW layers with their current develop settings).
struct ExportFile {
  fs::path path;
};
struct ExportOpen {
  fs::path path;
  document::DocumentContent image;
};
using ExportItem = std::variant<ExportFile, ExportOpen>;

// What the jobs need of the application.
struct JobServices {
  text::Lang lang = text::Lang::En;
  // Opens a photo file as a document (RAW, PSD or any other image).
  std::function<std::expected<document::DocumentContent, io::FileError>(const fs::path&)>
      load_document;
  // Develops the RAW layers of a copied layer list at full resolution, under a private job that
  // is never cancelled.
  std::function<std::expected<void, io::FileError>(document::DocumentContent&)> develop_full;
  document::Compositor composite;
  // The same composite a row at a time where it can be had so (none otherwise): the batch
  // export packs such rows as they come instead of flattening the photo first.
  document::RowsCompositor composite_rows;
  // Whether the path is an existing camera RAW file.
  std::function<bool(const fs::path&)> is_raw;
  // Remakes and stores the photo's catalogue thumbnail; its outcome is not looked at.
  std::function<void(const fs::path&)> refresh_thumbnail;
};

// The add job's batches: registered when 64 photos are waiting or 200 ms have passed since the
// batch began (monotonic clock; a clock that went backwards counts as no time).
inline constexpr std::size_t ADD_BATCH = 64;
inline constexpr std::chrono::milliseconds ADD_BATCH_TIME{200};
bool batch_due(std::size_t waiting, std::chrono::steady_clock::time_point started,
               std::chrono::steady_clock::time_point now);

// Lists each folder's photo files, fingerprints them and registers them in batches; the message
// counts every photo registered ("lib.folder.added"), or reports that the catalogue could not be
// used ("lib.catalog.failed"), which stops the job.
LibraryJobMessage add_folders(const std::vector<fs::path>& folders, LibraryProgress& progress,
                              const JobServices& services);

// Exports the items in order into the options' folder, one file each, never replacing a file.
LibraryJobMessage export_batch(std::vector<ExportItem> items, const LibraryExportOptions& options,
                               LibraryProgress& progress, const JobServices& services);

// Pastes the develop clipboard onto the RAW photos among `photos` (sidecar, then catalogue);
// `pasted_open` photos open in the editor were already pasted by the browser and are counted.
LibraryJobMessage paste_develop(const std::vector<SelectedPhoto>& photos,
                                const develop::GroupedSettings& clipboard,
                                std::uint64_t pasted_open, LibraryProgress& progress,
                                const JobServices& services);

// One log line "{prefix} {path}: {kind}: {message}" per failed photo.
void log_failures(std::string_view prefix,
                  const std::vector<std::pair<fs::path, io::FileError>>& failures);

// The body of a "library" thread: runs the job, sends its message (dropped when the browser is
// gone) and asks for a repaint either way.
void finish_job(const std::function<LibraryJobMessage()>& body,
                chan::Sender<LibraryJobMessage> reply, const std::function<void()>& repaint);

}  // namespace library

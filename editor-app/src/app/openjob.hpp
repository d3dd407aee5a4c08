// What an open exchanges between the App's open slot (app/jobs) and the "load" worker that
// reads the file (files/openfile): the job, its one answer and the camera's early picture, the
// file errors of opening, the rules that tell files apart by their names and first bytes, and the
// built-in sample document. Records and small functions over them: they sit below the App, which
// queues, holds and applies them, so that the App needs nothing of the worker itself.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/placed.hpp"
#include "chan.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"
#include "job.hpp"

namespace editor_raw {
struct Opened;
}

namespace openjob {

namespace fs = std::filesystem;

// ---- file errors ----

// The kinds and their text keys are the io module's.
using FileErrorKind = io::FileErrorKind;
using io::kind_key;

struct FileError {
  std::string file;    // names the file
  std::string detail;  // for the log
  FileErrorKind kind = FileErrorKind::Read;
  // The reader refused a feature of the file and `detail` names it ("32 bits", "color mode 8"):
  // the user is told that reason rather than that the format is unknown.
  bool reason_shown = false;
};

// The text of a PSD feature the reader refuses, with the reader's reason.
inline constexpr std::string_view REASON_KEY = "err.psd_unsupported";

// A system error as a FileError naming `file`, classified by the io module's rules (not found,
// permission, disk full, too large; anything else a read failure, or a write failure when
// `writing`).
FileError from_io(std::string file, const std::error_code& ec, bool writing = false);

// ---- what the open dialog offers and how files are told apart ----

// The 32 extensions of the open dialog's filter, in its order.
extern const std::array<std::string_view, 32> OPEN_EXTENSIONS;
// The camera RAW extensions among them.
extern const std::array<std::string_view, 25> RAW_EXTENSIONS;

// A camera RAW by its extension (any case). It looks at the name only, so the UI thread may ask
// it of any path, and a photo moved away is still a RAW whose read fails, not some other kind of
// file passed over without a word.
bool is_raw_path(const fs::path& path);
// Whether the file name has an extension of the open dialog's list (any case; a lone leading
// dot is no extension).
bool is_openable_path(const fs::path& path);
// A PSD by its extension (any case) or by its first four bytes "8BPS" (read without waiting: a
// FIFO or a device is no PSD); a PSB is one by its bytes, so that another file under that name
// opens as what it is.
bool is_psd_path(const fs::path& path);

// The reader families of the open path: camera RAW by extension (existing files), then PSD by
// extension or signature, then the raster formats, whose decoder sniffs the rest. It looks into
// the file, so only the "load" worker asks it when opening.
enum class Family : std::uint8_t { Raw, Psd, Raster };
Family family_of(const fs::path& path);
// The last normal component of the path as text (lossy); empty when there is none.
std::string file_name_of(const fs::path& path);

// ---- the job and its answer ----

// The receiving document of a place, copied from it when the request is taken.
struct PlaceTarget {
  std::uint64_t doc_id = 0;
  std::uint64_t width = 0, height = 0;
  std::uint8_t space = 0;
  std::uint8_t mode = 0;
  std::uint64_t reduced_width = 0, reduced_height = 0;
};

// The place target of an open document with its reduced working copy (none: the document's size).
PlaceTarget place_target(std::uint64_t doc_id, const document::DocumentContent& doc,
                         const document::DocumentContent* reduced);

struct Failed {
  std::string name;
  FileError error;
};
// A JPEG, PNG, TIFF or WebP file as a new document (it gets no save path).
struct Image {
  document::DocumentContent doc;
  document::DocumentContent reduced;
  std::string name;
  std::uint8_t depth = 2;  // 0 8-bit, 1 16-bit, 2 undecided
};
inline constexpr std::size_t PSD_WARNING_COUNT = 16;
// A PSD or PSB file as a new document.
struct Document {
  document::DocumentContent doc;
  document::DocumentContent reduced;
  std::string name;
  fs::path path;
  std::array<std::uint32_t, PSD_WARNING_COUNT> warnings{};
  std::uint8_t depth = 2;
};
// A RAW file as a new document; the hand-over to the develop sessions is the RAW opener's.
struct Raw {
  std::string name;
  fs::path path;
  std::shared_ptr<editor_raw::Opened> handover;
};
// A file made into one layer of an open document.
struct Placed {
  std::uint64_t doc_id = 0;
  placed::Content layer;
  std::string name;
};
using OpenResult = std::variant<Failed, Image, Document, Raw, Placed>;

// The early preview: width x height pixels, rows from the top, bytes R, G, B, 255.
struct PreviewImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
struct OpenJob {
  chan::Sender<OpenResult> result;
  std::string file_name;
  fs::path path;
  std::string layer_name;  // tr("layer.background")
  std::optional<PlaceTarget> target;
  std::function<void()> repaint;  // asks the toolkit for a repaint; may be empty
  job::JobPtr job;
  // Opens (not places) of files named like camera RAWs: where the camera's embedded picture
  // goes, so that the window shows it while the decode runs.
  std::optional<chan::Sender<PreviewImage>> preview;
  // Where such an open sends the photo it develops first at the screen's size (the canvas's
  // size in physical pixels, 0 when unknown), which then stands in for the camera's picture.
  std::optional<chan::Sender<PreviewImage>> developed;
  std::uint64_t screen_width = 0, screen_height = 0;
};

// The built-in sample picture as a one-layer document.
document::DocumentContent sample_document(std::string layer_name);

}  // namespace openjob

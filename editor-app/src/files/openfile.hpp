// The open worker: the body of the "load" thread, which turns one file into a new document or
// into a layer for an open document and answers with exactly one OpenResult. Also the file
// errors of opening, the extension lists of the open dialog and the built-in sample document.
//
// The worker owns its OpenJob and shares only the Job's cancel word and the channel with the UI
// thread. The decoders are handed in (JPEG/PNG/TIFF/WebP, PSD, RAW); a family without a decoder
// answers "unsupported".
// (Named openfile: the POSIX open() function owns the name open at global scope.)
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "chan.hpp"
#include "color.hpp"
#include "document/mod.hpp"
#include "files/placed.hpp"
#include "io/mod.hpp"
#include "job.hpp"
#include "raster/mod.hpp"

namespace editor_raw {
struct Opened;
}

namespace openfile {

namespace fs = std::filesystem;

// ---- file errors ----

// The kinds and their text keys are the io module's.
using FileErrorKind = io::FileErrorKind;
using io::kind_key;

struct FileError {
  std::string file;    // names the file
  std::string detail;  // for the log
  FileErrorKind kind = FileErrorKind::Read;
  // The file is of a kind this program reads, but this build has no reader for it yet: the user
  // is told so (NOT_BUILT_KEY) rather than that the format is unknown.
  bool not_built = false;
  // The reader refused a feature of the file and `detail` names it ("32 bits", "color mode 8"):
  // the user is told that reason rather than that the format is unknown.
  bool reason_shown = false;
};

// The text of a file whose reader is not part of this build.
inline constexpr std::string_view NOT_BUILT_KEY = "err.not_built";
// The text of a PSD feature the reader refuses, with the reader's reason.
inline constexpr std::string_view REASON_KEY = "err.psd_unsupported";
// An "unsupported" error for a file whose reader this build lacks.
FileError not_built(std::string file, std::string detail);

// A system error as a FileError naming `file`, classified by the io module's rules (not found,
// permission, disk full, too large; anything else a read failure, or a write failure when
// `writing`).
FileError from_io(std::string file, const std::error_code& ec, bool writing = false);

// ---- what the open dialog offers and how files are told apart ----

// The 32 extensions of the open dialog's filter, in its order.
extern const std::array<std::string_view, 32> OPEN_EXTENSIONS;
// The camera RAW extensions among them.
extern const std::array<std::string_view, 25> RAW_EXTENSIONS;

// A camera RAW by its extension (any case), for a file that exists.
bool is_raw_path(const fs::path& path);
// Whether the file name has a camera RAW extension (any case); looks at the name only, so the
// UI thread may ask it of any path.
bool has_raw_extension(const fs::path& path);
// Whether the file name has an extension of the open dialog's list (any case; a lone leading
// dot is no extension).
bool is_openable_path(const fs::path& path);
// A PSD or PSB by extension (any case) or by its first four bytes "8BPS" (read without waiting:
// a FIFO or a device is no PSD).
bool is_psd_path(const fs::path& path);

// The reader families of the open path: camera RAW by extension (existing files), then PSD by
// extension or signature, then the raster formats, whose decoder sniffs the rest. It looks into
// the file, so only the "load" worker asks it when opening.
enum class Family : std::uint8_t { Raw, Psd, Raster };
Family family_of(const fs::path& path);
// The last normal component of the path as text (lossy); empty when there is none.
std::string file_name_of(const fs::path& path);

// The longest side of the reduced copy a new document gets: the documents' own limit, so that
// the copy made here is the one the document would make.
std::uint64_t preview_size();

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
// 8-bit RGB pixels, exactly width x height x 3 bytes.
struct RgbImage {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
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
};

// ---- decoders handed in ----

// What the raster decoder gives for one file.
struct Decoded {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> second;  // CMYK files: the K plane
  std::optional<float> ppi;                    // print resolution
  color::WorkingSpace space = color::WorkingSpace::Srgb;
  bool gray = false, lab = false;
  std::uint8_t depth = 2;
};
struct PsdRead {
  document::DocumentContent doc;
  std::array<std::uint32_t, PSD_WARNING_COUNT> warnings{};
  std::uint8_t depth = 2;
};
struct Decoders {
  std::function<std::expected<Decoded, FileError>(const fs::path&, const job::JobPtr&)> image;
  std::function<std::expected<PsdRead, FileError>(const fs::path&, const std::string& layer_name)>
      psd;
  // The whole RAW path (open or place) of one job.
  std::function<OpenResult(const OpenJob&)> raw;
  // The flattened straight RGB of a document in its own working space (placing a PSD).
  std::function<std::expected<raster::RgbaRaster, FileError>(const document::DocumentContent&)>
      flatten;
};

// The PSD reader as the open path's PSD decoder: the program's own layered files (saves and
// recovery copies), until full PSD import takes this place.
std::expected<PsdRead, FileError> read_psd(const fs::path& path, const std::string& layer_name);

// The decoders this program has: JPEG, PNG, TIFF and WebP through the io module, PSD files
// through `read_psd`, and camera RAW files through the staged raw open (`rawopen::open_raw`).
std::shared_ptr<const Decoders> program_decoders();

// The answer for one job, by `family_of` its path, through that family's decoder. A path that
// exists but is no regular file (a FIFO, a device, a folder) is refused first, of kind read,
// before anything opens it: a FIFO would otherwise wait for a writer for good.
OpenResult open_file(const OpenJob& job, const Decoders& decoders);

// The body of the "load" thread: sends the one answer (ignoring a receiver that is gone), then
// asks for a repaint. An escaping exception leaves the channel disconnected instead.
void worker(OpenJob job, const Decoders& decoders);

// A new document of one layer named `layer_name` from decoded raster pixels (mode from the
// flags, the K plane as the layer's second plane, the print resolution as resource 1005).
document::DocumentContent raster_document(Decoded d, std::string layer_name);

// ---- the camera's embedded preview of a RAW file ----

inline constexpr std::uint64_t CAMERA_PREVIEW_LIMIT = 2560;
inline constexpr std::string_view CAMERA_PREVIEW_THREAD = "camera preview";

// Clockwise quarter turns from the RAW orientation code: 3 gives 2, 5 gives 3, 6 gives 1, others 0.
unsigned quarter_turns(int flip);
// The size of a picture whose longer side is brought down to `limit` (each side rounded, at
// least 1); unchanged when it already fits.
std::pair<std::uint64_t, std::uint64_t> limited_size(std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t limit);
// RGB triples as RGBA with opaque alpha; nothing when the bytes do not match the size.
std::optional<PreviewImage> pack_preview(const RgbImage& img);

struct CameraPreviewJob {
  chan::Sender<PreviewImage> result;
  std::vector<std::uint8_t> file_bytes;
  std::function<void()> repaint;
};
// Finds, decodes, turns upright and limits the embedded picture of RAW file bytes (the RAW
// decoder's thumbnail and the preview decoder); nothing when there is none.
using EmbeddedPreview =
    std::function<std::optional<RgbImage>(std::span<const std::uint8_t> file_bytes)>;
// The body of the "camera preview" thread: at most one message, then a repaint request; no
// message and no repaint when the file has no usable picture.
void camera_preview(CameraPreviewJob job, const EmbeddedPreview& extract);
// Starts camera_preview on a detached thread named "camera preview"; a failed start drops the
// job without a word (the open goes on, the window just shows no early picture).
void start_camera_preview(CameraPreviewJob job, EmbeddedPreview extract);

// A picture turned clockwise by `turns` quarter turns.
RgbImage turn_clockwise(const RgbImage& img, unsigned turns);
// A picture whose longer side exceeds `limit` brought to limited_size by the core's area
// average (raster::resized); unchanged when it fits.
RgbImage limit_picture(const RgbImage& img, std::uint64_t limit);
// JPEG bytes as 8-bit RGB (gray spread to the three channels); nothing when they do not decode.
std::optional<RgbImage> decode_jpeg_rgb(std::span<const std::uint8_t> bytes);

// The built-in sample picture as a one-layer document.
document::DocumentContent sample_document(std::string layer_name);

}  // namespace openfile

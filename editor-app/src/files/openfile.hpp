// The open worker: the body of the "load" thread, which turns one file into a new document or
// into a layer for an open document and answers with exactly one OpenResult. Also the decoders
// it is handed and the camera's embedded preview. The job, its answer and the file errors are
// the records of app/openjob, which the App's open slot shares.
//
// The worker owns its OpenJob and shares only the Job's cancel word and the channel with the UI
// thread. The decoders are handed in (JPEG/PNG/TIFF/WebP, PSD, RAW, and the flatten of a placed
// file).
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

#include "app/openjob.hpp"
#include "app/placed.hpp"
#include "chan.hpp"
#include "color.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"
#include "job.hpp"
#include "raster/mod.hpp"

namespace openfile {

// The open's records (app/openjob.hpp), which this worker fills.
using openjob::Document;
using openjob::Failed;
using openjob::Family;
using openjob::family_of;
using openjob::file_name_of;
using openjob::FileError;
using openjob::FileErrorKind;
using openjob::Image;
using openjob::OpenJob;
using openjob::OpenResult;
using openjob::Placed;
using openjob::PlaceTarget;
using openjob::PreviewImage;
using openjob::PSD_WARNING_COUNT;

namespace fs = std::filesystem;

// The longest side of the reduced copy a new document gets: the documents' own limit, so that
// the copy made here is the one the document would make.
std::uint64_t preview_size();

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
// The flattened straight RGB of a document in its own working space (placing a PSD or a RAW
// file).
using Flatten =
    std::function<std::expected<raster::RgbaRaster, FileError>(const document::DocumentContent&)>;
// Every decoder a job's file needs must be set: the program sets them all (`program_decoders`),
// a test those its files reach.
struct Decoders {
  std::function<std::expected<Decoded, FileError>(const fs::path&, const job::JobPtr&)> image;
  std::function<std::expected<PsdRead, FileError>(const fs::path&, const std::string& layer_name)>
      psd;
  // The whole RAW path (open or place) of one job.
  std::function<OpenResult(const OpenJob&)> raw;
  Flatten flatten;
};

// The PSD reader as the open path's PSD decoder: the program's own layered files (saves and
// recovery copies), until full PSD import takes this place.
std::expected<PsdRead, FileError> read_psd(const fs::path& path, const std::string& layer_name);

// The document composited on the GPU as RGB of its working space; a composite failure is the
// file error the export names for it.
std::expected<raster::RgbaRaster, FileError> flatten_on_gpu(const document::DocumentContent& doc);

// The decoders this program has: JPEG, PNG, TIFF and WebP through the io module, PSD files
// through `read_psd`, camera RAW files through the raw open (`rawopen::open_raw`), and the GPU
// composite as the flatten of a placed file.
std::shared_ptr<const Decoders> program_decoders();

// A flattened file placed into the job's target: `rgb`, already in the target's working space,
// converted into the target's colour mode and fitted onto its canvas as the layer named after
// the file.
Placed placed_result(const OpenJob& job, raster::RgbaRaster rgb);

// The answer for one job, by `family_of` its path, through that family's decoder. A path that
// exists but is no regular file (a FIFO, a device, a folder) is refused first, of kind read,
// before anything opens it: a FIFO would otherwise wait for a writer for good.
OpenResult open_file(const OpenJob& job, const Decoders& decoders);

// The body of the "load" thread: sends the one answer (ignoring a receiver that is gone), then
// asks for a repaint. An escaping exception leaves the channel disconnected instead.
void worker(OpenJob job, const Decoders& decoders);
// The open slot's worker (`jobs::Opening::worker`): `worker` with these decoders (none: the
// program's). The window sets the program's; tests hand in their own.
std::function<void(OpenJob)> load_worker(
    std::shared_ptr<const Decoders> decoders = program_decoders());

// A new document of one layer named `layer_name` from decoded raster pixels (mode from the
// flags, the K plane as the layer's second plane, the print resolution as resource 1005).
document::DocumentContent raster_document(Decoded d, std::string layer_name);

// ---- the camera's embedded preview of a RAW file ----

// 8-bit RGB pixels, exactly width x height x 3 bytes.
struct RgbImage {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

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

}  // namespace openfile

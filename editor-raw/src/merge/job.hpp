// The merge jobs' side that needs the raw decoder and the DNG writer: loading one photo, turning
// it into a white-balance-normalised linear frame, writing a merged image as the program's own
// linear DNG with a preview developed by default settings, the HDR job, the mode switch and the
// body of the "merge" thread (read the files, run the job on a pool of its own, publish the file
// without ever replacing one).
//
// Everything runs on the merge's thread and its job pool; the preview's develop on the GPU.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camcolor/mod.hpp"
#include "develop/mod.hpp"
#include "dngwrite.hpp"
#include "highlights.hpp"
#include "io/mod.hpp"
#include "job.hpp"
#include "merge/hdr.hpp"
#include "merge/request.hpp"
#include "raster/mod.hpp"
#include "raw/decoded.hpp"

namespace merge {

using Bytes = std::vector<std::uint8_t>;

// ---- photos ----

// One photo decoded and prepared: the program's own linear DNGs first, else the raw library at
// full size with the program's demosaic; then the decode-time processing, which measures blur,
// noise and chromatic aberration only with `measure`. The error is the decoder's text.
std::expected<highlights::Prepared, std::string> load_raw(std::span<const std::uint8_t> bytes,
                                                          bool measure);

// The decoded pixels as linear RGB f32 (16-bit samples times their scale) times the gains.
Pixels frame_pixels(const raw::Decoded& decoded, const std::array<float, 3>& gains);

// ---- the result ----

// Every channel of every pixel times `factor`, in place.
void scale_pixels(std::span<Rgb> pixels, float factor);

// The shortest decimal text that reads back as the same float, without exponent.
std::string clip_text(float clip);
// "merge={kind}\nframes={n}\nclip={clip}\n".
std::string private_text(std::string_view kind, std::size_t frames, float clip);

// The matrix of the calibration entry nearest 6504 K (|1/max(T, 1) - 1/6504|, the first of equal
// distances), or the sRGB RGB-to-XYZ matrix without entries.
std::array<float, 9> colour_matrix(const camcolor::CameraColor& colour);

// The DNG's bytes for pixels already divided by `clip`.
std::expected<Bytes, io::FileError> encode_dng(
    const camcolor::CameraColor& colour, const camcolor::AsShot& shot, float clip,
    const std::string& private_lines, std::span<const Rgb> pixels, std::uint64_t width,
    std::uint64_t height, const dngwrite::DngPreview* preview,
    dngwrite::Packing packing = dngwrite::Packing::Small);

// The preview of a developed image: an 8-bit JPEG of quality 85 and a thumbnail of at most 256
// pixels a side whose pixels are the truncated integer means of the 8-bit pixels they cover.
// None when the encoder fails.
std::optional<dngwrite::DngPreview> dng_preview(const raster::RgbaRaster& developed);

// How the preview is developed: the reduced photo's decode with its default settings at `scale`
// of the merge's size, to an sRGB float image. The program's is the GPU's (`gpu_preview`).
using PreviewDevelop = std::function<std::expected<raster::RgbaRaster, std::string>(
    const raw::Decoded& decoded, const ::develop::Develop& settings, float scale)>;
std::expected<raster::RgbaRaster, std::string> gpu_preview(const raw::Decoded& decoded,
                                                           const ::develop::Develop& settings,
                                                           float scale);

// Sizes of a reduced copy: min(1600 / longest side, 1), each side rounded and at least 1.
std::array<std::uint64_t, 2> preview_size(std::uint64_t width, std::uint64_t height);

// The merged image as DNG bytes: pixels divided by clip, the metadata of `colour` and `shot`, the
// private lines and a preview developed from a reduced copy (dropped when any of its steps fails).
// Fails only when the writer does (a file of 4 GiB or more). The preview's develop and the
// encoding take a good part of a job, so `progress` moves through its range as they finish.
std::expected<Bytes, io::FileError> write_result(MergedImage image,
                                                 const camcolor::CameraColor& colour,
                                                 const camcolor::AsShot& shot,
                                                 std::string_view kind, std::size_t frames,
                                                 const PreviewDevelop& develop = gpu_preview,
                                                 const Progress& progress = {});

// ---- the jobs ----

// The HDR job: the photos' bytes in request order become the DNG of one bracket.
std::expected<Bytes, MergeError> merge_hdr(std::span<const Bytes> photos, bool align,
                                           GhostLevel ghost, const job::JobPtr& job,
                                           const PreviewDevelop& develop = gpu_preview);

// The job of the request's mode: the one place where a mode picks its merge.
std::expected<Bytes, MergeError> run_mode(const MergeRequest& request,
                                          std::span<const Bytes> photos,
                                          const PreviewDevelop& develop = gpu_preview);

// ---- the "merge" thread ----

// The first free result path (merge::result_path) published without replacing any file: the
// bytes go to a hidden temporary file beside it, which then takes the name only while no file
// has it, else the next free name. Returns the path written.
std::expected<fs::path, io::FileError> publish(const fs::path& target,
                                               std::span<const std::uint8_t> bytes,
                                               const std::function<fs::path()>& next_free);

// The body of the "merge" thread: reads every file whole in order, runs the request's job on a
// pool of its own with the request's job as its current job, and publishes the bytes. The path
// written, or the error's text in the request's language.
std::expected<fs::path, std::string> merge_worker(const MergeRequest& request,
                                                  const PreviewDevelop& develop = gpu_preview);

}  // namespace merge

// Camera raw files in the window: the raw share of the open worker (metadata and size guard,
// stored settings from the sidecar, a staged decode that shows a preview developed from a
// half-size decode before the whole light is in, the document with its raw layer), the decoder
// and GPU develop functions the develop session is handed, and the "raw" thread that finishes
// the whole light of a staged open.
//
// The open runs on the "load" thread, the develop functions on the session's "raw" threads; the
// results travel as values (the hand-over below, the session's one-message channels).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/mod.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "io/mod.hpp"
#include "files/openfile.hpp"
#include "raw/decoded.hpp"
#include "session/mod.hpp"

namespace rawopen {

namespace fs = std::filesystem;

// What an opened raw file hands the window: the full-size document whose layer waits for its
// develop, its reduced copy holding the preview, and the decode for the develop session.
struct Handover {
  document::DocumentContent doc, reduced;
  session::OpenDecode decode;
  std::uint32_t data_errors = 0;  // damaged parts the decoder reported; the window warns
};

// The program's decodes of a raw file's bytes at full size: its own linear DNGs first, else the
// raw library with the demosaic of `kind` at `quality`, then the decode-time processing (which
// measures blur, noise and chromatic aberration). Errors carry the library's code and text.
struct DecodeFailure {
  std::int32_t code = -1;
  std::string text;
};
std::expected<raw::Decoded, DecodeFailure> decode_full(std::span<const std::uint8_t> bytes,
                                                       std::uint32_t kind, std::uint32_t quality,
                                                       const std::int32_t* cancel,
                                                       std::chrono::steady_clock::time_point start);

// "LibRaw {code}: {text}", kind Cancelled for the library's cancelled code, else Corrupt.
openfile::FileError decode_error(const std::string& file, const DecodeFailure& f);
// "GPU: {name}", kind NoGpu, GpuTooLarge, RawDevelop or Cancelled.
openfile::FileError gpu_error(const std::string& file, gpu::GpuError e);

// The develop settings stored beside the photo (its sidecar), when they belong to these bytes
// (fingerprint) and hold develop settings. The photo catalogue is not consulted: it is not part
// of this program yet.
std::optional<develop::DevelopDocument> stored_develop(const fs::path& path,
                                                       std::string_view fingerprint);

// Writes the develop settings of the raw file the document was opened from into the file's
// sidecar (keeping the sidecar's rating and label) when they differ from those last stored, and
// marks them stored. Nothing changed, no raw file of its own, or a sidecar that failed before:
// nothing is written. The fingerprint is the one recorded when the layer was made.
std::expected<void, io::FileError> store_develop(document::Document& doc);

// The settings of a new raw layer: the defaults for the decode, the stored record over them
// (except `scan`, which stays off), and the process the file was decoded with.
develop::Develop layer_develop(const raw::Decoded& decoded,
                               const std::optional<develop::DevelopDocument>& stored,
                               std::uint8_t process);

// The camera's own picture inside raw file bytes (its JPEG or bitmap thumbnail), turned upright
// and at most CAMERA_PREVIEW_LIMIT on its longer side; nothing when there is none.
std::optional<openfile::RgbImage> embedded_preview(std::span<const std::uint8_t> bytes);

// The whole raw open of one job; `preview_size` is the reduced copy's limit. With the job's
// preview sender, the camera's picture is sent on it from a thread of its own once the file is
// read.
openfile::OpenResult open_raw(const openfile::OpenJob& job, std::uint64_t preview_size);

// ---- the develop session's functions ----

session::DecodeSteps decode_steps();
session::DevelopFn develop_fn();
session::PartFn part_fn();
// The haze frame of a decoded photo for the session's haze view: the auto strokes' references,
// then the haze frame through its cache (a develop of the same settings shares it).
session::HazeFrameFn haze_fn();

}  // namespace rawopen

// Full-resolution develop of a document's raw layers: before a document is exported, flattened
// or saved, every raw layer whose pixels are out of date is decoded again when needed and
// developed at full size with its current settings, replacing the layer's pixels.
//
// The decoder itself lives in the raw decoder layer, which the core does not link: the program
// installs it once at start-up (set_full_decoder) and tests install fakes.
//
// Runs on the caller's worker thread (export preparation, save, batch work), never on the UI
// thread. The layer list is the caller's own copy; held decodes are only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/mod.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "io/mod.hpp"
#include "raw/decoded.hpp"
#include "raw/dust.hpp"
#include "raw/linear.hpp"
#include "raw/source.hpp"

namespace io {
// A GPU failure of a develop as a file error: "GPU: {}" with the failure's name; Unavailable is
// NoGpu, TooLarge is GpuTooLarge, Failed is RawDevelop, Cancelled is Cancelled. It lives with
// the GPU develop because the file-error module sits below the GPU runtime.
FileError gpu_error(gpu::GpuError e);
}  // namespace io

namespace gpu::develop {

// The raw decoder's code for a source that cannot be read (no file, unreadable, or not the
// file that was opened) and its code for a decode the caller cancelled.
inline constexpr std::int32_t SOURCE_UNREADABLE = -18272;
inline constexpr std::int32_t DECODE_CANCELLED = -100010;
// Interpolation quality of the decoder's own demosaic.
inline constexpr std::uint32_t FULL_DECODE_QUALITY = 3;

// Which demosaic a develop process needs: processes 0 and 1 the decoder's own interpolation
// (kind 2), process 2 the program's full hook table (kind 0), later processes its one-shot hook
// (kind 1).
std::uint32_t decode_kind_for(std::uint8_t process);

// A decode the caller already holds, reusable for layers of the same camera file (the same
// shared file record) whose process needs the same demosaic.
// `dust` is the decode's once-made dust repair, absent when the decode carries no dust plane.
struct HeldDecode {
  std::shared_ptr<const document::DecodeSlot> file;
  std::shared_ptr<const raw::Decoded> decoded;
  Shot shot;
  std::shared_ptr<raw::DustRepair> dust;
};

// One full-size decode: the decoded record with its shot description and its dust repair (as
// in HeldDecode), or the decoder's code with its message.
struct FullDecode {
  std::shared_ptr<const raw::Decoded> decoded;
  Shot shot;
  std::shared_ptr<raw::DustRepair> dust;
};
struct DecodeFailure {
  std::int32_t code = 0;
  std::string message;
};
// Decodes the camera file's bytes at full size with the demosaic of `kind` at `quality` (the
// program's own linear DNGs first, else the raw decoder, then the decode-time processing),
// polling `cancel` (may be null).
using FullDecoder = std::function<std::expected<FullDecode, DecodeFailure>(
    std::span<const std::uint8_t> bytes, std::uint32_t kind, std::uint32_t quality,
    const std::int32_t* cancel)>;

// The develop's shot record of a decode's shot description (a monochrome sensor is not told
// apart there, so `mono` stays clear).
Shot shot_from(const raw::Shot& s);

// Installs the decoder (the program does so once at start-up; tests may replace it).
void set_full_decoder(FullDecoder decoder);
// Installs the repair that dust repairs run (without one a repair fails, is logged, and the
// scan develops unrepaired).
void set_scan_repair(raw::ScanRepair repair);
// The installed repair (empty when none is).
raw::ScanRepair scan_repair();

// The dust repair of a decode that carries a dust plane (one 16-bit value per pixel, read as
// value / 65535); none without a plane of width x height values.
std::shared_ptr<raw::DustRepair> dust_of(const raw::Decoded& d);
// The installed decoder (empty when none is).
FullDecoder full_decoder();

// The image-file error of a decoder failure: "LibRaw {code}: {message}" of the given kind.
io::FileError raw_error(std::int32_t code, std::string_view message, io::FileErrorKind kind);

// Brings every raw pixel layer of `layers` to its full-size develop for a stack of colour `mode`
// and working `space`. The decoder polls `cancel`, or the current job's cancel word when it is
// null. A develop that asks for dust repair gets the decode's repaired pixels. A layer is passed
// over when its pixels already show its current key, when its key is unset (the stored pixels are
// trusted as the develop of its stored settings), or when its camera file cannot be read again; the
// latter two keep their pixels and say so in the log, so that an export never carries stale pixels
// unnoticed. A decode failure ends the walk with raw_error (kind Cancelled for a cancelled decode,
// else RawDevelop), a GPU failure with io::gpu_error; layers before it keep their new pixels.
std::expected<void, io::FileError> render_full(std::vector<document::Layer>& layers,
                                               std::uint8_t mode, std::uint8_t space,
                                               std::span<const HeldDecode> decoded,
                                               const std::int32_t* cancel);

// The same for a whole document copy, with its own mode and working space.
std::expected<void, io::FileError> render_full(document::DocumentContent& doc,
                                               std::span<const HeldDecode> decoded = {},
                                               const std::int32_t* cancel = nullptr);

}  // namespace gpu::develop

// Saving a document as a PSD file so that the file on disk is never half written: the file is
// written under a hidden temporary name beside the target, forced to disk and renamed over it.
//
// Runs on the calling thread (a background job's thread in the application); the writer's
// parallel steps use that job's pool and stop when its cancel word is set.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "psd/write.hpp"
#include "raster/mod.hpp"

namespace psd {

// Writes `doc` (only read; usually a snapshot) to `target`, with `composite` (document size) as
// the merged image, or the one the writer builds when it is null, and the optional K plane of a
// CMYK composite. The writer's size limits are TooLarge, a cancelled job is Cancelled, system
// failures keep their own kinds.
std::expected<void, io::FileError> write_file(const document::DocumentContent& doc,
                                              const raster::RgbaRaster* composite,
                                              const raster::RgbaRaster* k_plane,
                                              const std::filesystem::path& target,
                                              bool sixteen_bit);

// write_file with the merged image the writer builds; a cancelled job is Write here, since a
// stopped save is a write that did not happen, not an error of the document. `previous` is what
// the last save of this document wrote: when the target is still exactly that file (same device,
// inode, size, modification time and path) and the depth is the same, the channels whose tiles
// are unchanged are copied from it instead of compressed again. The result is kept by the caller
// for the next save. `mode`: the file's exact permission bits (io::AtomicFile::create).
std::expected<SavedChannels, io::FileError> save_document(
    const document::DocumentContent& doc, const std::filesystem::path& target, bool sixteen_bit,
    std::optional<SavedChannels> previous = std::nullopt,
    std::optional<unsigned> mode = std::nullopt);

// Full-size development of a document copy's raw layers (the GPU develop in the program).
using RawDevelop = std::function<std::expected<void, io::FileError>(document::DocumentContent&)>;

// The save job's work on its own copy: the raw layers are developed at full size with their
// current settings first (`develop` may be empty: nothing to develop), so that the file never
// holds screen-size previews of them; a develop failure leaves the target untouched.
std::expected<SavedChannels, io::FileError> save_developed(
    document::DocumentContent doc, const std::filesystem::path& target, bool sixteen_bit,
    const RawDevelop& develop, std::optional<SavedChannels> previous = std::nullopt);

}  // namespace psd

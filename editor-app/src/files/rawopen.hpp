// Camera raw files in the window: the raw share of the open worker (the raw layer's open itself
// is the raw decoder layer's, editor_raw::open_file) and the camera's own picture shown while it
// decodes.
//
// The open runs on the "load" thread; its results travel as values (editor_raw::Opened).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "files/openfile.hpp"
#include "open.hpp"

namespace rawopen {

// The camera's own picture inside raw file bytes (its JPEG or bitmap thumbnail), turned upright
// and at most CAMERA_PREVIEW_LIMIT on its longer side; nothing when there is none.
std::optional<openfile::RgbImage> embedded_preview(std::span<const std::uint8_t> bytes);

// The whole raw open of one job; `preview_size` is the reduced copy's limit. With the job's
// preview sender, the camera's picture is sent on it from a thread of its own once the file is
// read. With a place target the photo is opened and developed whole in one step, flattened by
// `flatten` and placed as one pixel layer (`openfile::placed_result`); the log gets the read
// time and the whole time either way.
openjob::OpenResult open_raw(const openjob::OpenJob& job, std::uint64_t preview_size,
                             const openfile::Flatten& flatten);

}  // namespace rawopen

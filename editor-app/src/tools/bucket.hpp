// The Paint Bucket on the canvas: a click fills the area of similar colour around the pixel
// under the pointer with the foreground colour, into the active pixel layer or its mask, as one
// undo step. Runs on the interface thread in the frame of the click; the pixel passes inside run
// on the worker pool.
#pragma once

#include <string_view>

#include "app/state.hpp"

namespace tools {

// Fills around the image position (x, y). The result is a text key to show as a long toast
// ("raw.locked", "bucket.pixels.only", "opt.adjustment.nomask", "opt.group.nomask",
// "op.gpu.failed"), or empty when there is nothing to say: after a fill, a click outside the
// image, nothing to fill, or no document.
std::string_view bucket_fill(app::App& app, float x, float y);

}  // namespace tools

// The feather dialog's numbers and its live preview: where the dialog starts (the width and side
// of a selection already feathered, else the remembered ones), the reduced size it previews at,
// its slider's top, and the preview job that feathers the reduced coverage into a red overlay of
// what is left out and a still outline in image pixels.
//
// Pure functions callable from any thread; `job` is the body of the "feather" worker thread and
// runs its feather passes on the calling thread's pool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "chan.hpp"
#include "select/selection.hpp"

namespace feather {

// The reduced plane the dialog previews on: its longer side at most 1280 pixels, never enlarged.
struct Geometry {
  float scale = 1.0f;  // preview pixels per image pixel
  std::uint64_t width = 1, height = 1;
  float slider_top = 50.0f;  // the width slider's maximum, in image pixels
};
inline constexpr float PREVIEW_SIDE = 1280.0f;
Geometry geometry(std::uint64_t image_width, std::uint64_t image_height);

// What a new dialog starts from: the selection without its feather (its flag folded in), the
// width in image pixels, clamped to the slider's top, and the side.
struct Start {
  selection::SelectionPart part;
  float width = 1.0f;
  selection::FeatherSide side = selection::FeatherSide::Center;
};
// A selection without a width of feather of its own takes the remembered width (image pixels) and
// side, which the caller reads from the settings it owns.
Start start(const selection::SelectionPart& selection, float remembered_width,
            selection::FeatherSide remembered_side, std::uint64_t image_width,
            std::uint64_t image_height);

// A width typed or dragged into the dialog brought into 0..top (NaN gives 0).
float clamp_width(float width, float top);

// One overlay pixel for a feathered coverage value: red, as opaque as the value is unselected.
std::array<std::uint8_t, 4> overlay_pixel(float coverage);

// What the worker sends back: the overlay (4 bytes a coverage sample) and the outline at the 0.5
// level in image pixels.
struct Result {
  std::vector<std::uint8_t> overlay;
  std::vector<selection::Path> outline;
};

// The preview of `coverage` (width x height samples at `scale` preview pixels per image pixel)
// feathered by `radius` image pixels on `side`. The plane itself is not changed.
Result preview(std::span<const float> coverage, std::uint64_t width, std::uint64_t height,
               float radius, float scale, selection::FeatherSide side);

// Everything the worker thread owns.
struct JobInput {
  chan::Sender<Result> reply;
  std::shared_ptr<const std::vector<float>> coverage;
  std::uint64_t width = 0, height = 0;
  float radius = 0.0f, scale = 1.0f;
  selection::FeatherSide side = selection::FeatherSide::Center;
};
// Makes the preview and sends it; a receiver that is gone is ignored.
void job(JobInput input);

}  // namespace feather

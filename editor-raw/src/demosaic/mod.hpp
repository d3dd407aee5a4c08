// Our demosaicing, plugged in through the LibRaw layer's `DemosaicHooks`. One hook interpolates
// LibRaw's working image in place in a single call. Another pair starts the X-Trans demosaic on a
// "demosaic" thread while LibRaw runs its own interpolation, and then averages the two results.
// LibRaw calls the hooks on its processing thread; their loops use whatever pool is current for
// that thread (the process-wide pool on the "demosaic" thread). Faults never escape a hook: on bad
// input the hook declines and LibRaw interpolates by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "demosaic/bayer.hpp"
#include "demosaic/plane.hpp"
#include "demosaic/xtrans.hpp"
#include "pa_raw.hpp"

namespace demosaic {

// LibRaw's working image: rows of `width` pixels of four 16-bit channels.
using Image16 = std::uint16_t (*)[4];

// The image's raw samples as floats 0..1: channel cfa(x, y) of each pixel divided by 65535.
Plane mosaic_plane(const std::uint16_t (*image)[4], std::size_t width, std::size_t height,
                   const Cfa& cfa);

// Bayer for period 2, X-Trans otherwise; nothing when the plane is not width x height or a
// side is 15 or less. The plane is consumed.
std::optional<RgbPlane> demosaic(Plane plane, std::size_t width, std::size_t height,
                                 const Cfa& cfa);

// Stores the first min(result, image) pixels as 16-bit red, green, blue and a 0.
void write_image(const RgbPlane& result, Image16 image, std::size_t pixels);
// Averages the result into the image's red, green and blue half and half; channel 3 stays.
void blend_into_image(const RgbPlane& result, Image16 image, std::size_t pixels);

// `demosaic` slot: returns 0 if the image was demosaiced (or left untouched because cancellation
// was already requested) and 1 if the hook declined.
std::int32_t hook_demosaic(Image16 image, std::uint32_t width, std::uint32_t height,
                           const std::uint8_t* cfa, std::int32_t kind,
                           const std::int32_t* cancel) noexcept;
// Slot `start`: copies the mosaic and starts the demosaic on the "demosaic" thread; returns the
// job, or null when nothing was started.
void* hook_start(Image16 image, std::uint32_t width, std::uint32_t height, const std::uint8_t* cfa,
                 std::int32_t kind) noexcept;
// Slot `finish`: with an image, waits for the job and blends its result in, writing the
// demosaic and blend times (ms) to `timings` when given; with a null image, abandons the job
// without waiting. Always releases the job; a null job does nothing.
void hook_finish(void* job, Image16 image, std::uint32_t width, std::uint32_t height,
                 float* timings) noexcept;

// The two tables handed to the layer: all three hooks, or the one-shot hook alone.
extern const DemosaicHooks FULL_HOOKS;
extern const DemosaicHooks ONE_SHOT_HOOKS;

// The table for a demosaic choice: 0 the full table, 1 the one-shot table, anything else none
// (LibRaw's own interpolation).
const DemosaicHooks* hooks_for(std::uint32_t choice);

}  // namespace demosaic

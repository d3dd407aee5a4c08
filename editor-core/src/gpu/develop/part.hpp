// Developing only what the view shows of a RAW layer, at the view's scale. The rectangle is padded
// so that each stage of the chain sees as much surrounding image as it would in a full-frame
// develop, which makes the result identical to cropping a full develop. Also the GPU pieces that
// take such a part through the layer's geometry into the view: the projective warp, an empty
// transparent part when the layer is not in view at all, and wrapping a view texture for the
// compositor.
//
// Runs on the session's on-screen part worker (the "raw" thread), one layer per call; a call has
// the PartCache to itself. GPU work happens under the context's guard.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

// The part on screen is rounded up to this many pixels a side, so that its size (and the textures
// made for it) stays the same while the view pans.
inline constexpr std::uint64_t PART_STEP = 64;

// v rounded up to a multiple of 64 (saturating).
std::uint64_t ceil64(std::uint64_t v);

// Where a part lies, all in pixels of the frame scaled by s.
struct PartGeometry {
  float s = 1.0f;                // the zoom clamped to [0.01, 1]
  std::uint64_t W = 1, H = 1;    // the scaled frame
  raster::Rect visible;          // the visible rectangle clamped to the frame
  std::uint64_t vw = 0, vh = 0;  // its size
  raster::Rect part;             // the part developed: sides multiples of 64 unless clipped
  raster::Rect upload;           // the part grown by vw / 8 and vh / 8, clipped
};

// The part of a raw image of w x h shown at `zoom` over `visible` (coordinates of the image
// scaled by the zoom, end-exclusive), with `reach` pixels of neighbourhood each side.
PartGeometry part_geometry(std::uint64_t w, std::uint64_t h, float zoom,
                           const raster::Rect& visible, std::uint64_t reach);

// What the session keeps for a layer between part develops: the region of the raw image sent up
// (reused while parts stay inside it) and the rings of view and warp outputs.
struct PartCache {
  std::vector<std::shared_ptr<Texture>> view_ring, warp_ring;
  std::shared_ptr<Texture> light;
  std::uint64_t key = 0;
  raster::Rect uploaded;
  const void* device = nullptr;
};

// A texture of w x h from the ring: the first one nobody else holds, else a new one (the ring
// keeps at most three, so a texture still shown is never written while a newer part develops).
std::shared_ptr<Texture> view_texture(hal::Device& device,
                                      std::vector<std::shared_ptr<Texture>>& ring, std::uint64_t w,
                                      std::uint64_t h);

// The pool reservation of part develops. Panning keeps the part's size, so the textures of one
// part develop fit the next: the pool keeps them beyond its budget while that lasts.
//
// Before a part develops at pw x ph: when the reservation's largest entry (by area, the later
// among equals) is not pw x ph, the reservation is dropped, the budget returns to POOL_BUDGET
// and the pool destroys its records of the reserved sizes and formats.
void check_part_reservation(GpuContext& c, std::uint64_t pw, std::uint64_t ph);
// After a part develop: every record of the free lists (planes, pairs, images, others) goes to
// the pool with the budget raised by their bytes, and becomes the reservation. The lists are
// left empty.
void reserve_part_textures(GpuContext& c, BatchTextures& textures);

// The developed visible rectangle (vw x vh, Rgba32Float) of the raw image at the zoom.
std::expected<std::shared_ptr<Texture>, GpuError> render_part(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& develop, std::uint8_t space, float zoom, const raster::Rect& visible,
    std::optional<PartCache>& cache);

// The view part (vw x vh) sampled from the developed part through the homography h (view-part
// coordinates to developed-part coordinates, row by row): premultiplied bilinear, transparent
// outside the part and where the map looks past the horizon.
std::expected<std::shared_ptr<Texture>, GpuError> warp_view(const Texture& developed,
                                                            std::uint64_t vw, std::uint64_t vh,
                                                            const std::array<double, 9>& h,
                                                            std::optional<PartCache>& cache);

// A fully transparent view part, for a view with nothing of the layer in it.
std::expected<std::shared_ptr<Texture>, GpuError> empty_view(std::uint64_t vw, std::uint64_t vh);

// The view texture as the compositor's handle of a texture left on the GPU.
std::expected<KeptTexture, GpuError> view_image(std::shared_ptr<Texture> texture);

}  // namespace gpu::develop

// CMYK: the program's one coated-press characterisation (a built-in ICC output profile), the
// pair of colour-engine transforms between it and each RGB working space, the conversion of one
// CMYK colour, the GPU's 17^4-node display grid and the tile kernels that turn CMYK planes into
// RGB.
//
// Storage convention of every CMYK image: two planes of one kind and size. The colour plane
// holds C, M, Y as stored values s = 1 - ink (1 is paper, 0 full ink) and straight alpha; the
// K plane holds 1 - K ink in its first lane (its other lanes are not read here). A CMYK image
// without a K plane has no black ink. Ink handed to the transforms is a fraction of full
// coverage in the order C, M, Y, K.
//
// The parsed profile, the four transform pairs and the four display grids are each built once
// by their first caller (others wait) and read from any thread without locks afterwards; they
// live until the process ends. The transforms may be run from many threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color.hpp"
#include "raster/mod.hpp"
#include "raster/pack.hpp"

namespace cmyk {

namespace lut {
class ToInk;
class ToRgb;
}  // namespace lut

// The built-in profile (ICC 2.4, output class, CMYK <-> Lab), generated from an ink model by
// tools/cmyk_profile_gen.
inline constexpr std::size_t PROFILE_SIZE = 334608;
// The built-in profile's name where the program shows it (the About page).
inline constexpr std::string_view PROFILE_NAME = "Verdalux SWOP (TR001)";
extern const std::array<std::uint8_t, PROFILE_SIZE> PROFILE_BYTES;

// A colour-engine profile handle (the engine's own opaque handle type).
using EngineProfile = void*;

// The built-in profile parsed by the colour engine on first use. A parse failure stops the
// program ("the bundled CMYK profile is valid").
EngineProfile profile();

struct TransformError {
  std::string message;
};

// One floating-point transform of the colour engine between interleaved pixel buffers. RGB
// sides are three floats 0..1 encoded in the working space; ink sides are four floats, a
// fraction of full coverage (C, M, Y, K). Pixels whose values all lie in 0..1 are evaluated
// directly from the profile's tables (cmyk/lut.hpp), the rest by the engine. Immutable and
// callable from several threads at once.
class Transform {
 public:
  Transform() = default;
  // Converts in.size() / channels_in pixels into out. Refused when the buffers do not hold the
  // same whole number of pixels; `out` is then left as it was.
  std::expected<void, TransformError> run(std::span<const float> in, std::span<float> out) const;
  unsigned channels_in() const { return in_; }
  unsigned channels_out() const { return out_; }

 private:
  friend struct Builder;
  std::shared_ptr<void> handle_;
  std::shared_ptr<const lut::ToInk> to_ink_;
  std::shared_ptr<const lut::ToRgb> to_rgb_;
  unsigned in_ = 0, out_ = 0;
};

// The pair of one working space.
struct CmykTransforms {
  Transform to_cmyk;  // RGB of the space -> ink
  Transform to_rgb;   // ink -> RGB of the space
};

// Builds the entry of `space` unless it exists. A pair the engine refuses stops the program
// ("RGB → CMYK" or "CMYK → RGB").
void init_transforms_once(color::WorkingSpace space);
// The entry of `space` (built first when needed).
const CmykTransforms& transforms(color::WorkingSpace space);

// RGB of `space` (each channel clamped to 0..1) of one CMYK colour given as stored values: C, M,
// Y in `cmy`, black in `k` (1 = no black). Stored values are not clamped before the engine.
// A failed conversion gives black.
color::Rgb value_to_rgb(const color::Rgb& cmy, float k, color::WorkingSpace space);

// The display grid of `space`: 17 nodes per ink (stored values i / 16), node (i, j, k, l) for
// C, M, Y, K at float offset 3 * (i + 17 * (j + 17 * (k + 17 * l))), each R, G, B of the space
// clamped to 0..1. Built once per space, in parallel, on first use.
inline constexpr std::size_t GRID_NODES = 17;
inline constexpr std::size_t GRID_LEN = 3 * GRID_NODES * GRID_NODES * GRID_NODES * GRID_NODES;
std::span<const float> gpu_grid(color::WorkingSpace space);
// A fresh grid of `space`, computed in parallel (what gpu_grid keeps from its first call).
std::vector<float> build_gpu_grid(color::WorkingSpace space);
// The reader's lookup of the grid (as the GPU does it): each stored value clamped to 0..1,
// quadrilinear between the 16 surrounding nodes, the result clamped to 0..1.
color::Rgb grid_lookup(std::span<const float> grid, const std::array<float, 4>& stored);

// The tile kernels. For each slot in `slots`, in order, a new RGB tile made from the colour
// plane's tile and the K plane's tile at that slot (no K plane: no black ink). One engine call
// per tile; engine errors leave black. Colour alpha passes through; the K plane's alpha is
// ignored. The planes must have the same size. Neither polls the current job.
std::vector<raster::Tile<raster::Rgba>> to_rgb_tiles(std::span<const std::size_t> slots,
                                                     const raster::RgbaRaster& colour,
                                                     const raster::RgbaRaster* k_plane,
                                                     const CmykTransforms& tf);
std::vector<raster::Tile<raster::Rgba16>> to_rgb_tiles16(std::span<const std::size_t> slots,
                                                         const raster::Rgba16Raster& colour,
                                                         const raster::Rgba16Raster* k_plane,
                                                         const CmykTransforms& tf);

// A CMYK image as RGB of `space`: every distinct pair of (colour tile, K tile) is converted once,
// in parallel, and slots holding the same pair share the result tile. A K plane whose size
// differs from the colour plane's is not used (no black ink).
raster::RgbaRaster image_to_rgb(const raster::RgbaRaster& colour, const raster::RgbaRaster* k_plane,
                                color::WorkingSpace space);
raster::Rgba16Raster image_to_rgb16(const raster::Rgba16Raster& colour,
                                    const raster::Rgba16Raster* k_plane, color::WorkingSpace space);

}  // namespace cmyk

// Colours and rasters between the modes that pass through the CMYK profile. They keep the names
// of the colour and raster modules they serve, and live here because they need the profile.

namespace color {

// RGB encoded in `space` as stored CMYK (1 - ink for C, M, Y, K) through the built-in profile.
// When the engine refuses the conversion the result is (1, 1, 1, 1): no ink.
std::array<float, 4> to_cmyk_ink(const Rgb& rgb, WorkingSpace space);
// A colour in the document's mode encoding as sRGB for showing, each channel 0..1. CMYK takes
// the stored K value `k` (none: 1, no black ink) through the built-in profile.
Rgb mode_value_to_screen(const Rgb& value, std::optional<float> k, ColorMode m, WorkingSpace space);

// 8-bit sRGB bytes of a document raster for the screen: colour mode and working space to
// dithered sRGB, with the optional gamut warning. A CMYK raster goes to RGB of its space through
// the built-in profile first, with `k_plane` as its black (used only when its size matches; none
// means no black ink).
std::expected<raster::ByteImage, raster::Error> display_rgba8_with(
    const raster::RgbaRaster& src, const raster::RgbaRaster* k_plane, ColorMode mode,
    WorkingSpace space, bool gamut_warning);

}  // namespace color

namespace mode {

// An sRGB-encoded colour (as the interface holds picked colours) as stored CMYK of `space`:
// 1 - ink for C, M, Y, K through the space's RGB -> CMYK transform.
std::array<float, 4> cmyk_from_rgb(const color::Rgb& srgb, color::WorkingSpace space);
// An sRGB-encoded colour in a document's encoding: brought into `space` (clipped to 0..1), then
// mode::from_rgb, or for CMYK the stored C, M, Y (the K plane's value comes from cmyk_from_rgb).
color::Rgb color_to_document(const color::Rgb& srgb, color::ColorMode m, color::WorkingSpace space);

}  // namespace mode

namespace raster {

// RGB of `space` -> the two CMYK planes (1 - C, 1 - M, 1 - Y with alpha; 1 - K in lanes 0..2
// with alpha) through the space's CMYK transform, once per distinct tile, uniform tiles shared
// in each plane. Does not poll the job.
std::pair<Rgba16Raster, Rgba16Raster> rgb_to_cmyk_planes(const Rgba16Raster& plane,
                                                         color::WorkingSpace space);

}  // namespace raster

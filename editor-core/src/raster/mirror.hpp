// Mirroring inside a rectangle through a selection: the layer flip of a selected area (the
// selected pixels are lifted, mirrored within the selection's box and laid down again) and the
// matching mirror of the selection mask. Only tiles meeting the box are copied; every other tile
// of the result is the source's own, so a small selection on a large layer costs few tiles.
//
// Callable from any thread; tiles run in parallel on the caller's worker pool. The pixel kernel
// polls the current job: a cancelled tile stays the source's and the caller drops the result.
#pragma once

#include <array>

#include "raster/mod.hpp"

namespace raster {

// How a selected flip treats the channels: Whole moves colour and alpha together; Channels
// moves only the flagged colour channels, leaving behind the fill value, with alpha untouched.
enum class FlipMode : std::uint8_t { Whole, Channels };

struct FlipInRect {
  bool horizontal = true;  // mirror x0 + x1 - 1 - x; vertical: y0 + y1 - 1 - y
  Rect box;                // exclusive ends; clipped to the raster
  // Coverage 0..65535 of the document's size; none, or another size, covers everything.
  const MaskRaster* mask = nullptr;
  std::array<bool, 3> flags{true, true, true};  // the colour channels Channels mode edits
  FlipMode mode = FlipMode::Whole;
  std::array<float, 3> fill{};  // 0..1, what a moved channel leaves behind
};

// The mirrored layer pixels. At a pixel p inside the box with mirror m, coverage cd = mask(p)
// and cs = mask(m): Whole lays m's pixel with amount cs over p's pixel whose alpha lost cd;
// Channels first moves each flagged channel toward the fill by cd, lays m's colour over it the
// same way, and keeps the other channels and alpha. Reads always come from `src` as it was.
Rgba16Raster flip_in_rect_rgba16(const Rgba16Raster& src, const FlipInRect& f);

// `mask` with the box (clipped to the mask) mirrored; tiles outside it stay shared. No job poll.
MaskRaster mirror_mask_in_rect(const MaskRaster& mask, bool horizontal, const Rect& box);

}  // namespace raster

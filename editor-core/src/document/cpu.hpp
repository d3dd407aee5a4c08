// The document composite on the CPU, for machines without a usable GPU: the visible pixel
// layers by blend mode, opacity and mask, clipping to the base below, pass-through and isolated
// groups, and adjustment layers as the GPU applies them (all but their film, which the GPU alone
// renders). Callable from any thread; the per-tile work runs on the caller's pool.
#pragma once

#include <cstdint>
#include <vector>

#include "adjust/prepared.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "raster/mod.hpp"

namespace document {

// Whether any layer carries a scan setting or any adjustment its own scan conversion.
bool has_scan(const DocumentContent& doc);

// An adjustment adapted to the document: in CMYK without its scan conversion and film, with no
// film when the document holds any scan conversion, and in Gray and CMYK with the neutral grade
// (Gray also without temperature and tint).
adjust::Adjustments adapted_adjustments(const DocumentContent& doc, const adjust::Adjustments& a);

// The adapted adjustment prepared for this document's size, space (sRGB for CMYK) and mode.
adjust::Prepared prepared_adjustment(const DocumentContent& doc, const adjust::Adjustments& a,
                                     std::uint64_t width, std::uint64_t height);

// Straight RGBA of all layers in the mode's stored encoding; no K lane for CMYK documents.
Composite composite_cpu(const DocumentContent& doc);

// The same composite at every step-th pixel of every step-th row from (0, 0) alone: a row-major
// grid of ceil(width / step) x ceil(height / step) pixels, each with the bits composite_cpu gives
// it, for counts that sample the image without compositing what they skip. Step 0 counts as 1.
std::vector<raster::Rgba> composite_cpu_grid(const DocumentContent& doc, std::uint64_t step);

}  // namespace document

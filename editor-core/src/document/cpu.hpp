// The document composite on the CPU, for machines without a usable GPU: the visible pixel
// layers by blend mode, opacity and mask, clipping to the base below, pass-through and isolated
// groups, and adjustment layers as the GPU applies them (all but their film, which the GPU alone
// renders). Callable from any thread; the per-tile work runs on the caller's pool.
#pragma once

#include "document/build.hpp"
#include "document/mod.hpp"
#include "raster/mod.hpp"

namespace document {

// Straight RGBA of all layers in the mode's stored encoding; no K lane for CMYK documents.
Composite composite_cpu(const DocumentContent& doc);

}  // namespace document

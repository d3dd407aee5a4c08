// Adjustment layers in a composite. Before it runs: each layer's adjustment adapted to the
// document and prepared, the key text its GPU form is cached under, the film spatial records
// that widen the parts, and the colour-space block of the scan and adjustment kernels (pure
// functions of their arguments; callable from any thread). While it runs: the "cmp_adjust" pass
// of a layer's prepared GPU form over the backdrop, followed by the film pass for a layer with a
// film (on the thread that records the batch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjust/prepared.hpp"
#include "document/mod.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/params_composite.hpp"

namespace gpu::composite {

// The adjustment adapted to the document: in CMYK without its scan conversion and film, with no
// film when the document holds any scan conversion, and in Gray and CMYK with the neutral grade
// (Gray also without temperature and tint).
adjust::Adjustments adapted(const document::DocumentContent& source, const adjust::Adjustments& a);

// The adapted adjustment prepared for this document's size, space (sRGB for CMYK) and mode.
adjust::Prepared film_block(const document::DocumentContent& source, const adjust::Adjustments& a,
                            std::uint64_t width, std::uint64_t height);

// Whether any layer carries a scan setting or any adjustment its own scan conversion.
bool has_scan(const document::DocumentContent& doc);

// The cache key of an adjustment layer's GPU form: every field of its settings and everything
// of the document the form depends on.
std::string adjust_key(const adjust::Adjustments& a, std::uint8_t mode, std::uint8_t space,
                       std::uint64_t width, std::uint64_t height, bool shows_selection,
                       bool any_scan);

// The spatial records of the films of the visible adjustment layers in [first, end).
std::vector<adjust::FilmSpatial> film_items(const document::DocumentContent& doc, std::size_t first,
                                            std::size_t end);

// The scan kernel's prm: whether the space is sRGB, the document's mode and space, sRGB's.
SpacesPrm space_params(std::uint8_t space, std::uint8_t mode);

// The adjustment layer at `index` of the run's snapshot over the backdrop, limited by its mask,
// the clip base and, in the K lane, applied to the black ink; the backdrop unchanged when the
// layer has no prepared form.
Backdrop adjust_layer(CompositeRun& run, Backdrop backdrop, std::size_t index,
                      const ClipBase& clip);

}  // namespace gpu::composite

// What a composite needs of the adjustment layers before it runs: each layer's adjustment
// adapted to the document and prepared, the key text its GPU form is cached under, the film
// spatial records that widen the parts, and the colour-space block of the scan and adjustment
// kernels. Pure functions of their arguments; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "adjust/prepared.hpp"
#include "document/mod.hpp"

namespace gpu::composite {

// The adjustment adapted to the document: in CMYK without its scan conversion and film, with no
// film when the document holds any scan conversion, and in Gray and CMYK with the neutral grade
// (Gray also without temperature and tint).
adjust::Adjustments adapted(const document::DocumentContent& source, const adjust::Adjustments& a);

// The adapted adjustment prepared for this document's size, space (sRGB for CMYK) and mode.
adjust::Prepared film_block(const document::DocumentContent& source, const adjust::Adjustments& a, std::uint64_t width,
                            std::uint64_t height);

// Whether any layer carries a scan setting or any adjustment its own scan conversion.
bool has_scan(const document::DocumentContent& doc);

// The cache key of an adjustment layer's GPU form: every field of its settings and everything
// of the document the form depends on.
std::string adjust_key(const adjust::Adjustments& a, std::uint8_t mode, std::uint8_t space, std::uint64_t width,
                       std::uint64_t height, bool shows_selection, bool any_scan);

// The spatial records of the films of the visible adjustment layers in [first, end).
std::vector<adjust::FilmSpatial> film_items(const document::DocumentContent& doc, std::size_t first, std::size_t end);

// The 41 floats of the scan kernel's prm: 1 when the space is sRGB, the mode and space block,
// then sRGB's block.
inline constexpr std::size_t SPACE_PARAMS_LEN = 41;
std::array<float, SPACE_PARAMS_LEN> space_params(std::uint8_t space, std::uint8_t mode);

}  // namespace gpu::composite

// The adjustment text: the key=value line form of an adjustment layer's settings, kept in the
// PSD private block of each adjustment layer and in edit presets. `write` leaves out what is at
// its starting value (identity curves, neutral levels, the default grade) and carries the
// grade's LUT in full (Base64) so that a document brings its LUT along. `parse` never fails:
// lines it cannot take are skipped; a valid LUT line registers its cube.
// Pure functions apart from the cube registry; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/mod.hpp"

namespace adjust_text {

// Number of grade numbers after the version (and the LUT id): version 1 and version 2.
inline constexpr std::size_t GRADE_NUMBERS_V1 = 268;
inline constexpr std::size_t GRADE_NUMBERS_V2 = 279;

std::string write(const adjust::Adjustments& a);
adjust::Adjustments parse(std::string_view text);

// Base64 with the standard alphabet and "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Trailing "=" are dropped first; any other character outside the alphabet (an inner "=",
// white space) fails; leftover bits at the end are dropped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace adjust_text

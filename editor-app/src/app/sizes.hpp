// What Image Size and Canvas Size decide from their dialogs' outcome: the document's print
// resolution, where the old image lands on a new canvas and the colour its gained area shows.
// The steps themselves are the size dialogs' (dialogs/imagesize.hpp). UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "document/geom.hpp"
#include "settings.hpp"

namespace app {

inline constexpr double DEFAULT_PPI = 72.0;

// The print resolution resource 1005 records, 72 without a usable one.
double document_ppi(const document::DocumentContent& c);

// Where the old image's edge lands on an axis of the new canvas: the change times the anchor
// (0, 1 or 2) halved, rounded toward minus infinity, so a centred cut of 3 pixels moves it by -2.
std::int64_t canvas_offset(std::uint64_t old_side, std::uint64_t new_side, std::uint8_t anchor);

// The gained area's colour in the document's mode and space (with the K ink of a CMYK
// document); none for a transparent fill. `main` and `secondary` are the swatch colours.
std::optional<document::CanvasColour> canvas_fill(settings::imagesize::Fill fill,
                                                  const std::array<float, 3>& main,
                                                  const std::array<float, 3>& secondary,
                                                  std::uint8_t mode, std::uint8_t space);

}  // namespace app

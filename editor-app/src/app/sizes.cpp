/*
 * Three independent calculations that change no document: a resolution with a fallback, a signed
 * edge offset in whole pixels, and a fill colour converted from RGB to the document's mode.
 */
#include "app/sizes.hpp"

#include <algorithm>
#include <cmath>

#include "cmyk/mod.hpp"
#include "document/build.hpp"

namespace app {

double document_ppi(const document::DocumentContent& c) {
  return document::resolution(c).value_or(DEFAULT_PPI);
}

std::int64_t canvas_offset(std::uint64_t old_side, std::uint64_t new_side, std::uint8_t anchor) {
  const std::int64_t change =
      static_cast<std::int64_t>(new_side) - static_cast<std::int64_t>(old_side);
  // Halves round towards minus infinity: a centred canvas one pixel narrower loses the pixel on
  // the left, as one pixel wider gains it on the right.
  const std::int64_t twice = change * static_cast<std::int64_t>(anchor);
  // Integer division truncates toward zero, so negative values are rounded by hand: a change of -5
  // at anchor 1 gives -((5 + 1) / 2) = -3, not -2, while +5 gives 2.
  return twice >= 0 ? twice / 2 : -((-twice + 1) / 2);
}

std::optional<document::CanvasColour> canvas_fill(settings::imagesize::Fill fill,
                                                  const std::array<float, 3>& main,
                                                  const std::array<float, 3>& secondary,
                                                  std::uint8_t mode, std::uint8_t space) {
  using F = settings::imagesize::Fill;
  // White is the starting value, so its case below has nothing to set.
  color::Rgb rgb{1.0f, 1.0f, 1.0f};
  switch (fill) {
    case F::Transparent:
      return std::nullopt;
    case F::White:
      break;
    case F::Black:
      rgb = {0.0f, 0.0f, 0.0f};
      break;
    case F::Main:
      rgb = main;
      break;
    case F::Secondary:
      rgb = secondary;
      break;
  }
  const color::ColorMode m = color::mode_or_rgb(mode);
  const color::WorkingSpace s = color::space_or_srgb(space);
  const color::Rgb v = mode::color_to_document(rgb, m, s);
  // The converted colour fills three channels; the black ink is worked out separately from the
  // same RGB and stays 1 outside CMYK.
  const float k = m == color::ColorMode::Cmyk ? mode::cmyk_from_rgb(rgb, s)[3] : 1.0f;
  return document::CanvasColour{v[0], v[1], v[2], k};
}

}  // namespace app

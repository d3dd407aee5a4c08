#include "raster/point.hpp"

#include <algorithm>
#include <cmath>

namespace raster {

std::optional<std::array<float, 3>> sample_region_at(std::uint64_t width, std::uint64_t height,
                                                     const RegionReader& read,
                                                     const ScreenColour& to_screen, float x,
                                                     float y) {
  // Compared as floats, so that a point on the right edge (x = width) is outside; NaN is too.
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height)))
    return std::nullopt;
  const std::uint64_t px = std::min(width - 1, static_cast<std::uint64_t>(std::floor(x)));
  const std::uint64_t py = std::min(height - 1, static_cast<std::uint64_t>(std::floor(y)));
  const std::optional<RegionComposite> region = read(Rect{px, py, px + 1, py + 1});
  if (!region || region->color.width() == 0 || region->color.height() == 0) return std::nullopt;
  const Rgba c = region->color.get(0, 0);
  std::optional<float> k;
  if (region->k && region->k->width() > 0 && region->k->height() > 0) k = region->k->get(0, 0)[0];
  return to_screen({c[0], c[1], c[2]}, k);
}

}  // namespace raster

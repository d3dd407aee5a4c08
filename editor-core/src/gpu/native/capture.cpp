// Twins of the capture-sharpening kernels.
#include <algorithm>
#include <cmath>

#include "gpu/native/capture_twins.hpp"
#include "gpu/native/families.hpp"

namespace gpu::native {

namespace {

// cap_prep: the luminance to deconvolve, in square-root light.
bool cap_prep(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 4 || dst.float_channels() != 1) return false;
  const std::uint32_t w = std::min(dst.width, d.groups_x * 16);
  const std::uint32_t h = std::min(dst.height, d.groups_y * 16);
  // Texels past the source's edge read as zero, as the device's robust fetches give them.
  const std::uint32_t inside = std::min(w, src.width);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* out = dst.row_out(y);
      if (y >= src.height) {
        std::fill(out, out + w, 0.0f);
        continue;
      }
      const float* in = src.row(y);
      for (std::uint32_t x = 0; x < inside; ++x) {
        const float v = 0.25f * in[4 * x] + 0.5f * in[4 * x + 1] + 0.25f * in[4 * x + 2];
        // The device's max takes the number of a NaN and a number, as fmax does.
        out[x] = std::sqrt(std::fmax(v, 0.0f));
      }
      std::fill(out + inside, out + w, 0.0f);
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"cap_prep", cap_prep},
    {"cap_rows", cap::cap_rows},
    {"cap_ratio_v", cap::cap_ratio_v},
    {"cap_update_v", cap::cap_update_v},
};

}  // namespace

std::span<const TwinEntry> capture_twins() {
  return TABLE;
}

}  // namespace gpu::native

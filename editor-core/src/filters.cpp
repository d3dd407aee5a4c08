/*
 * Blurs a row-major float plane in place with a Gaussian. Up to sigma 3 it convolves the rows and
 * then the columns with a sampled kernel; above that it runs three box means whose radii
 * approximate the same spread, so the cost no longer grows with a kernel.
 */
#include "filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "job.hpp"
#include "matting.hpp"

namespace filters {

// Capping the radii at the extent also keeps absurd sigmas from overflowing.
std::array<std::size_t, 3> box_radii(float sigma, std::size_t extent) {
  const double s = sigma;
  // The width at which three equal boxes have the variance sigma squared, a box of width w having
  // (w * w - 1) / 12.
  const double ideal = std::sqrt(12.0 * s * s / 3.0 + 1.0);
  double wl = std::floor(ideal);
  if (std::fmod(wl, 2.0) == 0.0) wl -= 1.0;
  const double wu = wl + 2.0;
  // How many of the three boxes take the narrower odd width. Sigma 4 gives an ideal of 8.06, so
  // widths 7 and 9; m = 1.5 rounds to 2, and the radii are 3, 3 and 4.
  const double m = std::round((12.0 * s * s - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0));
  std::array<std::size_t, 3> r{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double radius = ((static_cast<double>(i) < m ? wl : wu) - 1.0) / 2.0;
    r[i] = radius >= static_cast<double>(extent) ? extent : static_cast<std::size_t>(radius);
  }
  return r;
}

std::vector<float> gaussian_kernel(float sigma) {
  // Three sigmas on each side: sigma 1 gives 7 weights. They are left unnormalised, and sigma must
  // be above 0 for the division below.
  const std::size_t r = static_cast<std::size_t>(std::ceil(3.0f * sigma));
  std::vector<float> k(2 * r + 1);
  for (std::size_t i = 0; i < k.size(); ++i) {
    const float x = static_cast<float>(i) - static_cast<float>(r);
    k[i] = std::exp(-x * x / (2.0f * sigma * sigma));
  }
  return k;
}

namespace {

// `stride` is 1 for a row and the width for a column, while `out` is packed and must not overlap
// `in`, whose earlier samples are still being read.
void convolve_line(const float* in, std::size_t stride, std::size_t n, const std::vector<float>& k,
                   float* out) {
  const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(k.size() / 2);
  const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(n);
  for (std::ptrdiff_t i = 0; i < len; ++i) {
    const std::ptrdiff_t a = std::max<std::ptrdiff_t>(0, i - r), b = std::min(len - 1, i + r);
    float sum = 0.0f, wsum = 0.0f;
    for (std::ptrdiff_t j = a; j <= b; ++j) {
      const float wgt = k[static_cast<std::size_t>(j - i + r)];
      sum += wgt * in[static_cast<std::size_t>(j) * stride];
      wsum += wgt;
    }
    // Dividing by the weights actually used keeps a constant line constant up to its ends, where
    // the window is cut.
    out[i] = sum / wsum;
  }
}

}  // namespace

void gaussian(std::span<float> plane, std::size_t w, std::size_t h, float sigma) {
  // The negated test also turns NaN away.
  if (w == 0 || h == 0 || !(sigma >= 0.2f)) return;
  if (sigma > 3.0f) {
    std::vector<float> cur(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(w * h));
    for (const std::size_t r : box_radii(sigma, std::max(w, h)))
      cur = matting::box_mean(cur, w, h, r);
    std::copy(cur.begin(), cur.end(), plane.begin());
    return;
  }
  const std::vector<float> k = gaussian_kernel(sigma);
  // The weights are renormalised per sample in convolve_line, which also divides by their sum.
  job::parallel_ranges(h, 16, [&](std::size_t a, std::size_t b) {
    std::vector<float> line(w);
    for (std::size_t y = a; y < b; ++y) {
      convolve_line(plane.data() + y * w, 1, w, k, line.data());
      std::copy(line.begin(), line.end(), plane.begin() + static_cast<std::ptrdiff_t>(y * w));
    }
  });
  // Reads the result of the row pass, so it cannot be merged with it; each task writes only its
  // own columns.
  job::parallel_ranges(w, 16, [&](std::size_t a, std::size_t b) {
    std::vector<float> line(h);
    for (std::size_t x = a; x < b; ++x) {
      convolve_line(plane.data() + x, w, h, k, line.data());
      for (std::size_t y = 0; y < h; ++y) plane[y * w + x] = line[y];
    }
  });
}

}  // namespace filters

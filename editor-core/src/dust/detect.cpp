// Finding the defects in the infrared plane.
#include <algorithm>
#include <cmath>

#include "dust/mod.hpp"
#include "job.hpp"
#include "matting/mod.hpp"

namespace dust {

namespace {

// Keeps the logarithm finite: a value of 0 gets density 4. It is also the least tile level, so
// that normalized_ir never divides by zero.
constexpr float DENSITY_FLOOR = 0.0001f;
// The crosstalk fit reads about this many pixels, the noise estimate about this many values.
constexpr std::uint64_t FIT_SAMPLES = 400'000, NOISE_SAMPLES = 200'000;
// A bin with fewer than MIN_BIN pairs has too unsteady a median and is left out of the fit.
constexpr std::size_t BINS = 24, MIN_BIN = 50;
constexpr float MAX_SLOPE = 0.3f;
// Smoothed values above this are clean film for the noise estimate.
constexpr float CLEAN = 0.8f;
constexpr std::size_t MIN_CLEAN_SAMPLES = 100;
// These equal the widest thresholds ir_thresholds can compute, 1 - 0.12 and 1 - 0.06.
constexpr float FALLBACK_SEED = 0.88f, FALLBACK_GROWTH = 0.94f;
// Larger "defects" are film structure or a failed normalisation, not dust.
constexpr std::size_t MAX_COMPONENT = 60'000;

}  // namespace

// 1 gives 0 and 0.1 gives 1; values above 1 give a negative density.
float density(float v) {
  return -std::log10(std::max(v, DENSITY_FLOOR));
}

std::vector<DensityPair> density_pairs(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir,
                                       std::uint64_t w, std::uint64_t h, std::uint64_t step) {
  std::vector<DensityPair> out;
  // A step of 0 would divide by zero below and keep the loops from advancing.
  step = std::max<std::uint64_t>(step, 1);
  out.reserve(((h + step - 1) / step) * ((w + step - 1) / step));
  for (std::uint64_t y = 0; y < h; y += step)
    for (std::uint64_t x = 0; x < w; x += step) {
      const std::size_t p = y * w + x;
      out.push_back({density(rgb[p][0]), density(static_cast<float>(ir[p]) / 65535.0f)});
    }
  return out;
}

// Fits infrared density against red density. The pairs are sorted by red in place, 2% are cut off
// at each end, and the rest is split into bins of equal count; a least-squares line then runs
// through the bins' medians, which few defects can shift. With 1000 pairs, 960 remain, 40 a bin,
// so no bin counts and the slope is 0; 1250 pairs give just 50 a bin.
float crosstalk_slope(std::vector<DensityPair>& pairs) {
  const std::size_t m = pairs.size();
  if (m >= 2)
    std::ranges::sort(pairs, [](const DensityPair& a, const DensityPair& b) {
      // strong_order ranks NaN as well, where a plain < would break the ordering the sort
      // requires.
      return std::strong_order(a.red, b.red) < 0;
    });
  const std::size_t t = m / 50, kept = m - 2 * t;
  std::vector<std::pair<float, float>> points;
  std::vector<float> irs;
  for (std::size_t b = 0; b < BINS; ++b) {
    const std::size_t start = t + kept * b / BINS, end = t + kept * (b + 1) / BINS;
    if (end - start < MIN_BIN) continue;
    const std::size_t mid = (end - start) / 2;
    irs.clear();
    for (std::size_t i = start; i < end; ++i) irs.push_back(pairs[i].ir);
    std::ranges::nth_element(irs, irs.begin() + static_cast<std::ptrdiff_t>(mid),
                             [](float a, float b) { return std::strong_order(a, b) < 0; });
    points.emplace_back(pairs[start + mid].red, irs[mid]);
  }
  // Fewer than four points are too few for a line: 0 means no correction.
  if (points.size() <= 3) return 0.0f;
  float mx = 0.0f, my = 0.0f;
  for (const auto& [x, y] : points) {
    mx += x;
    my += y;
  }
  mx /= static_cast<float>(points.size());
  my /= static_cast<float>(points.size());
  float sxx = 0.0f, sxy = 0.0f;
  for (const auto& [x, y] : points) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  // Written as a negation so that a NaN also ends here, as does a red density that hardly varies.
  if (!(sxx > 0.000001f)) return 0.0f;
  return std::clamp(sxy / sxx, 0.0f, MAX_SLOPE);
}

// Takes k times the red density off the infrared density, which is the same as multiplying by red
// to the power -k. At k = 0.3 and red 0.1 the infrared value about doubles; at k = 0 it is
// unchanged.
std::vector<float> correct_ir(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir,
                              std::size_t n, float k) {
  std::vector<float> t(n);
  job::parallel_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p)
      t[p] = (static_cast<float>(ir[p]) / 65535.0f) *
             std::pow(10.0f, -k * std::log10(std::max(rgb[p][0], DENSITY_FLOOR)));
  });
  return t;
}

// `tile` counts row by row, and tiles at the right and bottom edges may be smaller. Every second
// pixel in both directions is enough for a percentile.
float tile_level(std::span<const float> t, std::uint64_t w, std::uint64_t h, std::size_t tile) {
  const std::uint64_t tx = (w + LEVEL_TILE - 1) / LEVEL_TILE;
  const std::uint64_t c0 = LEVEL_TILE * (tile % tx), r0 = LEVEL_TILE * (tile / tx);
  const std::uint64_t c1 = std::min(c0 + LEVEL_TILE, w), r1 = std::min(r0 + LEVEL_TILE, h);
  std::vector<float> v;
  v.reserve((LEVEL_TILE / 2) * (LEVEL_TILE / 2));
  for (std::uint64_t y = r0; y < r1; y += 2)
    for (std::uint64_t x = c0; x < c1; x += 2) v.push_back(t[y * w + x]);
  if (v.empty()) return 1.0f;
  // The 70th percentile lies above the dark defects of a tile.
  const std::size_t at = 7 * v.size() / 10;
  std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(at),
                           [](float a, float b) { return std::strong_order(a, b) < 0; });
  return std::max(v[at], DENSITY_FLOOR);
}

// Divides a pixel by the level at its place, interpolated between the centres of the four nearest
// tiles so that no tile borders show. Clean film comes out near 1. Needs at least one tile each
// way.
float normalized_ir(std::span<const float> t, std::span<const float> levels, std::uint64_t tx,
                    std::uint64_t ty, std::uint64_t w, std::size_t p) {
  const std::uint64_t x = p % w, y = p / w;
  constexpr float TILE_F = static_cast<float>(LEVEL_TILE);
  float u = (static_cast<float>(x) + 0.5f) / TILE_F - 0.5f;
  float v = (static_cast<float>(y) + 0.5f) / TILE_F - 0.5f;
  // Pixels outside the outermost tile centres take the edge level instead of extrapolating. This
  // also keeps u and v from being negative, so the casts below round down.
  u = std::min(std::max(u, 0.0f), static_cast<float>(tx - 1));
  v = std::min(std::max(v, 0.0f), static_cast<float>(ty - 1));
  const auto i0 = static_cast<std::uint64_t>(u), j0 = static_cast<std::uint64_t>(v);
  const std::uint64_t i1 = std::min(i0 + 1, tx - 1), j1 = std::min(j0 + 1, ty - 1);
  const float fu = u - static_cast<float>(i0), fv = v - static_cast<float>(j0);
  auto at = [&](std::uint64_t j, std::uint64_t i) { return levels[j * tx + i]; };
  const float b = (1.0f - fv) * ((1.0f - fu) * at(j0, i0) + fu * at(j0, i1)) +
                  fv * ((1.0f - fu) * at(j1, i0) + fu * at(j1, i1));
  return std::clamp(t[p] / b, 0.0f, 1.5f);
}

// The spread of the clean values sets how far below 1 a defect must lie. With sigma 0.01, `a` is
// 0.06 and `b` 0.03, giving seed 0.94 and growth 0.97.
Thresholds ir_thresholds(std::span<const float> smoothed) {
  const std::size_t n = smoothed.size();
  const std::size_t stride = std::max<std::size_t>(n / NOISE_SAMPLES, 1);
  std::vector<float> clean;
  for (std::size_t i = 0; i < n; i += stride)
    if (smoothed[i] > CLEAN) clean.push_back(smoothed[i]);
  if (clean.size() < MIN_CLEAN_SAMPLES) return {FALLBACK_SEED, FALLBACK_GROWTH};
  const auto order = [](float a, float b) { return std::strong_order(a, b) < 0; };
  std::ranges::sort(clean, order);
  const std::size_t mid = clean.size() / 2;
  const float med = clean[mid];
  // The median is already taken, so the sorted values can be overwritten with their distances from
  // it; the same middle index then finds the median distance.
  for (float& v : clean) v = std::fabs(v - med);
  std::ranges::nth_element(clean, clean.begin() + static_cast<std::ptrdiff_t>(mid), order);
  // 1.4826 turns a median absolute deviation into a standard deviation for normally distributed
  // noise.
  const float sigma = 1.4826f * clean[mid];
  const float a = std::clamp(6.0f * sigma, 0.03f, 0.12f);
  // `a` is at least 0.03, so a / 2 never falls below 0.015, as clamp requires of its bounds. It
  // also keeps growth above seed.
  const float b = std::clamp(3.0f * sigma, 0.015f, a / 2.0f);
  return {1.0f - a, 1.0f - b};
}

// A flood fill with two thresholds: a pixel below `seed` starts a component, which spreads to side
// neighbours below the milder `growth`. Faint edges thus join a dark core, but faint areas without
// one are ignored. Pixel indices are kept in 32 bits, so w * h must fit.
std::vector<DefectComponent> find_defects(std::span<const float> smoothed, std::uint64_t w,
                                          std::uint64_t h, const Thresholds& th) {
  const std::size_t n = w * h;
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint32_t> stack;
  std::vector<DefectComponent> out;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (visited[seed] != 0 || !(smoothed[seed] < th.seed)) continue;
    DefectComponent c;
    // The box starts inverted so that the first pixel sets it; x1 and y1 are one past the last
    // pixel.
    c.x0 = w;
    c.y0 = h;
    visited[seed] = 1;
    stack.push_back(static_cast<std::uint32_t>(seed));
    while (!stack.empty()) {
      const std::uint32_t q = stack.back();
      stack.pop_back();
      c.pixels.push_back(q);
      const std::uint64_t x = q % w, y = q / w;
      c.x0 = std::min(c.x0, x);
      c.y0 = std::min(c.y0, y);
      c.x1 = std::max(c.x1, x + 1);
      c.y1 = std::max(c.y1, y + 1);
      c.level = std::min(c.level, smoothed[q]);
      auto take = [&](std::size_t j) {
        if (visited[j] != 0 || !(smoothed[j] < th.growth)) return;
        // Marked when pushed, not when popped, or a pixel with several neighbours in the area
        // would be stacked more than once.
        visited[j] = 1;
        stack.push_back(static_cast<std::uint32_t>(j));
      };
      if (x > 0) take(q - 1);
      if (x + 1 < w) take(q + 1);
      if (y > 0) take(q - w);
      if (y + 1 < h) take(q + w);
    }
    // Its pixels stay visited: a dropped area never seeds again.
    if (c.pixels.size() <= MAX_COMPONENT) out.push_back(std::move(c));
  }
  return out;
}

Detection detect(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir, std::uint64_t w,
                 std::uint64_t h) {
  const std::size_t n = w * h;
  // The step is the rounded-down root of the pixel count over FIT_SAMPLES: 24 million pixels give
  // 60, so step 7 and about 490,000 pairs. Small images get step 1.
  const auto quotient = static_cast<float>(n / FIT_SAMPLES);
  const auto step = static_cast<std::uint64_t>(std::floor(std::max(std::sqrt(quotient), 1.0f)));
  auto pairs = density_pairs(rgb, ir, w, h, step);
  const float k = crosstalk_slope(pairs);
  pairs = {};
  const std::vector<float> t = correct_ir(rgb, ir, n, k);
  const std::uint64_t tx = (w + LEVEL_TILE - 1) / LEVEL_TILE,
                      ty = (h + LEVEL_TILE - 1) / LEVEL_TILE;
  const std::vector<float> levels =
      job::parallel_map(tx * ty, [&](std::size_t i) { return tile_level(t, w, h, i); });
  // The levels are smoothed across tiles first, so a tile largely covered by a defect pulls its
  // own level down less.
  const std::vector<float> smooth_levels = matting::box_mean(levels, tx, ty, 1);
  std::vector<float> normal(n);
  job::parallel_ranges(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) normal[p] = normalized_ir(t, smooth_levels, tx, ty, w, p);
  });
  Detection d;
  d.smoothed = matting::box_mean(normal, w, h, 2);
  // The thresholds are measured on the same smoothed plane that is searched, since smoothing
  // lowers the noise they depend on.
  d.components = find_defects(d.smoothed, w, h, ir_thresholds(d.smoothed));
  return d;
}

}  // namespace dust

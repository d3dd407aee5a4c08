#include "pano/features.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>

#include "job.hpp"

namespace pano::features {
namespace {

constexpr std::uint64_t BORDER = 30;
constexpr std::size_t MAX_CANDIDATES = 6000;
constexpr std::size_t MAX_FEATURES = 1500;
constexpr float INF = std::numeric_limits<float>::infinity();

struct Corner {
  std::uint64_t x = 0, y = 0;
  float score = 0.0f;
};

// A key whose integer order is the IEEE total order of the float (-0 before +0), so that the
// sorts below are total and their ties are settled only by stability.
std::int32_t total_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

// Clamped central difference along x and y at (x, y), halved also where it is one-sided.
void central_gradient(std::span<const float> s, std::uint64_t w, std::uint64_t h, std::uint64_t x,
                      std::uint64_t y, float& gx, float& gy) {
  const std::uint64_t xr = std::min(x + 1, w - 1), xl = x - (x > 0 ? 1 : 0);
  const std::uint64_t yd = std::min(y + 1, h - 1), yu = y - (y > 0 ? 1 : 0);
  gx = (s[y * w + xr] - s[y * w + xl]) * 0.5f;
  gy = (s[yd * w + x] - s[yu * w + x]) * 0.5f;
}

std::optional<Feature> describe(const Corner& corner, std::span<const float> orient,
                                std::span<const float> sample, std::uint64_t w, std::uint64_t h) {
  float gx = 0.0f, gy = 0.0f;
  central_gradient(orient, w, h, corner.x, corner.y, gx, gy);
  const float n = std::sqrt(gx * gx + gy * gy);
  float c = 1.0f, s = 0.0f;
  if (n > 1e-9f) {
    c = gx / n;
    s = gy / n;
  }
  const float x = static_cast<float>(corner.x), y = static_cast<float>(corner.y);
  const float max_x = static_cast<float>(w - 1), max_y = static_cast<float>(h - 1);
  Feature f;
  f.x = x;
  f.y = y;
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      const float u = (static_cast<float>(k) - 3.5f) * 5.0f;
      const float v = (static_cast<float>(r) - 3.5f) * 5.0f;
      const float px = std::clamp(x + u * c - v * s, 0.0f, max_x);
      const float py = std::clamp(y + u * s + v * c, 0.0f, max_y);
      const float fx0 = std::floor(px), fy0 = std::floor(py);
      const auto x0 = static_cast<std::uint64_t>(fx0), y0 = static_cast<std::uint64_t>(fy0);
      const std::uint64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const float fx = px - fx0, fy = py - fy0;
      const float top = (1.0f - fx) * sample[y0 * w + x0] + fx * sample[y0 * w + x1];
      const float bottom = (1.0f - fx) * sample[y1 * w + x0] + fx * sample[y1 * w + x1];
      f.descriptor[static_cast<std::size_t>(r * 8 + k)] = (1.0f - fy) * top + fy * bottom;
    }
  }
  float sum = 0.0f;
  for (float v : f.descriptor) sum += v;
  const float mean = sum * (1.0f / 64.0f);
  float sq = 0.0f;
  for (float v : f.descriptor) sq += (v - mean) * (v - mean);
  const float sd = std::sqrt(sq * (1.0f / 64.0f));
  if (sd < 1e-6f) return std::nullopt;  // a flat patch describes nothing
  for (float& v : f.descriptor) v = (v - mean) / sd;
  return f;
}

}  // namespace

namespace {

// out[x] += in[x] * k over a row. Whole blocks of eight have a fixed trip count, which lets the
// compiler's cheapest vectorising model take them; each element is one multiply and one add, so
// the result is the same as the plain loop's.
void add_scaled(float* __restrict out, const float* __restrict in, float k, std::size_t n) {
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    for (std::size_t l = 0; l < 8; ++l) out[x + l] += in[x + l] * k;
  }
  for (; x < n; ++x) out[x] += in[x] * k;
}

// The blur into caller-owned planes, so that detection reuses a few planes instead of paging in
// fresh ones for every pass. `dst` may be `src`: the vertical pass reads only `mid`.
void blur_into(std::span<const float> src, std::uint64_t width, std::uint64_t height, float sigma,
               std::span<float> mid, std::span<float> dst) {
  const auto radius = static_cast<std::int64_t>(std::ceil(3.0f * sigma));
  const auto taps = static_cast<std::size_t>(2 * radius + 1);
  std::vector<float> kernel(taps);
  float total = 0.0f;
  for (std::int64_t i = -radius; i <= radius; ++i) {
    const float t = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
    kernel[static_cast<std::size_t>(i + radius)] = t;
    total += t;
  }
  for (float& t : kernel) t /= total;

  // Both passes run tap by tap over a whole row, which the compiler can vectorise across pixels
  // while every pixel still sums its taps in tap order, from 0. The horizontal pass reads a copy
  // of the row with its edge pixels repeated `radius` times on either side.
  const auto r = static_cast<std::size_t>(radius);
  job::parallel_ranges(height, 8, [&](std::size_t y0, std::size_t y1) {
    std::vector<float> padded(width + 2 * r);
    for (std::size_t y = y0; y < y1; ++y) {
      const float* row = src.data() + y * width;
      std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(r), row[0]);
      std::copy(row, row + width, padded.begin() + static_cast<std::ptrdiff_t>(r));
      std::fill(padded.end() - static_cast<std::ptrdiff_t>(r), padded.end(), row[width - 1]);
      float* out = mid.data() + y * width;
      std::fill(out, out + width, 0.0f);
      for (std::size_t t = 0; t < taps; ++t) add_scaled(out, padded.data() + t, kernel[t], width);
    }
  });
  const auto h = static_cast<std::int64_t>(height);
  job::parallel_for(height, [&](std::size_t y) {
    float* out = dst.data() + y * width;
    std::fill(out, out + width, 0.0f);
    for (std::size_t t = 0; t < taps; ++t) {
      const std::int64_t sy = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(y) + static_cast<std::int64_t>(t) - radius, 0, h - 1);
      add_scaled(out, mid.data() + static_cast<std::size_t>(sy) * width, kernel[t], width);
    }
  });
}

}  // namespace

std::vector<float> gaussian_blur(std::span<const float> plane, std::uint64_t width,
                                 std::uint64_t height, float sigma) {
  if (width == 0 || height == 0) return {};
  std::vector<float> mid(width * height), out(width * height);
  blur_into(plane, width, height, sigma, mid, out);
  return out;
}

std::vector<Feature> detect(std::span<const float> plane, std::uint64_t width,
                            std::uint64_t height) {
  if (width < 64 || height < 64) return {};
  const std::uint64_t w = width, h = height;
  // Five planes serve every pass: each is reused once the pass that needed it is done.
  // Left uninitialised: every pass writes its whole plane before any read, and zeroing five
  // planes of up to 1.7 million values each cost more than all the blurs.
  const std::size_t n = w * h;
  const auto mid_store = std::make_unique_for_overwrite<float[]>(n);
  const auto smooth_store = std::make_unique_for_overwrite<float[]>(n);
  const auto sxx_store = std::make_unique_for_overwrite<float[]>(n);
  const auto syy_store = std::make_unique_for_overwrite<float[]>(n);
  const auto sxy_store = std::make_unique_for_overwrite<float[]>(n);
  const std::span<float> mid(mid_store.get(), n), smooth(smooth_store.get(), n),
      sxx(sxx_store.get(), n), syy(syy_store.get(), n), sxy(sxy_store.get(), n);
  blur_into(plane, w, h, 1.0f, mid, smooth);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      float gx = 0.0f, gy = 0.0f;
      central_gradient(smooth, w, h, x, y, gx, gy);
      const std::size_t i = y * w + x;
      sxx[i] = gx * gx;
      syy[i] = gy * gy;
      sxy[i] = gx * gy;
    }
  });
  blur_into(sxx, w, h, 1.5f, mid, sxx);
  blur_into(syy, w, h, 1.5f, mid, syy);
  blur_into(sxy, w, h, 1.5f, mid, sxy);

  const std::span<float> response = smooth;
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      response[i] = (sxx[i] * syy[i] - sxy[i] * sxy[i]) / (sxx[i] + syy[i] + 1e-12f);
    }
  });
  float peak = 0.0f;
  for (float r : response) {
    if (r > peak) peak = r;  // NaN never wins
  }
  if (!(peak > 0.0f)) return {};
  const float floor_score = 1e-5f * peak;

  const std::uint64_t rows = h - 2 * BORDER;
  const auto per_row = job::parallel_map(rows, [&](std::size_t k) {
    std::vector<Corner> found;
    const std::uint64_t y = BORDER + k;
    for (std::uint64_t x = BORDER; x < w - BORDER; ++x) {
      const float r = response[y * w + x];
      if (!(r >= floor_score)) continue;
      bool top = true;
      for (int dy = -1; dy <= 1 && top; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          if (!(r > response[(y + dy) * w + (x + dx)])) {
            top = false;
            break;
          }
        }
      }
      if (top) found.push_back({x, y, r});
    }
    return found;
  });
  std::vector<Corner> corners;
  for (const auto& row : per_row) corners.insert(corners.end(), row.begin(), row.end());
  if (corners.empty()) return {};

  std::stable_sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) {
    return total_key(a.score) > total_key(b.score);
  });
  if (corners.size() > MAX_CANDIDATES) corners.resize(MAX_CANDIDATES);

  // Adaptive suppression: a corner's radius is its distance to the nearest clearly stronger one,
  // so keeping the largest radii spreads the points over the picture.
  const std::vector<float> radius = job::parallel_map(corners.size(), [&](std::size_t i) {
    float best = INF;
    const float xi = static_cast<float>(corners[i].x), yi = static_cast<float>(corners[i].y);
    for (std::size_t j = 0; j < i; ++j) {
      if (!(corners[i].score < 0.9f * corners[j].score)) continue;
      const float dx = xi - static_cast<float>(corners[j].x);
      const float dy = yi - static_cast<float>(corners[j].y);
      const float d = dx * dx + dy * dy;
      if (d < best) best = d;
    }
    return best;
  });
  std::vector<std::size_t> order(corners.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_key(radius[a]) > total_key(radius[b]);
  });
  order.resize(std::min(order.size(), MAX_FEATURES));

  const std::span<float> orient = sxx, sample = syy;
  blur_into(plane, w, h, 4.5f, mid, orient);
  blur_into(plane, w, h, 2.0f, mid, sample);
  const auto described = job::parallel_map(order.size(), [&](std::size_t k) {
    return describe(corners[order[k]], orient, sample, w, h);
  });
  std::vector<Feature> out;
  out.reserve(described.size());
  for (const auto& f : described) {
    if (f) out.push_back(*f);
  }
  return out;
}

std::vector<NearestTwo> nearest_two(std::span<const Feature> query,
                                    std::span<const Feature> other) {
  // The other set is laid out entry by entry for blocks of eight features, so that eight
  // distances grow side by side; each one still sums its 64 entries in entry order.
  constexpr std::size_t LANES = 8;
  const std::size_t blocks = (other.size() + LANES - 1) / LANES;
  std::vector<float> packed(blocks * 64 * LANES, 0.0f);
  for (std::size_t j = 0; j < other.size(); ++j) {
    float* block = packed.data() + (j / LANES) * 64 * LANES;
    for (std::size_t e = 0; e < 64; ++e) block[e * LANES + j % LANES] = other[j].descriptor[e];
  }
  return job::parallel_map(query.size(), [&](std::size_t i) {
    NearestTwo nt{0, INF, INF};
    const auto& q = query[i].descriptor;
    for (std::size_t b = 0; b < blocks; ++b) {
      const float* block = packed.data() + b * 64 * LANES;
      float acc[LANES] = {};
      for (std::size_t e = 0; e < 64; ++e) {
        const float qe = q[e];
        for (std::size_t l = 0; l < LANES; ++l) {
          const float diff = qe - block[e * LANES + l];
          acc[l] += diff * diff;
        }
      }
      const std::size_t count = std::min(LANES, other.size() - b * LANES);
      for (std::size_t l = 0; l < count; ++l) {
        const float d = acc[l];
        if (nt.best > d) {
          nt.second = nt.best;
          nt.best = d;
          nt.index = b * LANES + l;
        } else if (nt.second > d) {
          nt.second = d;
        }
      }
    }
    return nt;
  });
}

std::vector<Match> match_features(std::span<const Feature> a, std::span<const Feature> b) {
  if (a.empty() || b.empty()) return {};
  const std::vector<NearestTwo> ab = nearest_two(a, b);
  const std::vector<NearestTwo> ba = nearest_two(b, a);
  std::vector<Match> out;
  for (std::size_t i = 0; i < ab.size(); ++i) {
    const NearestTwo& n = ab[i];
    if (n.best < 0.75f * n.second && ba[n.index].index == i) out.push_back({i, n.index});
  }
  return out;
}

}  // namespace pano::features

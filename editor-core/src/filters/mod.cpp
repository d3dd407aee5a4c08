#include "filters/mod.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "job.hpp"
#include "num.hpp"

namespace filters {

// Capping the radii at the extent also keeps absurd sigmas from overflowing.
std::array<std::size_t, 3> box_radii(float sigma, std::size_t extent) {
  const double s = sigma;
  const double ideal = std::sqrt(12.0 * s * s / 3.0 + 1.0);
  double wl = std::floor(ideal);
  if (std::fmod(wl, 2.0) == 0.0) wl -= 1.0;
  const double wu = wl + 2.0;
  const double m = std::round((12.0 * s * s - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0));
  std::array<std::size_t, 3> r{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double radius = ((static_cast<double>(i) < m ? wl : wu) - 1.0) / 2.0;
    r[i] = radius >= static_cast<double>(extent) ? extent : static_cast<std::size_t>(radius);
  }
  return r;
}

std::array<std::size_t, 3> box_schedule(float sigma) {
  // Radii beyond this average any plane the program can hold; the cap only keeps the size_t
  // conversion defined for absurd sigmas.
  constexpr double MAX_RADIUS = 1u << 30;
  return box_radii(sigma, static_cast<std::size_t>(MAX_RADIUS));
}

std::vector<float> gaussian_kernel(float sigma) {
  const std::size_t r = static_cast<std::size_t>(std::ceil(3.0f * sigma));
  std::vector<float> k(2 * r + 1);
  for (std::size_t i = 0; i < k.size(); ++i) {
    const float x = static_cast<float>(i) - static_cast<float>(r);
    k[i] = std::exp(-x * x / (2.0f * sigma * sigma));
  }
  return k;
}

namespace {

using Index = std::int64_t;

Index clampi(Index i, Index n) {
  return std::clamp<Index>(i, 0, n - 1);
}

// Sum of line(clamp(c + i)) for i = -r..r, with the repeated border elements counted at once so
// that radii far beyond the line cost no more than the line.
template <class Get>
float clamped_window_sum(Get&& get, Index n, Index c, Index r) {
  const Index lo = c - r, hi = c + r;
  float sum = 0.0f;
  if (lo < 0) sum += static_cast<float>(-lo) * get(0);
  if (hi > n - 1) sum += static_cast<float>(hi - (n - 1)) * get(n - 1);
  for (Index i = std::max<Index>(lo, 0); i <= std::min<Index>(hi, n - 1); ++i) sum += get(i);
  return sum;
}

// One running-sum box pass along a line of n elements.
void box_line(const float* in, float* out, Index n, Index r) {
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  float sum = clamped_window_sum([&](Index i) { return in[i]; }, n, 0, r);
  for (Index x = 0; x < n; ++x) {
    out[x] = sum * inv;
    sum += in[clampi(x + r + 1, n)];
    sum -= in[clampi(x - r, n)];
  }
}

// One vertical box pass from src to dst, in bands of rows that each keep a row of running column
// sums, so memory is read row by row.
void box_columns(const float* src, float* dst, std::size_t w, std::size_t h, std::size_t radius) {
  const Index r = static_cast<Index>(radius), H = static_cast<Index>(h);
  const std::size_t band = std::max<std::size_t>(128, 2 * radius + 1);
  const std::size_t bands = (h + band - 1) / band;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  job::parallel_for(bands, [&](std::size_t b) {
    const Index y0 = static_cast<Index>(b * band);
    const Index y1 = std::min<Index>(H, y0 + static_cast<Index>(band));
    std::vector<float> sums(w, 0.0f);
    const Index lo = y0 - r, hi = y0 + r;
    auto add_row = [&](Index y, float times) {
      const float* row = src + static_cast<std::size_t>(y) * w;
      for (std::size_t x = 0; x < w; ++x) sums[x] += times * row[x];
    };
    if (lo < 0) add_row(0, static_cast<float>(-lo));
    if (hi > H - 1) add_row(H - 1, static_cast<float>(hi - (H - 1)));
    for (Index y = std::max<Index>(lo, 0); y <= std::min<Index>(hi, H - 1); ++y) add_row(y, 1.0f);
    for (Index y = y0; y < y1; ++y) {
      float* out = dst + static_cast<std::size_t>(y) * w;
      const float* gain = src + static_cast<std::size_t>(clampi(y + r + 1, H)) * w;
      const float* lose = src + static_cast<std::size_t>(clampi(y - r, H)) * w;
      for (std::size_t x = 0; x < w; ++x) {
        out[x] = sums[x] * inv;
        sums[x] += gain[x];
        sums[x] -= lose[x];
      }
    }
  });
}

void gaussian_exact(std::span<float> plane, std::vector<float>& scratch, std::size_t w,
                    std::size_t h, float sigma) {
  const Index r = static_cast<Index>(std::ceil(3.0f * sigma));
  std::vector<float> taps(static_cast<std::size_t>(2 * r + 1));
  float total = 0.0f;
  for (Index i = -r; i <= r; ++i) {
    const float t = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
    taps[static_cast<std::size_t>(i + r)] = t;
    total += t;
  }
  for (float& t : taps) t /= total;
  const Index W = static_cast<Index>(w), H = static_cast<Index>(h);
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) {
      const float* in = plane.data() + y * w;
      float* out = scratch.data() + y * w;
      for (Index x = 0; x < W; ++x) {
        float s = 0.0f;
        if (x >= r && x + r < W) {
          for (Index i = -r; i <= r; ++i) s += taps[static_cast<std::size_t>(i + r)] * in[x + i];
        } else {
          for (Index i = -r; i <= r; ++i)
            s += taps[static_cast<std::size_t>(i + r)] * in[clampi(x + i, W)];
        }
        out[x] = s;
      }
    }
  });
  // The column pass adds whole scratch rows tap by tap, so it reads memory row by row.
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) {
      float* out = plane.data() + y * w;
      std::fill(out, out + w, 0.0f);
      for (Index i = -r; i <= r; ++i) {
        const float t = taps[static_cast<std::size_t>(i + r)];
        const float* row =
            scratch.data() + static_cast<std::size_t>(clampi(static_cast<Index>(y) + i, H)) * w;
        for (std::size_t x = 0; x < w; ++x) out[x] += t * row[x];
      }
    }
  });
}

void gaussian_boxes(std::span<float> plane, std::vector<float>& scratch, std::size_t w,
                    std::size_t h, float sigma) {
  const auto radii = box_schedule(sigma);
  const Index W = static_cast<Index>(w);
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    std::vector<float> tmp(w);
    for (std::size_t y = a; y < b; ++y) {
      float* row = plane.data() + y * w;
      for (const std::size_t r : radii) {
        box_line(row, tmp.data(), W, static_cast<Index>(r));
        std::copy(tmp.begin(), tmp.end(), row);
      }
    }
  });
  box_columns(plane.data(), scratch.data(), w, h, radii[0]);
  box_columns(scratch.data(), plane.data(), w, h, radii[1]);
  box_columns(plane.data(), scratch.data(), w, h, radii[2]);
  std::copy(scratch.begin(), scratch.end(), plane.begin());
}

// One van Herk / Gil-Werman pass over a row of n elements: block-wise prefix and suffix extremes
// of the border-padded row give every window's extreme from two lookups.
void min_max_row(float* row, std::size_t n, std::size_t radius, bool is_max,
                 std::vector<float>& pad, std::vector<float>& pre, std::vector<float>& suf) {
  const std::size_t L = 2 * radius + 1;
  const std::size_t P = L * ((n + 2 * radius + L - 1) / L);
  pad.resize(P);
  pre.resize(P);
  suf.resize(P);
  const Index N = static_cast<Index>(n), R = static_cast<Index>(radius);
  for (std::size_t i = 0; i < P; ++i) pad[i] = row[clampi(static_cast<Index>(i) - R, N)];
  auto ext = [is_max](float a, float b) {
    return is_max ? num::fmax_nan(a, b) : num::fmin_nan(a, b);
  };
  for (std::size_t b0 = 0; b0 < P; b0 += L) {
    pre[b0] = pad[b0];
    for (std::size_t i = b0 + 1; i < b0 + L; ++i) pre[i] = ext(pre[i - 1], pad[i]);
    suf[b0 + L - 1] = pad[b0 + L - 1];
    for (std::size_t i = b0 + L - 1; i-- > b0;) suf[i] = ext(suf[i + 1], pad[i]);
  }
  for (std::size_t x = 0; x < n; ++x) row[x] = ext(suf[x], pre[x + 2 * radius]);
}

void min_max_rows(std::span<float> plane, std::size_t w, std::size_t h, std::size_t radius,
                  bool is_max) {
  // With the border repeated, a window reaching n - 1 elements either way already holds the whole
  // row from every position; a wider one holds the same values and only costs memory (the padded
  // row grows with the radius).
  radius = std::min(radius, w - 1);
  job::parallel_ranges(h, 4, [&](std::size_t a, std::size_t b) {
    std::vector<float> pad, pre, suf;
    for (std::size_t y = a; y < b; ++y) {
      if (job::cancelled()) continue;  // the row stays; the caller drops the plane
      min_max_row(plane.data() + y * w, w, radius, is_max, pad, pre, suf);
    }
  });
}

constexpr std::size_t TRANSPOSE_BAND = 64;

void transpose_into(const float* in, float* out, std::size_t w, std::size_t h) {
  // The output has w rows of h elements.
  const std::size_t bands = (w + TRANSPOSE_BAND - 1) / TRANSPOSE_BAND;
  job::parallel_for(bands, [&](std::size_t b) {
    const std::size_t x0 = b * TRANSPOSE_BAND, x1 = std::min(w, x0 + TRANSPOSE_BAND);
    for (std::size_t y = 0; y < h; ++y) {
      const float* src = in + y * w;
      for (std::size_t x = x0; x < x1; ++x) out[x * h + y] = src[x];
    }
  });
}

constexpr int LEVELS = 1024;

std::uint16_t level_of(float v) {
  const float c = std::clamp(v, 0.0f, 1.0f);  // NaN stays NaN; sat_cast turns it into 0
  return num::sat_cast<std::uint16_t>(std::round(c * 1023.0f));
}

}  // namespace

void gaussian(std::span<float> plane, std::size_t width, std::size_t height, float sigma) {
  if (width == 0 || height == 0 || !(sigma >= 0.2f)) return;
  std::vector<float> scratch(width * height, 0.0f);
  if (sigma <= 3.0f)
    gaussian_exact(plane, scratch, width, height, sigma);
  else
    gaussian_boxes(plane, scratch, width, height, sigma);
}

std::vector<float> transpose(std::span<const float> plane, std::size_t width, std::size_t height) {
  std::vector<float> out(width * height);
  transpose_into(plane.data(), out.data(), width, height);
  return out;
}

void min_max(std::span<float> plane, std::size_t width, std::size_t height, std::size_t radius,
             bool is_max) {
  if (width == 0 || height == 0 || radius == 0) return;
  min_max_rows(plane, width, height, radius, is_max);
  std::vector<float> t = transpose(plane, width, height);
  min_max_rows(t, height, width, radius, is_max);
  transpose_into(t.data(), plane.data(), height, width);
}

void median(std::span<float> plane, std::size_t width, std::size_t height, std::size_t radius) {
  if (width == 0 || height == 0 || radius == 0) return;
  // The 64-bit counts of a window hold (2^31 + 1)^2 samples. Past a radius of about ten times the
  // plane's element count the border weights only grow in step and the median no longer moves,
  // so the cap changes no result on planes below about 10^8 elements.
  radius = std::min<std::size_t>(radius, std::size_t{1} << 30);
  std::vector<std::uint16_t> lv(width * height);
  job::parallel_ranges(lv.size(), 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) lv[i] = level_of(plane[i]);
  });
  const std::uint64_t side = 2 * static_cast<std::uint64_t>(radius) + 1;
  const std::uint64_t k = side * side / 2;
  const Index W = static_cast<Index>(width), H = static_cast<Index>(height);
  const Index r = static_cast<Index>(radius);
  // How many of the window's clamped indices c - r .. c + r land on index i of a line of n: the
  // border elements stand for every index beyond them.
  auto times = [r](Index i, Index c, Index n) -> std::uint64_t {
    std::uint64_t t = 1;
    if (i == 0 && c - r < 0) t += static_cast<std::uint64_t>(r - c);
    if (i == n - 1 && c + r > n - 1) t += static_cast<std::uint64_t>(c + r - (n - 1));
    return t;
  };
  job::parallel_for(height, [&](std::size_t yy) {
    if (job::cancelled()) return;
    const Index y = static_cast<Index>(yy);
    // The distinct window rows with their multiplicity, so that a radius beyond the plane costs
    // no more than the plane.
    struct Row {
      const std::uint16_t* levels;
      std::uint64_t times;
    };
    std::vector<Row> rows;
    for (Index j = std::max<Index>(y - r, 0); j <= std::min<Index>(y + r, H - 1); ++j)
      rows.push_back({lv.data() + static_cast<std::size_t>(j) * width, times(j, y, H)});
    std::array<std::uint64_t, LEVELS> hist{};
    for (const Row& row : rows)
      for (Index i = 0; i <= std::min<Index>(r, W - 1); ++i)
        hist[row.levels[i]] += row.times * times(i, 0, W);
    int m = 0;
    std::uint64_t below = 0;
    while (below + hist[m] <= k) below += hist[m++];
    float* out = plane.data() + yy * width;
    const std::uint16_t* own = lv.data() + yy * width;
    for (Index x = 0; x < W; ++x) {
      if (x > 0) {
        const Index gone = clampi(x - r - 1, W), come = clampi(x + r, W);
        for (const Row& row : rows) {
          const std::uint16_t a = row.levels[gone], b = row.levels[come];
          hist[a] -= row.times;
          if (a < m) below -= row.times;
          hist[b] += row.times;
          if (b < m) below += row.times;
        }
        while (below > k) {
          --m;
          below -= hist[m];
        }
        while (below + hist[m] <= k) below += hist[m++];
      }
      if (m != own[x]) out[x] = static_cast<float>(m) / 1023.0f;
    }
  });
}

void motion_blur(std::span<float> plane, std::size_t width, std::size_t height, float angle,
                 float distance) {
  if (width == 0 || height == 0) return;
  // A non-finite angle or distance has no direction or length to follow; as 0 it keeps the shear
  // sizes defined and the box finite.
  if (!std::isfinite(angle)) angle = 0.0f;
  if (!std::isfinite(distance)) distance = 0.0f;
  if (angle > 90.0f) angle -= 180.0f;
  const float rad = angle * 0.017453292f;
  const float s = std::sin(rad), c = std::cos(rad);
  const float slope = -s / c;
  const float span = static_cast<float>(width - 1);
  const float off = std::max(0.0f, slope * span);
  const std::size_t H = height + static_cast<std::size_t>(std::ceil(std::fabs(slope) * span)) + 1;
  const Index h = static_cast<Index>(height);
  std::vector<float> sh(H * width, 0.0f);
  // Shear: row i of the sheared plane follows the motion's line through column 0 at i - off.
  job::parallel_ranges(H, 8, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      float* row = sh.data() + i * width;
      for (std::size_t j = 0; j < width; ++j) {
        const float yy = std::clamp(static_cast<float>(j) * slope + (static_cast<float>(i) - off),
                                    0.0f, static_cast<float>(height - 1));
        const Index k = static_cast<Index>(std::floor(yy));
        const float f = yy - static_cast<float>(k);
        const float lo = plane[static_cast<std::size_t>(k) * width + j];
        const float hi = plane[static_cast<std::size_t>(std::min(k + 1, h - 1)) * width + j];
        row[j] = f * hi + (1.0f - f) * lo;
      }
    }
  });
  const double L = std::max(static_cast<double>(distance) * c, 0.5);
  // Box of length L along each sheared row through the integral of the row as a step function,
  // extended by its end values.
  job::parallel_ranges(H, 8, [&](std::size_t a, std::size_t b) {
    const Index n = static_cast<Index>(width);
    std::vector<double> P(width + 1);
    std::vector<float> copy(width);
    for (std::size_t i = a; i < b; ++i) {
      float* out = sh.data() + i * width;
      std::copy(out, out + width, copy.begin());
      const float* row = copy.data();
      P[0] = 0.0;
      for (std::size_t k = 0; k < width; ++k) P[k + 1] = P[k] + row[k];
      auto integral = [&](double t) {
        if (t <= 0.0) return t * row[0];
        if (t >= static_cast<double>(n))
          return P[width] + (t - static_cast<double>(n)) * row[width - 1];
        const double ft = std::floor(t);
        const auto fi = static_cast<std::size_t>(ft);
        return P[fi] + (t - ft) * row[fi];
      };
      for (Index k = 0; k < n; ++k) {
        const double mid = static_cast<double>(k) + 0.5;
        out[k] = static_cast<float>((integral(mid + L / 2.0) - integral(mid - L / 2.0)) / L);
      }
    }
  });
  const float last = static_cast<float>(H - 1);
  job::parallel_ranges(height, 8, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) {
      float* out = plane.data() + y * width;
      for (std::size_t j = 0; j < width; ++j) {
        const float t =
            std::clamp(off + static_cast<float>(y) - static_cast<float>(j) * slope, 0.0f, last);
        const auto k = static_cast<std::size_t>(std::floor(t));
        const float f = t - static_cast<float>(k);
        const float lo = sh[k * width + j];
        const float hi = sh[std::min(k + 1, H - 1) * width + j];
        out[j] = f * hi + (1.0f - f) * lo;
      }
    }
  });
}

}  // namespace filters

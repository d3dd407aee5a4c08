#include "merge/hdr.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>
#include <numeric>

namespace merge {

namespace {

constexpr std::uint64_t ESTIMATE_STEP = 97;  // pixels between the samples of an estimate
constexpr std::uint64_t THRESHOLD_STEP = 7;  // pixels between a level's threshold samples
constexpr std::uint64_t MIN_LEVEL_SIDE = 64;
constexpr std::size_t MAX_LEVEL = 6;
constexpr float EXCLUSION = 0.012f;
constexpr std::uint64_t RATIO_SAMPLES = 400'000;
constexpr std::size_t MIN_RATIO_SAMPLES = 500;
constexpr float WELL_LOW = 0.03f, WELL_HIGH = 0.8f;
constexpr std::uint64_t STRIP = 64;       // columns a column pass carries at once
constexpr std::uint64_t GHOST_BAND = 32;  // rows of the ghost blurs made before their tests

bool total_less(float a, float b) {
  return std::strong_order(a, b) < 0;
}

// The element at count / 2 of the sorted values; 0 for none. The order is total, so the element
// there is the same whichever way it is found.
float median_of(std::vector<float>& v) {
  if (v.empty()) return 0.0f;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end(), total_less);
  return *mid;
}

std::uint64_t clamp_index(std::int64_t i, std::uint64_t n) {
  if (i < 0) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(i), n - 1);
}

bool inside(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) {
  return x >= 0 && y >= 0 && static_cast<std::uint64_t>(x) < w && static_cast<std::uint64_t>(y) < h;
}

float max3(const Rgb& v) {
  return std::max({v[0], v[1], v[2]});
}

}  // namespace

void Progress::at(float k) const {
  if (job == nullptr) return;
  job->progress.store(job::progress_value(lo + k * (hi - lo)), std::memory_order_relaxed);
}

float ghost_threshold(GhostLevel g) {
  switch (g) {
    case GhostLevel::Low:
      return 0.6f;
    case GhostLevel::Medium:
      return 0.35f;
    case GhostLevel::High:
      return 0.2f;
    default:
      return std::numeric_limits<float>::infinity();
  }
}

float exposure_estimate(const BracketFrame& f) {
  if (f.exposure > 0.0f) return f.exposure;
  if (f.pixels.empty()) return 0.0f;
  std::vector<float> greens;
  greens.reserve(f.pixels.size() / ESTIMATE_STEP + 1);
  for (std::size_t i = 0; i < f.pixels.size(); i += ESTIMATE_STEP) greens.push_back(f.pixels[i][1]);
  return median_of(greens);
}

std::size_t reference_index(std::span<const float> exposures) {
  std::vector<std::size_t> order(exposures.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_less(exposures[a], exposures[b]);
  });
  return order.empty() ? 0 : order[order.size() / 2];
}

float align_luma(const Rgb& p, float ratio) {
  const float y = (p[0] + 2.0f * p[1] + p[2]) / 4.0f / ratio;
  return std::pow(std::max(y, 0.0f), 1.0f / 2.2f);
}

bool align_mask(const Rgb& p) {
  return max3(p) < 0.95f && (p[0] + 2.0f * p[1] + p[2]) / 4.0f > 0.003f;
}

Pyramid bitmap_pyramid(const BracketFrame& f, const std::vector<float>* thresholds, float ratio) {
  Pyramid out;
  std::uint64_t w = f.width, h = f.height;
  PlaneOf<float> luma(w * h);
  PlaneOf<std::uint8_t> usable(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const Rgb& p = f.pixels[y * w + x];
      luma[y * w + x] = align_luma(p, ratio);
      usable[y * w + x] = align_mask(p) ? 1 : 0;
    }
  });
  for (std::size_t level = 0;; ++level) {
    float threshold = 0.0f;
    if (thresholds) {
      if (level < thresholds->size()) threshold = (*thresholds)[level];
    } else {
      std::vector<float> samples;
      for (std::uint64_t i = 0; i < w * h; i += THRESHOLD_STEP)
        if (usable[i]) samples.push_back(luma[i]);
      threshold = median_of(samples);
      out.thresholds.push_back(threshold);
    }
    BitmapLevel lv;
    lv.width = w;
    lv.height = h;
    lv.bits.resize(w * h);
    lv.exclusion.resize(w * h);
    job::parallel_for(h, [&](std::size_t y) {
      for (std::uint64_t i = y * w; i < (y + 1) * w; ++i) {
        lv.bits[i] = threshold < luma[i] ? 1 : 0;
        lv.exclusion[i] = usable[i] && std::fabs(luma[i] - threshold) > EXCLUSION ? 1 : 0;
      }
    });
    out.levels.push_back(std::move(lv));
    if (w < MIN_LEVEL_SIDE || h < MIN_LEVEL_SIDE || level == MAX_LEVEL) break;
    const std::uint64_t nw = w / 2, nh = h / 2;
    PlaneOf<float> nl(nw * nh);
    PlaneOf<std::uint8_t> nu(nw * nh);
    job::parallel_for(nh, [&](std::size_t y) {
      for (std::uint64_t x = 0; x < nw; ++x) {
        const std::uint64_t a = 2 * y * w + 2 * x, c = a + w;
        nl[y * nw + x] = (luma[a] + luma[a + 1] + luma[c] + luma[c + 1]) * 0.25f;
        nu[y * nw + x] = usable[a] && usable[a + 1] && usable[c] && usable[c + 1] ? 1 : 0;
      }
    });
    luma = std::move(nl);
    usable = std::move(nu);
    w = nw;
    h = nh;
  }
  return out;
}

Cost bitmap_cost(const BitmapLevel& r, const BitmapLevel& f, std::int64_t dx, std::int64_t dy) {
  const auto rw = static_cast<std::int64_t>(r.width), fw = static_cast<std::int64_t>(f.width);
  const std::int64_t x0 = std::max<std::int64_t>(0, -dx);
  const std::int64_t x1 = std::min<std::int64_t>(rw, fw - dx);
  return job::parallel_reduce(
      r.height, 8, Cost{},
      [&](std::size_t y0, std::size_t y1, Cost acc) {
        for (std::size_t y = y0; y < y1; ++y) {
          const std::int64_t fy = static_cast<std::int64_t>(y) + dy;
          if (fy < 0 || static_cast<std::uint64_t>(fy) >= f.height) continue;
          if (x1 <= x0) continue;
          // Bits and exclusions are 0 or 1, so the counts are sums of ands, without branches.
          const std::size_t ro = y * r.width + static_cast<std::size_t>(x0);
          const auto fo = static_cast<std::size_t>(fy * fw + dx + x0);
          const std::uint8_t *re = r.exclusion.data() + ro, *rb = r.bits.data() + ro;
          const std::uint8_t *fe = f.exclusion.data() + fo, *fb = f.bits.data() + fo;
          // Eight pixels a step: each byte of a word is 0 or 1, so a word's byte sum is its
          // product with 0x0101... shifted down.
          const auto len = static_cast<std::size_t>(x1 - x0);
          const auto bytes = [](const std::uint8_t* p) {
            std::uint64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
          };
          constexpr std::uint64_t ONES = 0x0101010101010101u;
          std::size_t x = 0;
          for (; x + 8 <= len; x += 8) {
            const std::uint64_t both = bytes(re + x) & bytes(fe + x);
            acc.counted += (both * ONES) >> 56;
            acc.mismatching += ((both & (bytes(rb + x) ^ bytes(fb + x))) * ONES) >> 56;
          }
          for (; x < len; ++x) {
            const unsigned both = re[x] & fe[x];
            acc.counted += both;
            acc.mismatching += both & static_cast<unsigned>(rb[x] ^ fb[x]);
          }
        }
        return acc;
      },
      [](Cost a, Cost b) {
        return Cost{a.mismatching + b.mismatching, a.counted + b.counted};
      });
}

Offset align_offset(const Pyramid& ref, const Pyramid& frame) {
  static constexpr std::array<std::array<std::int32_t, 2>, 9> CANDIDATES = {
      {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}}};
  const std::size_t levels = std::min(ref.levels.size(), frame.levels.size());
  Offset uv{0, 0};
  for (std::size_t l = levels; l-- > 0;) {
    Offset best{0, 0};
    double best_cost = std::numeric_limits<double>::infinity();
    for (const auto& [a, b] : CANDIDATES) {
      const Offset c{2 * uv[0] + a, 2 * uv[1] + b};
      const Cost k = bitmap_cost(ref.levels[l], frame.levels[l], c[0], c[1]);
      const double cost = k.counted > 0
                              ? static_cast<double>(k.mismatching) / static_cast<double>(k.counted)
                              : std::numeric_limits<double>::infinity();
      if (cost < best_cost) {
        best_cost = cost;
        best = c;
      }
    }
    uv = best;
  }
  return uv;
}

std::vector<float> exposure_ratios(std::span<const BracketFrame> frames, std::size_t ref,
                                   std::span<const Offset> offsets,
                                   std::span<const float> exposures) {
  std::vector<float> out(frames.size(), 1.0f);
  const BracketFrame& r = frames[ref];
  const std::uint64_t w = r.width, h = r.height, n = w * h;
  const std::uint64_t step = std::max<std::uint64_t>(1, n / RATIO_SAMPLES);
  const auto well = [](const Rgb& p) {
    for (float v : p)
      if (!(v >= WELL_LOW && v < WELL_HIGH)) return false;
    return true;
  };
  job::parallel_for(frames.size(), [&](std::size_t f) {
    if (f == ref) return;
    const float b =
        exposures[f] > 0.0f && exposures[ref] > 0.0f ? exposures[f] / exposures[ref] : 1.0f;
    std::vector<float> samples;
    for (std::uint64_t i = 0; i < n; i += step) {
      const std::int64_t x = static_cast<std::int64_t>(i % w) + offsets[f][0];
      const std::int64_t y = static_cast<std::int64_t>(i / w) + offsets[f][1];
      if (!inside(x, y, w, h)) continue;
      const Rgb& p = r.pixels[i];
      const Rgb& q =
          frames[f].pixels[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)];
      if (!well(p) || !well(q)) continue;
      samples.push_back((q[0] + q[1] + q[2]) / (p[0] + p[1] + p[2]));
    }
    if (samples.size() < MIN_RATIO_SAMPLES) {
      out[f] = b;
      return;
    }
    const float m = median_of(samples);
    if (b == 1.0f)
      out[f] = m;
    else
      out[f] = 0.5f * b <= m && m < 2.0f * b ? m : b;
  });
  return out;
}

namespace {

// The running means of radius r along K lines of n values at once, `in` to `out`: the lines'
// sums are separate chains that the processor runs side by side. Each line's sum takes its
// values in the same order as a mean of that line alone.
template <std::size_t K>
void running_means(std::uint64_t n, std::uint64_t r, const std::array<const float*, K>& in,
                   const std::array<float*, K>& out) {
  if (n == 0) return;
  const auto ir = static_cast<std::int64_t>(r);
  const auto len = static_cast<double>(2 * r + 1);
  std::array<double, K> s{};
  for (std::int64_t k = -ir; k <= ir; ++k) {
    const std::uint64_t j = clamp_index(k, n);
    for (std::size_t l = 0; l < K; ++l) s[l] += static_cast<double>(in[l][j]);
  }
  for (std::size_t l = 0; l < K; ++l) out[l][0] = static_cast<float>(s[l] / len);
  for (std::int64_t i = 1; i < static_cast<std::int64_t>(n); ++i) {
    const std::uint64_t a = clamp_index(i + ir, n), b = clamp_index(i - 1 - ir, n);
    for (std::size_t l = 0; l < K; ++l) {
      s[l] += static_cast<double>(in[l][a]) - static_cast<double>(in[l][b]);
      out[l][static_cast<std::uint64_t>(i)] = static_cast<float>(s[l] / len);
    }
  }
}

// The separable box means of radius r with clamped edges of K planes whose row y is row(y,
// scratch) (K rows of w values, made in `scratch` or found elsewhere), made one output row at a
// time from the top, on one thread. The rows' means are made as the column sums reach them and
// kept only while the window holds them, in a ring of 2r + 2 rows a plane that stays in cache:
// the blurs read their source once and keep nothing of the size of a plane, so several run side
// by side without waiting on memory. Each column's sum runs from the top in the order of a
// whole-plane column pass, so the values are those of one.
template <std::size_t K, class Row>
class BoxSweep {
 public:
  BoxSweep(std::uint64_t w, std::uint64_t h, std::uint64_t r, Row row)
      : w_(w),
        h_(h),
        r_(r),
        slots_(std::min(h, 2 * r + 2)),
        row_(std::move(row)),
        ring_(K * slots_ * w),
        scratch_(K * w),
        sums_(K * w, 0.0) {
    for (std::size_t l = 0; l < K; ++l) scratch_rows_[l] = scratch_.data() + l * w;
  }

  // Writes the next output row (w values) of each plane to out[l]; at most h calls.
  void next(const std::array<float*, K>& out) {
    const auto ir = static_cast<std::int64_t>(r_);
    const auto y = static_cast<std::int64_t>(y_++);
    if (y == 0) {
      for (std::int64_t k = -ir; k <= ir; ++k) {
        const std::uint64_t j = clamp_index(k, h_);
        means(j);
        for (std::size_t l = 0; l < K; ++l) {
          const float* m = slot(l, j);
          double* sum = sums_.data() + l * w_;
          for (std::uint64_t c = 0; c < w_; ++c) sum[c] += static_cast<double>(m[c]);
        }
      }
      for (std::size_t l = 0; l < K; ++l)
        for (std::uint64_t c = 0; c < w_; ++c)
          out[l][c] = static_cast<float>(sums_[l * w_ + c] / len());
      return;
    }
    const std::uint64_t a = clamp_index(y + ir, h_), b = clamp_index(y - 1 - ir, h_);
    means(a);
    for (std::size_t l = 0; l < K; ++l) {
      const float* add = slot(l, a);
      const float* sub = slot(l, b);
      double* sum = sums_.data() + l * w_;
      for (std::uint64_t c = 0; c < w_; ++c) {
        sum[c] += static_cast<double>(add[c]) - static_cast<double>(sub[c]);
        out[l][c] = static_cast<float>(sum[c] / len());
      }
    }
  }

 private:
  double len() const { return static_cast<double>(2 * r_ + 1); }
  // Row k's means of plane l.
  float* slot(std::size_t l, std::uint64_t k) {
    return ring_.data() + (l * slots_ + k % slots_) * w_;
  }
  // The means of every row up to k made.
  void means(std::uint64_t k) {
    for (; made_ <= k; ++made_) {
      std::array<float*, K> o;
      for (std::size_t l = 0; l < K; ++l) o[l] = slot(l, made_);
      running_means<K>(w_, r_, row_(made_, scratch_rows_), o);
    }
  }

  std::uint64_t w_, h_, r_, slots_;
  Row row_;
  std::vector<float> ring_, scratch_;
  std::vector<double> sums_;
  std::array<float*, K> scratch_rows_{};
  std::uint64_t made_ = 0, y_ = 0;
};

// The whole box means of a sweep's planes into `out` (w x h each).
template <std::size_t K, class Row>
void box_sweep(std::uint64_t w, std::uint64_t h, std::uint64_t r, Row row,
               const std::array<float*, K>& out) {
  if (w == 0 || h == 0) return;
  BoxSweep<K, Row> sweep(w, h, r, std::move(row));
  for (std::uint64_t y = 0; y < h; ++y) {
    std::array<float*, K> rows;
    for (std::size_t l = 0; l < K; ++l) rows[l] = out[l] + y * w;
    sweep.next(rows);
  }
}

}  // namespace

std::vector<float> box_mean(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                            std::uint64_t r) {
  std::vector<float> out(w * h);
  const auto plane_row = [&](std::uint64_t y, const std::array<float*, 1>&) {
    return std::array<const float*, 1>{plane.data() + y * w};
  };
  box_sweep<1>(w, h, r, plane_row, {out.data()});
  return out;
}

namespace {

// dilate of a mask of any number type into `out` (w x h, 1 or 0).
template <class T>
void dilate_into(std::span<const T> mask, std::uint64_t w, std::uint64_t h, std::uint64_t r,
                 std::span<std::uint8_t> out) {
  PlaneOf<std::uint8_t> bits(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    std::vector<std::uint64_t> prefix(w + 1, 0);
    const T* in = mask.data() + y * w;
    for (std::uint64_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + (in[x] > T{0} ? 1 : 0);
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t lo = x >= r ? x - r : 0, hi = std::min(w - 1, x + r);
      bits[y * w + x] = prefix[hi + 1] - prefix[lo] > 0 ? 1 : 0;
    }
  });
  const std::uint64_t strips = (w + STRIP - 1) / STRIP;
  job::parallel_for(strips, [&](std::size_t s) {
    const std::uint64_t c0 = s * STRIP, c1 = std::min(w, c0 + STRIP), cw = c1 - c0;
    std::vector<std::uint64_t> count(cw, 0);
    for (std::uint64_t y = 0; y <= std::min(h - 1, r) && h > 0; ++y)
      for (std::uint64_t c = 0; c < cw; ++c) count[c] += bits[y * w + c0 + c];
    for (std::uint64_t y = 0; y < h; ++y) {
      if (y > 0) {
        if (y + r < h)
          for (std::uint64_t c = 0; c < cw; ++c) count[c] += bits[(y + r) * w + c0 + c];
        if (y >= r + 1)
          for (std::uint64_t c = 0; c < cw; ++c) count[c] -= bits[(y - r - 1) * w + c0 + c];
      }
      for (std::uint64_t c = 0; c < cw; ++c) out[y * w + c0 + c] = count[c] > 0 ? 1 : 0;
    }
  });
}

}  // namespace

std::vector<float> dilate(std::span<const float> mask, std::uint64_t w, std::uint64_t h,
                          std::uint64_t r) {
  std::vector<std::uint8_t> bits(w * h);
  dilate_into(mask, w, h, r, std::span(bits));
  return std::vector<float>(bits.begin(), bits.end());
}

namespace {

// The rows of the channels of frame f at the clamped shifted position, divided by its D.
struct ShiftedRows {
  const BracketFrame* f;
  float d;
  Offset o;

  std::array<const float*, 3> operator()(std::uint64_t y, const std::array<float*, 3>& scratch) {
    const std::uint64_t w = f->width, h = f->height;
    const std::uint64_t sy = clamp_index(static_cast<std::int64_t>(y) + o[1], h);
    const Rgb* src = f->pixels.data() + sy * w;
    for (std::uint64_t x = 0; x < w; ++x) {
      const Rgb& p = src[clamp_index(static_cast<std::int64_t>(x) + o[0], w)];
      for (std::size_t c = 0; c < 3; ++c) scratch[c][x] = p[c] / d;
    }
    return {scratch[0], scratch[1], scratch[2]};
  }
};

// 1 where the shifted position lies outside the frame or is bright enough to be near clipping.
PlaneOf<std::uint8_t> unusable(const BracketFrame& f, const Offset& o) {
  const std::uint64_t w = f.width, h = f.height;
  PlaneOf<std::uint8_t> out(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::int64_t sx = static_cast<std::int64_t>(x) + o[0];
      const std::int64_t sy = static_cast<std::int64_t>(y) + o[1];
      bool bad = !inside(sx, sy, w, h);
      if (!bad)
        bad = max3(f.pixels[static_cast<std::uint64_t>(sy) * w + static_cast<std::uint64_t>(sx)]) >=
              WELL_HIGH;
      out[y * w + x] = bad ? 1 : 0;
    }
  });
  return out;
}

}  // namespace

std::vector<std::optional<PlaneOf<float>>> ghost_maps(std::span<const BracketFrame> frames,
                                                      std::span<const float> ratios,
                                                      std::span<const Offset> offsets,
                                                      float threshold) {
  const std::size_t n = frames.size();
  std::vector<std::optional<PlaneOf<float>>> maps(n);
  if (n == 0) return maps;
  const std::uint64_t w = frames[0].width, h = frames[0].height, px = w * h;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(ratios[b], ratios[a]); });
  const double longest = static_cast<double>(std::max(w, h));
  const auto radius = [&](double f) {
    return std::max<std::uint64_t>(2, static_cast<std::uint64_t>(std::llround(f * longest)));
  };
  const std::uint64_t r1 = radius(0.0015), r2 = radius(0.004);

  std::vector<PlaneOf<std::uint8_t>> bad(n);
  job::parallel_for(n, [&](std::size_t i) { bad[i] = unusable(frames[i], offsets[i]); });
  // The frames' blurs go down the image band by band, each frame's in a sweep of its own beside
  // the others', and each band's tests are made as soon as its rows are: no blur is kept whole.
  std::vector<BoxSweep<3, ShiftedRows>> sweeps;
  sweeps.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    sweeps.emplace_back(w, h, r1, ShiftedRows{&frames[i], ratios[i], offsets[i]});
  std::vector<std::array<std::vector<float>, 3>> band(n);
  for (auto& b : band)
    for (auto& plane : b) plane.resize(GHOST_BAND * w);
  std::vector<PlaneOf<std::uint8_t>> tests(n);
  for (auto& t : tests) t.resize(px);
  std::vector<std::vector<std::uint8_t>> row_hits(n, std::vector<std::uint8_t>(h, 0));
  for (std::uint64_t y0 = 0; y0 < h; y0 += GHOST_BAND) {
    const std::uint64_t y1 = std::min(h, y0 + GHOST_BAND);
    job::parallel_for(n, [&](std::size_t i) {
      for (std::uint64_t y = y0; y < y1; ++y) {
        const std::uint64_t at = (y - y0) * w;
        sweeps[i].next({band[i][0].data() + at, band[i][1].data() + at, band[i][2].data() + at});
      }
    });
    job::parallel_for(y1 - y0, [&](std::size_t k) {
      const std::uint64_t y = y0 + k;
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint64_t p = y * w + x, b = k * w + x;
        // The reference frame of the pixel: the brightest frame usable there, else the darkest.
        std::size_t q = order.back();
        for (std::size_t j : order)
          if (!bad[j][p]) {
            q = j;
            break;
          }
        for (std::size_t i = 0; i < n; ++i) {
          std::uint8_t v = 0;
          if (q != i && !bad[i][p]) {
            const float e = 0.006f / std::min(ratios[i], ratios[q]);
            float d = 0.0f;
            for (int c = 0; c < 3; ++c)
              d = std::max(d, std::fabs(std::log2((std::max(band[i][c][b], 0.0f) + e) /
                                                  (std::max(band[q][c][b], 0.0f) + e))));
            v = d > threshold ? 1 : 0;
          }
          tests[i][p] = v;
          if (v > 0) row_hits[i][y] = 1;
        }
      }
    });
  }
  sweeps.clear();
  // The frames' maps side by side: a map's mean is a sweep on one thread.
  job::parallel_for(n, [&](std::size_t i) {
    PlaneOf<std::uint8_t> test = std::move(tests[i]);
    const std::vector<std::uint8_t>& row_hit = row_hits[i];
    if (std::find(row_hit.begin(), row_hit.end(), 1) == row_hit.end()) return;
    PlaneOf<std::uint8_t> grown(px);
    dilate_into(std::span<const std::uint8_t>(test), w, h, r2, std::span(grown));
    test = PlaneOf<std::uint8_t>();
    PlaneOf<float> map(px);
    const auto grown_row = [&](std::uint64_t y, const std::array<float*, 1>& scratch) {
      const std::uint8_t* g = grown.data() + y * w;
      for (std::uint64_t x = 0; x < w; ++x) scratch[0][x] = g[x];
      return std::array<const float*, 1>{scratch[0]};
    };
    box_sweep<1>(w, h, r2, grown_row, {map.data()});
    maps[i] = std::move(map);
  });
  return maps;
}

Rgb merge_pixel(std::span<const BracketFrame> frames, std::span<const float> ratios,
                std::span<const Offset> offsets,
                std::span<const std::optional<PlaneOf<float>>> ghosts, std::size_t darkest,
                std::uint64_t x, std::uint64_t y) {
  const std::uint64_t w = frames[0].width, h = frames[0].height;
  Rgb sum{0.0f, 0.0f, 0.0f};
  float weight = 0.0f;
  Rgb fallback{};
  bool has_fallback = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::int64_t fx = static_cast<std::int64_t>(x) + offsets[i][0];
    const std::int64_t fy = static_cast<std::int64_t>(y) + offsets[i][1];
    if (!inside(fx, fy, w, h)) continue;
    const Rgb& v =
        frames[i].pixels[static_cast<std::uint64_t>(fy) * w + static_cast<std::uint64_t>(fx)];
    const float d = ratios[i];
    const float t = std::clamp((0.97f - max3(v)) / 0.17f, 0.0f, 1.0f);
    const float g = ghosts[i] ? (*ghosts[i])[y * w + x] : 0.0f;
    const float wt = d * d * t * t * (3.0f - 2.0f * t) * (1.0f - g);
    if (wt > 0.0f) {
      for (int c = 0; c < 3; ++c) sum[c] += v[c] * wt / d;
      weight += wt;
    }
    if (i == darkest) {
      fallback = {v[0] / d, v[1] / d, v[2] / d};
      has_fallback = true;
    }
  }
  if (weight > 1e-6f) return {sum[0] / weight, sum[1] / weight, sum[2] / weight};
  if (has_fallback) return fallback;
  const float e = 1.0f / ratios[darkest];
  return {e, e, e};
}

std::expected<MergedImage, MergeError> merge_bracket(std::span<const BracketFrame> frames,
                                                     bool align, GhostLevel ghost,
                                                     const Progress& progress) {
  using K = MergeError::Kind;
  const std::size_t n = frames.size();
  if (n < 2) return std::unexpected(MergeError::of(K::TooFew));
  const std::uint64_t w = frames[0].width, h = frames[0].height;
  for (const BracketFrame& f : frames)
    if (f.width != w || f.height != h || f.pixels.size() != w * h)
      return std::unexpected(MergeError::of(K::SizeMismatch));

  std::vector<float> exposures(n);
  for (std::size_t i = 0; i < n; ++i) exposures[i] = exposure_estimate(frames[i]);
  const std::size_t ref = reference_index(exposures);
  progress.at(0.05f);

  std::vector<Offset> offsets(n, Offset{0, 0});
  if (align) {
    // The reference's levels beside the first ratios, then every other frame's levels and
    // offset beside each other: much of this work is the small levels, too small to fill the
    // pool alone.
    Pyramid rp;
    std::vector<float> first;
    job::parallel_pair([&] { rp = bitmap_pyramid(frames[ref], nullptr, 1.0f); },
                       [&] { first = exposure_ratios(frames, ref, offsets, exposures); });
    job::parallel_for(n, [&](std::size_t i) {
      if (i == ref) return;
      const Pyramid fp = bitmap_pyramid(frames[i], &rp.thresholds, first[i]);
      offsets[i] = align_offset(rp, fp);
    });
  }
  if (progress.cancelled()) return std::unexpected(MergeError::of(K::Stopped));
  progress.at(0.3f);

  const std::vector<float> r = exposure_ratios(frames, ref, offsets, exposures);
  const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
  const float norm = std::sqrt(*lo * *hi);
  std::vector<float> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = r[i] / norm;
  progress.at(0.4f);

  std::vector<std::optional<PlaneOf<float>>> ghosts(n);
  if (ghost != GhostLevel::Off) ghosts = ghost_maps(frames, d, offsets, ghost_threshold(ghost));
  if (progress.cancelled()) return std::unexpected(MergeError::of(K::Stopped));
  progress.at(0.7f);

  std::size_t darkest = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (d[i] < d[darkest]) darkest = i;

  MergedImage out;
  out.pixels.resize(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x)
      out.pixels[y * w + x] = merge_pixel(frames, d, offsets, ghosts, darkest, x, y);
  });
  progress.at(0.95f);
  out.ratios = std::move(d);
  out.offsets = std::move(offsets);
  out.width = w;
  out.height = h;
  out.reference = ref;
  out.clip = 1.0f / out.ratios[darkest];
  return out;
}

std::vector<float> sorted_group(std::span<const float> exposures, std::size_t k, std::size_t g) {
  std::vector<float> out(exposures.begin() + static_cast<std::ptrdiff_t>(g * k),
                         exposures.begin() + static_cast<std::ptrdiff_t>(g * k + k));
  std::sort(out.begin(), out.end(), total_less);
  return out;
}

namespace {

// The one bracket rule of both readings: bracket g's exposures as `group` gives them (sorted, or
// in file order). The first spans at least a stop, first to last, with neighbours a quarter stop
// apart or more; every later one matches it photo by photo.
template <class Group>
bool brackets_match(std::span<const float> exposures, std::size_t k, const Group& group) {
  const std::size_t n = exposures.size();
  if (k == 0 || n % k != 0 || n / k < 2) return false;
  const auto quarter = [](float a, float b) { return std::fabs(std::log2(a / b)) < 0.25f; };
  const std::vector<float> g0 = group(0);
  if (!(g0.front() > 0.0f) || g0.back() < 2.0f * g0.front()) return false;
  for (std::size_t i = 0; i + 1 < k; ++i)
    if (g0[i] > 0.0f && g0[i + 1] > 0.0f && quarter(g0[i], g0[i + 1])) return false;
  for (std::size_t g = 1; g < n / k; ++g) {
    const std::vector<float> gg = group(g);
    for (std::size_t i = 0; i < k; ++i)
      if (!(gg[i] > 0.0f && g0[i] > 0.0f && quarter(gg[i], g0[i]))) return false;
  }
  return true;
}

}  // namespace

bool bracket_fits(std::span<const float> exposures, std::size_t k) {
  return brackets_match(exposures, k, [&](std::size_t g) { return sorted_group(exposures, k, g); });
}

std::optional<std::size_t> brackets_of(std::span<const float> exposures, std::size_t k) {
  const auto in_order = [&](std::size_t g) {
    const auto part = exposures.subspan(g * k, k);
    return std::vector<float>(part.begin(), part.end());
  };
  if (!brackets_match(exposures, k, in_order)) return std::nullopt;
  return k;
}

}  // namespace merge

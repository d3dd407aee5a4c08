#include "scan/measure.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#include "num.hpp"
#include "raster/resample.hpp"

namespace scan {

namespace {

// Sort keys that order floats by IEEE total order (-NaN < -inf < ... < -0 < +0 < ... < NaN) as
// unsigned integers. Ties are broken by the element's position, packed in the low half, which
// makes every sort below stable and every selection exact.
std::uint32_t total_key(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}
std::uint64_t rising(float v, std::size_t position) {
  return (static_cast<std::uint64_t>(total_key(v)) << 32) | static_cast<std::uint32_t>(position);
}
std::uint64_t falling(float v, std::size_t position) {
  return (static_cast<std::uint64_t>(~total_key(v)) << 32) | static_cast<std::uint32_t>(position);
}
std::uint32_t position_of(std::uint64_t key) {
  return static_cast<std::uint32_t>(key);
}

float from_key(std::uint32_t key) {
  return std::bit_cast<float>((key & 0x80000000u) != 0 ? key & 0x7fffffffu : ~key);
}

// The element at index k of the values sorted by total order; `keys` is scratch space, kept by
// callers that select repeatedly (fresh pages cost more than the selection itself).
float select(std::span<const float> values, std::size_t k, std::vector<std::uint32_t>& keys) {
  keys.resize(values.size());
  std::transform(values.begin(), values.end(), keys.begin(), total_key);
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(k), keys.end());
  return from_key(keys[k]);
}
float select(std::span<const float> values, std::size_t k) {
  std::vector<std::uint32_t> keys;
  return select(values, k, keys);
}

// Keeps the k smallest keys, in order, at the front.
void sort_prefix(std::vector<std::uint64_t>& keys, std::size_t k) {
  k = std::min(k, keys.size());
  const auto end = keys.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(keys.begin(), end, keys.end());
  std::sort(keys.begin(), end);
}

float decode(float v, bool linear) {
  return linear ? num::fmax_nan(v, 0.0f) : lookup(srgb_decode_table(), 0.0f, 1.0f, v);
}
Px decoded(const ScanSample& s, bool linear) {
  return {decode(s.r, linear), decode(s.g, linear), decode(s.b, linear)};
}
bool clipped(const ScanSample& s) {
  return !(s.r < 0.97f || s.g < 0.97f || s.b < 0.97f);
}

// Base levels: the decoded samples sorted by the sum of their channels, brightest first; per
// channel the median of the first k, where k is a 200th of them.
struct Brightest {
  std::vector<std::uint64_t> order;  // keys of the sorted prefix
  std::size_t k = 0;
  Px level{};
};
Brightest brightest(const std::vector<Px>& px, std::size_t k) {
  Brightest out;
  out.order.resize(px.size());
  for (std::size_t i = 0; i < px.size(); ++i)
    out.order[i] = falling(px[i][0] + px[i][1] + px[i][2], i);
  out.k = std::max<std::size_t>(k, 1);
  sort_prefix(out.order, out.k);
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<float> v(out.k);
    for (std::size_t i = 0; i < out.k; ++i) v[i] = px[position_of(out.order[i])][c];
    out.level[c] = select(v, out.k / 2);
  }
  return out;
}

bool valid_reads(const Px& f) {
  return std::ranges::all_of(
      f, [](float v) { return std::isfinite(v) && v >= READS_MIN && v <= READS_MAX; });
}

constexpr std::array<float, 3> LUMA = {0.27f, 0.55f, 0.18f};

// The grey balance of colour negatives and slides: gains and offsets on the log exposures that
// bring the frame's near-neutral tones together, fitted dark half against bright half.
struct Balance {
  Px gain{1.0f, 1.0f, 1.0f};
  Px offset{};
};
Balance fit_balance(const std::vector<Px>& x, bool generic) {
  const float a = generic ? 0.18f : 0.07f;  // how far a gain may move from 1
  const float b = generic ? 0.5f : 0.35f;   // how far red and blue may sit from green
  Balance bal;
  const std::size_t n = x.size();
  std::vector<Px> p(n);
  std::vector<float> mean(n);
  // Candidates are kept as keys only (neutrality, then sample index): fresh pages cost more
  // here than reading the balanced exposures again.
  std::vector<std::uint64_t> by_dev, by_tone;
  std::vector<std::uint32_t> keys;
  by_dev.reserve(n);
  for (int iteration = 0; iteration < 6; ++iteration) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < 3; ++c) p[i][c] = bal.gain[c] * x[i][c] + bal.offset[c];
      mean[i] = (p[i][0] + p[i][1] + p[i][2]) / 3.0f;
    }
    const float lo = select(mean, n * 3 / 100, keys);
    const float hi = select(mean, n * 97 / 100, keys);
    by_dev.clear();
    std::size_t u = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const float m = mean[i];
      if (!(lo <= m && m <= hi)) continue;
      const float worst =
          std::max({std::abs(p[i][0] - m), std::abs(p[i][1] - m), std::abs(p[i][2] - m)});
      if (worst < 0.05f) ++u;
      by_dev.push_back(rising(worst, i));
    }
    const std::size_t count = by_dev.size();
    if (count < 24) break;
    std::size_t k = 0;
    float rate = 0.0f;
    if (u > 23) {
      k = std::max<std::size_t>(std::min(count / 4, u), 24);
      rate = 0.7f;
    } else {
      k = std::max<std::size_t>(count / 20, 24);
      rate = 0.35f;
    }
    sort_prefix(by_dev, k);
    // The most neutral k, darkest first; equal tones keep their order by neutrality.
    by_tone.resize(k);
    for (std::size_t j = 0; j < k; ++j) by_tone[j] = rising(mean[position_of(by_dev[j])], j);
    std::sort(by_tone.begin(), by_tone.end());
    std::array<double, 3> a_lo{}, a_hi{};
    double m_lo = 0.0, m_hi = 0.0;
    const std::size_t half = k / 2;
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t i = position_of(by_dev[position_of(by_tone[j])]);
      auto& acc = j < half ? a_lo : a_hi;
      for (std::size_t c = 0; c < 3; ++c) acc[c] += p[i][c] - mean[i];
      (j < half ? m_lo : m_hi) += mean[i];
    }
    const auto n_lo = static_cast<double>(half), n_hi = static_cast<double>(k - half);
    const auto mlo = static_cast<float>(m_lo / n_lo), mhi = static_cast<float>(m_hi / n_hi);
    Px gain = bal.gain, offset{};
    for (std::size_t c = 0; c < 3; ++c) {
      const auto alo = static_cast<float>(a_lo[c] / n_lo);
      const auto ahi = static_cast<float>(a_hi[c] / n_hi);
      const float f = mhi - mlo > 0.15f ? 1.0f - rate * (ahi - alo) / (mhi - mlo) : 1.0f;
      gain[c] = std::clamp(bal.gain[c] * f, 1.0f - a, 1.0f + a);
      // The scale pivots on the dark half's mean while its cast is removed at the rate.
      const float q = gain[c] / bal.gain[c];
      offset[c] = bal.offset[c] * q - rate * alo + (1.0f - q) * mlo;
    }
    // Red and blue are held near green, so that a frame of one strong colour cannot drag the
    // balance away from the film.
    const float t = std::clamp((offset[0] + offset[2]) / 2.0f - offset[1], -b / 2.0f, b / 2.0f);
    const float d = std::clamp((offset[0] - offset[2]) / 2.0f, -b, b);
    bal.gain = gain;
    bal.offset = {offset[1] + t + d, offset[1], offset[1] + t - d};
  }
  return bal;
}

}  // namespace

ScanSamples layer_samples(const raster::RgbaRaster& pixels) {
  ScanSamples out;
  const std::uint64_t width = pixels.width(), height = pixels.height();
  if (width == 0 || height == 0) return out;
  const float s =
      std::min(static_cast<float>(SAMPLE_SIDE) / static_cast<float>(std::max(width, height)), 1.0f);
  const auto side = [&](std::uint64_t v) {
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(num::round_half_away(static_cast<float>(v) * s)));
  };
  const std::uint64_t w = side(width), h = side(height);
  const raster::RgbaRaster reduced = s < 1.0f ? raster::resized(pixels, w, h) : pixels;
  const std::uint64_t bx = w * 7 / 100, by = h * 7 / 100;
  out.reserve(w * h);
  for (std::uint64_t y = 0; y < h; ++y) {
    const bool edge_row = y < by || y >= h - by;
    for (std::uint64_t x0 = 0; x0 < w; x0 += raster::TILE) {
      const auto& tile = reduced.tile(reduced.slot_of(x0, y)).elems();
      const std::uint64_t x1 = std::min(w, x0 + raster::TILE);
      for (std::uint64_t x = x0; x < x1; ++x) {
        const raster::Rgba& p = tile[reduced.index_in_tile(x, y)];
        if (p[3] < 0.5f) continue;
        out.push_back({p[0], p[1], p[2], edge_row || x < bx || x >= w - bx});
      }
    }
  }
  return out;
}

std::uint8_t detect_medium(const ScanSamples& samples) {
  if (samples.size() < 64) return MEDIUM_UNKNOWN;
  std::vector<Px> px;
  std::vector<const ScanSample*> kept;
  px.reserve(samples.size());
  kept.reserve(samples.size());
  for (const ScanSample& s : samples) {
    if (clipped(s)) continue;
    px.push_back(decoded(s, false));
    kept.push_back(&s);
  }
  const std::size_t count = px.size();
  if (count < 64) return MEDIUM_UNKNOWN;

  const Brightest top = brightest(px, count / 200);
  const float br = std::max(top.level[0], 1e-5f);
  const float bg = std::max(top.level[1], 1e-5f);
  const float bb = std::max(top.level[2], 1e-5f);
  const float qg = bg / br, qb = bb / br;
  std::vector<float> ratio(count);
  for (std::size_t i = 0; i < count; ++i)
    ratio[i] = num::fmax_nan(px[i][2], 0.0f) / num::fmax_nan(px[i][0], 1e-5f);
  const float mbr = select(ratio, count / 2);
  // The orange mask of a colour negative tells it before any border is looked at.
  if (br > bg && bg > bb && qg > 0.15f && qb > 0.05f && qb < 0.62f && mbr < 0.7f) return 0;

  const Px& ref = px[position_of(top.order[top.k / 2])];
  const float level = ref[0] + ref[1] + ref[2];
  std::size_t edges = 0, bright = 0, dark = 0;
  std::vector<float> chroma;
  for (std::size_t i = 0; i < count; ++i) {
    const ScanSample& s = *kept[i];
    if (s.edge) {
      const float sum = px[i][0] + px[i][1] + px[i][2];
      ++edges;
      if (sum > 0.85f * level) ++bright;
      if (sum < 0.03f * level) ++dark;
    } else {
      chroma.push_back(std::max({s.r, s.g, s.b}) - std::min({s.r, s.g, s.b}));
    }
  }
  if (edges < 32 || chroma.empty()) return MEDIUM_UNKNOWN;
  const float c75 = select(chroma, chroma.size() * 3 / 4);
  const float f_bright = static_cast<float>(bright) / static_cast<float>(edges);
  const float f_dark = static_cast<float>(dark) / static_cast<float>(edges);
  if (f_bright > 0.3f) return c75 < 0.05f ? 1 : 0;  // a negative with its clear border
  if (f_dark > 0.3f && c75 >= 0.05f) return 2;      // a slide in its dark mount
  return MEDIUM_UNKNOWN;
}

Scan auto_settings(const Scan& scan, const ScanSamples& samples, const std::optional<Px>& base,
                   const std::optional<Px>& calibration) {
  Scan out = scan;
  if (calibration && valid_reads(*calibration)) out.reads = *calibration;
  if (samples.empty()) return out;

  const Medium kind = medium_of(scan.film);
  const bool generic = is_generic(scan.film);

  if (base) {
    out.base = *base;
  } else {
    std::vector<Px> px;
    px.reserve(samples.size());
    for (const ScanSample& s : samples)
      if (!clipped(s)) px.push_back(decoded(s, scan.linear));
    if (px.empty())
      for (const ScanSample& s : samples) px.push_back(decoded(s, scan.linear));
    const std::size_t count = px.size();
    const Brightest top = brightest(px, count < 400 ? 1 : count / 200);
    // Fewer than 400: the single brightest sample (its own median).
    const Px level = count < 400 ? px[position_of(top.order[0])] : top.level;
    for (std::size_t c = 0; c < 3; ++c) out.base[c] = -std::log10(std::max(level[c], 1e-5f));
  }

  Scan provisional = out;
  provisional.gain = {1.0f, 1.0f, 1.0f};
  provisional.offset = {};
  const PreparedScan prepared = PreparedScan::make(provisional);
  const std::size_t inner =
      static_cast<std::size_t>(std::ranges::count_if(samples, [](auto& s) { return !s.edge; }));
  const bool all = inner < 16;
  std::vector<Px> x;
  x.reserve(all ? samples.size() : inner);
  for (const ScanSample& s : samples)
    if (all || !s.edge) x.push_back(prepared.exposures({s.r, s.g, s.b}));

  Balance bal;
  if (kind != Medium::BwNegative) bal = fit_balance(x, generic);
  out.gain = bal.gain;
  out.offset = bal.offset;
  const std::size_t n = x.size();
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (kind == Medium::BwNegative) {
      v[i] = x[i][0];
      continue;
    }
    float sum = 0.0f;
    for (std::size_t c = 0; c < 3; ++c) sum += LUMA[c] * (bal.gain[c] * x[i][c] + bal.offset[c]);
    v[i] = sum;
  }

  // Order statistics of the weighted exposures, found by selection rather than a full sort.
  std::vector<std::uint32_t> keys(n);
  std::transform(v.begin(), v.end(), keys.begin(), total_key);
  const auto at = [&](std::size_t k) {
    std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(k), keys.end());
    return from_key(keys[k]);
  };
  out.dark = at(n / 500);
  out.bright = at(std::min(n * 998 / 1000, n - 1));
  const float top = at(std::min(n * 997 / 1000, n - 1));
  const std::size_t lo = n / 50, hi = n - n / 50;
  at(lo);
  if (hi < n) {
    std::nth_element(keys.begin() + static_cast<std::ptrdiff_t>(lo),
                     keys.begin() + static_cast<std::ptrdiff_t>(hi), keys.end());
  }
  double sum = 0.0;
  for (std::size_t i = lo; i < hi; ++i) sum += from_key(keys[i]);
  const auto mean = hi > lo ? static_cast<float>(sum / static_cast<double>(hi - lo)) : v[0];
  // A frame of mostly deep shadow would print its highlights blown out; the anchor stays within
  // 1.55 of the frame's near-brightest tones.
  const float floor = top - 1.55f;
  out.anchor = kind == Medium::Slide ? 0.0f : (mean < floor ? floor : mean);
  return out;
}

Scan measure_layer(const Scan& scan, const raster::RgbaRaster& pixels,
                   const std::optional<Px>& base, const std::optional<Px>& calibration) {
  return auto_settings(scan, layer_samples(pixels), base, calibration);
}

Px density_at(const Px& colour, bool linear) {
  Px d{};
  for (std::size_t c = 0; c < 3; ++c)
    d[c] = -std::log10(std::max(decode(colour[c], linear), 1e-5f));
  return d;
}

Scan neutral_at(const Scan& scan, const Px& colour) {
  if (medium_of(scan.film) == Medium::BwNegative) return scan;
  Scan out = scan;
  const Px x = PreparedScan::make(scan).exposures(colour);
  Px p{};
  for (std::size_t c = 0; c < 3; ++c) p[c] = scan.gain[c] * x[c] + scan.offset[c];
  const float avg = (p[0] + p[1] + p[2]) / 3.0f;
  for (std::size_t c = 0; c < 3; ++c) out.offset[c] -= p[c] - avg;
  if (scan.dark > -98.0f) {
    float shift = 0.0f;
    for (std::size_t c = 0; c < 3; ++c) shift += LUMA[c] * (avg - p[c]);
    out.dark += shift;
    out.bright += shift;
  }
  out.warmth = 0.0f;
  out.tint = 0.0f;
  return out;
}

std::expected<Px, CalError> calibrate_frame(const Scan& scan, const ScanSamples& samples) {
  const Medium kind = medium_of(scan.film);
  if (kind == Medium::BwNegative || is_generic(scan.film))
    return std::unexpected(CalError::NeedsNamedFilm);
  std::vector<Px> colours;
  for (const ScanSample& s : samples)
    if (!s.edge) colours.push_back({s.r, s.g, s.b});
  if (colours.size() < CAL_MIN_SAMPLES) return std::unexpected(CalError::TooFewSamples);

  const std::size_t n = colours.size();
  const std::size_t lo = n * 3 / 100, hi = n * 97 / 100;
  std::array<double, 3> f{1.0, 1.0, 1.0};
  std::vector<Px> x(n);
  std::vector<std::uint64_t> order(n);
  for (int iteration = 0; iteration < CAL_ITERATIONS; ++iteration) {
    Scan trial = scan;
    for (std::size_t c = 0; c < 3; ++c) trial.reads[c] = static_cast<float>(f[c]);
    trial.gain = {1.0f, 1.0f, 1.0f};
    trial.offset = {};
    const PreparedScan prepared = PreparedScan::make(trial);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = prepared.exposures(colours[i]);
      order[i] = rising((x[i][0] + x[i][1] + x[i][2]) / 3.0f, i);
    }
    std::sort(order.begin(), order.end());
    const auto mean_of = [&](std::size_t j) {
      const Px& e = x[position_of(order[j])];
      return (e[0] + e[1] + e[2]) / 3.0f;
    };
    if (hi == lo || !(mean_of(hi - 1) - mean_of(lo) >= CAL_MIN_RANGE))
      return std::unexpected(CalError::ShortToneRange);

    // Per part of the tone range: the median deviation of each channel from the mean exposure,
    // and the part's median exposure.
    std::array<std::array<double, 3>, CAL_PARTS> dev{};
    std::array<double, CAL_PARTS> tone{};
    for (std::size_t part = 0; part < CAL_PARTS; ++part) {
      const std::size_t p0 = lo + (hi - lo) * part / CAL_PARTS;
      const std::size_t p1 = lo + (hi - lo) * (part + 1) / CAL_PARTS;
      const std::size_t len = p1 - p0;
      if (len == 0) continue;
      for (std::size_t c = 0; c < 3; ++c) {
        std::vector<float> e(len);
        for (std::size_t j = 0; j < len; ++j)
          e[j] = x[position_of(order[p0 + j])][c] - mean_of(p0 + j);
        dev[part][c] = select(e, len / 2);
      }
      tone[part] = mean_of(p0 + len / 2);
    }
    double tone_mean = 0.0;
    for (double t : tone) tone_mean += t / CAL_PARTS;
    double spread = 0.0;
    for (double t : tone) spread += (t - tone_mean) * (t - tone_mean);
    std::array<double, 3> log_f{};
    for (std::size_t c = 0; c < 3; ++c) {
      double dev_mean = 0.0;
      for (const auto& d : dev) dev_mean += d[c] / CAL_PARTS;
      double cov = 0.0;
      for (std::size_t part = 0; part < CAL_PARTS; ++part)
        cov += (dev[part][c] - dev_mean) * (tone[part] - tone_mean);
      // A channel whose deviation grows with exposure is read with too small a factor: the
      // tables then stretch its densities, so its factor grows.
      const double slope = cov / std::max(spread, 1e-6);
      f[c] *= std::clamp(1.0 + slope, 0.5, 2.0);
      log_f[c] = std::log(f[c]);
    }
    const double centre = (log_f[0] + log_f[1] + log_f[2]) / 3.0;
    for (std::size_t c = 0; c < 3; ++c) f[c] = std::exp(log_f[c] - centre);
  }
  Px out{};
  for (std::size_t c = 0; c < 3; ++c) out[c] = static_cast<float>(f[c]);
  if (!valid_reads(out)) return std::unexpected(CalError::FactorsOutOfRange);
  return out;
}

}  // namespace scan

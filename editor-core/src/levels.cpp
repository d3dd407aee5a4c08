#include "levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "curves.hpp"
#include "document/cpu.hpp"
#include "document/key.hpp"
#include "gpu/document_composite.hpp"
#include "hash.hpp"
#include "job.hpp"
#include "mode.hpp"
#include "num.hpp"

namespace levels {

// ---------------------------------------------------------------------------------------------
// [SECTION] One channel's levels

LevelsChannel clean(LevelsChannel l) {
  const auto fin = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
  l.black = std::clamp(fin(l.black, 0.0f), 0.0f, MAX_BLACK);
  l.white = std::clamp(fin(l.white, 1.0f), l.black + MIN_SPAN, 1.0f);
  l.gamma = std::clamp(fin(l.gamma, 1.0f), MIN_GAMMA, MAX_GAMMA);
  l.out_black = std::clamp(fin(l.out_black, 0.0f), 0.0f, 1.0f);
  l.out_white = std::clamp(fin(l.out_white, 1.0f), 0.0f, 1.0f);
  return l;
}

bool is_identity(const LevelsChannel& l) {
  const auto near = [](float v, float id) { return std::fabs(v - id) <= 1e-5f; };
  return near(l.black, 0) && near(l.white, 1) && near(l.gamma, 1) && near(l.out_black, 0) &&
         near(l.out_white, 1);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sampling the input

std::uint64_t sample_step(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t m = std::max(width, height);
  return std::max<std::uint64_t>(1, (m + GRID_SIDE - 1) / GRID_SIDE);
}

namespace {

// The settings whose look the levels receive: levels, curves and film neutral.
adjust::Adjustments neutral_input(adjust::Adjustments a) {
  a.curves = Curves{};
  a.levels = Levels{};
  a.film = adjust::Film{};
  return a;
}

}  // namespace

std::optional<adjust::Prepared> input_of(const document::DocumentContent& doc, std::size_t index) {
  if (index >= doc.layers.size()) return std::nullopt;
  const auto* a = std::get_if<adjust::Adjustments>(&doc.layers[index].content);
  if (!a) return std::nullopt;
  return document::prepared_adjustment(doc, neutral_input(*a), doc.width, doc.height);
}

std::optional<Rgb> sample_pixel(color::WorkingSpace space, ColorMode mode,
                                const adjust::Prepared& p, const raster::Rgba& px) {
  (void)space;  // the prepared record carries the space its tables were built for
  if (!(px[3] >= 0.5f)) return std::nullopt;
  const Rgb c{px[0], px[1], px[2]};
  // Curves are identity in the prepared input, so the composite's own per-mode path gives
  // exactly what the layer's levels receive.
  const Rgb a = p.in_mode(c, mode);
  if (mode == ColorMode::Cmyk) return Rgb{1.0f - a[0], 1.0f - a[1], 1.0f - a[2]};
  return a;
}

Grid sample_composite(const raster::RgbaRaster& composite, const adjust::Prepared& p,
                      const document::DocumentContent& doc, std::uint64_t step) {
  step = std::max<std::uint64_t>(step, 1);
  Grid g;
  g.mode = doc.mode;
  g.width = (doc.width + step - 1) / step;
  g.height = (doc.height + step - 1) / step;
  g.cells.assign(g.width * g.height, std::nullopt);
  const ColorMode mode = color::mode_or_rgb(doc.mode);
  const color::WorkingSpace space = color::space_or_srgb(doc.space);
  const std::uint64_t cw = composite.width(), ch = composite.height();
  job::parallel_for(g.height, [&](std::size_t r) {
    const std::uint64_t y = r * step;
    if (y >= ch) return;
    for (std::uint64_t c = 0; c < g.width; ++c) {
      const std::uint64_t x = c * step;
      if (x >= cw) break;
      g.cells[r * g.width + c] = sample_pixel(space, mode, p, composite.get(x, y));
    }
  });
  g.samples.reserve(g.cells.size());
  for (const auto& s : g.cells)
    if (s) g.samples.push_back(*s);
  return g;
}

BelowCompositor gpu_below() {
  return [](const document::DocumentContent& doc,
            std::size_t end) -> std::optional<raster::RgbaRaster> {
    auto r = document::composite_gpu(doc, 0, end, true);
    if (!r) return std::nullopt;
    return std::move(r->color);
  };
}

std::optional<Grid> sample_grid(const document::DocumentContent& doc, std::size_t index,
                                std::uint64_t step, const BelowCompositor& composite) {
  const auto p = input_of(doc, index);
  if (!p) return std::nullopt;
  const auto c = composite ? composite(doc, index) : gpu_below()(doc, index);
  if (!c) return std::nullopt;
  return sample_composite(*c, *p, doc, step);
}

int pick_radius(float zoom) {
  const float r = std::round(2.5f / std::max(zoom, 0.001f));
  return static_cast<int>(std::clamp(r, 1.0f, 24.0f));
}

std::vector<Rgb> spot_samples(const raster::RgbaRaster& composite, const adjust::Prepared& p,
                              const document::DocumentContent& doc, float x, float y, int radius) {
  std::vector<Rgb> out;
  const auto w = static_cast<std::int64_t>(std::min<std::uint64_t>(doc.width, composite.width()));
  const auto h = static_cast<std::int64_t>(std::min<std::uint64_t>(doc.height, composite.height()));
  if (!(x >= 0.0f && y >= 0.0f) || !(x < static_cast<float>(w) && y < static_cast<float>(h)))
    return out;
  const auto cx = static_cast<std::int64_t>(std::floor(x));
  const auto cy = static_cast<std::int64_t>(std::floor(y));
  const ColorMode mode = color::mode_or_rgb(doc.mode);
  const color::WorkingSpace space = color::space_or_srgb(doc.space);
  const std::int64_t r = radius;
  for (std::int64_t j = std::max<std::int64_t>(cy - r, 0); j <= std::min(cy + r, h - 1); ++j)
    for (std::int64_t i = std::max<std::int64_t>(cx - r, 0); i <= std::min(cx + r, w - 1); ++i) {
      if ((i - cx) * (i - cx) + (j - cy) * (j - cy) > r * r) continue;
      const auto s =
          sample_pixel(space, mode, p,
                       composite.get(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j)));
      if (s) out.push_back(*s);
    }
  return out;
}

std::optional<std::vector<Rgb>> spot_samples(const document::DocumentContent& doc,
                                             std::size_t index, float x, float y, int radius,
                                             const BelowCompositor& composite) {
  const auto p = input_of(doc, index);
  if (!p) return std::nullopt;
  const auto c = composite ? composite(doc, index) : gpu_below()(doc, index);
  if (!c) return std::nullopt;
  return spot_samples(*c, *p, doc, x, y, radius);
}

std::optional<std::uint64_t> input_key(const document::DocumentContent& doc, std::uint64_t doc_id,
                                       std::size_t index) {
  if (index >= doc.layers.size()) return std::nullopt;
  const auto* a = std::get_if<adjust::Adjustments>(&doc.layers[index].content);
  if (!a) return std::nullopt;
  hash::SipHasher13 h;
  h.write_u64(doc_id);
  h.write_u64(doc.layers[index].id);
  h.write_u64(index);
  h.write_u64(doc.width);
  h.write_u64(doc.height);
  h.write_u8(doc.mode);
  h.write_u8(doc.space);
  for (std::size_t i = 0; i < index; ++i) {
    document::write_layer_key(h, doc.layers[i]);
  }
  h.write(adjust::key_text(neutral_input(*a)));
  return h.finish();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] What the curves receive

float apply_channel(const Rgb& v, const Levels& l, const Curves& c, std::size_t channel,
                    ColorMode mode) {
  switch (mode) {
    case ColorMode::Gray:
      return curves::map(l[0], v[0]);
    case ColorMode::Lab: {
      const std::size_t ch = std::min<std::size_t>(channel, 4);
      return curves::map(l[ch], v[std::min<std::size_t>(std::max<std::size_t>(ch, 1) - 1, 2)]);
    }
    case ColorMode::Rgb:
    case ColorMode::Cmyk:
      break;
  }
  if (channel >= 4) return 0.0f;
  if (channel >= 1) {
    const int k = static_cast<int>(channel);
    return curves::eval(c[0], curves::map(l, k, v[channel - 1]));
  }
  const float r = curves::map(l, 1, v[0]), g = curves::map(l, 2, v[1]), b = curves::map(l, 3, v[2]);
  if (mode == ColorMode::Cmyk) return (r + g + b) / 3.0f;
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Histograms

std::size_t thinning(std::size_t n) {
  return std::max<std::size_t>(1, n / HISTOGRAM_SAMPLES);
}

std::size_t bin_of(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  return static_cast<std::size_t>(std::floor(std::min(v, 1.0f) * 255.0f + 0.5f));
}

namespace {

template <class F>
Bins count(std::span<const Rgb> samples, F&& value) {
  Bins b{};
  const std::size_t step = thinning(samples.size());
  for (std::size_t i = 0; i < samples.size(); i += step) ++b[bin_of(value(samples[i]))];
  return b;
}

bool colour_mode(ColorMode m) {
  return m == ColorMode::Rgb || m == ColorMode::Cmyk;
}

}  // namespace

DisplayCounts display_counts(std::span<const Rgb> samples, const Levels& l, ColorMode mode,
                             std::size_t channel) {
  DisplayCounts d;
  if (channel >= 4) return d;  // the black ink has no samples of its own
  if (channel >= 1 || !colour_mode(mode)) {
    const std::size_t k = channel == 0 ? 0 : channel - 1;
    d.main = count(samples, [k](const Rgb& s) { return s[k]; });
    return d;
  }
  for (int k = 1; k <= 3; ++k)
    d.outlines.push_back(count(samples, [&](const Rgb& s) { return curves::map(l[k], s[k - 1]); }));
  d.main = count(samples, [&](const Rgb& s) {
    const float r = curves::map(l[1], s[0]), g = curves::map(l[2], s[1]),
                b = curves::map(l[3], s[2]);
    return mode == ColorMode::Cmyk ? (r + g + b) / 3.0f : 0.2126f * r + 0.7152f * g + 0.0722f * b;
  });
  return d;
}

Bins channel_output_counts(std::span<const Rgb> samples, const Levels& l, ColorMode mode,
                           std::size_t k) {
  k = std::clamp<std::size_t>(k, 1, 3);
  switch (mode) {
    case ColorMode::Gray:
      return count(samples, [&](const Rgb& s) { return curves::map(l[0], s[0]); });
    case ColorMode::Lab:
      return count(samples, [&](const Rgb& s) { return curves::map(l[k], s[k - 1]); });
    default:
      return count(samples,
                   [&](const Rgb& s) { return curves::map(l, static_cast<int>(k), s[k - 1]); });
  }
}

Bins curve_counts(std::span<const Rgb> samples, const Levels& l, const Curves& c, ColorMode mode,
                  std::size_t channel) {
  if (mode == ColorMode::Gray)
    return count(samples, [&](const Rgb& s) { return curves::map(l[0], s[0]); });
  if (mode == ColorMode::Lab) {
    const std::size_t k = std::clamp<std::size_t>(channel, 1, 3);
    return count(samples, [&](const Rgb& s) { return curves::map(l[k], s[k - 1]); });
  }
  if (channel >= 4) return Bins{};
  if (channel == 0) {
    Bins sum{};
    for (std::size_t k = 1; k <= 3; ++k) {
      const Bins b = channel_output_counts(samples, l, mode, k);
      for (std::size_t i = 0; i < BINS; ++i) sum[i] += b[i];
    }
    return sum;
  }
  const curves::Table master = curves::table(c[0]);
  const auto through = [&](float v) {
    // Linear interpolation of the master curve's table at v x 1024.
    const float x = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 1024.0f;
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(x), 1023);
    const float f = x - static_cast<float>(i);
    return master[i] + (master[i + 1] - master[i]) * f;
  };
  const int k = static_cast<int>(channel);
  return count(samples, [&](const Rgb& s) { return through(curves::map(l, k, s[k - 1])); });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Automatic black and white points

AutoResult auto_levels(std::span<const Rgb> samples, const Levels& l, ColorMode mode) {
  AutoResult res;
  res.levels = l;
  if (mode == ColorMode::Cmyk) return res;
  const std::size_t target = mode == ColorMode::Lab ? 1 : 0;
  std::vector<float> lo, hi;
  lo.reserve(samples.size());
  hi.reserve(samples.size());
  for (const Rgb& s : samples) {
    float a = 0.0f, b = 0.0f;
    if (mode == ColorMode::Rgb) {
      // Per-channel levels already set are honoured: each channel goes through its own level
      // first, so the darkest and lightest channel of every pixel decide.
      float v[3];
      for (int k = 0; k < 3; ++k) v[k] = curves::map(l[k + 1], std::clamp(s[k], 0.0f, 1.0f));
      a = std::min({v[0], v[1], v[2]});
      b = std::max({v[0], v[1], v[2]});
    } else {
      a = b = std::clamp(s[0], 0.0f, 1.0f);
    }
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    lo.push_back(a);
    hi.push_back(b);
  }
  const std::size_t n = lo.size();
  if (n == 0) return res;
  const double dn = static_cast<double>(n);
  float black = curves::quantile(lo, AUTO_CLIP);
  const auto at_black = std::count_if(lo.begin(), lo.end(), [&](float v) { return v <= black; });
  // A spike of equal dark values would otherwise all turn pure black.
  if (static_cast<double>(at_black) / dn > AUTO_SPIKE) black = std::max(black - 1.0f / 1024, 0.0f);
  float white = curves::quantile(hi, AUTO_HIGH);
  const auto at_white = std::count_if(hi.begin(), hi.end(), [&](float v) { return v >= white; });
  if (static_cast<double>(at_white) / dn > AUTO_SPIKE) white = std::min(white + 1.0f / 1024, 1.0f);
  const LevelsChannel& t = l[target];
  if (white - black < AUTO_MIN_SPAN ||
      (std::fabs(black - t.black) < 0.5f / 255 && std::fabs(white - t.white) < 0.5f / 255))
    return res;
  LevelsChannel nt = t;
  nt.black = black;
  nt.white = white;
  res.levels[target] = clean(nt);
  res.changed = true;
  const auto [b, w] = curves::clip_fractions(res.levels, samples, mode);
  res.black_share = b;
  res.white_share = w;
  return res;
}

// ---- the marks shown before a black or white point is picked ----

namespace {

// A float's bits as an unsigned key in the floats' order (no NaN here).
std::uint32_t order_key(float v) {
  std::uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Whether a mark value takes part in the threshold.
bool counts_for_marks(float v, bool white) {
  return !std::isnan(v) && !(white && v >= MARK_WHITE_LIMIT);
}

// Joins two tasks' digit counts (an empty list is a task that saw no values).
std::vector<std::uint32_t> add_counts(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

inline float value_for_marks(const Rgb& v, bool white, bool one_channel) {
  if (one_channel) return white ? std::max(v[0], 0.0f) : std::min(v[0], 1.0f);
  if (white) return std::max({v[0], v[1], v[2], 0.0f});
  return std::min({v[0], v[1], v[2], 1.0f});
}

// Values per task of the parallel passes below: large enough that a task's own digit counts
// cost little beside its share of the values.
constexpr std::size_t MARK_GRAIN = 16384;

// The order key of the value of rank k among the values that count (k below their number), by
// radix selection: digit by digit from the top (12, 12 and 8 bits), each level counting in
// parallel the values whose key starts with the digits found so far. Three passes over the
// values whatever their spread, no copy of them and no sort.
std::uint32_t key_of_rank(std::span<const float> values, bool white, std::size_t k,
                          std::vector<std::uint32_t> top) {
  std::uint32_t prefix = 0;
  int known = 0;  // bits of the key found so far, from the top
  for (const int bits : {12, 12, 8}) {
    const int shift = 32 - known - bits;
    const std::uint32_t digit_mask = (1u << bits) - 1;
    const std::uint32_t known_mask = known == 0 ? 0u : ~0u << (32 - known);
    std::vector<std::uint32_t> counts =
        known == 0 ? std::move(top)
                   : job::parallel_reduce(
                         values.size(), MARK_GRAIN, std::vector<std::uint32_t>(),
                         [&](std::size_t b, std::size_t e, std::vector<std::uint32_t> acc) {
                           if (acc.empty()) acc.assign(std::size_t{1} << bits, 0);
                           for (std::size_t i = b; i < e; ++i) {
                             const float v = values[i];
                             if (!counts_for_marks(v, white)) continue;
                             const std::uint32_t key = order_key(v);
                             if ((key & known_mask) == prefix) ++acc[(key >> shift) & digit_mask];
                           }
                           return acc;
                         },
                         add_counts);
    std::uint32_t d = 0;
    while (k >= counts[d]) k -= counts[d++];
    prefix |= d << shift;
    known += bits;
  }
  return prefix;
}

// The float whose order key this is.
float from_order_key(std::uint32_t key) {
  const std::uint32_t u = (key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key;
  float v = 0.0f;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Counts one value by the top digit (12 bits) of its order key, when it takes part.
inline void count_top(std::vector<std::uint32_t>& top, float v, bool white) {
  if (counts_for_marks(v, white)) ++top[order_key(v) >> 20];
}

// The threshold from the values and their counts by top digit: the value of rank
// round((n − 1) × p) of those that count.
std::optional<float> threshold_from(std::span<const float> values, bool white,
                                    std::vector<std::uint32_t> top) {
  std::size_t n = 0;
  for (const std::uint32_t c : top) n += c;
  if (n == 0) return std::nullopt;
  const double p = white ? 0.997 : 0.003;
  const auto k = static_cast<std::size_t>(std::llround(static_cast<double>(n - 1) * p));
  return from_order_key(key_of_rank(values, white, k, std::move(top)));
}

// The threshold of the values that count, by selection.
std::optional<float> threshold_of(std::span<const float> values, bool white) {
  std::vector<std::uint32_t> top = job::parallel_reduce(
      values.size(), MARK_GRAIN, std::vector<std::uint32_t>(),
      [&](std::size_t b, std::size_t e, std::vector<std::uint32_t> acc) {
        if (acc.empty()) acc.assign(std::size_t{1} << 12, 0);
        for (std::size_t i = b; i < e; ++i) count_top(acc, values[i], white);
        return acc;
      },
      add_counts);
  return threshold_from(values, white, std::move(top));
}

}  // namespace

float mark_value(const Rgb& v, bool white, bool one_channel) {
  return value_for_marks(v, white, one_channel);
}

std::optional<float> mark_threshold(std::span<const Rgb> samples, bool white, bool one_channel) {
  std::vector<float> values(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    values[i] = value_for_marks(samples[i], white, one_channel);
  return threshold_of(values, white);
}

std::vector<std::uint8_t> pick_marks(const Grid& g, bool white) {
  const bool one = g.mode == document::MODE_GRAY;
  const std::uint64_t w = g.width, h = g.height;
  if (w == 0 || h == 0 || g.cells.size() < w * h) return {};
  // Every pass runs on the worker pool by rows: the picture is made on the interface thread
  // when the picker is armed, and a plain pass over a 900 x 600 grid alone is most of a frame.
  const std::size_t row_grain = std::max<std::size_t>(1, MARK_GRAIN / w);
  // Each cell's value once (NaN where there is none), counted by its top digit in the same
  // pass; the samples are the present cells, so the threshold comes from the same values.
  std::vector<float> value(w * h);
  std::vector<std::uint32_t> top = job::parallel_reduce(
      h, row_grain, std::vector<std::uint32_t>(),
      [&](std::size_t y0, std::size_t y1, std::vector<std::uint32_t> acc) {
        if (acc.empty()) acc.assign(std::size_t{1} << 12, 0);
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
          const std::optional<Rgb>& c = g.cells[i];
          const float v =
              c ? value_for_marks(*c, white, one) : std::numeric_limits<float>::quiet_NaN();
          value[i] = v;
          count_top(acc, v, white);
        }
        return acc;
      },
      add_counts);
  const auto found = threshold_from(value, white, std::move(top));
  if (!found) return {};
  const float t = *found;
  // A NaN (no cell) fails both comparisons.
  const auto marked = [&](float v) { return white ? (v < MARK_WHITE_LIMIT && t <= v) : (t >= v); };
  // Marks widened along their row, then over their column: a 3 x 3 neighbourhood is the two
  // 3-cell passes.
  std::vector<std::uint8_t> rows(w * h);
  const bool any = job::parallel_reduce(
      h, row_grain, false,
      [&](std::size_t y0, std::size_t y1, bool seen) {
        for (std::size_t y = y0; y < y1; ++y) {
          const float* v = &value[y * w];
          std::uint8_t* o = &rows[y * w];
          std::uint8_t prev = 0, cur = marked(v[0]) ? 1 : 0;
          for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t next = x + 1 < w && marked(v[x + 1]) ? 1 : 0;
            o[x] = prev | cur | next;
            seen = seen || cur;
            prev = cur;
            cur = next;
          }
        }
        return seen;
      },
      [](bool a, bool b) { return a || b; });
  if (!any) return {};
  // The column pass and the picture in one: a cell's widened mark is the marks along its row
  // above, at and below it (the first and last rows repeat).
  std::vector<std::uint8_t> rgba(w * h * 4);
  job::parallel_ranges(h, row_grain, [&](std::size_t y0, std::size_t y1) {
    const auto wide_row = [&](std::size_t y, std::uint64_t x) {
      const std::uint8_t* mid = &rows[y * w];
      const std::uint8_t* up = y > 0 ? mid - w : mid;
      const std::uint8_t* down = y + 1 < h ? mid + w : mid;
      return static_cast<std::uint8_t>(up[x] | mid[x] | down[x]);
    };
    for (std::size_t y = y0; y < y1; ++y) {
      const bool inner_row = y > 0 && y + 1 < h;
      std::uint8_t* out = &rgba[4 * y * w];
      std::uint8_t prev = 0, cur = wide_row(y, 0);
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint8_t next = x + 1 < w ? wide_row(y, x + 1) : 0;
        const bool inside = cur && inner_row && x > 0 && x + 1 < w && prev && next &&
                            wide_row(y - 1, x) && wide_row(y + 1, x);
        const std::uint8_t amber[4] = {240, 166, 58, static_cast<std::uint8_t>(inside ? 110 : 255)};
        const std::uint8_t none[4] = {0, 0, 0, 0};
        std::memcpy(out + 4 * x, cur ? amber : none, 4);
        prev = cur;
        cur = next;
      }
    }
  });
  return rgba;
}

}  // namespace levels

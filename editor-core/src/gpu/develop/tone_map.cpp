/*
 * Builds and applies the local highlights and shadows shifts of a develop. tone_map measures the
 * frame on the GPU, reads samples back and computes shift tables on the CPU, one per amount of
 * each control's Grid; it appends K and range figures, uploads the list and hands it to
 * tone_map_pyramid, which records the filter passes that make the map texture. local_apply then
 * binds that texture and the same table buffer to shift an image. The order in which tone_map
 * appends to the list must match the offsets in k_of and range_of. Working planes come from
 * BatchTextures and go back once the passes that use them are recorded. Each read-back submits the
 * batch, but the closing passes are still only recorded when tone_map returns.
 */
#include "gpu/develop/tone_map.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/gather.hpp"
#include "gpu/transfer.hpp"
#include "num.hpp"
#include "raw/tone.hpp"

namespace gpu::develop {

namespace {

constexpr float FLOOR = 1.5258789e-05f;   // 2^-16, the floor of every logarithm here
constexpr float LOG2_GREY = -3.6082323f;  // log2 0.082
constexpr std::size_t MOST_SAMPLES = 200'000;
constexpr std::size_t MOST_GAMMAS = 160;

// The total order of 32-bit floats (negative NaN first, positive NaN last) as a signed key.
std::int32_t total_key(float f) {
  // A negative float's integer grows as the float falls, so every bit but the sign is flipped for
  // negatives: -0.0 becomes -1, just under the 0 of +0.0. The sign bit stays as it was, so the
  // same operation undoes itself, which quantiles relies on to turn keys back into floats.
  auto i = std::bit_cast<std::int32_t>(f);
  i ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
  return i;
}

// Submits what the batch recorded, then gathers every k-th texel of the plane on the GPU, so
// that at most about 400,000 values come back whatever the plane's size.
std::expected<std::vector<float>, GpuError> sample_plane(Batch& batch, const Texture& plane) {
  // The passes that write the plane may still be only recorded; without this submit the gather
  // would read the plane before they had run.
  batch.submit();
  // A lost device fails the read-back like any other error: the guarded call tries once more
  // on a fresh context, and a second loss ends the develop as failed, not as "no GPU".
  auto values = gather_plane(batch.context, plane);
  if (!values && batch.context->is_lost()) return std::unexpected(GpuError::Failed);
  return values;
}

// An Rgba32Float record of a pyramid level: at the frame size the images list, else the first
// record of exactly that size among the others, then the pool, then a new texture.
Texture level_texture(BatchTextures& t, std::uint64_t w, std::uint64_t h) {
  // Frame-sized requests go to the frame list first, so the search below serves the smaller
  // pyramid levels.
  if (w == t.frame_width && h == t.frame_height) return t.frame_texture(Format::Rgba32Float);
  for (std::size_t i = 0; i < t.others.size(); ++i) {
    if (t.others[i].format == Format::Rgba32Float && t.others[i].width == w &&
        t.others[i].height == h) {
      Texture r = std::move(t.others[i]);
      // Order in the list does not matter, so the last record fills the gap instead of shifting
      // the rest. The test keeps the last record from being moved onto itself.
      if (i + 1 != t.others.size()) t.others[i] = std::move(t.others.back());
      t.others.pop_back();
      return r;
    }
  }
  if (auto r = t.context->take_texture(w, h, Format::Rgba32Float)) return std::move(*r);
  return new_texture(*t.context->device, w, h, Format::Rgba32Float);
}

}  // namespace

// [SECTION] grids and lookups

float Grid::amount(std::uint64_t i) const {
  // The indices are unsigned, so each difference is taken only on the side where it cannot wrap.
  // Index `below` returns `at` itself with no arithmetic, and tone_map depends on that for its
  // exact comparison with the shadows amount.
  if (i < below) return at - static_cast<float>(below - i) * step_under;
  if (i == below) return at;
  return at + static_cast<float>(i - below) * step_over;
}

std::array<float, 5> Grid::floats() const {
  return {at, step_under, step_over, static_cast<float>(below), static_cast<float>(count)};
}

// Turns an amount into a fractional table index, counted from `below` with each side's own step,
// and clamps it to the grid's ends. With below = 4 and step_under = 0.25, an amount 0.3 under `at`
// gives 4 - 1.2 = 2.8: tables 2 and 3, t = 0.8. A NaN amount fails both comparisons and stays at
// `below`, the photo's own table.
GridAt grid_at(const Grid& g, float a) {
  const float below = static_cast<float>(g.below);
  const float count = static_cast<float>(g.count);
  float f = below;
  // fmax and fmin take the number of a NaN and a number, as the kernels' max and min do.
  if (a < g.at) f = std::fmax(below - (g.at - a) / g.step_under, 0.0f);
  if (a > g.at) f = std::fmin(below + (a - g.at) / g.step_over, count - 1.0f);
  if (std::isnan(f)) f = below;
  const float fl = std::floor(f);
  const auto i0 = static_cast<std::uint64_t>(fl);
  // At the last table i1 is held to the same index as i0 and t is 0, so no lookup runs past the
  // control's tables.
  return {i0, std::min(i0 + 1, g.count - 1), f - fl};
}

// Linear lookup in one table. With lo = -16 and step = 0.02, level -15.97 gives f = 1.5, halfway
// between entries 1 and 2. Levels under the table take its first entry, while levels over it
// continue along the slope of the last two entries, so a table needs at least two entries.
float shift_at(std::span<const float> tab, const TableLayout& l, std::uint64_t table, float v) {
  const std::uint64_t base = table * l.n;
  const float f = (v - l.lo) / l.step;
  // Written as a negated comparison so that a NaN level also lands on the first entry; it would
  // otherwise reach the integer cast below.
  if (!(f > 0.0f)) return tab[base];
  const auto last = static_cast<float>(l.n - 1);
  if (f >= last) {
    const float e = tab[base + l.n - 1];
    return e + (f - last) * (e - tab[base + l.n - 2]);
  }
  // f is below n - 1 here, so entry i + 1 still belongs to this table and not to the next one in
  // the buffer.
  const auto i = static_cast<std::uint64_t>(f);
  const float e = tab[base + i];
  return e + (tab[base + i + 1] - e) * (f - static_cast<float>(i));
}

// Blends the shifts of the two neighbouring tables. `first` is the control's first table in the
// buffer: 0 for the highlights, l.ch for the shadows. An amount that falls exactly on a table
// costs one lookup.
float shift_of(std::span<const float> tab, const TableLayout& l, float v, const GridAt& g,
               std::uint64_t first) {
  float a = shift_at(tab, l, first + g.i0, v);
  if (g.t != 0.0f) a += (shift_at(tab, l, first + g.i1, v) - a) * g.t;
  return a;
}

// Reads K from the block that follows all the tables. Between its clamps K is 0.9 over a table's
// steepest fall, so it is the reciprocal that is blended, in step with the linear blend of the
// tables: K of 2 and 8 at t = 0.5 give 1 / (0.25 + 0.0625) = 3.2, not 5.
float k_of(std::span<const float> tab, const TableLayout& l, const GridAt& g, std::uint64_t first) {
  const std::uint64_t base = l.n * (l.ch + l.cs) + first;
  const float k0 = tab[base + g.i0];
  if (g.t == 0.0f) return k0;
  return 1.0f / ((1.0f - g.t) / k0 + g.t / tab[base + g.i1]);
}

// Nothing up to `near`, then a rise that levels off at 1; a larger K gets there sooner. With near
// = 0.35 and k = 1.25, u = 0.7 gives 0.625 and u = 1.75 gives 1. With near at 0 or more, the first
// test also keeps u = 0 away from the division.
float own(float u, float near, float k) {
  if (u <= near) return 0.0f;
  // Infinite light far from the reference is NaN here, which the kernels' min takes as 1.
  return std::fmin(k * (u - near) / u, 1.0f);
}

std::pair<float, float> range_of(std::span<const float> tab, const TableLayout& l, std::uint64_t i,
                                 std::uint64_t j) {
  // Skips the tables and their K values, then steps through pairs with the shadows index running
  // fastest, the order in which tone_map appends them.
  const std::uint64_t at = l.n * (l.ch + l.cs) + l.ch + l.cs + 2 * (i * l.cs + j);
  return {tab[at], tab[at + 1]};
}

float level_of(float r, float g, float b, float floor) {
  r = std::max(r, 0.0f);
  g = std::max(g, 0.0f);
  b = std::max(b, 0.0f);
  // Weighting each channel by its own square pulls the result towards the strongest one: a grey
  // (c, c, c) gives c, while (1, 0.5, 0) gives 1.125 / 1.25 = 0.9. Black has no weight at all, so
  // it is set to 0 rather than divided 0 by 0, and the floor then keeps the logarithm finite.
  const float s2 = r * r + g * g + b * b;
  const float norm = s2 <= 0.0f ? 0.0f : (r * r * r + g * g * g + b * b * b) / s2;
  return std::log2(std::max(norm, floor));
}

// [SECTION] the build's measurements

Grid make_grid(float at, bool amounts, float low_offset, float high_offset, float floor,
               float top) {
  // The default grid holds the single table of `at`, and each early return below hands it back.
  // Otherwise the range is split separately under and over `at`, so that `at` keeps a table of its
  // own. For at = -1, offsets -0.5 and 0.3 and wide bounds, two steps of 0.25 go under and two of
  // 0.15 over: five tables.
  Grid g;
  g.at = at;
  // NaN amounts or offsets fall back on the photo's own table.
  if (!amounts || std::isnan(at) || std::isnan(low_offset) || std::isnan(high_offset)) return g;
  // The outer min and max keep `at` inside the range even when it lies beyond `floor` or `top`
  // itself, so neither side gets a negative width.
  const float low = std::min(at, std::max(at + low_offset, floor));
  const float high = std::max(at, std::min(at + high_offset, top));
  const float d = high - low;
  if (std::isnan(d) || d <= 0.0001f) return g;
  // A sixteenth of the range, but at least 0.25 stops. This bounds the grid at 18 tables however
  // wide the masks' range is: 16 steps, one more from rounding up both sides, and the table of
  // `at`.
  const float s = std::max(d * 0.0625f, 0.25f);
  // Rounding up and then dividing the side evenly puts the outermost table exactly on `low`. The
  // 0.001 keeps a quotient such as 2.0000002 from adding a third step.
  g.below = num::sat_cast<std::uint64_t>(std::ceil((at - low) / s - 0.001f));
  const std::uint64_t above = num::sat_cast<std::uint64_t>(std::ceil((high - at) / s - 0.001f));
  // A side without tables gets a step of 1, so that dividing by it in grid_at stays defined; the
  // clamp there brings the index back to the end table.
  g.step_under = g.below == 0 ? 1.0f : (at - low) / static_cast<float>(g.below);
  g.step_over = above == 0 ? 1.0f : (high - at) / static_cast<float>(above);
  g.count = g.below + above + 1;
  return g;
}

std::pair<float, float> quantiles(std::span<const float> values) {
  if (values.empty()) return {-8.0f, 3.6f};
  // The stride rounds down: 300,000 values are all read, while 1,000,000 give a stride of 5 and
  // 200,000 keys.
  const std::size_t k = std::max<std::size_t>(1, values.size() / MOST_SAMPLES);
  std::vector<std::int32_t> keys;
  keys.reserve(values.size() / k + 1);
  for (std::size_t i = 0; i < values.size(); i += k) keys.push_back(total_key(values[i]));
  const std::size_t d = keys.size();
  // Indices of the two quantiles among the sorted keys: 1000 keys give 2 and 997. Under 500 keys
  // the division gives 0, and the results are the plain smallest and largest.
  const std::size_t lo = d / 500;
  const std::size_t hi = std::min(d - d / 500 - 1, d - 1);
  const auto from_key = [](std::int32_t key) {
    key ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 31) >> 1);
    return std::bit_cast<float>(key);
  };
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(lo), keys.end());
  // Read before the second selection, which reorders the keys and may move another one to this
  // place.
  const float low = from_key(keys[lo]);
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(hi), keys.end());
  return {low, from_key(keys[hi])};
}

// The steepest drop between neighbouring entries, in stops of shift per stop of light, sets K. A
// drop of 0.01 over a step of 0.02 is 0.5 per stop, so K = 1.8. A table that is flat or rises has
// no drop; the 0.001 avoids a division by zero and the upper clamp makes K 8.
float table_k(std::span<const float> table, float step) {
  float descent = 0.0f;
  for (std::size_t e = 0; e + 1 < table.size(); ++e) {
    const float fall = (table[e] - table[e + 1]) / step;
    if (fall > descent) descent = fall;  // NaN never compares greater
  }
  return std::min(8.0f, std::max(1.25f, 0.9f / std::max(descent, 0.001f)));
}

std::pair<std::vector<float>, float> gamma_levels(float lowest, float highest) {
  // For -8.3 to 2.1 the levels start at -9 and number ceil(11.1 * 4) + 1 = 46, the last being
  // 2.25, so the top is covered. Requiring at least lowest + 0.25 gives two levels even for a
  // single-valued range. The cap of 160 levels spans 39.75 stops.
  const float g0 = std::floor(lowest);
  const std::uint64_t n = std::min<std::uint64_t>(
      num::sat_cast<std::uint64_t>(std::ceil((std::max(highest, lowest + 0.25f) - g0) * 4.0f)) + 1,
      MOST_GAMMAS);
  std::vector<float> gammas(n);
  for (std::uint64_t k = 0; k < n; ++k) gammas[k] = g0 + 0.25f * static_cast<float>(k);
  return {gammas, n > 1 ? gammas[1] - gammas[0] : 1.0f};
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> pyramid_sizes(std::uint64_t w,
                                                                   std::uint64_t h) {
  const auto side = static_cast<float>(std::max(w, h));
  // The depth follows the longer side: 2000 x 1500 gives log2(50), about 5.6, so six halvings down
  // to 32 x 24. At most eight are made.
  long levels = std::lround(std::log2(std::max(side * 0.025f, 2.0f)));
  levels = std::min(levels, 8L);
  if (levels == 0) levels = 1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes{{w, h}};
  long appended = 0;
  // A level with either side under 4 is not halved, so a very small map has one level only and the
  // filter must cope with that.
  while (appended < levels && sizes.back().first >= 4 && sizes.back().second >= 4) {
    const auto [lw, lh] = sizes.back();
    // Halves round up, so an odd side keeps its last column or row: 375 becomes 188.
    sizes.emplace_back(lw - lw / 2, lh - lh / 2);
    ++appended;
  }
  return sizes;
}

// [SECTION] the build

std::expected<ToneMap, GpuError> tone_map(Batch& batch, BatchTextures& textures,
                                          const Texture& frame, std::optional<Texture> stops_plane,
                                          std::span<const float> tone_table, float highlights,
                                          float shadows, float clipping, bool bright_limit,
                                          const ToneMapMasks& masks) {
  auto& ctx = *batch.context;
  const std::uint64_t w = frame.width, h = frame.height;
  const bool amounts = masks.amounts != nullptr;

  // Upper bound for the masks' highlights amounts: the stops the sensor's clipping lies above 1,
  // plus 2.5. Clipping at 4 gives 4.5, and anything under 1 counts as 1.
  const float top = std::max(0.0f, std::log2(std::max(clipping, 1.0f))) + 2.5f;
  const Grid hg =
      make_grid(highlights, amounts, masks.highlights_low, masks.highlights_high, -1.9f, top);
  const Grid sg = make_grid(shadows, amounts, masks.shadows_low, masks.shadows_high, -3.3f, 3.3f);

  // The brightest light present, in stops from middle grey: only the highlights use it.
  float bright = 0.0f;
  // With no positive highlights amount and no spread from the masks, `bright` stays 0, which saves
  // a read-back and the submit it forces. The plane passed in belongs to this function, so it
  // still has to go back to the textures.
  if (!(highlights > 0.0f) && hg.count < 2) {
    if (stops_plane) textures.give_back(std::move(*stops_plane));
  } else {
    Texture plane;
    if (stops_plane) {
      plane = std::move(*stops_plane);
    } else {
      plane = textures.plane(w, h);
      const Binding b[] = {read(frame), write(plane),
                           buffer(params_buffer(ctx, StopsPrm{FLOOR, LOG2_GREY}))};
      run(batch, "max_stops", b, groups16(w), groups16(h));
    }
    // Up to two halvings leave about a sixteenth of the texels to gather: 4000 x 3000 becomes 1000
    // x 750. A plane with a side under 16 is read as it is.
    for (int round = 0; round < 2 && plane.width >= 16 && plane.height >= 16; ++round) {
      Texture down = textures.plane(plane.width - plane.width / 2, plane.height - plane.height / 2);
      const Binding b[] = {read(plane), write(down)};
      run(batch, "pyr_down", b, groups16(down.width), groups16(down.height));
      textures.give_back(std::move(plane));
      plane = std::move(down);
    }
    auto values = sample_plane(batch, plane);
    if (!values) return std::unexpected(values.error());  // the plane is released here
    // The 99.8 % quantile rather than the maximum, so a handful of extreme pixels does not decide
    // how bright the frame counts as.
    bright = quantiles(*values).second;
    textures.give_back(std::move(plane));
  }

  // Each pixel's level, and the samples every statistic below reads.
  Texture level = textures.plane(w, h);
  {
    const Binding b[] = {read(frame), write(level),
                         buffer(params_buffer(ctx, LevelPrm{FLOOR, 0.0f}))};
    run(batch, "tone_level", b, groups16(w), groups16(h));
  }
  auto sampled = sample_plane(batch, level);
  if (!sampled) return std::unexpected(sampled.error());
  const std::vector<float>& samples = *sampled;
  const auto [p_low, p_high] = quantiles(samples);

  const float hl[] = {highlights};
  const float sh[] = {shadows};
  // A first pair of tables at the photo's own amounts, one for the highlights and then one for the
  // shadows. It is needed to measure the average lift, and it can also serve as the final result.
  auto first = raw::tone_tables(hl, sh, bright_limit, highlights, bright, clipping, tone_table);
  if (!first) return std::unexpected(GpuError::Failed);
  const std::uint64_t n = first->count;
  const auto lo = static_cast<float>(first->start);
  const auto step = static_cast<float>(first->step);

  // A frame whose shadows would lift by more than 0.8 stops on average keeps half the excess.
  double sum = 0.0;
  for (const float v : samples) {
    const float f = (v - lo) / step;
    const std::uint64_t i =
        f > 0.0f ? std::min(static_cast<std::uint64_t>(f), n - 1) : 0;  // NaN reads entry 0
    // Adding n skips the highlights' table, so only the shadows' shift is averaged.
    sum += first->values[n + i];
  }
  const float mean =
      static_cast<float>(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
  // The amount is scaled by wanted over measured lift. A mean of 1.2 stops should become 0.8 + 0.2
  // = 1.0, so shadows of 1.2 become 1.0. Zero or negative amounts and means up to 0.8 pass
  // unchanged.
  const float limited =
      shadows > 0.0f && mean > 0.8f ? shadows * (0.8f + 0.5f * (mean - 0.8f)) / mean : shadows;

  std::vector<float> tables;
  // With one table per control, the first pair is reused unless the limit lowered the shadows.
  if (hg.count <= 1 && sg.count <= 1) {
    if (shadows > limited) {
      const float sl[] = {limited};
      auto again = raw::tone_tables(hl, sl, bright_limit, highlights, bright, clipping, tone_table);
      if (!again) return std::unexpected(GpuError::Failed);
      tables = std::move(again->values);
    } else {
      tables = std::move(first->values);
    }
  } else {
    std::vector<float> ha(hg.count), sa(sg.count);
    for (std::uint64_t i = 0; i < hg.count; ++i) ha[i] = hg.amount(i);
    // The tables are built from limited amounts while `sg` keeps the unlimited ones. Lookups
    // therefore still go by the amount asked for and find the reduced shift. With 1.2 limited to
    // 1.0, the table for 0.6 is built at 0.5; amounts of 0 or less are left alone.
    for (std::uint64_t j = 0; j < sg.count; ++j) {
      float a = sg.amount(j);
      if (a == shadows)
        a = limited;
      else if (shadows > limited && a > 0.0f)
        a = a * limited / shadows;
      sa[j] = a;
    }
    auto all = raw::tone_tables(ha, sa, bright_limit, highlights, bright, clipping, tone_table);
    if (!all) return std::unexpected(GpuError::Failed);
    tables = std::move(all->values);
  }

  const std::uint64_t count = hg.count + sg.count;
  // Fixes the length at exactly the tables, since k_of expects the K values to start at n * (ch +
  // cs).
  tables.resize(n * count);
  // table_k returns before push_back runs, so a reallocation cannot pull the storage from under
  // the span it reads.
  for (std::uint64_t t = 0; t < count; ++t)
    tables.push_back(table_k(std::span<const float>(tables).subspan(t * n, n), step));
  for (std::uint64_t i = 0; i < hg.count; ++i) {
    for (std::uint64_t j = 0; j < sg.count; ++j) {
      // Both bounds start at 0, so each range includes no shift at all: sums between -1.2 and -0.1
      // are stored as (-1.2, 0). The sum is what both controls together do to one level.
      float lowest = 0.0f, highest = 0.0f;
      for (std::uint64_t e = 0; e < n; ++e) {
        const float s = tables[i * n + e] + tables[(hg.count + j) * n + e];
        lowest = std::min(lowest, s);
        highest = std::max(highest, s);
      }
      tables.push_back(lowest);
      tables.push_back(highest);
    }
  }

  // The samples' own extremes widen the quantiles, which alone would leave out the outer 0.2 % at
  // each end. With no samples the quantiles' fallback of -8 and 3.6 remains.
  float lowest = p_low, highest = p_high;
  for (const float v : samples) {
    if (std::isnan(v)) continue;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  // The samples can miss the darkest and brightest pixels, so half a stop is added at each end.
  const auto [gammas, spacing] = gamma_levels(lowest - 0.5f, highest + 0.5f);

  ToneMap out;
  out.tables = std::move(tables);
  out.table_buf = params_buffer(ctx, std::span<const float>(out.tables));
  // Kept so that usable_tone_map can refuse the map on another context, where its texture and
  // buffer cannot be read.
  out.context = batch.context;
  out.entries = n;
  out.highlights = hg;
  out.shadows = sg;
  out.table_lo = lo;
  out.table_step = step;
  out.map = std::make_shared<Texture>(tone_map_pyramid(batch, textures, level, out.table_buf, n, lo,
                                                       step, gammas, spacing, hg, sg,
                                                       masks.exposure, masks.amounts));
  textures.give_back(std::move(level));
  return out;
}

// Sizes and buffers are parallel lists, so k must be a valid index of both. The plane comes from
// the textures, and the caller has to give it back.
Texture buf_to_plane(Batch& batch, BatchTextures& textures,
                     std::span<const std::pair<std::uint64_t, std::uint64_t>> sizes,
                     std::span<const std::shared_ptr<hal::Buffer>> buffers, std::size_t k) {
  const auto [w, h] = sizes[k];
  Texture plane = textures.plane(w, h);
  const Binding b[] = {buffer(buffers[k]), write(plane)};
  run(batch, "buf_to_plane", b, groups16(w), groups16(h));
  return plane;
}

namespace {

// The highlights' and shadows' grids of a parameter block, as Grid::floats gives them.
template <class P>
void set_grids(P& p, const Grid& highlights, const Grid& shadows) {
  const auto h = highlights.floats(), s = shadows.floats();
  // The indices follow the order fixed by Grid::floats; a change there has to be repeated here and
  // in the kernels' blocks.
  p.h_at = h[0];
  p.h_under = h[1];
  p.h_over = h[2];
  p.h_below = h[3];
  p.h_count = h[4];
  p.s_at = s[0];
  p.s_under = s[1];
  p.s_over = s[2];
  p.s_below = s[3];
  p.s_count = s[4];
}

}  // namespace

// A local Laplacian filter would need the image remapped about every pixel's own level. Here it is
// remapped only about the γ levels, four per texture, one in each channel. Each remapped image
// becomes a pyramid whose coefficients are summed into one buffer per level, and collapsing those
// sums from coarse to fine gives the filtered level, which tm_pack combines with the input level
// and the reaches.
Texture tone_map_pyramid(Batch& batch, BatchTextures& textures, const Texture& level,
                         const std::shared_ptr<hal::Buffer>& tables, std::uint64_t n, float lo,
                         float step, std::span<const float> gammas, float spacing,
                         const Grid& highlights, const Grid& shadows, const Texture* exposure,
                         const Texture* amounts) {
  auto& ctx = *batch.context;
  const std::uint64_t w = level.width, h = level.height;

  // How far each control's detail reaches, from how much the light varies nearby.
  Texture reach = level_texture(textures, w, h);
  {
    static constexpr TmPlainPrm PRM{.radius = 2.5f,
                                    .range = 0.35f,
                                    .spread_from = 0.06f,
                                    .spread_to = 0.2f,
                                    .highlights_plain = 0.35f,
                                    .highlights_textured = 1.0f,
                                    .shadows_plain = 0.6f,
                                    .shadows_textured = 1.75f};
    const Binding b[] = {read(level), write(reach), buffer(params_buffer(ctx, PRM))};
    run(batch, "tm_plain", b, groups16(w), groups16(h));
  }

  const auto sizes = pyramid_sizes(w, h);
  const std::size_t levels = sizes.size();

  // Reference levels: the light each area is made of.
  std::vector<Texture> modes;
  {
    const auto prm = params_buffer(ctx, PyrModePrm{.range = 0.8f});
    // Each reference level is made from the one before it, so the order matters. `level` itself
    // serves as level 0, which is why level k is found at modes[k - 1].
    for (std::size_t k = 1; k < levels; ++k) {
      Texture m = textures.plane(sizes[k].first, sizes[k].second);
      const Binding b[] = {read(k == 1 ? level : modes.back()), write(m), buffer(prm)};
      run(batch, "pyr_mode", b, groups16(m.width), groups16(m.height));
      modes.push_back(std::move(m));
    }
  }

  // Vulkan hands out buffers with whatever their memory held: the sums start from zeros.
  std::vector<std::shared_ptr<hal::Buffer>> acc;
  for (const auto& [lw, lh] : sizes) {
    const std::vector<float> zeros(std::max<std::uint64_t>(lw * lh, 1), 0.0f);
    acc.push_back(ctx.device->create_buffer_init(std::as_bytes(std::span<const float>(zeros)),
                                                 hal::BUFFER_STORAGE | hal::BUFFER_COPY_SRC));
  }

  // Each binding needs a texture even when the masks give none; the two `given` fields of the
  // block tell the kernel which case it has.
  const auto& holders = ctx.placeholders();
  const Texture& local = exposure ? *exposure : holders.first;
  const Texture& area = amounts ? *amounts : holders.second;
  const float g_first = gammas.front(), g_last = gammas.back();

  for (std::size_t g = 0, at = 0; at < gammas.size(); ++g, at += 4) {
    std::array<float, 4> four{};
    const float fill[] = {4.0f, 6.0f, 8.0f};
    // The last group is filled up with γ beyond the real ones. With 46 levels it holds two, and
    // the other channels get g_last plus 6 and 8 spacings. The first channel is real in each
    // group, so c - 1 cannot go below 0.
    for (std::size_t c = 0; c < 4; ++c)
      four[c] = at + c < gammas.size() ? gammas[at + c] : g_last + fill[c - 1] * spacing;

    LlfRemap4Prm prm{.gamma = four,
                     .lo = lo,
                     .step = step,
                     .n = static_cast<float>(n),
                     .exposure_given = exposure ? 1.0f : 0.0f,
                     .amounts_given = amounts ? 1.0f : 0.0f};
    set_grids(prm, highlights, shadows);

    std::vector<Texture> remapped;
    remapped.push_back(level_texture(textures, w, h));
    {
      const Binding b[] = {read(level),    write(remapped[0]), buffer(params_buffer(ctx, prm)),
                           buffer(tables), read(reach),        read(local),
                           read(area)};
      run(batch, "llf_remap4", b, groups16(w), groups16(h));
    }
    // The whole pyramid is recorded before any accumulation, because level k of the output needs
    // levels k and k + 1.
    for (std::size_t k = 1; k < levels; ++k) {
      Texture t = level_texture(textures, sizes[k].first, sizes[k].second);
      const Binding b[] = {read(remapped[k - 1]), write(t)};
      run(batch, "pyr_down4", b, groups16(t.width), groups16(t.height));
      remapped.push_back(std::move(t));
    }
    for (std::size_t k = 0; k < levels; ++k) {
      // The coarsest level has nothing below it to subtract. `residual` marks it, and its own
      // texture fills the binding of the missing coarser one.
      const bool last = k + 1 == levels;
      const LlfAcc4Prm acc_prm{.gamma = four,
                               .spacing = spacing,
                               .gamma_lo = g_first,
                               .gamma_hi = g_last,
                               .residual = last ? 1.0f : 0.0f};
      const Binding b[] = {read(k == 0 ? level : modes[k - 1]), read(remapped[k]),
                           read(last ? remapped[k] : remapped[k + 1]), buffer(acc[k]),
                           buffer(params_buffer(ctx, acc_prm))};
      run(batch, "llf_acc4", b, groups16(sizes[k].first), groups16(sizes[k].second));
    }
    // Returned for each group so that the next one can reuse the same textures instead of holding
    // a further pyramid in memory.
    for (auto& t : remapped) textures.give_back(std::move(t));
    // Let the GPU start on the recorded groups while the next ones are recorded.
    if (g % 2 == 1) batch.submit();
  }

  // Collapse the output pyramid.
  Texture result = buf_to_plane(batch, textures, sizes, acc, levels - 1);
  // Counts down from the second coarsest level to 0 without an unsigned wrap. With a single level
  // the body does not run and the coarsest sum is already the result.
  for (std::size_t k = levels - 1; k-- > 0;) {
    Texture plus = buf_to_plane(batch, textures, sizes, acc, k);
    Texture up = textures.plane(sizes[k].first, sizes[k].second);
    const Binding b[] = {read(result), read(plus), write(up),
                         buffer(params_buffer(ctx, PyrUpPrm{.add = 1.0f}))};
    run(batch, "pyr_up", b, groups16(up.width), groups16(up.height));
    textures.give_back(std::move(plus));
    textures.give_back(std::move(result));
    result = std::move(up);
  }
  for (auto& m : modes) textures.give_back(std::move(m));

  Texture map = level_texture(textures, w, h);
  {
    // The reaches from the first pass are read again here, so `reach` can go back to the textures
    // only after this pass.
    const Binding b[] = {read(level), read(result), write(map), read(reach)};
    run(batch, "tm_pack", b, groups16(w), groups16(h));
  }
  textures.give_back(std::move(result));
  textures.give_back(std::move(reach));
  return map;
}

// [SECTION] the apply step

LocalApplyPrm local_apply_params(const ToneMap* map, float headroom, float x0, float y0,
                                 float frame_w, float frame_h, bool exposure, bool amounts) {
  LocalApplyPrm p{.x0 = x0,
                  .y0 = y0,
                  .frame_w = frame_w,
                  .frame_h = frame_h,
                  .level_floor = FLOOR,
                  .headroom = headroom,
                  .exposure_given = exposure ? 1.0f : 0.0f};
  const Grid none;
  const Grid& hg = map ? map->highlights : none;
  const Grid& sg = map ? map->shadows : none;
  if (map) {
    p.map_given = 1.0f;
    p.lo = map->table_lo;
    p.step = map->table_step;
    p.n = static_cast<float>(map->entries);
  } else {
    // Without a map the grids are the defaults and the layout is a single entry with step 1, which
    // keeps a division by the step defined.
    p.lo = 0.0f;
    p.step = 1.0f;
    p.n = 1.0f;
  }
  // The masks' amounts choose between tables, so they matter only if a control has two or more.
  // With one table each, the plane is left unbound and the kernel's shorter path is taken.
  p.amounts_used = amounts && (hg.count >= 2 || sg.count >= 2) ? 1.0f : 0.0f;
  set_grids(p, hg, sg);
  return p;
}

const ToneMap* usable_tone_map(const Batch& batch, const ToneMap* map) {
  // A map made on another device cannot be read here: the step keeps only its near-white fade.
  return map && map->context == batch.context && map->map ? map : nullptr;
}

Texture local_apply(Batch& batch, BatchTextures& textures, const Texture& image, const ToneMap* map,
                    float headroom, const Texture* exposure, const Texture* amounts) {
  auto& ctx = *batch.context;
  // Done before anything reads `map`, so the parameters, the bindings and the switches all agree
  // on whether there is one.
  map = usable_tone_map(batch, map);
  const auto prm = local_apply_params(
      map, headroom, static_cast<float>(textures.left), static_cast<float>(textures.top),
      static_cast<float>(textures.whole_width), static_cast<float>(textures.whole_height),
      exposure != nullptr, amounts != nullptr);
  // Contents of the table binding when there is no map, in keeping with n = 1: a zero shift for
  // each control and a K of 1 for each.
  static constexpr float UNREAD[] = {0.0f, 0.0f, 1.0f, 1.0f};
  const auto& holders = ctx.placeholders();
  // The output has the textures' frame size while the dispatch below covers the image's, so the
  // two sizes must match.
  Texture dst = textures.frame_texture(Format::Rgba32Float);
  // `amounts` is dereferenced only when amounts_used is set, which local_apply_params does only
  // for a plane that was given.
  const Binding b[] = {
      read(image),
      read(map ? *map->map : holders.first),
      write(dst),
      buffer(params_buffer(ctx, prm)),
      buffer(map ? map->table_buf : params_buffer(ctx, std::span<const float>(UNREAD))),
      read(exposure ? *exposure : holders.second),
      read(prm.amounts_used > 0.5f ? *amounts : holders.first)};
  // Derived from the same block the kernel receives, so the pipeline variant and the fields cannot
  // disagree.
  const std::array<std::int32_t, 1> switches = {local_switches(prm)};
  run(batch, "local_apply", b, groups16(image.width), groups16(image.height), switches);
  return dst;
}

}  // namespace gpu::develop

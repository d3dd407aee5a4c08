#include "brush/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "brush/loop.hpp"
#include "job.hpp"
#include "num.hpp"

namespace brush {

namespace {

constexpr float EPS = 0.000001f;

// Grids of fewer cells than this are worked on the calling thread, as the dab loop's tiles
// are: a stroke runs on the interface thread, whose frame must not wait for the pool, and a
// grid of a brush up to 126 px is a few tens of microseconds of work.
constexpr std::uint64_t PAR_GRID_CELLS = 16'384;

template <class F>
void grid_rows(std::uint64_t n, F&& f) {
  if (n * n < PAR_GRID_CELLS) {
    for (std::uint64_t j = 0; j < n; ++j) f(j);
    return;
  }
  job::parallel_for(n, [&](std::size_t j) { f(j); });
}

Cell source_cell(const raster::Rgba16Raster& s, std::uint64_t x, std::uint64_t y) {
  if (x >= s.width() || y >= s.height()) return {0.0f, 0.0f, 0.0f, 0.0f};
  const raster::Rgba16 v = s.get(x, y);
  return {num::widen16(v[0]), num::widen16(v[1]), num::widen16(v[2]), num::widen16(v[3])};
}

// The integer coordinate p whose cell floor(p + 0.5 - c + h) is `i`, or -1 when there is none
// (float rounding may put the first guess one off).
std::int64_t pixel_of_cell(std::uint64_t i, float c, std::uint64_t h) {
  const float hf = static_cast<float>(h);
  const float guess = std::ceil(static_cast<float>(i) - 0.5f + c - hf);
  if (!std::isfinite(guess)) return -1;
  for (float p : {guess, guess - 1.0f, guess + 1.0f}) {
    if (p < 0.0f) continue;
    if (std::floor(p + 0.5f - c + hf) == static_cast<float>(i)) return static_cast<std::int64_t>(p);
  }
  return -1;
}

}  // namespace

MixerState mixer_stroke_state(float size, float wet, float load, float mix,
                              std::optional<color::Rgb> loaded) {
  MixerState s;
  // Only the top is clamped: NaN and sizes <= 0 must still give the smallest grid (side 2).
  const float capped = size > MIXER_MAX_SIZE ? MIXER_MAX_SIZE : size;
  s.side = num::sat_cast<std::uint64_t>(std::ceil(capped)) + 2;
  s.grid.assign(s.side * s.side, Cell{0.0f, 0.0f, 0.0f, 0.0f});
  s.loaded = loaded;
  s.wet = wet;
  s.load = load;
  s.mix = mix;
  s.amount = 1.0f;
  s.started = false;
  return s;
}

void mixer_dab(MixerState& st, raster::Rgba16Raster& layer, const raster::Rgba16Raster& source,
               const raster::MaskRaster* selection, const Params& p, Point c) {
  const std::uint64_t n = st.side;
  if (n == 0 || st.grid.size() != n * n) return;
  const std::uint64_t h = n / 2;
  const float hf = static_cast<float>(h);

  // 1. The first dab fills the grid with the loaded colour or what lies under the brush.
  if (!st.started) {
    st.started = true;
    if (st.loaded) {
      const color::Rgb& L = *st.loaded;
      std::fill(st.grid.begin(), st.grid.end(), Cell{L[0], L[1], L[2], 1.0f});
    } else if (source.width() > 0 && source.height() > 0) {
      const float wmax = static_cast<float>(source.width() - 1);
      const float hmax = static_cast<float>(source.height() - 1);
      for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t i = 0; i < n; ++i) {
          const float fx = std::clamp(std::floor(static_cast<float>(i) + c.x - hf), 0.0f, wmax);
          const float fy = std::clamp(std::floor(static_cast<float>(j) + c.y - hf), 0.0f, hmax);
          st.grid[j * n + i] = source_cell(source, num::sat_cast<std::uint64_t>(fx),
                                           num::sat_cast<std::uint64_t>(fy));
        }
    }
  }

  // 2. The reservoir's share of the paint.
  const float Q = st.loaded ? st.amount * (1.0f - st.mix) : 0.0f;
  const color::Rgb r = st.loaded ? *st.loaded : color::Rgb{0.0f, 0.0f, 0.0f};
  const float P = st.loaded ? 1.0f : 0.0f;

  // 3., 4. Pickup (from the source as it is before this dab's deposit) and 5. deposit (from
  // the grid as it was before this dab's pickup).
  const raster::Rect rect = dab_rect(p.size, c, layer.width(), layer.height());
  if (!rect.empty()) {
    const detail::Falloff fall(p, p.flow, c);
    const bool same =
        selection && selection->width() == layer.width() && selection->height() == layer.height();
    std::vector<std::int64_t> col(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::int64_t x = pixel_of_cell(i, c.x, h);
      col[i] = (x >= 0 && static_cast<std::uint64_t>(x) >= rect.x0 &&
                static_cast<std::uint64_t>(x) < rect.x1)
                   ? x
                   : -1;
    }
    const float wet = st.wet;
    // A cell's pickup reads only that cell and the source, so it may work in place.
    const auto pickup = [&](std::vector<Cell>& grid) {
      grid_rows(n, [&](std::uint64_t j) {
        const std::int64_t yi = pixel_of_cell(j, c.y, h);
        if (yi < 0) return;
        const auto y = static_cast<std::uint64_t>(yi);
        if (y < rect.y0 || y >= rect.y1) return;
        for (std::uint64_t i = 0; i < n; ++i) {
          if (col[i] < 0) continue;
          const auto x = static_cast<std::uint64_t>(col[i]);
          float k = fall.at(x, y);
          if (!(k > 0.0f)) continue;
          if (selection)
            k *= num::widen16(detail::selection_at(*selection, same, layer.slot_of(x, y), x, y));
          if (!(k > 0.0f)) continue;
          const float s = std::clamp(std::min(k, 1.0f) * wet, 0.0f, 1.0f);
          const Cell src = source_cell(source, x, y);
          Cell& cell = grid[j * n + i];
          const float ao = cell[3];
          const float a2 = ao + (src[3] - ao) * s;
          if (!(a2 > EPS)) {
            cell = {0.0f, 0.0f, 0.0f, 0.0f};
            continue;
          }
          const float inv = 1.0f / a2;
          for (int ch = 0; ch < 3; ++ch)
            cell[ch] = (cell[ch] * ao * (1.0f - s) + src[ch] * src[3] * s) * inv;
          cell[3] = a2;
        }
      });
    };

    const float q = std::clamp(Q, 0.0f, 1.0f);
    const auto nmax = static_cast<float>(n - 1);
    // The cell of each column and row of the rectangle, worked out once per dab.
    std::vector<std::uint32_t> cell_x(rect.x1 - rect.x0), cell_y(rect.y1 - rect.y0);
    const auto cell_of = [&](std::uint64_t v, float cv) {
      const float f = std::clamp(std::floor(static_cast<float>(v) + 0.5f - cv + hf), 0.0f, nmax);
      return static_cast<std::uint32_t>(num::sat_cast<std::uint64_t>(f));
    };
    for (std::uint64_t x = rect.x0; x < rect.x1; ++x) cell_x[x - rect.x0] = cell_of(x, c.x);
    for (std::uint64_t y = rect.y0; y < rect.y1; ++y) cell_y[y - rect.y0] = cell_of(y, c.y);
    const auto deposit = [&](const std::vector<Cell>& g) {
      detail::run_dab(layer, p, p.flow, selection, c,
                      [&](raster::Rgba16& px, float k, std::uint64_t x, std::uint64_t y) {
                        const Cell& cell =
                            g[std::uint64_t{cell_y[y - rect.y0]} * n + cell_x[x - rect.x0]];
                        const float O = cell[3];
                        const float R = O + (P - O) * q;
                        if (!(R > EPS)) return;
                        const float inv = 1.0f / R;
                        color::Rgb paint;
                        for (int ch = 0; ch < 3; ++ch)
                          paint[ch] = (r[ch] * P * Q + cell[ch] * O * (1.0f - Q)) * inv;
                        const float S = k * R;
                        if (!(S > 0.0f)) return;
                        px = detail::paint_over(px, S, paint);
                      });
    };

    if (&source == &layer) {
      // The deposit would change what the pickup reads: pick up into a copy first.
      st.scratch = st.grid;
      pickup(st.scratch);
      deposit(st.grid);
      // 6. The picked-up grid becomes the grid.
      std::swap(st.grid, st.scratch);
    } else {
      // A separate source (tiles shared with the layer are copied before the layer writes
      // them) is the same before and after the deposit, so the grid needs no copy.
      deposit(st.grid);
      pickup(st.grid);
    }
  }

  // 7. Half a 3 x 3 blur of the paint, weighted by alpha, edges repeated.
  if (n > 2) {
    st.scratch.resize(n * n);
    st.scratch2.resize(n * n);
    const auto at = [n](std::int64_t v) {
      return static_cast<std::uint64_t>(
          std::clamp<std::int64_t>(v, 0, static_cast<std::int64_t>(n) - 1));
    };
    grid_rows(n, [&](std::uint64_t j) {
      for (std::uint64_t i = 0; i < n; ++i) {
        Cell sum{0.0f, 0.0f, 0.0f, 0.0f};
        for (std::int64_t d = -1; d <= 1; ++d) {
          const Cell& cell = st.grid[j * n + at(static_cast<std::int64_t>(i) + d)];
          for (int ch = 0; ch < 3; ++ch) sum[ch] += cell[ch] * cell[3];
          sum[3] += cell[3];
        }
        st.scratch[j * n + i] = sum;
      }
    });
    grid_rows(n, [&](std::uint64_t j) {
      for (std::uint64_t i = 0; i < n; ++i) {
        Cell sum{0.0f, 0.0f, 0.0f, 0.0f};
        for (std::int64_t d = -1; d <= 1; ++d) {
          const Cell& row = st.scratch[at(static_cast<std::int64_t>(j) + d) * n + i];
          for (int ch = 0; ch < 4; ++ch) sum[ch] += row[ch];
        }
        const float A = sum[3];
        Cell blur{0.0f, 0.0f, 0.0f, 0.0f};
        if (A > EPS) blur = {sum[0] / A, sum[1] / A, sum[2] / A, A / 9.0f};
        const Cell& o = st.grid[j * n + i];
        const float a2 = o[3] + 0.5f * (blur[3] - o[3]);
        Cell out{0.0f, 0.0f, 0.0f, 0.0f};
        if (a2 > EPS) {
          for (int ch = 0; ch < 3; ++ch)
            out[ch] = (blur[ch] * blur[3] * 0.5f + o[ch] * o[3] * 0.5f) / a2;
          out[3] = a2;
        }
        st.scratch2[j * n + i] = out;
      }
    });
    std::swap(st.grid, st.scratch2);
  }

  // 8. The reservoir runs out unless the load keeps it full.
  st.amount *= 1.0f - 0.08f * (1.0f - st.load);
}

}  // namespace brush

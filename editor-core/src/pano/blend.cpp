/*
 * Joins overlapping photos into one canvas by blending them band by band. A coarse label map first
 * gives each canvas cell one owning photo; `blend` then warps the photos one after another, splits
 * each into detail bands and adds them, weighted by its blurred ownership, into a pyramid shared
 * by the photos. After the last photo the sums are divided by their weights and folded from coarse
 * to fine into the final pixels. The labels are indices into the photo list, so `label_map` and
 * `blend` must get the same photos in the same order, with the same frame and canvas size.
 * `auto_crop` works separately, on a grid of filled cells.
 */
#include "pano/blend.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "job.hpp"
#include "num.hpp"

namespace pano::blend {

namespace {

// The five weights sum to 1, so a flat area keeps its value through a reduction, also at the
// borders where a tap index is repeated.
constexpr std::array<float, 5> K{0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
constexpr double HALF_PI = 1.5707963267948966;
// Rays at or behind the photo's plane are dropped at this depth, before the division by z.
constexpr double MIN_DEPTH = 1e-9;
// A blurred weight at or below this counts as no data; dividing by it would blow up rounding
// noise.
constexpr float MIN_WEIGHT = 1e-6f;
// Rows per task: enough work to outweigh the scheduling, small enough to spread a window.
constexpr std::size_t ROW_GRAIN = 4;

std::array<float, 65536> make_half_table() {
  std::array<float, 65536> t{};
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const std::uint32_t sign = (h >> 15) & 1u;
    const std::uint32_t e = (h >> 10) & 0x1Fu;
    const std::uint32_t m = h & 0x3FFu;
    float v;
    if (e == 0) {
      // Exponent 0 has no implicit leading 1: the value is m * 2^-24, so h = 1 gives 2^-24 and h =
      // 0 gives zero.
      v = std::ldexp(static_cast<float>(m), -24);
    } else if (e == 31) {
      // The mantissa bits move to the top of the single-precision mantissa; being non-zero, they
      // keep the value a NaN.
      v = m == 0 ? std::numeric_limits<float>::infinity()
                 : std::bit_cast<float>(0x7F800000u | (m << 13));
    } else {
      // For 0x3E00, e is 15 and m is 512, which gives (1 + 0.5) * 2^0 = 1.5.
      v = std::ldexp(1.0f + static_cast<float>(m) / 1024.0f, static_cast<int>(e) - 15);
    }
    t[h] = sign ? -v : v;
  }
  return t;
}

// Built on the first call; the language makes that initialisation happen once even when several
// threads arrive together. Loops fetch the reference beforehand, so they do not pay for the
// initialisation check per pixel.
const std::array<float, 65536>& half_table() {
  static const std::array<float, 65536> table = make_half_table();
  return table;
}

// Halves and rounds up, so 5 gives 3 and 1 stays 1. Buffer sizes and tap tables both rely on this
// same rounding.
std::uint64_t half_up(std::uint64_t n) {
  return (n + 1) / 2;
}

// V = R * D.
Ray rotate(const Mat3& r, const Ray& d) {
  return {r[0] * d.x + r[1] * d.y + r[2] * d.z, r[3] * d.x + r[4] * d.y + r[5] * d.z,
          r[6] * d.x + r[7] * d.y + r[8] * d.z};
}

// The photo point a world ray hits, when in front of the photo and inside it.
struct PhotoPoint {
  double x, y;
};
// Rotates the ray into the photo's frame and divides by depth. Pixel centres lie at whole numbers,
// so the accepted range runs half a pixel past the first and last centre. The comparisons are
// written negated so that a NaN coordinate is refused too.
std::optional<PhotoPoint> photo_point(const PlacedPhoto& p, double focal, const Ray& d) {
  const Ray v = rotate(p.camera.rotation, d);
  if (!(v.z > MIN_DEPTH)) return std::nullopt;
  const double px = focal * (v.x / v.z) + p.camera.cx;
  const double py = focal * (v.y / v.z) + p.camera.cy;
  if (!(px >= -0.5 && px <= static_cast<double>(p.width) - 0.5 && py >= -0.5 &&
        py <= static_cast<double>(p.height) - 0.5))
    return std::nullopt;
  return PhotoPoint{px, py};
}

// Whether the photo's pixel nearest to a point inside it has a channel at its white level.
bool clipped_at(const PlacedPhoto& p, const PhotoPoint& pt) {
  // An infinite or NaN clip level switches the test off, and a photo without pixels counts as
  // unclipped, so labels can be worked out from geometry alone.
  if (!(p.clip < std::numeric_limits<float>::infinity()) || p.pixels.empty()) return false;
  // The accepted range reaches half a pixel outside the centres: -0.5 rounds to -1 and must be
  // raised to 0 before the unsigned cast, and width - 0.5 rounds to width, which is one too far.
  const auto x = std::min(static_cast<std::uint64_t>(std::max(std::round(pt.x), 0.0)), p.width - 1);
  const auto y =
      std::min(static_cast<std::uint64_t>(std::max(std::round(pt.y), 0.0)), p.height - 1);
  const std::size_t at = static_cast<std::size_t>((y * p.width + x) * 3);
  if (at + 2 >= p.pixels.size()) return false;
  const auto& half = half_table();
  return half[p.pixels[at]] >= p.clip || half[p.pixels[at + 1]] >= p.clip ||
         half[p.pixels[at + 2]] >= p.clip;
}

// Per-column part of the canvas rays of a window: for the sphere and the cylinder sin u and
// cos u, for the plane u itself. Computed once per window instead of once per pixel; the values
// are the same either way.
struct ColumnRays {
  std::vector<double> a, b;
};
ColumnRays column_rays(const CanvasFrame& f, std::uint64_t x0, std::uint64_t w) {
  ColumnRays c;
  c.a.resize(w);
  c.b.resize(w);
  for (std::uint64_t j = 0; j < w; ++j) {
    const double u = (static_cast<double>(x0 + j) + f.min_x) / f.focal;
    if (f.projection == Projection::Spherical || f.projection == Projection::Cylindrical) {
      c.a[j] = std::sin(u);
      c.b[j] = std::cos(u);
    } else {
      // `b` stays 0 here; the plane's rays use a constant 1 for z instead.
      c.a[j] = u;
    }
  }
  return c;
}

// Taps of a 5-tap reduction along one axis: for output i the five input indices.
std::vector<std::array<std::uint64_t, 5>> reduce_taps(std::uint64_t n) {
  std::vector<std::array<std::uint64_t, 5>> taps(half_up(n));
  for (std::uint64_t i = 0; i < taps.size(); ++i)
    for (std::uint64_t k = 0; k < 5; ++k) {
      // Output i is centred on input 2i, and indices past an end repeat the border sample. For n =
      // 5, output 0 reads 0,0,0,1,2 and output 2 reads 2,3,4,4,4. The arithmetic is signed because
      // the first indices are negative.
      const std::int64_t at = static_cast<std::int64_t>(2 * i + k) - 2;
      taps[i][k] = static_cast<std::uint64_t>(
          std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(n) - 1));
    }
  return taps;
}

// Horizontal pass of channels C; `weight` (when given) multiplies each input pixel first.
template <std::size_t C>
std::vector<float> reduce_rows(std::span<const float> in, const float* weight, std::uint64_t w,
                               std::uint64_t h) {
  // With a weight the result is the blurred product of weight and colour, not a colour: the caller
  // still has to divide by the equally blurred weight.
  const std::uint64_t ow = half_up(w);
  const auto taps = reduce_taps(w);
  std::vector<float> out(ow * h * C);
  // Tasks write separate output rows and share the input read-only, so no locking is needed.
  job::parallel_ranges(h, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const float* row = in.data() + y * w * C;
      const float* wrow = weight ? weight + y * w : nullptr;
      float* o = out.data() + y * ow * C;
      for (std::uint64_t x = 0; x < ow; ++x) {
        const auto& t = taps[x];
        for (std::size_t c = 0; c < C; ++c) {
          float s = 0.0f;
          for (std::size_t k = 0; k < 5; ++k) {
            const float v = row[t[k] * C + c];
            s += wrow ? K[k] * (wrow[t[k]] * v) : K[k] * v;
          }
          o[x * C + c] = s;
        }
      }
    }
  });
  return out;
}

// Vertical pass of channels C over a plane w wide.
template <std::size_t C>
std::vector<float> reduce_cols(std::span<const float> in, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t oh = half_up(h);
  const auto taps = reduce_taps(h);
  std::vector<float> out(w * oh * C);
  // The vertical filter never mixes channels, so a row is treated as one flat run of w * C floats.
  const std::uint64_t stride = w * C;
  job::parallel_ranges(oh, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      const auto& t = taps[y];
      const float* r0 = in.data() + t[0] * stride;
      const float* r1 = in.data() + t[1] * stride;
      const float* r2 = in.data() + t[2] * stride;
      const float* r3 = in.data() + t[3] * stride;
      const float* r4 = in.data() + t[4] * stride;
      float* o = out.data() + y * stride;
      for (std::uint64_t i = 0; i < stride; ++i)
        o[i] = K[0] * r0[i] + K[1] * r1[i] + K[2] * r2[i] + K[3] * r3[i] + K[4] * r4[i];
    }
  });
  return out;
}

// Bilinear source positions of a target axis of n from a source axis of sn.
struct Lerp {
  std::uint64_t i0, i1;
  float f;
};
// The source axis needs at least one sample, as sn - 1 is unsigned.
std::vector<Lerp> expand_axis(std::uint64_t sn, std::uint64_t n) {
  std::vector<Lerp> out(n);
  const float top = static_cast<float>(sn - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Target i reads source position i / 2 - 0.25, limited to the axis: targets 0, 1, 2, 3 read 0,
    // 0.25, 0.75 and 1.25.
    const float s = std::clamp((static_cast<float>(i) + 0.5f) * 0.5f - 0.5f, 0.0f, top);
    const float fl = std::floor(s);
    const auto i0 = static_cast<std::uint64_t>(fl);
    // At the far end both indices name the last sample, so the interpolation never reads past the
    // source.
    out[i] = {i0, std::min(i0 + 1, sn - 1), s - fl};
  }
  return out;
}

// The expanded colour of target pixel (x, y).
struct Expander {
  // A view, not a copy: the source must outlive the expander and keep its buffer while `at` is in
  // use.
  std::span<const float> src;
  std::uint64_t sw;
  std::vector<Lerp> xs, ys;

  Expander(std::span<const float> s, std::uint64_t w, std::uint64_t h, std::uint64_t tw,
           std::uint64_t th)
      : src(s), sw(w), xs(expand_axis(w, tw)), ys(expand_axis(h, th)) {}

  void at(std::uint64_t x, std::uint64_t y, float out[3]) const {
    const Lerp& lx = xs[x];
    const Lerp& ly = ys[y];
    const float* a = src.data() + (ly.i0 * sw + lx.i0) * 3;
    const float* b = src.data() + (ly.i0 * sw + lx.i1) * 3;
    const float* c = src.data() + (ly.i1 * sw + lx.i0) * 3;
    const float* d = src.data() + (ly.i1 * sw + lx.i1) * 3;
    const float w00 = (1.0f - ly.f) * (1.0f - lx.f), w01 = (1.0f - ly.f) * lx.f;
    const float w10 = ly.f * (1.0f - lx.f), w11 = ly.f * lx.f;
    for (int k = 0; k < 3; ++k) out[k] = w00 * a[k] + w01 * b[k] + w10 * c[k] + w11 * d[k];
  }
};

// While photos are being added, `colour` holds weighted sums and `weight` the sum of the weights;
// `colour` becomes a real colour after the division that follows the last photo.
struct Level {
  std::uint64_t w = 0, h = 0;
  std::vector<float> colour, weight;
};

}  // namespace

float half_to_float(std::uint16_t bits) {
  return half_table()[bits];
}

// Turns a canvas position into a world direction. The cylinder and plane rays are not of unit
// length, which is fine because `photo_point` and `project` depend on direction and not on length.
std::optional<Ray> canvas_ray(const CanvasFrame& f, double x, double y) {
  const double u = (x + f.min_x) / f.focal;
  const double v = (y + f.min_y) / f.focal;
  switch (f.projection) {
    case Projection::Spherical:
      // More than a quarter turn up or down passes the pole, where the sphere has no further
      // directions.
      if (std::abs(v) > HALF_PI) return std::nullopt;
      return Ray{std::sin(u) * std::cos(v), std::sin(v), std::cos(u) * std::cos(v)};
    case Projection::Cylindrical:
      return Ray{std::sin(u), v, std::cos(u)};
    default:
      return Ray{u, v, 1.0};
  }
}

// The reverse of `canvas_ray`, with s as the focal length, except that the frame's min_x and min_y
// are not subtracted; the caller does that.
std::optional<std::pair<double, double>> project(const Ray& d, double s, Projection projection) {
  switch (projection) {
    case Projection::Spherical: {
      const double n2 = d.x * d.x + d.y * d.y + d.z * d.z;
      if (!(n2 > 0.0)) return std::nullopt;
      const double n = std::sqrt(n2);
      // Rounding can push d.y / n slightly beyond 1, where asin would return NaN; hence the clamp.
      return std::pair{s * std::atan2(d.x, d.z), s * std::asin(std::clamp(d.y / n, -1.0, 1.0))};
    }
    case Projection::Cylindrical: {
      const double r = std::sqrt(d.x * d.x + d.z * d.z);
      // A ray along the cylinder's axis never meets its wall, and the division by r would have no
      // meaning.
      if (!(r > 1e-9)) return std::nullopt;
      return std::pair{s * std::atan2(d.x, d.z), s * d.y / r};
    }
    default:
      if (!(d.z > 1e-6)) return std::nullopt;
      return std::pair{s * d.x / d.z, s * d.y / d.z};
  }
}

LabelMap label_map(const CanvasFrame& frame, std::span<const PlacedPhoto> photos, double focal,
                   std::uint64_t width, std::uint64_t height) {
  LabelMap map;
  // Rounded up, so a partial cell at the right or bottom edge still gets a label.
  map.cols = (width + LABEL_CELL - 1) / LABEL_CELL;
  map.rows = (height + LABEL_CELL - 1) / LABEL_CELL;
  map.labels.assign(map.cols * map.rows, NO_LABEL);
  // Index 255 means "none": later photos cannot own a cell.
  const std::size_t owners = std::min<std::size_t>(photos.size(), NO_LABEL);
  job::parallel_ranges(map.rows, 1, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r)
      for (std::uint64_t c = 0; c < map.cols; ++c) {
        // One ray through the centre decides for the whole cell.
        const auto d = canvas_ray(frame, static_cast<double>(LABEL_CELL * c + LABEL_CELL / 2),
                                  static_cast<double>(LABEL_CELL * r + LABEL_CELL / 2));
        if (!d) continue;
        // Two contests: photos that saw the cell's centre unclipped, and all photos. A brighter
        // exposure's blown sky, scaled down by its gain, would show grey-white where a darker
        // photo has the real sky, so a clipped photo owns a cell only when every photo covering
        // it is clipped there.
        double best = -1.0, best_clean = -1.0;
        std::uint8_t label = NO_LABEL, label_clean = NO_LABEL;
        for (std::size_t i = 0; i < owners; ++i) {
          const PlacedPhoto& p = photos[i];
          const auto pt = photo_point(p, focal, *d);
          if (!pt) continue;
          // The score is 1 at the photo's principal point and falls towards 0 at its edges. With a
          // width of 400 and cx = 200, a point at x = 300 on the vertical centre scores 1 - 100 /
          // 200 = 0.5. The floor of 0 stays above the starting value of -1, so a photo that just
          // touches the cell can still own it.
          const double score = std::max(
              0.0, (1.0 - std::abs(pt->x - p.camera.cx) / (static_cast<double>(p.width) / 2)) *
                       (1.0 - std::abs(pt->y - p.camera.cy) / (static_cast<double>(p.height) / 2)));
          // Must come before `best` is raised. The strict comparison leaves a tie with the earlier
          // photo.
          if (score > best) label = static_cast<std::uint8_t>(i);
          best = std::max(best, score);
          if (!clipped_at(p, *pt)) {
            if (score > best_clean) label_clean = static_cast<std::uint8_t>(i);
            best_clean = std::max(best_clean, score);
          }
        }
        map.labels[r * map.cols + c] = label_clean != NO_LABEL ? label_clean : label;
      }
  });
  return map;
}

std::optional<Window> photo_window(const CanvasFrame& frame, const PlacedPhoto& p, double focal,
                                   std::uint64_t levels, std::uint64_t width,
                                   std::uint64_t height) {
  const Mat3& r = p.camera.rotation;
  const double pw = static_cast<double>(p.width), ph = static_cast<double>(p.height);
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -lo_x, hi_y = -lo_x;
  // Sends a point of the photo's border back to the canvas and widens the bounds by it. Points
  // without a projection are skipped, and the NaN-ignoring minimum and maximum keep one bad
  // coordinate from spoiling the bounds.
  auto add = [&](double px, double py) {
    const double a = (px - p.camera.cx) / focal, b = (py - p.camera.cy) / focal;
    // D = R transposed * (a, b, 1).
    const Ray d{r[0] * a + r[3] * b + r[6], r[1] * a + r[4] * b + r[7], r[2] * a + r[5] * b + r[8]};
    const auto uv = project(d, frame.focal, frame.projection);
    if (!uv) return;
    const double x = uv->first - frame.min_x, y = uv->second - frame.min_y;
    lo_x = num::fmin_nan(lo_x, x);
    hi_x = num::fmax_nan(hi_x, x);
    lo_y = num::fmin_nan(lo_y, y);
    hi_y = num::fmax_nan(hi_y, y);
  };
  // Walks the four edges in 65 steps rather than taking just the corners, since straight photo
  // edges become curves on the sphere and the cylinder.
  for (int k = 0; k <= 64; ++k) {
    const double t = k / 64.0;
    add(t * pw, 0.0);
    add(t * pw, ph);
    add(0.0, t * ph);
    add(pw, t * ph);
  }
  // Still infinite when no border point could be projected.
  if (!std::isfinite(lo_x)) return std::nullopt;
  // Window and padded canvas are aligned to 2^levels, so that sizes and offsets halve without
  // remainder at every level and the window's pixels meet the canvas's pixels exactly.
  const std::uint64_t unit = std::uint64_t{1} << levels;
  const std::uint64_t wr = (width + unit - 1) / unit * unit;
  const std::uint64_t hr = (height + unit - 1) / unit * unit;
  // A margin of two coarsest-level pixels on each side, giving the blur room around the photo.
  // With levels = 3 the unit is 8 and the margin 16: a left bound of 37.2 becomes 21.2 and is
  // aligned down to 16.
  const double m = static_cast<double>(std::uint64_t{1} << (levels + 1));
  auto down = [&](double v) {
    return num::sat_cast<std::uint64_t>(std::max(v - m, 0.0)) / unit * unit;
  };
  // Rounding up after limiting to the (aligned) canvas gives the same as limiting afterwards,
  // without overflowing near the top of the range.
  auto up = [&](double v, std::uint64_t limit) {
    const std::uint64_t e = std::min(num::sat_cast<std::uint64_t>(std::max(v + m, 0.0)), limit);
    return (e + unit - 1) / unit * unit;
  };
  Window win;
  win.x0 = down(lo_x);
  win.y0 = down(lo_y);
  const std::uint64_t x1 = up(hi_x, wr), y1 = up(hi_y, hr);
  // The start is not limited to the canvas, so a photo beyond it ends up here; without this test
  // the unsigned subtractions below would wrap.
  if (x1 <= win.x0 || y1 <= win.y0) return std::nullopt;
  win.w = x1 - win.x0;
  win.h = y1 - win.y0;
  return win;
}

// Resamples the photo over its window by going backwards: each window pixel's ray is looked up in
// the photo. `p.pixels` must hold width * height * 3 values, which is not checked here. Pixels the
// photo does not reach keep colour, coverage and ownership 0.
Warped warp_photo(const CanvasFrame& frame, const PlacedPhoto& p, std::uint64_t index, double focal,
                  const LabelMap& labels, std::uint64_t width, std::uint64_t height,
                  const Window& win) {
  Warped out;
  const std::uint64_t n = win.w * win.h;
  out.colour.assign(n * 3, 0.0f);
  out.coverage.assign(n, 0.0f);
  out.ownership.assign(n, 0.0f);
  const ColumnRays cols = column_rays(frame, win.x0, win.w);
  const auto& half = half_table();
  const bool can_own = index < NO_LABEL;
  const auto own = static_cast<std::uint8_t>(index);
  const std::int64_t last_x = static_cast<std::int64_t>(p.width) - 1;
  const std::int64_t last_y = static_cast<std::int64_t>(p.height) - 1;
  const std::uint16_t* px_data = p.pixels.data();
  job::parallel_ranges(win.h, ROW_GRAIN, [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      const std::uint64_t y = win.y0 + k;
      // The window may extend into the padding beyond the canvas, for which there are no labels;
      // those pixels stay uncovered.
      if (y >= height) continue;
      const double v = (static_cast<double>(y) + frame.min_y) / frame.focal;
      double sv = 0.0, cv = 0.0;
      if (frame.projection == Projection::Spherical) {
        if (std::abs(v) > HALF_PI) continue;
        sv = std::sin(v);
        cv = std::cos(v);
      }
      const std::uint8_t* label_row = labels.labels.data() + (y / LABEL_CELL) * labels.cols;
      for (std::uint64_t j = 0; j < win.w; ++j) {
        const std::uint64_t x = win.x0 + j;
        if (x >= width) break;
        Ray d;
        switch (frame.projection) {
          case Projection::Spherical:
            d = {cols.a[j] * cv, sv, cols.b[j] * cv};
            break;
          case Projection::Cylindrical:
            d = {cols.a[j], v, cols.b[j]};
            break;
          default:
            d = {cols.a[j], v, 1.0};
        }
        const auto pt = photo_point(p, focal, d);
        if (!pt) continue;
        const double fx = std::floor(pt->x), fy = std::floor(pt->y);
        // Signed, because a point between -0.5 and 0 has floor -1.
        const auto kx = static_cast<std::int64_t>(fx), ky = static_cast<std::int64_t>(fy);
        const float tx = static_cast<float>(pt->x - fx), ty = static_cast<float>(pt->y - fy);
        // Catmull-Rom weights for the four neighbours; they sum to 1. t = 0 gives 0, 1, 0, 0, the
        // sample itself, and t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
        auto weights = [](float t, float w[4]) {
          const float t2 = t * t, t3 = t2 * t;
          w[0] = 0.5f * (-t3 + 2.0f * t2 - t);
          w[1] = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
          w[2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
          w[3] = 0.5f * (t3 - t2);
        };
        float wx[4], wy[4];
        weights(tx, wx);
        weights(ty, wy);
        // The columns are the same for the four rows, so they are clamped once. At kx = -1 they
        // are 0, 0, 0, 1.
        std::uint64_t cx[4];
        for (int q = 0; q < 4; ++q)
          cx[q] = static_cast<std::uint64_t>(std::clamp<std::int64_t>(kx - 1 + q, 0, last_x));
        float acc[3] = {0.0f, 0.0f, 0.0f};
        for (int q = 0; q < 4; ++q) {
          const auto row =
              static_cast<std::uint64_t>(std::clamp<std::int64_t>(ky - 1 + q, 0, last_y));
          const std::uint16_t* src = px_data + row * p.width * 3;
          float rs[3] = {0.0f, 0.0f, 0.0f};
          for (int c = 0; c < 4; ++c) {
            const std::uint16_t* s = src + cx[c] * 3;
            rs[0] += wx[c] * half[s[0]];
            rs[1] += wx[c] * half[s[1]];
            rs[2] += wx[c] * half[s[2]];
          }
          for (int ch = 0; ch < 3; ++ch) acc[ch] += wy[q] * rs[ch];
        }
        const std::uint64_t at = k * win.w + j;
        for (int ch = 0; ch < 3; ++ch) {
          // The negative filter weights can undershoot next to a strong edge, which would give a
          // negative colour.
          const float g = acc[ch] * p.gain;
          out.colour[at * 3 + ch] = g > 0.0f ? g : 0.0f;  // NaN and negatives to 0
        }
        out.coverage[at] = 1.0f;
        // Set just where the photo really has a pixel, so ownership never exceeds coverage.
        if (can_own && label_row[x / LABEL_CELL] == own) out.ownership[at] = 1.0f;
      }
    }
  });
  return out;
}

std::vector<float> reduce_colour(std::span<const float> colour, std::uint64_t w, std::uint64_t h) {
  const auto rows = reduce_rows<3>(colour, nullptr, w, h);
  // The row pass has already halved the width, so the column pass must be given the new one.
  return reduce_cols<3>(rows, half_up(w), h);
}

std::vector<float> reduce_weight(std::span<const float> weight, std::uint64_t w, std::uint64_t h) {
  const auto rows = reduce_rows<1>(weight, nullptr, w, h);
  return reduce_cols<1>(rows, half_up(w), h);
}

std::vector<float> reduce_weighted(std::span<const float> colour, std::span<const float> weight,
                                   std::uint64_t w, std::uint64_t h) {
  const auto rows = reduce_rows<3>(colour, weight.data(), w, h);
  return reduce_cols<3>(rows, half_up(w), h);
}

std::vector<float> expand(std::span<const float> colour, std::uint64_t w, std::uint64_t h,
                          std::uint64_t tw, std::uint64_t th) {
  std::vector<float> out(tw * th * 3);
  const Expander ex(colour, w, h, tw, th);
  job::parallel_ranges(th, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y)
      for (std::uint64_t x = 0; x < tw; ++x) ex.at(x, y, out.data() + (y * tw + x) * 3);
  });
  return out;
}

// Fills uncovered pixels in place with colour spread from covered ones: reduce by weight, divide,
// fill the smaller image the same way, then expand it back underneath. Without this the black
// surroundings would bleed into the photo's coarse bands. `a` holds coverage from 0 to 1.
void fill_holes(std::span<float> c, std::span<const float> a, std::uint64_t w, std::uint64_t h) {
  // Ends the recursion: 8x6 goes to 4x3, 2x2 and then 1x1, where nothing is left to reduce.
  if (w <= 1 || h <= 1) return;
  const std::uint64_t w2 = half_up(w), h2 = half_up(h);
  std::vector<float> c2 = reduce_weighted(c, a, w, h);
  const std::vector<float> big_a = reduce_weight(a, w, h);
  std::vector<float> a2(w2 * h2);
  bool holes = false;
  for (std::uint64_t i = 0; i < a2.size(); ++i) {
    const bool ok = big_a[i] > MIN_WEIGHT;
    // Undoes the weighting, so a half-covered neighbourhood gets the mean of its covered pixels
    // rather than a darkened one.
    for (int ch = 0; ch < 3; ++ch) c2[i * 3 + ch] = ok ? c2[i * 3 + ch] / big_a[i] : 0.0f;
    a2[i] = ok ? 1.0f : 0.0f;
    holes = holes || !ok;
  }
  // Must finish before the expansion, which reads the filled `c2`.
  if (holes) fill_holes(c2, a2, w2, h2);
  const Expander ex(c2, w2, h2, w, h);
  job::parallel_ranges(h, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint64_t i = y * w + x;
        const float wa = a[i];
        // Fully covered pixels keep their exact value; the others take the missing share from the
        // expanded colour.
        if (!(wa < 1.0f)) continue;
        float u[3];
        ex.at(x, y, u);
        for (int ch = 0; ch < 3; ++ch) c[i * 3 + ch] = wa * c[i * 3 + ch] + (1.0f - wa) * u[ch];
      }
  });
}

std::expected<BlendedCanvas, Cancelled> blend(const CanvasFrame& frame,
                                              std::span<const PlacedPhoto> photos,
                                              std::uint64_t width, std::uint64_t height,
                                              double focal, std::uint64_t levels,
                                              const LabelMap& labels,
                                              const std::function<bool()>& cancelled) {
  // The same alignment as in `photo_window`; with levels = 3 a width of 1001 is padded to 1008.
  const std::uint64_t unit = std::uint64_t{1} << levels;
  const std::uint64_t wr = (width + unit - 1) / unit * unit;
  const std::uint64_t hr = (height + unit - 1) / unit * unit;
  std::vector<Level> pyr(levels + 1);
  for (std::uint64_t l = 0; l <= levels; ++l) {
    pyr[l].w = wr >> l;
    pyr[l].h = hr >> l;
    pyr[l].colour.assign(pyr[l].w * pyr[l].h * 3, 0.0f);
    pyr[l].weight.assign(pyr[l].w * pyr[l].h, 0.0f);
  }

  for (std::size_t i = 0; i < photos.size(); ++i) {
    // Asked once before each photo, so a cancellation waits for the photo in progress.
    if (cancelled && cancelled()) return std::unexpected(Cancelled{});
    const PlacedPhoto& p = photos[i];
    const auto win = photo_window(frame, p, focal, levels, width, height);
    if (!win) continue;
    Warped warped = warp_photo(frame, p, i, focal, labels, width, height, *win);
    // Every weight added below derives from ownership, so a photo that owns no pixel would add
    // nothing.
    if (std::none_of(warped.ownership.begin(), warped.ownership.end(),
                     [](float v) { return v > 0.0f; }))
      continue;
    fill_holes(warped.colour, warped.coverage, win->w, win->h);
    // Swapping with an empty vector gives the memory back now; clear() would keep it allocated.
    std::vector<float>().swap(warped.coverage);
    std::vector<float> g = std::move(warped.colour), a = std::move(warped.ownership);
    std::uint64_t wl = win->w, hl = win->h;
    for (std::uint64_t l = 0; l <= levels; ++l) {
      Level& dst = pyr[l];
      // Exact shifts, thanks to the window's alignment.
      const std::uint64_t ox = win->x0 >> l, oy = win->y0 >> l;
      // The coarsest level stores the blurred colour itself, as there is nothing coarser to take a
      // difference from.
      if (l == levels) {
        job::parallel_ranges(hl, ROW_GRAIN, [&](std::size_t k0, std::size_t k1) {
          for (std::size_t k = k0; k < k1; ++k)
            for (std::uint64_t j = 0; j < wl; ++j) {
              const float wa = a[k * wl + j];
              if (!(wa > 0.0f)) continue;
              const std::uint64_t at = (oy + k) * dst.w + ox + j;
              for (int ch = 0; ch < 3; ++ch)
                dst.colour[at * 3 + ch] += wa * g[(k * wl + j) * 3 + ch];
              dst.weight[at] += wa;
            }
        });
        break;
      }
      std::vector<float> g2 = reduce_colour(g, wl, hl);
      // Ownership is blurred along with the colour, so the seam is sharp in the finest band and
      // wider in each coarser one.
      std::vector<float> a2 = reduce_weight(a, wl, hl);
      const std::uint64_t w2 = half_up(wl), h2 = half_up(hl);
      const Expander ex(g2, w2, h2, wl, hl);
      job::parallel_ranges(hl, ROW_GRAIN, [&](std::size_t k0, std::size_t k1) {
        for (std::size_t k = k0; k < k1; ++k)
          for (std::uint64_t j = 0; j < wl; ++j) {
            const float wa = a[k * wl + j];
            if (!(wa > 0.0f)) continue;
            float u[3];
            // The band is what the next level loses: a pixel of 0.8 over an expanded 0.5 stores
            // 0.3, and the final folding adds the 0.5 back. Both places use the same `Expander`,
            // so the two steps match.
            ex.at(j, k, u);
            const std::uint64_t at = (oy + k) * dst.w + ox + j;
            for (int ch = 0; ch < 3; ++ch)
              dst.colour[at * 3 + ch] += wa * (g[(k * wl + j) * 3 + ch] - u[ch]);
            dst.weight[at] += wa;
          }
      });
      // Not before the loop above is done, since it still reads `g`, `a` and, through `ex`, `g2`.
      g = std::move(g2);
      a = std::move(a2);
      wl = w2;
      hl = h2;
    }
  }

  // Turns sums into weighted means: values 0.4 and 0.8 with weights 0.75 and 0.25 sum to 0.5 over
  // a weight of 1. Pixels with next to no weight become 0 and so add no detail.
  for (Level& lv : pyr)
    job::parallel_ranges(lv.h, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
      for (std::uint64_t i = y0 * lv.w; i < y1 * lv.w; ++i) {
        const float wt = lv.weight[i];
        for (int ch = 0; ch < 3; ++ch)
          lv.colour[i * 3 + ch] = wt > MIN_WEIGHT ? lv.colour[i * 3 + ch] / wt : 0.0f;
      }
    });

  // Runs from levels - 1 down to 0, and not at all for zero levels. The order matters: the coarser
  // level must already be complete when it is added to the finer one.
  for (std::uint64_t l = levels; l-- > 0;) {
    Level& fine = pyr[l];
    const Level& coarse = pyr[l + 1];
    const Expander ex(coarse.colour, coarse.w, coarse.h, fine.w, fine.h);
    job::parallel_ranges(fine.h, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t y = y0; y < y1; ++y)
        for (std::uint64_t x = 0; x < fine.w; ++x) {
          float u[3];
          ex.at(x, y, u);
          float* c = fine.colour.data() + (y * fine.w + x) * 3;
          for (int ch = 0; ch < 3; ++ch) c[ch] += u[ch];
        }
    });
    // The coarser level is spent once it is folded in.
    pyr[l + 1] = Level{};
  }

  BlendedCanvas out;
  Level& base = pyr[0];
  // Level 0 weights are the unblurred ownership, so this marks the pixels that an owning photo
  // really covered. It has to be read before the weights are released.
  out.coverage.resize(width * height);
  job::parallel_ranges(height, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y)
      for (std::uint64_t x = 0; x < width; ++x)
        out.coverage[y * width + x] = base.weight[y * wr + x] > 0.5f ? 1 : 0;
  });
  std::vector<float>().swap(base.weight);
  // Closes the gaps left by the padding, in place. Rows move towards the front and must go in
  // ascending order, one at a time, so that none is overwritten before it is copied; row 0 is
  // already in position.
  if (wr != width)
    for (std::uint64_t y = 1; y < height; ++y)
      std::copy_n(base.colour.begin() + static_cast<std::ptrdiff_t>(y * wr * 3), width * 3,
                  base.colour.begin() + static_cast<std::ptrdiff_t>(y * width * 3));
  base.colour.resize(width * height * 3);
  base.colour.shrink_to_fit();
  out.pixels = std::move(base.colour);
  job::parallel_ranges(height, ROW_GRAIN, [&](std::size_t y0, std::size_t y1) {
    for (std::uint64_t i = y0 * width; i < y1 * width; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        float& c = out.pixels[i * 3 + ch];
        // Adding bands can overshoot below zero; negatives, NaN and uncovered pixels all become 0.
        c = out.coverage[i] && c > 0.0f ? c : 0.0f;
      }
  });
  return out;
}

// Finds the largest rectangle of non-zero cells, treating each row as the base of a histogram of
// filled runs going upwards. `cells` must hold cols * rows entries. The right and bottom bounds of
// the result are exclusive.
std::optional<CellRect> auto_crop(std::span<const std::uint8_t> cells, std::uint64_t cols,
                                  std::uint64_t rows) {
  if (cols == 0 || rows == 0) return std::nullopt;
  std::vector<std::uint64_t> height(cols, 0), stack;
  stack.reserve(cols + 1);
  std::optional<CellRect> best;
  std::uint64_t best_area = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c)
      height[c] = cells[r * cols + c] != 0 ? height[c] + 1 : 0;
    // Also drops the index `cols` left by the previous row, which has no entry in `height`.
    stack.clear();
    // The extra step at i = cols has height 0 and so closes every bar still open.
    for (std::uint64_t i = 0; i <= cols; ++i) {
      const std::uint64_t h = i < cols ? height[i] : 0;
      // The stack holds columns of non-decreasing height; a lower column ends the taller ones. For
      // heights 2, 3, 1, column 2 first closes the 3 (area 1 * 3) and then the 2, which reaches
      // back to column 0 (area 2 * 2 = 4).
      while (!stack.empty() && height[stack.back()] > h) {
        const std::uint64_t k = stack.back();
        stack.pop_back();
        const std::uint64_t left = stack.empty() ? 0 : stack.back() + 1;
        const std::uint64_t area = (i - left) * height[k];
        // The strict comparison keeps the first rectangle found among equal areas.
        if (!best || area > best_area) {
          best = CellRect{left, r + 1 - height[k], i, r + 1};
          best_area = area;
        }
      }
      stack.push_back(i);
    }
  }
  if (!best || best_area == 0) return std::nullopt;
  return best;
}

}  // namespace pano::blend

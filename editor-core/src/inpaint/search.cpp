// Nearest-patch search and voting on one level of the inpainting pyramid.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "inpaint/mod.hpp"
#include "job.hpp"

namespace inpaint {

namespace {

// Even iterations sweep forward and odd ones backward, so ten give five sweeps each way and a good
// match can spread from either side of the hole.
constexpr std::uint32_t ITERATIONS = 10;
constexpr std::uint32_t BAND_ROWS_LOG2 = 5;  // bands of 32 rows

// The window of a target clipped to the level, as offsets from the target.
struct Window {
  int x0, x1, y0, y1;  // inclusive offsets
};
// Clipping follows the target alone: at x = 1 in a level 20 wide, x0 is -1 and x1 is 3. The same
// offsets are then applied around the source centre, which stays inside the level because a centre
// lies at least 3 pixels from every border.
Window window_of(const Level& l, std::uint32_t p) {
  const int px = static_cast<int>(p % l.width), py = static_cast<int>(p / l.width);
  const int w = static_cast<int>(l.width), h = static_cast<int>(l.height);
  return {std::max(px - 3, 0) - px, std::min(px + 3, w - 1) - px, std::max(py - 3, 0) - py,
          std::min(py + 3, h - 1) - py};
}

// Four floats at once, in the compiler's portable vector form.
using V4 = float __attribute__((vector_size(16)));
// The copy through memcpy lets p have any float alignment. Window rows start at multiples of five
// floats, so they are often not on a 16-byte boundary.
inline V4 load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float feature_d2(const Feature& a, const Feature& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3],
              d4 = a[4] - b[4];
  return d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3 + d4 * d4;
}

// Takes signed coordinates because a shifted match can fall off the level, and tests the border
// before it forms an index. In a level 20 wide cx may run from 3 to 16; in one narrower than 7 no
// cx passes.
bool valid_centre(const Level& l, std::int64_t cx, std::int64_t cy) {
  if (cx < 3 || cy < 3 || cx > std::int64_t(l.width) - 4 || cy > std::int64_t(l.height) - 4)
    return false;
  return l.centre_ok[static_cast<std::size_t>(cy * l.width + cx)] == 1;
}

// The distance the pass uses: masked when it has a mask.
struct Distance {
  const Level& level;
  std::optional<std::span<const std::uint8_t>> mask;
  float operator()(std::uint32_t p, std::uint32_t c, float bound) const {
    return mask ? patch_distance_masked(level, *mask, p, c, bound)
                : patch_distance(level, p, c, bound);
  }
};

struct BandJob {
  std::size_t begin, end;  // targets [begin, end)
};

// One sweep over one band. It writes only the field slots of its own targets, which is what lets
// the bands run at the same time. A match is replaced only by a strictly smaller distance, so a
// target's distance never rises during the sweep.
void search_band(const Level& level, NearestField& field, const BandJob& band,
                 std::size_t band_index, std::uint32_t it, bool forward,
                 const NearestField& snapshot, std::span<const std::int32_t> radii,
                 std::uint64_t seed, const Distance& distance) {
  const int d = forward ? -1 : 1;
  const std::int64_t W = level.width, H = level.height;
  // The stream is derived from the seed, the band and the iteration, never from the thread, so the
  // same draws come up with any pool.
  Random rng(seed ^ ((band_index + 1) * SEED_STEP) ^ ((std::uint64_t(it) + 1) * SEED_STEP));
  const std::size_t n = band.end - band.begin;
  for (std::size_t s = 0; s < n; ++s) {
    // Targets ascend in row-major order. Going forward, the left and upper neighbours come first;
    // going backward, the right and lower ones do, which is why d changes sign with the direction.
    const std::size_t k = forward ? band.begin + s : band.end - 1 - s;
    const std::uint32_t p = level.targets[k];
    const std::int64_t px = p % level.width, py = p / level.width;
    std::uint32_t best = field.nnf[k];
    float bestd = field.dist[k];
    // Propagation from the neighbour already visited in this direction, along the row and then
    // along the column.
    for (int axis = 0; axis < 2; ++axis) {
      const std::int64_t nx = px + (axis == 0 ? d : 0), ny = py + (axis == 0 ? 0 : d);
      if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
      const std::int32_t j = level.target_of[static_cast<std::size_t>(ny * W + nx)];
      if (j < 0) continue;
      const auto ju = static_cast<std::size_t>(j);
      // Inside the band the live field already holds this sweep's improvements. A neighbour in
      // another band may be written at this very moment, so its match comes from the snapshot;
      // reading the live slot would be a data race and would make the fill depend on timing.
      const std::uint32_t q =
          (ju >= band.begin && ju < band.end) ? field.nnf[ju] : snapshot.nnf[ju];
      // The neighbour's match is shifted back by the step between the two targets. If the left
      // neighbour (step -1) matched x = 40, the candidate here is x = 41, which continues the same
      // piece of source.
      const std::int64_t cx = std::int64_t(q % level.width) - (nx - px);
      const std::int64_t cy = std::int64_t(q / level.width) - (ny - py);
      if (!valid_centre(level, cx, cy)) continue;
      const auto c = static_cast<std::uint32_t>(cy * W + cx);
      if (c == best) continue;
      // The best distance so far serves as the bound, so a worse candidate can stop early with
      // INF, which then fails the comparison below.
      const float e = distance(p, c, bestd);
      if (e < bestd) {
        best = c;
        bestd = e;
      }
    }
    // Random search in windows that shrink around the best so far.
    for (const std::int32_t r : radii) {
      const std::int64_t ux = best % level.width, uy = best / level.width;
      const std::int64_t lo_x = std::max<std::int64_t>(ux - r, 3),
                         hi_x = std::min<std::int64_t>(ux + r, W - 4);
      const std::int64_t lo_y = std::max<std::int64_t>(uy - r, 3),
                         hi_y = std::min<std::int64_t>(uy + r, H - 4);
      // Both numbers are drawn before any candidate is rejected, so each radius uses exactly two
      // draws whatever happens to the candidate.
      const std::uint64_t a = rng.next(), b = rng.next();
      std::int64_t sx = hi_x - lo_x + 1, sy = hi_y - lo_y + 1;
      // A level narrower than 7 gives an empty or negative range, which would break the modulo
      // below. It is treated as one position, and the bounds and centre_ok tests then decide
      // whether that position can be used.
      if (sx < 2) sx = 1;
      if (sy < 2) sy = 1;
      const std::int64_t cx = lo_x + static_cast<std::int64_t>(a % std::uint64_t(sx));
      const std::int64_t cy = lo_y + static_cast<std::int64_t>(b % std::uint64_t(sy));
      if (cx < 0 || cy < 0 || cx >= W || cy >= H) continue;
      const auto c = static_cast<std::uint32_t>(cy * W + cx);
      if (c == best || level.centre_ok[c] != 1) continue;
      const float e = distance(p, c, bestd);
      if (e < bestd) {
        best = c;
        bestd = e;
      }
    }
    // Stored before the next target is handled, since that target may propagate from this slot.
    field.nnf[k] = best;
    field.dist[k] = bestd;
  }
}

}  // namespace

// The bound is a mean, so it is multiplied by the pixel count and compared with the raw sum. With
// a bound of 4, a full window of 49 pixels has a limit of 196 and a 4 x 4 corner window one of 64.
// An infinite bound never stops the sum early.
float patch_distance(const Level& l, std::uint32_t p, std::uint32_t c, float bound) {
  const Window win = window_of(l, p);
  const float count = static_cast<float>((win.x1 - win.x0 + 1) * (win.y1 - win.y0 + 1));
  const float limit = bound * count;
  const std::ptrdiff_t W = l.width;
  const float* cmp = l.compare.data();
  // A window row is one run of floats in the packed plane, compared four at a time.
  const std::ptrdiff_t n = std::ptrdiff_t(COMPARE_STRIDE) * (win.x1 - win.x0 + 1);
  float sum = 0.0f;
  for (int oy = win.y0; oy <= win.y1; ++oy) {
    const float* a =
        cmp + std::ptrdiff_t(COMPARE_STRIDE) * (static_cast<std::ptrdiff_t>(p) + oy * W + win.x0);
    const float* b =
        cmp + std::ptrdiff_t(COMPARE_STRIDE) * (static_cast<std::ptrdiff_t>(c) + oy * W + win.x0);
    V4 acc{0.0f, 0.0f, 0.0f, 0.0f};
    std::ptrdiff_t i = 0;
    // A full row of 7 pixels is 35 floats: eight groups of four, then three handled singly by the
    // loop after it.
    for (; i + 4 <= n; i += 4) {
      const V4 d = load4(a + i) - load4(b + i);
      acc += d * d;
    }
    float row = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    for (; i < n; ++i) {
      const float d = a[i] - b[i];
      row += d * d;
    }
    sum += row;
    // Squares cannot lower the sum, so once it is over the limit the candidate has lost. One test
    // per row keeps the inner loop free of branches.
    if (sum > limit) return INF;
  }
  return sum / count;
}

// The mask is read at the target's pixels, not at those around the centre. The compared pixels are
// counted first because both the limit and the final mean need their number.
float patch_distance_masked(const Level& l, std::span<const std::uint8_t> mask, std::uint32_t p,
                            std::uint32_t c, float bound) {
  const Window win = window_of(l, p);
  const std::ptrdiff_t W = l.width;
  std::uint32_t n = 0;
  for (int oy = win.y0; oy <= win.y1; ++oy)
    for (int ox = win.x0; ox <= win.x1; ++ox)
      if (mask[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + oy * W + ox)] == 0) ++n;
  // With nothing to compare every candidate scores 0. None is strictly smaller than another, so
  // the target keeps the match it started with.
  if (n == 0) return 0.0f;
  const float count = static_cast<float>(n);
  const float limit = bound * count;
  const Feature* img = l.image.data();
  float sum = 0.0f;
  for (int oy = win.y0; oy <= win.y1; ++oy) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(p) + oy * W;
    const std::ptrdiff_t crow = static_cast<std::ptrdiff_t>(c) + oy * W;
    for (int ox = win.x0; ox <= win.x1; ++ox)
      if (mask[static_cast<std::size_t>(row + ox)] == 0)
        sum += feature_d2(img[row + ox], img[crow + ox]);
    if (sum > limit) return INF;
  }
  return sum / count;
}

// Halves the longer side until about one pixel is left. For 100 x 60, log2(100) rounds up to 7 and
// the radii are 100, 50, 25, 13, 6, 3 and 2. A side of 1 gives the single radius 1, and a side of
// 0 gives none.
std::vector<std::int32_t> search_radii(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t R = std::max(w, h);
  const float lg = std::ceil(std::log2(static_cast<float>(R)));
  const int m = std::max(1, std::isfinite(lg) ? static_cast<int>(lg) : 1);
  std::vector<std::int32_t> radii;
  for (int k = 0; k < m; ++k) {
    const double v = std::round(std::pow(0.5, k) * static_cast<double>(R));
    const auto r = static_cast<std::int32_t>(v);
    if (r > 0) radii.push_back(r);
  }
  return radii;
}

std::vector<std::size_t> band_starts(const Level& level) {
  std::vector<std::size_t> starts;
  if (level.targets.empty()) return starts;
  starts.push_back(0);
  const std::uint32_t row0 = level.targets[0] / level.width;
  for (std::size_t k = 1; k < level.targets.size(); ++k) {
    const std::uint32_t a = level.targets[k - 1] / level.width - row0;
    const std::uint32_t b = level.targets[k] / level.width - row0;
    // The XOR exceeds 31 exactly when the two rows differ in a bit above the lowest five, that is,
    // when they lie in different runs of 32. Rows 31 and 32 give 63 and start a band; rows 30 and
    // 31 give 1. Runs without targets produce no empty band.
    if ((a ^ b) > (1u << BAND_ROWS_LOG2) - 1) starts.push_back(k);
  }
  return starts;
}

// On entry field.nnf must hold a patch centre for every target and dist must have the same length.
// Distances are computed afresh first, because the image or the mask may differ from those the old
// values were measured with.
void search_pass(const Level& level, NearestField& field,
                 std::optional<std::span<const std::uint8_t>> mask, std::uint64_t seed) {
  const Distance distance{level, mask};
  const std::size_t n = level.targets.size();
  job::parallel_ranges(n, 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k)
      field.dist[k] = distance(level.targets[k], field.nnf[k], INF);
  });
  if (n == 0) return;
  const std::vector<std::int32_t> radii = search_radii(level.width, level.height);
  const std::vector<std::size_t> starts = band_starts(level);
  std::vector<BandJob> bands;
  for (std::size_t b = 0; b < starts.size(); ++b)
    bands.push_back({starts[b], b + 1 < starts.size() ? starts[b + 1] : n});
  NearestField snapshot;
  for (std::uint32_t it = 0; it < ITERATIONS; ++it) {
    // Cancellation is polled here only between iterations.
    if (job::cancelled()) return;
    const bool forward = it % 2 == 0;
    // Copied before the bands start and left alone while they run, so every band sees its
    // neighbours as they stood after the previous iteration.
    snapshot.nnf = field.nnf;
    snapshot.dist = field.dist;
    job::parallel_for(bands.size(), [&](std::size_t b) {
      search_band(level, field, bands[b], b, it, forward, snapshot, radii, seed, distance);
    });
  }
}

// Works in two phases: new values are gathered in parallel into a separate buffer, then written
// back in one thread. Every vote thus reads the image as it was on entry, and the pointers in feat
// refer to pixels that do not change meanwhile.
float vote(Level& level, const NearestField& field, std::span<const std::uint32_t> list,
           std::optional<std::span<const std::uint8_t>> mask, bool best) {
  const std::int64_t W = level.width, H = level.height;
  std::vector<Feature> fresh(list.size());
  std::vector<std::uint8_t> has(list.size(), 0);
  job::parallel_ranges(list.size(), 64, [&](std::size_t b, std::size_t e) {
    std::array<float, 49> dist{};
    std::array<const Feature*, 49> feat{};
    std::array<float, 49> finite{};
    for (std::size_t li = b; li < e; ++li) {
      const std::uint32_t p = list[li];
      const std::int64_t px = p % level.width, py = p / level.width;
      std::size_t n = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const std::int64_t nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const auto ni = static_cast<std::size_t>(ny * W + nx);
          if (mask && (*mask)[ni] != 0) continue;
          const std::int32_t j = level.target_of[ni];
          if (j < 0) continue;
          const std::uint32_t s = field.nnf[static_cast<std::size_t>(j)];
          // The patch centred dx away from p was matched to s, so p's own counterpart lies at s
          // minus that offset. With p at x = 10, dx = 2 and a match at x = 50, the vote comes from
          // x = 48.
          const std::int64_t sx = std::int64_t(s % level.width) - dx;
          const std::int64_t sy = std::int64_t(s / level.width) - dy;
          dist[n] = field.dist[static_cast<std::size_t>(j)];
          feat[n] = &level.image[static_cast<std::size_t>(sy * W + sx)];
          ++n;
        }
      if (n == 0) continue;
      if (best) {
        // Smallest in the total order of floats (NaN last); the first of equals wins.
        const auto key = [](float v) {
          return std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
        };
        std::size_t pick = 0;
        for (std::size_t k = 1; k < n; ++k) {
          const float a = key(dist[k]), c = key(dist[pick]);
          if (a < c || (std::isnan(dist[pick]) && !std::isnan(dist[k]) && a == c)) pick = k;
        }
        fresh[li] = *feat[pick];
        has[li] = 1;
        continue;
      }
      std::size_t f = 0;
      for (std::size_t k = 0; k < n; ++k)
        if (std::isfinite(dist[k])) finite[f++] = dist[k];
      std::array<double, 6> acc{};
      double wsum = 0.0;
      float sigma = 0.0f;
      if (f > 0) {
        // Sigma is the distance three quarters up the sorted list: of 49 finite values, index 36.
        // The floor of 0.01 avoids a division by zero when all patches match perfectly. Only the
        // copy in finite is reordered, so dist stays in step with feat.
        const std::size_t at = static_cast<std::size_t>(std::floor(0.75 * double(f - 1)));
        std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(at),
                         finite.begin() + static_cast<std::ptrdiff_t>(f));
        sigma = std::max(finite[at], 0.01f);
      }
      for (std::size_t k = 0; k < n; ++k) {
        float wt = 1.0f;
        // A patch at distance 0 weighs 1 and one at distance sigma about 0.61. If no distance is
        // finite, all votes count equally.
        if (f > 0) wt = std::isfinite(dist[k]) ? std::exp(-dist[k] / (2.0f * sigma)) : 0.0f;
        if (wt <= 0.0f) continue;
        for (int c = 0; c < 6; ++c) acc[c] += double(wt) * (*feat[k])[c];
        wsum += wt;
      }
      if (!(wsum > 0.0)) continue;
      for (int c = 0; c < 6; ++c) fresh[li][c] = static_cast<float>(acc[c] / wsum);
      has[li] = 1;
    }
  });
  // Summed in list order by one thread, so the total does not depend on how the work was divided.
  double change = 0.0;
  for (std::size_t li = 0; li < list.size(); ++li) {
    if (!has[li]) continue;
    Feature& old = level.image[list[li]];
    change += std::fabs(double(fresh[li][0]) - old[0]) + std::fabs(double(fresh[li][1]) - old[1]) +
              std::fabs(double(fresh[li][2]) - old[2]);
    old = fresh[li];
    // Patch distances without a mask read the packed plane, so it must follow each changed pixel.
    refresh_compare(level, list[li]);
  }
  // Pixels without votes keep their value but still count in the divisor. With two pixels listed
  // and one changed by 6 in each colour, the result is 18 / 6 = 3; an empty list gives 0.
  return static_cast<float>(change / (3.0 * double(std::max<std::size_t>(list.size(), 1))));
}

}  // namespace inpaint

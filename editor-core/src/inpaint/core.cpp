// The inpainting core: onion peel on the coarsest level, then search and vote on every level
// from coarse to fine, ending with the best-patch vote at full resolution.
#include <cmath>
#include <cstdint>
#include <limits>

#include "inpaint/mod.hpp"
#include "job.hpp"

namespace inpaint {

namespace {

// The progress step in fill_planes divides the round number by a literal 10, so that literal has
// to change together with this bound, or a level would report more or less than its share.
constexpr std::uint32_t MAX_ITERATIONS = 10;
constexpr float SETTLED = 0.1f;
// Peel rounds multiply the seed step by 1001 and up, refinement rounds by 1 to 10, so the two
// never use the same factor on one level.
constexpr std::uint64_t PEEL_BASE = 1001;

// The draw is taken before the list is looked at, so a call uses up one random number even when
// the level has no centres. An empty list gives pixel index 0.
std::uint32_t random_centre(const Level& l, Random& rng) {
  const std::uint64_t d = rng.next();
  const std::size_t n = std::max<std::size_t>(l.centres.size(), 1);
  return l.centres.empty() ? 0 : l.centres[d % n];
}

// The coarsest hole filled layer by layer from its known side: each front is searched and voted
// comparing only known or already filled pixels.
void onion_peel(Level& l, NearestField& field, std::uint64_t level_seed) {
  const std::size_t W = l.width, H = l.height;
  // A copy, because the peel clears pixels as layers are filled, while l.hole has to keep marking
  // the whole hole.
  std::vector<std::uint8_t> remaining = l.hole;
  std::vector<std::uint8_t> interior(remaining.size());
  std::vector<std::uint32_t> front;
  for (std::uint64_t t = 0;; ++t) {
    front.clear();
    for (std::size_t y = 0; y < H; ++y)
      for (std::size_t x = 0; x < W; ++x) {
        const std::size_t i = y * W + x;
        bool inner = remaining[i] != 0;
        // The level's outside is neither known nor hole: only neighbours inside it count.
        for (std::size_t yy = y > 0 ? y - 1 : 0; inner && yy <= std::min(y + 1, H - 1); ++yy)
          for (std::size_t xx = x > 0 ? x - 1 : 0; inner && xx <= std::min(x + 1, W - 1); ++xx)
            if (remaining[yy * W + xx] == 0) inner = false;
        // What stays set here is the hole of the next round. A 5x5 hole away from the edges gives
        // fronts of 16, 8 and 1 pixels, and the fourth round finds none.
        interior[i] = inner ? 1 : 0;
        if (remaining[i] == 1 && !inner) front.push_back(static_cast<std::uint32_t>(i));
      }
    // A level that is all hole has no front even in the first round, so the peel returns with
    // nothing filled.
    if (front.empty() || job::cancelled()) return;
    // `remaining` still contains the front during search and vote, so its pixels count as unknown
    // until the swap below takes them out.
    search_pass(l, field, std::span<const std::uint8_t>(remaining),
                level_seed ^ ((PEEL_BASE + t) * SEED_STEP));
    vote(l, field, front, std::span<const std::uint8_t>(remaining), false);
    remaining.swap(interior);
  }
}

}  // namespace

// A pure mapping: the caller keeps and advances the state. Each step can be inverted (an addition
// modulo 2^64, xor-shifts, odd multipliers), so different inputs never give the same output.
std::uint64_t splitmix64(std::uint64_t s) {
  std::uint64_t z = s + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::expected<std::vector<raster::Rgba>, FillError> fill_planes(
    std::uint32_t w, std::uint32_t h, std::span<const raster::Rgba> pixels,
    std::span<const std::uint8_t> hole, std::span<const std::uint8_t> source) {
  if (!any_set(hole)) return std::unexpected(FillError::NoSelection);
  // A centre needs its whole 7x7 patch inside the source, so a source area less than 7 pixels wide
  // or high is refused too.
  if (!any_set(patch_centres(source, w, h))) return std::unexpected(FillError::NoSource);
  std::vector<Level> levels = build_pyramid(w, h, pixels, hole, source);
  const std::size_t n = levels.size();

  std::vector<float> share(n);
  float total = 0.0f;
  for (std::size_t k = 0; k < n; ++k) total += std::pow(4.0f, -static_cast<float>(k));
  // Each level weighs a quarter of the next finer one, roughly as its pixel count does. With three
  // levels the weights 1, 0.25 and 0.0625 sum to 1.3125, giving shares of about 0.76, 0.19 and
  // 0.05.
  for (std::size_t k = 0; k < n; ++k) share[k] = std::pow(4.0f, -static_cast<float>(k)) / total;
  float base = 0.0f;

  NearestField field;
  for (std::size_t l = n; l-- > 0;) {
    Level& level = levels[l];
    // The seed depends on the level index alone, so a repeated fill starts from the same random
    // numbers.
    const std::uint64_t level_seed = ((std::uint64_t(l) + 1) * SEED_STEP) ^ SEED_TAG;
    std::vector<std::uint32_t> holes;
    for (std::size_t i = 0; i < level.hole.size(); ++i)
      if (level.hole[i] == 1) holes.push_back(static_cast<std::uint32_t>(i));
    Random rng(level_seed);
    const std::size_t nt = level.targets.size();
    NearestField next;
    next.nnf.resize(nt);
    next.dist.resize(nt);
    if (l == n - 1) {
      for (std::size_t k = 0; k < nt; ++k) {
        next.nnf[k] = random_centre(level, rng);
        next.dist[k] = INF;
      }
      field = std::move(next);
      onion_peel(level, field, level_seed);
    } else {
      // Each target starts from its coarse twin's match, moved to this level's scale.
      const Level& coarse = levels[l + 1];
      const std::int64_t cw = coarse.width, ch = coarse.height;
      for (std::size_t k = 0; k < nt; ++k) {
        const std::int64_t x = level.targets[k] % level.width, y = level.targets[k] / level.width;
        const std::int64_t cx = std::min(x / 2, cw - 1), cy = std::min(y / 2, ch - 1);
        const std::int32_t j = coarse.target_of[static_cast<std::size_t>(cy * cw + cx)];
        bool taken = false;
        if (j >= 0) {
          const std::uint32_t q = field.nnf[static_cast<std::size_t>(j)];
          const std::int64_t qx = q % coarse.width, qy = q / coarse.width;
          // Doubling the coarse offset keeps the odd or even position. With x = 11, cx = 5 and qx
          // = 20, ux is 11 + 2 * 15 = 41, the odd pixel of the pair that 20 stands for.
          const std::int64_t ux = x + 2 * (qx - cx), uy = y + 2 * (qy - cy);
          if (ux >= 0 && uy >= 0 && ux < std::int64_t(level.width) &&
              uy < std::int64_t(level.height) &&
              level.centre_ok[static_cast<std::size_t>(uy * level.width + ux)] == 1) {
            next.nnf[k] = static_cast<std::uint32_t>(uy * level.width + ux);
            next.dist[k] = field.dist[static_cast<std::size_t>(j)];
            taken = true;
          }
        }
        // A carried match that leaves the level or misses a valid centre is replaced by a random
        // one, whose distance is unknown and so starts at INF.
        if (!taken) {
          next.nnf[k] = random_centre(level, rng);
          next.dist[k] = INF;
        }
      }
      field = std::move(next);
      vote(level, field, holes, std::nullopt, false);
    }

    // Cancelling skips the search rounds, not the remaining levels: the coarse matches are still
    // carried down, and a plane of full size is returned rather than an error.
    if (job::cancelled()) {
      job::set_progress(base + share[l]);
    } else {
      for (std::uint32_t r = 1;; ++r) {
        search_pass(level, field, std::nullopt, level_seed ^ (std::uint64_t(r) * SEED_STEP));
        const float change = vote(level, field, holes, std::nullopt, false);
        job::set_progress(base + share[l] * static_cast<float>(r) / 10.0f);
        // Written as a negation so that a NaN change also ends the loop.
        if (!(change > SETTLED) || r >= MAX_ITERATIONS) break;
        if (job::cancelled()) {
          job::set_progress(base + share[l]);
          break;
        }
      }
    }
    base += share[l];
    // A level that settles in round 4 has reported only 0.4 of its share; this brings the progress
    // to the level's end.
    job::set_progress(base);
    if (l == 0) vote(level, field, holes, std::nullopt, true);
    if (l > 0) {
      // The next finer level reads only the coarse field.
      levels[l].image = {};
      // target_of, width and height have to stay, since the next pass finds each coarse twin
      // through them.
      levels[l].compare = {};
    }
  }

  const Level& fine = levels[0];
  std::vector<raster::Rgba> out(fine.image.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Feature& f = fine.image[i];
    // Undoes the feature layout of build_pyramid: colours were scaled to 255, alpha in slot 5 was
    // not, and the texture slots 3 and 4 are dropped.
    out[i] = {f[0] / 255.0f, f[1] / 255.0f, f[2] / 255.0f, f[5]};
  }
  return out;
}

}  // namespace inpaint

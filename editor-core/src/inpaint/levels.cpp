// The pyramid of the inpainting core: masks, texture features and coarser levels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "inpaint/mod.hpp"
#include "job.hpp"

namespace inpaint {

namespace {

// The Rec. 709 luma weights. They sum to 1, so a grey pixel keeps its value.
constexpr float LUMA_R = 0.2126f, LUMA_G = 0.7152f, LUMA_B = 0.0722f;
// Applied once, to the full-resolution features. Coarser levels copy the scaled values, so it must
// not be applied again there.
constexpr float TEXTURE_WEIGHT = 7.071068f;
// Half the unsigned range, so that adding 1 to it can't wrap round to a small distance.
constexpr std::uint32_t FAR = 0x7FFFFFFFu;

}  // namespace

// Marks each pixel whose 7x7 neighbourhood holds a 1, by widening along rows and then along
// columns. A lone 1 at (10, 10) marks 7 to 13 both ways, 49 pixels. Only the exact value 1 counts
// as set.
std::vector<std::uint8_t> dilate3(std::span<const std::uint8_t> mask, std::uint32_t w,
                                  std::uint32_t h) {
  const std::size_t W = w, H = h;
  std::vector<std::uint8_t> rows(W * H, 0), out(W * H, 0);
  // Along rows: the distance to the last 1 seen from the left, then from the right, keeps each
  // pass linear whatever the pattern.
  for (std::size_t y = 0; y < H; ++y) {
    const std::uint8_t* m = mask.data() + y * W;
    std::uint8_t* r = rows.data() + y * W;
    // SIZE_MAX stands for no 1 seen yet. Without the test for it, x - last would wrap to x + 1 and
    // mark the first three columns of an empty row.
    std::size_t last = SIZE_MAX;
    for (std::size_t x = 0; x < W; ++x) {
      if (m[x] == 1) last = x;
      if (last != SIZE_MAX && x - last <= 3) r[x] = 1;
    }
    last = SIZE_MAX;
    for (std::size_t x = W; x-- > 0;) {
      if (m[x] == 1) last = x;
      if (last != SIZE_MAX && last - x <= 3) r[x] = 1;
    }
  }
  // The column pass reads the widened rows, which fills the corners of the square, and writes to a
  // separate plane. Written in place, new marks would be taken for seeds and spread on.
  for (std::size_t x = 0; x < W; ++x) {
    std::size_t last = SIZE_MAX;
    for (std::size_t y = 0; y < H; ++y) {
      if (rows[y * W + x] == 1) last = y;
      if (last != SIZE_MAX && y - last <= 3) out[y * W + x] = 1;
    }
    last = SIZE_MAX;
    for (std::size_t y = H; y-- > 0;) {
      if (rows[y * W + x] == 1) last = y;
      if (last != SIZE_MAX && last - y <= 3) out[y * W + x] = 1;
    }
  }
  return out;
}

// A centre is valid if all 49 pixels of its patch are source. Widening the non-source pixels by 3
// finds every centre that has one in reach.
std::vector<std::uint8_t> patch_centres(std::span<const std::uint8_t> source, std::uint32_t w,
                                        std::uint32_t h) {
  std::vector<std::uint8_t> inverted(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) inverted[i] = source[i] == 0 ? 1 : 0;
  std::vector<std::uint8_t> out = dilate3(inverted, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t& o = out[std::size_t(y) * w + x];
      // dilate3 knows nothing of the outside, so the border is tested here. x + 4 <= w means the
      // patch's last column x + 3 exists; written as a sum, it can't wrap for a narrow plane. A
      // width of 7 leaves only x = 3, and a smaller one leaves none.
      const bool inside = x >= 3 && y >= 3 && x + 4 <= w && y + 4 <= h;
      o = (inside && o == 0) ? 1 : 0;
    }
  return out;
}

// Looks for the exact value 1, so masks have to be normalised to 0 and 1 before they get here. An
// empty span gives false.
bool any_set(std::span<const std::uint8_t> mask) {
  return std::any_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b == 1; });
}

Halved halve_masks(std::span<const std::uint8_t> hole, std::span<const std::uint8_t> source,
                   std::uint32_t w, std::uint32_t h) {
  Halved out;
  // Rounds up, so an odd last column or row keeps a coarse pixel: 5 becomes 3, and 1 stays 1.
  out.width = (w + 1) / 2;
  out.height = (h + 1) / 2;
  out.hole.assign(std::size_t(out.width) * out.height, 0);
  out.source.assign(out.hole.size(), 0);
  for (std::uint32_t cy = 0; cy < out.height; ++cy)
    for (std::uint32_t cx = 0; cx < out.width; ++cx) {
      // Each coarse pixel looks at the 3x3 window around its doubled position, clipped to the
      // plane. Neighbouring windows share a line: fine column 3 lies in the windows of coarse
      // columns 1 and 2, so a hole pixel there marks both.
      const std::uint32_t y0 = 2 * cy == 0 ? 0 : 2 * cy - 1, y1 = std::min(2 * cy + 1, h - 1);
      const std::uint32_t x0 = 2 * cx == 0 ? 0 : 2 * cx - 1, x1 = std::min(2 * cx + 1, w - 1);
      bool any_hole = false, all_source = true;
      for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) {
          const std::size_t i = std::size_t(y) * w + x;
          if (hole[i] == 1) any_hole = true;
          if (source[i] == 0) all_source = false;
        }
      const std::size_t c = std::size_t(cy) * out.width + cx;
      out.hole[c] = any_hole ? 1 : 0;
      // Doubt counts against the source: one hole or non-source pixel in the window is enough to
      // rule the coarse pixel out, so colours from the hole can't be sampled through a coarser
      // level.
      out.source[c] = (!any_hole && all_source) ? 1 : 0;
    }
  return out;
}

// The mean of the valid samples in the box from r1 before to r2 after the pixel, clipped at the
// edges. Sums and counts run along rows first and then down columns, so the cost per pixel doesn't
// grow with the box.
std::vector<float> masked_box_mean(std::span<const std::pair<std::uint8_t, float>> samples,
                                   std::uint32_t w, std::uint32_t h, std::uint32_t r1,
                                   std::uint32_t r2) {
  const std::size_t W = w, H = h;
  std::vector<float> row_sum(W * H, 0.0f);
  std::vector<std::uint32_t> row_count(W * H, 0);
  const auto lo = [](std::size_t v, std::uint32_t r) { return v >= r ? v - r : 0; };
  job::parallel_ranges(H, 16, [&](std::size_t b, std::size_t e) {
    for (std::size_t y = b; y < e; ++y) {
      const auto* s = samples.data() + y * W;
      // A sliding window over [x - r1, x + r2]: add what enters on the right, drop what leaves.
      float sum = 0.0f;
      std::uint32_t count = 0;
      std::size_t in = 0, out = 0;  // next element to enter, next to leave
      for (std::size_t x = 0; x < W; ++x) {
        // want_hi is exclusive and want_lo is the first element kept. With r1 = 2 and r2 = 1, x =
        // 5 covers elements 3 to 6.
        const std::size_t want_hi = std::min(W, x + r2 + 1), want_lo = lo(x, r1);
        for (; in < want_hi; ++in)
          if (s[in].first) {
            sum += s[in].second;
            ++count;
          }
        // An element leaves only after it has entered, so the unsigned count can't drop below
        // zero.
        for (; out < want_lo; ++out)
          if (s[out].first) {
            sum -= s[out].second;
            --count;
          }
        row_sum[y * W + x] = sum;
        row_count[y * W + x] = count;
      }
    }
  });
  std::vector<float> out(W * H, 0.0f);
  // Needs the finished sums of rows below the current one, so it can't be merged into the row
  // pass.
  job::parallel_ranges(W, 64, [&](std::size_t b, std::size_t e) {
    for (std::size_t x = b; x < e; ++x) {
      float sum = 0.0f;
      std::uint64_t count = 0;
      std::size_t in = 0, leave = 0;
      for (std::size_t y = 0; y < H; ++y) {
        const std::size_t want_hi = std::min(H, y + r2 + 1), want_lo = lo(y, r1);
        for (; in < want_hi; ++in) {
          sum += row_sum[in * W + x];
          count += row_count[in * W + x];
        }
        for (; leave < want_lo; ++leave) {
          sum -= row_sum[leave * W + x];
          count -= row_count[leave * W + x];
        }
        // The count decides, not the sum: adding and subtracting floats can leave a small residue
        // where no valid sample is left.
        out[y * W + x] = count == 0 ? 0.0f : sum / static_cast<float>(count);
      }
    }
  });
  return out;
}

Level build_level(std::vector<Feature> image, std::vector<std::uint8_t> hole,
                  std::vector<std::uint8_t> source, std::uint32_t w, std::uint32_t h) {
  Level l;
  l.width = w;
  l.height = h;
  // Targets are the hole pixels and those up to 3 away, that is, each pixel whose patch touches
  // the hole.
  const std::vector<std::uint8_t> near = dilate3(hole, w, h);
  l.target_of.assign(near.size(), -1);
  for (std::size_t i = 0; i < near.size(); ++i)
    if (near[i] == 1) {
      // target_of is the inverse of targets: targets[target_of[i]] == i, and -1 marks a pixel that
      // is no target. Anything that reorders one must rebuild the other.
      l.target_of[i] = static_cast<std::int32_t>(l.targets.size());
      l.targets.push_back(static_cast<std::uint32_t>(i));
    }
  l.centre_ok = patch_centres(source, w, h);
  for (std::size_t i = 0; i < l.centre_ok.size(); ++i)
    if (l.centre_ok[i] == 1) l.centres.push_back(static_cast<std::uint32_t>(i));
  // The image has to be in place before refresh_compare, which derives its data from it.
  l.image = std::move(image);
  refresh_compare(l);
  l.hole = std::move(hole);
  l.source = std::move(source);
  return l;
}

// Sizes the buffer for the whole image plus a tail, then has the single-pixel overload fill it in.
// Needed whenever the image is replaced as a whole.
void refresh_compare(Level& level) {
  level.compare.assign(level.image.size() * COMPARE_STRIDE + COMPARE_TAIL, 0.0f);
  for (std::size_t i = 0; i < level.image.size(); ++i) refresh_compare(level, i);
}

// Colour and alpha are a weighted mean of the known pixels in the 3x3 window around the doubled
// position. The weights are 1 in the centre, about 0.80 at the sides and 0.64 at the corners;
// dividing by their actual sum makes up for skipped pixels.
Feature reduce_pixel(const Level& finer, std::uint32_t coarse_width, std::uint32_t index) {
  const std::int64_t cx = index % coarse_width, cy = index / coarse_width;
  const std::int64_t fw = finer.width, fh = finer.height;
  double wsum = 0.0;
  std::array<double, 4> acc{};  // red, green, blue, alpha
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const std::int64_t x = 2 * cx + dx, y = 2 * cy + dy;
      if (x < 0 || y < 0 || x >= fw || y >= fh) continue;
      const std::size_t i = static_cast<std::size_t>(y * fw + x);
      // Leaves out what the hole held before, so the old content can't bleed into the coarser
      // levels.
      if (finer.hole[i] == 1) continue;
      const float wt = std::exp(-static_cast<float>(dx * dx + dy * dy) / 4.5f);
      const Feature& f = finer.image[i];
      acc[0] += double(wt) * f[0];
      acc[1] += double(wt) * f[1];
      acc[2] += double(wt) * f[2];
      acc[3] += double(wt) * f[5];
      wsum += wt;
    }
  const Feature& twin = finer.image[static_cast<std::size_t>(std::min(2 * cy, fh - 1) * fw +
                                                             std::min(2 * cx, fw - 1))];
  // Texture is copied from the single twin, as it is already a mean over a wide window. If the
  // whole window is hole, colour and alpha stay 0; such a pixel is itself hole on the coarser
  // level and is filled there.
  Feature out{0, 0, 0, twin[3], twin[4], 0};
  if (wsum > 0.0) {
    out[0] = static_cast<float>(acc[0] / wsum);
    out[1] = static_cast<float>(acc[1] / wsum);
    out[2] = static_cast<float>(acc[2] / wsum);
    out[5] = static_cast<float>(acc[3] / wsum);
  }
  return out;
}

// The largest distance from a hole pixel to the nearest known pixel, with diagonal steps counting
// 1. A 5x5 hole away from the edges has depth 3. The outside of the plane is no seed, so a hole at
// the border is measured from its inner sides only.
std::uint32_t hole_depth(std::span<const std::uint8_t> hole, std::uint32_t w, std::uint32_t h) {
  const std::size_t W = w, H = h;
  std::vector<std::uint32_t> d(W * H);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = hole[i] == 1 ? FAR : 0;
  // 1 + FAR is 0x80000000, the stored form of an overflowing sum; no sum goes beyond it.
  const auto step = [](std::uint32_t v, std::uint32_t n) { return std::min(v, n + 1); };
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      std::uint32_t v = d[y * W + x];
      if (x > 0) v = step(v, d[y * W + x - 1]);
      if (y > 0) {
        if (x > 0) v = step(v, d[(y - 1) * W + x - 1]);
        v = step(v, d[(y - 1) * W + x]);
        if (x + 1 < W) v = step(v, d[(y - 1) * W + x + 1]);
      }
      d[y * W + x] = v;
    }
  // The first pass carried distances from above and the left; this one runs backwards to bring in
  // those from below and the right.
  for (std::size_t y = H; y-- > 0;)
    for (std::size_t x = W; x-- > 0;) {
      std::uint32_t v = d[y * W + x];
      if (x + 1 < W) v = step(v, d[y * W + x + 1]);
      if (y + 1 < H) {
        if (x + 1 < W) v = step(v, d[(y + 1) * W + x + 1]);
        v = step(v, d[(y + 1) * W + x]);
        if (x > 0) v = step(v, d[(y + 1) * W + x - 1]);
      }
      d[y * W + x] = v;
    }
  // Pixels never reached keep FAR and are skipped, so a plane that is all hole gives 0.
  std::uint32_t depth = 0;
  for (std::uint32_t v : d)
    if (v < FAR) depth = std::max(depth, v);
  return depth;
}

// One level for each doubling of twice the depth over the 7-pixel patch, and at least one. Depth
// 28 gives log2(56 / 7) = 3 levels; depth 3 gives a negative logarithm and so 1.
std::uint32_t wanted_levels(std::uint32_t depth) {
  const float l = std::floor(std::log2(2.0f * static_cast<float>(depth) / 7.0f));
  std::int32_t n = 0;
  // Converting a NaN or an out-of-range float to an integer is undefined, so those cases are
  // caught first. Depth 0 gives minus infinity and ends up as 1.
  if (std::isnan(l))
    n = 0;
  else if (l >= 2147483648.0f)
    n = std::numeric_limits<std::int32_t>::max();
  else if (l <= -2147483648.0f)
    n = std::numeric_limits<std::int32_t>::min();
  else
    n = static_cast<std::int32_t>(l);
  return static_cast<std::uint32_t>(std::max(n, 1));
}

std::vector<Level> build_pyramid(std::uint32_t w, std::uint32_t h,
                                 std::span<const raster::Rgba> pixels,
                                 std::span<const std::uint8_t> hole,
                                 std::span<const std::uint8_t> source) {
  const std::uint32_t wanted = wanted_levels(hole_depth(hole, w, h));
  std::uint32_t n = 1;
  {
    Halved cur{std::vector<std::uint8_t>(hole.begin(), hole.end()),
               std::vector<std::uint8_t>(source.begin(), source.end()), w, h};
    // A trial run on the masks alone, because the texture window below depends on the final number
    // of levels. It stops before a level that would have no hole pixel or no valid patch centre.
    while (n < wanted) {
      Halved next = halve_masks(cur.hole, cur.source, cur.width, cur.height);
      if (!any_set(next.hole) || !any_set(patch_centres(next.source, next.width, next.height)))
        break;
      ++n;
      cur = std::move(next);
    }
  }

  const std::size_t W = w, H = h;
  std::vector<float> luma(W * H);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    const raster::Rgba& p = pixels[i];
    luma[i] = (LUMA_R * p[0] + LUMA_G * p[1] + LUMA_B * p[2]) * 255.0f;
  }
  std::vector<std::pair<std::uint8_t, float>> hs(W * H, {0, 0.0f}), vs(W * H, {0, 0.0f});
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = y * W + x;
      const std::size_t l = x > 0 ? x - 1 : x, r = x + 1 < W ? x + 1 : x;
      // A sample is valid only if the pixel and both neighbours are known, so the hole's edge
      // doesn't pass for texture. At the border the difference is one-sided and divided by 1
      // instead of 2; a plane one pixel wide has no valid sample.
      if (l != r && hole[y * W + l] != 1 && hole[y * W + r] != 1 && hole[i] != 1)
        hs[i] = {1, std::fabs(luma[y * W + r] - luma[y * W + l]) / static_cast<float>(r - l)};
      const std::size_t u = y > 0 ? y - 1 : y, d = y + 1 < H ? y + 1 : y;
      if (u != d && hole[u * W + x] != 1 && hole[d * W + x] != 1 && hole[i] != 1)
        vs[i] = {1, std::fabs(luma[d * W + x] - luma[u * W + x]) / static_cast<float>(d - u)};
    }
  // The window is r1 + r2 + 1 = 2^n pixels wide: three levels give r1 = 4, r2 = 3 and a width of
  // 8.
  const std::uint32_t r1 = 1u << (n - 1), r2 = r1 - 1;
  const std::vector<float> tx = masked_box_mean(hs, w, h, r1, r2);
  const std::vector<float> ty = masked_box_mean(vs, w, h, r1, r2);
  std::vector<Feature> image(W * H);
  for (std::size_t i = 0; i < image.size(); ++i) {
    const raster::Rgba& p = pixels[i];
    // The slot order is relied on elsewhere: colours on a 0 to 255 scale in 0 to 2, texture in 3
    // and 4, unscaled alpha in 5.
    image[i] = {p[0] * 255.0f,          p[1] * 255.0f,          p[2] * 255.0f,
                tx[i] * TEXTURE_WEIGHT, ty[i] * TEXTURE_WEIGHT, p[3]};
  }

  std::vector<Level> levels;
  levels.reserve(n);
  levels.push_back(build_level(std::move(image),
                               std::vector<std::uint8_t>(hole.begin(), hole.end()),
                               std::vector<std::uint8_t>(source.begin(), source.end()), w, h));
  for (std::uint32_t k = 1; k < n; ++k) {
    const Level& finer = levels.back();
    // Repeats the halving of the trial run on the same masks, so sizes and contents match what was
    // checked there.
    Halved m = halve_masks(finer.hole, finer.source, finer.width, finer.height);
    std::vector<Feature> coarse(std::size_t(m.width) * m.height);
    const std::uint32_t cw = m.width;
    // Each index writes only its own coarse pixel and reads the finished finer level, so the
    // ranges are independent.
    job::parallel_ranges(coarse.size(), 4096, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i)
        coarse[i] = reduce_pixel(finer, cw, static_cast<std::uint32_t>(i));
    });
    levels.push_back(
        build_level(std::move(coarse), std::move(m.hole), std::move(m.source), m.width, m.height));
  }
  return levels;
}

}  // namespace inpaint

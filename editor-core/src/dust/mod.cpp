// Healing the weighted regions: each region is cut into blocks of at most 48 x 48 pixels, and
// each block is filled with film grain from a nearby place whose surroundings match, shifted by
// the membrane so that it joins its edge without a seam. The work is done on the encoded scale
// e = sqrt(c / vmax), where grain and tone differences are closer to what the eye sees.
#include "dust/mod.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "job.hpp"
#include "raster/mod.hpp"
#include "retouch/membrane.hpp"

namespace dust {

namespace {

constexpr std::uint64_t MIN_SIDE = 32;
// A region is healed one block after another, and blocks at its right and bottom edges may be
// smaller, so the sizes below follow from the actual block and not from this constant.
constexpr std::uint64_t BLOCK = 48;
constexpr std::size_t KNOWN_SAMPLES = 1500, INSIDE_SAMPLES = 4000;
// 24 directions are 15 degrees apart, and at most 3 shifts are scored in each, so one block
// compares at most 72 places.
constexpr int DIRECTIONS = 24, ATTEMPTS = 3;
constexpr float RADIUS_GROWTH = 1.35f;
// Later, farther candidates of one direction cost a little more.
constexpr float ATTEMPT_COST = 0.04f;

using RegionMap = std::unordered_map<std::uint32_t, Rgb>;

struct Box {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t width() const { return x1 - x0; }
  std::uint64_t height() const { return y1 - y0; }
  bool contains(std::int64_t x, std::int64_t y) const {
    return x >= static_cast<std::int64_t>(x0) && y >= static_cast<std::int64_t>(y0) &&
           x < static_cast<std::int64_t>(x1) && y < static_cast<std::int64_t>(y1);
  }
};

// Subtracting the smaller of the coordinate and m keeps the unsigned value from wrapping below 0:
// x0 = 10 with m = 16 gives 0. The far ends stop at the scan's size, so a grown box can be used to
// index the scan directly.
Box grow(const Box& b, std::uint64_t m, std::uint64_t w, std::uint64_t h) {
  return {b.x0 - std::min(b.x0, m), b.y0 - std::min(b.y0, m), std::min(b.x1 + m, w),
          std::min(b.y1 + m, h)};
}

// Negative values are raised to 0 before the root. vmax must be above 0, which repair ensures with
// a small floor. A value of vmax / 4 encodes to 0.5, and repair_region squares it again on the way
// out.
float encode(float c, float vmax) {
  return std::sqrt(std::max(c, 0.0f) / vmax);
}

// RB: the encoded pixels of B, with this region's repairs so far written over the scan.
void fill_window(raster::RgbaRaster& rb, const Box& b, const RegionMap& map, const Context& ctx) {
  rb.own_zero_tiles();
  job::parallel_for(rb.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    auto elems = rb.tile_mut(slot);
    const std::uint64_t left = rb.slot_x0(slot), top = rb.slot_y0(slot);
    const std::uint64_t x1 = std::min(left + raster::TILE, rb.width());
    const std::uint64_t y1 = std::min(top + raster::TILE, rb.height());
    for (std::uint64_t y = top; y < y1; ++y)
      for (std::uint64_t x = left; x < x1; ++x) {
        // x and y count from B's corner and p from the scan's. The map is asked first, so a later
        // block sees the healed pixels of earlier blocks and not the dust under them.
        const std::size_t p = (b.y0 + y) * ctx.w + (b.x0 + x);
        const auto hit = map.find(static_cast<std::uint32_t>(p));
        const Rgb& c = hit != map.end() ? hit->second : ctx.rgb[p];
        elems[raster::RgbaRaster::index_in_tile(x - left, y - top)] = {
            encode(c[0], ctx.vmax), encode(c[1], ctx.vmax), encode(c[2], ctx.vmax), 1.0f};
      }
  });
}

// The offset is added to a pixel's position to reach its source; the lower cost wins.
struct Candidate {
  retouch::Offset offset;
  float cost = 0.0f;
};

// The block's state that the source search reads.
struct BlockView {
  // The view holds references and a span, so it must not outlive the block whose locals it points
  // to.
  const Context& ctx;
  const RegionMap& map;
  std::uint32_t label;
  // All three boxes are in scan coordinates and nested: block is healed, a adds a rim of
  // surroundings, b is the search window. The inside mask is indexed from a's corner and rb from
  // b's.
  Box block, a, b;
  std::span<const std::uint8_t> inside;
  const raster::RgbaRaster& rb;

  // The point must lie in b, or the unsigned subtraction wraps; callers test contains first or
  // walk over b itself.
  Rgb at_b(std::int64_t x, std::int64_t y) const {
    const raster::Rgba v =
        rb.get(static_cast<std::uint64_t>(x) - b.x0, static_cast<std::uint64_t>(y) - b.y0);
    return {v[0], v[1], v[2]};
  }
  // A defect pixel not repaired yet: another region's, or this one's outside the block.
  bool unrepaired_defect(std::int64_t x, std::int64_t y) const {
    const std::size_t p = static_cast<std::size_t>(y) * ctx.w + static_cast<std::size_t>(x);
    if (ctx.weights[p] == 0) return false;
    if (ctx.labels[p] != label) return true;
    // This region's pixels within the current block give false here, so callers have to rule out
    // the ones being healed through the inside mask.
    return !block.contains(x, y) && !map.contains(static_cast<std::uint32_t>(p));
  }
};

// Walks outward from the block in each direction and scores a shift by how well the known pixels
// of A match the pixels the shift leads to. Any source free of unrepaired defects beats a tainted
// one, whatever their costs. Without a usable shift the result is empty and the block is healed
// without grain from elsewhere.
retouch::HealSource find_source(const BlockView& v, std::size_t inside_count) {
  const std::uint64_t aw = v.a.width(), ah = v.a.height();
  const std::size_t known_count = aw * ah - inside_count;
  // When all of A is to be healed there is nothing to compare; the caller then falls back to the
  // window's mean colour.
  if (known_count == 0) return std::nullopt;
  const auto known = retouch::sample_points(v.inside, aw, 0, known_count, KNOWN_SAMPLES);
  const auto ins = retouch::sample_points(v.inside, aw, 1, inside_count, INSIDE_SAMPLES);
  const std::uint64_t bw = v.block.width(), bh = v.block.height(), s = std::max(bw, bh);
  const std::uint64_t m1 = s / 4 + 4;
  // For a 48 x 48 block m1 is 16, so rmin is 64 * 1.05 = 67.2 and rmax is 64 * 2.2 = 140.8; the
  // radii tried are 67.2, 90.7 and 122.5. A thin block starts nearer, since rmin follows its short
  // side.
  const float rmin = static_cast<float>(std::max<std::uint64_t>(std::min(bw, bh), 4) + m1) * 1.05f;
  const float rmax = std::max(static_cast<float>(s + m1) * 2.2f, rmin);
  const auto ax = static_cast<std::int64_t>(v.a.x0), ay = static_cast<std::int64_t>(v.a.y0);

  std::optional<Candidate> clean, tainted;
  for (int k = 0; k < DIRECTIONS; ++k) {
    const float theta =
        (static_cast<float>(k) / static_cast<float>(DIRECTIONS)) * 2.0f * std::numbers::pi_v<float>;
    float r = rmin;
    int attempts = 0;
    while (r <= rmax && attempts < ATTEMPTS) {
      const auto dx = static_cast<std::int64_t>(std::lround(std::cos(theta) * r));
      const auto dy = static_cast<std::int64_t>(std::lround(std::sin(theta) * r));
      // The radius grows before any test, because each continue below relies on it to move on;
      // growing it at the loop's end would repeat a rejected shift forever.
      r *= RADIUS_GROWTH;
      // Cheap rejections on the inside samples first; they use no attempt.
      std::size_t out = 0;
      bool lands_inside = false;
      for (const auto& [x, y] : ins) {
        const std::int64_t sx = ax + static_cast<std::int64_t>(x) + dx;
        const std::int64_t sy = ay + static_cast<std::int64_t>(y) + dy;
        // B reaches beyond the block by more than the longest shift, so samples leave it only
        // where B was cut at the scan's edge. Up to a tenth may do so: 400 of 4000 pass, 401 do
        // not.
        if (!v.b.contains(sx, sy)) {
          ++out;
          continue;
        }
        // A source that overlaps the pixels being healed would bring the defect back, so one such
        // sample rejects the shift. The contains test must come first, as it guards the index into
        // inside.
        if (v.a.contains(sx, sy) &&
            v.inside[static_cast<std::size_t>(sy - ay) * aw + static_cast<std::size_t>(sx - ax)] !=
                0) {
          lands_inside = true;
          break;
        }
      }
      if (lands_inside || 10 * out > ins.size()) continue;
      ++attempts;
      float ssd = 0.0f;
      std::size_t c = 0;
      for (const auto& [x, y] : known) {
        const std::int64_t px = ax + static_cast<std::int64_t>(x);
        const std::int64_t py = ay + static_cast<std::int64_t>(y);
        if (!v.b.contains(px + dx, py + dy)) continue;
        const Rgb here = v.at_b(px, py), there = v.at_b(px + dx, py + dy);
        for (std::size_t ch = 0; ch < 3; ++ch)
          ssd += (here[ch] - there[ch]) * (here[ch] - there[ch]);
        ++c;
      }
      // A shift needs partners for at least a third of the known samples, or its mean rests on too
      // little: with 1500 samples, 500 pairs are enough.
      if (3 * c < known.size()) continue;
      // Dividing by c makes shifts with different numbers of pairs comparable. The factor is 1.04,
      // 1.08 or 1.12 by attempt, so a mean of 0.0100 on the third costs 0.0112 and loses to 0.0105
      // on the first, which costs 0.01092.
      const float cost =
          (1.0f + ATTEMPT_COST * static_cast<float>(attempts)) * ssd / static_cast<float>(c);
      bool taint = false;
      for (const auto& [x, y] : ins) {
        const std::int64_t sx = ax + static_cast<std::int64_t>(x) + dx;
        const std::int64_t sy = ay + static_cast<std::int64_t>(y) + dy;
        if (v.b.contains(sx, sy) && v.unrepaired_defect(sx, sy)) {
          taint = true;
          break;
        }
      }
      auto& keep = taint ? tainted : clean;
      // Only a strictly lower cost replaces the kept one, so equal candidates resolve to the
      // earlier direction and radius, and the choice is repeatable.
      if (!keep || cost < keep->cost) keep = Candidate{{dx, dy}, cost};
    }
  }
  if (clean) return clean->offset;
  if (tainted) return tainted->offset;
  return std::nullopt;
}

// Replaces the membrane values of the fixed pixels on the edge of the fixed area by the median of
// the fixed values around them, so that film grain on the boundary does not ripple into the fill.
void smooth_boundary(std::span<retouch::Rgb> membrane, std::span<const std::uint8_t> fixed,
                     std::uint64_t aw, std::uint64_t ah) {
  const auto edge = retouch::boundary_pixels(fixed, aw, ah);
  // The medians are gathered here and written only after the loop, so no window reads a value that
  // was already smoothed.
  std::vector<retouch::Rgb> medians(edge.size());
  std::vector<float> vals;
  for (std::size_t e = 0; e < edge.size(); ++e) {
    const std::uint64_t x = edge[e] % aw, y = edge[e] / aw;
    // The window is 5 x 5, clipped at A's edges. The edge pixel is itself fixed and lies in it, so
    // vals holds at least one value when the median is taken.
    const std::uint64_t x0 = x - std::min<std::uint64_t>(x, 2), x1 = std::min(x + 3, aw);
    const std::uint64_t y0 = y - std::min<std::uint64_t>(y, 2), y1 = std::min(y + 3, ah);
    for (std::size_t c = 0; c < 3; ++c) {
      vals.clear();
      for (std::uint64_t yy = y0; yy < y1; ++yy)
        for (std::uint64_t xx = x0; xx < x1; ++xx)
          if (fixed[yy * aw + xx] != 0) vals.push_back(membrane[yy * aw + xx][c]);
      const std::size_t mid = vals.size() / 2;
      std::ranges::nth_element(vals, vals.begin() + static_cast<std::ptrdiff_t>(mid));
      medians[e][c] = vals[mid];
    }
  }
  for (std::size_t e = 0; e < edge.size(); ++e) membrane[edge[e]] = medians[e];
}

// With no boundary and no source the membrane alone would fill the hole with black; the mean
// of the window's pixels that are not being healed is the nearest honest colour.
void fill_from_window_mean(std::span<retouch::Rgb> membrane, std::span<const std::uint8_t> inside,
                           const BlockView& v) {
  retouch::Rgb sum{};
  double count = 0.0;
  for (std::uint64_t y = v.b.y0; y < v.b.y1; ++y)
    for (std::uint64_t x = v.b.x0; x < v.b.x1; ++x) {
      const auto xi = static_cast<std::int64_t>(x), yi = static_cast<std::int64_t>(y);
      // The inside mask has to be asked separately, because unrepaired_defect gives false for this
      // block's own pixels.
      if (v.a.contains(xi, yi) && inside[(y - v.a.y0) * v.a.width() + (x - v.a.x0)] != 0) continue;
      if (v.unrepaired_defect(xi, yi)) continue;
      const Rgb c = v.at_b(xi, yi);
      for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += c[ch];
      count += 1.0;
    }
  // If every pixel of the window is a defect there is no colour to take, and the membrane stays as
  // it was.
  if (count == 0.0) return;
  // The mean is taken over encoded values, so it is already on the membrane's scale and needs no
  // conversion.
  for (auto& s : sum) s = static_cast<float>(s / count);
  for (std::size_t i = 0; i < membrane.size(); ++i)
    if (inside[i] != 0) membrane[i] = sum;
}

}  // namespace

float max_channel(std::span<const Rgb> rgb) {
  // Taking the maximum does not depend on order, so the way the range is split into chunks cannot
  // change the result.
  return job::parallel_reduce(
      rgb.size(), 65536, 0.0f,
      [&](std::size_t b, std::size_t e, float acc) {
        for (std::size_t i = b; i < e; ++i)
          for (const float c : rgb[i]) acc = std::fmax(acc, c);  // fmax drops NaN
        return acc;
      },
      [](float a, float b) { return std::fmax(a, b); });
}

std::vector<raw::RepairedPixel> repair_region(const RepairRegion& region, const Context& ctx) {
  // The map belongs to this call alone, which lets regions run in parallel. The blocks inside one
  // region must stay in sequence, since each reads the repairs of those before it.
  RegionMap map;
  // Rounded up: a region 100 pixels wide gets (100 + 47) / 48 = 3 columns, of 48, 48 and 4 pixels.
  const std::uint64_t nx = (region.x1 - region.x0 + BLOCK - 1) / BLOCK;
  const std::uint64_t ny = (region.y1 - region.y0 + BLOCK - 1) / BLOCK;
  for (std::uint64_t i = 0; i < nx * ny; ++i) {
    Box block;
    block.x0 = region.x0 + BLOCK * (i % nx);
    block.y0 = region.y0 + BLOCK * (i / nx);
    block.x1 = std::min(block.x0 + BLOCK, region.x1);
    block.y1 = std::min(block.y0 + BLOCK, region.y1);
    // The region's bounding box may hold blocks the region never touches, as with a diagonal
    // scratch; they are skipped before any window is built.
    bool has_label = false;
    for (std::uint64_t y = block.y0; y < block.y1 && !has_label; ++y)
      for (std::uint64_t x = block.x0; x < block.x1; ++x)
        if (ctx.labels[y * ctx.w + x] == region.label) {
          has_label = true;
          break;
        }
    if (!has_label) continue;

    const std::uint64_t s = std::max(block.width(), block.height());
    // For a 48 pixel block m1 is 16 and m3 is 136, so away from the scan's edges A is 80 pixels
    // wide and B is 352.
    const std::uint64_t m1 = s / 4 + 4, m3 = s / 4 + 2 * s + 28;
    const Box a = grow(block, m1, ctx.w, ctx.h);
    const Box b = grow(a, m3, ctx.w, ctx.h);
    raster::RgbaRaster rb = raster::new_rgba(b.width(), b.height(), {0.0f, 0.0f, 0.0f, 0.0f});
    fill_window(rb, b, map, ctx);
    raster::RgbaRaster rt = rb;  // shares RB's tiles until the write-back copies them

    const std::uint64_t aw = a.width(), ah = a.height(), n = aw * ah;
    std::vector<float> weight(n, 0.0f);
    std::vector<std::uint8_t> inside(n, 0), avoid(n, 0), fixed(n, 0);
    std::size_t inside_count = 0;
    for (std::uint64_t y = 0; y < ah; ++y)
      for (std::uint64_t x = 0; x < aw; ++x) {
        const std::size_t i = y * aw + x;
        const std::uint64_t sx = a.x0 + x, sy = a.y0 + y;
        const std::size_t p = sy * ctx.w + sx;
        const std::uint32_t lab = ctx.labels[p];
        const bool in_block =
            block.contains(static_cast<std::int64_t>(sx), static_cast<std::int64_t>(sy));
        // Only this region's pixels in this block get a weight; everything else in A keeps 0 and
        // is left alone in this round.
        if (in_block && lab == region.label)
          weight[i] = static_cast<float>(ctx.weights[p]) / 255.0f;
        inside[i] = weight[i] > retouch::INSIDE_WEIGHT ? 1 : 0;
        inside_count += inside[i];
        // Avoid marks defects whose colour must not steer the fill. A pixel of this region stops
        // being avoided once the map holds its repair, so a healed block serves as boundary for
        // the next one.
        if (inside[i] != 0 || ctx.weights[p] == 0)
          avoid[i] = 0;
        else if (lab != region.label)
          avoid[i] = 1;
        else
          avoid[i] = map.contains(static_cast<std::uint32_t>(p)) ? 0 : 1;
      }

    const BlockView view{ctx, map, region.label, block, a, b, inside, rb};
    const retouch::HealSource from = find_source(view, inside_count);

    // The heal works in RB's coordinates, so shifted reads clamp to B's edges.
    const raster::Rect rect{a.x0 - b.x0, a.y0 - b.y0, a.x1 - b.x0, a.y1 - b.y0};
    std::vector<retouch::Rgb> membrane(n, retouch::Rgb{});
    retouch::boundary_difference(membrane, inside, rect, rb, from);
    bool any_fixed = false;
    for (std::size_t i = 0; i < n; ++i) {
      // Each pixel of A is now exactly one of inside, avoided or fixed.
      fixed[i] = inside[i] != 0 ? 0 : static_cast<std::uint8_t>(1 - avoid[i]);
      any_fixed = any_fixed || fixed[i] != 0;
    }
    smooth_boundary(membrane, fixed, aw, ah);
    // With a source but no fixed pixel neither branch runs, and the membrane goes to the
    // write-back unsolved.
    if (any_fixed)
      retouch::solve(membrane, fixed, aw, ah);
    else if (!from)
      fill_from_window_mean(membrane, inside, view);
    retouch::write_back(rt, rect, inside, membrane, weight, rb, from, false);

    for (std::uint64_t y = block.y0; y < block.y1; ++y)
      for (std::uint64_t x = block.x0; x < block.x1; ++x) {
        // Pixels that were not healed stay out of the map, and so out of the list of replacements.
        if (inside[(y - a.y0) * aw + (x - a.x0)] == 0) continue;
        const raster::Rgba e = rt.get(x - b.x0, y - b.y0);
        // Squaring undoes the root: an encoded 0.5 with a vmax of 2 gives 0.25 * 2 = 0.5.
        const Rgb c{e[0] * e[0] * ctx.vmax, e[1] * e[1] * ctx.vmax, e[2] * e[2] * ctx.vmax};
        map[static_cast<std::uint32_t>(y * ctx.w + x)] = c;
      }
  }
  std::vector<raw::RepairedPixel> out;
  out.reserve(map.size());
  for (const auto& [index, rgb] : map) out.push_back({index, rgb});
  return out;
}

std::vector<raw::RepairedPixel> repair(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir,
                                       std::uint64_t w, std::uint64_t h) {
  const std::uint64_t n = w * h;
  // Longer planes are accepted; only their first n values are used.
  if (n == 0 || rgb.size() < n || ir.size() < n || w < MIN_SIDE || h < MIN_SIDE) return {};
  Detection found = detect(rgb, ir, w, h);
  if (found.components.empty()) return {};
  const std::vector<float> dark = darkness(rgb, w, h);
  const std::vector<Offset> offsets = registration(found.components, found.smoothed, dark, w, h);
  const std::vector<std::uint8_t> weights = weight_map(found.components, offsets, w, h);
  // Frees the smoothed plane and the components before healing starts. It has to stay after
  // weight_map, the last step that reads them.
  found = {};
  const Labels labels = label_regions(weights, w, h);
  // The context only views weights and labels, which must live until all regions are done. The
  // floor on vmax keeps encode from dividing by 0 on a black scan.
  const Context ctx{
      rgb.first(n), weights, labels.plane, w, h, std::max(max_channel(rgb.first(n)), 0.000001f)};
  auto parts = job::parallel_map(
      labels.regions.size(), [&](std::size_t i) { return repair_region(labels.regions[i], ctx); });
  std::vector<raw::RepairedPixel> out;
  // A pixel carries one label and is healed only by that region, so joining the parts cannot list
  // an index twice.
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  std::ranges::sort(out, {}, &raw::RepairedPixel::index);
  return out;
}

std::vector<raw::RepairedPixel> repair_scan(std::span<const raw::Rgb> colours,
                                            std::span<const float> plane, std::uint64_t w,
                                            std::uint64_t h) {
  // The plane is the scan's 16-bit infrared plane read as value / 65535: back to its levels.
  std::vector<std::uint16_t> ir(plane.size());
  job::parallel_ranges(plane.size(), 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float v = plane[i] > 0.0f ? std::min(plane[i], 1.0f) : 0.0f;  // NaN reads as 0
      // Adding 0.5 rounds to the nearest level where the cast alone would cut off: 0.5 becomes
      // 32768, and 1.0 becomes 65535.5, which is cut to 65535 and still fits.
      ir[i] = static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
    }
  });
  return repair(colours, ir, w, h);
}

}  // namespace dust

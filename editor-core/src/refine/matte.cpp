/*
 * Builds a new alpha matte along a mask's edge by comparing image colours with the known colours
 * on either side. refine_any limits the parameters, fixes the region and walks it block by block;
 * refine_block works on a window wider than its block, and write_block copies just the block's
 * part into the result. Inside refine_block the data runs from distances to a trimap, to a first
 * alpha, through the guided filter and then the adjustments. Blocks run one after another and
 * share one Scratch, while the loops within a block run in parallel.
 */
#include "refine/matte.hpp"

#include <algorithm>
#include <cmath>

#include "filters/mod.hpp"
#include "job.hpp"
#include "matting/guided.hpp"
#include "matting/mod.hpp"
#include "num.hpp"

namespace matting {

namespace {

Rgb straight(const raster::Rgba& p) {
  return {p[0], p[1], p[2]};
}
Rgb straight(const raster::Rgba16& p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2])};
}
float alpha_of(const raster::Rgba& p) {
  return p[3];
}
float alpha_of(const raster::Rgba16& p) {
  return num::widen16(p[3]);
}

// Calls f(x, element) for the pixels [x0, x1) of row y, a tile row at a time.
template <class T, class F>
void for_row(const raster::Raster<T>& r, std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
             F&& f) {
  std::uint64_t x = x0;
  while (x < x1) {
    const std::size_t slot = r.slot_of(x, y);
    const std::uint64_t tx0 = r.slot_x0(slot), end = std::min(x1, tx0 + raster::TILE);
    const T* e = r.tile(slot).elems().data() + (y - r.slot_y0(slot)) * raster::TILE;
    for (; x < end; ++x) f(x, e[x - tx0]);
  }
}

// A pixel count from a real coordinate: negative and NaN give 0.
std::uint64_t to_px(double v) {
  // Written as a negated test because NaN fails every comparison; v <= 0.0 would let it through to
  // the cast.
  if (!(v > 0.0)) return 0;
  // Casting a double of 2^64 or more is undefined, so the value is capped just below, at 1.8e19.
  return static_cast<std::uint64_t>(std::min(v, 1.8e19));
}

float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

// Planes kept from one block to the next: each block writes every element it reads, and reusing
// them spares the page faults of a fresh allocation per block.
struct Scratch {
  std::vector<float> a0, stroke_plane, a1, near, off;
  std::vector<Rgb> pm, own, colors;
  std::vector<std::uint8_t> inside, outside, trimap, unknown;
};

// Runs f(i) for every i in [0, n) in parallel chunks.
template <class F>
void each(std::size_t n, F&& f) {
  job::parallel_ranges(n, 16384, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) f(i);
  });
}

// Values derived once in refine_any and shared by the blocks. r is at least 0.5, which makes it a
// valid divisor, and s lies in 0.01 to 1.
struct Setup {
  float r = 0.5f, s = 1.0f;
  std::uint64_t reach = 0, halo = 0, guided_radius = 1;
  float amount = 0.0f;  // clamped to at most 1
};

// One block of the region, with its window (the block widened by the halo, clipped to the region).
struct Block {
  raster::Rect block, window;
};

// Writes rows of `block` into the result from the window planes (alpha and, when given, colours),
// or from the mask and the image when the block has no result of its own.
template <class T>
void write_block(RefineResult& res, const Block& b, const raster::Raster<T>& image,
                 const raster::MaskRaster& mask, const std::vector<float>* alpha,
                 const std::vector<Rgb>* colors) {
  const std::uint64_t ww = b.window.x1 - b.window.x0;
  job::parallel_ranges(b.block.y1 - b.block.y0, 16, [&](std::size_t ra, std::size_t rb) {
    for (std::size_t i = ra; i < rb; ++i) {
      const std::uint64_t y = b.block.y0 + i;
      float* out = res.alpha.data() + (y - res.y) * res.width;
      // For the window's first row this unsigned value can wrap below zero, and adding x brings it
      // back: with window.x0 = 100, x = 103 lands on element 3.
      const std::size_t wrow = (y - b.window.y0) * ww - b.window.x0;
      if (alpha) {
        for (std::uint64_t x = b.block.x0; x < b.block.x1; ++x) out[x - res.x] = (*alpha)[wrow + x];
      } else {
        for_row(mask, y, b.block.x0, b.block.x1,
                [&](std::uint64_t x, std::uint16_t m) { out[x - res.x] = num::widen16(m); });
      }
      if (!res.colors) continue;
      Rgb* cout = res.colors->data() + (y - res.y) * res.width;
      if (colors) {
        for (std::uint64_t x = b.block.x0; x < b.block.x1; ++x)
          cout[x - res.x] = (*colors)[wrow + x];
      } else {
        for_row(image, y, b.block.x0, b.block.x1,
                [&](std::uint64_t x, const T& p) { cout[x - res.x] = straight(p); });
      }
    }
  });
}

// Computes everything over the whole window so that filters near the block's sides see real
// neighbours, then drops the margin. Decontamination comes last because it needs the finished
// alpha.
template <class T>
void refine_block(RefineResult& res, const Block& b, const raster::Raster<T>& image,
                  const raster::MaskRaster& mask, std::span<const RefineStroke> strokes,
                  const RefineParams& params, const Setup& st, Scratch& sc) {
  const raster::Rect& win = b.window;
  const std::size_t ww = win.x1 - win.x0, wh = win.y1 - win.y0, n = ww * wh;
  const float r = st.r, s = st.s;
  const bool decontaminating = params.amount > 0.0f;

  // Gather the mask's alpha, the premultiplied colours and (for decontamination) the straight
  // ones.
  std::vector<float>& a0 = sc.a0;
  std::vector<Rgb>& pm = sc.pm;
  std::vector<Rgb>& own = sc.own;
  a0.resize(n);
  pm.resize(n);
  own.resize(decontaminating ? n : 0);
  job::parallel_ranges(wh, 8, [&](std::size_t ya, std::size_t yb) {
    for (std::size_t i = ya; i < yb; ++i) {
      const std::uint64_t y = win.y0 + i;
      const std::size_t row = i * ww - win.x0;
      for_row(mask, y, win.x0, win.x1,
              [&](std::uint64_t x, std::uint16_t m) { a0[row + x] = num::widen16(m); });
      for_row(image, y, win.x0, win.x1, [&](std::uint64_t x, const T& p) {
        const Rgb c = straight(p);
        const float a = alpha_of(p);
        // Multiplying by alpha keeps the colour stored under transparent pixels from counting in
        // the known colours and the guide.
        pm[row + x] = {c[0] * a, c[1] * a, c[2] * a};
        if (decontaminating) own[row + x] = c;
      });
    }
  });

  // Distance to the other side of the edge.
  std::vector<std::uint8_t>& inside = sc.inside;
  std::vector<std::uint8_t>& outside = sc.outside;
  inside.resize(n);
  outside.resize(n);
  each(n, [&](std::size_t i) {
    inside[i] = a0[i] >= 0.5f ? 1 : 0;
    outside[i] = inside[i] ^ 1;
  });
  std::vector<float> d_out, d_in;
  job::parallel_pair([&] { d_out = distance_transform(outside, ww, wh); },
                     [&] { d_in = distance_transform(inside, ww, wh); });
  std::vector<float>& dist = d_out;  // D, in place
  each(n, [&](std::size_t i) {
    if (!inside[i]) dist[i] = d_in[i];
  });
  d_in = {};

  std::vector<float>& stroke_plane = sc.stroke_plane;
  // Zero means no stroke, so this reused plane is cleared for each block instead of only resized;
  // otherwise strokes stamped for an earlier window would show up here.
  stroke_plane.assign(n, 0.0f);
  stamp_strokes(strokes, win, stroke_plane);

  std::vector<std::uint8_t>& trimap = sc.trimap;
  std::vector<std::uint8_t>& unknown = sc.unknown;
  trimap.resize(n);
  unknown.resize(n);
  each(n, [&](std::size_t i) {
    const float sv = stroke_plane[i];
    std::uint8_t t;
    // Trimap values are 0 for background, 1 for foreground and 2 for unknown. A negative stroke
    // value pins the pixel to its mask side even within the band; a positive one makes it unknown
    // at any distance. With r = 10 an unstroked inside pixel becomes 2 at distance 4 and 1 at
    // distance 12.
    if (sv < 0.0f)
      t = inside[i];
    else if (sv > 0.0f)
      t = 2;
    else
      t = dist[i] <= r ? 2 : inside[i];
    trimap[i] = t;
    unknown[i] = t == 2 ? 1 : 0;
  });
  // With nothing unknown in the window the block gets the mask's own alpha and the image's own
  // colours, and the adjustments further down are skipped as well.
  if (std::find(unknown.begin(), unknown.end(), std::uint8_t{1}) == unknown.end()) {
    write_block(res, b, image, mask, &a0, nullptr);
    return;
  }

  std::pair<Plane<Rgb>, bool> fg, bg;
  job::parallel_pair([&] { fg = known_colors(trimap, pm, ww, wh, 1); },
                     [&] { bg = known_colors(trimap, pm, ww, wh, 0); });
  // The colour estimate needs both sides; if either flag is false, the unknown pixels get the
  // distance ramp alone.
  const bool both = fg.second && bg.second;

  std::vector<float>& a1 = sc.a1;
  a1.resize(n);
  job::parallel_ranges(n, 8192, [&](std::size_t ia, std::size_t ib) {
    for (std::size_t i = ia; i < ib; ++i) {
      if (trimap[i] != 2) {
        a1[i] = trimap[i] == 1 ? 1.0f : 0.0f;
        continue;
      }
      // The ramp leaves 0.5 at the edge and reaches 1 or 0 at distance r. With r = 10 and distance
      // 4, t is 0.4, giving 0.7 inside and 0.3 outside. The cap on t matters for stroked pixels
      // farther out than r.
      const float t = std::min(dist[i] / r, 1.0f);
      const float ramp = inside[i] ? 0.5f + 0.5f * t : 0.5f - 0.5f * t;
      if (!both) {
        a1[i] = ramp;
        continue;
      }
      const Rgb& F = fg.first[i];
      const Rgb& B = bg.first[i];
      // Projects the pixel onto the line from B to F, the position along it being the alpha. For
      // white F, black B and a pixel of 0.25 grey, dd is 3, num is 0.75 and c comes to 0.25.
      float dd = 0.0f, num = 0.0f;
      for (int c = 0; c < 3; ++c) {
        const float d = F[c] - B[c];
        dd += d * d;
        num += (pm[i][c] - B[c]) * d;
      }
      const float c = std::clamp(num / (dd + 0.000001f), 0.0f, 1.0f);
      // Close F and B make the projection unreliable, so it is mixed with the ramp: at dd = 0.005,
      // q is 0.25 and three quarters of the weight go to the ramp.
      const float q = std::min(dd / 0.02f, 1.0f);
      a1[i] = ramp * (1.0f - q) + c * q;
    }
  });
  if (!decontaminating) {
    fg.first = {};
    bg.first = {};
  }

  // Smart mode narrows the unknown band where the first alpha mostly agrees with the mask close to
  // the edge. Bands of 2.5 * s or less are left alone, as the reach below does not drop under 2 *
  // s anyway.
  if (params.smart && r > 2.5f * s) {
    const float near_reach = std::max(3.0f * s, 1.0f);
    std::vector<float>& near = sc.near;
    std::vector<float>& off = sc.off;
    near.resize(n);
    off.resize(n);
    each(n, [&](std::size_t i) {
      near[i] = unknown[i] && dist[i] <= near_reach ? 1.0f : 0.0f;
      off[i] = near[i] == 1.0f && std::fabs(a1[i] - a0[i]) > 0.5f ? 1.0f : 0.0f;
    });
    const std::size_t k = std::max<std::size_t>(static_cast<std::size_t>(r), 2);
    std::vector<float> m_off, m_near;
    job::parallel_pair([&] { m_off = box_mean(off, ww, wh, k); },
                       [&] { m_near = box_mean(near, ww, wh, k); });
    each(n, [&](std::size_t i) {
      if (!unknown[i] || stroke_plane[i] > 0.0f) return;
      // Both means use the same box, so their quotient is the share of disagreeing pixels among
      // the near ones; without near pixels the shortest reach applies.
      const float f = m_near[i] > 0.0001f ? m_off[i] / m_near[i] - 0.05f : -0.05f;
      const float t = std::clamp(f / 0.2f, 0.0f, 1.0f);
      // With r = 10 and s = 1, a share of 5% or less leaves a reach of 2, 15% gives 5.6 and 25% or
      // more the full 10.
      const float reach = std::max((0.12f + 0.88f * t) * r, 2.0f * s);
      if (dist[i] > reach) unknown[i] = 0;
    });
  }

  std::vector<float> a = guided_filter_tiles(pm, a1, unknown, ww, wh, st.guided_radius);
  // Outside the unknown set the mask's alpha returns, not the hard 0 or 1 that a1 can hold there,
  // so soft parts of the mask survive.
  each(n, [&](std::size_t i) { a[i] = unknown[i] ? std::clamp(a[i], 0.0f, 1.0f) : a0[i]; });

  if (params.smooth > 0.0f) {
    // The blur rounds off the outline and the gain then firms the edge up again around 0.5. For
    // smooth = 0.5 the gain is 2.5, taking 0.6 to 0.75.
    filters::gaussian(a, ww, wh, 4.0f * params.smooth * s);
    const float gain = 3.0f * params.smooth + 1.0f;
    each(n, [&](std::size_t i) { a[i] = std::clamp((a[i] - 0.5f) * gain + 0.5f, 0.0f, 1.0f); });
  }
  // Feather comes after the gain above, which would otherwise sharpen it away again.
  if (params.feather > 0.0f) filters::gaussian(a, ww, wh, params.feather);
  if (params.contrast > 0.0f) {
    // The cap at 0.99 keeps the divisor above zero when contrast is 1 or more. A contrast of 0.5
    // makes it 0.5, so 0.6 becomes 0.7.
    const float div = 1.0f - std::min(params.contrast, 0.99f);
    each(n, [&](std::size_t i) { a[i] = std::clamp((a[i] - 0.5f) / div + 0.5f, 0.0f, 1.0f); });
  }
  if (params.shift != 0.0f) {
    // The shift works in whole pixels: r = 10 with shift -0.4 gives 2, while a result under 1
    // leaves the edge where it is.
    const float m = num::round_half_away(r * std::fabs(params.shift) * 0.5f);
    if (m >= 1.0f) filters::min_max(a, ww, wh, static_cast<std::size_t>(m), params.shift > 0.0f);
  }
  if (!decontaminating) {
    write_block(res, b, image, mask, &a, nullptr);
    return;
  }
  std::vector<Rgb>& colors = sc.colors;
  colors.resize(n);
  const DecontaminationPlanes planes{a, unknown, pm, fg.first, bg.first};
  job::parallel_ranges(n, 8192, [&](std::size_t ia, std::size_t ib) {
    for (std::size_t i = ia; i < ib; ++i) colors[i] = decontaminate(i, planes, own[i], st.amount);
  });
  write_block(res, b, image, mask, &a, &colors);
}

template <class T>
std::optional<RefineResult> refine_any(const raster::Raster<T>& image,
                                       const raster::MaskRaster& mask,
                                       std::span<const RefineStroke> strokes_in,
                                       const RefineParams& given) {
  const std::uint64_t W = image.width(), H = image.height();
  if (W != mask.width() || H != mask.height() || W == 0 || H == 0) return std::nullopt;

  // Values that are not numbers count as off, so that none reaches a pixel count or a blur.
  RefineParams p = given;
  p.smooth = finite_or_zero(p.smooth);
  p.feather = finite_or_zero(p.feather);
  p.contrast = finite_or_zero(p.contrast);
  p.shift = finite_or_zero(p.shift);
  p.amount = finite_or_zero(p.amount);
  Setup st;
  st.r = p.radius > 0.5f ? std::min(p.radius, 1e6f) : 0.5f;
  st.s = p.scale >= 0.01f ? std::min(p.scale, 1.0f) : 0.01f;
  const float r = st.r, s = st.s;

  // Strokes with points; points that are not numbers are left out.
  std::vector<RefineStroke> strokes;
  for (const RefineStroke& k : strokes_in) {
    RefineStroke c;
    c.radius = std::isfinite(k.radius) ? k.radius : 0.0f;
    c.erase = k.erase;
    for (const auto& pt : k.points)
      if (std::isfinite(pt[0]) && std::isfinite(pt[1])) c.points.push_back(pt);
    if (!c.points.empty()) strokes.push_back(std::move(c));
  }

  const BitPlane edge = edge_bits(mask);
  std::optional<std::array<double, 4>> box;
  if (const auto e = edge.bounds())
    box = std::array<double, 4>{static_cast<double>(e->x0) - r, static_cast<double>(e->y0) - r,
                                static_cast<double>(e->x1) + r, static_cast<double>(e->y1) + r};
  for (const RefineStroke& k : strokes)
    for (const auto& [px, py] : k.points) {
      const std::array<double, 4> d{
          static_cast<double>(px) - k.radius, static_cast<double>(py) - k.radius,
          static_cast<double>(px) + k.radius, static_cast<double>(py) + k.radius};
      if (!box)
        box = d;
      else
        box = std::array<double, 4>{std::min((*box)[0], d[0]), std::min((*box)[1], d[1]),
                                    std::max((*box)[2], d[2]), std::max((*box)[3], d[3])};
    }
  if (!box) return std::nullopt;

  // Room for the filters beyond the band; the default parameters give 16 + 0 + 20 = 36 pixels.
  const double pad = std::ceil(16.0 * s + 3.0 * p.feather + 2.0 * r);
  const std::uint64_t x0 = to_px(std::floor((*box)[0] - pad));
  const std::uint64_t y0 = to_px(std::floor((*box)[1] - pad));
  const std::uint64_t x1 = std::min(to_px(std::ceil((*box)[2] + pad)), W);
  const std::uint64_t y1 = std::min(to_px(std::ceil((*box)[3] + pad)), H);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;

  RefineResult res;
  res.x = x0;
  res.y = y0;
  res.width = x1 - x0;
  res.height = y1 - y0;
  res.alpha.assign(res.width * res.height, 0.0f);
  if (p.amount > 0.0f) res.colors.emplace(res.width * res.height, Rgb{0.0f, 0.0f, 0.0f});

  st.reach = static_cast<std::uint64_t>(std::ceil(r)) + 1;
  double stroke_halo = 0.0;
  for (const RefineStroke& k : strokes)
    stroke_halo = std::max(stroke_halo, std::ceil(2.0 * static_cast<double>(k.radius)));
  // The window's margin adds twice the largest stroke radius to pad: a stroke of radius 20 with
  // the default parameters gives 36 + 40 = 76.
  st.halo = to_px(pad + stroke_halo);
  const float upper = std::max(num::round_half_away(8.0f * s), 1.0f);
  // A quarter of the radius, limited to 8 * s rounded: at full scale r = 10 gives 3 and r = 40 is
  // held at 8.
  st.guided_radius =
      static_cast<std::uint64_t>(std::clamp(num::round_half_away(r / 4.0f), 1.0f, upper));
  st.amount = std::min(p.amount, 1.0f);

  const std::uint64_t R = st.reach;
  Scratch scratch;
  for (std::uint64_t by0 = y0; by0 < y1; by0 += REFINE_BLOCK)
    for (std::uint64_t bx0 = x0; bx0 < x1; bx0 += REFINE_BLOCK) {
      Block b;
      b.block = {bx0, by0, std::min(bx0 + REFINE_BLOCK, x1), std::min(by0 + REFINE_BLOCK, y1)};
      // Comparing before subtracting keeps the unsigned coordinates from wrapping when the block
      // lies within R of the region's start.
      const raster::Rect near{bx0 > x0 + R ? bx0 - R : x0, by0 > y0 + R ? by0 - R : y0,
                              std::min(b.block.x1 + R, x1), std::min(b.block.y1 + R, y1)};
      bool relevant = edge.any_in(near);
      for (std::size_t k = 0; k < strokes.size() && !relevant; ++k) {
        const double e = static_cast<double>(strokes[k].radius) + static_cast<double>(R);
        for (const auto& [px, py] : strokes[k].points)
          if (static_cast<double>(b.block.x0) <= px + e &&
              px - e < static_cast<double>(b.block.x1) &&
              static_cast<double>(b.block.y0) <= py + e &&
              py - e < static_cast<double>(b.block.y1)) {
            relevant = true;
            break;
          }
      }
      b.window = {bx0 > x0 + st.halo ? bx0 - st.halo : x0, by0 > y0 + st.halo ? by0 - st.halo : y0,
                  std::min(b.block.x1 + st.halo, x1), std::min(b.block.y1 + st.halo, y1)};
      if (!relevant) {
        // No filter runs on such a block, so it needs no margin, and the null planes make
        // write_block copy the mask and image.
        b.window = b.block;
        write_block<T>(res, b, image, mask, nullptr, nullptr);
        continue;
      }
      refine_block(res, b, image, mask, strokes, p, st, scratch);
    }

  // The outer rows and columns go back to the mask, so the result joins it without a step.
  auto mask_row = [&](std::uint64_t y) {
    float* out = res.alpha.data() + (y - y0) * res.width;
    for_row(mask, y, x0, x1,
            [&](std::uint64_t x, std::uint16_t m) { out[x - x0] = num::widen16(m); });
  };
  auto mask_col = [&](std::uint64_t x) {
    for (std::uint64_t y = y0; y < y1; ++y)
      res.alpha[(y - y0) * res.width + (x - x0)] = num::widen16(mask.get(x, y));
  };
  // A side on the image border has nothing beyond it to join, so it keeps its refined alpha.
  // Colours are not touched by this step.
  if (y0 > 0) mask_row(y0);
  if (y1 < H) mask_row(y1 - 1);
  if (x0 > 0) mask_col(x0);
  if (x1 < W) mask_col(x1 - 1);
  return res;
}

}  // namespace

std::optional<RefineResult> refine(const raster::RgbaRaster& image, const raster::MaskRaster& mask,
                                   std::span<const RefineStroke> strokes,
                                   const RefineParams& params) {
  return refine_any(image, mask, strokes, params);
}

std::optional<RefineResult> refine(const raster::Rgba16Raster& image,
                                   const raster::MaskRaster& mask,
                                   std::span<const RefineStroke> strokes,
                                   const RefineParams& params) {
  return refine_any(image, mask, strokes, params);
}

}  // namespace matting

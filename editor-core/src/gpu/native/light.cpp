// Twins of the light family's kernels: colour fringes, dehaze, black and white and the view
// warp here; the local masks' kernels in light_masks.cpp.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "color.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/fringes.hpp"
#include "gpu/develop/warp_params.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/light_common.hpp"
#include "haze/estimators.hpp"

namespace gpu::native {

namespace light_twin {

using develop::BwPrm;
using develop::DehazePrm;
using develop::FringeApplyPrm;
using develop::FringeLabPrm;
using develop::FringeMaskPrm;
using develop::FringeMaxHPrm;
using develop::FringeMaxVPrm;
using develop::FringeSpanPrm;
using develop::ViewWarpPrm;

// [SECTION] Oklab as the kernels compute it

struct Vec3 {
  float x, y, z;
};

inline Vec3 mat9(const float* m, Vec3 c) {
  return {m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
          m[6] * c.x + m[7] * c.y + m[8] * c.z};
}

// The real cube root for either sign, as the kernels take it; zero, NaN, infinities and the
// tiniest values go to the library.
inline float cube_root(float x) {
  static const Power third(1.0 / 3.0);
  const float a = std::fabs(x);
  if (!Power::takes(a)) return std::cbrt(x);
  const float r = third.of(a);
  return x < 0.0f ? -r : r;
}

inline Vec3 to_oklab(const float* to_lms, Vec3 c) {
  const Vec3 l = mat9(to_lms, c);
  return mat9(kernels::OKLAB_M2.data(), {cube_root(l.x), cube_root(l.y), cube_root(l.z)});
}

inline Vec3 from_oklab(const float* from_lms, Vec3 lab) {
  const Vec3 l = mat9(kernels::OKLAB_M2_INV.data(), lab);
  return mat9(from_lms, {l.x * l.x * l.x, l.y * l.y * l.y, l.z * l.z * l.z});
}

// [SECTION] fringes

// fringe_lab: Oklab of the light with negatives clipped, and its lightness alone.
bool fringe_lab(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const Image& lt = d.image(2);
  const auto& prm = d.block<FringeLabPrm>(3);
  if (src.float_channels() != 4 || dst.float_channels() != 4 || lt.float_channels() != 1)
    return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  const float* m = prm.to_lms.data();
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> in(std::size_t{w} * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(src, 4, y, w, in.data());
      float* out = dst.row_out(y);
      float* light = y < lt.height ? lt.row_out(y) : nullptr;
      const std::uint32_t lw = light ? std::min(w, lt.width) : 0u;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float* c = &in[4 * std::size_t{x}];
        const Vec3 lab = to_oklab(m, {gmax(c[0], 0.0f), gmax(c[1], 0.0f), gmax(c[2], 0.0f)});
        out[4 * x] = lab.x;
        out[4 * x + 1] = lab.y;
        out[4 * x + 2] = lab.z;
        out[4 * x + 3] = 0.0f;
        if (x < lw) light[x] = lab.x;
      }
    }
  });
  return true;
}

// fringe_span: the lightness contrast within reach, eased in.
bool fringe_span(const Dispatch& d) {
  const Image& hi = d.image(0);
  const Image& lo = d.image(1);
  const Image& dst = d.image(2);
  const auto& prm = d.block<FringeSpanPrm>(3);
  if (hi.float_channels() != 1 || lo.float_channels() != 1 || dst.float_channels() != 1)
    return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> a(w), b(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(hi, 1, y, w, a.data());
      fetch_row(lo, 1, y, w, b.data());
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) out[x] = sstep(prm.from, prm.to, a[x] + b[x]);
    }
  });
  return true;
}

// The kernels' largest value starts here, and a NaN never wins over it.
constexpr float MAX_FLOOR = -3.0e38f;

// The window of a radius (its texel count, 2r + 1) as two power-of-two windows that overlap:
// the largest over n values at i is the larger of those at i and at i + n - p.
struct Window {
  std::uint32_t n = 1, p = 1;
  explicit Window(std::uint32_t r) : n(2 * r + 1) {
    while (2 * p <= n) p *= 2;
  }
};

// The largest over each window of `win.n` values of `v` (len values, never NaN), into
// `out[0, len - n]`;
// `tmp` is scratch of len values. Doubling: after step s each value holds its 2s neighbours'.
void window_max(const Window& win, std::size_t len, std::vector<float>& v, std::vector<float>& tmp,
                float* out) {
  float* a = v.data();
  float* b = tmp.data();
  std::size_t valid = len;
  for (std::uint32_t s = 1; 2 * s <= win.p; s *= 2) {
    valid -= s;
    max_of(b, a, a + s, valid);
    std::swap(a, b);
  }
  max_of(out, a, a + (win.n - win.p), len - (win.n - 1));
}

// The kernel's radius as its loop reads it: int() truncates, and a negative one leaves every
// window empty (-1).
inline std::int64_t radius_of(float r) {
  if (!(r > -1.0f)) return -1;
  return static_cast<std::int64_t>(std::min(r, 1.0e9f));
}

// Where a largest-within-r pass runs (the block's size within the dispatch and the output) and
// its radius, held at the side's length: past the end a window has nothing more. A negative
// radius leaves every window empty, and such a pass is written here (`empty`). False when the
// textures are not the kernel's planes.
struct MaxPass {
  std::uint32_t wp = 0, hp = 0, w = 0, h = 0, r = 0;
  bool empty = false;
};
bool max_pass(const Dispatch& d, float pw, float ph, float pr, bool along_rows, MaxPass& p) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 1 || dst.float_channels() != 1) return false;
  p.wp = count_of(pw);
  p.hp = count_of(ph);
  p.w = std::min(reach16(d.groups_x, p.wp), dst.width);
  p.h = std::min(reach16(d.groups_y, p.hp), dst.height);
  const std::int64_t r = radius_of(pr);
  p.empty = r < 0;
  if (p.empty) {
    for_rows(p.h, p.w, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) std::fill_n(dst.row_out(y), p.w, MAX_FLOOR);
    });
    return true;
  }
  p.r = static_cast<std::uint32_t>(std::min<std::int64_t>(r, along_rows ? p.wp : p.hp));
  return true;
}

// fringe_max_h: along the row, the largest of the values times the sign.
bool fringe_max_h(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& prm = d.block<FringeMaxHPrm>(2);
  MaxPass pass;
  if (!max_pass(d, prm.w, prm.h, prm.r, true, pass)) return false;
  if (pass.empty) return true;
  const std::uint32_t wp = pass.wp, w = pass.w, h = pass.h, r = pass.r;
  const Window win(r);
  const float sign = prm.sign;
  for_rows(h, w + 2 * r, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::size_t len = std::size_t{w} + 2 * r;
    std::vector<float> v(len), tmp(len);
    // Columns [0, wp) of the row, of which those past the source read as 0.
    const std::uint32_t cols = std::min<std::uint64_t>(wp, std::uint64_t{w} + r);
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::fill(v.begin(), v.end(), MAX_FLOOR);
      const std::uint32_t inside = y < src.height ? std::min(cols, src.width) : 0u;
      float* at = v.data() + r;
      if (inside > 0) {
        const float* in = src.row(y);
        for (std::uint32_t x = 0; x < inside; ++x) at[x] = gmax(sign * in[x], MAX_FLOOR);
      }
      const float outside = gmax(sign * 0.0f, MAX_FLOOR);
      for (std::uint32_t x = inside; x < cols; ++x) at[x] = outside;
      window_max(win, len, v, tmp, dst.row_out(y));
    }
  });
  return true;
}

// fringe_max_v: down the column, the largest value; bands of rows, blocks of columns.
bool fringe_max_v(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& prm = d.block<FringeMaxVPrm>(2);
  MaxPass pass;
  if (!max_pass(d, prm.w, prm.h, prm.r, false, pass)) return false;
  if (pass.empty) return true;
  const std::uint32_t hp = pass.hp, w = pass.w, h = pass.h, r = pass.r;
  const Window win(r);
  constexpr std::uint32_t BAND = 64, STRIP = 512;
  const std::uint32_t bands = (h + BAND - 1) / BAND;
  for_rows(bands, BAND * w, [&](std::uint32_t b0, std::uint32_t b1) {
    std::vector<std::vector<float>> level(2);
    for (std::uint32_t band = b0; band < b1; ++band) {
      const std::uint32_t y0 = band * BAND, y1 = std::min(h, y0 + BAND);
      // Rows y0 - r .. y1 - 1 + r, one strip of columns at a time, each row's values side by
      // side so that the doubling runs along whole strips.
      const std::uint32_t rows = y1 - y0 + 2 * r;
      for (std::uint32_t x0 = 0; x0 < w; x0 += STRIP) {
        const std::uint32_t sw = std::min(STRIP, w - x0);
        level[0].assign(std::size_t{rows} * sw, MAX_FLOOR);
        level[1].resize(level[0].size());
        for (std::uint32_t i = 0; i < rows; ++i) {
          const std::int64_t y = std::int64_t{y0} + i - r;
          if (y < 0 || y >= hp) continue;
          float* at = level[0].data() + std::size_t{i} * sw;
          const std::uint32_t inside =
              y < src.height ? std::min(sw, src.width > x0 ? src.width - x0 : 0u) : 0u;
          const float* in = inside > 0 ? src.row(static_cast<std::uint32_t>(y)) + x0 : nullptr;
          for (std::uint32_t x = 0; x < inside; ++x) at[x] = gmax(in[x], MAX_FLOOR);
          for (std::uint32_t x = inside; x < sw; ++x) at[x] = 0.0f;
        }
        float* a = level[0].data();
        float* b = level[1].data();
        std::uint32_t valid = rows;
        for (std::uint32_t s = 1; 2 * s <= win.p; s *= 2) {
          valid -= s;
          // Rows lie one after another: the whole run of rows is one vector of values.
          max_of(b, a, a + std::size_t{s} * sw, std::size_t{valid} * sw);
          std::swap(a, b);
        }
        const std::uint32_t shift = win.n - win.p;
        for (std::uint32_t y = y0; y < y1; ++y) {
          const float* p = a + std::size_t{y - y0} * sw;
          max_of(dst.row_out(y) + x0, p, p + std::size_t{shift} * sw, sw);
        }
      }
    }
  });
  return true;
}

// How much a hue belongs to a fringe's hue range.
inline float hue_weight(float hue, float centre, float range) {
  float dd = std::fabs(hue - centre);
  dd = dd - 360.0f * std::floor(dd / 360.0f);  // GLSL's mod
  dd = gmin(dd, 360.0f - dd);
  const float half = gclamp(range * 0.5f, 1.0f, 180.0f);
  const float feather = gmax(0.25f * half, 4.0f);
  return 1.0f - sstep(half - feather, half + feather, dd);
}

// fringe_mask: which pixels are fringes, and the colours that are not.
bool fringe_mask(const Dispatch& d) {
  const Image& lab = d.image(0);
  const Image& near = d.image(1);
  const Image& srcs = d.image(2);
  const Image& masks = d.image(3);
  const auto& prm = d.block<FringeMaskPrm>(4);
  if (lab.float_channels() != 4 || near.float_channels() != 1 || srcs.float_channels() != 4 ||
      masks.float_channels() != 4)
    return false;
  const std::uint32_t w = reach16(d.groups_x, masks.width), h = reach16(d.groups_y, masks.height);
  constexpr float DEGREES = 57.295779513f;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> c4(std::size_t{w} * 4), n(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(lab, 4, y, w, c4.data());
      fetch_row(near, 1, y, w, n.data());
      float* mk = masks.row_out(y);
      float* keepers = y < srcs.height ? srcs.row_out(y) : nullptr;
      const std::uint32_t kw = keepers ? std::min(w, srcs.width) : 0u;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float a = c4[4 * x + 1], b = c4[4 * x + 2];
        const float chroma = std::sqrt(a * a + b * b);
        const float found = n[x] * sstep(prm.chroma_from, prm.chroma_to, chroma);
        // The hue weights lie within 0..1, so where nothing is found (most of a photo: flat or
        // grey) the hue is not needed: found times either weight is found's zero.
        float fp = found, fg = found;
        if (found != 0.0f) {
          float hue = std::atan2(b, a) * DEGREES;
          if (hue < 0.0f) hue += 360.0f;
          fp = found * hue_weight(hue, prm.purple_hue, prm.purple_range);
          fg = found * hue_weight(hue, prm.green_hue, prm.green_range);
        }
        const float m =
            gmin(gmax(fp * prm.purple_amount / 50.0f, fg * prm.green_amount / 50.0f), 1.0f);
        const float keep = 1.0f - m;
        if (x < kw) {
          keepers[4 * x] = a * keep;
          keepers[4 * x + 1] = b * keep;
          keepers[4 * x + 2] = keep;
          keepers[4 * x + 3] = 0.0f;
        }
        mk[4 * x] = m;
        mk[4 * x + 1] = fp;
        mk[4 * x + 2] = fg;
        mk[4 * x + 3] = 0.0f;
      }
    }
  });
  return true;
}

// fringe_apply: a fringe takes the colour around it; or the view of what was found.
bool fringe_apply(const Dispatch& d) {
  const Image& lin = d.image(0);
  const Image& lab = d.image(1);
  const Image& around = d.image(2);
  const Image& masks = d.image(3);
  const Image& dst = d.image(4);
  const auto& prm = d.block<FringeApplyPrm>(5);
  for (const Image* t : {&lin, &lab, &around, &masks, &dst})
    if (t->float_channels() != 4) return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  const float* back = prm.from_lms.data();
  const bool view = prm.view > 0.5f;
  // The view's magenta and green, at the kernel's angles.
  const float p = 330.0f * 0.017453292519943295f, q = 140.0f * 0.017453292519943295f;
  const float cp = std::cos(p), sp = std::sin(p), cq = std::cos(q), sq = std::sin(q);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> li(std::size_t{w} * 4), c4(li.size()), mk(li.size()), ar(li.size());
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(lin, 4, y, w, li.data());
      fetch_row(lab, 4, y, w, c4.data());
      fetch_row(masks, 4, y, w, mk.data());
      float* out = dst.row_out(y);
      if (view) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const float pm = gmin(mk[4 * x + 1], 1.0f), gm = gmin(mk[4 * x + 2], 1.0f);
          constexpr float K = 0.18f;
          const Vec3 v{0.35f + 0.45f * c4[4 * x] * (1.0f - 0.3f * gmin(pm + gm, 1.0f)),
                       K * (pm * cp + gm * cq), K * (pm * sp + gm * sq)};
          const Vec3 o = from_oklab(back, v);
          out[4 * x] = gmax(o.x, 0.0f);
          out[4 * x + 1] = gmax(o.y, 0.0f);
          out[4 * x + 2] = gmax(o.z, 0.0f);
          out[4 * x + 3] = li[4 * x + 3];
        }
        continue;
      }
      fetch_row(around, 4, y, w, ar.data());
      for (std::uint32_t x = 0; x < w; ++x) {
        const float m = mk[4 * x];
        if (m <= 1e-4f) {
          std::copy_n(&li[4 * x], 4, out + 4 * x);
          continue;
        }
        const float* a = &ar[4 * x];
        float rx = 0.0f, ry = 0.0f;
        if (a[2] > 1e-6f) {
          rx = a[0] / a[2];
          ry = a[1] / a[2];
        }
        const float s = sstep(prm.around_from, prm.around_to, a[2]);
        rx *= s;
        ry *= s;
        const float cy = c4[4 * x + 1], cz = c4[4 * x + 2];
        const float c0 = std::sqrt(cy * cy + cz * cz);
        const float cr = std::sqrt(rx * rx + ry * ry);
        if (cr > c0 && cr > 0.0f) {
          const float k = c0 / cr;
          rx *= k;
          ry *= k;
        }
        const Vec3 o = from_oklab(back, {c4[4 * x], cy + (rx - cy) * m, cz + (ry - cz) * m});
        out[4 * x] = gmax(o.x, 0.0f);
        out[4 * x + 1] = gmax(o.y, 0.0f);
        out[4 * x + 2] = gmax(o.z, 0.0f);
        out[4 * x + 3] = li[4 * x + 3];
      }
    }
  });
  return true;
}

// [SECTION] frame models read at the pixel's place in the whole image

// Where a pixel coordinate falls along one side of a model of `size` samples: the first sample
// of its pair and the weight of the second, as the kernels place it.
struct Place {
  std::uint32_t i = 0;
  float t = 0.0f;
};
inline Place place(float g, float origin, float whole, std::uint32_t size) {
  const float p = (g + origin + 0.5f) * static_cast<float>(size) / whole - 0.5f;
  const float f = gclamp(p, 0.0f, static_cast<float>(size) - 1.0f);
  const float fl = std::floor(f);
  return {static_cast<std::uint32_t>(fl), f - fl};
}

// A pixel's pair of samples along one side and the weight of the second.
struct Pair {
  std::uint32_t a = 0, b = 0;
  float t = 0.0f;
};

// The bilinear read of an Rgba32Float model at rows (ra, rb) and columns `col`.
struct Bilinear {
  const float* top;
  const float* bottom;
  float ty;
  void at(const Pair& col, float* o) const {
    const float* a = top + 4 * std::size_t{col.a};
    const float* b = top + 4 * std::size_t{col.b};
    const float* c = bottom + 4 * std::size_t{col.a};
    const float* e = bottom + 4 * std::size_t{col.b};
    for (int k = 0; k < 4; ++k) {
      const float upper = a[k] + (b[k] - a[k]) * col.t;
      const float lower = c[k] + (e[k] - c[k]) * col.t;
      o[k] = upper + (lower - upper) * ty;
    }
  }
};

// bw: grey through the frame's model, held in a band around the luminance.
bool bw(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& map = d.image(1);
  const Image& dst = d.image(2);
  const auto& prm = d.block<BwPrm>(3);
  if (src.float_channels() != 4 || map.float_channels() != 4 || dst.float_channels() != 4)
    return false;
  if (map.width == 0 || map.height == 0) return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  std::vector<Pair> cols(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    const Place p = place(static_cast<float>(x), prm.x0, prm.whole_w, map.width);
    cols[x] = {p.i, std::min(p.i + 1, map.width - 1), p.t};
  }
  constexpr float LEAST = 0.015625f, MOST = 16.0f;
  const auto& luma = kernels::LUMA;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> in(std::size_t{w} * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(src, 4, y, w, in.data());
      const Place py = place(static_cast<float>(y), prm.y0, prm.whole_h, map.height);
      const Bilinear m{map.row(py.i), map.row(std::min(py.i + 1, map.height - 1)), py.t};
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const float* c = &in[4 * std::size_t{x}];
        const float l =
            luma[0] * gmax(c[0], 0.0f) + luma[1] * gmax(c[1], 0.0f) + luma[2] * gmax(c[2], 0.0f);
        float v = 0.0f;
        if (l > 0.0f) {
          float s[4];
          m.at(cols[x], s);
          v = gclamp(s[0] * c[0] + s[1] * c[1] + s[2] * c[2] + s[3], l * LEAST, l * MOST);
        }
        out[4 * x] = v;
        out[4 * x + 1] = v;
        out[4 * x + 2] = v;
        out[4 * x + 3] = 1.0f;
      }
    }
  });
  return true;
}

// [SECTION] dehaze, four pixels at a time: the same arithmetic on a float or on four lanes

// What one pixel (or four) of the dehaze kernel reads: its colour and amount, and the five
// planes' blends at its place.
template <class T>
struct HazeIn {
  T c[3];
  T k;
  T rows[3][4];
  T held[4];
  T air[3];
};

// The kernel's pixel, both of its branches taken and the one the amount asks for kept.
template <int SIGN, class T>
inline void haze_pixel(const HazeIn<T>& in, T* out) {
  const T* c = in.c;
  const T k = in.k;
  const T hz =
      hclamp(in.held[0] * c[0] + in.held[1] * c[1] + in.held[2] * c[2] + in.held[3], 0.0f, 1.0f);
  T added[3] = {c[0], c[1], c[2]};
  if (SIGN <= 0) {
    const T v =
        -k * haze::HAZE_ADD_MOST * (haze::HAZE_ADD_NEAR + (1.0f - haze::HAZE_ADD_NEAR) * hz);
    for (int i = 0; i < 3; ++i) added[i] = c[i] * (1.0f - v) + in.air[i] * v;
  }
  T cleared[3] = {c[0], c[1], c[2]};
  if (SIGN >= 0) {
    // The least that c may be cleared to: each pixel keeps its share of its darkest channel.
    const T s = hclamp((hz - 0.0f) / (haze::HAZE_CLEAR_UP_TO - 0.0f), 0.0f, 1.0f);
    const T keep = haze::HAZE_KEEPS +
                   (haze::HAZE_KEEPS_CLEAR - haze::HAZE_KEEPS) * (1.0f - s * s * (3.0f - 2.0f * s));
    const T floor9 = T{} + 1e-9f;
    const T r0 = c[0] / hmax(in.air[0], floor9), r1 = c[1] / hmax(in.air[1], floor9),
            r2 = c[2] / hmax(in.air[2], floor9);
    const T darkest = hclamp(hmin(r0, hmin(r1, r2)), 0.0f, 0.999f);
    const T te = hmin((1.0f - darkest) / (1.0f - keep * darkest), T{} + 1.0f);
    T r[3];
    for (int i = 0; i < 3; ++i) {
      const T j =
          in.rows[i][0] * c[0] + in.rows[i][1] * c[1] + in.rows[i][2] * c[2] + in.rows[i][3];
      const T lowest = c[i] - hmax(in.air[i] - c[i], T{}) * (1.0f / te - 1.0f);
      r[i] = c[i] + k * (hmax(j, lowest) - c[i]);
    }
    // r after clearing, its saturation raised by no more than HAZE_MORE_COLOR k.
    const auto& luma = kernels::LUMA;
    const T lc = luma[0] * c[0] + luma[1] * c[1] + luma[2] * c[2];
    const T lr = luma[0] * r[0] + luma[1] * r[1] + luma[2] * r[2];
    const T was = hmax(habs(c[0] - lc) / lc, hmax(habs(c[1] - lc) / lc, habs(c[2] - lc) / lc));
    const T now = hmax(habs(r[0] - lr) / lr, hmax(habs(r[1] - lr) / lr, habs(r[2] - lr) / lr));
    const T most = was * (1.0f + haze::HAZE_MORE_COLOR * k);
    const auto held = ((lc > 1e-9f) & (lr > 1e-9f)) & hnot(now <= most);
    for (int i = 0; i < 3; ++i) cleared[i] = hmax(held ? lr + (r[i] - lr) * most / now : r[i], T{});
  }
  for (int i = 0; i < 3; ++i) {
    T o = c[i];
    if (SIGN >= 0) o = k > 0.0f ? cleared[i] : o;
    if (SIGN <= 0) o = k < 0.0f ? added[i] : o;
    out[i] = o;
  }
}

// One row of the dehaze kernel, its form's sign fixed: the five planes' rows as bilinear reads.
template <int SIGN>
void dehaze_row(const DehazePrm& prm, const float* in, const float* local, std::uint32_t w,
                const Pair* cols, const Bilinear* planes, float* out) {
  const auto amount_at = [&](std::uint32_t x) {
    float amount = prm.amount;
    if (SIGN == 0 && local) amount += local[x];
    return hclamp(amount / 100.0f, -1.0f, 1.0f);
  };
  // One pixel's reads into lane L of the four (or into the one).
  const auto gather = [&](auto& h, std::uint32_t x, int lane) {
    auto put = [lane](auto& to, float v) {
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(to)>, float>)
        to = v;
      else
        to[lane] = v;
    };
    for (int i = 0; i < 3; ++i) put(h.c[i], in[4 * std::size_t{x} + i]);
    put(h.k, amount_at(x));
    float b[4];
    if (SIGN >= 0)
      for (int i = 0; i < 3; ++i) {
        planes[i].at(cols[x], b);
        for (int ch = 0; ch < 4; ++ch) put(h.rows[i][ch], b[ch]);
      }
    planes[3].at(cols[x], b);
    for (int ch = 0; ch < 4; ++ch) put(h.held[ch], b[ch]);
    planes[4].at(cols[x], b);
    for (int ch = 0; ch < 3; ++ch) put(h.air[ch], b[ch]);
  };
  std::uint32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    HazeIn<F4> h{};
    for (int lane = 0; lane < 4; ++lane) gather(h, x + lane, lane);
    F4 o[3];
    haze_pixel<SIGN>(h, o);
    for (int lane = 0; lane < 4; ++lane) {
      float* p = out + 4 * std::size_t{x + lane};
      p[0] = o[0][lane];
      p[1] = o[1][lane];
      p[2] = o[2][lane];
      p[3] = 1.0f;
    }
  }
  for (; x < w; ++x) {
    HazeIn<float> h{};
    gather(h, x, 0);
    float o[3];
    haze_pixel<SIGN>(h, o);
    float* p = out + 4 * std::size_t{x};
    p[0] = o[0];
    p[1] = o[1];
    p[2] = o[2];
    p[3] = 1.0f;
  }
}

// dehaze: clears haze or lays the air's light over the image. The kernel's blocks of pixels
// and rows only share loads; each pixel blends the samples of its own place, taken here as
// the kernel's block finds them.
bool dehaze(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(2);
  const auto& prm = d.block<DehazePrm>(3);
  const Image& local = d.image(4);
  const Image* planes[5] = {&d.image(1), &d.image(5), &d.image(6), &d.image(7), &d.image(8)};
  const std::int32_t sign = d.constant(0, 0), block = d.constant(1, 1), span_x = d.constant(2, 2),
                     rows = d.constant(3, 1);
  if (sign < -1 || sign > 1 || (block != 1 && block != 4) || span_x < 2 || span_x > 4 ||
      (rows != 1 && rows != 2))
    return false;
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  const Image& held = *planes[3];
  if (held.width == 0 || held.height == 0) return false;
  for (const Image* p : planes)
    if (p->float_channels() != 4 || p->width != held.width || p->height != held.height)
      return false;
  const bool masks = sign == 0 && prm.masks > 0.5f;
  if (masks && (local.float_channels() == 0 || local.width == 0 || local.height == 0)) return false;
  const std::uint32_t w = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{d.groups_x} * 16 * block, dst.width));
  const std::uint32_t h = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{d.groups_y} * 16 * rows, dst.height));
  const std::uint32_t mw = held.width, mh = held.height;

  // Each column's pair: a block's first pixel reads from its own place, the others from the
  // sample their place finds, counted from the first's and held within the block's span.
  std::vector<Pair> cols(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    const std::uint32_t first = x - x % static_cast<std::uint32_t>(block);
    const Place p0 = place(static_cast<float>(first), prm.x0, prm.whole_w, mw);
    std::uint32_t dd = 0;
    float t = p0.t;
    if (x != first) {
      const Place p = place(static_cast<float>(x), prm.x0, prm.whole_w, mw);
      dd = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(std::int64_t{p.i} - p0.i, 0, span_x - 2));
      t = p.t;
    }
    cols[x] = {std::min(p0.i + dd, mw - 1), std::min(p0.i + dd + 1, mw - 1), t};
  }
  const auto run_rows = [&]<int SIGN>(std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> in(std::size_t{w} * 4), loc(masks ? w : 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint32_t first = y - y % static_cast<std::uint32_t>(rows);
      const Place p0 = place(static_cast<float>(first), prm.y0, prm.whole_h, mh);
      std::uint32_t ra = p0.i, rb = std::min(p0.i + 1, mh - 1);
      float ty = p0.t;
      if (y != first) {
        // The second row reads the pair one sample lower once its place has passed one.
        const Place p = place(static_cast<float>(y), prm.y0, prm.whole_h, mh);
        if (p.i > p0.i) {
          ra = rb;
          rb = std::min(p0.i + 2, mh - 1);
        }
        ty = p.t;
      }
      Bilinear b[5];
      for (int i = 0; i < 5; ++i) b[i] = {planes[i]->row(ra), planes[i]->row(rb), ty};
      fetch_row(src, 4, y, w, in.data());
      if (masks) {
        // The masks' plane is read at the pixel, held at its last texel.
        const std::uint32_t ly = std::min(y, local.height - 1);
        for (std::uint32_t x = 0; x < w; ++x)
          loc[x] = fetch4(local, std::min(x, local.width - 1), ly)[0];
      }
      dehaze_row<SIGN>(prm, in.data(), masks ? loc.data() : nullptr, w, cols.data(), b,
                       dst.row_out(y));
    }
  };
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    if (sign > 0)
      run_rows.template operator()<1>(y0, y1);
    else if (sign < 0)
      run_rows.template operator()<-1>(y0, y1);
    else
      run_rows.template operator()<0>(y0, y1);
  });
  return true;
}

// [SECTION] the view warp

// The developed part's texel premultiplied by its alpha; 0 outside.
inline void premultiplied(const Image& src, std::int64_t x, std::int64_t y, float* o) {
  if (x < 0 || y < 0 || x >= src.width || y >= src.height) {
    o[0] = o[1] = o[2] = o[3] = 0.0f;
    return;
  }
  const float* t = src.row(static_cast<std::uint32_t>(y)) + 4 * x;
  o[0] = t[0] * t[3];
  o[1] = t[1] * t[3];
  o[2] = t[2] * t[3];
  o[3] = t[3];
}

// view_warp: the view part sampled from the developed part through one projective map.
bool view_warp(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto& prm = d.block<ViewWarpPrm>(2);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  const float* m = prm.h.data();
  // Places further than this outside the part read only transparent texels.
  const float far_x = static_cast<float>(src.width) + 2.0f,
              far_y = static_cast<float>(src.height) + 2.0f;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* out = dst.row_out(y);
      const float fy = static_cast<float>(y) + 0.5f;
      for (std::uint32_t x = 0; x < w; ++x) {
        float* o = out + 4 * std::size_t{x};
        const float fx = static_cast<float>(x) + 0.5f;
        const auto lin3 = [&](float a, float b, float c) { return a * fx + b * fy + c; };
        const float ww = lin3(m[6], m[7], m[8]);
        o[0] = o[1] = o[2] = o[3] = 0.0f;
        if (ww <= 1e-9f) continue;
        const float sx = lin3(m[0], m[1], m[2]) / ww - 0.5f;
        const float sy = lin3(m[3], m[4], m[5]) / ww - 0.5f;
        // A NaN place blends to NaN on the device, which it stores as transparent.
        if (!(sx > -2.0f && sx < far_x && sy > -2.0f && sy < far_y)) continue;
        const float ix = std::floor(sx), iy = std::floor(sy);
        const float tx = sx - ix, ty = sy - iy;
        const auto px = static_cast<std::int64_t>(ix), py = static_cast<std::int64_t>(iy);
        float a[4], b[4], c[4], e[4];
        premultiplied(src, px, py, a);
        premultiplied(src, px + 1, py, b);
        premultiplied(src, px, py + 1, c);
        premultiplied(src, px + 1, py + 1, e);
        float v[4];
        for (int k = 0; k < 4; ++k) {
          // GLSL's mix, x (1 - t) + y t: an infinite texel stays infinite.
          const float top = a[k] * (1.0f - tx) + b[k] * tx;
          const float bottom = c[k] * (1.0f - tx) + e[k] * tx;
          v[k] = top * (1.0f - ty) + bottom * ty;
        }
        if (v[3] > 1e-6f) {
          o[0] = v[0] / v[3];
          o[1] = v[1] / v[3];
          o[2] = v[2] / v[3];
          o[3] = gmin(v[3], 1.0f);
        }
      }
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"fringe_lab", fringe_lab},
    {"fringe_span", fringe_span},
    {"fringe_max_h", fringe_max_h},
    {"fringe_max_v", fringe_max_v},
    {"fringe_mask", fringe_mask},
    {"fringe_apply", fringe_apply},
    {"bw", bw},
    {"dehaze", dehaze},
    {"view_warp", view_warp},
};

}  // namespace light_twin

std::span<const TwinEntry> light_twins() {
  static const std::vector<TwinEntry> all = [] {
    std::vector<TwinEntry> v(std::begin(light_twin::TABLE), std::end(light_twin::TABLE));
    const auto masks = light_mask_twins();
    v.insert(v.end(), masks.begin(), masks.end());
    return v;
  }();
  return all;
}

}  // namespace gpu::native

// Twin of cap_base: the observed signal, packed, either from the guided filter's output plane
// (pass 0) or made on packed planes by the self-guided filter of radius 2 (passes 1 to 4).
// Every box sum adds its five texels in the kernel's order, zero outside the image.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/native/capture_twins.hpp"

namespace gpu::native::cap {

namespace {

constexpr std::int32_t GR = 2;  // the guided filter's radius, fixed in the kernel

// The signal from the filter's output: floored squares.
v4 floored_square(v4 s) {
  s = max_num(s, splat(0.0f));
  return max_num(s * s, splat(1e-6f));
}

// Pass 0: four pixels of the plane a texel, the row's last repeated past its end; with planes,
// the signal and its square as planes too.
bool signal_from_plane(const Dispatch& d, bool planes) {
  const Image& src = d.image(0);
  const Image& packed = d.image(3);
  if (src.float_channels() != 1 || packed.float_channels() != 4) return false;
  const Image* base = planes ? &d.image(1) : nullptr;
  const Image* base2 = planes ? &d.image(2) : nullptr;
  if (planes && (base->float_channels() != 1 || base2->float_channels() != 1)) return false;
  const std::uint32_t w = src.width;
  const std::uint32_t nx = std::min<std::uint64_t>((w + 3) / 4, std::uint64_t{16} * d.groups_x);
  const std::uint32_t ny = std::min<std::uint64_t>(src.height, std::uint64_t{16} * d.groups_y);
  // Stores past a written texture's edge do nothing.
  const std::uint32_t px = std::min(nx, packed.width);
  for_rows(ny, 4 * nx, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = src.row(y);
      float* out = y < packed.height ? packed.row_out(y) : nullptr;
      float* b1 = planes && y < base->height ? base->row_out(y) : nullptr;
      float* b2 = planes && y < base2->height ? base2->row_out(y) : nullptr;
      const std::uint32_t pw1 = b1 ? std::min(w, base->width) : 0;
      const std::uint32_t pw2 = b2 ? std::min(w, base2->width) : 0;
      for (std::uint32_t x = 0; x < nx; ++x) {
        v4 s;
        if (4 * x + 3 < w) {
          s = load4(in + 4 * x);
        } else {
          for (std::uint32_t l = 0; l < 4; ++l) s[l] = in[std::min(4 * x + l, w - 1)];
        }
        const v4 b = floored_square(s);
        if (out && x < px) store4(out + 4 * x, b);
        for (std::uint32_t l = 0; l < 4; ++l) {
          if (4 * x + l < pw1) b1[4 * x + l] = b[l];
          if (4 * x + l < pw2) b2[4 * x + l] = b[l] * b[l];
        }
      }
    }
  });
  return true;
}

// The box sums of radius GR of a row of pixels extended by GR on each side, texels [0, nx).
void box_row(const float* ext, float* out, std::uint32_t nx) {
  for (std::uint32_t x = 0; x < nx; ++x) {
    const float* p = ext + 4 * x;
    v4 s = splat(0.0f);
    for (std::int32_t j = 0; j <= 2 * GR; ++j) s += load4(p + j);
    store4(out + 4 * x, s);
  }
}

// What the packed passes share: the image's size in pixels and texels from the parameters.
struct Packed {
  std::uint32_t w = 0, h = 0, tw = 0;
};

std::optional<Packed> packed_size(const Dispatch& d) {
  const auto P = d.block<GuidedSelfPrm>(5);
  // The kernel takes the sizes as integers; sizes no texture has are left to it.
  if (!(P.w >= 1.0f && P.w <= 65536.0f && P.h >= 1.0f && P.h <= 65536.0f)) return std::nullopt;
  Packed p;
  p.w = static_cast<std::uint32_t>(P.w);
  p.h = static_cast<std::uint32_t>(P.h);
  p.tw = (p.w + 3) / 4;
  return p;
}

// The luminance of n pixels of a row in square-root light, and its square.
void luma_of(const float* in, std::uint32_t n, float* y, float* y2) {
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float* c = in + 4 * i;
    const v4 r{c[0], c[4], c[8], c[12]}, g{c[1], c[5], c[9], c[13]}, b{c[2], c[6], c[10], c[14]};
    const v4 v = sqrt4(max_num(0.25f * r + 0.5f * g + 0.25f * b, splat(0.0f)));
    store4(y + i, v);
    store4(y2 + i, v * v);
  }
  for (; i < n; ++i) {
    const float* c = in + 4 * i;
    const float v = std::sqrt(std::fmax(0.25f * c[0] + 0.5f * c[1] + 0.25f * c[2], 0.0f));
    y[i] = v;
    y2[i] = v * v;
  }
}

// Pass 1: the rows' sums of the luminance in square-root light and of its square, side by side,
// and the luminance itself packed.
bool luma_rows(const Dispatch& d, const Packed& p, std::int32_t span) {
  const Image& src = d.image(0);
  const Image& sums = d.image(3);
  const Image& luma = d.image(6);
  if (src.float_channels() != 4 || sums.float_channels() != 4 || luma.float_channels() != 4)
    return false;
  const std::uint32_t nx = std::min<std::uint64_t>(p.tw, std::uint64_t{16} * d.groups_x * span);
  const std::uint32_t ny = std::min<std::uint64_t>(p.h, std::uint64_t{16} * d.groups_y);
  if (sums.width < p.tw + nx || sums.height < ny || luma.width < nx || luma.height < ny)
    return false;
  // Texels past the source's edge read as zero, as the pixels outside the image.
  const std::uint32_t inside = std::min(p.w, src.width);
  for_rows(ny, 8 * nx, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> y(4 * std::size_t{nx} + 4 * GR, 0.0f), y2(y.size(), 0.0f);
    for (std::uint32_t row = y0; row < y1; ++row) {
      const std::uint32_t n = row < src.height ? std::min(inside, 4 * nx + GR) : 0;
      luma_of(n > 0 ? src.row(row) : nullptr, n, y.data() + GR, y2.data() + GR);
      std::fill(y.begin() + GR + n, y.end(), 0.0f);
      std::fill(y2.begin() + GR + n, y2.end(), 0.0f);
      float* out = sums.row_out(row);
      box_row(y.data(), out, nx);
      box_row(y2.data(), out + 4 * std::size_t{p.tw}, nx);
      std::copy(y.begin() + GR, y.begin() + GR + 4 * nx, luma.row_out(row));
    }
  });
  return true;
}

// Pass 3: the rows' sums of the model's a (left half) and b (right half), side by side; lanes
// past the row's end hold no pixel and count as zero.
bool model_rows(const Dispatch& d, const Packed& p, std::int32_t span) {
  const Image& src = d.image(0);
  const Image& sums = d.image(3);
  if (src.float_channels() != 4 || sums.float_channels() != 4) return false;
  const std::uint32_t nx = std::min<std::uint64_t>(p.tw, std::uint64_t{16} * d.groups_x * span);
  const std::uint32_t ny = std::min<std::uint64_t>(p.h, std::uint64_t{16} * d.groups_y);
  if (src.width < 2 * p.tw || src.height < ny || sums.width < p.tw + nx || sums.height < ny)
    return false;
  const std::uint32_t n = std::min(p.w, 4 * nx + GR);
  for_rows(ny, 8 * nx, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> ext(4 * std::size_t{nx} + 4 * GR, 0.0f);
    for (std::uint32_t row = y0; row < y1; ++row) {
      const float* in = src.row(row);
      float* out = sums.row_out(row);
      for (const std::uint32_t half : {0u, p.tw}) {
        std::copy(in + 4 * std::size_t{half}, in + 4 * std::size_t{half} + n, ext.begin() + GR);
        box_row(ext.data(), out + 4 * std::size_t{half}, nx);
      }
    }
  });
  return true;
}

// The columns passes (2 and 4): f(y, x0, x1, s, t, count) for each row and block of texels, with
// the box sums of the left (s) and right (t) halves of src down the texel column, zero outside,
// and the pixels inside each square (count).
template <class F>
bool box_columns(const Dispatch& d, const Packed& p, std::int32_t span, std::int32_t run, F&& f) {
  const Image& src = d.image(0);
  if (src.float_channels() != 4) return false;
  const std::uint32_t nx = std::min<std::uint64_t>(p.tw, std::uint64_t{16} * d.groups_x);
  const std::uint32_t ny =
      run > 0 ? p.h : std::min<std::uint64_t>(p.h, std::uint64_t{16} * d.groups_y * span);
  if (d.groups_x == 0 || d.groups_y == 0) return true;
  if (src.width < p.tw + nx || src.height < p.h) return false;
  // The pixels across each square, by the pixel's column.
  std::vector<float> across(4 * std::size_t{nx});
  for (std::uint32_t i = 0; i < 4 * nx; ++i) {
    const std::int64_t x = i;
    across[i] = static_cast<float>(std::min<std::int64_t>(x + GR + 1, p.w) -
                                   std::max<std::int64_t>(x - GR, 0));
  }
  constexpr std::uint32_t BLOCK = 64;  // texels
  for_rows(ny, 8 * nx, [&](std::uint32_t y0, std::uint32_t y1) {
    const std::vector<float> zero(4 * std::size_t{p.tw} + 4 * std::size_t{nx}, 0.0f);
    float s[4 * BLOCK], t[4 * BLOCK], count[4 * BLOCK];
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* taps[2 * GR + 1];
      for (std::int32_t j = 0; j <= 2 * GR; ++j) {
        const std::int64_t yy = std::int64_t{y} - GR + j;
        taps[j] = yy >= 0 && yy < p.h ? src.row(static_cast<std::uint32_t>(yy)) : zero.data();
      }
      const std::int64_t yi = y;
      const float down = static_cast<float>(std::min<std::int64_t>(yi + GR + 1, p.h) -
                                            std::max<std::int64_t>(yi - GR, 0));
      for (std::uint32_t x0 = 0; x0 < nx; x0 += BLOCK) {
        const std::uint32_t x1 = std::min(nx, x0 + BLOCK);
        for (std::uint32_t x = x0; x < x1; ++x) {
          v4 a = splat(0.0f), b = splat(0.0f);
          for (std::int32_t j = 0; j <= 2 * GR; ++j) {
            a += load4(taps[j] + 4 * x);
            b += load4(taps[j] + 4 * (std::size_t{p.tw} + x));
          }
          store4(s + 4 * (x - x0), a);
          store4(t + 4 * (x - x0), b);
          store4(count + 4 * (x - x0), load4(&across[4 * x]) * down);
        }
        f(y, x0, x1, s, t, count);
      }
    }
  });
  return true;
}

}  // namespace

bool cap_base(const Dispatch& d) {
  const std::int32_t planes = d.constant(0, 1), pass = d.constant(1, 0);
  const std::int32_t span = d.constant(2, 2), run = d.constant(3, 0);
  if (pass == 0) return signal_from_plane(d, planes != 0);
  if (pass < 1 || pass > 4 || span <= 0) return false;
  const auto p = packed_size(d);
  if (!p) return false;
  if (pass == 1) return luma_rows(d, *p, span);
  if (pass == 3) return model_rows(d, *p, span);
  const Image& out = d.image(3);
  const std::uint32_t tw = p->tw;
  if (out.float_channels() != 4) return false;
  const std::uint32_t nx = std::min<std::uint64_t>(tw, std::uint64_t{16} * d.groups_x);
  if (pass == 2) {
    // The means of the luminance and its square, and the filter's model a, b of the luminance
    // by itself, side by side.
    if (out.width < tw + nx || out.height < p->h) return false;
    const float eps = d.block<GuidedSelfPrm>(5).eps;
    return box_columns(d, *p, span, run,
                       [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* s,
                           const float* s2, const float* count) {
                         float* row = out.row_out(y);
                         for (std::uint32_t x = x0; x < x1; ++x) {
                           const std::uint32_t i = 4 * (x - x0);
                           const v4 c = load4(count + i);
                           const v4 m = load4(s + i) / c, mm = load4(s2 + i) / c;
                           const v4 a = (mm - m * m) / (mm - m * m + eps);
                           store4(row + 4 * x, a);
                           store4(row + 4 * (std::size_t{tw} + x), m - a * m);
                         }
                       });
  }
  // Pass 4: the means of the model applied to the luminance (pass 1's), the signal.
  const Image& luma = d.image(4);
  if (luma.float_channels() != 4 || luma.width < nx || luma.height < p->h || out.width < nx ||
      out.height < p->h)
    return false;
  const std::uint32_t w = p->w;
  return box_columns(d, *p, span, run,
                     [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* s,
                         const float* t, const float* count) {
                       const float* l = luma.row(y);
                       float* row = out.row_out(y);
                       for (std::uint32_t x = x0; x < x1; ++x) {
                         const std::uint32_t i = 4 * (x - x0);
                         const v4 c = load4(count + i);
                         v4 b =
                             floored_square(load4(s + i) / c * load4(l + 4 * x) + load4(t + i) / c);
                         // Lanes past the row's end repeat its last pixel.
                         if (4 * x + 3 >= w)
                           for (std::uint32_t k = w - 4 * x; k < 4; ++k) b[k] = b[w - 1 - 4 * x];
                         store4(row + 4 * x, b);
                       }
                     });
}

bool cap_signal(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const auto P = d.block<GuidedSelfPrm>(2);
  if (src.float_channels() != 4 || dst.float_channels() != 4) return false;
  if (!(P.w >= 1.0f && P.w <= 65536.0f && P.h >= 1.0f && P.h <= 65536.0f) || !(P.r == float(GR)))
    return false;
  const auto w = static_cast<std::uint32_t>(P.w), h = static_cast<std::uint32_t>(P.h);
  const std::uint32_t tw = (w + 3) / 4;
  // The form the stage makes: the light's size and the signal's packed one.
  if (src.width != w || src.height != h || dst.width != tw || dst.height != h) return false;
  const float eps = P.eps;
  // The pixels across each square, by the pixel's column.
  std::vector<float> across(4 * std::size_t{tw});
  for (std::uint32_t i = 0; i < 4 * tw; ++i) {
    const std::int64_t x = i;
    across[i] = static_cast<float>(std::min<std::int64_t>(x + GR + 1, w) -
                                   std::max<std::int64_t>(x - GR, 0));
  }
  const std::size_t pw = 4 * std::size_t{tw}, sums_floats = 2 * pw;
  constexpr std::uint32_t reach = GR;
  for_strips(h, [&](std::uint32_t y0, std::uint32_t y1) {
    Scratch scratch(RowRing::floats_for(reach, 2 * sums_floats + pw) + 3 * (pw + 4 * GR) +
                    2 * sums_floats);
    // Pass 1's rows (the sums of the luminance and its square, the luminance), pass 3's rows
    // (the sums of the model's a and b).
    const RowRing sums(scratch, reach, sums_floats), luma(scratch, reach, pw),
        model_sums(scratch, reach, sums_floats);
    float* const y_ext = scratch.take(pw + 4 * GR);
    float* const y2_ext = scratch.take(pw + 4 * GR);
    float* const ext = scratch.take(pw + 4 * GR);
    float* const model = scratch.take(sums_floats);
    // The zeros outside the image that the columns passes add.
    float* const zero = scratch.take(sums_floats);
    std::fill_n(zero, sums_floats, 0.0f);
    // Sums down the column of rows y - GR ... y + GR of a ring, zero outside, in that order.
    const auto columns = [&](const RowRing& rows, std::uint32_t y, std::uint32_t x, v4& a, v4& b) {
      a = splat(0.0f);
      b = splat(0.0f);
      for (std::int32_t j = 0; j <= 2 * GR; ++j) {
        const std::int64_t yy = std::int64_t{y} - GR + j;
        const float* t = yy >= 0 && yy < h ? rows.at(static_cast<std::uint32_t>(yy)) : zero;
        a += load4(t + 4 * x);
        b += load4(t + 4 * (std::size_t{tw} + x));
      }
    };
    const auto down = [&](std::uint32_t y) {
      const std::int64_t yi = y;
      return static_cast<float>(std::min<std::int64_t>(yi + GR + 1, h) -
                                std::max<std::int64_t>(yi - GR, 0));
    };
    down_strip(
        y0, y1, h, reach, reach,
        [&](std::uint32_t row) {
          // Pass 1.
          const std::uint32_t n = std::min(w, 4 * tw + GR);
          std::fill_n(y_ext, pw + 4 * GR, 0.0f);
          std::fill_n(y2_ext, pw + 4 * GR, 0.0f);
          luma_of(src.row(row), n, y_ext + GR, y2_ext + GR);
          float* out = sums.at(row);
          box_row(y_ext, out, tw);
          box_row(y2_ext, out + pw, tw);
          std::copy(y_ext + GR, y_ext + GR + pw, luma.at(row));
        },
        [&](std::uint32_t q) {
          // Pass 2, then pass 3 of its row.
          const float dn = down(q);
          for (std::uint32_t x = 0; x < tw; ++x) {
            v4 s1, s2;
            columns(sums, q, x, s1, s2);
            const v4 c = load4(&across[4 * x]) * dn;
            const v4 m = s1 / c, mm = s2 / c;
            const v4 a = (mm - m * m) / (mm - m * m + eps);
            store4(model + 4 * x, a);
            store4(model + pw + 4 * x, m - a * m);
          }
          const std::uint32_t n = std::min(w, 4 * tw + GR);
          float* out = model_sums.at(q);
          for (const std::size_t half : {std::size_t{0}, pw}) {
            std::fill_n(ext, pw + 4 * GR, 0.0f);
            std::copy(model + half, model + half + n, ext + GR);
            box_row(ext, out + half, tw);
          }
        },
        [&](std::uint32_t y) {
          // Pass 4.
          const float dn = down(y);
          const float* l = luma.at(y);
          float* row = dst.row_out(y);
          for (std::uint32_t x = 0; x < tw; ++x) {
            v4 s1, t1;
            columns(model_sums, y, x, s1, t1);
            const v4 c = load4(&across[4 * x]) * dn;
            v4 b = floored_square(s1 / c * load4(l + 4 * x) + t1 / c);
            // Lanes past the row's end repeat its last pixel.
            if (4 * x + 3 >= w)
              for (std::uint32_t k = w - 4 * x; k < 4; ++k) b[k] = b[w - 1 - 4 * x];
            store4(row + 4 * x, b);
          }
        });
  });
  return true;
}

}  // namespace gpu::native::cap

// Twins of the film adjustment's kernels: the per-pixel film model, the planes it picks, joins
// and mixes, and the separable blurs, reductions and enlargements between them.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "blend.hpp"
#include "gpu/native/families.hpp"
#include "gpu/params_composite.hpp"

namespace gpu::native {

namespace {

// The device's max and min take the number of a NaN and a number, as fmax and fmin do. Written
// so that with a constant bound they are one maxss or minss (whose unordered case gives the
// second operand), not a call into libm or a branch.
inline float film_max(float a, float b) {
  return b != b ? a : (a > b ? a : b);
}
inline float film_min(float a, float b) {
  return b != b ? a : (a < b ? a : b);
}

// The texels a dispatch of 16 x 16 groups covers on its checked output.
struct FilmDomain {
  std::uint32_t w = 0, h = 0;
};
FilmDomain film_domain(const Dispatch& d, const Image& out) {
  return {std::min(out.width, d.groups_x * 16), std::min(out.height, d.groups_y * 16)};
}

bool film_is(const Image& img, std::uint32_t channels) {
  return img.float_channels() == channels;
}

// Rows of a read texture as `w` texels of C floats, zeros past its edges as the device's robust
// fetches give them. The padded copy is made only for a texture smaller than the domain.
template <std::uint32_t C>
class FilmRows {
 public:
  FilmRows(const Image& img, std::uint32_t w) : img_(img), w_(w) {}
  const float* operator()(std::uint32_t y) {
    if (y < img_.height && img_.width >= w_) return img_.row(y);
    pad_.assign(std::size_t{w_} * C, 0.0f);
    if (y < img_.height) {
      const float* in = img_.row(y);
      std::copy(in, in + std::size_t{img_.width} * C, pad_.begin());
    }
    return pad_.data();
  }

 private:
  const Image& img_;
  std::uint32_t w_;
  std::vector<float> pad_;
};

// An output written past another output's edge: the device drops those stores.
bool film_covers(const Image& img, FilmDomain dom) {
  return img.width >= dom.w && img.height >= dom.h;
}

// [SECTION] planes picked, joined and mixed

// film_pick: one channel of a four-channel image, times its alpha when asked.
bool film_pick(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& out = d.image(1);
  if (!film_is(src, 4) || !film_is(out, 1)) return false;
  const auto& p = d.block<FilmPickPrm>(2);
  const int c = int(p.channel);
  // An index past the vector reads nothing the device defines; leave such a form to it.
  if (c < 0 || c > 3) return false;
  const bool times = p.times_alpha != 0.0f;
  const FilmDomain dom = film_domain(d, out);
  for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<4> rows(src, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = rows(y);
      float* o = out.row_out(y);
      if (times)
        for (std::uint32_t x = 0; x < dom.w; ++x) o[x] = in[4 * x + c] * in[4 * x + 3];
      else
        for (std::uint32_t x = 0; x < dom.w; ++x) o[x] = in[4 * x + c];
    }
  });
  return true;
}

// film_gf_ab: the guided filter's a and b of the level by itself.
bool film_gf_ab(const Dispatch& d) {
  const Image& m = d.image(0);
  const Image& mm = d.image(1);
  const Image& a_out = d.image(2);
  const Image& b_out = d.image(3);
  if (!film_is(m, 1) || !film_is(mm, 1) || !film_is(a_out, 1) || !film_is(b_out, 1)) return false;
  const FilmDomain dom = film_domain(d, a_out);
  if (!film_covers(b_out, dom)) return false;
  const float eps = d.block<FilmEpsPrm>(4).epsilon;
  for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<1> rm(m, dom.w), rmm(mm, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* pm = rm(y);
      const float* pmm = rmm(y);
      float* oa = a_out.row_out(y);
      float* ob = b_out.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        const float mean = pm[x];
        const float var = film_max(pmm[x] - mean * mean, 0.0f);
        const float a = var / (var + eps);
        oa[x] = a;
        ob[x] = mean - a * mean;
      }
    }
  });
  return true;
}

// film_join: one layer's exposure, its spread and its halation's spill.
bool film_join(const Dispatch& d) {
  const Image& e = d.image(0);
  const Image& s = d.image(1);
  const Image& n = d.image(2);
  const Image& spread = d.image(3);
  const Image& halo = d.image(4);
  const Image& out = d.image(5);
  if (!film_is(e, 4) || !film_is(s, 1) || !film_is(n, 1) || !film_is(spread, 1) ||
      !film_is(halo, 4) || !film_is(out, 1))
    return false;
  const auto& p = d.block<FilmJoinPrm>(6);
  const int l = int(p.layer);
  if (l < 0 || l > 3) return false;
  const bool blurred = p.blurred != 0.0f, with_halation = p.with_halation != 0.0f;
  const float k = p.halation;
  const FilmDomain dom = film_domain(d, out);
  for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<4> re(e, dom.w), rh(halo, dom.w);
    FilmRows<1> rs(s, dom.w), rn(n, dom.w), rsp(spread, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* pe = re(y);
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) o[x] = pe[4 * x + l];
      if (blurred) {
        const float* ps = rs(y);
        const float* pn = rn(y);
        for (std::uint32_t x = 0; x < dom.w; ++x) {
          const float cov = pn[x];
          o[x] = cov > 1e-4f ? ps[x] / cov : o[x];
        }
      }
      if (with_halation) {
        const float* psp = rsp(y);
        const float* ph = rh(y);
        for (std::uint32_t x = 0; x < dom.w; ++x)
          o[x] += film_max(psp[x] - k * ph[4 * x + l], 0.0f);
      }
    }
  });
  return true;
}

// film_adj: the adjacency effect, one layer pushed away from its neighbourhood's mean.
bool film_adj(const Dispatch& d) {
  const Image& dn = d.image(0);
  const Image& s = d.image(1);
  const Image& n = d.image(2);
  const Image& out = d.image(3);
  if (!film_is(dn, 4) || !film_is(s, 1) || !film_is(n, 1) || !film_is(out, 4)) return false;
  const auto& p = d.block<FilmAdjPrm>(4);
  const int l = int(p.layer);
  if (l < 0 || l > 3) return false;
  const float amp = p.amplitude;
  const FilmDomain dom = film_domain(d, out);
  for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<4> rd(dn, dom.w);
    FilmRows<1> rs(s, dom.w), rn(n, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* pd = rd(y);
      const float* ps = rs(y);
      const float* pn = rn(y);
      float* o = out.row_out(y);
      std::copy(pd, pd + std::size_t{dom.w} * 4, o);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        const float v = pd[4 * x + l];
        const float cov = pn[x];
        const float m = cov > 1e-4f ? ps[x] / cov : v;
        o[4 * x + l] = v + amp * (v - m);
      }
    }
  });
  return true;
}

// film_mix: the halation's near ring and wide skirt, times its strength.
bool film_mix(const Dispatch& d) {
  const Image& nr = d.image(0);
  const Image& wd = d.image(1);
  const Image& out = d.image(2);
  if (!film_is(nr, 1) || !film_is(wd, 1) || !film_is(out, 1)) return false;
  const float k = d.block<FilmKPrm>(3).k;
  const FilmDomain dom = film_domain(d, out);
  for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<1> rn(nr, dom.w), rw(wd, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* pn = rn(y);
      const float* pw = rw(y);
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) o[x] = k * (0.65f * pn[x] + 0.35f * pw[x]);
    }
  });
  return true;
}

// [SECTION] blurs, reductions and enlargements of planes

// The sum of 2 r + 1 weighted values along a row, edges extended, in the kernel's order (from
// the leftmost tap), so that the sums round as the device's do. W is false for the plain mean.
template <bool Weighted>
void film_row_taps(const float* in, std::uint32_t sw, float* o, std::uint32_t w, int r,
                   const float* k) {
  const auto tap = [&](int i) { return Weighted ? k[i + r] : 1.0f; };
  const std::int64_t last = std::int64_t{sw} - 1;
  const auto edge = [&](std::uint32_t x) {
    float s = 0.0f;
    for (int i = -r; i <= r; ++i) {
      const std::int64_t at = std::clamp<std::int64_t>(std::int64_t{x} + i, 0, last);
      s += Weighted ? tap(i) * in[at] : in[at];
    }
    return s;
  };
  // Texels whose taps all lie inside: [r, sw - 1 - r].
  const std::int64_t lo = std::min<std::int64_t>(r, w);
  const std::int64_t hi = std::clamp<std::int64_t>(last - r + 1, lo, w);
  for (std::int64_t x = 0; x < lo; ++x) o[x] = edge(std::uint32_t(x));
  for (std::int64_t x = hi; x < w; ++x) o[x] = edge(std::uint32_t(x));
  if (hi <= lo) return;
  float* body = o + lo;
  const float* from = in + lo - r;
  const std::int64_t n = hi - lo;
  for (std::int64_t x = 0; x < n; ++x) body[x] = 0.0f;
  for (int i = 0; i <= 2 * r; ++i) {
    const float* src = from + i;
    if (Weighted) {
      const float t = k[i];
      for (std::int64_t x = 0; x < n; ++x) body[x] += t * src[x];
    } else {
      for (std::int64_t x = 0; x < n; ++x) body[x] += src[x];
    }
  }
}

// The radius and weights of a blur pass, or false for a form left to the device.
bool film_taps(const Dispatch& d, std::size_t weights, int& r, std::span<const float>& k) {
  const float radius = d.block<FilmRadiusPrm>(2).radius;
  if (!(radius >= 0.0f && radius <= 4096.0f)) return false;
  r = int(radius);
  if (weights == 0) return true;
  const auto words = d.words<const float>(weights);
  if (words.size() < std::size_t(2 * r + 1)) return false;
  k = words.first(std::size_t(2 * r + 1));
  return true;
}

template <bool Weighted>
bool film_pass_h(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& out = d.image(1);
  if (!film_is(src, 1) || !film_is(out, 1) || src.width == 0) return false;
  int r = 0;
  std::span<const float> k;
  if (!film_taps(d, Weighted ? 3 : 0, r, k)) return false;
  const FilmDomain dom = film_domain(d, out);
  const float count = float(2 * r + 1);
  for_rows(dom.h, dom.w * std::uint32_t(2 * r + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = out.row_out(y);
      if (y >= src.height) {
        std::fill(o, o + dom.w, 0.0f);
        continue;
      }
      film_row_taps<Weighted>(src.row(y), src.width, o, dom.w, r, k.data());
      if (!Weighted)
        for (std::uint32_t x = 0; x < dom.w; ++x) o[x] /= count;
    }
  });
  return true;
}

// Along columns: each output row sums whole source rows, so the inner loop runs along memory.
template <bool Weighted>
bool film_pass_v(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& out = d.image(1);
  if (!film_is(src, 1) || !film_is(out, 1) || src.height == 0) return false;
  int r = 0;
  std::span<const float> k;
  if (!film_taps(d, Weighted ? 3 : 0, r, k)) return false;
  const FilmDomain dom = film_domain(d, out);
  const std::uint32_t inside = std::min(dom.w, src.width);
  const float count = float(2 * r + 1);
  const std::int64_t last = std::int64_t{src.height} - 1;
  for_rows(dom.h, dom.w * std::uint32_t(2 * r + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = out.row_out(y);
      std::fill(o, o + dom.w, 0.0f);
      for (int i = -r; i <= r; ++i) {
        const float* in =
            src.row(std::uint32_t(std::clamp<std::int64_t>(std::int64_t{y} + i, 0, last)));
        if (Weighted) {
          const float t = k[std::size_t(i + r)];
          for (std::uint32_t x = 0; x < inside; ++x) o[x] += t * in[x];
        } else {
          for (std::uint32_t x = 0; x < inside; ++x) o[x] += in[x];
        }
      }
      if (!Weighted)
        for (std::uint32_t x = 0; x < dom.w; ++x) o[x] /= count;
    }
  });
  return true;
}

// film_down: each value the mean of its k x k block, blocks cut at the edges.
bool film_down(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& out = d.image(1);
  if (!film_is(src, 1) || !film_is(out, 1)) return false;
  const float kf = d.block<FilmKPrm>(2).k;
  if (!(kf >= 1.0f && kf <= 4096.0f)) return false;
  const std::int64_t k = std::int64_t(kf);
  const FilmDomain dom = film_domain(d, out);
  const std::int64_t sw = src.width, sh = src.height;
  if (k == 1 && sw >= dom.w && sh >= dom.h) {
    for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float* in = src.row(y);
        std::copy(in, in + dom.w, out.row_out<float>(y));
      }
    });
    return true;
  }
  for_rows(dom.h, dom.w * std::uint32_t(k * k), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* o = out.row_out(y);
      const std::int64_t ly = std::int64_t{y} * k, hy = std::min(ly + k, sh);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        const std::int64_t lx = std::int64_t{x} * k, hx = std::min(lx + k, sw);
        float s = 0.0f;
        for (std::int64_t yy = ly; yy < hy; ++yy) {
          const float* in = src.row(std::uint32_t(yy));
          for (std::int64_t xx = lx; xx < hx; ++xx) s += in[xx];
        }
        o[x] = s / float(std::int32_t((hx - lx) * (hy - ly)));
      }
    }
  });
  return true;
}

// Where an enlarged coordinate reads its reduced plane: the two indices and the fraction.
struct FilmUpAt {
  std::uint32_t i = 0, j = 0;
  float t = 0.0f;
};
FilmUpAt film_up_at(std::uint32_t q, float k, std::uint32_t size) {
  const float top = float(size - 1);
  // The device's clamp takes the number of a NaN and a number, as fmax and fmin do.
  const float f = film_min(film_max((float(q) + 0.5f) / k - 0.5f, 0.0f), top);
  FilmUpAt a;
  a.i = std::min(std::uint32_t(f), size - 1);
  a.j = std::min(a.i + 1, size - 1);
  a.t = f - float(a.i);
  return a;
}

// film_up: a reduced plane brought back up bilinearly.
bool film_up(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& out = d.image(1);
  if (!film_is(src, 1) || !film_is(out, 1) || src.width == 0 || src.height == 0) return false;
  const auto& p = d.block<FilmUpPrm>(2);
  if (!(p.k > 0.0f)) return false;
  const FilmDomain dom = film_domain(d, out);
  std::vector<FilmUpAt> cols(dom.w);
  for (std::uint32_t x = 0; x < dom.w; ++x) cols[x] = film_up_at(x, p.k, src.width);
  const float scale = p.scale;
  for_rows(dom.h, dom.w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const FilmUpAt r = film_up_at(y, p.k, src.height);
      const float* top = src.row(r.i);
      const float* bottom = src.row(r.j);
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        const FilmUpAt& c = cols[x];
        const float u = top[c.i] * (1.0f - c.t) + top[c.j] * c.t;
        const float v = bottom[c.i] * (1.0f - c.t) + bottom[c.j] * c.t;
        o[x] = (u * (1.0f - r.t) + v * r.t) * scale;
      }
    }
  });
  return true;
}

// [SECTION] the per-pixel film model

using FilmVec = std::array<float, 3>;

float film_clamp(float v, float lo, float hi) {
  return film_min(film_max(v, lo), hi);
}
float film_powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::exp2(e * std::log2(v));
}
float film_cbrt(float x) {
  if (x == 0.0f) return 0.0f;
  const float m = std::exp2(std::log2(std::fabs(x)) / 3.0f);
  return x > 0.0f ? m : (x < 0.0f ? -m : 0.0f * m);
}
float film_max3(const FilmVec& c) {
  return film_max(c[0], film_max(c[1], c[2]));
}
FilmVec film_mat9(const std::array<float, 9>& m, const FilmVec& c) {
  return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
          m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
}
float film_norm(const FilmVec& c) {
  const FilmVec p = {film_max(c[0], 0.0f), film_max(c[1], 0.0f), film_max(c[2], 0.0f)};
  const float s2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  if (s2 == 0.0f) return 0.0f;
  return (p[0] * p[0] * p[0] + p[1] * p[1] * p[1] + p[2] * p[2] * p[2]) / s2;
}
// The sRGB curve's decoding with the sign kept.
float film_decode(float v) {
  const float a = std::fabs(v);
  const float l = a <= 0.04045f ? a / 12.92f : film_powp((a + 0.055f) / 1.055f, 2.4f);
  return v < 0.0f ? -l : l;
}

// The film table as the kernels read it (`adjust::PreparedFilm::gpu`'s layout), its sizes
// checked once so that the per-pixel reads need no bounds.
class FilmModel {
 public:
  // False when the table is shorter than its header says, or a table has fewer than two
  // entries: forms left to the device, whose reads past the buffer give 0.
  bool load(std::span<const float> flm) {
    f_ = flm.data();
    if (flm.size() < kernels_head) return false;
    const float counts[] = {flm[38], flm[39], flm[40], flm[46]};
    for (const float c : counts)
      if (!(c >= 2.0f && c <= 1e6f)) return false;
    nd_ = int(flm[38]), no_ = int(flm[39]), nt_ = int(flm[40]), nu_ = int(flm[46]);
    dens_ = 128 + 108;
    outs_ = dens_ + 3 * nd_;
    tone_ = outs_ + 3 * no_;
    slopes_ = tone_ + nt_;
    inverse_ = slopes_ + nt_;
    floor_ = std::exp2(flm[50]);
    return flm.size() >= std::size_t(inverse_ + nu_);
  }

  // A table of n entries over lo..hi; a NaN position reads the first entry.
  float table(int base, int n, float lo, float hi, float v) const {
    float t = (v - lo) / (hi - lo);
    t = t > 0.0f ? film_min(t, 1.0f) : 0.0f;
    const float f = t * float(n - 1);
    const int i = std::min(int(f), n - 2);
    const float a = f_[base + i];
    return a + (f_[base + i + 1] - a) * (f - float(i));
  }
  FilmVec mat(int at, const FilmVec& c) const {
    const float* m = f_ + at;
    return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
            m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
  }

  // Scene light brought into the film's gamut.
  FilmVec gamut(FilmVec lin) const {
    const float top = film_max3(lin);
    if (!(top > 0.0f)) return {0.0f, 0.0f, 0.0f};
    const float st = f_[103];
    for (float& v : lin) {
      const float d = (top - v) / top;
      if (d > st) {
        const float u = (d - st) / (1.0f - st);
        v = top * (1.0f - (st + (1.0f - st) * u / std::sqrt(1.0f + u * u)));
      }
    }
    return lin;
  }
  // Scene light (linear sRGB) that would display as t when its area shows at level `area`.
  FilmVec scene(const FilmVec& t, float area) const {
    const float n = film_norm(t);
    if (!(n > 0.0f)) return {0.0f, 0.0f, 0.0f};
    const float y = std::log2(film_max(n, floor_));
    const float b = table(inverse_, nu_, f_[50], 0.0f, area);
    float s;
    if (table(slopes_, nt_, f_[48], f_[49], b) >= f_[51])
      s = table(inverse_, nu_, f_[50], 0.0f, y) + film_max(y, 0.0f) / f_[106];
    else
      s = b + (y - std::log2(film_max(table(tone_, nt_, f_[48], f_[49], b), 1e-9f))) / f_[51];
    const float k = std::exp2(film_clamp(s, f_[48], f_[49])) / n;
    const FilmVec m = mat(62, {t[0] * k, t[1] * k, t[2] * k});
    return gamut({f_[47] * m[0], f_[47] * m[1], f_[47] * m[2]});
  }
  // The final encoded sRGB colour of one pixel: grain on the densities, then the print or the
  // slide, mixed over the toned colour by the film's strength.
  FilmVec finish(const float* dn, std::int32_t x, std::int32_t y, const float* src) const {
    const int kind = int(f_[1]);
    const FilmVec sigma = {f_[33], f_[34], f_[35]};
    const bool grain = film_max3(sigma) > 0.0f;
    float cn = 0.0f, ws = 0.0f, wi = 0.0f;
    if (grain) {
      cn = noise(x, y, 7);
      ws = std::sqrt(f_[36]);
      wi = std::sqrt(1.0f - f_[36]);
    }
    FilmVec o;
    for (int l = 0; l < 3; ++l) {
      float dl = kind == 2 ? dn[0] : dn[l];
      if (grain) {
        const float above = film_max(dl - f_[24 + l], 0.05f);
        const float nz = wi > 0.0f ? ws * cn + wi * noise(x, y, l) : cn;
        dl += sigma[std::size_t(l)] * std::sqrt(above) * nz;
      }
      const int base = outs_ + l * no_;
      o[std::size_t(l)] =
          kind == 1 ? table(base, no_, 0.0f, f_[45], dl - f_[24 + l])
                    : table(base, no_, f_[43], f_[44], (dl - f_[24 + l]) / f_[27 + l] - f_[30 + l]);
    }
    if (kind == 2) o = {o[0], o[0], o[0]};
    return {src[0] + (o[0] - src[0]) * f_[0], src[1] + (o[1] - src[1]) * f_[0],
            src[2] + (o[2] - src[2]) * f_[0]};
  }

  // Approximately normal noise, a pure function of the whole image's pixel and the channel.
  static float gauss(std::int32_t x, std::int32_t y, std::int32_t c) {
    std::uint32_t h = (std::uint32_t(x) * 0x8DA6B343u) ^ (std::uint32_t(y) * 0xD8163841u) ^
                      (std::uint32_t(c) * 0xCB1AB31Fu);
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    const std::uint32_t s = (h & 255u) + ((h >> 8) & 255u) + ((h >> 16) & 255u) + (h >> 24);
    return (float(s) - 510.0f) / 147.8f;
  }
  // Grain noise of the film's cell size, unit deviation everywhere.
  float noise(std::int32_t x, std::int32_t y, std::int32_t c) const {
    const float cell = f_[37];
    if (cell <= 1.0f) return gauss(x, y, c);
    const float fx = float(x) / cell, fy = float(y) / cell;
    const float ix = std::floor(fx), iy = std::floor(fy);
    const float tx = fx - ix, ty = fy - iy;
    const float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    const float w0 = (1.0f - sx) * (1.0f - sy), w1 = sx * (1.0f - sy), w2 = (1.0f - sx) * sy,
                w3 = sx * sy;
    const std::int32_t i = std::int32_t(ix), j = std::int32_t(iy);
    const float v = w0 * gauss(i, j, c) + w1 * gauss(i + 1, j, c) + w2 * gauss(i, j + 1, c) +
                    w3 * gauss(i + 1, j + 1, c);
    return v / std::sqrt(w0 * w0 + w1 * w1 + w2 * w2 + w3 * w3);
  }

  float exposure(const FilmVec& lin, int l) const {
    return f_[2 + 3 * l] * lin[0] + f_[3 + 3 * l] * lin[1] + f_[4 + 3 * l] * lin[2];
  }

  FilmVec densities(const float* e0, const float* e1, const float* e2, std::uint32_t x) const {
    const FilmVec rel = {film_fast_log10(film_max(e0[x], 1e-7f) / 0.18f),
                         film_fast_log10(film_max(e1[x], 1e-7f) / 0.18f),
                         film_fast_log10(film_max(e2[x], 1e-7f) / 0.18f)};
    FilmVec d;
    for (int l = 0; l < 3; ++l) {
      const float v = f_[20] + f_[11 + 3 * l] * rel[0] + f_[12 + 3 * l] * rel[1] +
                      f_[13 + 3 * l] * rel[2] + f_[21 + l];
      d[std::size_t(l)] = table(dens_ + l * nd_, nd_, f_[41], f_[42], v);
    }
    return d;
  }

  // log10 by the exponent's bits and a polynomial in the mantissa, as the kernel has it.
  static float film_fast_log10(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const float e = float(int((bits >> 23) & 255u) - 127);
    const float t = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;
    const float l2 =
        t * (1.442517f +
             t * (-0.7178984f +
                  t * (0.4568942f + t * (-0.2773651f + t * (0.1219141f - t * 0.0260663f)))));
    return (e + l2) * 0.30102999566f;
  }

 private:
  static constexpr std::size_t kernels_head = 128 + 108;
  const float* f_ = nullptr;
  int nd_ = 2, no_ = 2, nt_ = 2, nu_ = 2;
  int dens_ = 0, outs_ = 0, tone_ = 0, slopes_ = 0, inverse_ = 0;
  float floor_ = 0.0f;  // the darkest level's light, 2^flm[50]
};

// Whether any colour (alpha aside) of a four-channel texture in the domain's window at
// (ox, oy) is an infinity or NaN: all exponent bits set. Texels outside the texture read as 0.
bool film_odd(const Image& img, std::int64_t ox, std::int64_t oy, FilmDomain dom) {
  const std::int64_t x0 = std::max<std::int64_t>(ox, 0);
  const std::int64_t x1 = std::min<std::int64_t>(ox + dom.w, img.width);
  const std::int64_t y0 = std::max<std::int64_t>(oy, 0);
  const std::int64_t y1 = std::min<std::int64_t>(oy + dom.h, img.height);
  if (x1 <= x0 || y1 <= y0) return false;
  std::atomic<bool> odd{false};
  for_rows(std::uint32_t(y1 - y0), std::uint32_t(x1 - x0), [&](std::uint32_t b, std::uint32_t e) {
    std::uint32_t bits = 0;
    for (std::uint32_t r = b; r < e; ++r) {
      const std::uint32_t* in = img.row<std::uint32_t>(std::uint32_t(y0 + r));
      for (std::int64_t x = x0; x < x1; ++x)
        for (std::int64_t c = 0; c < 3; ++c)
          bits |= std::uint32_t((in[4 * x + c] & 0x7f800000u) == 0x7f800000u);
    }
    if (bits != 0) odd.store(true, std::memory_order_relaxed);
  });
  return odd.load();
}

// The blend modes whose CPU form meets NaN otherwise than the device: the burns and dodges, the
// clamped sums and differences, and the whole-colour modes (bit m for mode m).
constexpr std::uint32_t FILM_NAN_ODD_MODES = (1u << 3) | (1u << 4) | (1u << 8) | (1u << 9) |
                                             (1u << 14) | (1u << 15) | (1u << 20) | (1u << 21) |
                                             (1u << 22) | (1u << 23) | (1u << 24) | (1u << 25);

// film_expose: the three layer exposures of the scene light, coverage, and halation's start.
bool film_expose(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& un = d.image(1);
  const Image& ma = d.image(2);
  const Image& mb = d.image(3);
  const Image& e_out = d.image(4);
  const Image& halo = d.image(5);
  if (!film_is(src, 4) || !film_is(un, 4) || !film_is(ma, 1) || !film_is(mb, 1) ||
      !film_is(e_out, 4) || !film_is(halo, 4))
    return false;
  FilmModel model;
  if (!model.load(d.words<const float>(6))) return false;
  const FilmDomain dom = film_domain(d, e_out);
  if (!film_covers(halo, dom)) return false;
  for_rows(dom.h, dom.w * 4, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<4> rs(src, dom.w), ru(un, dom.w);
    FilmRows<1> ra(ma, dom.w), rb(mb, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* pt = rs(y);
      const float* pu = ru(y);
      const float* pa = ra(y);
      const float* pb = rb(y);
      float* oe = e_out.row_out(y);
      float* oh = halo.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        const float* t = pt + 4 * x;
        const float* u = pu + 4 * x;
        const float area = pa[x] * u[3] + pb[x];
        const FilmVec lin = model.scene({u[0], u[1], u[2]}, area);
        const FilmVec e = {model.exposure(lin, 0), model.exposure(lin, 1), model.exposure(lin, 2)};
        const float a = film_clamp(t[3], 0.0f, 1.0f);
        const FilmVec seen = {film_decode(t[0]), film_decode(t[1]), film_decode(t[2])};
        const float c = film_clamp((film_max3(seen) - 0.9f) / 0.1f, 0.0f, 1.0f);
        for (std::size_t i = 0; i < 3; ++i) {
          oe[4 * x + i] = e[i];
          oh[4 * x + i] = e[i] * 16.0f * c * c * a;
        }
        oe[4 * x + 3] = a;
        oh[4 * x + 3] = 0.0f;
      }
    }
  });
  return true;
}

// film_dens: the three layers' densities from their joined exposures, coverage in alpha.
bool film_dens(const Dispatch& d) {
  const Image& e0 = d.image(0);
  const Image& e1 = d.image(1);
  const Image& e2 = d.image(2);
  const Image& e = d.image(3);
  const Image& out = d.image(4);
  if (!film_is(e0, 1) || !film_is(e1, 1) || !film_is(e2, 1) || !film_is(e, 4) || !film_is(out, 4))
    return false;
  FilmModel model;
  if (!model.load(d.words<const float>(5))) return false;
  const FilmDomain dom = film_domain(d, out);
  for_rows(dom.h, dom.w * 2, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<1> r0(e0, dom.w), r1(e1, dom.w), r2(e2, dom.w);
    FilmRows<4> re(e, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* p0 = r0(y);
      const float* p1 = r1(y);
      const float* p2 = r2(y);
      const float* pe = re(y);
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        const FilmVec dv = model.densities(p0, p1, p2, x);
        o[4 * x] = dv[0], o[4 * x + 1] = dv[1], o[4 * x + 2] = dv[2], o[4 * x + 3] = pe[4 * x + 3];
      }
    }
  });
  return true;
}

// [SECTION] the film over the backdrop

// A document's colour mode and RGB space as the kernels read them (`lib_mode`).
struct FilmSpace {
  const SpacePrm& p;
  int mode() const { return int(p.mode); }
  float decode1(float v) const {
    const float a = std::fabs(v);
    const float r = p.power == 0.0f
                        ? (a <= 0.04045f ? a / 12.92f : film_powp((a + 0.055f) / 1.055f, 2.4f))
                        : film_powp(a, p.power);
    return v < 0.0f ? -r : r;
  }
  float encode1(float v) const {
    const float a = std::fabs(v);
    const float r =
        p.power == 0.0f
            ? (a <= 0.0031308f ? 12.92f * a : 1.055f * film_powp(a, 0.41666666f) - 0.055f)
            : film_powp(a, 1.0f / p.power);
    return v < 0.0f ? -r : r;
  }
  FilmVec to_xyz(const FilmVec& rgb) const {
    return film_mat9(p.to_xyz, {decode1(rgb[0]), decode1(rgb[1]), decode1(rgb[2])});
  }
  FilmVec from_xyz(const FilmVec& xyz) const {
    const FilmVec l = film_mat9(p.from_xyz, xyz);
    return {encode1(l[0]), encode1(l[1]), encode1(l[2])};
  }
};

float film_lab_f(float t) {
  return t > 0.008856452f ? film_cbrt(t) : (903.2963f * t + 16.0f) / 116.0f;
}

// RGB encoded in the space as the mode's stored values (RGB and CMYK unchanged, not clamped).
FilmVec film_from_rgb(const FilmSpace& s, const FilmVec& rgb) {
  if (s.mode() == 1) {
    const float g = film_powp(film_clamp(s.to_xyz(rgb)[1], 0.0f, 1.0f), 0.45454544f);
    return {g, g, g};
  }
  if (s.mode() == 2) {
    const FilmVec xyz = s.to_xyz(rgb);
    const float fx = film_lab_f(xyz[0] / 0.9642f);
    const float fy = film_lab_f(xyz[1]);
    const float fz = film_lab_f(xyz[2] / 0.8249f);
    return {film_clamp((116.0f * fy - 16.0f) / 100.0f, 0.0f, 1.0f),
            film_clamp((500.0f * (fx - fy) + 128.0f) / 255.0f, 0.0f, 1.0f),
            film_clamp((200.0f * (fy - fz) + 128.0f) / 255.0f, 0.0f, 1.0f)};
  }
  return rgb;
}

// A read texture addressed as `lib_at` does: with the part's origin added when it is as large
// as the whole document, else by the part's own position; zeros outside it.
struct FilmAt {
  const Image& img;
  std::int64_t ox = 0, oy = 0;
  std::uint32_t ch = 0;
  FilmAt(const Image& i, const WinPrm& win, bool whole) : img(i), ch(i.float_channels()) {
    if (whole && std::int64_t{i.width} == win.width && std::int64_t{i.height} == win.height)
      ox = win.origin_x, oy = win.origin_y;
  }
  FilmAt(const Image& i, std::int64_t x, std::int64_t y)
      : img(i), ox(x), oy(y), ch(i.float_channels()) {}
  const float* row(std::uint32_t y) const {
    const std::int64_t yy = std::int64_t{y} + oy;
    return yy >= 0 && yy < std::int64_t{img.height} ? img.row(std::uint32_t(yy)) : nullptr;
  }
  float get(const float* r, std::uint32_t x, std::uint32_t c) const {
    const std::int64_t xx = std::int64_t{x} + ox;
    if (!r || xx < 0 || xx >= std::int64_t{img.width}) return 0.0f;
    return r[std::size_t(xx) * ch + c];
  }
};

// film_finish: grain, print or slide, the document's space and mode, mixed over the backdrop
// by opacity times coverage, blended by the layer's mode.
bool film_finish(const Dispatch& d) {
  const Image& dst = d.image(0);
  const Image& mask = d.image(1);
  const Image& balpha = d.image(2);
  const Image& bmask = d.image(3);
  const Image& dens = d.image(4);
  const Image& toned = d.image(5);
  const Image& out = d.image(6);
  const auto& prm = d.block<FilmFinishPrm>(7);
  const auto& win = d.block<WinPrm>(9);
  // The blend module is the kernels' blend library line by line; numbers past its modes are
  // left to the device.
  if (prm.blend < 0 || prm.blend > 25) return false;
  const auto mode = std::uint8_t(prm.blend);
  if (!film_is(dens, 4) || !film_is(toned, 4) || !film_is(out, 4)) return false;
  const bool own = win.backdrop == BACKDROP_OWN, kept = win.backdrop == BACKDROP_KEPT;
  const bool own_mask = (prm.flags & COVER_OWN_MASK) != 0u;
  const bool base_alpha = (prm.flags & COVER_BASE_ALPHA) != 0u;
  const bool base_mask = (prm.flags & COVER_BASE_MASK) != 0u;
  // Channels the kernel reads: the backdrop's four, the masks' first, the base's alpha.
  if ((own || kept) && !film_is(dst, 4)) return false;
  if (own_mask && mask.float_channels() == 0) return false;
  if (base_mask && bmask.float_channels() == 0) return false;
  if (base_alpha && !film_is(balpha, 4)) return false;
  FilmModel model;
  if (!model.load(d.words<const float>(8))) return false;
  const FilmSpace doc{prm.document}, srgb{prm.srgb};
  const FilmDomain dom = film_domain(d, out);
  // The Lab encoding's decoding runs the device's own exp2 and log2, which give numbers of
  // their own for a colour that is not finite; and the blend module's burns, dodges, clamps and
  // whole-colour modes meet NaN otherwise than the device's min and max. Such images are left
  // to the device.
  const bool nan_odd_mode = (FILM_NAN_ODD_MODES >> mode & 1u) != 0u;
  if ((prm.is_srgb != 0u && doc.mode() == 2) || nan_odd_mode)
    if (film_odd(toned, 0, 0, dom)) return false;
  if (nan_odd_mode && (own || kept)) {
    const bool whole =
        own && std::int64_t{dst.width} == win.width && std::int64_t{dst.height} == win.height;
    const std::int64_t ox = kept ? win.kept_x : whole ? win.origin_x : 0;
    const std::int64_t oy = kept ? win.kept_y : whole ? win.origin_y : 0;
    if (film_odd(dst, ox, oy, dom)) return false;
  }
  const FilmAt back = kept ? FilmAt(dst, win.kept_x, win.kept_y) : FilmAt(dst, win, true);
  const FilmAt am(mask, win, true), ab(balpha, win, true), abm(bmask, win, true);
  const std::int32_t gx = std::int32_t(prm.origin_x), gy = std::int32_t(prm.origin_y);
  const float opacity = prm.opacity;
  const bool convert = prm.is_srgb == 0u;
  for_rows(dom.h, dom.w * 4, [&](std::uint32_t y0, std::uint32_t y1) {
    FilmRows<4> rd(dens, dom.w), rt(toned, dom.w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* pb = own || kept ? back.row(y) : nullptr;
      const float* pm = own_mask ? am.row(y) : nullptr;
      const float* pa = base_alpha ? ab.row(y) : nullptr;
      const float* pbm = base_mask ? abm.row(y) : nullptr;
      const float* pd = rd(y);
      const float* pt = rt(y);
      float* o = out.row_out(y);
      for (std::uint32_t x = 0; x < dom.w; ++x) {
        float bd[4] = {back.get(pb, x, 0), back.get(pb, x, 1), back.get(pb, x, 2),
                       back.get(pb, x, 3)};
        float coverage = 1.0f;
        if (own_mask) coverage *= am.get(pm, x, 0);
        if (base_alpha) coverage *= ab.get(pa, x, 3);
        if (base_mask) coverage *= abm.get(pbm, x, 0);
        const float amount = opacity * coverage;
        float* q = o + 4 * x;
        if (bd[3] <= 0.0f || amount <= 0.0f) {
          std::copy(bd, bd + 4, q);
          continue;
        }
        FilmVec f =
            model.finish(pd + 4 * x, std::int32_t(x) + gx, std::int32_t(y) + gy, pt + 4 * x);
        if (convert) {
          const FilmVec c =
              doc.from_xyz(srgb.to_xyz({film_clamp(f[0], 0.0f, 1.0f), film_clamp(f[1], 0.0f, 1.0f),
                                        film_clamp(f[2], 0.0f, 1.0f)}));
          f = {film_clamp(c[0], 0.0f, 1.0f), film_clamp(c[1], 0.0f, 1.0f),
               film_clamp(c[2], 0.0f, 1.0f)};
        }
        f = film_from_rgb(doc, f);
        if (mode != 0) f = blend::mixed(mode, {bd[0], bd[1], bd[2]}, f);
        for (std::size_t i = 0; i < 3; ++i) q[i] = bd[i] + (f[i] - bd[i]) * amount;
        q[3] = bd[3];
      }
    }
  });
  return true;
}

constexpr TwinEntry TABLE[] = {
    {"film_gf_ab", film_gf_ab},
    {"film_expose", film_expose},
    {"film_join", film_join},
    {"film_dens", film_dens},
    {"film_adj", film_adj},
    {"film_finish", film_finish},
    {"film_box_h", film_pass_h<false>},
    {"film_box_v", film_pass_v<false>},
    {"film_conv_h", film_pass_h<true>},
    {"film_conv_v", film_pass_v<true>},
    {"film_down", film_down},
    {"film_up", film_up},
    {"film_mix", film_mix},
    {"film_pick", film_pick},
};

}  // namespace

std::span<const TwinEntry> film_twins() {
  return TABLE;
}

}  // namespace gpu::native

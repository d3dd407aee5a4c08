// Twins of the film adjustment's kernels: the per-pixel film model, the planes it picks, joins
// and mixes, and the separable blurs, reductions and enlargements between them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/params_composite.hpp"

namespace gpu::native {

namespace {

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
        const float var = std::fmax(pmm[x] - mean * mean, 0.0f);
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
          o[x] += std::fmax(psp[x] - k * ph[4 * x + l], 0.0f);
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
  const float f = std::fmin(std::fmax((float(q) + 0.5f) / k - 0.5f, 0.0f), top);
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

constexpr TwinEntry TABLE[] = {
    {"film_gf_ab", film_gf_ab},
    {"film_join", film_join},
    {"film_adj", film_adj},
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

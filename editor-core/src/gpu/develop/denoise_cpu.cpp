// The CPU twin of the noise steps: the GPU kernels' arithmetic in their order, on plain float
// images, reading the same prepared form. Means are summed in double precision (the GPU sums
// in several orders, so only a stated tolerance holds between the two).
#include <algorithm>
#include <cmath>

#include "gpu/develop/denoise.hpp"
#include "gpu/develop/filters.hpp"

namespace gpu::develop {

namespace {

using Img = NoiseImage;

// Zero and negative input gives 0 for any exponent, even a negative one, because log2 has no
// finite value there.
float powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::exp2(e * std::log2(v));
}
// The perceptual curve is a plain 2.2 power with no upper limit: 0.18 becomes about 0.459, and
// light above 1 stays above 1. Negative light becomes 0, so from_p cannot bring it back.
float to_p(float v) {
  return powp(std::max(v, 0.0f), 1.0f / 2.2f);
}
float from_p(float v) {
  return powp(std::max(v, 0.0f), 2.2f);
}

Img make(std::uint64_t w, std::uint64_t h, std::size_t ch) {
  return Img{w, h, ch, std::vector<float>(w * h * ch, 0.0f)};
}

// Needs n of at least 1, since std::clamp requires its lower bound not to exceed the upper one.
std::int64_t clampi(std::int64_t v, std::int64_t n) {
  return std::clamp<std::int64_t>(v, 0, n - 1);
}

// Coordinates are not checked, and a negative one would wrap to a huge index. Callers whose
// windows can leave the image go through atc.
float& at(Img& m, std::int64_t x, std::int64_t y, std::size_t c = 0) {
  return m.v[(static_cast<std::size_t>(y) * m.w + static_cast<std::size_t>(x)) * m.ch + c];
}
float at(const Img& m, std::int64_t x, std::int64_t y, std::size_t c = 0) {
  return m.v[(static_cast<std::size_t>(y) * m.w + static_cast<std::size_t>(x)) * m.ch + c];
}
// Edges extended.
float atc(const Img& m, std::int64_t x, std::int64_t y, std::size_t c = 0) {
  return at(m, clampi(x, static_cast<std::int64_t>(m.w)), clampi(y, static_cast<std::int64_t>(m.h)),
            c);
}

// The shrinking mean over one direction.
Img mean1d(const Img& in, std::int64_t r, bool rows) {
  Img out = in;
  const auto w = static_cast<std::int64_t>(in.w), h = static_cast<std::int64_t>(in.h);
  const std::int64_t len = rows ? w : h;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      const std::int64_t p = rows ? x : y;
      // The window is cut at the borders and the divisor follows it: with r = 2 and p = 0 the mean
      // covers positions 0 to 2 and divides by 3. The Gaussian below repeats edge pixels instead.
      const std::int64_t a = std::max<std::int64_t>(p - r, 0), b = std::min(p + r, len - 1);
      for (std::size_t c = 0; c < in.ch; ++c) {
        double s = 0.0;
        for (std::int64_t q = a; q <= b; ++q) s += rows ? at(in, q, y, c) : at(in, x, q, c);
        at(out, x, y, c) = static_cast<float>(s / static_cast<double>(b - a + 1));
      }
    }
  return out;
}

// Two passes equal the mean over the clipped square, because each row's window has the same width
// at a given x. The cost grows with r rather than with r squared.
Img square_mean(const Img& in, std::int64_t r) {
  return mean1d(mean1d(in, r, true), r, false);
}

// The averaged models of the three-input guided filter: (a0, b0, a1, b1) and (a2, b2, 0, 0).
std::pair<Img, Img> guided3_cpu(const Img& ta, const Img& tb, std::uint32_t r, float eps) {
  const Img u = square_mean(ta, r), v = square_mean(tb, r);
  Img oa = make(ta.w, ta.h, 4), ob = make(ta.w, ta.h, 4);
  for (std::size_t n = 0; n < ta.w * ta.h; ++n) {
    const float* p = &u.v[4 * n];
    const float* q = &v.v[4 * n];
    // Variance of the guide plus eps. In flat areas eps dominates, so the slopes go to 0 and the
    // offsets to the plain means. Where the guide varies, the slopes follow it: variance and
    // covariance of 0.01 with eps 0.003 give a slope of about 0.77.
    const float var = p[1] - p[0] * p[0] + eps;
    const float a0 = (q[1] - p[0] * p[2]) / var;
    const float a1 = (q[2] - p[0] * p[3]) / var;
    const float a2 = (q[3] - p[0] * q[0]) / var;
    oa.v[4 * n] = a0;
    oa.v[4 * n + 1] = p[2] - a0 * p[0];
    oa.v[4 * n + 2] = a1;
    oa.v[4 * n + 3] = p[3] - a1 * p[0];
    ob.v[4 * n] = a2;
    ob.v[4 * n + 1] = q[0] - a2 * p[0];
  }
  // The models are averaged, not the filtered values. The caller applies them to each pixel's own
  // guide value, which keeps edges in the guide sharp.
  return {square_mean(oa, r), square_mean(ob, r)};
}

// One level's non-local means (nr_nlm, nr_nlm_lin).
Img nlm_cpu(const Img& src, const Img& sig, float amount, bool linear) {
  const auto w = static_cast<std::int64_t>(src.w), h = static_cast<std::int64_t>(src.h);
  // The compared values: perceptual in the linear form.
  Img cmp = src;
  // Only the patch comparison uses the curve, because the deviation map is perceptual in both
  // modes. The averaging below reads src, so linear light is averaged as linear light.
  if (linear)
    for (float& v : cmp.v) v = to_p(v);
  Img out = make(src.w, src.h, 1);
  const float hh = NLM_STRENGTH * NLM_STRENGTH;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      const float s = at(sig, x, y);
      // The floor avoids dividing by zero where the deviation is 0. There, equal patches still get
      // weight 1 and differing ones practically 0.
      const float k = -1.0f / std::max(hh * s * s, 1e-12f);
      // Two patches that differ by noise alone have an expected squared difference of twice the
      // variance, so that much is forgiven. With s = 0.02, a mean square difference up to 0.0008
      // gets weight 1, and 0.0020 gets about exp(-0.93) = 0.40.
      const float s2 = 2.0f * s * s;
      float acc = 0.0f, sum = 0.0f, most = 0.0f;
      for (int oy = -6; oy <= 6; ++oy)
        for (int ox = -6; ox <= 6; ++ox) {
          // Compared with itself the pixel would score a perfect 1 and outweigh its neighbours
          // where matches are poor. It gets the best neighbour's weight after the loops instead.
          if (ox == 0 && oy == 0) continue;
          float d = 0.0f;
          for (int j = -2; j <= 2; ++j) {
            float row = 0.0f;
            for (int i = -2; i <= 2; ++i) {
              const float e = atc(cmp, x + i, y + j) - atc(cmp, x + ox + i, y + oy + j);
              row += e * e;
            }
            d += row;
          }
          const float wgt = std::exp(std::max(d / 25.0f - s2, 0.0f) * k);
          acc += wgt * atc(src, x + ox, y + oy);
          sum += wgt;
          most = std::max(most, wgt);
        }
      const float c = at(src, x, y);
      // The floor keeps the divisor positive when every weight underflows to 0; the pixel then
      // keeps its own value.
      const float own = std::max(most, 1e-6f);
      at(out, x, y) = c + ((acc + own * c) / (sum + own) - c) * amount;
    }
  return out;
}

// The 2 x 2 means of the whole image's blocks (nr_down), scaled by `ratio`.
Img down_cpu(const Img& fine, const Level& l, float ratio) {
  Img out = make(l.w, l.h, 1);
  for (std::uint64_t gy = 0; gy < l.h; ++gy)
    for (std::uint64_t gx = 0; gx < l.w; ++gx) {
      // The phase aligns the blocks with the whole image's grid, not the frame's corner. With
      // phase_x = 1, coarse pixel 0 covers fine columns -1 and 0, both read as column 0 through
      // atc, and coarse pixel 1 covers columns 1 and 2.
      float s = 0.0f;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
          s += atc(fine,
                   static_cast<std::int64_t>(2 * gx) - static_cast<std::int64_t>(l.phase_x) + i,
                   static_cast<std::int64_t>(2 * gy) - static_cast<std::int64_t>(l.phase_y) + j);
      at(out, static_cast<std::int64_t>(gx), static_cast<std::int64_t>(gy)) = 0.25f * s * ratio;
    }
  return out;
}

// What the coarse level's result adds to the finer one: zero wherever the finer result already has
// the same block means. `coarse` must have the size of level l.
Img diff_cpu(const Img& fine, const Img& coarse, const Level& l) {
  Img m = down_cpu(fine, l, 1.0f);
  for (std::size_t n = 0; n < m.v.size(); ++n) m.v[n] = coarse.v[n] - m.v[n];
  return m;
}

// Enlarges the correction `e` bilinearly, adds it to the finer result `u`, then mixes that with
// `back` by `amount`. An amount of 1 ignores `back` apart from rounding.
Img up_cpu(const Img& u, const Img& e, const Img& back, const Level& coarse, float amount) {
  Img out = make(u.w, u.h, 1);
  const auto nx = static_cast<std::int64_t>(e.w) - 1, ny = static_cast<std::int64_t>(e.h) - 1;
  for (std::uint64_t gy = 0; gy < u.h; ++gy)
    for (std::uint64_t gx = 0; gx < u.w; ++gx) {
      // Maps pixel centres between the grids. With phase 0, fine pixel 1 lands at 0.25 and takes
      // 3/4 of coarse pixel 0 and 1/4 of pixel 1. Fine pixel 0 lands at -0.25, where both clamped
      // neighbours are coarse pixel 0.
      const float tx = (static_cast<float>(gx) + static_cast<float>(coarse.phase_x)) * 0.5f - 0.25f;
      const float ty = (static_cast<float>(gy) + static_cast<float>(coarse.phase_y)) * 0.5f - 0.25f;
      const float ix = std::floor(tx), iy = std::floor(ty);
      const float fx = tx - ix, fy = ty - iy;
      const auto ax = std::clamp<std::int64_t>(static_cast<std::int64_t>(ix), 0, nx);
      const auto bx = std::clamp<std::int64_t>(static_cast<std::int64_t>(ix) + 1, 0, nx);
      const auto ay = std::clamp<std::int64_t>(static_cast<std::int64_t>(iy), 0, ny);
      const auto by = std::clamp<std::int64_t>(static_cast<std::int64_t>(iy) + 1, 0, ny);
      const float top = at(e, ax, ay) * (1.0f - fx) + at(e, bx, ay) * fx;
      const float bot = at(e, ax, by) * (1.0f - fx) + at(e, bx, by) * fx;
      const float r = top * (1.0f - fy) + bot * fy;
      const auto x = static_cast<std::int64_t>(gx), y = static_cast<std::int64_t>(gy);
      const float o = at(u, x, y) + r;
      const float b = at(back, x, y);
      at(out, x, y) = b + (o - b) * amount;
    }
  return out;
}

// The separable Gaussian of conv_h and conv_v: rows, then columns, edges extended.
Img gaussian_cpu(const Img& src, float sigma) {
  const auto k = gaussian_weights(sigma);
  // The loops read 2r + 1 weights, so the kernel's length must be odd. Nothing is normalised here;
  // the weights must sum to 1 for flat areas to keep their level.
  const auto r = static_cast<std::int64_t>(k.size() / 2);
  const auto w = static_cast<std::int64_t>(src.w), h = static_cast<std::int64_t>(src.h);
  Img rows = make(src.w, src.h, 1), out = make(src.w, src.h, 1);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int64_t j = 0; j <= 2 * r; ++j)
        s += k[static_cast<std::size_t>(j)] * atc(src, x - r + j, y);
      at(rows, x, y) = s;
    }
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int64_t j = 0; j <= 2 * r; ++j)
        s += k[static_cast<std::size_t>(j)] * atc(rows, x, y - r + j);
      at(out, x, y) = s;
    }
  return out;
}

std::array<float, 4> color_of(float l, float blur, float noise, float cb, float cr, float cg,
                              const NoisePlan& p) {
  // Linear light leaves before the sharpening and without clamping, so negative channels survive
  // for the matrix that follows in the early step.
  if (p.linear) return {l + cr, l + cg, l + cb, 1.0f};
  if (p.amount > 0.0f) {
    const float threshold = p.threshold + p.by_noise * noise;
    const float diff = l - blur;
    // A ramp rather than a hard cut: with a threshold of 0.01, a difference of 0.005 gets a
    // quarter of the amount, 0.01 half, and 0.02 or more all of it.
    const float t = std::min(std::fabs(diff) / (2.0f * threshold), 1.0f);
    l += diff * p.amount * t;
  }
  const float yy = std::max(l, 0.0f);
  return {from_p(yy + cr), from_p(yy + cg), from_p(yy + cb), 1.0f};
}

}  // namespace

NoiseImage noise_sharpen_cpu(float scale, const NoiseImage& src, std::uint64_t x0, std::uint64_t y0,
                             const ::develop::Develop& develop, const NoiseImage* shot,
                             const denoise::Noise& noise, bool do_noise, bool linear) {
  // The plan learns here whether `shot` exists. The deviation step below reads it without a null
  // check, so plan.sigma must not be set when it is absent.
  const NoisePlan plan = noise_plan(scale, develop, noise, shot != nullptr, do_noise, linear);
  if (!plan.run) return src;
  const std::uint64_t w = src.w, h = src.h, n = w * h;
  const auto& L = denoise::PROPHOTO_LUMA;

  Img oy = make(w, h, 1), ol = make(w, h, 1), oa = make(w, h, 4), ob = make(w, h, 4);
  for (std::size_t i = 0; i < n; ++i) {
    const float r = src.v[4 * i], g = src.v[4 * i + 1], b = src.v[4 * i + 2];
    const float l = L[0] * r + L[1] * g + L[2] * b;
    const float y = to_p(l);
    // Colour differences follow the mode, but the guide y is perceptual in both, so the filter's
    // eps acts on the same guide scale.
    const float cb = linear ? b - l : to_p(b) - y;
    const float cr = linear ? r - l : to_p(r) - y;
    const float cg = linear ? g - l : to_p(g) - y;
    oy.v[i] = y;
    ol.v[i] = l;
    // The order is the one guided3_cpu unpacks: guide, its square, cb, cr, then cg and the three
    // products with the guide. The join reads the models back in the same order.
    const float a4[4] = {y, y * y, cb, cr}, b4[4] = {cg, y * cb, y * cr, y * cg};
    std::copy(a4, a4 + 4, oa.v.begin() + static_cast<std::ptrdiff_t>(4 * i));
    std::copy(b4, b4 + 4, ob.v.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  const Img& y0p = linear ? ol : oy;

  Img na, nb;
  if (plan.near) std::tie(na, nb) = guided3_cpu(oa, ob, plan.r_near, NEAR_EPS);
  // Without smoothing the raw packs stay here, and the join takes the unfiltered differences
  // straight from them.
  Img ta = oa, tb = ob;
  if (plan.smoothed) std::tie(ta, tb) = guided3_cpu(oa, ob, plan.r, plan.eps);

  Img sigma0;
  if (plan.sigma) {
    Img pack = make(w, h, 4);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = from_p(oy.v[i]), x = shot->v[i];
      pack.v[4 * i] = v;
      pack.v[4 * i + 1] = x;
      pack.v[4 * i + 2] = x * x;
      pack.v[4 * i + 3] = x * v;
    }
    const Img m = square_mean(pack, SIGMA_MEAN_RADIUS);
    sigma0 = make(w, h, 1);
    const auto& q = plan.sigma_prm;
    for (std::size_t i = 0; i < n; ++i) {
      const float* mm = &m.v[4 * i];
      const float yv = std::max(mm[0], 1e-5f), x = std::max(mm[1], 1e-6f);
      const float vx = mm[2] - mm[1] * mm[1];
      float gain = yv / x;
      // The gain is the local slope of the current luminance against the decoded one, by least
      // squares. Where the decoded light is almost flat the slope would be rounding error, so the
      // ratio of the means is used. The clamp also turns a negative slope into 1/64.
      if (vx > 1e-10f * x * x) gain = (mm[3] - mm[1] * mm[0]) / vx;
      gain = std::clamp(gain, 1.0f / 64.0f, 64.0f);
      // The root scales the deviation with light and is 1 at x = 0.18; with a zero floor, x = 0.72
      // doubles it. The gain carries it to the current light, and the last power over 2.2 is the
      // slope of the perceptual curve: about 1.16 at yv = 0.18.
      sigma0.v[i] = q.dev * std::sqrt((x + q.floor) / (0.18f + q.floor)) * gain / 2.2f *
                    powp(yv, 1.0f / 2.2f - 1.0f) * q.fine;
    }
  }

  Img yl = y0p;
  if (plan.nlm) {
    const int levels = plan.levels;
    const auto lv = pyramid(x0, y0, w, h, levels);
    // Level 0 of both stacks comes first. The means need sigma0 filled, so plan.nlm relies on
    // plan.sigma.
    std::vector<Img> ys{y0p}, ss{sigma0};
    for (int k = 1; k < levels; ++k) {
      const Level& l = lv[static_cast<std::size_t>(k)];
      ys.push_back(down_cpu(ys.back(), l, 1.0f));
      // Averaging the map alone would overstate the noise left after averaging pixels, so ratios[k
      // - 1] rescales it on the step from level k - 1 to k.
      ss.push_back(down_cpu(ss.back(), l, plan.ratios[static_cast<std::size_t>(k - 1)]));
    }
    // The coarsest level is cleaned in full unless it is the only one. Otherwise the user's amount
    // is applied once, at the last step up, against the untouched luminance.
    Img r =
        nlm_cpu(ys[static_cast<std::size_t>(levels - 1)], ss[static_cast<std::size_t>(levels - 1)],
                levels > 1 ? 1.0f : plan.amount_nlm, linear);
    for (int l = levels - 1; l >= 1; --l) {
      // Each finer level is cleaned from its own unreduced plane and then has its block means
      // corrected by the coarser result. With three levels, l = 2 corrects level 1 and l = 1
      // corrects level 0.
      const auto fi = static_cast<std::size_t>(l - 1);
      const Img u = nlm_cpu(ys[fi], ss[fi], 1.0f, linear);
      const Img e = diff_cpu(u, r, lv[static_cast<std::size_t>(l)]);
      r = up_cpu(u, e, l == 1 ? y0p : u, lv[static_cast<std::size_t>(l)],
                 l == 1 ? plan.amount_nlm : 1.0f);
    }
    yl = std::move(r);
  }
  const Img blur = plan.sharpen ? gaussian_cpu(yl, plan.blur_sigma) : yl;
  // Without a map the perceptual luminance fills the slot so that the join has a plane to index.
  // by_noise and bound count in deviations only when plan.sigma is set.
  const Img& noise_plane = plan.sigma ? sigma0 : oy;

  Img out = make(w, h, 4);
  for (std::size_t i = 0; i < n; ++i) {
    const float* u = &ta.v[4 * i];
    const float* v = &tb.v[4 * i];
    const float g = oy.v[i];
    float cb = u[2], cr = u[3], cg = v[0];
    if (plan.smoothed) {
      cb = u[0] * g + u[1];
      cr = u[2] * g + u[3];
      cg = v[0] * g + v[1];
    }
    // na and nb are empty unless plan.near is set, so a positive bound requires it.
    if (plan.bound > 0.0f) {
      const float* a = &na.v[4 * i];
      const float* b = &nb.v[4 * i];
      const float near[3] = {a[0] * g + a[1], a[2] * g + a[3], b[0] * g + b[1]};
      float* far[3] = {&cb, &cr, &cg};
      float t = plan.bound * noise_plane.v[i];
      // Takes the perceptual deviation back to linear light through the slope of the 2.2 power,
      // about 0.86 at a luminance of 0.18.
      if (linear) t *= 2.2f * powp(std::max(yl.v[i], 1e-5f), 1.0f - 1.0f / 2.2f);
      for (int c = 0; c < 3; ++c) {
        // Detail that the wide filter lost returns only where the near model differs by more than
        // t. With t = 0.01, d = 0.02 gives back 0.015, while any d up to 0.01 gives nothing.
        const float d = near[c] - *far[c];
        *far[c] += d * std::max(1.0f - (t * t) / std::max(d * d, 1e-12f), 0.0f);
      }
    }
    const auto px = color_of(yl.v[i], blur.v[i], noise_plane.v[i], cb, cr, cg, plan);
    std::copy(px.begin(), px.end(), out.v.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  return out;
}

NoiseImage shot_luma_cpu(const NoiseImage& light, const std::optional<camcolor::Transform>& t) {
  const NrShotPrm p = shot_params(t);
  Img out = make(light.w, light.h, 1);
  for (std::size_t i = 0; i < light.w * light.h; ++i) {
    const float c[3] = {light.v[4 * i] * p.gains[0], light.v[4 * i + 1] * p.gains[1],
                        light.v[4 * i + 2] * p.gains[2]};
    // Only the root terms use clamped channels, since the root of a negative product is NaN. The
    // matrix terms keep the sign. The roots' order, rg, gb, rb, must match p.lr.
    const float q[3] = {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
    const float r[3] = {std::sqrt(q[0] * q[1]), std::sqrt(q[1] * q[2]), std::sqrt(q[0] * q[2])};
    out.v[i] = p.lm[0] * c[0] + p.lm[1] * c[1] + p.lm[2] * c[2] + p.lr[0] * r[0] + p.lr[1] * r[1] +
               p.lr[2] * r[2];
  }
  return out;
}

namespace {

Img matrix_cpu(const Img& src, const Img& alpha, const std::array<float, 9>& m) {
  Img out = make(src.w, src.h, 4);
  for (std::size_t i = 0; i < src.w * src.h; ++i) {
    const float* c = &src.v[4 * i];
    for (int k = 0; k < 3; ++k)
      out.v[4 * i + static_cast<std::size_t>(k)] = m[static_cast<std::size_t>(3 * k)] * c[0] +
                                                   m[static_cast<std::size_t>(3 * k + 1)] * c[1] +
                                                   m[static_cast<std::size_t>(3 * k + 2)] * c[2];
    // Alpha comes from a separate image because the noise stage writes 1 there; the early step
    // passes its input to restore the original.
    out.v[4 * i + 3] = alpha.v[4 * i + 3];
  }
  return out;
}

}  // namespace

NoiseImage noise_early_cpu(float scale, const NoiseImage& input, std::uint64_t x0, std::uint64_t y0,
                           const ::develop::Develop& develop,
                           const std::optional<camcolor::Transform>& t,
                           const denoise::Noise& noise) {
  const Balance bal = balance(t);
  const Img balanced = matrix_cpu(input, input, bal.a);
  // Taken from the input rather than the balanced image, because shot_luma_cpu applies the
  // decode's gains itself.
  const Img shot = shot_luma_cpu(input, t);
  ::develop::Develop copy = develop;
  // Done on a copy, so the caller's settings keep their sharpening for the later pass.
  copy.sharpen = 0.0f;
  const Img reduced = noise_sharpen_cpu(scale, balanced, x0, y0, copy, &shot, noise, true, true);
  return matrix_cpu(reduced, input, bal.inverse);
}

}  // namespace gpu::develop

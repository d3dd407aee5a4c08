#include "bw/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "hash.hpp"
#include "job.hpp"

namespace bw {

namespace {

constexpr std::array<double, 3> LUMA = {0.28804, 0.711874, 0.000086};

// The statistics planes, in the order they are averaged.
enum Stat : std::size_t { R, G, B, RR, RG, RB, GG, GB, BB, P, RP, GP, BP, STAT_COUNT };

float clean(float v) {
  return v > 0.0f && std::isfinite(v) ? v : 0.0f;
}

// The map of one pixel from its window's means.
Coefficients fit_one(const std::array<float, STAT_COUNT>& s) {
  const std::array<double, 3> mu = {s[R], s[G], s[B]};
  const double p = s[P];
  const double y = LUMA[0] * mu[0] + LUMA[1] * mu[1] + LUMA[2] * mu[2];
  if (y <= 1e-9) return {0.0f, 0.0f, 0.0f, static_cast<float>(p)};
  const std::array<double, 9> second = {s[RR], s[RG], s[RB], s[RG], s[GG],
                                        s[GB], s[RB], s[GB], s[BB]};
  // Changes along the grey axis are cheap (weight 1e-4 y^2), changes across hues are held back
  // (0.01 y^2): the regulariser is 0.01 y^2 I + ((1e-4 - 0.01) y^2 / 3) J.
  const double y2 = y * y;
  const double diag = 0.01 * y2, all = (1e-4 - 0.01) * y2 / 3.0;
  color::Mat3d m{};
  std::array<double, 3> rhs{};
  std::array<double, 3> w0{};
  for (std::size_t k = 0; k < 3; ++k) w0[k] = p / y * LUMA[k];
  for (std::size_t i = 0; i < 3; ++i) {
    double rw = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      const double reg = all + (i == j ? diag : 0.0);
      m[3 * i + j] = second[3 * i + j] - mu[i] * mu[j] + reg;
      rw += reg * w0[j];
    }
    const double cross = static_cast<double>(s[RP + i]) - mu[i] * p;
    rhs[i] = cross + rw;
  }
  const auto [adj, det] = color::adjugate(m);
  std::array<double, 3> a{};
  if (std::isfinite(det) && std::fabs(det) >= 1e-30)
    for (std::size_t i = 0; i < 3; ++i)
      a[i] = (adj[3 * i] * rhs[0] + adj[3 * i + 1] * rhs[1] + adj[3 * i + 2] * rhs[2]) / det;
  const double b = p - (a[0] * mu[0] + a[1] * mu[1] + a[2] * mu[2]);
  return {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]),
          static_cast<float>(b)};
}

void put_text(hash::SipHasher13& h, std::string_view s) {
  h.write(s);
  h.write_u8(0xff);
}

}  // namespace

namespace {

constexpr std::size_t WINDOW_RADIUS = 2;
// Output rows per band: the band's window sums are made for its rows plus four on each side, so
// larger bands repeat less, smaller ones keep the scratch in the cache.
constexpr std::size_t BAND_ROWS = 32;

// Window sums along a row (the window clipped to the row), one shifted pass per offset so that
// each pass is a plain vector loop; the windows are a few pixels wide.
void row_sums(const float* in, float* out, std::size_t w, std::size_t r) {
  std::copy(in, in + w, out);
  for (std::size_t d = 1; d <= r && d < w; ++d) {
    for (std::size_t x = 0; x + d < w; ++x) out[x] += in[x + d];
    for (std::size_t x = d; x < w; ++x) out[x] += in[x - d];
  }
}

// The clipped window means of row y of `planes` planes of row sums held for the rows
// [first, first + held) of an image of height h, each plane `stride` floats apart, into
// out[k * w + x]. The sums go down whole rows at a time so that the loops run over x; `inv`
// (w values) is scratch for the windows' reciprocal sizes, the same for every plane.
void column_means(const float* sums, std::size_t planes, std::size_t stride, std::size_t w,
                  std::size_t h, std::size_t first, std::size_t y, std::size_t r, float* inv,
                  float* out) {
  const std::size_t lo = y >= r ? y - r : 0, hi = std::min(h, y + r + 1);
  for (std::size_t x = 0; x < w; ++x) {
    const std::size_t nx = std::min(w, x + r + 1) - (x >= r ? x - r : 0);
    inv[x] = 1.0f / static_cast<float>(nx * (hi - lo));
  }
  for (std::size_t k = 0; k < planes; ++k) {
    const float* plane = sums + k * stride + (lo - first) * w;
    float* o = out + k * w;
    std::copy(plane, plane + w, o);
    for (std::size_t yy = lo + 1; yy < hi; ++yy) {
      const float* in = plane + (yy - lo) * w;
      for (std::size_t x = 0; x < w; ++x) o[x] += in[x];
    }
    for (std::size_t x = 0; x < w; ++x) o[x] *= inv[x];
  }
}

}  // namespace

std::vector<float> window_mean(std::span<const float> data, std::size_t w, std::size_t h,
                               std::size_t r) {
  std::vector<float> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(w * h));
  if (r == 0 || w == 0 || h == 0) return out;
  std::vector<float> sums(w * h);
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) row_sums(data.data() + y * w, sums.data() + y * w, w, r);
  });
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    std::vector<float> inv(w);
    for (std::size_t y = a; y < b; ++y)
      column_means(sums.data(), 1, w * h, w, h, 0, y, r, inv.data(), &out[y * w]);
  });
  return out;
}

ModelPlane fit_model(std::size_t width, std::size_t height, std::span<const color::Rgb> pixels,
                     std::span<const float> filter, const BwParams& params) {
  ModelPlane out;
  out.width = width;
  out.height = height;
  const std::size_t n = width * height;
  if (n == 0 || pixels.size() < n) return out;
  const bool local = filter.size() == n;
  const std::size_t w = width, h = height, r = WINDOW_RADIUS;

  // The conversion is the costly part of a pixel's statistics: made once here, not again in
  // each band's margin.
  std::vector<float> gray(n);
  job::parallel_ranges(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const color::Rgb c = {clean(pixels[i][0]), clean(pixels[i][1]), clean(pixels[i][2])};
      gray[i] = bw::gray_of(params, c, local ? std::optional<float>(filter[i]) : std::nullopt);
    }
  });

  // Band by band, with scratch the size of a band: the statistics' window means, the fit of the
  // band's rows and two around it, then the means of those coefficients. The frame's whole
  // planes of statistics are never made, which on large frames cost more in fresh memory than
  // the arithmetic itself.
  out.texels.resize(n);
  const std::size_t bands = (h + BAND_ROWS - 1) / BAND_ROWS;
  job::parallel_ranges(bands, 1, [&](std::size_t first_band, std::size_t last_band) {
    const std::size_t most = BAND_ROWS + 4 * r;
    std::vector<float> stat_sums(STAT_COUNT * most * w), coef_sums(4 * most * w);
    std::vector<float> row(STAT_COUNT * w);
    std::vector<float> inv(w);
    std::vector<float> means(STAT_COUNT * w);
    for (std::size_t band = first_band; band < last_band; ++band) {
      const std::size_t y0 = band * BAND_ROWS, y1 = std::min(h, y0 + BAND_ROWS);
      const std::size_t c0 = y0 >= r ? y0 - r : 0, c1 = std::min(h, y1 + r);
      const std::size_t s0 = c0 >= r ? c0 - r : 0, s1 = std::min(h, c1 + r);
      const std::size_t stat_stride = (s1 - s0) * w, coef_stride = (c1 - c0) * w;
      for (std::size_t y = s0; y < s1; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t i = y * w + x;
          const color::Rgb c = {clean(pixels[i][0]), clean(pixels[i][1]), clean(pixels[i][2])};
          const float g = gray[i];
          const std::array<float, STAT_COUNT> v = {
              c[0],        c[1],        c[2], c[0] * c[0], c[0] * c[1], c[0] * c[2], c[1] * c[1],
              c[1] * c[2], c[2] * c[2], g,    c[0] * g,    c[1] * g,    c[2] * g};
          for (std::size_t k = 0; k < STAT_COUNT; ++k) row[k * w + x] = v[k];
        }
        for (std::size_t k = 0; k < STAT_COUNT; ++k)
          row_sums(row.data() + k * w, stat_sums.data() + k * stat_stride + (y - s0) * w, w, r);
      }
      for (std::size_t y = c0; y < c1; ++y) {
        column_means(stat_sums.data(), STAT_COUNT, stat_stride, w, h, s0, y, r, inv.data(),
                     means.data());
        for (std::size_t x = 0; x < w; ++x) {
          std::array<float, STAT_COUNT> m{};
          for (std::size_t k = 0; k < STAT_COUNT; ++k) m[k] = means[k * w + x];
          const Coefficients c = fit_one(m);
          for (std::size_t k = 0; k < 4; ++k) row[k * w + x] = c[k];
        }
        // The smoothed map keeps edges to the colours, not to the map.
        for (std::size_t k = 0; k < 4; ++k)
          row_sums(row.data() + k * w, coef_sums.data() + k * coef_stride + (y - c0) * w, w, r);
      }
      for (std::size_t y = y0; y < y1; ++y) {
        column_means(coef_sums.data(), 4, coef_stride, w, h, c0, y, r, inv.data(), means.data());
        for (std::size_t x = 0; x < w; ++x)
          out.texels[y * w + x] = {means[x], means[w + x], means[2 * w + x], means[3 * w + x]};
      }
    }
  });
  return out;
}

Coefficients at(const ModelPlane& model, std::uint64_t x, std::uint64_t y, std::uint64_t x0,
                std::uint64_t y0, std::uint64_t whole_width, std::uint64_t whole_height) {
  if (model.texels.empty() || whole_width == 0 || whole_height == 0) return {0, 0, 0, 0};
  const auto mw = static_cast<float>(model.width), mh = static_cast<float>(model.height);
  const float px =
      (static_cast<float>(x + x0) + 0.5f) * mw / static_cast<float>(whole_width) - 0.5f;
  const float py =
      (static_cast<float>(y + y0) + 0.5f) * mh / static_cast<float>(whole_height) - 0.5f;
  const float fx = std::clamp(px, 0.0f, mw - 1.0f), fy = std::clamp(py, 0.0f, mh - 1.0f);
  const auto ix = static_cast<std::size_t>(fx), iy = static_cast<std::size_t>(fy);
  const std::size_t jx = std::min(ix + 1, model.width - 1), jy = std::min(iy + 1, model.height - 1);
  const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
  const auto& t = model.texels;
  const auto& a = t[iy * model.width + ix];
  const auto& b = t[iy * model.width + jx];
  const auto& c = t[jy * model.width + ix];
  const auto& d = t[jy * model.width + jx];
  Coefficients out{};
  for (std::size_t k = 0; k < 4; ++k) {
    const float top = a[k] + (b[k] - a[k]) * tx;
    const float bottom = c[k] + (d[k] - c[k]) * tx;
    out[k] = top + (bottom - top) * ty;
  }
  return out;
}

float apply(const Coefficients& m, const color::Rgb& c) {
  const color::Rgb p = {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
  const float y = 0.28804f * p[0] + 0.711874f * p[1] + 0.000086f * p[2];
  if (!(y > 0.0f)) return 0.0f;
  const float g = m[0] * c[0] + m[1] * c[1] + m[2] * c[2] + m[3];
  return std::clamp(g, y * BW_LEAST, y * BW_MOST);
}

std::uint64_t model_key(const ModelKeyInputs& in) {
  hash::SipHasher13 h(0, 0);
  h.write_u64(in.content_key);
  h.write_u64(in.width);
  h.write_u64(in.height);
  put_text(h, in.develop_text);
  put_text(h, in.shot_text);
  float headroom = 1.0f;
  if (in.scale) {
    const float least = std::min({(*in.scale)[0], (*in.scale)[1], (*in.scale)[2]});
    headroom = std::isnan(least) ? 1.0f : std::clamp(least, 1.0f, 1'000'000.0f);
  }
  h.write_f32(headroom);
  put_text(h, in.scale ? fmt::format("[{}, {}, {}]", (*in.scale)[0], (*in.scale)[1], (*in.scale)[2])
                       : std::string("none"));
  h.write_u8(in.haze ? 1 : 0);
  return h.finish();
}

}  // namespace bw

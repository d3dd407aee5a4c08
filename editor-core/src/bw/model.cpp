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

std::vector<float> window_mean(std::span<const float> data, std::size_t w, std::size_t h,
                               std::size_t r) {
  std::vector<float> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(w * h));
  if (r == 0 || w == 0 || h == 0) return out;
  // Rows: window sums from a prefix in double, so long rows do not drift.
  std::vector<float> rows(w * h);
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    std::vector<double> prefix(w + 1);
    for (std::size_t y = a; y < b; ++y) {
      const float* in = data.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + in[x];
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t lo = x >= r ? x - r : 0, hi = std::min(w, x + r + 1);
        rows[y * w + x] = static_cast<float>(prefix[hi] - prefix[lo]);
      }
    }
  });
  // Columns: a running sum per column, walking down strips of neighbouring columns so that
  // every step reads whole cache lines.
  constexpr std::size_t STRIP = 64;
  job::parallel_ranges((w + STRIP - 1) / STRIP, 1, [&](std::size_t a, std::size_t b) {
    std::vector<double> sum(STRIP);
    for (std::size_t s = a; s < b; ++s) {
      const std::size_t x0 = s * STRIP, n = std::min(STRIP, w - x0);
      std::fill(sum.begin(), sum.end(), 0.0);
      for (std::size_t y = 0; y < std::min(h, r + 1); ++y)
        for (std::size_t i = 0; i < n; ++i) sum[i] += rows[y * w + x0 + i];
      for (std::size_t y = 0; y < h; ++y) {
        const std::size_t ny = std::min(h, y + r + 1) - (y >= r ? y - r : 0);
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t x = x0 + i;
          const std::size_t nx = std::min(w, x + r + 1) - (x >= r ? x - r : 0);
          out[y * w + x] = static_cast<float>(sum[i] / static_cast<double>(nx * ny));
        }
        if (y + r + 1 < h)
          for (std::size_t i = 0; i < n; ++i) sum[i] += rows[(y + r + 1) * w + x0 + i];
        if (y >= r)
          for (std::size_t i = 0; i < n; ++i) sum[i] -= rows[(y - r) * w + x0 + i];
      }
    }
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

  std::array<std::vector<float>, STAT_COUNT> planes;
  for (auto& p : planes) p.resize(n);
  job::parallel_ranges(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const color::Rgb c = {clean(pixels[i][0]), clean(pixels[i][1]), clean(pixels[i][2])};
      const float g =
          bw::gray_of(params, c, local ? std::optional<float>(filter[i]) : std::nullopt);
      planes[R][i] = c[0];
      planes[G][i] = c[1];
      planes[B][i] = c[2];
      planes[RR][i] = c[0] * c[0];
      planes[RG][i] = c[0] * c[1];
      planes[RB][i] = c[0] * c[2];
      planes[GG][i] = c[1] * c[1];
      planes[GB][i] = c[1] * c[2];
      planes[BB][i] = c[2] * c[2];
      planes[P][i] = g;
      planes[RP][i] = c[0] * g;
      planes[GP][i] = c[1] * g;
      planes[BP][i] = c[2] * g;
    }
  });
  job::parallel_for(STAT_COUNT,
                    [&](std::size_t k) { planes[k] = window_mean(planes[k], width, height, 2); });

  std::array<std::vector<float>, 4> coef;
  for (auto& c : coef) c.resize(n);
  job::parallel_ranges(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::array<float, STAT_COUNT> s{};
      for (std::size_t k = 0; k < STAT_COUNT; ++k) s[k] = planes[k][i];
      const auto m = fit_one(s);
      for (std::size_t k = 0; k < 4; ++k) coef[k][i] = m[k];
    }
  });
  for (auto& p : planes) p = {};
  // The smoothed map keeps edges to the colours, not to the map.
  job::parallel_for(4, [&](std::size_t k) { coef[k] = window_mean(coef[k], width, height, 2); });
  out.texels.resize(n);
  job::parallel_ranges(n, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      out.texels[i] = {coef[0][i], coef[1][i], coef[2][i], coef[3][i]};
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

#include "demosaic/bayer.hpp"

#include <algorithm>
#include <cmath>

namespace demosaic {

namespace {

using std::fabs;

constexpr unsigned GREEN = 1;

float clamp_low(float v) {
  return v < 0.0f ? 0.0f : v;
}

// True when (x, y) lies in the inclusive range [border, side - 1 - border] on both axes.
bool inside(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t border) {
  return x >= border && y >= border && x + border < w && y + border < h;
}

// The two activity planes of a pair of directions (steps s1 and s2 in the plane), unsummed.
void activity_into(Plane& a, Plane& b, const Plane& c, std::size_t w, std::size_t h,
                   std::ptrdiff_t s1, std::ptrdiff_t s2) {
  const auto line = [&](std::size_t i, std::ptrdiff_t s) {
    const auto at = [&](std::ptrdiff_t k) {
      return c[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + k * s)];
    };
    return 0.5f * fabs(2.0f * c[i] - at(-2) - at(2)) + fabs(at(-1) - at(1));
  };
  const auto zero = [](std::size_t) { return 0.0f; };
  write_rows(a, w, h, [&](std::size_t y, float* row) {
    write_row(row, y, w, h, 2, zero, [&](std::size_t x) { return line(y * w + x, s1); });
  });
  write_rows(b, w, h, [&](std::size_t y, float* row) {
    write_row(row, y, w, h, 2, zero, [&](std::size_t x) { return line(y * w + x, s2); });
  });
}

void direction_weight_into(Plane& out, const Plane& first, const Plane& second, std::size_t w,
                           std::size_t h) {
  write_rows(out, w, h, [&](std::size_t y, float* row) {
    write_row(
        row, y, w, h, 3, [](std::size_t) { return 0.5f; },
        [&](std::size_t x) {
          const std::size_t i = y * w + x;
          return second[i] / (first[i] + second[i] + EPS);
        });
  });
}

void refine_weight_into(Plane& out, const Plane& weight, std::size_t w, std::size_t h) {
  write_rows(out, w, h, [&](std::size_t y, float* row) {
    write_row(
        row, y, w, h, 2, [&](std::size_t x) { return weight[y * w + x]; },
        [&](std::size_t x) {
          const std::size_t i = y * w + x;
          const float a = (weight[i - w] + weight[i + w] + weight[i - 1] + weight[i + 1]) / 4.0f;
          return fabs(weight[i] - 0.5f) < fabs(a - 0.5f) ? a : weight[i];
        });
  });
}

void low_pass_into(Plane& out, const Plane& c, std::size_t w, std::size_t h) {
  write_rows(out, w, h, [&](std::size_t y, float* row) {
    const float* m = &c[y * w];
    if (y < 1 || y + 1 >= h || w < 3) {
      for (std::size_t x = 0; x < w; ++x) row[x] = m[x];
      return;
    }
    const float* a = m - w;
    const float* b = m + w;
    row[0] = m[0];
    for (std::size_t x = 1; x + 1 < w; ++x)
      row[x] = (4.0f * m[x] + 2.0f * (a[x] + b[x] + m[x - 1] + m[x + 1]) + a[x - 1] + a[x + 1] +
                b[x - 1] + b[x + 1]) /
               16.0f;
    row[w - 1] = m[w - 1];
  });
}

void bayer_green_into(Plane& g, const Plane& c, const Plane& low, const Plane& wv, const Cfa& cfa,
                      std::size_t w, std::size_t h) {
  const auto row = static_cast<std::ptrdiff_t>(w);
  write_rows(g, w, h, [&](std::size_t y, float* out) {
    write_row(
        out, y, w, h, 4, [&](std::size_t x) { return c[y * w + x]; },
        [&](std::size_t x) {
          const std::size_t i = y * w + x;
          if (cfa.colour(x, y) == GREEN) return c[i];
          const auto at = [&](std::ptrdiff_t k) { return c[static_cast<std::size_t>(i + k)]; };
          const auto lp = [&](std::ptrdiff_t k) { return low[static_cast<std::size_t>(i + k)]; };
          const float west = fabs(at(0) - at(-2)) + fabs(at(-1) - at(1)) + fabs(at(-1) - at(-3)) +
                             fabs(at(-2) - at(-4)) + EPS;
          const float east = fabs(at(0) - at(2)) + fabs(at(1) - at(-1)) + fabs(at(1) - at(3)) +
                             fabs(at(2) - at(4)) + EPS;
          const float north = fabs(at(0) - at(-2 * row)) + fabs(at(-row) - at(row)) +
                              fabs(at(-row) - at(-3 * row)) + fabs(at(-2 * row) - at(-4 * row)) +
                              EPS;
          const float south = fabs(at(0) - at(2 * row)) + fabs(at(row) - at(-row)) +
                              fabs(at(row) - at(3 * row)) + fabs(at(2 * row) - at(4 * row)) + EPS;
          const float l = low[i];
          const float e_est = at(1) * (2.0f * l) / (l + EPS + lp(2));
          const float w_est = at(-1) * (2.0f * l) / (lp(-2) + l + EPS);
          const float s_est = at(row) * (2.0f * l) / (lp(2 * row) + l + EPS);
          const float n_est = at(-row) * (2.0f * l) / (lp(-2 * row) + l + EPS);
          // Each estimate counts by the cost of the other side: the smoother side wins.
          const float horizontal = (e_est * west + w_est * east) / (east + west);
          const float vertical = (s_est * north + n_est * south) / (north + south);
          return clamp_low(horizontal * (1.0f - wv[i]) + vertical * wv[i]);
        });
  });
}

void bayer_opposite_into(Plane& o, const Plane& c, const Plane& green, const Plane& wd,
                         const Cfa& cfa, std::size_t w, std::size_t h) {
  const auto row = static_cast<std::ptrdiff_t>(w);
  write_rows(o, w, h, [&](std::size_t y, float* out) {
    write_row(
        out, y, w, h, 5, [&](std::size_t x) { return c[y * w + x]; },
        [&](std::size_t x) {
          const std::size_t i = y * w + x;
          if (cfa.colour(x, y) == GREEN) return c[i];
          const auto k = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + dx + dy * row);
          };
          const auto at = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) { return c[k(dx, dy)]; };
          const auto d = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
            return green[k(dx, dy)] - c[k(dx, dy)];
          };
          const float ne = fabs(at(0, 0) - at(2, -2)) + fabs(at(1, -1) - at(-1, 1)) +
                           fabs(at(1, -1) - at(3, -3)) + EPS;
          const float sw = fabs(at(0, 0) - at(-2, 2)) + fabs(at(-1, 1) - at(1, -1)) +
                           fabs(at(-1, 1) - at(-3, 3)) + EPS;
          const float nw = fabs(at(0, 0) - at(-2, -2)) + fabs(at(-1, -1) - at(1, 1)) +
                           fabs(at(-1, -1) - at(-3, -3)) + EPS;
          const float se = fabs(at(0, 0) - at(2, 2)) + fabs(at(1, 1) - at(-1, -1)) +
                           fabs(at(1, 1) - at(3, 3)) + EPS;
          const float anti = (d(-1, 1) * ne + d(1, -1) * sw) / (sw + ne);
          const float main = (d(1, 1) * nw + d(-1, -1) * se) / (se + nw);
          return clamp_low(green[i] - ((1.0f - wd[i]) * anti + wd[i] * main));
        });
  });
}

// Main diagonal (up-left to down-right) and anti-diagonal steps.
std::ptrdiff_t main_step(std::size_t w) {
  return static_cast<std::ptrdiff_t>(w) + 1;
}
std::ptrdiff_t anti_step(std::size_t w) {
  return static_cast<std::ptrdiff_t>(w) - 1;
}

}  // namespace

std::uint16_t to_u16(float v) {
  const float s = std::round(v * 65535.0f);
  if (!(s > 0.0f)) return 0;  // negative, zero or NaN
  if (s >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(s);
}

std::pair<Plane, Plane> gradients_vh(const Plane& c, std::size_t w, std::size_t h) {
  Plane a, b, sv, sh;
  activity_into(a, b, c, w, h, static_cast<std::ptrdiff_t>(w), 1);
  box_sum_into(sv, a, w, h);
  box_sum_into(sh, b, w, h);
  return {std::move(sv), std::move(sh)};
}

std::pair<Plane, Plane> gradients_diagonal(const Plane& c, std::size_t w, std::size_t h) {
  Plane a, b, s1, s2;
  activity_into(a, b, c, w, h, main_step(w), anti_step(w));
  box_sum_into(s1, a, w, h);
  box_sum_into(s2, b, w, h);
  return {std::move(s1), std::move(s2)};
}

Plane direction_weight(const Plane& first, const Plane& second, std::size_t w, std::size_t h) {
  Plane out;
  direction_weight_into(out, first, second, w, h);
  return out;
}

Plane refine_weight(const Plane& weight, std::size_t w, std::size_t h) {
  Plane out;
  refine_weight_into(out, weight, w, h);
  return out;
}

Plane low_pass(const Plane& c, std::size_t w, std::size_t h) {
  Plane out;
  low_pass_into(out, c, w, h);
  return out;
}

Plane bayer_green(const Plane& c, const Plane& low, const Plane& wv, const Cfa& cfa, std::size_t w,
                  std::size_t h) {
  Plane g;
  bayer_green_into(g, c, low, wv, cfa, w, h);
  return g;
}

Plane bayer_opposite(const Plane& c, const Plane& green, const Plane& wd, const Cfa& cfa,
                     std::size_t w, std::size_t h) {
  Plane o;
  bayer_opposite_into(o, c, green, wd, cfa, w, h);
  return o;
}

float direction_cost(const Plane& c, std::size_t i, std::ptrdiff_t s) {
  const auto at = [&](std::ptrdiff_t k) {
    return c[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + k * s)];
  };
  return fabs(at(1) - at(-1)) + fabs(at(0) - at(2)) + fabs(at(1) - at(3)) + EPS;
}

namespace {

// colour_difference with the pixel's position and the two direction costs (towards -s, then
// +s) known: the costs depend only on the direction, so both target colours share them.
float colour_difference_at(const BayerPlanes& p, const Cfa& cfa, std::size_t x, std::size_t y,
                           std::ptrdiff_t s, unsigned target, float a, float b) {
  const std::size_t i = y * p.w + x;
  // Both neighbours share one colour in a Bayer pattern; read it at the forward one.
  const unsigned neighbour = s == 1 ? cfa.colour(x + 1, y) : cfa.colour(x, y + 1);
  const Plane& source = neighbour == target ? p.c : p.opposite;
  const auto before_i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - s);
  const auto after_i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + s);
  const float before = p.green[before_i] - source[before_i];
  const float after = p.green[after_i] - source[after_i];
  return (after * a + before * b) / (a + b);
}

}  // namespace

float colour_difference(const BayerPlanes& p, const Cfa& cfa, std::size_t i, std::ptrdiff_t s,
                        unsigned target) {
  return colour_difference_at(p, cfa, i % p.w, i / p.w, s, target, direction_cost(p.c, i, -s),
                              direction_cost(p.c, i, s));
}

namespace {

// The last pass, shared by both forms: `store(i, rgb)` puts one pixel's triple.
template <class Store>
void assemble(const BayerPlanes& p, const Cfa& cfa, Store&& store) {
  const std::size_t w = p.w, h = p.h;
  for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (!inside(x, y, w, h, 6)) {
        store(i, border_pixel(p.c, w, h, cfa, x, y));
        continue;
      }
      const unsigned colour = cfa.colour(x, y);
      if (colour == 0) {
        store(i, Rgb{p.c[i], p.green[i], p.opposite[i]});
      } else if (colour == 2) {
        store(i, Rgb{p.opposite[i], p.green[i], p.c[i]});
      } else {
        Rgb out{0.0f, p.green[i], 0.0f};
        const float wv = p.wv[i];
        const auto row = static_cast<std::ptrdiff_t>(w);
        const float west = direction_cost(p.c, i, -1), east = direction_cost(p.c, i, 1);
        const float north = direction_cost(p.c, i, -row), south = direction_cost(p.c, i, row);
        for (unsigned t : {0u, 2u}) {
          const float hd = colour_difference_at(p, cfa, x, y, 1, t, west, east);
          const float vd = colour_difference_at(p, cfa, x, y, row, t, north, south);
          out[t] = clamp_low(p.green[i] - ((1.0f - wv) * hd + wv * vd));
        }
        store(i, out);
      }
    }
  });
}

// The planes up to the assembly. Fresh planes cost page faults, so four scratch planes serve
// every step and each is reused once its content has been consumed; `finish` receives the
// planes the assembly reads.
template <class Finish>
void run(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa, Finish&& finish) {
  Plane a, b, s, t, wv, green;
  activity_into(a, b, c, w, h, static_cast<std::ptrdiff_t>(w), 1);
  box_sum_into(s, a, w, h);  // Sv
  box_sum_into(t, b, w, h);  // Sh
  direction_weight_into(a, s, t, w, h);
  refine_weight_into(wv, a, w, h);
  low_pass_into(b, c, w, h);
  bayer_green_into(green, c, b, wv, cfa, w, h);
  activity_into(a, b, c, w, h, main_step(w), anti_step(w));
  box_sum_into(s, a, w, h);              // S1
  box_sum_into(t, b, w, h);              // S2
  direction_weight_into(a, s, t, w, h);  // wd
  s = {}, t = {};
  bayer_opposite_into(b, c, green, a, cfa, w, h);
  a = {};
  finish(BayerPlanes{c, green, b, wv, w, h});
}

}  // namespace

RgbPlane bayer_assemble(const BayerPlanes& p, const Cfa& cfa) {
  RgbPlane out(p.w * p.h);
  assemble(p, cfa, [&](std::size_t i, const Rgb& v) { out[i] = v; });
  return out;
}

RgbPlane bayer(Plane c, std::size_t w, std::size_t h, const Cfa& cfa) {
  RgbPlane out;
  run(c, w, h, cfa, [&](const BayerPlanes& p) { out = bayer_assemble(p, cfa); });
  return out;
}

void bayer(Plane c, std::size_t w, std::size_t h, const Cfa& cfa, std::uint16_t (*image)[4]) {
  run(c, w, h, cfa, [&](const BayerPlanes& p) {
    assemble(p, cfa, [&](std::size_t i, const Rgb& v) {
      image[i][0] = to_u16(v[0]);
      image[i][1] = to_u16(v[1]);
      image[i][2] = to_u16(v[2]);
      image[i][3] = 0;
    });
  });
}

}  // namespace demosaic

#include "demosaic/bayer.hpp"

#include <algorithm>
#include <cmath>

namespace demosaic {

namespace {

using std::fabs;

constexpr unsigned GREEN = 1;

// Ranges below are inclusive [lo, hi] on both axes; an image too small for a range has none.
struct Range {
  std::size_t lo = 0, hi_x = 0, hi_y = 0;
  bool empty = true;
};

Range inset(std::size_t w, std::size_t h, std::size_t border) {
  Range r;
  if (w <= 2 * border || h <= 2 * border) return r;
  r.lo = border;
  r.hi_x = w - 1 - border;
  r.hi_y = h - 1 - border;
  r.empty = false;
  return r;
}

float clamp_low(float v) { return v < 0.0f ? 0.0f : v; }

// The two activity planes of one pair of opposite offsets (a along the first direction, b along
// the second), box-summed.
template <class First, class Second>
std::pair<Plane, Plane> activity(std::size_t w, std::size_t h, First first, Second second) {
  Plane a(w * h, 0.0f), b(w * h, 0.0f);
  const Range r = inset(w, h, 2);
  if (!r.empty)
    for_rows(h, [&](std::size_t y) {
      if (y < r.lo || y > r.hi_y) return;
      for (std::size_t x = r.lo; x <= r.hi_x; ++x) {
        const std::size_t i = y * w + x;
        a[i] = first(i);
        b[i] = second(i);
      }
    });
  return {box_sum(a, w, h), box_sum(b, w, h)};
}

}  // namespace

std::uint16_t to_u16(float v) {
  const float s = std::round(v * 65535.0f);
  if (!(s > 0.0f)) return 0;  // negative, zero or NaN
  if (s >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(s);
}

Plane box_sum(const Plane& in, std::size_t w, std::size_t h) {
  Plane out(w * h, 0.0f);
  if (w < 3 || h < 3) return out;
  for_rows(h, [&](std::size_t y) {
    if (y < 1 || y > h - 2) return;
    const float* above = &in[(y - 1) * w];
    const float* row = &in[y * w];
    const float* below = &in[(y + 1) * w];
    float* o = &out[y * w];
    // Column sums first: the inner loop then vectorises.
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const float left = above[x - 1] + row[x - 1] + below[x - 1];
      const float mid = above[x] + row[x] + below[x];
      const float right = above[x + 1] + row[x + 1] + below[x + 1];
      o[x] = left + mid + right;
    }
  });
  return out;
}

Rgb border_pixel(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa, std::size_t x,
                 std::size_t y) {
  float sum[3] = {0, 0, 0};
  unsigned count[3] = {0, 0, 0};
  const auto gather = [&](std::size_t radius) {
    const std::size_t x0 = x >= radius ? x - radius : 0, x1 = std::min(x + radius, w - 1);
    const std::size_t y0 = y >= radius ? y - radius : 0, y1 = std::min(y + radius, h - 1);
    for (std::size_t yy = y0; yy <= y1; ++yy)
      for (std::size_t xx = x0; xx <= x1; ++xx) {
        const unsigned k = cfa.colour(xx, yy);
        sum[k] += c[yy * w + xx];
        ++count[k];
      }
  };
  gather(1);
  // The wider window adds to the sums of the narrow one: its inner pixels count twice, which
  // keeps the nearest samples dominant.
  if (count[0] == 0 || count[1] == 0 || count[2] == 0) gather(2);
  Rgb out{};
  const unsigned own = cfa.colour(x, y);
  for (unsigned k = 0; k < 3; ++k) {
    if (k == own)
      out[k] = c[y * w + x];
    else
      out[k] = count[k] == 0 ? 0.0f : sum[k] / static_cast<float>(count[k]);
  }
  return out;
}

std::pair<Plane, Plane> gradients_vh(const Plane& c, std::size_t w, std::size_t h) {
  const auto line = [&](std::size_t i, std::size_t s) {
    return 0.5f * fabs(2.0f * c[i] - c[i - 2 * s] - c[i + 2 * s]) + fabs(c[i - s] - c[i + s]);
  };
  return activity(
      w, h, [&](std::size_t i) { return line(i, w); }, [&](std::size_t i) { return line(i, 1); });
}

std::pair<Plane, Plane> gradients_diagonal(const Plane& c, std::size_t w, std::size_t h) {
  const auto line = [&](std::size_t i, std::ptrdiff_t s) {
    const auto at = [&](std::ptrdiff_t k) { return c[static_cast<std::size_t>(i + k * s)]; };
    return 0.5f * fabs(2.0f * c[i] - at(-2) - at(2)) + fabs(at(-1) - at(1));
  };
  const auto main = static_cast<std::ptrdiff_t>(w) + 1;  // up-left to down-right
  const auto anti = static_cast<std::ptrdiff_t>(w) - 1;  // up-right to down-left
  return activity(
      w, h, [&](std::size_t i) { return line(i, main); },
      [&](std::size_t i) { return line(i, anti); });
}

Plane direction_weight(const Plane& first, const Plane& second, std::size_t w, std::size_t h) {
  Plane out(w * h, 0.5f);
  const Range r = inset(w, h, 3);
  if (r.empty) return out;
  for_rows(h, [&](std::size_t y) {
    if (y < r.lo || y > r.hi_y) return;
    for (std::size_t x = r.lo; x <= r.hi_x; ++x) {
      const std::size_t i = y * w + x;
      out[i] = second[i] / (first[i] + second[i] + EPS);
    }
  });
  return out;
}

Plane refine_weight(const Plane& weight, std::size_t w, std::size_t h) {
  Plane out = weight;
  const Range r = inset(w, h, 2);
  if (r.empty) return out;
  for_rows(h, [&](std::size_t y) {
    if (y < r.lo || y > r.hi_y) return;
    for (std::size_t x = r.lo; x <= r.hi_x; ++x) {
      const std::size_t i = y * w + x;
      const float a = (weight[i - w] + weight[i + w] + weight[i - 1] + weight[i + 1]) / 4.0f;
      if (fabs(weight[i] - 0.5f) < fabs(a - 0.5f)) out[i] = a;
    }
  });
  return out;
}

Plane low_pass(const Plane& c, std::size_t w, std::size_t h) {
  Plane out = c;
  const Range r = inset(w, h, 1);
  if (r.empty) return out;
  for_rows(h, [&](std::size_t y) {
    if (y < r.lo || y > r.hi_y) return;
    const float* a = &c[(y - 1) * w];
    const float* m = &c[y * w];
    const float* b = &c[(y + 1) * w];
    float* o = &out[y * w];
    for (std::size_t x = r.lo; x <= r.hi_x; ++x)
      o[x] = (4.0f * m[x] + 2.0f * (a[x] + b[x] + m[x - 1] + m[x + 1]) + a[x - 1] + a[x + 1] +
              b[x - 1] + b[x + 1]) /
             16.0f;
  });
  return out;
}

Plane bayer_green(const Plane& c, const Plane& low, const Plane& wv, const Cfa& cfa, std::size_t w,
                  std::size_t h) {
  Plane g = c;
  const Range r = inset(w, h, 4);
  if (r.empty) return g;
  for_rows(h, [&](std::size_t y) {
    if (y < r.lo || y > r.hi_y) return;
    for (std::size_t x = r.lo; x <= r.hi_x; ++x) {
      if (cfa.colour(x, y) == GREEN) continue;
      const std::size_t i = y * w + x;
      const auto at = [&](std::ptrdiff_t k) { return c[static_cast<std::size_t>(i + k)]; };
      const auto lp = [&](std::ptrdiff_t k) { return low[static_cast<std::size_t>(i + k)]; };
      const auto row = static_cast<std::ptrdiff_t>(w);
      const float west = fabs(at(0) - at(-2)) + fabs(at(-1) - at(1)) + fabs(at(-1) - at(-3)) +
                         fabs(at(-2) - at(-4)) + EPS;
      const float east = fabs(at(0) - at(2)) + fabs(at(1) - at(-1)) + fabs(at(1) - at(3)) +
                         fabs(at(2) - at(4)) + EPS;
      const float north = fabs(at(0) - at(-2 * row)) + fabs(at(-row) - at(row)) +
                          fabs(at(-row) - at(-3 * row)) + fabs(at(-2 * row) - at(-4 * row)) + EPS;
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
      g[i] = clamp_low(horizontal * (1.0f - wv[i]) + vertical * wv[i]);
    }
  });
  return g;
}

Plane bayer_opposite(const Plane& c, const Plane& green, const Plane& wd, const Cfa& cfa,
                     std::size_t w, std::size_t h) {
  Plane o = c;
  const Range r = inset(w, h, 5);
  if (r.empty) return o;
  for_rows(h, [&](std::size_t y) {
    if (y < r.lo || y > r.hi_y) return;
    for (std::size_t x = r.lo; x <= r.hi_x; ++x) {
      if (cfa.colour(x, y) == GREEN) continue;
      const std::size_t i = y * w + x;
      const auto row = static_cast<std::ptrdiff_t>(w);
      const auto at = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
        return c[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + dx + dy * row)];
      };
      const auto d = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
        const auto k = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + dx + dy * row);
        return green[k] - c[k];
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
      o[i] = clamp_low(green[i] - ((1.0f - wd[i]) * anti + wd[i] * main));
    }
  });
  return o;
}

float direction_cost(const Plane& c, std::size_t i, std::ptrdiff_t s) {
  const auto at = [&](std::ptrdiff_t k) {
    return c[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + k * s)];
  };
  return fabs(at(1) - at(-1)) + fabs(at(0) - at(2)) + fabs(at(1) - at(3)) + EPS;
}

float colour_difference(const BayerPlanes& p, const Cfa& cfa, std::size_t i, std::ptrdiff_t s,
                        unsigned target) {
  const std::size_t x = i % p.w, y = i / p.w;
  // Both neighbours share one colour in a Bayer pattern; read it at the forward one.
  const unsigned neighbour = s == 1 ? cfa.colour(x + 1, y) : cfa.colour(x, y + 1);
  const Plane& source = neighbour == target ? p.c : p.opposite;
  const auto before_i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - s);
  const auto after_i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + s);
  const float before = p.green[before_i] - source[before_i];
  const float after = p.green[after_i] - source[after_i];
  const float a = direction_cost(p.c, i, -s);
  const float b = direction_cost(p.c, i, s);
  return (after * a + before * b) / (a + b);
}

namespace {

// The last pass, shared by both forms: `store(i, rgb)` puts one pixel's triple.
template <class Store>
void assemble(const BayerPlanes& p, const Cfa& cfa, Store&& store) {
  const std::size_t w = p.w, h = p.h;
  const Range r = inset(w, h, 6);
  for_rows(h, [&](std::size_t y) {
    const bool inner_row = !r.empty && y >= r.lo && y <= r.hi_y;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (!inner_row || x < r.lo || x > r.hi_x) {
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
        for (unsigned t : {0u, 2u}) {
          const float hd = colour_difference(p, cfa, i, 1, t);
          const float vd = colour_difference(p, cfa, i, static_cast<std::ptrdiff_t>(w), t);
          out[t] = clamp_low(p.green[i] - ((1.0f - wv) * hd + wv * vd));
        }
        store(i, out);
      }
    }
  });
}

// The planes up to the assembly, each released once the next step has consumed it; `finish`
// receives the planes the assembly reads.
template <class Finish>
void run(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa, Finish&& finish) {
  Plane wv;
  {
    auto [sv, sh] = gradients_vh(c, w, h);
    wv = refine_weight(direction_weight(sv, sh, w, h), w, h);
  }
  Plane green;
  {
    const Plane low = low_pass(c, w, h);
    green = bayer_green(c, low, wv, cfa, w, h);
  }
  Plane opposite;
  {
    auto [s1, s2] = gradients_diagonal(c, w, h);
    Plane wd = direction_weight(s1, s2, w, h);
    s1 = {}, s2 = {};
    opposite = bayer_opposite(c, green, wd, cfa, w, h);
  }
  finish(BayerPlanes{c, green, opposite, wv, w, h});
}

}  // namespace

std::vector<Rgb> bayer_assemble(const BayerPlanes& p, const Cfa& cfa) {
  std::vector<Rgb> out(p.w * p.h);
  assemble(p, cfa, [&](std::size_t i, const Rgb& v) { out[i] = v; });
  return out;
}

std::vector<Rgb> bayer(Plane c, std::size_t w, std::size_t h, const Cfa& cfa) {
  std::vector<Rgb> out;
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

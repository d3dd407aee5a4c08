/*
 * Rebuilds full colour from a 6 by 6 colour mosaic in passes that hand whole planes to one
 * another. A luminance plane comes first and guides the later ratios. For each of four directions,
 * a gradient, a green estimate and a weight are then computed, and the blend of the four fills in
 * green. Red and blue follow as ratios to that green. The passes skip growing margins (4, 6, then
 * 12 pixels), so that a window read in one pass lands on values the earlier passes really
 * computed; changing one margin or reach means rechecking the others.
 */
#include "demosaic/xtrans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace demosaic {

namespace {

using std::fabs;

constexpr unsigned GREEN_CHANNEL = 1;
// The tables look this many steps out along each direction; the pattern guarantees a green
// within two steps horizontally or vertically, and most positions find one diagonally.
constexpr int LOOK = 3;
// Diagonal steps are longer than straight ones: 1 / sqrt(2) evens out their activity.
constexpr float DIAGONAL = 0.70710677f;
// Marks a site without a directional estimate. Later passes find it with std::isnan, so building
// with finite-math assumptions would break them.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Takes signed coordinates, because the table builders look left of and above position 0. The
// remainder of a negative number is negative in C++, hence the second wrap: x = -1 gives -1, then
// 5.
unsigned pattern_colour(const Cfa& cfa, int x, int y) {
  return cfa.entries[static_cast<std::size_t>(((y % 6) + 6) % 6 * 6 + ((x % 6) + 6) % 6)];
}

std::size_t position(std::size_t x, std::size_t y) {
  return (y % 6) * 6 + x % 6;
}

// The default exponents, 1 and 2, take the short paths and spare a std::pow for each pixel.
float power(float v, float exponent) {
  if (exponent == 1.0f) return v;
  if (exponent == 2.0f) return v * v;
  return std::pow(v, exponent);
}

float non_negative(float v) {
  return v < 0.0f ? 0.0f : v;
}

// Inclusive [border, side - 1 - border] on both axes, or nothing when the image is too small.
bool in_range(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t border) {
  // Tests the far side by addition, since w - border would wrap around for an image narrower than
  // the border.
  return x >= border && y >= border && x + border < w && y + border < h;
}

float zero(std::size_t) {
  return 0.0f;
}

}  // namespace

Plane luminance_plane(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa) {
  Plane lum;
  write_rows(lum, w, h, [&](std::size_t y, float* row) {
    for (std::size_t x = 0; x < w; ++x) {
      float sum[3];
      unsigned count[3];
      // Restarts the sums for each radius, so the wider window replaces the narrow one here,
      // whereas border_pixel accumulates both.
      const auto gather = [&](std::size_t radius) {
        sum[0] = sum[1] = sum[2] = 0.0f;
        count[0] = count[1] = count[2] = 0;
        add_window(c, w, h, cfa, x, y, radius, sum, count);
        return count[0] != 0 && count[1] != 0 && count[2] != 0;
      };
      // The 5 by 5 window is gathered only when the 3 by 3 one lacks a colour; the sums then hold
      // whichever window succeeded. Means of 0.2, 0.4 and 0.6 give (0.2 + 0.8 + 0.6) / 4 = 0.4.
      row[x] = gather(1) || gather(2) ? (sum[0] / static_cast<float>(count[0]) +
                                         2.0f * (sum[1] / static_cast<float>(count[1])) +
                                         sum[2] / static_cast<float>(count[2])) /
                                            4.0f
                                      : 0.0f;
    }
  });
  return lum;
}

XtransTables xtrans_tables(const Cfa& cfa) {
  XtransTables t;
  for (int py = 0; py < 6; ++py)
    for (int px = 0; px < 6; ++px) {
      const std::size_t pos = static_cast<std::size_t>(py * 6 + px);
      const unsigned own = pattern_colour(cfa, px, py);
      for (std::size_t d = 0; d < DIRECTIONS.size(); ++d) {
        const auto [dx, dy] = DIRECTIONS[d];
        // Walks outwards one step at a time, so the first hit is the nearest. The walk starts at
        // step 1, which leaves 0 free to mean that nothing was found.
        const auto nearest = [&](unsigned colour, int sign) -> std::uint8_t {
          for (int k = 1; k <= LOOK; ++k)
            if (pattern_colour(cfa, px + sign * k * dx, py + sign * k * dy) == colour)
              return static_cast<std::uint8_t>(k);
          return 0;
        };
        t.green[pos][d] = {nearest(GREEN_CHANNEL, 1), nearest(GREEN_CHANNEL, -1)};
        t.same[pos][d] = {nearest(own, 1), nearest(own, -1)};
      }
    }
  return t;
}

XtransNeighbours xtrans_neighbours(const Cfa& cfa, const XtransParams& params) {
  XtransNeighbours n;
  const int r = static_cast<int>(params.radius);
  for (int py = 0; py < 6; ++py)
    for (int px = 0; px < 6; ++px) {
      const std::size_t pos = static_cast<std::size_t>(py * 6 + px);
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          // The centre has distance 0, by which the chroma weight would divide.
          if (dx == 0 && dy == 0) continue;
          const unsigned colour = pattern_colour(cfa, px + dx, py + dy);
          const Neighbour entry{dx, dy, std::sqrt(static_cast<float>(dx * dx + dy * dy))};
          if (colour == 0) n.red[pos].push_back(entry);
          if (colour == 2) n.blue[pos].push_back(entry);
        }
    }
  return n;
}

Plane xtrans_gradient(const Plane& c, const Plane& lum, std::size_t w, std::size_t h, const Cfa&,
                      const XtransTables& tables, unsigned d) {
  Plane g;
  // Distance in elements of one step along d. It is signed because the anti-diagonal goes up a
  // row: with w = 100 it is 1 - 100 = -99.
  const auto e = static_cast<std::ptrdiff_t>(DIRECTIONS[d].dx) +
                 static_cast<std::ptrdiff_t>(DIRECTIONS[d].dy) * static_cast<std::ptrdiff_t>(w);
  const bool diagonal = DIRECTIONS[d].dx != 0 && DIRECTIONS[d].dy != 0;
  write_rows(g, w, h, [&](std::size_t y, float* row) {
    // A margin of 4 covers the longest reach, the 3 steps of the tables, so the indices below need
    // no bounds check.
    write_row(row, y, w, h, 4, zero, [&](std::size_t x) {
      const auto p = static_cast<std::ptrdiff_t>(y * w + x);
      const auto Y = [&](std::ptrdiff_t k) { return lum[static_cast<std::size_t>(p + k * e)]; };
      const auto C = [&](std::ptrdiff_t k) { return c[static_cast<std::size_t>(p + k * e)]; };
      float a = 0.5f * fabs(Y(2) - Y(-2)) + fabs(Y(1) - Y(-1));
      const Steps same = tables.same[position(x, y)][d];
      // The raw samples add detail the smoothed luminance loses, but are comparable only within
      // one colour; the term is left out unless both sides have a match.
      if (same.forward >= 1 && same.backward >= 1)
        a += 0.5f * (fabs(C(0) - C(same.forward)) + fabs(C(0) - C(-same.backward)));
      if (diagonal) a *= DIAGONAL;
      return a;
    });
  });
  return box_sum(g, w, h);
}

Plane xtrans_estimate(const Plane& c, const Plane& lum, std::size_t w, std::size_t h,
                      const Cfa& cfa, const XtransTables& tables, unsigned d) {
  Plane est;
  const auto e = static_cast<std::ptrdiff_t>(DIRECTIONS[d].dx) +
                 static_cast<std::ptrdiff_t>(DIRECTIONS[d].dy) * static_cast<std::ptrdiff_t>(w);
  const auto none = [](std::size_t) { return NOT_A_NUMBER; };
  write_rows(est, w, h, [&](std::size_t y, float* row) {
    write_row(row, y, w, h, 4, none, [&](std::size_t x) {
      if (cfa.colour(x, y) == GREEN_CHANNEL) return NOT_A_NUMBER;
      const Steps g = tables.green[position(x, y)][d];
      // Interpolates, never extrapolates: a green on one side only gives no estimate.
      if (g.forward < 1 || g.backward < 1) return NOT_A_NUMBER;
      const auto p = static_cast<std::ptrdiff_t>(y * w + x);
      const auto at = [&](const Plane& plane, std::ptrdiff_t k) {
        return plane[static_cast<std::size_t>(p + k * e)];
      };
      // Each sample is multiplied by the distance of the opposite one. With the forward green 1
      // step away and the backward one 2, the result is (gb + 2 * gf) / 3.
      const float t = g.forward, u = g.backward;
      // Each green is scaled by the luminance here over the luminance at its own site, so the
      // estimate follows brightness changes. EPS on both sides keeps the ratio at 1 where the two
      // luminances are equal.
      const float k = lum[static_cast<std::size_t>(p)] + EPS;
      const float gf = at(c, g.forward) * k / (at(lum, g.forward) + EPS);
      const float gb = at(c, -g.backward) * k / (at(lum, -g.backward) + EPS);
      // The nearer green counts more.
      return (gb * t + gf * u) / (t + u);
    });
  });
  return est;
}

Plane xtrans_weight(const Plane& c, const Plane& lum, const Plane& gradient, const Plane& estimate,
                    std::size_t w, std::size_t h, const Cfa& cfa, const XtransParams& params) {
  Plane weight;
  write_rows(weight, w, h, [&](std::size_t y, float* row) {
    // With a margin of 6, the 5 by 5 window below reaches ring 4, the first with estimates, and
    // the box-summed gradient draws on ring 5, inside the computed area.
    write_row(row, y, w, h, 6, zero, [&](std::size_t x) {
      const std::size_t p = y * w + x;
      const unsigned colour = cfa.colour(x, y);
      if (colour == GREEN_CHANNEL || std::isnan(estimate[p])) return 0.0f;
      float v = 1.0f / power(gradient[p] + EPS, params.gradient_exponent);
      // How consistent the colour difference is among the same-coloured sites nearby.
      const float own = c[p] - estimate[p];
      float s = 0.0f;
      unsigned m = 0;
      for (std::size_t qy = y - 2; qy <= y + 2; ++qy)
        for (std::size_t qx = x - 2; qx <= x + 2; ++qx) {
          const std::size_t q = qy * w + qx;
          if (q == p || cfa.colour(qx, qy) != colour || std::isnan(estimate[q])) continue;
          s += fabs((c[q] - estimate[q]) - own);
          ++m;
        }
      // Without a comparable neighbour the spread counts as minimal, so the direction is not
      // penalised for missing evidence.
      const float r = m > 0 ? s / static_cast<float>(m) + EPS : EPS;
      return v / power(r + params.luminance_share * lum[p], params.consistency_exponent);
    });
  });
  return weight;
}

Plane xtrans_green(const Plane& c, const Plane& lum, const std::array<Plane, 4>& estimates,
                   const std::array<Plane, 4>& weights, std::size_t w, std::size_t h,
                   const Cfa& cfa) {
  Plane g;
  write_rows(g, w, h, [&](std::size_t y, float* row) {
    // The outer six rings keep the raw sample even at red and blue sites. That does not reach the
    // result: chroma starts at ring 12 and looks back 3, so it reads green from ring 9 inwards.
    write_row(
        row, y, w, h, 6, [&](std::size_t x) { return c[y * w + x]; },
        [&](std::size_t x) {
          const std::size_t p = y * w + x;
          if (cfa.colour(x, y) == GREEN_CHANNEL) return c[p];
          float sum = 0.0f, weight_sum = 0.0f;
          for (std::size_t d = 0; d < estimates.size(); ++d) {
            // A weight of 0 would not be enough to drop a missing estimate, since NaN times 0 is
            // still NaN and would spoil the sum.
            if (std::isnan(estimates[d][p])) continue;
            sum += estimates[d][p] * weights[d][p];
            weight_sum += weights[d][p];
          }
          return weight_sum > 0.0f ? non_negative(sum / weight_sum) : lum[p];
        });
  });
  return g;
}

RgbPlane xtrans_chroma(const Plane& c, const Plane& green, const Plane& lum, std::size_t w,
                       std::size_t h, const Cfa& cfa, const XtransNeighbours& neighbours,
                       const XtransParams& params) {
  RgbPlane out(w * h);
  for_rows(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t p = y * w + x;
      // The neighbour offsets are applied below without clipping, so params.radius must not exceed
      // this margin. A side under 25 pixels has no interior, and the whole image gets the border
      // fill.
      if (!in_range(x, y, w, h, 12)) {
        out[p] = border_pixel(c, w, h, cfa, x, y);
        continue;
      }
      const unsigned own = cfa.colour(x, y);
      const float gp = green[p], yp = lum[p];
      Rgb v{0.0f, gp, 0.0f};
      if (own != GREEN_CHANNEL) v[own] = c[p];
      const std::size_t pos = position(x, y);
      for (unsigned t : {0u, 2u}) {
        // A red or blue site lacks one of the two colours, a green site both.
        if (t == own) continue;
        const auto& list = t == 0 ? neighbours.red[pos] : neighbours.blue[pos];
        float sum = 0.0f, weight_sum = 0.0f;
        for (const Neighbour& n : list) {
          const auto q = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(p) + n.dx +
                                                  n.dy * static_cast<std::ptrdiff_t>(w));
          // Averages the ratio to green rather than the colour itself, so detail in green carries
          // over. Neighbours count less with distance and with differing green or luminance.
          const float value = c[q] / (green[q] + EPS);
          const float weight =
              1.0f / (n.distance * (params.chroma_damping * yp + EPS + fabs(green[q] - gp) +
                                    0.25f * fabs(lum[q] - yp)));
          sum += value * weight;
          weight_sum += weight;
        }
        // With no weight to divide by, the colour takes the green value, which gives a neutral
        // tone.
        v[t] = weight_sum != 0.0f ? non_negative(gp * sum / weight_sum) : gp;
      }
      out[p] = v;
    }
  });
  return out;
}

RgbPlane xtrans(Plane c, std::size_t w, std::size_t h, const Cfa& cfa) {
  const XtransParams params;
  Plane green;
  const Plane lum = luminance_plane(c, w, h, cfa);
  {
    const XtransTables tables = xtrans_tables(cfa);
    // This scope ends before the chroma pass, so the eight directional planes are freed before the
    // output triples are allocated.
    std::array<Plane, 4> estimates, weights;
    for (unsigned d = 0; d < DIRECTIONS.size(); ++d) {
      const Plane gradient = xtrans_gradient(c, lum, w, h, cfa, tables, d);
      estimates[d] = xtrans_estimate(c, lum, w, h, cfa, tables, d);
      weights[d] = xtrans_weight(c, lum, gradient, estimates[d], w, h, cfa, params);
    }
    green = xtrans_green(c, lum, estimates, weights, w, h, cfa);
  }
  return xtrans_chroma(c, green, lum, w, h, cfa, xtrans_neighbours(cfa, params), params);
}

}  // namespace demosaic

/*
 * Smooths a plane so that it follows the colour edges of a guide image, tile by tile and only
 * where flags are set. guided_filter_tiles asks unknown_tiles for the tiles to do, runs
 * guided_tile on each in parallel and copies the results over a copy of the input. guided_tile
 * cuts out a patch around its tile, fits a linear model of the input to the guide's colours in
 * each window, averages the models and applies them to the guide.
 */
#include "matting/guided.hpp"

#include <algorithm>

#include "job.hpp"
#include "matting/mod.hpp"

namespace matting {

std::vector<std::array<std::size_t, 2>> unknown_tiles(std::span<const std::uint8_t> unknown,
                                                      std::size_t w, std::size_t h) {
  const std::size_t tw = (w + GUIDED_TILE - 1) / GUIDED_TILE;
  const std::size_t th = (h + GUIDED_TILE - 1) / GUIDED_TILE;
  std::vector<std::array<std::size_t, 2>> out;
  for (std::size_t ty = 0; ty < th; ++ty)
    for (std::size_t tx = 0; tx < tw; ++tx) {
      const std::size_t x0 = tx * GUIDED_TILE, x1 = std::min(w, x0 + GUIDED_TILE);
      const std::size_t y0 = ty * GUIDED_TILE, y1 = std::min(h, y0 + GUIDED_TILE);
      bool any = false;
      for (std::size_t y = y0; y < y1 && !any; ++y) {
        const std::uint8_t* row = unknown.data() + y * w;
        any = std::any_of(row + x0, row + x1, [](std::uint8_t f) { return f != 0; });
      }
      if (any) out.push_back({tx, ty});
    }
  return out;
}

std::vector<float> guided_tile(std::span<const Rgb> guide, std::span<const float> p, std::size_t w,
                               std::size_t h, std::size_t r, std::size_t tx, std::size_t ty) {
  const std::size_t x0 = tx * GUIDED_TILE, x1 = std::min(w, x0 + GUIDED_TILE);
  const std::size_t y0 = ty * GUIDED_TILE, y1 = std::min(h, y0 + GUIDED_TILE);
  // Two box means follow each other, each reaching r pixels, so an output pixel depends on input
  // up to 2r away. Models near a cut side of the patch come from truncated windows, and the margin
  // keeps them out of the tile's reach. With r = 8 an inner tile works on a patch of 98 x 98.
  const std::size_t margin = 2 * r + 1;
  const std::size_t rx0 = x0 > margin ? x0 - margin : 0, rx1 = std::min(w, x1 + margin);
  const std::size_t ry0 = y0 > margin ? y0 - margin : 0, ry1 = std::min(h, y1 + margin);
  const std::size_t pw = rx1 - rx0, ph = ry1 - ry0, n = pw * ph;

  // Inputs and their products: R, G, B, p, Rp, Gp, Bp, RR, RG, RB, GG, GB, BB.
  std::vector<std::vector<float>> in(13, std::vector<float>(n));
  for (std::size_t y = 0; y < ph; ++y)
    for (std::size_t x = 0; x < pw; ++x) {
      const std::size_t s = (ry0 + y) * w + rx0 + x, k = y * pw + x;
      const float R = guide[s][0], G = guide[s][1], B = guide[s][2], v = p[s];
      in[0][k] = R;
      in[1][k] = G;
      in[2][k] = B;
      in[3][k] = v;
      in[4][k] = R * v;
      in[5][k] = G * v;
      in[6][k] = B * v;
      in[7][k] = R * R;
      in[8][k] = R * G;
      in[9][k] = R * B;
      in[10][k] = G * G;
      in[11][k] = G * B;
      in[12][k] = B * B;
    }
  std::vector<std::vector<float>> mean(13, std::vector<float>(n));
  job::parallel_for(13, [&](std::size_t i) { box_mean(in[i], pw, ph, r, mean[i]); });

  std::vector<std::vector<float>> model(4, std::vector<float>(n));
  for (std::size_t k = 0; k < n; ++k) {
    const float mR = mean[0][k], mG = mean[1][k], mB = mean[2][k], mp = mean[3][k];
    const float cR = mean[4][k] - mR * mp, cG = mean[5][k] - mG * mp, cB = mean[6][k] - mB * mp;
    // The epsilon on the diagonal keeps the matrix invertible where the guide is flat; the
    // coefficients then fall to about 0 and the output to the local mean. If only red varies and p
    // equals red, aR is var / (var + 0.0001): 0.99 for a variance of 0.0099, but 0.5 for 0.0001.
    const float a11 = mean[7][k] - mR * mR + GUIDED_EPS, a12 = mean[8][k] - mR * mG,
                a13 = mean[9][k] - mR * mB, a22 = mean[10][k] - mG * mG + GUIDED_EPS,
                a23 = mean[11][k] - mG * mB, a33 = mean[12][k] - mB * mB + GUIDED_EPS;
    // The symmetric inverse through its cofactors.
    const float i11 = a22 * a33 - a23 * a23, i12 = a13 * a23 - a12 * a33,
                i13 = a12 * a23 - a13 * a22, i22 = a11 * a33 - a13 * a13,
                i23 = a13 * a12 - a11 * a23, i33 = a11 * a22 - a12 * a12;
    const float det = a11 * i11 + a12 * i12 + a13 * i13;
    const float aR = (i11 * cR + i12 * cG + i13 * cB) / det;
    const float aG = (i12 * cR + i22 * cG + i23 * cB) / det;
    const float aB = (i13 * cR + i23 * cG + i33 * cB) / det;
    model[0][k] = aR;
    model[1][k] = aG;
    model[2][k] = aB;
    // The offset makes the model return the mean of p for the window's mean colour.
    model[3][k] = mp - aR * mR - aG * mG - aB * mB;
  }
  std::vector<std::vector<float>> mm(4, std::vector<float>(n));
  // A pixel lies in many windows, each with its own model, so the coefficients are averaged before
  // use.
  job::parallel_for(4, [&](std::size_t i) { box_mean(model[i], pw, ph, r, mm[i]); });

  const std::size_t ow = x1 - x0;
  std::vector<float> out(ow * (y1 - y0));
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) {
      // The means and inputs are indexed by patch position, the output by tile position; at the
      // right border ow can be below 64.
      const std::size_t k = (y - ry0) * pw + (x - rx0);
      out[(y - y0) * ow + (x - x0)] =
          mm[0][k] * in[0][k] + mm[1][k] * in[1][k] + mm[2][k] * in[2][k] + mm[3][k];
    }
  return out;
}

std::vector<float> guided_filter_tiles(std::span<const Rgb> guide, std::span<const float> p,
                                       std::span<const std::uint8_t> unknown, std::size_t w,
                                       std::size_t h, std::size_t r) {
  std::vector<float> out(p.begin(), p.end());
  const auto tiles = unknown_tiles(unknown, w, h);
  // Tiles do not overlap and each reads p rather than out, so they can finish in any order without
  // changing the result.
  job::parallel_for(tiles.size(), [&](std::size_t i) {
    const auto [tx, ty] = tiles[i];
    const std::vector<float> t = guided_tile(guide, p, w, h, r, tx, ty);
    const std::size_t x0 = tx * GUIDED_TILE, x1 = std::min(w, x0 + GUIDED_TILE);
    const std::size_t y0 = ty * GUIDED_TILE, y1 = std::min(h, y0 + GUIDED_TILE);
    for (std::size_t y = y0; y < y1; ++y)
      std::copy_n(t.data() + (y - y0) * (x1 - x0), x1 - x0, out.data() + y * w + x0);
  });
  return out;
}

}  // namespace matting

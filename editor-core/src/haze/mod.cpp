/*
 * Estimates haze from an image and stores it as planes of affine colour maps, which are then used
 * to clear or add haze by a signed amount. The estimate goes in a fixed order: global air light, a
 * sky mask, local air light, a haze value at half size, its refinement at full size, and a fit
 * that expresses the cleared colour and the held haze as functions of the input colour. at blends
 * the stored planes at a frame position, and apply evaluates the blend on one colour, so a model
 * may be smaller than the frame it serves. One scratch per estimate lends the float planes, and a
 * plane may be given back only after its last reader.
 */
#include "haze/mod.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "job.hpp"
#include "matting/mod.hpp"

namespace haze {

namespace {

using Plane = std::vector<float>;

// Keeps 30 % of a colour's saturation around its own luminance.
Rgb desaturate(const Rgb& x) {
  // The luma weights add up to 1, so luminance is kept unless the lower bound acts. A channel at
  // or above zero ends at no less than 0.7 of the luminance, which makes the result fit to divide
  // by when the luminance is positive.
  const float y = luma(x);
  Rgb out;
  for (int c = 0; c < 3; ++c) out[c] = std::max(y + 0.3f * (x[c] - y), 0.001f * y);
  return out;
}

// Runs f(i) for every pixel index in [0, n) on the calling thread's pool.
template <class F>
void each(std::size_t n, F&& f) {
  // f is shared by tasks running at once, so it may write only to elements that belong to index i.
  job::parallel_ranges(n, 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) f(i);
  });
}

// The values at index round(q (n - 1)) of the sorted values (the product in 32-bit floats) for
// each q, ascending. Each selection after the first looks only below the previous index, where
// nth_element has left the smaller values.
template <std::size_t N>
std::array<float, N> percentiles(Plane& values, const std::array<float, N>& qs) {
  const std::size_t n = values.size();
  std::array<float, N> out{};
  auto end = values.end();
  // Goes from the highest quantile down, so qs must be ascending and values must not be empty. The
  // values are reordered, which is why callers pass a copy they can spare.
  for (std::size_t j = N; j-- > 0;) {
    const std::size_t k = std::min(count_of(qs[j] * static_cast<float>(n - 1)), n - 1);
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(k);
    // Two quantiles can fall on the same index: with n = 10, both 0.99 and 0.999 give 9. The value
    // is then already in place and the selection is skipped.
    if (at < end) std::nth_element(values.begin(), at, end);
    out[j] = *at;
    end = at;
  }
  return out;
}

// Divides without a guard, so every channel of a must be above zero; the lower bounds put on the
// air colours provide that.
float min_ratio(const Rgb& c, const Rgb& a) {
  float r = std::numeric_limits<float>::infinity();
  for (int k = 0; k < 3; ++k) r = std::min(r, c[k] / a[k]);
  return r;
}

// The helpers below take their results from the estimate's scratch; every element is written.
Plane box(const Plane& p, std::size_t w, std::size_t h, std::size_t r, Scratch& scratch) {
  Plane out = scratch.take(p.size());
  matting::box_mean(p, w, h, r, out);
  return out;
}

Plane copy(const Plane& p, Scratch& scratch) {
  Plane out = scratch.take(p.size());
  std::copy(p.begin(), p.end(), out.begin());
  return out;
}

Plane channel(std::span<const Rgb> p, int c, Scratch& scratch) {
  Plane out = scratch.take(p.size());
  each(p.size(), [&](std::size_t i) { out[i] = p[i][c]; });
  return out;
}

Plane product(const Plane& a, const Plane& b, Scratch& scratch) {
  Plane out = scratch.take(a.size());
  each(a.size(), [&](std::size_t i) { out[i] = a[i] * b[i]; });
  return out;
}

// The box mean of a product, the product given back at once.
Plane box_product(const Plane& a, const Plane& b, std::size_t w, std::size_t h, std::size_t r,
                  Scratch& scratch) {
  Plane p = product(a, b, scratch);
  Plane out = box(p, w, h, r, scratch);
  scratch.give(std::move(p));
  return out;
}

// Leaves each plane it is given empty, so none of them may be read afterwards.
template <class... P>
void give_back(Scratch& scratch, P&... planes) {
  (scratch.give(std::move(planes)), ...);
}

// Joint relative-total-variation style smoothing of the three guide channels.
std::array<Plane, 3> structure_guide(const std::array<Plane, 3>& guide, std::size_t w,
                                     std::size_t h, Scratch& scratch) {
  std::array<Plane, 3> u;
  for (int c = 0; c < 3; ++c) u[c] = copy(guide[c], scratch);
  // The blur width halves each round down to 0.5. For a longer side of 1024 sigma runs 3.07, 1.54,
  // 0.77, 0.5, and the radii derived from it are 3, 1, 0, 0, so texture is judged at a finer scale
  // each time.
  float sigma = 0.003f * static_cast<float>(std::max(w, h));
  const std::size_t n = w * h;
  for (int iter = 0; iter < 4; ++iter) {
    Plane e = scratch.take(n);
    // Mean gradient length over the three channels from forward differences, taken as zero past
    // the last column and row.
    job::parallel_for(h, [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        float s = 0.0f;
        for (int c = 0; c < 3; ++c) {
          const float dx = x + 1 < w ? u[c][i + 1] - u[c][i] : 0.0f;
          const float dy = y + 1 < h ? u[c][i + w] - u[c][i] : 0.0f;
          s += std::sqrt(dx * dx + dy * dy);
        }
        e[i] = s / 3.0f;
      }
    });
    const std::size_t k = count_of(std::sqrt(sigma * sigma + 0.25f) - 0.5f);
    std::array<Plane, 3> ub;
    job::parallel_for(3, [&](std::size_t c) { ub[c] = blur3(u[c], w, h, k, &scratch); });
    Plane wx = scratch.take(n), wy = scratch.take(n);
    job::parallel_for(h, [&](std::size_t y) {
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        // A link is weak only where both the local gradient and the blurred gradient are large, as
        // at a real edge. Fine texture mostly cancels in the blur, so its links stay strong and it
        // is smoothed away. The bounds 0.02 and 0.001 limit a weight to 50000.
        const float edge = std::max(e[i], 0.02f);
        if (x + 1 < w) {
          float bx = 0.0f;
          for (int c = 0; c < 3; ++c) bx += std::abs(ub[c][i + 1] - ub[c][i]);
          wx[i] = 1.0f / (std::max(bx / 3.0f, 0.001f) * edge);
        } else {
          wx[i] = 0.0f;
        }
        if (y + 1 < h) {
          float by = 0.0f;
          for (int c = 0; c < 3; ++c) by += std::abs(ub[c][i + w] - ub[c][i]);
          wy[i] = 1.0f / (std::max(by / 3.0f, 0.001f) * edge);
        } else {
          wy[i] = 0.0f;
        }
      }
    });
    give_back(scratch, e, ub[0], ub[1], ub[2]);
    job::parallel_for(3, [&](std::size_t c) {
      // The old plane can go back first because the weights are already computed and the smoothing
      // reads guide, not u. Starting from the guide each round also keeps the blur from piling up;
      // only the weights improve.
      scratch.give(std::move(u[c]));
      u[c] = smooth_wls(guide[c], std::nullopt, wx, wy, 0.015f, w, h, &scratch);
    });
    give_back(scratch, wx, wy);
    sigma = std::max(sigma * 0.5f, 0.5f);
  }
  return u;
}

}  // namespace

// Gives nothing when the sizes disagree or the image is too dark to yield an air light. The steps
// after those checks rely on a positive air luminance.
std::optional<Model> Model::estimate(std::span<const Rgb> rgb, std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  if (n == 0 || rgb.size() != n) return std::nullopt;
  const float big_m = static_cast<float>(std::max(w, h));
  // Planes go back to it when their last reader is done and come out again for later planes.
  Scratch scratch;

  // Input: non-finite channels read as 0, negatives as 0.
  std::vector<Rgb> img(n);
  // The ratios, roots and logarithms below count on finite, non-negative channels.
  each(n, [&](std::size_t i) {
    for (int c = 0; c < 3; ++c)
      img[i][c] = std::isfinite(rgb[i][c]) ? std::max(rgb[i][c], 0.0f) : 0.0f;
  });

  // Dark channel and the global air light.
  Plane darkest = scratch.take(n);
  each(n, [&](std::size_t i) { darkest[i] = std::min({img[i][0], img[i][1], img[i][2]}); });
  // The window radius follows the image size: 0.012 * 1024 = 12.3 gives 12.
  const std::size_t r_dark = std::max<std::size_t>(1, count_of(0.012f * big_m));
  Plane dark = min_filter(darkest, w, h, r_dark, &scratch);
  scratch.give(std::move(darkest));
  Plane sorted = copy(dark, scratch);
  const auto [p, q] = percentiles(sorted, std::array{0.99f, 0.999f});
  // The weights rise from p - spread to q. With p = 0.5 and q = 0.6 the ramp starts at 0.4, so a
  // dark value of 0.5 weighs 0.5 and anything from 0.6 up weighs 1. The two lower bounds keep the
  // ramp from having no width when p equals q.
  const float spread = std::max(std::max(q - p, 0.001f * std::abs(q)), 1e-9f);
  const float lo = p - spread;
  // Summed in double and in sequence, so the mean does not lose small terms or depend on how
  // threads share the work.
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    const float om = smooth((dark[i] - lo) / (q - lo));
    if (!(om > 0.0f)) continue;
    for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(om) * img[i][c];
    sum[3] += om;
  }
  give_back(scratch, dark);
  if (!(sum[3] > 0.0)) return std::nullopt;
  Rgb air{};
  for (int c = 0; c < 3; ++c) air[c] = static_cast<float>(sum[c] / sum[3]);
  Plane lum = scratch.take(n);
  each(n, [&](std::size_t i) { lum[i] = luma(img[i]); });
  std::copy(lum.begin(), lum.end(), sorted.begin());
  const float y995 = percentiles(sorted, std::array{0.995f})[0];
  give_back(scratch, sorted);
  const float ya = luma(air);
  if (!(ya > 1e-9f) || !(y995 > 1e-9f)) return std::nullopt;
  // Scales all channels alike, so the colour of the air stays while its luminance comes down to
  // the 99.5th percentile of the image.
  if (ya > y995)
    for (float& c : air) c *= y995 / ya;
  const float ya2 = luma(air);
  Rgb a1;  // A' of the air light with every channel at least 0.001 of its luminance
  for (int c = 0; c < 3; ++c) a1[c] = std::max(air[c], 0.001f * ya2);
  // The uncoloured version sets the log offset and becomes the model's air_light; the comparisons
  // with pixels use a1.
  const Rgb a2 = desaturate(a1);

  // Flatness and the sky mask.
  Plane nd = scratch.take(n);
  // Close to 1 where the pixel reaches the air light in every channel, and small as soon as one
  // channel is dark.
  each(n, [&](std::size_t i) { nd[i] = min_ratio(img[i], a1); });
  Plane yb = box(lum, w, h, 1, scratch);
  give_back(scratch, lum);
  Plane mean, sq;
  job::parallel_pair([&] { mean = box(yb, w, h, 1, scratch); },
                     [&] { sq = box_product(yb, yb, w, h, 1, scratch); });
  give_back(scratch, yb);
  std::vector<std::uint8_t> sky(n);
  each(n, [&](std::size_t i) {
    // Standard deviation over mean of the blurred luminance in a 3 x 3 window. Rounding can make
    // the variance slightly negative, so it is bounded at 0 before the root.
    const float cv =
        mean[i] > 1e-9f ? std::sqrt(std::max(sq[i] - mean[i] * mean[i], 0.0f)) / mean[i] : 0.0f;
    const float flat = 1.0f - smooth((cv - 0.01f) / (0.03f - 0.01f));
    // Both tests must hold: flatness falls from 1 at a variation of 0.01 to 0 at 0.03, and
    // brightness rises from 0 at a ratio of 0.85 to 1 at 0.95. Since the product must exceed 0.5,
    // each factor must do so by itself.
    sky[i] = flat * smooth((nd[i] - 0.85f) / 0.099999964f) > 0.5f ? 1 : 0;
  });
  give_back(scratch, mean, sq);

  // Sky weights through the geodesic distance over the log image.
  std::vector<Rgb> logs(n);
  // Keeps the logarithm of black finite. It scales with the air light, so a uniformly brighter
  // image gives nearly the same log differences and the same distances.
  const float eps = 1e-4f * luma(a2);
  each(n, [&](std::size_t i) {
    for (int c = 0; c < 3; ++c) logs[i][c] = std::log(img[i][c] + eps);
  });
  Plane geo = geodesic_distance(sky, logs, w, h, &scratch);
  Plane ws = scratch.take(n), wb = scratch.take(n);
  each(n, [&](std::size_t i) {
    // The weight falls as a Gaussian of the distance: at 0.15 it is exp(-1) = 0.37, and at
    // infinity it is 0. An image with no sky pixel therefore gets zero weights everywhere, which
    // the local air light below allows for.
    const float g = geo[i] / 0.15f;
    ws[i] = std::exp(-(g * g)) * smooth((nd[i] - 0.15f) / 0.19999999f);
    wb[i] = smooth((nd[i] - 0.85f) / 0.099999964f) * ws[i];
  });
  give_back(scratch, geo, nd);

  // Local air light.
  WeightedMeans fine, broad;
  job::parallel_pair([&] { fine = weighted_means(ws, img, w, h, 0.015f, &scratch); },
                     [&] { broad = weighted_means(wb, img, w, h, 0.2f, &scratch); });
  give_back(scratch, wb);
  std::vector<Rgb> mc(n), mi(n), local(n);
  each(n, [&](std::size_t i) {
    const float kc[3] = {broad.r[i], broad.g[i], broad.b[i]};
    const float fc[3] = {fine.r[i], fine.g[i], fine.b[i]};
    Rgb ab, al;
    // The broad mean is mixed with the global air colour at weight 0.02. With no weight nearby the
    // result is exactly a1 up to rounding; with weight 1 about 98 % comes from the surroundings.
    // The lower bound keeps each channel above zero.
    for (int c = 0; c < 3; ++c)
      ab[c] = std::max((kc[c] + 0.02f * a1[c]) / (broad.weight[i] + 0.02f), 0.001f * a1[c]);
    al = ab;
    // The fine mean takes over as its weight grows, halfway at 0.1 and fully from 0.2. The test
    // avoids dividing by a weight that is nearly zero.
    if (fine.weight[i] > 1e-9f) {
      const float s = smooth(std::min(fine.weight[i] / 0.2f, 1.0f));
      for (int c = 0; c < 3; ++c) al[c] = ab[c] + s * (fc[c] / fine.weight[i] - ab[c]);
    }
    local[i] = al;
    // mc comes from the broad air alone and serves the prior, the guide and the stored air plane;
    // mi follows the fine detail and is used only as the local air when clearing.
    mc[i] = desaturate(ab);
    mi[i] = desaturate(al);
  });
  give_back(scratch, fine.weight, fine.r, fine.g, fine.b, broad.weight, broad.r, broad.g, broad.b);

  // Air-likeness.
  Plane lq = scratch.take(n);
  each(n, [&](std::size_t i) {
    float s = 0.0f;
    for (int c = 0; c < 3; ++c) {
      const float d = img[i][c] / local[i][c] - 1.0f;
      s += d * d;
    }
    // Root mean square of the relative channel differences; the divisor is the square root of 3. A
    // pixel 10 % away from the local air in each channel gets a likeness of 0.5, and from 20 % on
    // only the sky weight counts.
    const float d_air = std::sqrt(s) / 1.7320508f;
    const float ay = 1.0f - smooth(std::min(d_air / 0.2f, 1.0f));
    lq[i] = std::max(ws[i], ay);
  });
  give_back(scratch, ws);

  // Prior and guidance.
  Plane t0 = scratch.take(n);
  std::vector<Rgb> g(n);
  each(n, [&](std::size_t i) {
    // The smallest ratio to the air bounds the haze from above: ratios of 0.9, 0.6 and 0.3 leave
    // at most 0.3. Staying within 0 and 1 is also what makes t0 a valid upper limit for the clamp
    // on hr.
    t0[i] = std::clamp(min_ratio(img[i], mc[i]), 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) g[i][c] = std::sqrt(std::clamp(img[i][c] / mc[i][c], 0.0f, 1.5f));
  });
  // Rounds up, so 5 becomes 3 and a side of 1 stays 1 instead of vanishing.
  const std::size_t w2 = w - w / 2, h2 = h - h / 2;
  std::vector<Rgb> gh;
  Plane t0h;
  job::parallel_pair([&] { gh = area_resample(g, w, h, w2, h2); },
                     [&] {
                       // Averaging before the block minimum keeps one dark, noisy pixel from
                       // deciding the value of its block.
                       Plane tb = box(t0, w, h, 1, scratch);
                       t0h = halve_min(tb, w, h, w2, h2, &scratch);
                       scratch.give(std::move(tb));
                     });

  // Structure guide at half size, then the robust haze there.
  std::array<Plane, 3> gch;
  for (int c = 0; c < 3; ++c) gch[c] = channel(gh, c, scratch);
  std::array<Plane, 3> us = structure_guide(gch, w2, h2, scratch);
  give_back(scratch, gch[0], gch[1], gch[2]);
  std::vector<Rgb> guide(w2 * h2);
  each(guide.size(), [&](std::size_t i) { guide[i] = {us[0][i], us[1][i], us[2][i]}; });
  give_back(scratch, us[0], us[1], us[2]);
  // On a longer half-size side of 512 this gives 6, a step of 2 and a reach of 8.
  const std::size_t fz =
      std::max<std::size_t>(1, count_of(0.012f * static_cast<float>(std::max(w2, h2))));
  const std::size_t step = std::max<std::size_t>(1, fz / 3);
  Plane th = robust_low(t0h, guide, w2, h2, fz + step, step);
  Plane hu = upsample(th, w2, h2, w, h, &scratch);
  give_back(scratch, t0h, th);

  // Refinement at full size.
  const std::vector<LineRecord> lines = color_line(img, w, h);
  Plane kappa = scratch.take(n), hx = scratch.take(n), hy = scratch.take(n);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      // Link strength from the full-size guide: a summed difference of 0.03 gives 0.37 and 0.15
      // gives 0.007, so haze hardly spreads across colour edges.
      const auto weight = [&](std::size_t j) {
        const float d =
            std::abs(g[i][0] - g[j][0]) + std::abs(g[i][1] - g[j][1]) + std::abs(g[i][2] - g[j][2]);
        return std::exp(-d / 0.03f);
      };
      // Air-like pixels get little confidence and take their haze from the surroundings instead of
      // from their own estimate.
      kappa[i] = (1.0f - lq[i]) * lines[i].own;
      hx[i] = x + 1 < w ? weight(i + 1) : 0.0f;
      hy[i] = y + 1 < h ? weight(i + w) : 0.0f;
    }
  });
  // Grows with the square of the size, 3000 at 1024 pixels and 12000 at 2048, because the reach of
  // the smoothing grows with the root of lambda; the reach thus stays about the same share of the
  // image.
  const float lambda = 3000.0f * (big_m / 1024.0f) * (big_m / 1024.0f);
  Plane hr = smooth_wls(hu, Confidence{kappa, 0.01f}, hx, hy, lambda, w, h, &scratch);
  give_back(scratch, hu, kappa, hx, hy);
  Plane hd = scratch.take(n);
  // Smoothing can overshoot, so the haze is held below the pixel's own bound t0 and at most 0.95.
  each(n, [&](std::size_t i) { hd[i] = std::min(std::clamp(hr[i], 0.0f, t0[i]), 0.95f); });
  give_back(scratch, hr);

  // Cleared image and the haze held.
  const ClearInputs inputs{mc, hd, lq, mi};
  const std::vector<Rgb> cleared = clear_along_line(img, lines, inputs);
  Plane held = scratch.take(n);
  // Moves from the refined haze toward the full bound as a pixel resembles air: hd = 0.2, t0 = 0.6
  // and lq = 0.5 give 0.4.
  each(n, [&](std::size_t i) { held[i] = hd[i] + lq[i] * std::max(t0[i] - hd[i], 0.0f); });
  give_back(scratch, hd, lq, t0);

  // Colour guided fit of radius 2 under the input.
  // Its 25 box means are independent of each other and run side by side.
  std::array<Plane, 3> ic = {channel(img, 0, scratch), channel(img, 1, scratch),
                             channel(img, 2, scratch)};
  std::array<Plane, 3> targets = {channel(cleared, 0, scratch), channel(cleared, 1, scratch),
                                  channel(cleared, 2, scratch)};
  // Targets 0 to 2 are the cleared channels and 3 is the held haze; the coefficient planes keep
  // this order.
  const auto target = [&](std::size_t t) -> const Plane& { return t < 3 ? targets[t] : held; };
  const std::pair<int, int> pairs[6] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  std::array<Plane, 3> im;
  std::array<Plane, 6> prods;
  std::array<Plane, 4> tmean;
  std::array<std::array<Plane, 3>, 4> tcross;
  // The index covers 3 guide means, 6 guide products, 4 target means and 12 cross products, each
  // task filling its own plane. For example k = 17 gives (17 - 13) / 3 = 1 and (17 - 13) % 3 = 1:
  // target 1 times guide channel 1.
  job::parallel_for(25, [&](std::size_t k) {
    if (k < 3)
      im[k] = box(ic[k], w, h, 2, scratch);
    else if (k < 9)
      prods[k - 3] = box_product(ic[pairs[k - 3].first], ic[pairs[k - 3].second], w, h, 2, scratch);
    else if (k < 13)
      tmean[k - 9] = box(target(k - 9), w, h, 2, scratch);
    else
      tcross[(k - 13) / 3][(k - 13) % 3] =
          box_product(ic[(k - 13) % 3], target((k - 13) / 3), w, h, 2, scratch);
  });
  give_back(scratch, ic[0], ic[1], ic[2], targets[0], targets[1], targets[2]);
  std::array<std::array<Plane, 4>, 4> coef;
  for (auto& t : coef)
    for (auto& p : t) p = scratch.take(n);
  job::parallel_for(n, [&](std::size_t i) {
    std::array<FitTarget, 4> fts;
    // Each cleared colour leans toward its own input channel; the held haze has no such channel
    // and gets -1.
    for (int t = 0; t < 4; ++t)
      fts[t] = {tmean[t][i], {tcross[t][0][i], tcross[t][1][i], tcross[t][2][i]}, t < 3 ? t : -1};
    std::array<float, 6> pr;
    for (int k = 0; k < 6; ++k) pr[k] = prods[k][i];
    const Coefficients cf = fit_coefficients({im[0][i], im[1][i], im[2][i]}, pr, fts);
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 4; ++k) coef[t][k][i] = cf[t][k];
  });
  for (auto& p : im) scratch.give(std::move(p));
  for (auto& p : prods) scratch.give(std::move(p));
  for (auto& p : tmean) scratch.give(std::move(p));
  for (auto& t : tcross)
    for (auto& p : t) scratch.give(std::move(p));
  // A pixel lies in many fitted windows, so the coefficients are averaged over them, as is usual
  // for a guided filter. Each task replaces its own plane only.
  job::parallel_for(16, [&](std::size_t k) {
    Plane& p = coef[k / 4][k % 4];
    Plane b = box(p, w, h, 2, scratch);
    scratch.give(std::move(p));
    p = std::move(b);
  });

  Model m;
  std::vector<Texel>* rows[4] = {&m.row0, &m.row1, &m.row2, &m.held};
  for (int t = 0; t < 4; ++t) {
    rows[t]->resize(n);
    each(n, [&](std::size_t i) {
      (*rows[t])[i] = {coef[t][0][i], coef[t][1][i], coef[t][2][i], coef[t][3][i]};
    });
  }
  m.air.resize(n);
  each(n, [&](std::size_t i) { m.air[i] = {mc[i][0], mc[i][1], mc[i][2], 1.0f}; });
  // The fit has finished reading held by now, so its storage can move into the model instead of
  // going back to the scratch.
  m.haze = std::move(held);
  m.width = w;
  m.height = h;
  m.air_light = a2;
  return m;
}

// The order is the one in which at fills a Sample: three colour rows, held haze, air.
std::array<PlaneView, 5> Model::planes() const {
  return {PlaneView{row0, width, height}, PlaneView{row1, width, height},
          PlaneView{row2, width, height}, PlaneView{held, width, height},
          PlaneView{air, width, height}};
}

Sample at(const Model& m, std::int64_t gx, std::int64_t gy, std::int64_t x0, std::int64_t y0,
          std::uint64_t whole_w, std::uint64_t whole_h) {
  // The same float steps as the kernel, so the CPU and GPU read the same blend.
  const auto mw = static_cast<float>(m.width), mh = static_cast<float>(m.height);
  // gx + x0 is the position in the whole frame. A model 1000 wide under a frame of 4000, at gx =
  // 10 and x0 = 1990, gives 2000.5 / 4 - 0.5 = 499.625: texels 499 and 500, blended at 0.625.
  const float px = (static_cast<float>(gx + x0) + 0.5f) * mw / static_cast<float>(whole_w) - 0.5f;
  const float py = (static_cast<float>(gy + y0) + 0.5f) * mh / static_cast<float>(whole_h) - 0.5f;
  const float fx = std::clamp(px, 0.0f, mw - 1.0f), fy = std::clamp(py, 0.0f, mh - 1.0f);
  const auto ix0 = static_cast<std::size_t>(std::floor(fx));
  const auto iy0 = static_cast<std::size_t>(std::floor(fy));
  const std::size_t ix1 = std::min<std::size_t>(ix0 + 1, m.width - 1);
  const std::size_t iy1 = std::min<std::size_t>(iy0 + 1, m.height - 1);
  const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
  // Blends the coefficients, not finished colours, so the caller's own pixel still supplies the
  // fine detail when they are applied.
  const auto read = [&](const std::vector<Texel>& p) {
    const Texel& a = p[iy0 * m.width + ix0];
    const Texel& b = p[iy0 * m.width + ix1];
    const Texel& c = p[iy1 * m.width + ix0];
    const Texel& d = p[iy1 * m.width + ix1];
    Texel out;
    for (int k = 0; k < 4; ++k) {
      const float top = a[k] + (b[k] - a[k]) * tx;
      const float bottom = c[k] + (d[k] - c[k]) * tx;
      out[k] = top + (bottom - top) * ty;
    }
    return out;
  };
  return {read(m.row0), read(m.row1), read(m.row2), read(m.held), read(m.air)};
}

Rgb least_cleared(const Rgb& c, float haze, const Rgb& air) {
  // Share of the darkest channel that must survive: 0.85 at no haze, 0.55 at a haze of 0.075 and
  // 0.25 from 0.15 on, so nearly clear areas are darkened less.
  const float keep =
      HAZE_KEEPS + (HAZE_KEEPS_CLEAR - HAZE_KEEPS) * (1.0f - smooth(haze / HAZE_CLEAR_UP_TO));
  float darkest = std::numeric_limits<float>::infinity();
  for (int k = 0; k < 3; ++k) darkest = std::min(darkest, c[k] / std::max(air[k], 1e-9f));
  // The upper limit keeps te above zero, so the division by it below stays finite.
  darkest = std::clamp(darkest, 0.0f, 0.999f);
  // Chosen so that the darkest channel ends at exactly its kept share. With c = 0.8, air = 1 and
  // keep = 0.25, te = 0.2 / 0.8 = 0.25, and the channel becomes 0.8 - 0.2 * 3 = 0.2, a quarter of
  // 0.8. Channels brighter than the air are left alone.
  const float te = std::min((1.0f - darkest) / (1.0f - keep * darkest), 1.0f);
  Rgb out;
  for (int k = 0; k < 3; ++k) out[k] = c[k] - std::max(air[k] - c[k], 0.0f) * (1.0f / te - 1.0f);
  return out;
}

Rgb color_held(const Rgb& c, const Rgb& r, float k) {
  const float lc = luma(c), lr = luma(r);
  // Without a positive luminance on both sides the relative deviations have no meaning, so the
  // result passes unlimited.
  if (!(lc > 1e-9f && lr > 1e-9f)) return r;
  float was = 0.0f, now = 0.0f;
  for (int i = 0; i < 3; ++i) {
    was = std::max(was, std::abs(c[i] - lc) / lc);
    now = std::max(now, std::abs(r[i] - lr) / lr);
  }
  // At full strength a deviation of 0.2 may grow to 0.26. If clearing made it 0.52, all channels
  // move halfway back to the luminance, which itself is kept. A neutral input has a limit of 0 and
  // stays neutral.
  const float most = was * (1.0f + HAZE_MORE_COLOR * k);
  if (now <= most) return r;
  Rgb out;
  for (int i = 0; i < 3; ++i) out[i] = lr + (r[i] - lr) * most / now;
  return out;
}

namespace {

float affine(const Texel& t, const Rgb& c) {
  return t[0] * c[0] + t[1] * c[1] + t[2] * c[2] + t[3];
}

}  // namespace

Rgb apply(const Rgb& c, float amount, const Sample& s) {
  // The amount is a percentage: negative adds haze, positive clears it, and values beyond 100
  // either way count as 100.
  const float k = std::clamp(amount / 100.0f, -1.0f, 1.0f);
  const Rgb air{s.air[0], s.air[1], s.air[2]};
  if (k < 0.0f) {
    const float h = std::clamp(affine(s.held, c), 0.0f, 1.0f);
    // At amount -100 the share of air is 0.7 * 0.35 = 0.245 where no haze is held and 0.7 where
    // the held haze is 1, so added haze follows the haze already present.
    const float v = -k * HAZE_ADD_MOST * (HAZE_ADD_NEAR + (1.0f - HAZE_ADD_NEAR) * h);
    Rgb out;
    for (int i = 0; i < 3; ++i) out[i] = c[i] * (1.0f - v) + air[i] * v;
    return out;
  }
  if (k > 0.0f) {
    const Rgb lowest = least_cleared(c, std::clamp(affine(s.held, c), 0.0f, 1.0f), air);
    // The fitted maps can overshoot into black, so no channel may fall below the least cleared
    // colour.
    const Rgb j{std::max(affine(s.row0, c), lowest[0]), std::max(affine(s.row1, c), lowest[1]),
                std::max(affine(s.row2, c), lowest[2])};
    Rgb r;
    for (int i = 0; i < 3; ++i) r[i] = c[i] + k * (j[i] - c[i]);
    // The limit compares with the untouched colour, so it must follow the blend by k. Negative
    // channels are cut last, because scaling around the luminance would otherwise start from
    // altered values.
    Rgb out = color_held(c, r, k);
    for (float& v : out) v = std::max(v, 0.0f);
    return out;
  }
  return c;
}

void apply_frame(std::span<Rgb> pixels, std::size_t width, std::size_t height, float amount,
                 const Model& m) {
  // Works in place, since a pixel depends only on its own colour and the model. The frame is taken
  // as a whole, with zero offsets and its own size as the full size.
  job::parallel_for(height, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x) {
      Rgb& p = pixels[y * width + x];
      p = apply(
          p, amount,
          at(m, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), 0, 0, width, height));
    }
  });
}

}  // namespace haze

/*
 * Finds pixels with purple or green fringe hues near strong lightness contrast and pulls their
 * colour towards that of the surroundings. The image goes to Oklab, the local lightness range
 * becomes a nearness plane, and masks() joins it with chroma and hue into a weight per pixel. The
 * a and b planes are then averaged with the fringe pixels weighted down, and corrected() mixes
 * that average in. Each stage reads finished planes of the one before, so their order matters; rgb
 * is overwritten only in the last pass.
 */
#include "defringe.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "matting/mod.hpp"
#include "num.hpp"

namespace defringe {

namespace {

// h mod 360 brought into [0, 360).
float wrap_degrees(float h) {
  // fmod keeps the sign of its dividend, so -30 stays -30 here and becomes 330 below.
  const float d = std::fmod(h, 360.0f);
  return d < 0.0f ? d + 360.0f : d;
}

}  // namespace

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

std::size_t radius(float reach, float scale) {
  // The reach is clamped before scaling, so a reach of 20 at scale 0.5 gives 6. A reach of 1 at
  // scale 0.25 rounds to 0 and is raised to 1 below.
  const float r = num::round_half_away(scale * std::clamp(reach, 1.0f, 12.0f));
  return std::max<std::size_t>(1, r > 0.0f ? num::sat_cast<std::size_t>(r) : 0);
}

std::vector<float> max_filter(std::span<const float> plane, std::size_t w, std::size_t h,
                              std::size_t r) {
  std::vector<float> rows(w * h), out(w * h);
  // Each window is cut by the edges; a monotonic deque keeps the pass linear in the line length.
  auto line_max = [r](auto get, auto put, std::size_t n, std::vector<std::size_t>& dq) {
    dq.clear();
    std::size_t head = 0, next = 0;
    for (std::size_t x = 0; x < n; ++x) {
      const std::size_t hi = std::min(n - 1, x + r);
      // From head on, the deque holds rising indices with strictly falling values, so dq[head] is
      // the window's maximum once expired indices are skipped. For 3, 1, 2 with r = 1 the results
      // are 3, 3, 2: the 2 evicts the 1, and the 3 expires at x = 2.
      for (; next <= hi; ++next) {
        while (dq.size() > head && !(get(dq.back()) > get(next))) dq.pop_back();
        dq.push_back(next);
      }
      const std::size_t lo = x >= r ? x - r : 0;
      while (dq[head] < lo) ++head;
      put(x, get(dq[head]));
    }
  };
  job::parallel_ranges(h, 8, [&](std::size_t a, std::size_t b) {
    std::vector<std::size_t> dq;
    for (std::size_t y = a; y < b; ++y)
      line_max([&](std::size_t i) { return plane[y * w + i]; },
               [&](std::size_t i, float v) { rows[y * w + i] = v; }, w, dq);
  });
  // The column pass reads rows, so it can start only when the row pass is complete. Together they
  // give the maximum over a square window.
  job::parallel_ranges(w, 8, [&](std::size_t a, std::size_t b) {
    std::vector<std::size_t> dq;
    for (std::size_t x = a; x < b; ++x)
      line_max([&](std::size_t i) { return rows[i * w + x]; },
               [&](std::size_t i, float v) { out[i * w + x] = v; }, h, dq);
  });
  return out;
}

color::Rgb to_oklab(const color::Rgb& rgb, const color::OklabBasis& basis) {
  const color::Rgb lms =
      basis.to_lms.apply({std::max(rgb[0], 0.0f), std::max(rgb[1], 0.0f), std::max(rgb[2], 0.0f)});
  return color::oklab_from_lms(lms);
}

color::Rgb from_oklab(const color::Rgb& lab, const color::OklabBasis& basis) {
  const color::Rgb c = basis.from_lms.apply(color::lms_from_oklab(lab));
  return {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
}

Masks masks(const color::Rgb& lab, float near, const develop::Defringe& d) {
  const float a = lab[1], b = lab[2];
  const float c = std::sqrt(a * a + b * b);
  const float h = wrap_degrees(std::atan2(b, a) * 57.29577951308232f);
  // Near-grey pixels are never fringes, however strong the edge.
  const float found = near * smoothstep(CHROMA_FROM, CHROMA_TO, c);
  auto weight = [h](const develop::Fringe& f) {
    // The hue distance takes the shorter way round the circle: hue 350 against a fringe at 10
    // gives delta 340 and distance 20.
    const float delta = wrap_degrees(h - f.hue);
    const float dist = std::min(delta, 360.0f - delta);
    // The range is the window's full width. A range of 60 gives half 30 and feather 7.5, so the
    // weight is 1 up to 22.5 degrees, 0.5 at 30 and 0 from 37.5.
    const float half = std::clamp(f.range * 0.5f, 1.0f, 180.0f);
    const float feather = std::max(0.25f * half, 4.0f);
    return 1.0f - smoothstep(half - feather, half + feather, dist);
  };
  Masks m;
  m.fp = found * weight(d.purple);
  m.fg = found * weight(d.green);
  // An amount of 50 applies the likeness as it is; 100 doubles it, so 0.5 already replaces all the
  // colour.
  m.m = std::min(std::max(m.fp * d.purple.amount / 50.0f, m.fg * d.green.amount / 50.0f), 1.0f);
  return m;
}

color::Rgb corrected(const color::Rgb& rgb, const color::Rgb& lab, const Masks& mk,
                     const Around& around, bool view, const color::OklabBasis& basis) {
  constexpr float DEG = 0.017453292f;
  // The view uses fp and fg, not m, so the amounts don't change it. Pixels without a fringe come
  // out grey.
  if (view) {
    const float pm = std::min(mk.fp, 1.0f), gm = std::min(mk.fg, 1.0f);
    const float L = 0.35f + 0.45f * lab[0] * (1.0f - 0.3f * std::min(pm + gm, 1.0f));
    const float a = 0.18f * (pm * std::cos(330.0f * DEG) + gm * std::cos(140.0f * DEG));
    const float b = 0.18f * (pm * std::sin(330.0f * DEG) + gm * std::sin(140.0f * DEG));
    return from_oklab({L, a, b}, basis);
  }
  // Returning the input skips the Oklab round trip, which would alter the value by rounding.
  if (mk.m <= 0.0001f) return rgb;
  const float z = around.keep;
  float ra = 0.0f, rb = 0.0f;
  if (z > 0.000001f) {
    // Dividing by the averaged keep turns the weighted sums into a mean of the clean colour: 0.05
    // over 0.5 gives 0.1.
    ra = around.a / z;
    rb = around.b / z;
  }
  // Where little of the surroundings is clean the replacement fades towards grey.
  const float fade = smoothstep(AROUND_FROM, AROUND_TO, z);
  ra *= fade;
  rb *= fade;
  const float a = lab[1], b = lab[2];
  const float c = std::sqrt(a * a + b * b);
  const float len = std::sqrt(ra * ra + rb * rb);
  // The replacement never has more chroma than the pixel: the correction only takes colour away.
  if (len > c && len > 0.0f) {
    ra *= c / len;
    rb *= c / len;
  }
  return from_oklab({lab[0], a + (ra - a) * mk.m, b + (rb - b) * mk.m}, basis);
}

void defringe(std::span<float> rgb, std::size_t w, std::size_t h, const develop::Defringe& settings,
              bool view, std::size_t r, const color::OklabBasis& basis) {
  const std::size_t n = w * h;
  if (n == 0) return;
  r = std::max<std::size_t>(r, 1);
  std::vector<float> lab(3 * n), L(n);
  job::parallel_ranges(n, 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const color::Rgb o = to_oklab({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}, basis);
      lab[3 * i] = o[0];
      lab[3 * i + 1] = o[1];
      lab[3 * i + 2] = o[2];
      L[i] = o[0];
    }
  });
  const std::vector<float> S = matting::box_mean(L, w, h, 1);
  // The maximum of the negated plane is the negated minimum, so hi + lo is the local range: 0.8
  // and -0.3 give 0.5, which is past SPAN_TO, so q is 1.
  std::vector<float> neg(n);
  for (std::size_t i = 0; i < n; ++i) neg[i] = -S[i];
  const std::vector<float> hi = max_filter(S, w, h, r);
  const std::vector<float> lo = max_filter(neg, w, h, r);
  std::vector<float> q(n);
  for (std::size_t i = 0; i < n; ++i) q[i] = smoothstep(SPAN_FROM, SPAN_TO, hi[i] + lo[i]);
  // This is half the radius rounded up, so r = 1 still gives 1 and r = 5 gives 3.
  const std::vector<float> near = matting::box_mean(q, w, h, r - r / 2);
  std::vector<Masks> mk(n);
  std::vector<float> ak(n), bk(n), keep(n);
  job::parallel_ranges(n, 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      mk[i] = masks({lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]}, near[i], settings);
      keep[i] = 1.0f - mk[i].m;
      ak[i] = lab[3 * i + 1] * keep[i];
      bk[i] = lab[3 * i + 2] * keep[i];
    }
  });
  auto twice = [&](const std::vector<float>& p) {
    return matting::box_mean(matting::box_mean(p, w, h, 2 * r), w, h, 2 * r);
  };
  // All three planes need the same averaging, or the division by keep in corrected() would no
  // longer give a true mean.
  const std::vector<float> am = twice(ak), bm = twice(bk), km = twice(keep);
  // Writing in place works because each pixel reads only its own rgb; its neighbours enter through
  // am, bm and km.
  job::parallel_ranges(n, 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const color::Rgb out = corrected({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]},
                                       {lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]}, mk[i],
                                       {am[i], bm[i], km[i]}, view, basis);
      rgb[3 * i] = out[0];
      rgb[3 * i + 1] = out[1];
      rgb[3 * i + 2] = out[2];
    }
  });
}

}  // namespace defringe

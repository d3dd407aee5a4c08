/*
 * Turns a filter setting into work on one plane and compares, defaults and rescales such settings.
 * A setting meant for a reduced image goes through `scaled` first, because `Filter::apply` takes
 * sizes as pixels of the plane it is given. `Filter::apply` then picks the blur, median or
 * extremum by kind, and sizes that are not finite count as 0 on the way. Comparison, scaling and
 * dispatch each switch on the kind, so the meaning of p1 to p3 must agree in all of them.
 */
#include "filters/record.hpp"

#include <algorithm>
#include <cmath>

#include "filters/mod.hpp"
#include "num.hpp"

namespace filters {

std::string_view text_key(FilterKind k) {
  switch (k) {
    case FilterKind::Gaussian:
      return "filter.gaussian";
    case FilterKind::Motion:
      return "filter.motion";
    case FilterKind::HighPass:
      return "filter.highpass";
    case FilterKind::Unsharp:
      return "filter.unsharp";
    case FilterKind::Noise:
      return "filter.noise";
    case FilterKind::Median:
      return "filter.median";
    case FilterKind::Minimum:
      return "filter.minimum";
    case FilterKind::Maximum:
      return "filter.maximum";
    case FilterKind::Defringe:
      return "filter.defringe";
  }
  // Reached only by a value outside the enumerators; each named kind has returned above.
  return "filter.gaussian";
}

std::optional<FilterKind> kind_from_byte(std::uint8_t b) {
  // Relies on the kinds being numbered 0 to KIND_COUNT - 1 without gaps: 8 gives Defringe, 9 gives
  // nothing.
  if (b >= KIND_COUNT) return std::nullopt;
  return static_cast<FilterKind>(b);
}

namespace {

// Floats compare by value, so a NaN never equals anything (itself included).
bool same_fringe(const develop::Fringe& a, const develop::Fringe& b) {
  return a.amount == b.amount && a.hue == b.hue && a.range == b.range;
}

bool plane_eq(const PlaneFilter& a, const PlaneFilter& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FilterKind::Motion:
      return a.p1 == b.p1 && a.p2 == b.p2;
    case FilterKind::Unsharp:
      return a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3;
    case FilterKind::Noise:
      return a.p1 == b.p1 && a.mode == b.mode && a.mono == b.mono;
    case FilterKind::Defringe:
      return a.p1 == b.p1 && same_fringe(a.fringe.purple, b.fringe.purple) &&
             same_fringe(a.fringe.green, b.fringe.green) && a.fringe.reach == b.fringe.reach &&
             a.fringe.view == b.fringe.view && a.mode == b.mode;
    // The remaining kinds read p1 alone. One that starts to use another field needs its own case,
    // or a change in that field goes unnoticed.
    default:
      return a.p1 == b.p1;
  }
}

bool apply_image_eq(const ApplyImage& a, const ApplyImage& b) {
  const auto &p = a.params, &q = b.params;
  // Two empty layers compare equal, so two settings that both take the merged image can match.
  return a.document == b.document && a.layer == b.layer && p.invert == q.invert &&
         p.opacity == q.opacity && p.scale == q.scale && p.offset == q.offset &&
         p.preserve == q.preserve && p.channel == q.channel && p.blend == q.blend;
}

}  // namespace

bool Filter::eq(const Filter& a, const Filter& b) {
  // Matching indices mean b holds the same alternative as a, so the pointers taken from b below
  // are not null.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* pa = a.plane()) return plane_eq(*pa, *b.plane());
  return apply_image_eq(*a.apply_image(), *b.apply_image());
}

std::size_t whole_radius(float p) {
  const float r = num::round_half_away(p);
  // The negated test also catches NaN. Rounding comes first, so 0.4 gives 0 while 0.5 gives 1.
  if (!(r > 0.0f) || !std::isfinite(r)) return 0;
  return num::sat_cast<std::size_t>(r);
}

namespace {

// A parameter that is not a number (or is infinite) has no size or direction to follow: the
// filter treats it as 0.
float finite_or_zero(float p) {
  return std::isfinite(p) ? p : 0.0f;
}

}  // namespace

void Filter::apply(const Filter& f, std::span<float> plane, std::size_t width, std::size_t height) {
  const PlaneFilter* pf = f.plane();
  if (!pf || width == 0 || height == 0) return;
  switch (pf->kind) {
    case FilterKind::Gaussian:
    case FilterKind::HighPass:
      // High pass gets only its blur here, so the plane leaves as the low-pass image.
      gaussian(plane, width, height, finite_or_zero(pf->p1));
      return;
    case FilterKind::Unsharp:
      // The radius is p2 for this kind; amount and threshold have no effect on the plane here.
      gaussian(plane, width, height, finite_or_zero(pf->p2));
      return;
    case FilterKind::Motion: {
      const float distance = finite_or_zero(pf->p2);
      if (!(distance >= 1.0f)) return;
      // Motion along a line is the same after half a turn, so the angle is folded into (-90, 90]:
      // 170 becomes -10, and 270 leaves 90 after the remainder and stays there.
      float a = std::fmod(finite_or_zero(pf->p1), 180.0f);  // keeps the sign of p1
      if (a > 90.0f) a -= 180.0f;
      if (a <= -90.0f) a += 180.0f;
      if (std::fabs(a) <= 45.0f) {
        motion_blur(plane, width, height, a, distance);
        return;
      }
      // Steep motion runs along the rows of the transposed plane.
      std::vector<float> t = transpose(plane, width, height);
      // The transposed plane has `height` elements per row, so the two sides swap in this call and
      // in the transpose back.
      motion_blur(t, height, width, 90.0f - a, distance);
      const std::vector<float> back = transpose(t, height, width);
      // The second transpose returns a new vector, while the caller expects the result in its own
      // span.
      std::copy(back.begin(), back.end(), plane.begin());
      return;
    }
    case FilterKind::Median: {
      const std::size_t r = whole_radius(pf->p1);
      if (r > 0) median(plane, width, height, r);
      return;
    }
    case FilterKind::Minimum:
    case FilterKind::Maximum: {
      const std::size_t r = whole_radius(pf->p1);
      min_max(plane, width, height, r, pf->kind == FilterKind::Maximum);
      return;
    }
    case FilterKind::Noise:
    case FilterKind::Defringe:
      return;
  }
}

PlaneFilter default_filter(FilterKind k, std::uint8_t space) {
  // Fields a case leaves out keep the zeros of PlaneFilter, so a reused field never carries a
  // value over from another kind.
  PlaneFilter f;
  f.kind = k;
  switch (k) {
    case FilterKind::Gaussian:
      f.p1 = 4.0f;
      break;
    case FilterKind::Motion:
      f.p1 = 0.0f;
      f.p2 = 20.0f;
      break;
    case FilterKind::HighPass:
      f.p1 = 10.0f;
      break;
    case FilterKind::Unsharp:
      f.p1 = 1.0f;
      f.p2 = 1.0f;
      f.p3 = 0.0f;
      break;
    case FilterKind::Noise:
      f.p1 = 0.1f;
      f.mode = 1;
      f.mono = 1;
      break;
    case FilterKind::Median:
      f.p1 = 2.0f;
      break;
    case FilterKind::Minimum:
    case FilterKind::Maximum:
      f.p1 = 1.0f;
      break;
    case FilterKind::Defringe:
      f.p1 = 1.0f;
      f.mode = space;
      f.fringe.purple = {50.0f, 305.0f, 70.0f};
      f.fringe.green = {50.0f, 145.0f, 60.0f};
      f.fringe.reach = 4.0f;
      f.fringe.view = false;
      break;
  }
  return f;
}

ApplyImage default_apply_image(std::uint64_t document) {
  ApplyImage a;
  a.document = document;
  a.params = raster::ApplyImageParams{};
  return a;
}

namespace {

// The amounts multiply differences that are often exactly 0 (a flat area, a noise draw of 0), and
// 0 x NaN or 0 x inf is NaN, which quantises to black: like the plane filters' sizes, an amount
// that is not finite counts as 0 and adds nothing.
float usable_amount(float amount) {
  return std::isfinite(amount) ? amount : 0.0f;
}

}  // namespace

Filter scaled(const Filter& f, float scale) {
  const PlaneFilter* pf = f.plane();
  if (!pf) return f;
  // Works on a copy, so the full-size setting survives and can be scaled again from its original
  // values. Apply Image has no size here and is returned as it is.
  PlaneFilter s = *pf;
  switch (s.kind) {
    case FilterKind::Gaussian:
    case FilterKind::HighPass:
    case FilterKind::Defringe:
      // A sigma of 10 at scale 0.25 becomes 2.5. For Defringe p1 is the pixel scale itself, so the
      // fringe settings, reach included, stay in full-size terms.
      s.p1 *= scale;
      break;
    case FilterKind::Motion:
      // Only the distance shrinks; the direction is the same at any uniform scale.
      s.p2 *= scale;
      break;
    case FilterKind::Unsharp:
      s.p1 = usable_amount(s.p1);
      s.p2 *= scale;
      break;
    case FilterKind::Noise:
      // At scale 0.5 an amount of 0.1 becomes 0.05; at scale 2 the cap keeps it at 0.1.
      s.p1 = usable_amount(s.p1) * std::min(scale, 1.0f);
      break;
    case FilterKind::Median:
    case FilterKind::Minimum:
    case FilterKind::Maximum:
      // A radius of at least one pixel stays at least one pixel in a preview.
      s.p1 = whole_radius(s.p1) >= 1 ? std::max(scale * s.p1, 1.0f) : scale * s.p1;
      break;
  }
  return Filter{s};
}

}  // namespace filters

/*
 * Works out how a photo's lens distorts, fringes and darkens the image by interpolating its
 * calibration points, and writes the result as text for cache keys. lookup asks the Matcher for
 * the lens, lets profile_at gather its models and radius units, and then chooses between the
 * profile's aberration model and the measured fit. corrects_ca answers that last question alone,
 * so its conditions must stay in step with those in lookup. Interpolation goes through bracket,
 * which needs its keys in ascending order.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "hash.hpp"
#include "lensprofile/mod.hpp"

namespace lensprofile {

namespace {

// The diagonal of a 36 x 24 mm frame in millimetres.
constexpr double FULL_FRAME_DIAGONAL = 43.266615;

// Where a value falls among ascending keys: the two points around it and the fraction between
// them. Values outside the keys take the end point (calibrations are clamped, not extrapolated).
struct Bracket {
  // When lo equals hi the value takes that one point and t is 0.
  std::size_t lo = 0, hi = 0;
  float t = 0.0f;
};

// Finds the first key that is at least v. With keys 20, 30 and 50, v = 35 gives lo 1, hi 2 and t =
// 5 / 20 = 0.25; v = 60 gives the last point alone. No keys at all gives nullopt.
template <class KeyOf>
std::optional<Bracket> bracket(std::size_t n, KeyOf key, float v) {
  if (n == 0) return std::nullopt;
  if (v <= key(0)) return Bracket{0, 0, 0.0f};
  if (v >= key(n - 1)) return Bracket{n - 1, n - 1, 0.0f};
  std::size_t i = 1;
  while (i < n && !(key(i) >= v)) ++i;
  if (i == n) return Bracket{n - 1, n - 1, 0.0f};  // not a number: no key is at least it
  const float k0 = key(i - 1), k1 = key(i);
  const float t = k0 < k1 ? (v - k0) / (k1 - k0) : 0.0f;
  return Bracket{i - 1, i, t};
}

double mix(double a, double b, float t) {
  return a + static_cast<double>(t) * (b - a);
}

// Coefficients of different model kinds cannot be mixed, so the nearer point is taken whole, with
// b winning at exactly 0.5. The last std::get relies on Poly5 being the one kind left; a new kind
// in DistModel needs its own branch here and in text.
DistModel blend(const DistModel& a, const DistModel& b, float t) {
  if (a.index() != b.index()) return t < 0.5f ? a : b;
  if (const auto* p = std::get_if<PtLens>(&a)) {
    const auto& q = std::get<PtLens>(b);
    return PtLens{mix(p->a, q.a, t), mix(p->b, q.b, t), mix(p->c, q.c, t)};
  }
  if (const auto* p = std::get_if<Poly3>(&a)) return Poly3{mix(p->k1, std::get<Poly3>(b).k1, t)};
  const auto& p = std::get<Poly5>(a);
  const auto& q = std::get<Poly5>(b);
  return Poly5{mix(p.k1, q.k1, t), mix(p.k2, q.k2, t)};
}

TcaModel blend(const TcaModel& a, const TcaModel& b, float t) {
  if (a.index() != b.index()) return t < 0.5f ? a : b;
  if (const auto* p = std::get_if<TcaLinear>(&a)) {
    const auto& q = std::get<TcaLinear>(b);
    return TcaLinear{mix(p->kr, q.kr, t), mix(p->kb, q.kb, t)};
  }
  const auto& p = std::get<TcaPoly3>(a);
  const auto& q = std::get<TcaPoly3>(b);
  return TcaPoly3{mix(p.vr, q.vr, t), mix(p.vb, q.vb, t), mix(p.cr, q.cr, t),
                  mix(p.cb, q.cb, t), mix(p.br, q.br, t), mix(p.bb, q.bb, t)};
}

template <class P>
auto model_at(const std::vector<P>& points, float focal) -> std::optional<decltype(P::model)> {
  const auto b = bracket(
      points.size(), [&](std::size_t i) { return points[i].focal; }, focal);
  if (!b) return std::nullopt;
  // Covers values at or beyond the ends, where the model is returned unchanged.
  if (b->lo == b->hi) return points[b->lo].model;
  return blend(points[b->lo].model, points[b->hi].model, b->t);
}

float stops(float aperture) {
  return std::log2(std::max(aperture, 0.5f));
}

}  // namespace

// focal must equal a calibrated focal length exactly; profile_at passes values taken from the same
// points. One pass finds the farthest distance, the next collects its points. With k1 = -0.4 at
// f/2 and -0.2 at f/4, an aperture of f/2.83 gives about -0.3.
std::optional<std::array<double, 4>> vignetting_at(const LensEntry& lens, float focal,
                                                   float aperture) {
  // Vignetting changes little with focus distance; the farthest calibrated one stands for all.
  std::optional<float> far;
  for (const VigPoint& p : lens.vig)
    if (p.focal == focal && (!far || p.distance > *far)) far = p.distance;
  if (!far) return std::nullopt;
  struct Stop {
    float s;
    double k1, k2, k3;
  };
  std::vector<Stop> pts;
  for (const VigPoint& p : lens.vig)
    if (p.focal == focal && p.distance == *far)
      pts.push_back({stops(p.aperture), p.k1, p.k2, p.k3});
  std::stable_sort(pts.begin(), pts.end(), [](const Stop& a, const Stop& b) { return a.s < b.s; });
  // far came from one of these points, so pts is not empty and b holds a value.
  const auto b = bracket(
      pts.size(), [&](std::size_t i) { return pts[i].s; }, stops(aperture));
  const Stop& lo = pts[b->lo];
  const Stop& hi = pts[b->hi];
  return std::array<double, 4>{static_cast<double>(focal), mix(lo.k1, hi.k1, b->t),
                               mix(lo.k2, hi.k2, b->t), mix(lo.k3, hi.k3, b->t)};
}

Profile profile_at(const LensEntry& lens, std::optional<float> camera_crop, std::uint64_t width,
                   std::uint64_t height, float focal, float aperture) {
  Profile p;
  p.dist = model_at(lens.dist, focal);
  p.tca = model_at(lens.tca, focal);
  // Without a positive aperture there is nothing to interpolate by, so vig stays unset. Otherwise
  // each calibrated focal length is first resolved to this aperture, and those results are then
  // blended by focal length. Sorting focals puts per_focal in the ascending order bracket needs.
  if (aperture > 0.0f && !lens.vig.empty()) {
    std::vector<float> focals;
    for (const VigPoint& v : lens.vig) focals.push_back(v.focal);
    std::sort(focals.begin(), focals.end());
    focals.erase(std::unique(focals.begin(), focals.end()), focals.end());
    std::vector<std::array<double, 4>> per_focal;
    for (const float f : focals)
      if (auto v = vignetting_at(lens, f, aperture)) per_focal.push_back(*v);
    const auto b = bracket(
        per_focal.size(), [&](std::size_t i) { return static_cast<float>(per_focal[i][0]); },
        focal);
    if (b) {
      const auto& lo = per_focal[b->lo];
      const auto& hi = per_focal[b->hi];
      p.vig = std::array<double, 3>{mix(lo[1], hi[1], b->t), mix(lo[2], hi[2], b->t),
                                    mix(lo[3], hi[3], b->t)};
    }
  }
  // The photo's own sensor sets the pixel scale, with the calibration sensor standing in when the
  // body is not known. A 6000 x 4000 image at crop 1 gives 43.27 / 7211 = 0.006 mm per pixel.
  const double crop =
      static_cast<double>(camera_crop && *camera_crop > 0.0f ? *camera_crop : lens.crop);
  const double diagonal_px =
      std::max(std::hypot(static_cast<double>(width), static_cast<double>(height)), 1.0);
  p.mm_per_px = (FULL_FRAME_DIAGONAL / crop) / diagonal_px;
  // The model radii belong to the sensor the lens was calibrated on, so lens.crop is used here
  // even when the camera's crop is known. The floor avoids a division by zero.
  const double frame_diagonal =
      FULL_FRAME_DIAGONAL / std::max(static_cast<double>(lens.crop), 0.01);
  // This is half the short side of the calibration frame: crop 1 and aspect 1.5 give 21.63 / 1.803
  // = 12 mm, half of 24.
  p.hugin_mm =
      0.5 * frame_diagonal / std::hypot(std::max(static_cast<double>(lens.aspect), 1.0), 1.0);
  p.vig_mm = 0.5 * frame_diagonal;
  p.fisheye = lens.fisheye;
  return p;
}

LensCorrection lookup(const Matcher& m, std::string_view camera_text, std::string_view lens_text,
                      float focal, float aperture, const develop::Develop& develop,
                      const ca::CaFit& measured, std::uint64_t width, std::uint64_t height) {
  LensCorrection out;
  out.amounts = {develop.lens_distortion, develop.lens_vignetting, develop.lens_ca};
  if (develop.lens_profile) {
    if (const auto found = m.find(camera_text, lens_text, develop.lens_id)) {
      Profile p = profile_at(*found->lens, found->camera_crop, width, height, focal, aperture);
      // A lens with no usable model counts as no profile, which leaves the measured fit in play.
      if (p.dist || p.tca || p.vig) out.profile = std::move(p);
    }
  }
  // The profile's own aberration model replaces the measured fit whenever it is turned up.
  const bool profile_ca = out.profile && out.profile->tca && develop.lens_ca > 0.0f;
  out.ca = develop.ca_auto && !profile_ca ? measured : ca::CaFit{};
  return out;
}

bool corrects_ca(const Matcher& m, std::string_view camera_text, std::string_view lens_text,
                 float focal, float aperture, const develop::Develop& develop) {
  // Written as a negated > so that NaN counts as switched off, as it does in lookup.
  if (!develop.lens_profile || !(develop.lens_ca > 0.0f)) return false;
  const auto found = m.find(camera_text, lens_text, develop.lens_id);
  if (!found) return false;
  // The size only sets the radius units, which do not decide whether a model exists.
  return profile_at(*found->lens, found->camera_crop, 1, 1, focal, aperture).tca.has_value();
}

// [SECTION] text forms

namespace {

template <class T>
std::string optional_text(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", text(*v)) : std::string("None");
}

}  // namespace

// fmt prints a double in the shortest form that reads back to the same value, so different
// coefficients give different text.
std::string text(const DistModel& m) {
  if (const auto* p = std::get_if<PtLens>(&m))
    return fmt::format("PtLens([{}, {}, {}])", p->a, p->b, p->c);
  if (const auto* p = std::get_if<Poly3>(&m)) return fmt::format("Poly3({})", p->k1);
  const auto& p = std::get<Poly5>(m);
  return fmt::format("Poly5([{}, {}])", p.k1, p.k2);
}

std::string text(const TcaModel& m) {
  if (const auto* p = std::get_if<TcaLinear>(&m))
    return fmt::format("Linear([{}, {}])", p->kr, p->kb);
  const auto& p = std::get<TcaPoly3>(m);
  return fmt::format("Poly3([{}, {}, {}, {}, {}, {}])", p.vr, p.vb, p.cr, p.cb, p.br, p.bb);
}

// A field added to Profile must be added here too, or two profiles that differ only in it would
// share one key.
std::string text(const Profile& p) {
  const std::string vig =
      p.vig ? fmt::format("Some([{}, {}, {}])", (*p.vig)[0], (*p.vig)[1], (*p.vig)[2]) : "None";
  return fmt::format(
      "Profile {{ dist: {}, tca: {}, vig: {}, mm_per_px: {}, hugin_mm: {}, vig_mm: {}, "
      "fisheye: {} }}",
      optional_text(p.dist), optional_text(p.tca), vig, p.mm_per_px, p.hugin_mm, p.vig_mm,
      p.fisheye);
}

std::string text(const Amounts& a) {
  return fmt::format("Amounts {{ distortion: {}, vignetting: {}, ca: {} }}", a.distortion,
                     a.vignetting, a.ca);
}

std::string text(const ca::CaFit& f) {
  return fmt::format("CaFit {{ red: [{}, {}, {}], blue: [{}, {}, {}] }}", f.red[0], f.red[1],
                     f.red[2], f.blue[0], f.blue[1], f.blue[2]);
}

// The tag keeps stages with equal settings text apart. The closing 0xFF cannot occur in UTF-8
// text, so it marks the end clearly.
std::uint64_t stage_key(std::uint64_t tag, std::string_view settings) {
  hash::SipHasher13 h(0, 0);
  h.write_u64(tag);
  h.write(settings);
  h.write_u8(0xFF);
  return h.finish();
}

}  // namespace lensprofile

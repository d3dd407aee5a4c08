#include "color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

#include "asserts.hpp"
#include "job.hpp"
#include "num.hpp"

namespace color {
namespace {

// Broken invariants of the colour tables end the process, as the tile store does: the colour
// foundation sits below the rasters and cannot borrow their helper.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

std::size_t index_of(WorkingSpace s) {
  const auto i = static_cast<std::size_t>(s);
  if (i >= SPACE_COUNT) fatal("working space out of range");
  return i;
}

// A table built by its first caller (`build` returns it on the heap: some are large); later
// readers see it through call_once's acquire path and take no lock.
template <class T>
struct Lazy {
  std::once_flag flag;
  std::unique_ptr<const T> value;

  template <class Build>
  const T& get(Build&& build) {
    std::call_once(flag, [&] { value = build(); });
    return *value;
  }
};

// Colorants of the four spaces (D50-adapted XYZ of the primaries, as columns), in double so that
// the inverse is formed from them in double precision.
constexpr std::array<Mat3d, SPACE_COUNT> COLORANTS = {{
    {0.4358437, 0.3853088, 0.1430595, 0.2223735, 0.7170282, 0.0605984, 0.0139288, 0.0971568,
     0.7141027},
    {0.6096100, 0.2053943, 0.1492078, 0.3110314, 0.6257659, 0.0632027, 0.0194821, 0.0609135,
     0.7447927},
    {0.7975194, 0.1353017, 0.0313909, 0.2880102, 0.7118860, 0.0001039, 0.0000058, -0.0000340,
     0.8252165},
    {0.5149575, 0.2921225, 0.1571320, 0.2411089, 0.6923318, 0.0665593, -0.0010480, 0.0418888,
     0.7843475},
}};
// Adobe RGB's exponent is 563/256, not 2.2.
constexpr std::array<mode::Curve, SPACE_COUNT> CURVES = {{
    {mode::CurveKind::Srgb, 0.0f},
    {mode::CurveKind::Power, 2.19921875f},
    {mode::CurveKind::Power, 1.8f},
    {mode::CurveKind::Srgb, 0.0f},
}};

Mat3 to_single(const Mat3d& a) {
  Mat3 r;
  for (std::size_t i = 0; i < 9; ++i) r.m[i] = static_cast<float>(a[i]);
  return r;
}

SpaceInfo build_space_info(WorkingSpace s) {
  const Mat3d& m = COLORANTS[index_of(s)];
  const auto [adj, det] = adjugate(m);
  SpaceInfo info;
  info.curve_kind = CURVES[index_of(s)].kind;
  info.gamma = CURVES[index_of(s)].gamma;
  info.to_xyz = to_single(m);
  if (det == 0.0) {
    info.from_xyz = Mat3::identity();
  } else {
    Mat3d inv{};
    for (std::size_t i = 0; i < 9; ++i) inv[i] = adj[i] / det;
    info.from_xyz = to_single(inv);
  }
  return info;
}

// Bradford D50 -> D65: A = B^-1 * diag(rho) * B, with diag(rho) * B held precomputed.
constexpr Mat3 BRADFORD{
    {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f}};
constexpr Mat3 RHO_BRADFORD{{0.84578806f, 0.25172377f, -0.15250832f, -0.76489365f, 1.7470611f,
                             0.037418816f, 0.0517922f, -0.09120221f, 1.3708291f}};
// Oklab's XYZ (D65) -> LMS matrix.
constexpr Mat3 OKLAB_M1{{0.8189330101f, 0.3618667424f, -0.1288597137f, 0.0329845436f, 0.9293118715f,
                         0.0361456387f, 0.0482003018f, 0.2643662691f, 0.6338517070f}};

OklabBasis build_oklab_basis(WorkingSpace s) {
  const auto b_inv = Mat3::inverse(BRADFORD);
  if (!b_inv) fatal("the Bradford matrix is invertible");
  const Mat3 adapt = *b_inv * RHO_BRADFORD;
  Mat3 p = OKLAB_M1 * adapt * space_info(s).to_xyz;
  // Normalise rows so that RGB white maps to LMS (1, 1, 1) and greys have a = b = 0 exactly.
  for (std::size_t r = 0; r < 3; ++r) {
    const float sum = p.m[3 * r] + p.m[3 * r + 1] + p.m[3 * r + 2];
    for (std::size_t c = 0; c < 3; ++c) p.m[3 * r + c] /= sum;
  }
  const auto inv = Mat3::inverse(p);
  if (!inv) fatal("the Oklab basis of a working space is invertible");
  return {p, *inv};
}

// Clamp to 0..1 that keeps a NaN.
float clamp01(float v) {
  return num::clamp_keep_nan(v, 0.0f, 1.0f);
}

float dot(const Rgb& a, const Rgb& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Rgb decode_rgb(const Rgb& c, const mode::Curve& k) {
  return {k.decode(c[0]), k.decode(c[1]), k.decode(c[2])};
}
Rgb encode_rgb(const Rgb& c, const mode::Curve& k) {
  return {k.encode(c[0]), k.encode(c[1]), k.encode(c[2])};
}

// Lab against the D50 white of the Lab encoding (not the matrices' white: that difference is
// why RGB white encodes as (1.0, 0.50197, 0.50187)).
constexpr float LAB_WHITE_X = 0.9642f;
constexpr float LAB_WHITE_Z = 0.8249f;
constexpr float LAB_EPSILON = 0.008856452f;
constexpr float LAB_KAPPA = 903.2963f;
constexpr float GRAY_GAMMA = 2.2f;
constexpr float GRAY_INV_GAMMA = 0.45454544f;

float lab_f(float t) {
  return t > LAB_EPSILON ? std::cbrt(t) : (LAB_KAPPA * t + 16.0f) / 116.0f;
}
float lab_g(float f) {
  const float f3 = f * f * f;
  return f3 > LAB_EPSILON ? f3 : (116.0f * f - 16.0f) / LAB_KAPPA;
}

}  // namespace

Adjugate adjugate(const Mat3d& a) {
  Mat3d c{};
  c[0] = a[4] * a[8] - a[5] * a[7];
  c[1] = a[2] * a[7] - a[1] * a[8];
  c[2] = a[1] * a[5] - a[2] * a[4];
  c[3] = a[5] * a[6] - a[3] * a[8];
  c[4] = a[0] * a[8] - a[2] * a[6];
  c[5] = a[2] * a[3] - a[0] * a[5];
  c[6] = a[3] * a[7] - a[4] * a[6];
  c[7] = a[1] * a[6] - a[0] * a[7];
  c[8] = a[0] * a[4] - a[1] * a[3];
  const double det = a[0] * c[0] + a[1] * c[3] + a[2] * c[6];
  return {c, det};
}

std::optional<ColorMode> mode_from_byte(std::uint8_t b) {
  if (b > 3) return std::nullopt;
  return static_cast<ColorMode>(b);
}

std::optional<WorkingSpace> space_from_byte(std::uint8_t b) {
  if (b >= SPACE_COUNT) return std::nullopt;
  return static_cast<WorkingSpace>(b);
}

ColorMode mode_or_rgb(std::uint8_t b) {
  return mode_from_byte(b).value_or(ColorMode::Rgb);
}

WorkingSpace space_or_srgb(std::uint8_t b) {
  return space_from_byte(b).value_or(WorkingSpace::Srgb);
}

// ---- Mat3 --------------------------------------------------------------------------------

Mat3 Mat3::identity() {
  return Mat3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

std::optional<Mat3> Mat3::inverse(const Mat3& a) {
  Mat3d d{};
  for (std::size_t i = 0; i < 9; ++i) d[i] = a.m[i];
  const auto [adj, det] = adjugate(d);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  Mat3 r;
  for (std::size_t i = 0; i < 9; ++i) {
    r.m[i] = static_cast<float>(adj[i] / det);
    if (!std::isfinite(r.m[i])) return std::nullopt;
  }
  return r;
}

Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      r.m[3 * i + j] =
          a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
  return r;
}

// ---- Tables ------------------------------------------------------------------------------

const SpaceInfo& space_info(WorkingSpace s) {
  static std::array<Lazy<SpaceInfo>, SPACE_COUNT> slots;
  return slots[index_of(s)].get(
      [s] { return std::make_unique<const SpaceInfo>(build_space_info(s)); });
}

const OklabBasis& oklab_basis(WorkingSpace s) {
  static std::array<Lazy<OklabBasis>, SPACE_COUNT> slots;
  return slots[index_of(s)].get(
      [s] { return std::make_unique<const OklabBasis>(build_oklab_basis(s)); });
}

Mat3 space_matrix(WorkingSpace a, WorkingSpace b) {
  return space_info(b).from_xyz * space_info(a).to_xyz;
}

Rgb to_linear_rgb(const Rgb& rgb, WorkingSpace s) {
  return decode_rgb(rgb, space_info(s).curve());
}
Rgb from_linear_rgb(const Rgb& lin, WorkingSpace s) {
  return encode_rgb(lin, space_info(s).curve());
}

Rgb rgb_to_xyz(const Rgb& rgb, WorkingSpace space) {
  const SpaceInfo& info = space_info(space);
  return info.to_xyz.apply(decode_rgb(rgb, info.curve()));
}

Rgb srgb_to_space(const Rgb& rgb, WorkingSpace space) {
  if (space == WorkingSpace::Srgb) return rgb;
  const SpaceInfo& info = space_info(space);
  const Rgb enc =
      encode_rgb(info.from_xyz.apply(rgb_to_xyz(rgb, WorkingSpace::Srgb)), info.curve());
  return {clamp01(enc[0]), clamp01(enc[1]), clamp01(enc[2])};
}

const std::array<float, SRGB_ENCODE_LEN>& srgb_encode_table() {
  static Lazy<std::array<float, SRGB_ENCODE_LEN>> slot;
  return slot.get([] {
    auto t = std::make_unique<std::array<float, SRGB_ENCODE_LEN>>();
    const mode::Curve srgb{mode::CurveKind::Srgb, 0.0f};
    for (std::size_t i = 0; i + 1 < SRGB_ENCODE_LEN; ++i)
      (*t)[i] = srgb.encode(static_cast<float>(i) / 4096.0f);
    (*t)[SRGB_ENCODE_LEN - 1] = std::nextafter(1.0f, 0.0f);
    return std::unique_ptr<const std::array<float, SRGB_ENCODE_LEN>>(std::move(t));
  });
}

// ---- Oklab and the gamut fit -------------------------------------------------------------

namespace {

// Eight colours' steps of the fit side by side (see search8 and firsts8 below).
constexpr int SEARCH_LANES = 8;
using Lanes8 = float __attribute__((vector_size(4 * SEARCH_LANES)));
using Mask8 = std::int32_t __attribute__((vector_size(4 * SEARCH_LANES)));
using Doubles8 = double __attribute__((vector_size(8 * SEARCH_LANES)));

template <class F>
struct LaneTypes {
  using Int = std::int32_t;
  using Double = double;
};
template <>
struct LaneTypes<Lanes8> {
  using Int = Mask8;
  using Double = Doubles8;
};

// The real cube root of x (each of its lanes), correctly rounded: the same bits as the double
// precision root rounded to float for every float (checked over all of them), where the C
// library's single-precision root is a unit in the last place off for one value in ten. Written
// in operations that run alike on one float and in vector lanes, so that a row's colours taken
// eight at a time give the bits one colour alone gives. A guess from the bits (the exponent
// divided by 3), one Halley step in single precision and one in double; far from 1 the value is
// scaled by 2^-90 or 2^90 first, so that the guess's cube stays a normal number. By reference:
// vector values passed by value would change with the processor's vector width.
template <class F>
[[gnu::always_inline]] inline void cube_root_into(const F& x, F& out) {
  using Int = typename LaneTypes<F>::Int;
  using Double = typename LaneTypes<F>::Double;
  constexpr bool lanes = !std::is_same_v<F, float>;
  const F a = __builtin_bit_cast(F, __builtin_bit_cast(Int, x) & 0x7fffffff);
  const auto big = a > 1.0e30f, tiny = a < 1.0e-30f;
  const F s = big ? a * 0x1p-90f : (tiny ? a * 0x1p90f : a);
  F bits, y;
  Int guess;
  if constexpr (lanes) {
    bits = __builtin_convertvector(__builtin_bit_cast(Int, s), F);
    guess = __builtin_convertvector(bits * (1.0f / 3.0f), Int);
  } else {
    bits = static_cast<float>(__builtin_bit_cast(Int, s));
    guess = static_cast<Int>(bits * (1.0f / 3.0f));
  }
  y = __builtin_bit_cast(F, guess + 0x2a5137a0);
  const F y3 = y * y * y;
  y = y * ((y3 + 2.0f * s) / (2.0f * y3 + s));
  Double yd, sd;
  if constexpr (lanes) {
    yd = __builtin_convertvector(y, Double);
    sd = __builtin_convertvector(s, Double);
  } else {
    yd = y;
    sd = s;
  }
  const Double yd3 = yd * yd * yd;
  const Double rd = yd * ((yd3 + 2.0 * sd) / (2.0 * yd3 + sd));
  F r;
  if constexpr (lanes)
    r = __builtin_convertvector(rd, F);
  else
    r = static_cast<float>(rd);
  r = big ? r * 0x1p30f : (tiny ? r * 0x1p-30f : r);
  r = x < 0.0f ? -r : r;
  // Zeros, infinities and NaNs are their own roots.
  out = (a > 0.0f) & (a < INFINITY) ? r : x;
}

}  // namespace

float cube_root(float x) {
  float r;
  cube_root_into(x, r);
  return r;
}

Rgb oklab_from_lms(const Rgb& lms) {
  const Mat3 m2{OKLAB_M2};
  return m2.apply({cube_root(lms[0]), cube_root(lms[1]), cube_root(lms[2])});
}

Rgb lms_from_oklab(const Rgb& lab) {
  const Mat3 m2_inv{OKLAB_M2_INV};
  const Rgb p = m2_inv.apply(lab);
  return {p[0] * p[0] * p[0], p[1] * p[1] * p[1], p[2] * p[2] * p[2]};
}

namespace {

bool inside_target(const GamutFit& fit, float L, float a, float b, float k) {
  const Rgb c = fit.from_lms.apply(lms_from_oklab({L, k * a, k * b}));
  constexpr float lo = -GAMUT_INSIDE_TOL, hi = 1.0f + GAMUT_INSIDE_TOL;
  return c[0] >= lo && c[0] <= hi && c[1] >= lo && c[1] <= hi && c[2] >= lo && c[2] <= hi;
}

Rgb clamp_rgb01(const Rgb& c) {
  return {clamp01(c[0]), clamp01(c[1]), clamp01(c[2])};
}

}  // namespace

namespace {

constexpr float GAMUT_FAR = 1.0f / std::min(GAMUT_THRESHOLD, 0.5f);

// The Oklab colour a search starts from, with its lightness capped; none where the colour has
// no positive lightness, a limit of 0 where it has no chroma to search along.
enum class Start : std::uint8_t { None, Neutral, Search };
Start start_at(const Rgb& lab, GamutLimit& g) {
  g = {0.0f, lab[0], lab[1], lab[2]};
  if (!(g.L > 0.0f)) return Start::None;
  g.L = std::min(g.L, GAMUT_L_CAP);
  if (std::sqrt(g.a * g.a + g.b * g.b) < GAMUT_CHROMA_FLOOR) return Start::Neutral;
  return Start::Search;
}
Start search_start(const GamutFit& fit, const Rgb& c, GamutLimit& g) {
  return start_at(oklab_from_lms(fit.to_lms.apply(c)), g);
}

}  // namespace

std::optional<GamutLimit> oklab_gamut_limit(const GamutFit& fit, const Rgb& c) {
  GamutLimit g;
  const Start start = search_start(fit, c, g);
  if (start == Start::None) return std::nullopt;
  if (start == Start::Neutral) return g;
  const float L = g.L, a = g.a, b = g.b;
  float lo = 0.0f, hi = 1.0f;
  if (inside_target(fit, L, a, b, 1.0f)) {
    if (inside_target(fit, L, a, b, GAMUT_FAR)) return GamutLimit{1.0f / GAMUT_FAR, L, a, b};
    lo = 1.0f;
    hi = GAMUT_FAR;
  }
  for (int i = 0; i < GAMUT_STEPS; ++i) {
    const float mid = (lo + hi) / 2.0f;
    if (inside_target(fit, L, a, b, mid))
      lo = mid;
    else
      hi = mid;
  }
  return GamutLimit{1.0f / std::max(lo, 1e-6f), L, a, b};
}

namespace {

// Eight searches side by side: each lane takes oklab_gamut_limit's operations in its order (the
// products and sums of the matrices as Mat3::apply groups them, no contraction), so the same
// bits; lanes differ only in where their bisection starts. By reference, with the answer in
// `in`: eight-lane values passed by value would change with the processor's vector width.
[[gnu::always_inline]] inline void inside_target8(const GamutFit& fit, const Lanes8& L,
                                                  const Lanes8& a, const Lanes8& b, const Lanes8& k,
                                                  Mask8& in) {
  constexpr std::array<float, 9> n = OKLAB_M2_INV;
  const Lanes8 ka = k * a, kb = k * b;
  const Lanes8 p0 = n[0] * L + n[1] * ka + n[2] * kb;
  const Lanes8 p1 = n[3] * L + n[4] * ka + n[5] * kb;
  const Lanes8 p2 = n[6] * L + n[7] * ka + n[8] * kb;
  const Lanes8 q0 = p0 * p0 * p0, q1 = p1 * p1 * p1, q2 = p2 * p2 * p2;
  const auto& m = fit.from_lms.m;
  const Lanes8 c0 = m[0] * q0 + m[1] * q1 + m[2] * q2;
  const Lanes8 c1 = m[3] * q0 + m[4] * q1 + m[5] * q2;
  const Lanes8 c2 = m[6] * q0 + m[7] * q1 + m[8] * q2;
  constexpr float lo = -GAMUT_INSIDE_TOL, hi = 1.0f + GAMUT_INSIDE_TOL;
  in = (c0 >= lo) & (c0 <= hi) & (c1 >= lo) & (c1 <= hi) & (c2 >= lo) & (c2 <= hi);
}

// The distances of up to eight started searches, g[i].d written for each.
[[gnu::always_inline]] inline void search8_body(const GamutFit& fit, GamutLimit* g,
                                                std::size_t count) {
  Lanes8 L, a, b;
  for (int l = 0; l < SEARCH_LANES; ++l) {
    // Lanes past the count search a grey that is inside, and are dropped.
    const bool used = static_cast<std::size_t>(l) < count;
    L[l] = used ? g[l].L : 0.5f;
    a[l] = used ? g[l].a : 0.0f;
    b[l] = used ? g[l].b : 0.0f;
  }
  const Lanes8 zero{}, one = zero + 1.0f, far = zero + GAMUT_FAR;
  Mask8 in1, in_far;
  inside_target8(fit, L, a, b, one, in1);
  inside_target8(fit, L, a, b, far, in_far);
  in_far &= in1;
  Lanes8 lo = in1 ? one : zero, hi = in1 ? far : one;
  for (int i = 0; i < GAMUT_STEPS; ++i) {
    const Lanes8 mid = (lo + hi) / 2.0f;
    Mask8 in;
    inside_target8(fit, L, a, b, mid, in);
    lo = in ? mid : lo;
    hi = in ? hi : mid;
  }
  for (std::size_t l = 0; l < count; ++l)
    g[l].d = in_far[l] ? 1.0f / GAMUT_FAR : 1.0f / std::max(lo[l], 1e-6f);
}

// Where the processor has AVX2 the eight lanes are one register's, else two; the same
// operations either way (no fused multiply-adds), so the same bits.
void search8_narrow(const GamutFit& fit, GamutLimit* g, std::size_t count) {
  search8_body(fit, g, count);
}
[[gnu::target("avx2")]] void search8_wide(const GamutFit& fit, GamutLimit* g, std::size_t count) {
  search8_body(fit, g, count);
}
void search8(const GamutFit& fit, GamutLimit* g, std::size_t count) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    search8_wide(fit, g, count);
  else
    search8_narrow(fit, g, count);
}

}  // namespace

float gamut_scale(float limit) {
  constexpr float t = GAMUT_THRESHOLD, p = GAMUT_POWER;
  const float one_minus_t = 1.0f - t;  // 0.100000024 in single precision
  return (limit - t) / std::pow(std::pow(one_minus_t / (limit - t), -p) - 1.0f, 1.0f / p);
}

GamutFit GamutFit::make(WorkingSpace source, WorkingSpace target) {
  GamutFit fit;
  const OklabBasis& basis = oklab_basis(target);
  fit.to_lms = basis.to_lms;
  fit.from_lms = basis.from_lms;
  fit.luma = space_info(target).to_xyz.row(1);
  const Mat3 m = space_matrix(source, target);
  constexpr std::array<Rgb, 6> tests = {{{0.5f, 0, 0},
                                         {0, 0.5f, 0},
                                         {0, 0, 0.5f},
                                         {0.5f, 0.5f, 0},
                                         {0, 0.5f, 0.5f},
                                         {0.5f, 0, 0.5f}}};
  float reach = 1.0f;
  for (const Rgb& t : tests) {
    if (const auto g = oklab_gamut_limit(fit, m.apply(t))) reach = num::fmax_nan(reach, g->d);
  }
  fit.limit = std::min(GAMUT_LIMIT_MAX, std::max(GAMUT_LIMIT_MIN, reach));
  fit.scale = gamut_scale(fit.limit);
  return fit;
}

namespace {

// A colour the fit leaves as it is but for its negative channels, or turns black; false where it
// needs its Oklab distance.
bool fit_without_search(const GamutFit& fit, Rgb& c) {
  const float y = dot(fit.luma, c);
  if (!(y > 0.0f) || !std::isfinite(y)) {
    c = {0, 0, 0};
    return true;
  }
  const float lo = std::min({c[0], c[1], c[2]});
  const float hi = std::max({c[0], c[1], c[2]});
  if (hi <= 1.0f && (y - lo) / y <= GAMUT_SAFE) {
    c = {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
    return true;
  }
  return false;
}

// fit_without_search and search_start's Oklab colour for eight colours side by side, in their
// operations' order (std::min and std::max of a list keep the first of equals; a NaN never
// replaces a number there), so the same bits: the colours the first test settles are written
// back, black or with their negative channels at 0, and the others are left for a search.
struct Firsts8 {
  Lanes8 r, g, b;  // the colours' channels
  Lanes8 L, A, B;
};
// The colours' lanes from c.
[[gnu::always_inline]] inline void load8(const Rgb* c, Firsts8& f) {
  for (int l = 0; l < SEARCH_LANES; ++l) {
    f.r[l] = c[l][0];
    f.g[l] = c[l][1];
    f.b[l] = c[l][2];
  }
}
// The first test of the colours in f's lanes, written to c (those it leaves as they were); the
// lanes (bit l) whose colours need their Oklab colour.
[[gnu::always_inline]] inline std::uint32_t firsts8(const GamutFit& fit, Rgb* c, Firsts8& f) {
  const Lanes8 &r = f.r, &g = f.g, &b = f.b;
  const auto& w = fit.luma;
  const Lanes8 y = w[0] * r + w[1] * g + w[2] * b;
  Lanes8 lo = g < r ? g : r, hi = r < g ? g : r;
  lo = b < lo ? b : lo;
  hi = hi < b ? b : hi;
  const Mask8 black = ((y > 0.0f) & (y < INFINITY)) == 0;
  const Mask8 done = black | ((hi <= 1.0f) & ((y - lo) / y <= GAMUT_SAFE));
  const Lanes8 zero{};
  const Lanes8 kr = done ? (black ? zero : (r < 0.0f ? zero : r)) : r;
  const Lanes8 kg = done ? (black ? zero : (g < 0.0f ? zero : g)) : g;
  const Lanes8 kb = done ? (black ? zero : (b < 0.0f ? zero : b)) : b;
  std::uint32_t searching = 0;
  for (int l = 0; l < SEARCH_LANES; ++l) {
    c[l] = {kr[l], kg[l], kb[l]};
    searching |= static_cast<std::uint32_t>(done[l] == 0) << l;
  }
  return searching;
}
// The Oklab colours of the channels firsts8 loaded.
[[gnu::always_inline]] inline void oklab8(const GamutFit& fit, Firsts8& f) {
  const Lanes8 &r = f.r, &g = f.g, &b = f.b;
  const auto& m = fit.to_lms.m;
  Lanes8 l0 = m[0] * r + m[1] * g + m[2] * b;
  Lanes8 l1 = m[3] * r + m[4] * g + m[5] * b;
  Lanes8 l2 = m[6] * r + m[7] * g + m[8] * b;
  cube_root_into(l0, l0);
  cube_root_into(l1, l1);
  cube_root_into(l2, l2);
  constexpr std::array<float, 9> n = OKLAB_M2;
  f.L = n[0] * l0 + n[1] * l1 + n[2] * l2;
  f.A = n[3] * l0 + n[4] * l1 + n[5] * l2;
  f.B = n[6] * l0 + n[7] * l1 + n[8] * l2;
}

// The colour brought inside by its distance from neutral.
Rgb fit_by_limit(const GamutFit& fit, const GamutLimit& g, const Rgb& c) {
  if (g.d <= GAMUT_THRESHOLD) return clamp_rgb01(c);
  constexpr float t = GAMUT_THRESHOLD, p = GAMUT_POWER;
  const float x = (g.d - t) / fit.scale;
  const float d2 = t + fit.scale * x / std::pow(1.0f + std::pow(x, p), 1.0f / p);
  const float k = d2 / g.d;
  return clamp_rgb01(fit.from_lms.apply(lms_from_oklab({g.L, k * g.a, k * g.b})));
}

}  // namespace

Rgb GamutFit::apply(const Rgb& c) const {
  Rgb out = c;
  if (fit_without_search(*this, out)) return out;
  const auto g = oklab_gamut_limit(*this, c);
  if (!g) return {0, 0, 0};
  return fit_by_limit(*this, *g, c);
}

namespace {

// apply_many's loop: the colours' first steps eight at a time in vector lanes, then those that
// need a search gathered so that eight search side by side. load(i, f) puts the colours of the
// group at i in f's lanes, tail(i) a colour past the last whole group in colours[i].
template <class Load, class Tail>
[[gnu::always_inline]] inline void apply_many_body(const GamutFit& fit, std::span<Rgb> colours,
                                                   Load&& load, Tail&& tail) {
  struct Pending {
    std::size_t index;
    Rgb colour;
  };
  std::array<Pending, SEARCH_LANES> pending;
  std::array<GamutLimit, SEARCH_LANES> limits;
  std::size_t count = 0;
  const auto flush = [&] {
    search8(fit, limits.data(), count);
    for (std::size_t l = 0; l < count; ++l)
      colours[pending[l].index] = fit_by_limit(fit, limits[l], pending[l].colour);
    count = 0;
  };
  // The colour at i, which needs its Oklab colour `lab`.
  const auto start = [&](std::size_t i, const Rgb& lab) {
    Rgb& c = colours[i];
    GamutLimit g;
    const Start how = start_at(lab, g);
    if (how == Start::None) {
      c = {0, 0, 0};
      return;
    }
    if (how == Start::Neutral) {
      c = fit_by_limit(fit, g, c);
      return;
    }
    pending[count] = {i, c};
    limits[count] = g;
    if (++count == SEARCH_LANES) flush();
  };
  const std::size_t whole = colours.size() / SEARCH_LANES * SEARCH_LANES;
  for (std::size_t i = 0; i < whole; i += SEARCH_LANES) {
    Firsts8 f;
    load(i, f);
    const std::uint32_t searching = firsts8(fit, &colours[i], f);
    if (searching == 0) continue;
    oklab8(fit, f);
    for (int l = 0; l < SEARCH_LANES; ++l)
      if (searching & (1u << l)) start(i + l, {f.L[l], f.A[l], f.B[l]});
  }
  for (std::size_t i = whole; i < colours.size(); ++i) {
    tail(i);
    if (fit_without_search(fit, colours[i])) continue;
    start(i, oklab_from_lms(fit.to_lms.apply(colours[i])));
  }
  if (count > 0) flush();
}

[[gnu::always_inline]] inline void apply_many_of(const GamutFit& fit, std::span<Rgb> colours) {
  apply_many_body(
      fit, colours, [&](std::size_t i, Firsts8& f) { load8(&colours[i], f); }, [](std::size_t) {});
}
// Where the processor has AVX2 the eight lanes are one register's, else two; the same bits.
void apply_many_narrow(const GamutFit& fit, std::span<Rgb> colours) {
  apply_many_of(fit, colours);
}
[[gnu::target("avx2")]] void apply_many_wide(const GamutFit& fit, std::span<Rgb> colours) {
  apply_many_of(fit, colours);
}

}  // namespace

void GamutFit::apply_many(std::span<Rgb> colours) const {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    apply_many_wide(*this, colours);
  else
    apply_many_narrow(*this, colours);
}

std::array<float, GAMUT_BLOCK_LEN> GamutFit::gpu_block() const {
  std::array<float, GAMUT_BLOCK_LEN> b{};
  std::copy(luma.begin(), luma.end(), b.begin() + GAMUT_BLOCK_LUMA);
  b[GAMUT_BLOCK_LIMIT] = limit;
  b[GAMUT_BLOCK_SCALE] = scale;
  std::copy(to_lms.m.begin(), to_lms.m.end(), b.begin() + GAMUT_BLOCK_TO_LMS);
  std::copy(from_lms.m.begin(), from_lms.m.end(), b.begin() + GAMUT_BLOCK_FROM_LMS);
  return b;
}

SpaceConversion SpaceConversion::make(WorkingSpace from, WorkingSpace to) {
  return {GamutFit::make(from, to), space_matrix(from, to), from, to, &display_tables(from).dec,
          space_info(from).curve(), space_info(to).curve()};
}

namespace {

// k.decode(v), from the table where v is a whole 16-bit step i / 65535 (the table holds the
// same function's value there, so the result is the same bits), else computed.
float decode_at(float v, const Table16& table, const mode::Curve& k) {
  if (v >= 0.0f && v <= 1.0f && !std::signbit(v)) {
    const auto i = static_cast<std::uint32_t>(v * 65535.0f + 0.5f);
    if (static_cast<float>(i) / 65535.0f == v) return table[i];
  }
  return k.decode(v);
}

// The pixel's linear RGB of `to` before the gamut fit.
Rgb unfitted(const SpaceConversion& s, const std::array<float, 4>& px) {
  Rgb enc{px[0], px[1], px[2]};
  if (s.decoded)
    enc = {decode_at(px[0], *s.decoded, s.from_curve), decode_at(px[1], *s.decoded, s.from_curve),
           decode_at(px[2], *s.decoded, s.from_curve)};
  else
    enc = decode_rgb(enc, s.from_curve);
  return s.matrix.apply(enc);
}

}  // namespace

Rgb SpaceConversion::linear(const std::array<float, 4>& px) const {
  return fit.apply(unfitted(*this, px));
}

namespace {

// unfitted() of eight pixels side by side from the decode table: each channel's table index and
// the test that the value is that whole step, in decode_at's operations, and the matrix's
// products and sums in Mat3::apply's order, so the same bits. A pixel with a channel off the
// table's steps takes decode_at's computed path alone.
[[gnu::always_inline]] inline void unfitted8(const SpaceConversion& s,
                                             const std::array<float, 4>* px, Firsts8& f) {
  const Table16& table = *s.decoded;
  alignas(32) std::array<std::array<float, SEARCH_LANES>, 3> looked{};
  Mask8 stepped = Mask8{} == 0;
  for (int c = 0; c < 3; ++c) {
    Lanes8 v;
    for (int l = 0; l < SEARCH_LANES; ++l) v[l] = px[l][c];
    const Mask8 inside = (v >= 0.0f) & (v <= 1.0f) & (__builtin_bit_cast(Mask8, v) >= 0);
    const Lanes8 at = inside ? v * 65535.0f + 0.5f : Lanes8{};
    const Mask8 i = __builtin_convertvector(at, Mask8);
    stepped &= inside & (__builtin_convertvector(i, Lanes8) / 65535.0f == v);
    for (int l = 0; l < SEARCH_LANES; ++l) looked[c][l] = table[static_cast<std::uint32_t>(i[l])];
  }
  std::array<Lanes8, 3> enc;
  std::memcpy(enc.data(), looked.data(), sizeof enc);
  const auto& m = s.matrix.m;
  f.r = m[0] * enc[0] + m[1] * enc[1] + m[2] * enc[2];
  f.g = m[3] * enc[0] + m[4] * enc[1] + m[5] * enc[2];
  f.b = m[6] * enc[0] + m[7] * enc[1] + m[8] * enc[2];
  for (int l = 0; l < SEARCH_LANES; ++l)
    if (!stepped[l]) {
      const Rgb u = unfitted(s, px[l]);
      f.r[l] = u[0];
      f.g[l] = u[1];
      f.b[l] = u[2];
    }
}

// The row's colours before the fit, taken by the fit's first steps in the same lanes.
[[gnu::always_inline]] inline void linear_row_of(const SpaceConversion& s,
                                                 std::span<const std::array<float, 4>> px,
                                                 std::span<Rgb> out) {
  apply_many_body(
      s.fit, out, [&](std::size_t i, Firsts8& f) { unfitted8(s, &px[i], f); },
      [&](std::size_t i) { out[i] = unfitted(s, px[i]); });
}
void linear_row_narrow(const SpaceConversion& s, std::span<const std::array<float, 4>> px,
                       std::span<Rgb> out) {
  linear_row_of(s, px, out);
}
[[gnu::target("avx2")]] void linear_row_wide(const SpaceConversion& s,
                                             std::span<const std::array<float, 4>> px,
                                             std::span<Rgb> out) {
  linear_row_of(s, px, out);
}

}  // namespace

void SpaceConversion::linear_row(std::span<const std::array<float, 4>> px,
                                 std::span<Rgb> out) const {
  EDITOR_ASSERT(out.size() == px.size(), "a row's linear colours are one a pixel");
  if (!decoded) {
    for (std::size_t i = 0; i < px.size(); ++i) out[i] = unfitted(*this, px[i]);
    fit.apply_many(out);
    return;
  }
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    linear_row_wide(*this, px, out);
  else
    linear_row_narrow(*this, px, out);
}

void SpaceConversion::apply_row(std::span<std::array<float, 4>> px, std::span<Rgb> linear) const {
  linear_row(px, linear);
  for (std::size_t i = 0; i < px.size(); ++i) {
    const Rgb out = encode_rgb(linear[i], to_curve);
    px[i] = {out[0], out[1], out[2], px[i][3]};
  }
}

std::array<float, 4> SpaceConversion::apply(const std::array<float, 4>& px) const {
  const Rgb out = encode_rgb(linear(px), to_curve);
  return {out[0], out[1], out[2], px[3]};
}

std::vector<std::pair<float, float>> to_oklch_many(std::span<const Rgb> colours, const Mat3& m) {
  std::vector<std::pair<float, float>> out(colours.size());
  job::parallel_ranges(colours.size(), 1024, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Rgb& c = colours[i];
      const Rgb lab = oklab_from_lms(
          m.apply({std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)}));
      const float chroma = std::hypot(lab[1], lab[2]);
      float hue = std::fmod(std::atan2(lab[2], lab[1]) * 57.29578f, 360.0f);
      if (hue < 0.0f) hue += 360.0f;
      out[i] = {chroma / std::max(lab[0], 0.001f), hue};
    }
  });
  return out;
}

// ---- Display conversion ------------------------------------------------------------------

const DisplayTable& display_tables(WorkingSpace s) {
  static std::array<Lazy<DisplayTable>, SPACE_COUNT> slots;
  return slots[index_of(s)].get([s] {
    auto t = std::make_unique<DisplayTable>();
    const mode::Curve k = space_info(s).curve();
    for (std::size_t i = 0; i + 1 < TABLE16_LEN; ++i)
      t->dec[i] = k.decode(static_cast<float>(i) / 65535.0f);
    t->dec[TABLE16_LEN - 1] = 1.0f;
    t->to_srgb = space_matrix(s, WorkingSpace::Srgb);
    t->fit = GamutFit::make(s, WorkingSpace::Srgb);
    return std::unique_ptr<const DisplayTable>(std::move(t));
  });
}

const Table16& encode_table() {
  static Lazy<Table16> slot;
  return slot.get([] {
    auto t = std::make_unique<Table16>();
    const mode::Curve srgb{mode::CurveKind::Srgb, 0.0f};
    for (std::size_t i = 0; i + 1 < TABLE16_LEN; ++i)
      (*t)[i] = 255.0f * srgb.encode(static_cast<float>(i) / 65535.0f);
    (*t)[TABLE16_LEN - 1] = std::nextafter(255.0f, 0.0f);
    return std::unique_ptr<const Table16>(std::move(t));
  });
}

}  // namespace color

// ---- Transfer curves and mode conversions ------------------------------------------------

namespace mode {

float Curve::decode(float v) const {
  const float a = std::fabs(v);
  float r;
  if (kind == CurveKind::Srgb)
    r = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  else
    r = std::pow(a, gamma);
  return std::copysign(r, v);
}

float Curve::encode(float v) const {
  const float a = std::fabs(v);
  float r;
  if (kind == CurveKind::Srgb)
    r = a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 0.41666666f) - 0.055f;
  else
    r = std::pow(a, 1.0f / gamma);
  return std::copysign(r, v);
}

color::Rgb to_rgb(const color::Rgb& value, color::ColorMode m, color::WorkingSpace space) {
  using color::clamp01;
  color::Rgb rgb = value;
  switch (m) {
    case color::ColorMode::Gray: {
      const float yl = std::pow(clamp01(value[0]), color::GRAY_GAMMA);
      const float e = color::space_info(space).curve().encode(yl);
      rgb = {e, e, e};
      break;
    }
    case color::ColorMode::Lab: {
      const float L = 100.0f * value[0];
      const float a = 255.0f * value[1] - 128.0f;
      const float b = 255.0f * value[2] - 128.0f;
      const float fy = (L + 16.0f) / 116.0f;
      const float fx = fy + a / 500.0f;
      const float fz = fy - b / 200.0f;
      const color::Rgb xyz = {color::LAB_WHITE_X * color::lab_g(fx), color::lab_g(fy),
                              color::LAB_WHITE_Z * color::lab_g(fz)};
      const color::SpaceInfo& info = color::space_info(space);
      rgb = color::encode_rgb(info.from_xyz.apply(xyz), info.curve());
      break;
    }
    case color::ColorMode::Rgb:
    case color::ColorMode::Cmyk:
      break;
  }
  return {clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])};
}

color::Rgb from_rgb(const color::Rgb& rgb, color::ColorMode m, color::WorkingSpace space) {
  using color::clamp01;
  switch (m) {
    case color::ColorMode::Gray: {
      const float y = clamp01(color::rgb_to_xyz(rgb, space)[1]);
      const float g = std::pow(y, color::GRAY_INV_GAMMA);
      return {g, g, g};
    }
    case color::ColorMode::Lab: {
      const color::Rgb xyz = color::rgb_to_xyz(rgb, space);
      const float fx = color::lab_f(xyz[0] / color::LAB_WHITE_X);
      const float fy = color::lab_f(xyz[1]);
      const float fz = color::lab_f(xyz[2] / color::LAB_WHITE_Z);
      const float L = 116.0f * fy - 16.0f;
      const float a = 500.0f * (fx - fy);
      const float b = 200.0f * (fy - fz);
      return {clamp01(L / 100.0f), clamp01((a + 128.0f) / 255.0f), clamp01((b + 128.0f) / 255.0f)};
    }
    case color::ColorMode::Rgb:
    case color::ColorMode::Cmyk:
      break;
  }
  return rgb;
}

std::array<float, GPU_BLOCK_LEN> gpu_block(color::ColorMode m, color::WorkingSpace space) {
  const color::SpaceInfo& info = color::space_info(space);
  std::array<float, GPU_BLOCK_LEN> b{};
  b[0] = static_cast<float>(static_cast<std::uint8_t>(m));
  b[1] = info.curve_kind == CurveKind::Power ? info.gamma : 0.0f;
  std::copy(info.to_xyz.m.begin(), info.to_xyz.m.end(), b.begin() + 2);
  std::copy(info.from_xyz.m.begin(), info.from_xyz.m.end(), b.begin() + 11);
  return b;
}

}  // namespace mode

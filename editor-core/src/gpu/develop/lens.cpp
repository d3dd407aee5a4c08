/*
 * Corrects lens distortion, colour fringes and vignetting by reading each output pixel from a
 * displaced place in the source. lens_setup turns the profile, the sliders and the fitted fringe
 * curves into one parameter block and four tables; lens_pass sends them to the kernel, and
 * lens_pixel does the arithmetic on the CPU. lens_stage skips neutral settings, looks for a kept
 * result and otherwise records the pass, while lens_key works out the matching key without any GPU
 * work. lens_margin measures the displacement by sending test pictures through lens_map, and
 * shares a small locked cache with lens_needed.
 */
#include "gpu/develop/lens.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <list>
#include <mutex>

#include <fmt/format.h>

#include "gpu/develop/warp_params.hpp"
#include "gpu/release.hpp"
#include "hash.hpp"
#include "hooks.hpp"

namespace gpu::develop {

// The twin indexes the parameters by LensPrmIndex; the kernel reads them by name.
static_assert(sizeof(LensPrm) == LENS_PRM * sizeof(float));
static_assert(offsetof(LensPrm, width) == LP_WIDTH * sizeof(float));
static_assert(offsetof(LensPrm, fill) == LP_FILL * sizeof(float));
static_assert(offsetof(LensPrm, profile) == LP_PROFILE * sizeof(float));
static_assert(offsetof(LensPrm, n) == LP_N * sizeof(float));
static_assert(offsetof(LensPrm, blue_manual) == LP_BLUE_MANUAL * sizeof(float));
static_assert(offsetof(LensPrm, row0) == LP_ROW0 * sizeof(float));

namespace {

constexpr std::uint64_t MAP_BATCH_BUDGET = 8'388'608;
// The bisection of the fill factor: 40 halvings of [0.5, 2] reach float precision.
constexpr int FILL_STEPS = 40;
constexpr double FILL_MIN = 0.5, FILL_MAX = 2.0;
// 32 points on each of four edges, plus four end points: 132 in all.
constexpr std::size_t BORDER_STEPS = 32;
// Tables reach 5 % past the farthest radius any pixel can read, so rounding never clamps.
constexpr double TABLE_HEADROOM = 1.05;

bool is_identity(const ca::CaFit& f) {
  return f == ca::CaFit{};
}

float fit_scale(const std::array<float, 3>& c, float rho) {
  return c[0] + c[1] * rho + c[2] * rho * rho;
}

}  // namespace

// A slider of 50 gives 1.0015 and -100 gives 0.997; values past either end stop there, and a NaN
// comes out as NaN.
float manual_scale(float value) {
  const float m = std::max(value, -100.0f);
  return m > 100.0f ? 1.003f : m * 0.003f / 100.0f + 1.0f;
}

// [SECTION] the tables and parameters

double model_ratio(const lensprofile::DistModel& m, double r) {
  // At r = 0 the quotients below would give 0 instead of their limit 1.
  if (r < 1e-9) return 1.0;
  if (const auto* p = std::get_if<lensprofile::Poly3>(&m)) {
    // Dividing by e keeps the scale at the centre at 1. With k1 = 0.1 and r = 0.9, e is 0.9 and u
    // is 1, so the ratio is 1 / 0.9, about 1.111.
    const double e = 1.0 - p->k1;
    const double u = r / e;
    return u * (p->k1 * u * u + e) / std::max(r, 1e-12);
  }
  if (const auto* p = std::get_if<lensprofile::Poly5>(&m)) {
    const double r2 = r * r;
    return 1.0 + p->k1 * r2 + p->k2 * r2 * r2;
  }
  const auto& p = std::get<lensprofile::PtLens>(m);
  const double e = 1.0 - p.a - p.b - p.c;
  const double u = r / e;
  return (p.a * u * u * u + p.b * u * u + p.c * u + e) * u / std::max(r, 1e-12);
}

std::vector<std::array<double, 2>> border_points(double hx, double hy) {
  std::vector<std::array<double, 2>> pts;
  pts.reserve(4 * BORDER_STEPS + 4);
  // t stops one step short of 1, so each edge lacks its far end; the four pushes after the loop
  // add these ends, and (hx, hy) comes twice because two edges finish there.
  for (std::size_t j = 0; j < BORDER_STEPS; ++j) {
    const double t = static_cast<double>(j) / static_cast<double>(BORDER_STEPS);
    pts.push_back({2 * hx * t - hx, -hy});
    pts.push_back({2 * hx * t - hx, hy});
    pts.push_back({-hx, 2 * hy * t - hy});
    pts.push_back({hx, 2 * hy * t - hy});
  }
  pts.push_back({hx, -hy});
  pts.push_back({hx, hy});
  pts.push_back({-hx, hy});
  pts.push_back({hx, hy});
  return pts;
}

bool border_inside(std::span<const std::array<double, 2>> points,
                   const lensprofile::Profile& profile, const lensprofile::Amounts& amounts,
                   double fill, double hx, double hy) {
  const double amount = amounts.distortion;
  for (const auto& [x, y] : points) {
    const double xs = x / fill, ys = y / fill;
    const double r = std::hypot(xs * profile.mm_per_px, ys * profile.mm_per_px) / profile.hugin_mm;
    const double t = profile.dist ? model_ratio(*profile.dist, r) : 1.0;
    // The amount blends between no correction and the full ratio: 1.1 at amount 0.5 gives 1.05.
    const double h = (t - 1.0) * amount + 1.0;
    // Half a pixel of slack absorbs rounding at the edge, and the negated test makes a NaN count
    // as outside. With hx = 100, a point that lands on 102 fails.
    if (!(std::abs(xs * h) <= hx + 0.5 && std::abs(ys * h) <= hy + 0.5)) return false;
  }
  return true;
}

LensSetup lens_setup(const LensFrame& frame, const lensprofile::LensCorrection& lens, float d,
                     std::array<float, 2> manual, const ca::CaFit& fit) {
  LensSetup s;
  auto& p = s.prm;
  const double W = static_cast<double>(frame.whole_width);
  const double H = static_cast<double>(frame.whole_height);
  // Half the diagonal of the whole photo, so that squared radii divided by its square reach 1 at
  // the corners.
  const double norm = std::sqrt(W * W + H * H) / 2.0;
  const float k = -0.15f * d;
  // For a positive k this pulls the corner back to scale 1: d = -1 gives k = 0.15, and 1.15 / 1.15
  // = 1. A negative k already samples inward and needs no fit.
  const float fit_k = 1.0f / (std::max(k, 0.0f) + 1.0f);
  // The kernel works in the source's pixels: the output's row y is the source's row y + row0.
  const std::uint64_t source_top = frame.top - std::min(frame.above, frame.top);
  p[LP_WIDTH] = static_cast<float>(frame.width);
  p[LP_HEIGHT] = static_cast<float>(frame.source_height ? frame.source_height : frame.height);
  p[LP_CX] = static_cast<float>(W / 2.0 - static_cast<double>(frame.left));
  p[LP_CY] = static_cast<float>(H / 2.0 - static_cast<double>(source_top));
  // top = 100 with above = 30 gives row 30; above is capped at top, so the difference cannot wrap
  // below 0.
  p[LP_ROW0] = static_cast<float>(frame.top - source_top);
  p[LP_NORM] = static_cast<float>(norm);
  p[LP_K] = k;
  p[LP_FIT] = fit_k;
  p[LP_RED_MANUAL] = manual[0];
  p[LP_BLUE_MANUAL] = manual[1];
  p[LP_RED_C0] = fit.red[0];
  p[LP_RED_C1] = fit.red[1];
  p[LP_RED_C2] = fit.red[2];
  p[LP_BLUE_C0] = fit.blue[0];
  p[LP_BLUE_C1] = fit.blue[1];
  p[LP_BLUE_C2] = fit.blue[2];
  p[LP_N] = static_cast<float>(LENS_TABLE);
  // All four tables start at 1, so without a profile the early return below leaves neutral tables
  // while the sliders and the fit still apply.
  s.tab.assign(4 * LENS_TABLE, 1.0f);
  p[LP_FILL] = 1.0f;
  p[LP_PROFILE] = 0.0f;
  p[LP_PX_TO_R] = 0.0f;
  p[LP_R_MAX] = 1.0f;
  p[LP_RG_MAX] = 1.0f;
  if (!lens.profile) return s;

  const lensprofile::Profile& prof = *lens.profile;
  const lensprofile::Amounts& amt = lens.amounts;
  const double hx = W / 2.0, hy = H / 2.0;

  // The smallest magnification that keeps the corrected image's border inside the photo, so
  // that no empty corners show.
  double fill = 1.0;
  if (prof.dist && amt.distortion != 0.0f && !prof.fisheye) {
    const auto pts = border_points(hx, hy);
    if (!border_inside(pts, prof, amt, FILL_MAX, hx, hy)) {
      fill = FILL_MAX;
    } else {
      // hi has passed the border test throughout and lo is the side that failed or was not tried,
      // so hi is the answer. This relies on a larger fill staying inside once a smaller one does;
      // the first probe is 1.25.
      double lo = FILL_MIN, hi = FILL_MAX;
      for (int i = 0; i < FILL_STEPS; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (border_inside(pts, prof, amt, mid, hx, hy))
          hi = mid;
        else
          lo = mid;
      }
      fill = hi;
    }
  }
  const float fill_f = static_cast<float>(fill);
  const double px_to_r = prof.mm_per_px / prof.hugin_mm;

  // Largest fringe scale found at 17 radii from centre to corner; it starts at 1 for the green
  // channel.
  float max_ca = 1.0f;
  for (int i = 0; i <= 16; ++i) {
    const float q = static_cast<float>(i) / 16.0f;
    const float rho = q * q;
    max_ca = std::max({max_ca, fit_scale(fit.red, rho), fit_scale(fit.blue, rho)});
  }
  // Bounds how far, in half diagonals, a corner pixel may read before the profile is applied: d =
  // 1 alone gives 1.15.
  const float reach =
      std::max({1.0f, manual[0], manual[1]}) * (std::abs(k) + 1.0f) * fit_k * max_ca;
  // The radius of the last entry of table 0. It uses the rounded fill, as the kernel does, and the
  // tiny addend keeps it above 0 for the division in the look-up.
  const double r_max =
      static_cast<double>(reach) * norm / static_cast<double>(fill_f) * px_to_r * TABLE_HEADROOM +
      1e-6;

  const std::size_t n = LENS_TABLE;
  float* kd = s.tab.data();
  // The other tables are indexed by the radius after distortion, so its maximum is collected here;
  // the curve need not rise steadily, so the last entry may not hold it.
  double rg_far = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = static_cast<double>(i) * r_max / static_cast<double>(n - 1);
    double v = 1.0;
    if (prof.dist && r >= 1e-9)
      v = (model_ratio(*prof.dist, r) - 1.0) * static_cast<double>(amt.distortion) + 1.0;
    kd[i] = static_cast<float>(v);
    rg_far = std::max(rg_far, r * v);
  }
  const double rg_max = rg_far * TABLE_HEADROOM + 1e-6;

  float* kr = s.tab.data() + n;
  float* kb = s.tab.data() + 2 * n;
  float* gain = s.tab.data() + 3 * n;
  const bool vignetting = prof.vig && amt.vignetting != 0.0f;
  for (std::size_t j = 0; j < n; ++j) {
    const double rho = static_cast<double>(j) * rg_max / static_cast<double>(n - 1);
    double sr = 1.0, sb = 1.0;
    if (prof.tca) {
      if (const auto* l = std::get_if<lensprofile::TcaLinear>(&*prof.tca)) {
        sr = l->kr;
        sb = l->kb;
      } else {
        const auto& q = std::get<lensprofile::TcaPoly3>(*prof.tca);
        sr = q.br * rho * rho + q.cr * rho + q.vr;
        sb = q.bb * rho * rho + q.cb * rho + q.vb;
      }
    }
    const double ca_amount = amt.ca;
    kr[j] = static_cast<float>((sr - 1.0) * ca_amount + 1.0);
    kb[j] = static_cast<float>((sb - 1.0) * ca_amount + 1.0);
    if (vignetting) {
      // The vignetting curve has its own unit radius, so rho is converted by way of millimetres
      // before it is squared.
      const double x0 = rho * prof.hugin_mm / prof.vig_mm;
      const double x = x0 * x0;
      const auto& [k1, k2, k3] = *prof.vig;
      // The clamp keeps the falloff invertible: at amount 1 the gain stays between 0.5 and 20.
      const double v = std::clamp(1.0 + k1 * x + k2 * x * x + k3 * x * x * x, 0.05, 2.0);
      // A partial amount is an exponent: v = 0.64 at 0.5 gives a gain of 1 / 0.8 = 1.25.
      gain[j] = static_cast<float>(
          amt.vignetting == 1.0f ? 1.0 / v : std::pow(v, -static_cast<double>(amt.vignetting)));
    }
  }
  p[LP_FILL] = fill_f;
  p[LP_PROFILE] = 1.0f;
  p[LP_PX_TO_R] = static_cast<float>(px_to_r);
  p[LP_R_MAX] = static_cast<float>(r_max);
  p[LP_RG_MAX] = static_cast<float>(rg_max);
  return s;
}

// [SECTION] the kernel's arithmetic on the CPU

namespace {

using V2 = std::array<float, 2>;

struct LensKernel {
  const LensSetup& s;
  std::span<const Rgb> frame;

  float prm(LensPrmIndex i) const { return s.prm[i]; }

  // Table `which` at v over vmax, linearly between entries; NaN reads entry 0.
  float table(int which, float v, float vmax) const {
    const int n = static_cast<int>(prm(LP_N));
    const float f = v / vmax * static_cast<float>(n - 1);
    float g = f > 0.0f ? f : 0.0f;
    g = std::min(g, static_cast<float>(n - 1));
    // Stopping at n - 2 keeps entry i + 1 in the table; at the far end t becomes 1 and the last
    // entry is read.
    const int i = std::min(static_cast<int>(std::floor(g)), n - 2);
    const float t = g - static_cast<float>(i);
    const float a = s.tab[static_cast<std::size_t>(which * n + i)];
    const float b = s.tab[static_cast<std::size_t>(which * n + i + 1)];
    return a + (b - a) * t;
  }

  struct Source {
    std::array<V2, 3> at;  // per channel, relative to the centre
    float gain = 1.0f;
  };

  // Distortion comes first; the fringe scales and the gain are then looked up at the distorted
  // radius rg, the radius their tables were built over. Green follows distortion alone and serves
  // as the reference.
  Source source(V2 p) const {
    const float r = std::sqrt(p[0] * p[0] + p[1] * p[1]) * prm(LP_PX_TO_R);
    const float kd = table(0, r, prm(LP_R_MAX));
    const V2 g{p[0] * kd, p[1] * kd};
    const float rg = r * kd;
    const float kr = table(1, rg, prm(LP_RG_MAX));
    const float kb = table(2, rg, prm(LP_RG_MAX));
    return {{V2{g[0] * kr, g[1] * kr}, g, V2{g[0] * kb, g[1] * kb}}, table(3, rg, prm(LP_RG_MAX))};
  }

  Rgb texel(int x, int y) const {
    return frame[static_cast<std::size_t>(y) * static_cast<std::size_t>(prm(LP_WIDTH)) +
                 static_cast<std::size_t>(x)];
  }

  static std::array<float, 4> weights(float t) {
    // The weights sum to 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625, 0.5625, 0.5625,
    // -0.0625.
    const float t2 = t * t, t3 = t2 * t;
    return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1.0f,
            -1.5f * t3 + 2.0f * t2 + 0.5f * t, 0.5f * t3 - 0.5f * t2};
  }

  // Catmull-Rom over the 4 x 4 texels around the point, indices clamped into the frame.
  Rgb sample(V2 q) const {
    const float w = prm(LP_WIDTH), h = prm(LP_HEIGHT);
    // A NaN has to be replaced here, because clamp would let it through and its conversion to int
    // is undefined.
    const float px = std::isnan(q[0]) ? 0.0f : std::clamp(q[0], 0.0f, w - 1.0f);
    const float py = std::isnan(q[1]) ? 0.0f : std::clamp(q[1], 0.0f, h - 1.0f);
    const float fx = std::floor(px), fy = std::floor(py);
    const auto wx = weights(px - fx), wy = weights(py - fy);
    const int bx = static_cast<int>(fx), by = static_cast<int>(fy);
    const int wi = static_cast<int>(w), hi = static_cast<int>(h);
    Rgb acc{0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 4; ++j) {
      const int yy = std::clamp(by - 1 + j, 0, hi - 1);
      Rgb row{0.0f, 0.0f, 0.0f};
      for (int i = 0; i < 4; ++i) {
        const Rgb t = texel(std::clamp(bx - 1 + i, 0, wi - 1), yy);
        for (int c = 0; c < 3; ++c) row[c] += wx[i] * t[c];
      }
      for (int c = 0; c < 3; ++c) acc[c] += wy[j] * row[c];
    }
    // The outer weights can be negative and undershoot beside a bright edge, so negative sums are
    // cut to 0.
    for (float& v : acc) v = std::max(v, 0.0f);
    return acc;
  }

  Rgb pixel(std::uint64_t x, std::uint64_t y) const {
    const float cx = prm(LP_CX), cy = prm(LP_CY), norm = prm(LP_NORM);
    const std::uint64_t sy = y + static_cast<std::uint64_t>(prm(LP_ROW0));
    // Distances are taken from pixel centres, hence the 0.5; it is taken off again when a position
    // becomes a texel index.
    const V2 d{static_cast<float>(x) + 0.5f - cx, static_cast<float>(sy) + 0.5f - cy};
    const float r2 = (d[0] * d[0] + d[1] * d[1]) / (norm * norm);
    const float sc = (1.0f + prm(LP_K) * r2) * prm(LP_FIT);
    const float rho = std::min(r2, 1.5f);
    const std::array<float, 3> A{
        prm(LP_RED_C0) + prm(LP_RED_C1) * rho + prm(LP_RED_C2) * rho * rho, 1.0f,
        prm(LP_BLUE_C0) + prm(LP_BLUE_C1) * rho + prm(LP_BLUE_C2) * rho * rho};
    const std::array<float, 3> M{prm(LP_RED_MANUAL), 1.0f, prm(LP_BLUE_MANUAL)};
    const bool profile = prm(LP_PROFILE) > 0.5f;
    const float fill = prm(LP_FILL);

    std::array<V2, 3> at{};
    std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
    // With both manual scales exactly 1, a single profile look-up serves the three channels and
    // the fit is multiplied on afterwards. Otherwise each channel has a radius of its own, so fit
    // and manual scale go in before a separate look-up.
    if (profile && M[0] == 1.0f && M[2] == 1.0f) {
      const Source src = source(V2{d[0] * sc / fill, d[1] * sc / fill});
      for (int c = 0; c < 3; ++c) {
        at[c] = V2{cx + src.at[c][0] * A[c] - 0.5f, cy + src.at[c][1] * A[c] - 0.5f};
        gain[c] = src.gain;
      }
    } else {
      for (int c = 0; c < 3; ++c) {
        const V2 m{d[0] * sc * A[c] * M[c], d[1] * sc * A[c] * M[c]};
        if (profile) {
          const Source src = source(V2{m[0] / fill, m[1] / fill});
          at[c] = V2{cx + src.at[c][0] - 0.5f, cy + src.at[c][1] - 0.5f};
          gain[c] = src.gain;
        } else {
          at[c] = V2{cx + m[0] - 0.5f, cy + m[1] - 0.5f};
        }
      }
    }
    Rgb out{};
    Rgb last{};
    for (int c = 0; c < 3; ++c) {
      // Channels that read the same place share one sample; the gain is still applied per channel.
      if (c == 0 || at[c] != at[c - 1]) last = sample(at[c]);
      out[c] = last[c] * gain[c];
    }
    return out;
  }
};

}  // namespace

Rgb lens_pixel(const LensSetup& s, std::span<const Rgb> frame, std::uint64_t x, std::uint64_t y) {
  return LensKernel{s, frame}.pixel(x, y);
}

// [SECTION] the pass and the stage

void lens_pass(Batch& batch, BatchTextures& textures, const Texture& input, const Texture& output,
               const lensprofile::LensCorrection& lens, float d, std::array<float, 2> manual,
               const ca::CaFit& fit) {
  GpuContext& c = *textures.context;
  const LensSetup s = lens_setup(LensFrame::of(textures, input), lens, d, manual, fit);
  const auto block = block_from<LensPrm>(s.prm);
  auto prm = params_buffer(c, block);
  auto tab = params_buffer(c, std::span<const float>(s.tab));
  const Binding bindings[] = {read(input), write(output), buffer(prm), buffer(tab)};
  // Rounds up to whole groups of 16: 100 pixels need 7.
  const auto groups = [](std::uint64_t n) { return static_cast<std::uint32_t>((n + 15) / 16); };
  const std::array<std::int32_t, 1> form = {lens_form(block)};
  run(batch, "lens", bindings, groups(textures.frame_width), groups(textures.frame_height), form);
}

namespace {

// The exact opposite of the test in lens_needed, so the two have to change together.
bool changes_nothing(const lensprofile::LensCorrection& lc, const ::develop::Develop& d) {
  return !lc.profile && d.distortion == 0.0f && d.ca_red == 0.0f && d.ca_blue == 0.0f &&
         is_identity(lc.ca);
}

// Covers what lens_pass takes besides the image and its frame. A new parameter of the pass has to
// be added here, or a kept image made with another value would be reused.
std::uint64_t settings_key(std::uint64_t input_key, const lensprofile::LensCorrection& lc, float d,
                           std::array<float, 2> manual) {
  const std::string geometry = lc.profile
                                   ? fmt::format("Some(({}, {}))", lensprofile::text(*lc.profile),
                                                 lensprofile::text(lc.amounts))
                                   : std::string("None");
  const std::string settings = fmt::format("{} {} d={} manual={} {}", geometry,
                                           lensprofile::text(lc.ca), d, manual[0], manual[1]);
  return lensprofile::stage_key(input_key, settings);
}

}  // namespace

std::uint64_t slot_key(std::string_view stage, std::uint64_t source_key) {
  hash::SipHasher13 h(0, 0);
  h.write(stage);
  // 0xFF cannot occur in UTF-8 text, so the stage name ends unambiguously before the number.
  h.write_u8(0xFF);
  h.write_u64(source_key);
  return h.finish();
}

// Must follow lens_stage step by step: the same look-up, input_key returned for neutral settings,
// and the same manual scales.
std::uint64_t lens_key(std::uint64_t input_key, const Shot& shot, const ::develop::Develop& develop,
                       const RawAnalysis& analysis, std::uint64_t whole_width,
                       std::uint64_t whole_height) {
  const auto lc = lensprofile::lookup(shot, develop, analysis, whole_width, whole_height);
  if (changes_nothing(lc, develop)) return input_key;
  return settings_key(input_key, lc, develop.distortion,
                      {manual_scale(develop.ca_red), manual_scale(develop.ca_blue)});
}

KeyedImage lens_stage(Batch& batch, BatchTextures& textures, const Texture& input,
                      std::optional<std::uint64_t> input_key, const CopySource* copy,
                      const Shot& shot, const ::develop::Develop& develop,
                      const RawAnalysis& analysis, bool keep) {
  const std::uint64_t W = textures.whole_width, H = textures.whole_height;
  const auto lc = lensprofile::lookup(shot, develop, analysis, W, H);
  if (changes_nothing(lc, develop)) return {Unchanged{}, input_key};
  const std::array<float, 2> manual{manual_scale(develop.ca_red), manual_scale(develop.ca_blue)};
  const float d = develop.distortion;

  // Fills the input from the copy's texture only once a pass is sure to read it; a copied flag, if
  // given, keeps later calls from repeating the work.
  const auto fill_from_copy = [&] {
    if (!copy || !copy->texture || (copy->copied && *copy->copied)) return;
    if (copy->copied) *copy->copied = true;
    if (input.width == 0 || input.height == 0) return;
    batch.encoder.copy_texture_region(copy->texture->handle(), copy->x, copy->y, input.handle(), 0,
                                      0, input.width, input.height);
  };

  // Without a key a result cannot be recognised later, so the cache is neither searched nor
  // filled.
  if (!input_key) {
    Texture out = textures.frame_texture(Format::Rgba32Float);
    fill_from_copy();
    lens_pass(batch, textures, input, out, lc, d, manual, lc.ca);
    return {Own{std::move(out)}, std::nullopt};
  }
  const std::uint64_t source = textures.source_key.value_or(*input_key);
  const std::uint64_t slot = slot_key("lens", source);
  const std::uint64_t key = settings_key(*input_key, lc, d, manual);
  GpuContext& c = *textures.context;
  {
    // The lock covers the search only. A hit returns before fill_from_copy and so spares the copy
    // as well.
    const std::lock_guard lk(c.kept_mutex);
    for (const KeptEntry& e : c.kept)
      if (e.content_key == key && e.texture) return {Kept{e.texture}, key};
  }
  fill_from_copy();
  Texture out = textures.frame_texture(Format::Rgba32Float);
  if (!keep) {
    lens_pass(batch, textures, input, out, lc, d, manual, lc.ca);
    return {Own{std::move(out)}, key};
  }
  auto holder = std::make_shared<Texture>(std::move(out));
  lens_pass(batch, textures, input, *holder, lc, d, manual, lc.ca);
  gpu::keep(c, key, slot, holder);
  return {Kept{std::move(holder)}, key};
}

// [SECTION] the lens map

std::expected<std::vector<Rgb>, GpuError> lens_map(std::span<const Rgb> pixels, std::uint64_t width,
                                                   std::uint64_t height,
                                                   const lensprofile::LensCorrection& lens, float d,
                                                   std::array<float, 2> manual,
                                                   const ca::CaFit& fit) {
  const std::uint64_t n = width * height;
  // An empty or short buffer comes back unchanged and is no error.
  if (n == 0 || pixels.size() < n) return std::vector<Rgb>(pixels.begin(), pixels.end());
  return guarded<std::vector<Rgb>>(
      [&](ContextRef ctx) -> std::expected<std::vector<Rgb>, GpuError> {
        if (ctx->max_texture_side < std::max(width, height))
          return std::unexpected(GpuError::TooLarge);
        const auto take = [&] {
          auto t = ctx->take_texture(width, height, Format::Rgba32Float);
          return t ? std::move(*t) : new_texture(*ctx->device, width, height, Format::Rgba32Float);
        };
        Texture src = take();
        Texture out = take();
        transfer::upload_rgba(*ctx, src, pixels.first(n));
        Batch batch(ctx);
        batch.sliced = ctx->shared ? 1 : 0;
        batch.budget = MAP_BATCH_BUDGET;
        BatchTextures textures;
        textures.context = ctx;
        textures.frame_width = textures.whole_width = width;
        textures.frame_height = textures.whole_height = height;
        lens_pass(batch, textures, src, out, lens, d, manual, fit);
        batch.submit();
        auto rows = transfer::read_back(*ctx, out, 0, height, 0, width);
        textures.give_back(std::move(src));
        textures.give_back(std::move(out));
        textures.finish();
        return rows;
      });
}

// [SECTION] lens need and margin

namespace {

constexpr std::size_t LENS_CACHE_SIZE = 8;
constexpr float GRID_SIDE = 512.0f;
constexpr std::uint64_t GRID_MIN = 8;

struct LensCache {
  std::mutex mutex;
  std::list<std::pair<std::uint64_t, std::uint64_t>> entries;  // most recent first
};

LensCache& lens_cache() {
  static LensCache c;
  return c;
}

// A hit does not move the entry forward, so the oldest insertion is the first to be dropped.
std::optional<std::uint64_t> cached(std::uint64_t key) {
  auto& c = lens_cache();
  const std::lock_guard lk(c.mutex);
  for (const auto& [k, v] : c.entries)
    if (k == key) return v;
  return std::nullopt;
}

// Trims to 7 entries before adding, so at most 8 are held.
void remember(std::uint64_t key, std::uint64_t value) {
  auto& c = lens_cache();
  const std::lock_guard lk(c.mutex);
  while (c.entries.size() > LENS_CACHE_SIZE - 1) c.entries.pop_back();
  c.entries.emplace_front(key, value);
}

// A new lens setting that changes the result has to join this text, or the cache would answer for
// the wrong settings.
std::string lens_settings_text(const ::develop::Develop& d, const ca::CaFit& fit) {
  return fmt::format("{} {} {} {} {} {} {} {} {} {} {}", d.lens_profile, d.lens_id,
                     d.lens_distortion, d.lens_vignetting, d.lens_ca, d.distortion, d.ca_red,
                     d.ca_blue, d.ca_auto, fmt::join(fit.red, ","), fmt::join(fit.blue, ","));
}

hash::SipHasher13 lens_hasher(const Shot& shot, const ::develop::Develop& d,
                              const RawAnalysis& analysis, std::uint64_t W, std::uint64_t H) {
  hash::SipHasher13 h(0, 0);
  h.write(raw::shot_text(shot));
  h.write_u8(0xFF);
  h.write(lens_settings_text(d, analysis.ca));
  h.write_u8(0xFF);
  h.write_u64(W);
  h.write_u64(H);
  return h;
}

// A 6000 x 4000 photo has k = 0.0853 and becomes 512 x 341; a very thin side is raised to 8.
std::uint64_t round_side(std::uint64_t side, float k) {
  const float v = std::round(static_cast<float>(side) * k);
  const auto n = v > 0.0f ? static_cast<std::uint64_t>(v) : 0;
  return std::max(n, GRID_MIN);
}

}  // namespace

bool lens_needed(const Shot& shot, const ::develop::Develop& develop, const RawAnalysis& analysis,
                 std::uint64_t width, std::uint64_t height) {
  auto h = lens_hasher(shot, develop, analysis, width, height);
  // The extra word keeps this yes-or-no entry apart from the margin stored under the plain hash.
  h.write("has");
  h.write_u8(0xFF);
  const std::uint64_t key = h.finish();
  if (const auto v = cached(key)) return *v != 0;
  const auto lc = lensprofile::lookup(shot, develop, analysis, width, height);
  if (develop.lens_profile && !lc.profile)
    hooks::log(
        fmt::format("lens: no profile for camera \"{}\" and lens \"{}\"", shot.camera, shot.lens));
  const bool needed = develop.distortion != 0.0f || develop.ca_red != 0.0f ||
                      develop.ca_blue != 0.0f || lc.profile.has_value() || !is_identity(lc.ca);
  remember(key, needed ? 1 : 0);
  return needed;
}

std::expected<std::uint64_t, GpuError> lens_margin(const Shot& shot,
                                                   const ::develop::Develop& develop,
                                                   const RawAnalysis& analysis, std::uint64_t width,
                                                   std::uint64_t height) {
  const std::uint64_t key = lens_hasher(shot, develop, analysis, width, height).finish();
  if (const auto v = cached(key)) return *v;
  const std::uint64_t side = std::max(width, height);
  const float k = std::min(GRID_SIDE / static_cast<float>(side), 1.0f);
  const std::uint64_t gw = round_side(width, k), gh = round_side(height, k);
  const auto lc = lensprofile::lookup(shot, develop, analysis, gw, gh);
  const std::array<float, 2> manual{
      1.0f + std::clamp(develop.ca_red, -100.0f, 100.0f) * 0.003f / 100.0f,
      1.0f + std::clamp(develop.ca_blue, -100.0f, 100.0f) * 0.003f / 100.0f};
  const std::size_t n = gw * gh;
  // A white picture yields the gain of each pixel and channel, which is divided out below.
  const auto weights = lens_map(std::vector<Rgb>(n, Rgb{1.0f, 1.0f, 1.0f}), gw, gh, lc,
                                develop.distortion, manual, lc.ca);
  if (!weights) return std::unexpected(weights.error());
  // Each pass sends a picture of its own row (then column) numbers through the lens and reads
  // where every output pixel took its value from.
  float reach = 0.0f;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<Rgb> coords(n);
    for (std::uint64_t y = 0; y < gh; ++y)
      for (std::uint64_t x = 0; x < gw; ++x) {
        const float v = static_cast<float>(pass == 0 ? y : x) + 0.5f;
        coords[y * gw + x] = {v, v, v};
      }
    const auto mapped = lens_map(coords, gw, gh, lc, develop.distortion, manual, lc.ca);
    if (!mapped) return std::unexpected(mapped.error());
    for (std::uint64_t y = 0; y < gh; ++y)
      for (std::uint64_t x = 0; x < gw; ++x) {
        const std::size_t i = y * gw + x;
        const float own = static_cast<float>(pass == 0 ? y : x) + 0.5f;
        for (int c = 0; c < 3; ++c) {
          const float w = (*weights)[i][c];
          // Dividing by a gain near 0 would magnify rounding errors; the negated form also skips a
          // NaN.
          if (!(w > 0.001f)) continue;
          // With a gain of 1.25, a pixel at 100.5 that reads 128.125 came from 102.5 and so moved
          // 2.
          const float moved = std::abs((*mapped)[i][c] / w - own);
          if (moved > reach) reach = moved;
        }
      }
  }
  // One grid pixel is added before scaling up: reach 2 on a 512 grid for a 6000 pixel side gives 3
  // x 6000 / 512 = 35.2, so 36, and 39 with the final 3.
  const double span = (static_cast<double>(reach) + 1.0) * static_cast<double>(side) /
                      static_cast<double>(std::max(gw, gh));
  const double up = std::ceil(span);
  // The constant is the largest double below 2^64. Converting anything greater is undefined, and
  // the - 3 keeps the final sum from wrapping.
  const std::uint64_t margin = up >= 18446744073709549568.0
                                   ? std::numeric_limits<std::uint64_t>::max() - 3
                                   : static_cast<std::uint64_t>(up);
  // Stored only after both passes worked, so an error is not remembered and the next call measures
  // again.
  remember(key, margin + 3);
  return margin + 3;
}

}  // namespace gpu::develop

#include "camcolor/mod.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>

#include "whitebalance.hpp"

namespace camcolor {

namespace {

// Linear sRGB -> XYZ (D65), as the decoder's camera matrix is built against it.
constexpr Mat3 SRGB_TO_XYZ{{0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f, 0.0721750f,
                            0.0193339f, 0.1191920f, 0.9503041f}};
// The same rounded to four decimals: the as-shot white of files without a usable camera colour
// has always been placed with these.
constexpr Mat3 SRGB_TO_XYZ_4{
    {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f}};

constexpr std::array<float, 24> LIGHT_SOURCES = {5503, 4150, 2856, 5503, 0,    0,    0,    0,
                                                 5503, 6504, 7504, 6430, 5050, 4150, 3525, 3000,
                                                 2856, 4874, 6774, 5503, 6504, 7504, 5003, 3200};

bool all_zero(const Mat3& m) {
  return std::all_of(m.m.begin(), m.m.end(), [](float v) { return v == 0.0f; });
}

bool all_finite(const Mat3& m) {
  return std::all_of(m.m.begin(), m.m.end(), [](float v) { return std::isfinite(v); });
}

bool positive_finite(const std::array<float, 3>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x) && x > 0.0f; });
}

Mat3 diag(const std::array<float, 3>& d) {
  return Mat3{{d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]}};
}

Mat3 mix(const Mat3& last, const Mat3& first, float w) {
  Mat3 r;
  for (std::size_t i = 0; i < 9; ++i) r.m[i] = last.m[i] + (first.m[i] - last.m[i]) * w;
  return r;
}

// Rows scaled so that camera white (1, 1, 1) lands on D50; a row summing to about zero is kept.
Mat3 normalise_forward(const Mat3& f) {
  Mat3 r = f;
  for (std::size_t row = 0; row < 3; ++row) {
    const float sum = f.m[3 * row] + f.m[3 * row + 1] + f.m[3 * row + 2];
    const float k = std::fabs(sum) > 0.000001f ? D50_XYZ[row] / sum : 1.0f;
    for (std::size_t c = 0; c < 3; ++c) r.m[3 * row + c] *= k;
  }
  return r;
}

// A float's place in the total order (negative NaN first, positive NaN last).
std::int32_t total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

std::string lower_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string trim(std::string_view s) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::vector<CameraProfile> dng_profiles(const DngProfile& dng) {
  std::vector<CameraProfile> made;
  for (std::size_t i = 0; i < 2; ++i) {
    if (all_zero(dng.color_matrix[i])) continue;
    CameraProfile p;
    p.index = static_cast<std::uint8_t>(i);
    p.temperature = light_source_temperature(dng.illuminant[i]);
    p.calibration = diag(dng.analog_balance) * dng.calibration[i];
    p.color_matrix = p.calibration * dng.color_matrix[i];
    p.has_forward = !all_zero(dng.forward_matrix[i]);
    if (p.has_forward) p.forward_matrix = normalise_forward(dng.forward_matrix[i]);
    made.push_back(p);
  }
  if (made.size() == 2) {
    const float t1 = made[0].temperature, t2 = made[1].temperature;
    const bool apart = std::fabs(t1 - t2) >= 1.0f;
    if (!(t1 > 0.0f && t2 > 0.0f && apart)) {
      // Two profiles for one light (or an unknown one) would interpolate nothing.
      const bool second = !(t1 > 0.0f) || (t2 > 0.0f && !apart);
      made.erase(second ? made.begin() : made.begin() + 1);
    }
  }
  // The forward path must hold for every white or for none: a mix of the two would jump.
  if (std::any_of(made.begin(), made.end(), [](const CameraProfile& p) { return !p.has_forward; }))
    for (CameraProfile& p : made) p.has_forward = false;
  sort_profiles_by_temperature(made);
  return made;
}

}  // namespace

float light_source_temperature(std::uint32_t code) {
  if (code == 0 || code > LIGHT_SOURCES.size()) return 0.0f;
  return LIGHT_SOURCES[code - 1];
}

void sort_profiles_by_temperature(std::span<CameraProfile> profiles) {
  for (std::size_t i = 1; i < profiles.size(); ++i) {
    CameraProfile p = profiles[i];
    std::size_t j = i;
    for (; j > 0 && total_key(profiles[j - 1].temperature) > total_key(p.temperature); --j)
      profiles[j] = profiles[j - 1];
    profiles[j] = p;
  }
}

std::optional<CameraColor> CameraColor::from_meta(const MetaFacts& meta,
                                                  std::span<const camcal::Entry> table) {
  if (!meta.raw_color) return std::nullopt;
  const auto& pm = meta.post_mul;
  if (!std::all_of(pm.begin(), pm.end(), [](float v) { return std::isfinite(v) && v >= 0.0f; }))
    return std::nullopt;
  const float m = std::max({pm[0], pm[1], pm[2]});
  if (!(m > 0.0f)) return std::nullopt;

  CameraColor c;
  c.make = meta.make;
  c.model = meta.model;
  c.white_gains = {pm[0] / m, pm[1] / m, pm[2] / m};
  if (meta.profile) c.profiles = dng_profiles(*meta.profile);

  if (c.profiles.empty()) {
    // The decoder's one matrix: camera RGB balanced for daylight -> linear sRGB. Its inverse
    // through XYZ gives the colour matrix of a single D65 profile.
    if (!positive_finite(meta.pre_mul)) return std::nullopt;
    const auto inv = Mat3::inverse(SRGB_TO_XYZ * meta.rgb_cam * diag(meta.pre_mul));
    if (!inv) return std::nullopt;
    CameraProfile p;
    p.temperature = 6504.0f;
    p.color_matrix = *inv;
    c.profiles.push_back(p);
  }

  for (const CameraProfile& p : c.profiles)
    if (!all_finite(p.color_matrix) || !Mat3::inverse(p.color_matrix)) return std::nullopt;

  // The table serves files that bring no colour profile of their own, and the program's own
  // linear DNGs, whose profile is only the one they were written with.
  if (!meta.profile || !meta.private_text.empty()) {
    const camcal::Entry* e = camcal::find(table, meta.make, meta.model);
    // An entry whose measurements are not in the table yet leaves the file's colour in charge.
    if (e != nullptr && !e->rows.empty()) c.camcal = e;
  }
  return c;
}

CameraProfile matrices_for_white(const CameraColor& color, float x, float y) {
  const float t = whitebalance::temperature_tint_from_xy(x, y).temperature;
  if (color.camcal != nullptr) {
    const camcal::Values v = camcal::interpolate(color.camcal->rows, t);
    CameraProfile p;
    std::copy_n(v.begin() + camcal::CALIBRATION_LEN, 9, p.color_matrix.m.begin());
    p.temperature = t;
    return p;
  }
  if (color.profiles.empty()) return CameraProfile{};
  if (color.profiles.size() == 1) return color.profiles.front();

  const CameraProfile& first = color.profiles.front();
  const CameraProfile& last = color.profiles.back();
  const float w = std::clamp(
      (1.0f / t - 1.0f / last.temperature) / (1.0f / first.temperature - 1.0f / last.temperature),
      0.0f, 1.0f);
  CameraProfile p;
  p.color_matrix = mix(last.color_matrix, first.color_matrix, w);
  p.calibration = mix(last.calibration, first.calibration, w);
  p.has_forward = first.has_forward && last.has_forward;
  if (p.has_forward) p.forward_matrix = mix(last.forward_matrix, first.forward_matrix, w);
  p.temperature = t;
  return p;
}

std::array<float, 2> white_xy(const CameraColor& color, const std::array<float, 3>& neutral) {
  constexpr int MAX_ITERATIONS = 30;
  float x = D50_X, y = D50_Y;
  for (int iteration = 1; iteration <= MAX_ITERATIONS; ++iteration) {
    const auto inv = Mat3::inverse(matrices_for_white(color, x, y).color_matrix);
    if (!inv) break;
    const color::Rgb xyz = inv->apply(neutral);
    const float s = xyz[0] + xyz[1] + xyz[2];
    if (!(s > 1e-9f) || !std::isfinite(s) || !(xyz[0] / s > 0.0f)) break;
    const float nx = xyz[0] / s, ny = xyz[1] / s;
    if (!(ny > 0.0f) || !(nx + ny < 1.0f)) break;
    if (std::fabs(nx - x) + std::fabs(ny - y) < 1e-7f) {
      x = nx;
      y = ny;
      break;
    }
    if (iteration == MAX_ITERATIONS) {
      // Still moving: settle between the last two points rather than on either end of an
      // oscillation.
      x = (x + nx) * 0.5f;
      y = (y + ny) * 0.5f;
      break;
    }
    x = nx;
    y = ny;
  }
  return {x, y};
}

SpectralCalibration calibration_for_temperature(const camcal::Entry& entry, float temperature) {
  const camcal::Values v = camcal::interpolate(entry.rows, temperature);
  SpectralCalibration c;
  std::copy_n(v.begin(), 9, c.matrix.m.begin());
  std::copy_n(v.begin() + 9, 9, c.roots.m.begin());
  return c;
}

AsShot as_shot(const MetaFacts& meta) {
  AsShot s;
  const std::string make = lower_ascii(meta.make);
  s.camera =
      lower_ascii(meta.model).starts_with(make) ? meta.model : trim(meta.make + " " + meta.model);
  s.lens = meta.lens;
  s.iso_speed = meta.iso_speed;
  s.shutter = meta.shutter;
  s.aperture = meta.aperture;
  s.focal_len = meta.focal_len;
  s.baseline_exposure = meta.baseline_exposure;
  s.no_color = meta.no_color;

  if (const auto c = CameraColor::from_meta(meta)) {
    const auto& g = c->white_gains;
    std::array<float, 3> n = {1.0f / g[0], 1.0f / g[1], 1.0f / g[2]};
    const float m = std::max({n[0], n[1], n[2]});
    for (float& v : n) v /= m;
    const auto [x, y] = white_xy(*c, n);
    const auto tt = whitebalance::temperature_tint_from_xy(x, y);
    s.temperature = tt.temperature;
    s.tint = tt.tint;
    return s;
  }

  if (positive_finite(meta.cam_mul) && positive_finite(meta.pre_mul)) {
    const std::array<float, 3> w = {meta.pre_mul[0] / meta.cam_mul[0],
                                    meta.pre_mul[1] / meta.cam_mul[1],
                                    meta.pre_mul[2] / meta.cam_mul[2]};
    const color::Rgb rgb = meta.rgb_cam.apply(w);
    if (positive_finite(rgb)) {
      const color::Rgb xyz = SRGB_TO_XYZ_4.apply(rgb);
      const float sum = xyz[0] + xyz[1] + xyz[2];
      if (std::isfinite(sum) && sum != 0.0f) {
        const auto tt = whitebalance::temperature_tint_from_xy(xyz[0] / sum, xyz[1] / sum);
        s.temperature = tt.temperature;
        s.tint = tt.tint;
      }
    }
  }
  return s;
}

}  // namespace camcolor

/*
 * Turns a scan's settings into ready-made tables and runs pixels through them. PreparedScan::make
 * takes the film's density curves, makes them strictly rising, inverts them into the input tables,
 * then bakes paper curve, black and white points and sRGB encoding into one output table. A pixel
 * is decoded and becomes a density above the base, a log10 exposure from the input tables, a
 * balanced print-space value and at last an output table entry. gpu() flattens the same numbers
 * for the kernels, so a change to a table's domain or to the order of steps in apply concerns
 * both. The only shared state is the constant tables, among them the decoding table built on first
 * use.
 */
#include "scan/mod.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "film.hpp"
#include "num.hpp"

namespace scan {

namespace {

// One film of the built-in table. A film of its own has n points every 0.05 log10 exposure
// from x0, running from the first to the last densities (one value on all three channels for
// black-and-white films); n == 0 marks the generic rows.
struct FilmRow {
  std::string_view name;
  float x0;
  int n;
  std::array<float, 3> first;
  std::array<float, 3> last;
};

// The row index is the film id, and medium_of repeats the layout as fixed id ranges, so moving or
// inserting a row changes the medium and curves of the ids behind it. Slide rows start dense and
// end clear, which is what makes their curves fall.
constexpr std::array<FilmRow, FILM_COUNT> FILMS = {{
    {"", 0, 0, {}, {}},
    {"Kodak Portra 160", -3.00f, 80, {0.209f, 0.625f, 0.846f}, {1.784f, 2.365f, 2.885f}},
    {"Kodak Portra 400", -3.45f, 81, {0.220f, 0.647f, 0.867f}, {2.009f, 2.455f, 3.044f}},
    {"Kodak Portra 800", -3.70f, 80, {0.308f, 0.706f, 1.021f}, {1.927f, 2.402f, 2.937f}},
    {"Kodak Ektar 100", -2.85f, 81, {0.209f, 0.634f, 0.845f}, {1.929f, 2.408f, 3.058f}},
    {"Kodak Gold 200", -3.00f, 78, {0.251f, 0.656f, 0.991f}, {1.825f, 2.296f, 2.736f}},
    {"Kodak UltraMax 400", -3.40f, 80, {0.286f, 0.694f, 0.981f}, {1.927f, 2.434f, 2.962f}},
    {"Kodak ProImage 100", -3.15f, 81, {0.247f, 0.704f, 0.955f}, {2.033f, 2.585f, 3.143f}},
    {"Fujifilm 200 (2023)", -3.60f, 78, {0.133f, 0.373f, 0.823f}, {1.708f, 2.203f, 2.628f}},
    {"Fujicolor C200", -3.60f, 80, {0.145f, 0.431f, 0.734f}, {1.887f, 2.375f, 2.672f}},
    {"Fujifilm Superia X-TRA 400", -3.60f, 78, {0.145f, 0.461f, 0.734f}, {2.024f, 2.515f, 2.841f}},
    {"Fujifilm Pro 160NS", -3.60f, 82, {0.281f, 0.816f, 0.919f}, {2.003f, 2.310f, 2.497f}},
    {"Kodak T-MAX 400", -3.70f, 75, {0.290f, 0.290f, 0.290f}, {2.322f, 2.322f, 2.322f}},
    {"Kodak Double-X 5222", -2.95f, 51, {0.226f, 0.226f, 0.226f}, {1.620f, 1.620f, 1.620f}},
    {"Fujifilm Acros 100 II", -3.25f, 75, {0.144f, 0.144f, 0.144f}, {1.918f, 1.918f, 1.918f}},
    {"Ilford HP5 Plus", -3.70f, 81, {0.178f, 0.178f, 0.178f}, {2.114f, 2.114f, 2.114f}},
    {"Ilford FP4 Plus", -3.35f, 81, {0.095f, 0.095f, 0.095f}, {1.860f, 1.860f, 1.860f}},
    {"Ilford Delta 3200", -3.80f, 85, {0.300f, 0.300f, 0.300f}, {2.018f, 2.018f, 2.018f}},
    {"Ilford XP2 Super", -3.75f, 86, {0.263f, 0.263f, 0.263f}, {1.904f, 1.904f, 1.904f}},
    {"Kodak T-MAX P3200", -3.75f, 77, {0.351f, 0.351f, 0.351f}, {2.336f, 2.336f, 2.336f}},
    {"Fujifilm 400", -3.60f, 78, {0.163f, 0.403f, 0.886f}, {1.906f, 2.397f, 2.797f}},
    {"Fujicolor 100", -3.20f, 75, {0.190f, 0.520f, 0.694f}, {2.161f, 2.453f, 2.887f}},
    {"Fujifilm Superia 400", -3.60f, 77, {0.175f, 0.515f, 0.785f}, {2.276f, 2.635f, 2.954f}},
    {"Fujifilm Pro 400H", -3.60f, 86, {0.173f, 0.687f, 0.948f}, {1.923f, 2.361f, 2.593f}},
    {"Kodak Vision3 50D / CineStill 50D",
     -2.95f,
     98,
     {0.175f, 0.584f, 0.856f},
     {1.860f, 2.597f, 2.800f}},
    {"Kodak Vision3 250D", -3.60f, 93, {0.182f, 0.583f, 0.847f}, {1.819f, 2.519f, 2.703f}},
    {"Kodak Vision3 200T", -3.60f, 93, {0.183f, 0.585f, 0.850f}, {1.797f, 2.490f, 2.672f}},
    {"CineStill 800T / Vision3 500T",
     -3.90f,
     97,
     {0.195f, 0.587f, 0.844f},
     {1.839f, 2.530f, 2.715f}},
    {"", 0, 0, {}, {}},
    {"Kodak Tri-X 400", -3.45f, 77, {0.290f, 0.290f, 0.290f}, {2.088f, 2.088f, 2.088f}},
    {"Kodak T-MAX 100", -3.15f, 77, {0.213f, 0.213f, 0.213f}, {2.163f, 2.163f, 2.163f}},
    {"", 0, 0, {}, {}},
    {"Fujifilm Velvia 50", -2.80f, 81, {3.340f, 3.800f, 3.698f}, {0.141f, 0.137f, 0.137f}},
    {"Fujifilm Velvia 100", -3.40f, 89, {3.386f, 3.823f, 3.692f}, {0.134f, 0.131f, 0.134f}},
    {"Fujifilm Provia 100F", -3.40f, 85, {3.286f, 3.417f, 3.331f}, {0.085f, 0.085f, 0.085f}},
    {"Kodak Ektachrome E100", -2.80f, 57, {3.241f, 3.601f, 3.753f}, {0.156f, 0.162f, 0.150f}},
}};

constexpr std::uint8_t GENERIC_COLOUR = 0;
constexpr std::uint8_t GENERIC_SLIDE = 31;
constexpr std::uint8_t PROVIA_100F = 34;

// The shape of a characteristic curve between its two end densities. Negatives: a toe that
// turns into the straight part (the three dye layers of a colour film turn at slightly
// different exposures and rates). Slides: an S of falling density. Each shape is scaled so that
// the curve starts and ends exactly at the film's published end densities.
float curve_shape(Medium m, int channel, float x, float x0, float x_end) {
  // The S itself rises from 0 towards 1 around the middle of the exposure range; film_curves turns
  // it into falling density because a slide's first density is larger than its last.
  if (m == Medium::Slide) {
    const float mid = 0.5f * (x0 + x_end);
    return 1.0f / (1.0f + std::exp(-2.5f * (x - mid)));
  }
  // Toe positions are distances in log10 exposure from the start of the curve: with x0 = -3.45 the
  // red layer turns at -2.65 and the blue one at -2.85. Black-and-white films use the first entry
  // for all channels, which keeps their three curves identical.
  static constexpr std::array<float, 3> sharpness = {6.0f, 8.0f, 7.0f};
  static constexpr std::array<float, 3> toe = {0.8f, 0.7f, 0.6f};
  const int c = m == Medium::BwNegative ? 0 : channel;
  return film::softplus(sharpness[c] * (x - (x0 + toe[c])));
}

// make compares a curve's step with this constant for exact equality to skip resampling, so the
// generic curves must go on using the constant itself.
constexpr float GRID = 0.01f;  // the resampled curves' step in log10 exposure

struct Lab {
  float paper_contrast, saturation, green_to_blue;
  std::array<float, 3> lift;
  float shadow_blue;
};
// Indexed by Scan::lab. An id past the end is clamped to the last row in make, so the plain style
// has to stay last.
constexpr std::array<Lab, 3> LABS = {{
    {1.10f, 1.14f, 0.1f, {0.0f, 0.004f, 0.0f}, 0.012f},   // Frontier
    {1.24f, 1.05f, 0.0f, {0.012f, 0.0f, -0.012f}, 0.0f},  // Noritsu
    {1.15f, 1.00f, 0.0f, {0.0f, 0.0f, 0.0f}, 0.0f},       // Neutral
}};

// Makes a rising curve invertible: from its middle outwards every step rises by at least 40 %
// of the mid-tone slope.
void enforce_min_slope(std::vector<float>& y) {
  // The curve needs at least three points, so that the centre chosen below can have a neighbour on
  // both sides.
  const std::size_t n = y.size();
  const float mid = (y[0] + y[n - 1]) / 2.0f;
  std::size_t c = n / 2;
  for (std::size_t i = 0; i < n; ++i)
    if (y[i] >= mid) {
      c = i;
      break;
    }
  c = std::min(c, n - 2);
  if (c == 0) c = 1;
  const std::size_t w = std::max<std::size_t>(2, n / 6);
  const std::size_t lo = w > c ? 0 : c - w;
  const std::size_t hi = std::min(c + w, n - 1);
  // The slope is measured over about a sixth of the curve on either side of the centre, and the
  // floor of 0.2 keeps the step positive even for a flat curve. A slope of 0.5 gives a least step
  // of 0.5 * 0.4 * 0.01 = 0.002 per grid point, the floor 0.0008.
  const float s = num::fmax_nan((y[hi] - y[lo]) / (static_cast<float>(hi - lo) * GRID), 0.2f);
  const float step = s * 0.4f * GRID;
  // Both passes start at the centre and build on the value just corrected, so a flat toe or
  // shoulder becomes a gentle ramp while steeper parts stay as they are. invert divides by the
  // differences between neighbours and relies on none being zero.
  for (std::size_t j = c; j >= 1; --j) y[j - 1] = num::fmin_nan(y[j - 1], y[j] - step);
  for (std::size_t j = c; j + 1 < n; ++j) y[j + 1] = num::fmax_nan(y[j + 1], y[j] + step);
}

// The log10 exposure at which a rising curve on the 0.01 grid from x0 reaches density t; the
// first and last segments extend beyond the ends.
float invert(const std::vector<float>& y, float x0, float t) {
  const std::size_t n = y.size();
  if (t <= y[0]) return x0 + (t - y[0]) / ((y[1] - y[0]) / GRID);
  if (t >= y[n - 1])
    return x0 + GRID * static_cast<float>(n - 1) + (t - y[n - 1]) / ((y[n - 1] - y[n - 2]) / GRID);
  // Leaving the first and last entries out of the search keeps j between 1 and n - 1, so y[j - 1]
  // and y[j] both exist; the two returns above have already dealt with values at or beyond the
  // ends.
  const auto it = std::lower_bound(y.begin() + 1, y.end() - 1, t);
  const auto j = static_cast<std::size_t>(it - y.begin());
  return x0 + GRID * ((t - y[j - 1]) / (y[j] - y[j - 1]) + static_cast<float>(j - 1));
}

// A curve on the 0.01 grid from x0, extended linearly with its first and last segments.
float read_extended(const std::vector<float>& y, float x0, float x) {
  const std::size_t n = y.size();
  const float f = (x - x0) / GRID;
  // Written as a negated test so that a NaN leaves here too and never reaches the conversion to an
  // index below.
  if (!(f > 0.0f)) return y[0] + f * (y[1] - y[0]);
  const float last = static_cast<float>(n - 1);
  if (f >= last) return y[n - 1] + (f - last) * (y[n - 1] - y[n - 2]);
  const auto i = static_cast<std::size_t>(f);
  return y[i] + (y[i + 1] - y[i]) * (f - static_cast<float>(i));
}

float clamp100(float v) {
  return std::clamp(num::fmax_nan(v, -100.0f), -100.0f, 100.0f);
}

}  // namespace

Medium medium_of(std::uint8_t film) {
  // These ranges must agree with the row order of FILMS, including the generic rows 0, 28 and 31.
  if ((film >= 12 && film <= 19) || (film >= 28 && film <= 30)) return Medium::BwNegative;
  if (film >= 31 && film <= 35) return Medium::Slide;
  return Medium::ColourNegative;
}

std::string_view film_name(std::uint8_t film) {
  return film < FILM_COUNT ? FILMS[film].name : std::string_view{};
}

FilmCurves film_curves(std::uint8_t film) {
  if (film >= FILM_COUNT) film = GENERIC_COLOUR;
  // The generic slide has no curve of its own and borrows this film's row, so the n == 0 branch
  // below is reached only by the generic negatives.
  if (film == GENERIC_SLIDE) film = PROVIA_100F;
  const FilmRow& row = FILMS[film];
  FilmCurves out;
  if (row.n == 0) {
    // The generic negatives: a soft toe into a straight line on a 401-point grid.
    const bool bw = medium_of(film) == Medium::BwNegative;
    out.x0 = -3.5f;
    out.step = GRID;
    static constexpr std::array<float, 3> colour_min = {0.2f, 0.6f, 0.85f};
    for (int c = 0; c < 3; ++c) {
      auto& d = out.density[static_cast<std::size_t>(c)];
      d.resize(401);
      for (std::size_t i = 0; i < d.size(); ++i) {
        const float x = -3.5f + GRID * static_cast<float>(i);
        // Well past the toe, softplus grows like its argument, so the straight part has a slope of
        // 0.1033 * 6 = 0.62 density per log10 exposure for black-and-white and 0.0857 * 7 = 0.6
        // for colour.
        d[i] = bw ? 0.25f + 0.10333333f * film::softplus(6.0f * (x + 2.6f))
                  : colour_min[static_cast<std::size_t>(c)] +
                        0.08571429f * film::softplus(7.0f * (x + 2.7f));
      }
    }
    return out;
  }
  const Medium m = medium_of(film);
  out.x0 = row.x0;
  out.step = 0.05f;
  const float x_end = row.x0 + 0.05f * static_cast<float>(row.n - 1);
  for (std::size_t c = 0; c < 3; ++c) {
    const float s0 = curve_shape(m, static_cast<int>(c), row.x0, row.x0, x_end);
    const float s1 = curve_shape(m, static_cast<int>(c), x_end, row.x0, x_end);
    auto& d = out.density[c];
    d.resize(static_cast<std::size_t>(row.n));
    for (std::size_t k = 0; k < d.size(); ++k) {
      const float x = row.x0 + 0.05f * static_cast<float>(k);
      // Rescales the shape to run from 0 at the first point to 1 at the last, so the densities in
      // the row set the ends and curve_shape only sets the path between them.
      const float u = (curve_shape(m, static_cast<int>(c), x, row.x0, x_end) - s0) / (s1 - s0);
      d[k] = row.first[c] + (row.last[c] - row.first[c]) * u;
    }
    // Written directly so that rounding in the interpolation cannot move the end densities.
    d.front() = row.first[c];
    d.back() = row.last[c];
  }
  return out;
}

const std::array<float, DECODE_LEN>& srgb_decode_table() {
  // A function-local static is initialised once even when several threads arrive together. The
  // array lives on the heap, and the returned reference stays valid because the static pointer
  // keeps owning it.
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, DECODE_LEN>>();
    for (std::size_t i = 0; i + 1 < DECODE_LEN; ++i) {
      const double v = static_cast<double>(i) / 4096.0;
      (*t)[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    (*t)[DECODE_LEN - 1] = 1.0f;
    return std::unique_ptr<const std::array<float, DECODE_LEN>>(std::move(t));
  }();
  return *table;
}

float lookup(std::span<const float> table, float lo, float hi, float v) {
  const std::size_t n = table.size();
  float f = (v - lo) / (hi - lo);
  f = f > 0.0f ? std::min(f, 1.0f) : 0.0f;  // a NaN reads the first entry
  f *= static_cast<float>(n - 1);
  // At v == hi the position is n - 1; capping the index at n - 2 reads the last entry with a
  // fraction of 1 instead of reaching past the table. Halfway through the 4097-entry decoding
  // table the position is 2048.
  const std::size_t i = std::min(static_cast<std::size_t>(f), n - 2);
  return table[i] + (table[i + 1] - table[i]) * (f - static_cast<float>(i));
}

PreparedScan PreparedScan::make(const Scan& s) {
  PreparedScan p;
  p.medium = medium_of(s.film);
  p.linear = s.linear;
  p.base = s.base;
  p.gain = s.gain;
  p.offset = s.offset;
  p.anchor = s.anchor;
  const bool slide = p.medium == Medium::Slide;

  // Curves on the 0.01 grid, rising with exposure.
  const FilmCurves fc = film_curves(s.film);
  const float x0 = fc.x0;
  std::array<std::vector<float>, 3> y;
  for (std::size_t c = 0; c < 3; ++c) {
    const auto& d = fc.density[c];
    if (fc.step == GRID) {
      y[c] = d;
    } else {
      std::vector<film::CurvePoint> pts(d.size());
      for (std::size_t k = 0; k < d.size(); ++k)
        pts[k] = {fc.x0 + fc.step * static_cast<float>(k), d[k]};
      const float span = fc.x0 + fc.step * static_cast<float>(d.size() - 1) - fc.x0;
      // Rounded rather than truncated, because float division may land just below a whole number.
      // A film of 81 points spans 4.0 and gets 400 steps, hence 401 grid points.
      const auto count = static_cast<std::size_t>(num::round_half_away(span / GRID));
      y[c].resize(count + 1);
      for (std::size_t i = 0; i <= count; ++i)
        y[c][i] = film::curve_at(pts, fc.x0 + GRID * static_cast<float>(i));
    }
    // Slide density falls with exposure, so it is negated to give the rising curve that
    // enforce_min_slope and invert require. Later reads of y must undo the sign, as dmin, the
    // input tables and print do.
    if (slide)
      for (float& v : y[c]) v = -v;
    enforce_min_slope(y[c]);
  }

  std::array<float, 3> dmin{};
  // The density of the clearest film: the start of a negative's curve, the end of a slide's. It is
  // taken after enforce_min_slope, so that zero density above the base falls exactly on the end of
  // the curve that is inverted.
  for (std::size_t c = 0; c < 3; ++c) dmin[c] = slide ? -y[c].back() : y[c].front();

  for (std::size_t c = 0; c < 3; ++c) {
    // The lower limit keeps the division below away from zero and from negative factors.
    const float reads = num::fmax_nan(s.reads[c], 0.1f);
    auto& table = p.input[c];
    table.resize(INPUT_LEN);
    for (std::size_t i = 0; i < INPUT_LEN; ++i) {
      // The literals spell out INPUT_LO, INPUT_HI and INPUT_LEN - 1, the domain exposures reads
      // with: entry 0 is -0.4 and entry 4095 is 4.4. Changing one side alone would shift every
      // exposure.
      const float d = static_cast<float>(i) * 4.8f / 4095.0f - 0.4f;
      // Undoes the scanner's reading before adding the film's own minimum: with a factor of 1.1, a
      // scanned density of 1.1 above the base counts as 1.0 on the film.
      float t = d / reads + dmin[c];
      if (slide) t = -t;
      table[i] = invert(y[c], x0, t);
    }
  }

  const Lab& lab =
      LABS[std::min<std::size_t>(s.lab, LABS.size() - 1)];  // unknown styles print plainly
  p.paper_contrast = lab.paper_contrast;
  p.saturation = lab.saturation;
  p.green_to_blue = lab.green_to_blue;
  p.lift = lab.lift;
  p.shadow_blue = lab.shadow_blue;
  p.contrast_factor = film::contrast_factor(clamp100(s.contrast));
  p.brightness_offset = 0.4f * clamp100(s.brightness) / 100.0f;
  // Shifts in print space: a warmth of 100 adds 0.12 to red and takes 0.12 from blue, a tint of
  // 100 takes 0.12 from green.
  p.filtration = {0.0012f * s.warmth, -0.0012f * s.tint, -0.0012f * s.warmth};

  // Repeats the tone step of apply for an exposure that already includes gain and offset, so dark
  // and bright must be given in those terms.
  const auto rel = [&](float x) {
    return (x - p.anchor) * p.contrast_factor + p.brightness_offset;
  };
  const float k = (p.medium == Medium::BwNegative ? 1.3f : 1.0f) * 4.0f * p.paper_contrast / 2.32f;
  const auto print = [&](float v) {
    // A slide is not printed on paper: the value is read as an exposure on the green curve, and
    // the result is the light passed relative to the clearest film, at most 1.
    if (slide) return std::pow(10.0f, std::min(read_extended(y[1], x0, v) + dmin[1], 0.0f));
    // Paper density is an S between 0 and 2.32. The shift is divided by k and multiplied by it
    // again, so print value 0 gives density 0.745, a reflectance of 0.18, at any contrast. The
    // next line subtracts the paper's black, 10^-2.32 = 0.004786, so that full density prints as
    // 0.
    const float r = std::pow(10.0f, -2.32f / (1.0f + std::exp((v + 0.7491653f / k) * k)));
    return std::max(0.0f, (r - 0.004786299f) / 0.9952137f);
  };

  float b0 = 0.0f;
  float w0 = 1.0f;
  if (s.dark > -98.0f && s.bright > s.dark) {
    const float yd = print(rel(s.dark));
    const float yb = print(rel(s.bright));
    // Measured points whose prints lie closer than this would stretch a nearly flat frame
    // enormously, so the plain 0..1 range is kept for them.
    if (yb > yd + 0.02f) {
      // Places dark at 0.0012 and bright at 0.95 of the linear output, unless a clamp below steps
      // in. With yd = 0.03 and yb = 0.79 the span is 0.801, b0 is 0.029 and w0 is 0.830, and (0.79
      // - 0.029) / 0.801 = 0.95.
      const float span = (yb - yd) / 0.9488f;
      b0 = std::clamp(yd - 0.0012f * span, 0.0f, 0.05f);
      w0 = std::max(std::clamp(span + b0, 0.7f, 1.0f), b0 + 0.2f);
    }
  }
  const float b = std::clamp(b0 - 0.03f * clamp100(s.blacks) / 100.0f, -0.03f, 0.2f);
  // Raising whites lowers the white point and so brightens the picture. The lower limit of b + 0.1
  // keeps the divisor w - b positive in the output table.
  const float w = std::clamp(w0 - 0.25f * clamp100(s.whites) / 100.0f, b + 0.1f, 1.5f);

  const auto& enc = color::srgb_encode_table();
  p.output.resize(OUTPUT_LEN);
  for (std::size_t i = 0; i < OUTPUT_LEN; ++i) {
    // Spells out OUTPUT_LO and OUTPUT_HI, from -8 to 6 over 8192 entries, and must match the
    // domain apply passes to lookup.
    const float v = static_cast<float>(i) * 14.0f / 8191.0f - 8.0f;
    const float z = std::clamp(num::fmax_nan((print(v) - b) / (w - b), 0.0f), 0.0f, 1.0f);
    const float f = 4096.0f * z;
    const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(f), 4095);
    p.output[i] = enc[j] + (enc[j + 1] - enc[j]) * (f - static_cast<float>(j));
  }
  return p;
}

Px PreparedScan::exposures(const Px& pixel) const {
  const auto& dec = srgb_decode_table();
  Px d{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float v = linear ? num::fmax_nan(pixel[c], 0.0f) : lookup(dec, 0.0f, 1.0f, pixel[c]);
    // The floor caps the density at 5 before the base is taken off and keeps zero out of the
    // logarithm. A linear value of 0.1 over a base of 0.2 gives 1.0 - 0.2 = 0.8.
    d[c] = -film::fast_log10(num::fmax_nan(v, 1e-5f)) - base[c];
  }
  if (medium == Medium::BwNegative) {
    // The densities are averaged after each channel's base is removed, so a tinted base does not
    // weigh on the grey. One table serves because the channels of a black-and-white film share a
    // curve; only the first read factor counts.
    const float x = lookup(input[0], INPUT_LO, INPUT_HI, (d[0] + d[1] + d[2]) / 3.0f);
    return {x, x, x};
  }
  Px x{};
  for (std::size_t c = 0; c < 3; ++c) x[c] = lookup(input[c], INPUT_LO, INPUT_HI, d[c]);
  return x;
}

Px PreparedScan::apply(const Px& pixel) const {
  const Px x = exposures(pixel);
  Px r{};
  for (std::size_t c = 0; c < 3; ++c)
    r[c] = (gain[c] * x[c] + offset[c] - anchor) * contrast_factor + brightness_offset;
  // Leaves before the colour steps, so saturation, lift and filtration do not touch
  // black-and-white films, and only the first gain and offset matter.
  if (medium == Medium::BwNegative) {
    const float v = lookup(output, OUTPUT_LO, OUTPUT_HI, r[0]);
    return {v, v, v};
  }
  const float m = (r[0] + r[1] + r[2]) / 3.0f;
  // Saturation spreads the channels around their mean first; lift and filtration come after it, so
  // their strength does not depend on the print style's saturation.
  for (std::size_t c = 0; c < 3; ++c) r[c] = m + (r[c] - m) * saturation + lift[c] + filtration[c];
  // Only green in excess of the red and blue average counts. An excess of 0.5 at a factor of 0.1
  // adds 0.05 to blue and takes 0.015 from red.
  const float green = std::max(r[1] - (r[0] + r[2]) / 2.0f, 0.0f);
  r[2] += green_to_blue * green;
  r[0] -= 0.3f * green_to_blue * green;
  // Uses the mean from before the colour steps and acts only below -1: at m = -2 a factor of 0.012
  // adds 0.012 to blue.
  r[2] += shadow_blue * std::max(-1.0f - m, 0.0f);
  Px out{};
  for (std::size_t c = 0; c < 3; ++c) out[c] = lookup(output, OUTPUT_LO, OUTPUT_HI, r[c]);
  return out;
}

Px PreparedScan::apply_in_space(const Px& rgb, color::WorkingSpace space) const {
  if (space == color::WorkingSpace::Srgb) return apply(rgb);
  const auto clamp01 = [](Px c) {
    for (float& v : c) v = std::clamp(num::fmax_nan(v, 0.0f), 0.0f, 1.0f);
    return c;
  };
  const color::Rgb xyz = color::rgb_to_xyz(rgb, space);
  const color::Rgb srgb_linear = color::space_info(color::WorkingSpace::Srgb).from_xyz.apply(xyz);
  // Colours outside the sRGB gamut arrive with components below 0 or above 1 and are cut to the
  // range here, before conversion.
  const Px positive =
      apply(clamp01(color::from_linear_rgb(srgb_linear, color::WorkingSpace::Srgb)));
  return clamp01(color::srgb_to_space(positive, space));
}

std::vector<float> PreparedScan::gpu() const {
  std::vector<float> t(GPU_HEAD, 0.0f);
  t.reserve(GPU_LEN);
  // Slides are sent as 0 like colour negatives, since their difference is already baked into the
  // tables.
  t[0] = medium == Medium::BwNegative ? 1.0f : 0.0f;
  t[1] = linear ? 1.0f : 0.0f;
  for (std::size_t c = 0; c < 3; ++c) {
    t[2 + c] = base[c];
    t[5 + c] = gain[c];
    t[8 + c] = offset[c];
    t[15 + c] = lift[c];
    t[18 + c] = filtration[c];
  }
  t[11] = anchor;
  t[12] = contrast_factor;
  t[13] = brightness_offset;
  t[14] = saturation;
  t[21] = green_to_blue;
  t[22] = shadow_blue;
  t[23] = static_cast<float>(INPUT_LEN);
  t[24] = static_cast<float>(OUTPUT_LEN);
  t[25] = static_cast<float>(DECODE_LEN);
  t[26] = INPUT_LO;
  t[27] = INPUT_HI;
  t[28] = OUTPUT_LO;
  t[29] = OUTPUT_HI;
  // The table order is fixed by position: the inputs start at 32, the output at 12320 and the
  // decoding table at 20512, for 24609 floats in total. Head slots 30 and 31 stay zero.
  for (const auto& in : input) t.insert(t.end(), in.begin(), in.end());
  t.insert(t.end(), output.begin(), output.end());
  const auto& dec = srgb_decode_table();
  t.insert(t.end(), dec.begin(), dec.end());
  return t;
}

}  // namespace scan

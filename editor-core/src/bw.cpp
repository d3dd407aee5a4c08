/*
 * Turns black-and-white settings into tables: weights for a 7 x 7 bilateral filter, a toning table
 * over lightness and a print curve. The caller builds the two weight tables first and passes them
 * to the filter step, which reads the plane and returns one new value. The print curve takes a
 * slope from the grade or the kind, runs the scene levels through one or two paper curves and
 * bends the result by the zones last. Toning is worked out apart from that, as Oklab offsets for
 * paper and chemical baths. Nothing is kept between calls.
 */
#include "bw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "color.hpp"
#include "film.hpp"
#include "num.hpp"

namespace bw {

// The weights are not normalised, because bilateral_at divides by their sum. The centre weighs 1
// and a corner, 18 away in squared distance, weighs exp(-2.25), about 0.105.
std::array<float, SPATIAL_SIZE> spatial_weights() {
  std::array<float, SPATIAL_SIZE> w{};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      w[static_cast<std::size_t>((dy + 3) * 7 + (dx + 3))] =
          std::exp(-static_cast<float>(dx * dx + dy * dy) / 8.0f);
  return w;
}

std::array<float, RANGE_SIZE> range_weights() {
  std::array<float, RANGE_SIZE> w{};
  for (std::size_t k = 0; k < RANGE_SIZE; ++k) {
    const float d = static_cast<float>(k) / 10.0f;
    w[k] = std::exp(-(d * d) / 32.0f);
  }
  return w;
}

// Averages the 49 neighbours, each weighted by distance and by how close its value is to the
// centre's, so a strong edge is not smeared. A neighbour that differs by 4 gets the range weight
// exp(-0.5), about 0.61; one that differs by 20 gets exp(-12.5), next to nothing.
float bilateral_at(std::span<const float> plane, std::size_t width, std::size_t height,
                   const std::array<float, SPATIAL_SIZE>& spatial,
                   const std::array<float, RANGE_SIZE>& range, std::size_t i) {
  // The coordinates are signed so that x - 3 and y - 3 can go below zero before the clamp brings
  // them back to the border.
  const auto x = static_cast<std::int64_t>(i % width), y = static_cast<std::int64_t>(i / width);
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  const float c = plane[i];
  float sum = 0.0f, weight = 0.0f;
  for (std::int64_t dy = -3; dy <= 3; ++dy) {
    const std::int64_t sy = std::clamp<std::int64_t>(y + dy, 0, h - 1);
    for (std::int64_t dx = -3; dx <= 3; ++dx) {
      const std::int64_t sx = std::clamp<std::int64_t>(x + dx, 0, w - 1);
      const float v = plane[static_cast<std::size_t>(sy * w + sx)];
      // The range weight is looked up on the difference in tenths, capped at the last entry.
      const std::size_t k = std::min<std::size_t>(
          num::sat_cast<std::size_t>(std::fabs(v - c) * 10.0f), RANGE_SIZE - 1);
      const float wt = spatial[static_cast<std::size_t>((dy + 3) * 7 + (dx + 3))] * range[k];
      sum += wt * v;
      weight += wt;
    }
  }
  return sum / weight;
}

std::array<float, 22> zone_positions(const Bw& bw) {
  std::array<float, 11> p{};
  for (std::size_t i = 0; i < 11; ++i) {
    // A NaN control moves nothing: clamp would pass it on.
    const float z = std::isnan(bw.zones[i]) ? 0.0f : std::clamp(bw.zones[i], -1.0f, 1.0f);
    p[i] = std::clamp(10.0f * static_cast<float>(i) + 10.0f * z, 0.0f, 100.0f);
  }
  // The forward pass lifts a zone to at least 1 above its lower neighbour, which can carry the top
  // past 100. Zone 10 is then cut back and the second pass hands the squeeze downwards. With zone
  // 9 moved by +1 the top two places go from 100, 100 to 100, 101 and end as 99, 100.
  for (std::size_t i = 1; i < 11; ++i) p[i] = std::max(p[i], p[i - 1] + 1.0f);
  p[10] = std::min(p[10], 100.0f);
  for (std::size_t i = 10; i-- > 0;) p[i] = std::min(p[i], p[i + 1] - 1.0f);
  std::array<float, 22> out{};
  for (std::size_t i = 0; i < 11; ++i) {
    out[2 * i] = 10.0f * static_cast<float>(i);
    out[2 * i + 1] = p[i];
  }
  return out;
}

namespace {

enum class Start : std::uint8_t { Shadows, Highlights, Whole };

// A factor above 1 makes the silver denser in that channel, so less of it comes through; red below
// 1 with blue above 1 gives a warm tone.
struct Bath {
  float r, g, b;  // density factors
  float lightness;
  Start start;
};

constexpr Bath SEPIA{0.7317f, 1.0f, 1.2245f, 0.012f, Start::Highlights};
constexpr Bath SELENIUM{0.8759f, 1.0f, 0.9876f, -0.025f, Start::Shadows};

std::vector<Bath> baths_of(Toner t) {
  switch (t) {
    case Toner::Sepia:
      return {SEPIA};
    case Toner::Selenium:
      return {SELENIUM};
    case Toner::Gold:
      return {{1.0955f, 1.0f, 0.8937f, 0.0f, Start::Whole}};
    case Toner::SepiaSelenium:
      return {SEPIA, SELENIUM};
    case Toner::Copper:
      return {{0.6184f, 1.0f, 1.1545f, 0.0f, Start::Whole}};
    case Toner::Platinum:
      return {{0.944f, 1.0f, 1.0645f, 0.0f, Start::Whole}};
    case Toner::Palladium:
      return {{0.7978f, 1.0f, 1.206f, 0.0f, Start::Whole}};
    case Toner::Cyanotype:
      return {{1.8493f, 1.0f, 0.6007f, 0.0f, Start::Whole}};
  }
  return {};
}

float sstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

std::optional<Toning> toning(const Bw& bw) {
  if (!bw.toner && bw.paper_tone == 0.0f) return std::nullopt;
  const float t = std::clamp(bw.toning / 100.0f, 0.0f, 1.0f);
  // The fade of a bath is 0.24 wide, so scaling by 1.24 lets the setting run from no tone reached
  // to every tone. At 50 percent reach is 0.62: a shadow bath fades out from 0.38 to 0.62 while a
  // highlight bath fades in over the same span.
  const float reach = 1.24f * std::clamp(bw.toning_reach / 100.0f, 0.0f, 1.0f);
  const float p = std::clamp(bw.paper_tone / 100.0f, -1.0f, 1.0f);
  const bool warm = p >= 0.0f;
  const float theta = warm ? 1.3962634f : 4.1887903f;  // 80 and 240 degrees
  const float m = warm ? 0.018f : 0.012f;
  const float pa = m * std::fabs(p) * std::cos(theta);
  const float pb = m * std::fabs(p) * std::sin(theta);
  const float pl = -0.025f * std::fabs(p);
  const std::vector<Bath> baths = bw.toner ? baths_of(*bw.toner) : std::vector<Bath>{};
  const auto& srgb = color::oklab_basis(color::WorkingSpace::Srgb);

  Toning out{};
  for (std::size_t i = 0; i < TONING_STEPS; ++i) {
    const float s = static_cast<float>(i) / 64.0f;
    // The paper shows where there is little silver.
    float a = pa * s * s, b = pb * s * s, l = pl * s * s;
    float fr = 1.0f, fg = 1.0f, fb = 1.0f;
    for (const auto& e : baths) {
      float w = 1.0f;
      if (e.start == Start::Shadows) w = 1.0f - sstep(reach - 0.24f, reach, s);
      if (e.start == Start::Highlights) w = sstep(1.0f - reach, 1.24f - reach, s);
      const float c = t * w;
      fr += c * (e.r - 1.0f);
      fg += c * (e.g - 1.0f);
      fb += c * (e.b - 1.0f);
      l += c * e.lightness * 4.0f * s * (1.0f - s);
    }
    if (fr != 1.0f || fg != 1.0f || fb != 1.0f) {
      // The toned silver keeps the grey's luminance: find the density scale that gives it.
      const double y0 = std::max(static_cast<double>(s) * s * s, 1e-5);
      // The luminance of a grey is the cube of its Oklab lightness, and d0 is that luminance as a
      // density. The floor of 1e-5 keeps the logarithm finite at s = 0, where d0 becomes 5.
      const double d0 = -std::log10(y0);
      const auto lum = [&](double k) {
        return 0.2126 * std::pow(10.0, -fr * k * d0) + 0.7152 * std::pow(10.0, -fg * k * d0) +
               0.0722 * std::pow(10.0, -fb * k * d0);
      };
      // lum falls as k grows, so a result that is too bright raises the lower bound. Fifty
      // halvings narrow the span to far less than a float can show.
      double lo = 0.05, hi = 20.0;
      for (int k = 0; k < 50; ++k) {
        const double mid = (lo + hi) / 2.0;
        if (lum(mid) > y0)
          lo = mid;
        else
          hi = mid;
      }
      const double k = (lo + hi) / 2.0;
      const color::Rgb toned = {static_cast<float>(std::pow(10.0, -fr * k * d0)),
                                static_cast<float>(std::pow(10.0, -fg * k * d0)),
                                static_cast<float>(std::pow(10.0, -fb * k * d0))};
      const auto lab = color::oklab_from_lms(srgb.to_lms.apply(toned));
      a += lab[1];
      b += lab[2];
      l += lab[0] - s;
    }
    out[i] = {a, b, l};
  }
  return out;
}

namespace {

struct KindTone {
  float factor;
  float offset;  // stops added to every level
};

// The rows follow the order of BwKind. A value past the table gets the Classic row.
KindTone kind_tone(BwKind kind) {
  static constexpr std::array<KindTone, KIND_COUNT> K = {{
      {1.04f, 0.0f},
      {0.86f, 0.0f},
      {1.4f, 0.0f},
      {1.12f, 0.0f},
      {1.06f, 0.0f},
      {0.95f, 0.0f},
      {1.1f, 0.0f},
      {1.15f, 0.0f},
      {0.9f, 0.5f},
      {1.15f, -0.5f},
      {1.0f, 0.0f},
  }};
  const auto i = static_cast<std::size_t>(kind);
  return i < K.size() ? K[i] : K[0];
}

// The paper's exposure range at grades -1 .. 5.
constexpr std::array<float, 7> PAPER_RANGE = {170.0f, 140.0f, 110.0f, 95.0f, 80.0f, 60.0f, 50.0f};

// Interpolates between whole grades: 2.5 gives index 3, fraction 0.5 and the range 87.5. The index
// stops at 5, so grade 5 reads the last pair with fraction 1 and i + 1 stays inside the table.
float range_at(float grade) {
  const float g = std::clamp(grade, -1.0f, 5.0f);
  const auto i = static_cast<std::size_t>(std::min(std::floor(g + 1.0f), 5.0f));
  const float t = g + 1.0f - static_cast<float>(i);
  return PAPER_RANGE[i] + (PAPER_RANGE[i + 1] - PAPER_RANGE[i]) * t;
}

// The grade whose range is e (50 .. 170).
float grade_of_range(float e) {
  std::size_t s = 5;
  if (e >= 140.0f)
    s = 0;
  else if (e >= 110.0f)
    s = 1;
  else if (e >= 95.0f)
    s = 2;
  else if (e >= 80.0f)
    s = 3;
  else if (e >= 60.0f)
    s = 4;
  // Undoes range_at. A range of 87.5 lies in segment 3 and gives 2 + 7.5 / 15 = 2.5.
  const float g =
      static_cast<float>(s) - 1.0f + (e - PAPER_RANGE[s]) / (PAPER_RANGE[s + 1] - PAPER_RANGE[s]);
  return std::clamp(g, -1.0f, 5.0f);
}

// Variable-contrast paper by half grades from -1: hard share, soft offset, hard offset.
struct PaperRow {
  float w, soft, hard;
};
constexpr std::array<PaperRow, 13> PAPER = {{
    {0.0f, 0.0f, -1.2205f},
    {0.0511f, 0.2139f, -1.1364f},
    {0.1096f, 0.4616f, -1.0523f},
    {0.177f, 0.7598f, -0.9709f},
    {0.2566f, 1.0975f, -0.8499f},
    {0.3026f, 1.2819f, -0.7769f},
    {0.3535f, 1.4982f, -0.7085f},
    {0.4114f, 1.7257f, -0.6263f},
    {0.4791f, 1.9703f, -0.5313f},
    {0.5902f, 2.3952f, -0.3988f},
    {0.7483f, 2.8945f, -0.2243f},
    {0.8566f, 3.203f, -0.1212f},
    {1.0f, 3.5115f, 0.0f},
}};

float lightness_of(float v) {
  const float t = std::min(std::max(v, 0.0f), 1.0f);
  const float l = t > 0.008856452f ? 116.0f * std::cbrt(t) - 16.0f : t * 24389.0f / 27.0f;
  return std::clamp(l, 0.0f, 100.0f);
}

float value_of_lightness(float l) {
  if (l > 8.0f) {
    const float c = (l + 16.0f) / 116.0f;
    return c * c * c;
  }
  return l * 27.0f / 24389.0f;
}

void apply_zones(const Bw& b, std::vector<float>& table) {
  // A NaN zone counts as moved.
  const bool moved = std::any_of(b.zones.begin(), b.zones.end(), [](float z) { return z != 0.0f; });
  // With no zone moved the table is left exactly as it is, without a round trip through lightness.
  if (!moved) return;
  const auto pos = zone_positions(b);
  std::array<film::CurvePoint, 11> points{};
  for (std::size_t i = 0; i < 11; ++i) points[i] = {pos[2 * i], pos[2 * i + 1]};
  for (float& v : table) v = value_of_lightness(film::curve_at(points, lightness_of(v)));
}

}  // namespace

std::vector<float> print_curve(const Bw& b, float contrast) {
  std::vector<float> t(film::TONE_SIZE);
  const float k = film::contrast_factor(contrast);
  const KindTone kind = kind_tone(b.kind);
  if (!b.split) {
    // Grade 2 has the range 95 and so the slope 1; grade 5 gives 95 / 50 = 1.9. A set grade
    // replaces the kind's factor, while the kind's offset still applies.
    const float a = b.grade ? 95.0f / range_at(*b.grade) : kind.factor;
    for (std::size_t i = 0; i < film::TONE_SIZE; ++i)
      t[i] = film::spread_value(film::tone_level(i), a * k, kind.offset);
  } else {
    const auto [soft, hard] = *b.split;
    const float a = b.grade ? std::max(95.0f / range_at(*b.grade), 0.001f) : kind.factor;
    float e = std::max(95.0f / a, 50.0f);
    if (e > 170.0f) e = 170.0f;
    const float g = grade_of_range(e);
    // Rows are half a grade apart. Hard, with slope 1.4, has a range of about 67.9 and grade 3.61,
    // hence row 9 and a fraction l of about 0.21. The cap at 11 keeps row j + 1 in the table.
    const auto j = static_cast<std::size_t>(std::clamp((1.0f + g) * 2.0f, 0.0f, 11.0f));
    const float l = (g - (-1.0f + 0.5f * static_cast<float>(j))) / 0.5f;
    const auto mix = [&](float PaperRow::*f) {
      return PAPER[j].*f + (PAPER[j + 1].*f - PAPER[j].*f) * l;
    };
    const float w = mix(&PaperRow::w), os = mix(&PaperRow::soft), oh = mix(&PaperRow::hard);
    // The soft (grade -1) and hard (grade 5) emulsions exposed apart and blended as the paper
    // combines them: their transmissions multiply as their densities add.
    for (std::size_t i = 0; i < film::TONE_SIZE; ++i) {
      const float x = film::tone_level(i) + kind.offset;
      // The two slopes are 95 / 170 and 95 / 50, those of grades -1 and 5. The split exposures
      // shift their own emulsion only.
      const float ps = film::spread_value(x, 0.5588235f * k, os + soft);
      const float ph = film::spread_value(x, 1.9f * k, oh + hard);
      t[i] = std::pow(ps, 1.0f - w) * std::pow(ph, w);
    }
  }
  apply_zones(b, t);
  return t;
}

}  // namespace bw

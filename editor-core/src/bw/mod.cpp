/*
 * Converts colour to grey and shapes the grey into a print. Settings are first boiled down by
 * BwParams::make into film weights, a chroma window, a skin hue and a sorted list of mixer points,
 * which gray_of then reads for a pixel without changing them. The mixer curve functions work on
 * that same kind of list, so what a panel draws and what a pixel gets agree. The print curve,
 * zones and toning are tables built separately from the settings, and the bilateral step needs its
 * two weight tables made beforehand. The code holds no mutable shared state.
 */
#include "bw/mod.hpp"
#include "bw/curve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#include "color.hpp"
#include "film.hpp"
#include "num.hpp"

namespace bw {

// clang-format off
const std::array<std::array<Response, FILTER_COUNT>, EMULSION_COUNT> EMULSION_RESPONSE = {{
    // None, Yellow, Orange, Red, Green, Blue
    {{{0.3232f, 0.2620f, 0.4148f}, {0.5152f, 0.5215f, -0.0367f}, {0.9334f, 0.1917f, -0.1251f}, {1.8119f, -0.5696f, -0.2422f}, {-0.0349f, 0.8581f, 0.1768f}, {0.1028f, 0.0070f, 0.8902f}}},   // Pan
    {{{0.0388f, 0.4170f, 0.5442f}, {-0.1117f, 1.0409f, 0.0708f}, {-0.0181f, 0.9983f, 0.0199f}, {0.7703f, 0.1344f, 0.0953f}, {-0.1264f, 0.9252f, 0.2012f}, {0.0817f, 0.0139f, 0.9045f}}},   // Ortho
    {{{0.2993f, 0.6959f, 0.0048f}, {0.3218f, 0.7218f, -0.0435f}, {0.6544f, 0.4468f, -0.1011f}, {1.7859f, -0.5346f, -0.2513f}, {-0.0838f, 1.0469f, 0.0369f}, {0.0905f, 0.4264f, 0.4830f}}},   // Eye
    {{{0.3715f, 0.3329f, 0.2957f}, {0.5578f, 0.4850f, -0.0428f}, {1.0322f, 0.1082f, -0.1404f}, {1.7837f, -0.5468f, -0.2368f}, {-0.0272f, 0.8576f, 0.1695f}, {0.0355f, 0.0381f, 0.9265f}}},   // Sensor
    {{{0.3232f, 0.2620f, 0.4148f}, {0.5152f, 0.5215f, -0.0367f}, {0.9334f, 0.1917f, -0.1251f}, {1.8119f, -0.5696f, -0.2422f}, {-0.0349f, 0.8581f, 0.1768f}, {0.1028f, 0.0070f, 0.8902f}}},   // TMax100
    {{{0.3188f, 0.2571f, 0.4241f}, {0.5226f, 0.5164f, -0.0389f}, {0.9316f, 0.1952f, -0.1268f}, {1.8284f, -0.5801f, -0.2483f}, {-0.0328f, 0.8522f, 0.1805f}, {0.0899f, -0.0025f, 0.9125f}}},  // TriX400
    {{{0.3095f, 0.3066f, 0.3839f}, {0.4766f, 0.5600f, -0.0366f}, {0.8808f, 0.2398f, -0.1206f}, {1.8071f, -0.5634f, -0.2437f}, {-0.0457f, 0.8890f, 0.1567f}, {0.0882f, 0.0097f, 0.9021f}}},   // TMax400
    {{{0.3183f, 0.3029f, 0.3788f}, {0.4928f, 0.5457f, -0.0385f}, {0.9014f, 0.2221f, -0.1235f}, {1.8077f, -0.5639f, -0.2438f}, {-0.0415f, 0.8835f, 0.1580f}, {0.0853f, 0.0098f, 0.9050f}}},   // TMaxP3200
    {{{0.2952f, 0.2173f, 0.4874f}, {0.5299f, 0.5021f, -0.0320f}, {0.9016f, 0.2175f, -0.1190f}, {1.8126f, -0.5715f, -0.2412f}, {-0.0226f, 0.8150f, 0.2076f}, {0.0818f, -0.0155f, 0.9337f}}},  // DoubleX
    {{{0.4927f, 0.2827f, 0.2246f}, {0.6674f, 0.4118f, -0.0792f}, {0.9954f, 0.1472f, -0.1426f}, {1.8367f, -0.5815f, -0.2552f}, {-0.0047f, 0.9020f, 0.1028f}, {0.1183f, 0.0224f, 0.8593f}}},   // Acros100
    {{{0.2032f, 0.2582f, 0.5387f}, {0.3249f, 0.6630f, 0.0121f}, {0.7528f, 0.3369f, -0.0897f}, {1.7685f, -0.5469f, -0.2216f}, {-0.0646f, 0.8293f, 0.2354f}, {0.0877f, -0.0025f, 0.9147f}}},   // Hp5
    {{{0.2927f, 0.2443f, 0.4630f}, {0.5035f, 0.5212f, -0.0247f}, {0.9591f, 0.1676f, -0.1266f}, {1.8125f, -0.5709f, -0.2416f}, {-0.0330f, 0.8182f, 0.2148f}, {0.0832f, 0.0007f, 0.9161f}}},   // Fp4
    {{{0.2827f, 0.1952f, 0.5222f}, {0.5129f, 0.4974f, -0.0103f}, {0.9691f, 0.1396f, -0.1088f}, {1.7169f, -0.5158f, -0.2011f}, {-0.0402f, 0.7943f, 0.2459f}, {0.0969f, -0.0082f, 0.9113f}}},   // Delta3200
    {{{0.2099f, 0.2585f, 0.5316f}, {0.3344f, 0.6566f, 0.0090f}, {0.7570f, 0.3341f, -0.0911f}, {1.7730f, -0.5496f, -0.2234f}, {-0.0642f, 0.8339f, 0.2303f}, {0.0906f, -0.0013f, 0.9107f}}},   // Xp2
}};
// clang-format on

Bw kind_settings(BwKind kind) {
  struct Start {
    Emulsion emulsion;
    BwFilter filter;
    float strength;
    std::array<float, 6> bands;  // red .. blue; purple and magenta stay 0
  };
  // The rows must stay in the order of BwKind, since the enum value is the index.
  static constexpr std::array<Start, KIND_COUNT> STARTS = {{
      {Emulsion::Pan, BwFilter::Yellow, 100.0f, {}},                     // classic
      {Emulsion::Pan, BwFilter::Yellow, 50.0f, {}},                      // rich
      {Emulsion::Pan, BwFilter::Yellow, 100.0f, {}},                     // hard
      {Emulsion::Pan, BwFilter::Red, 100.0f, {}},                        // sky
      {Emulsion::Pan, BwFilter::Orange, 100.0f, {0, 0, 0, 20, 0, 0}},    // landscape
      {Emulsion::Pan, BwFilter::Orange, 50.0f, {15, 10, 0, 0, 0, 0}},    // portrait
      {Emulsion::Ortho, BwFilter::None, 100.0f, {}},                     // ortho
      {Emulsion::Pan, BwFilter::Red, 100.0f, {0, 0, 60, 100, 30, -40}},  // infrared
      {Emulsion::Pan, BwFilter::Yellow, 50.0f, {}},                      // high key
      {Emulsion::Pan, BwFilter::Orange, 100.0f, {}},                     // low key
      {Emulsion::Sensor, BwFilter::None, 100.0f, {}},                    // sensor
  }};
  // A value past the enum wraps round, so 11 becomes Classic. The wrapped kind is also the one
  // stored, which keeps the record in step with the row it was filled from.
  const auto i = static_cast<std::size_t>(kind) % KIND_COUNT;
  // Starts from a fresh record, so a field not set below has its default and nothing carries over
  // from earlier settings.
  Bw b;
  b.kind = static_cast<BwKind>(i);
  b.emulsion = STARTS[i].emulsion;
  b.filter = STARTS[i].filter;
  b.filter_strength = STARTS[i].strength;
  for (std::size_t k = 0; k < 6; ++k) b.mix[k] = STARTS[i].bands[k];
  b.toning = 100.0f;
  b.toning_reach = 50.0f;
  return b;
}

namespace {

// The total order of IEEE floats (-0 before +0), as an integer key.
std::int32_t total_key(float f) {
  // Negative floats grow in bit pattern as they fall in value, so their lower 31 bits are flipped.
  // -0 becomes -1 and +0 stays 0, which puts -0 first. Plain integer comparison then orders any
  // two floats, as the sort in mix_points requires.
  std::int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i < 0 ? static_cast<std::int32_t>(i ^ 0x7fffffff) : i;
}

// An S-shaped step from 0 at e0 to 1 at e1, flat at both ends and 0.5 halfway. e1 must be greater
// than e0, as the division relies on it.
float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Takes b before a, the order of atan2. Negative angles are turned round once: -90 becomes 270. A
// pure grey, with both at 0, gives 0.
float degrees_of(float b, float a) {
  float h = std::atan2(b, a) * (180.0f / std::numbers::pi_v<float>);
  if (h < 0.0f) h += 360.0f;
  return h;
}

// Filtered weights can be negative, so the sum can be too: pure blue through the Pan film's red
// filter gives -0.2422. gray_of therefore clamps the result against the pixel's luminance.
float dot(const Response& w, const color::Rgb& c) {
  return w[0] * c[0] + w[1] * c[1] + w[2] * c[2];
}

// A value past the enum takes the last emulsion, unlike a kind, which wraps round to the start.
std::size_t emulsion_index(Emulsion e) {
  return std::min(static_cast<std::size_t>(e), EMULSION_COUNT - 1);
}

}  // namespace

// Merges the eight bands and up to 16 free points into one list sorted by hue. The index kept with
// an entry is its place in the settings, not in the sorted list, so mix_share can still find it
// after sorting and after skipped entries.
std::vector<MixPoint> mix_points(const Bw& b) {
  std::vector<MixPoint> out;
  out.reserve(8 + std::min<std::size_t>(b.points.size(), 16));
  for (std::size_t i = 0; i < 8; ++i) out.push_back({BAND_HUES[i], b.mix[i], MixKind::Band, i});
  for (std::size_t i = 0; i < std::min<std::size_t>(b.points.size(), 16); ++i) {
    const auto [hue, value] = b.points[i];
    // A point with a NaN or infinite number is dropped, because it could be neither sorted into
    // the circle nor interpolated. The points after it keep their own index.
    if (!std::isfinite(hue) || !std::isfinite(value)) continue;
    // Brings the hue onto one turn: 725 becomes 5, and -30 stays -30 under fmod and is then lifted
    // to 330.
    float h = std::fmod(hue, 360.0f);
    if (h < 0.0f) h += 360.0f;
    out.push_back({h, std::clamp(value, -100.0f, 100.0f), MixKind::Point, i});
  }
  // Stable, so bands (listed first) come before points of the same hue.
  std::stable_sort(out.begin(), out.end(), [](const MixPoint& x, const MixPoint& y) {
    return total_key(x.hue) < total_key(y.hue);
  });
  return out;
}

namespace {

// The curve's segment under a hue: the index of its first point (the last segment wraps to the
// first point; a segment of zero length is never chosen) and that point's weight, a half cosine
// from 1 at the point to 0 at the next. `pts` must not be empty.
std::pair<std::size_t, float> mix_segment(std::span<const MixPoint> pts, float hue) {
  float h = hue;
  // A hue before the first point belongs to the segment that wraps round. With points at 20 and
  // 200, hue 10 becomes 370 and lies between 200 and 380.
  if (h < pts.front().hue) h += 360.0f;
  const std::size_t n = pts.size();
  const auto hue_at = [&](std::size_t j) { return j < n ? pts[j].hue : pts[j - n].hue + 360.0f; };
  // The last segment is the fallback when the search finds none, as with a NaN hue, so the index
  // stays valid.
  std::size_t i = n - 1;
  // Half-open intervals skip a segment of zero length. If a band and a free point share hue 60,
  // the band ends the segment before it and the free point starts the one after, so at exactly 60
  // the free point's value holds.
  for (std::size_t j = 0; j < n; ++j)
    if (hue_at(j) <= h && h < hue_at(j + 1)) {
      i = j;
      break;
    }
  const float h0 = hue_at(i), h1 = hue_at(i + 1);
  const float u = std::numbers::pi_v<float> * (h - h0) / (h1 - h0);
  return {i, 0.5f * (1.0f + std::cos(u))};
}

}  // namespace

// Blends the two points around the hue. Between 40 at hue 0 and 0 at hue 60, hue 20 has the weight
// 0.5 * (1 + cos 60) = 0.75 and the value 30. The clamp matters because band values enter the list
// unclamped.
float mix_curve_value(std::span<const MixPoint> pts, float hue) {
  if (pts.empty()) return 0.0f;
  const auto [i, wi] = mix_segment(pts, hue);
  const float v0 = pts[i].value, v1 = pts[(i + 1) % pts.size()].value;
  return std::clamp(wi * v0 + (1.0f - wi) * v1, -100.0f, 100.0f);
}

float mix_curve_value(const Bw& b, float hue) {
  // Builds and sorts the list on every call. For work on many pixels the other overload with a
  // kept list is cheaper, which is how gray_of uses it.
  const auto pts = mix_points(b);
  return mix_curve_value(pts, hue);
}

// Uses the same segment and weight as mix_curve_value, so the shares of the two points around a
// hue add up to 1. With a single point in the list both tests match it and its share is 1.
float mix_share(std::span<const MixPoint> pts, MixKind kind, std::size_t index, float hue) {
  if (pts.empty()) return 0.0f;
  const auto [i, t] = mix_segment(pts, hue);
  const auto is = [&](const MixPoint& p) { return p.kind == kind && p.index == index; };
  float share = 0.0f;
  if (is(pts[i])) share += t;
  if (is(pts[(i + 1) % pts.size()])) share += 1.0f - t;
  return share;
}

// At reach 0 the weight climbs from chroma 0 to 0.13. At +100 full effect comes at 0.0325 already;
// at -100 it comes near 0.30 and nothing moves below about 0.15. BwParams::make works out the same
// window for the pixels, so a change to these numbers belongs in both places.
float reach_weight(float reach, float chroma) {
  float hi = 0.13f, lo = 0.0f;
  if (reach != 0.0f) {
    const float u = std::clamp(reach / 100.0f, -1.0f, 1.0f);
    const float k = u > 0.0f ? -2.0f : -1.2f;
    hi = 0.13f * std::exp2(u * k);
    // lo is at most half of hi, so the division below has a positive divisor.
    lo = std::max(-u, 0.0f) * 0.5f * hi;
  }
  const float t = std::clamp((chroma - lo) / (hi - lo), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Gives the lowest and highest shift the zone can take, in zones, while staying 1 away from its
// neighbours' adjusted places. With nothing moved, zone 5 may go from 41 to 59, which is -0.9 to
// 0.9; zone 0 gets 0 to 0.9 and zone 10 gets -0.9 to 0. A zone past 10 counts as 10.
std::pair<float, float> zone_table(const Bw& b, std::size_t zone) {
  const std::size_t i = std::min<std::size_t>(zone, 10);
  const auto pos = zone_positions(b);
  const auto p = [&](std::size_t j) { return pos[2 * j + 1]; };
  const float low = i == 0 ? 0.0f : p(i - 1) + 1.0f;
  const float high = i == 10 ? 100.0f : p(i + 1) - 1.0f;
  const float at = 10.0f * static_cast<float>(i);
  return {std::max((low - at) / 10.0f, -1.0f), std::min((high - at) / 10.0f, 1.0f)};
}

BwParams BwParams::make(const Bw& b) {
  BwParams p;
  const auto& row = EMULSION_RESPONSE[emulsion_index(b.emulsion)];
  // Ortho film is blind to red, so a red filter leaves it almost nothing to record.
  BwFilter filter = b.filter;
  if (b.emulsion == Emulsion::Ortho && filter == BwFilter::Red) filter = BwFilter::None;
  const auto f = std::min(static_cast<std::size_t>(filter), FILTER_COUNT - 1);
  // NaN strength counts as no filter.
  const float s =
      std::isnan(b.filter_strength) ? 0.0f : std::clamp(b.filter_strength / 100.0f, 0.0f, 1.0f);
  p.base = row[0];
  // Moves from the unfiltered film towards the full filter. Pan with Yellow at 50 percent gives
  // red 0.3232 + 0.5 * (0.5152 - 0.3232) = 0.4192.
  for (std::size_t k = 0; k < 3; ++k) p.response[k] = p.base[k] + s * (row[f][k] - p.base[k]);
  // The end that a positive local filter pulls towards in gray_of. Ortho gets its orange row here,
  // in keeping with the red filter being dropped above.
  p.red_side = b.emulsion == Emulsion::Ortho ? row[static_cast<std::size_t>(BwFilter::Orange)]
                                             : row[static_cast<std::size_t>(BwFilter::Red)];
  p.blue_side = row[static_cast<std::size_t>(BwFilter::Blue)];

  // A NaN reach takes the neutral window, as NaN strength and NaN skin also fall back to no
  // effect.
  if (b.reach == 0.0f || std::isnan(b.reach)) {
    p.width = 0.13f;
    p.soft = 0.0f;
  } else {
    const float r = std::clamp(b.reach / 100.0f, -1.0f, 1.0f);
    p.width = 0.13f * std::exp2(r * (r > 0.0f ? -2.0f : -1.2f));
    p.soft = 0.5f * p.width * std::max(-r, 0.0f);
  }

  p.skin_amount = std::isnan(b.skin) ? 0.0f : std::clamp(b.skin / 100.0f, 0.0f, 1.0f);
  // The reference hue is worked out only when skin protection is on; gray_of reads it only in that
  // case.
  if (p.skin_amount > 0.0f) {
    const auto decode = [](float v) {
      return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    // The reference skin colour is given sRGB-encoded and must be decoded, since the Oklab matrix
    // expects linear light.
    const color::Rgb skin = {decode(0.85f), decode(0.63f), decode(0.52f)};
    const auto lab =
        color::oklab_from_lms(color::oklab_basis(color::WorkingSpace::Srgb).to_lms.apply(skin));
    p.skin_hue = degrees_of(lab[2], lab[1]);
  }

  p.points = mix_points(b);
  // A mixer with nothing moved is stored as an empty list, which lets gray_of return early and
  // skip the cube roots.
  if (std::all_of(p.points.begin(), p.points.end(),
                  [](const MixPoint& m) { return m.value == 0.0f; }))
    p.points.clear();
  return p;
}

// Takes a linear ProPhoto colour and applies film and filter first, then the mixer, then skin
// protection. The order matters: skin protection pulls back towards the bare film and so also
// undoes what filter and mixer did to a skin tone.
float gray_of(const BwParams& p, const color::Rgb& in, std::optional<float> local_filter) {
  color::Rgb c;
  for (std::size_t k = 0; k < 3; ++k) c[k] = in[k] > 0.0f ? in[k] : 0.0f;  // NaN becomes 0
  const float y = 0.28804f * c[0] + 0.711874f * c[1] + 0.000086f * c[2];
  // Black has no grey to scale, and an infinite sum has no usable one, so both give 0.
  if (y == 0.0f || !std::isfinite(y)) return 0.0f;
  // Ties the grey to a band around the pixel's own luminance, so negative film weights cannot
  // drive it below the band. The same limits hold after the mixer and for the unfiltered grey.
  const float lo = y * BW_LEAST, hi = y * BW_MOST;

  Response w = p.response;
  if (local_filter) {
    const float f = std::clamp(*local_filter, -100.0f, 100.0f);
    // A NaN local filter fails the finite test and leaves the response alone.
    if (f != 0.0f && std::isfinite(f)) {
      const Response& toward = f > 0.0f ? p.red_side : p.blue_side;
      const float t = std::min(std::fabs(f) / 100.0f, 1.0f);
      // Shifts a copy of the weights, so p stays the same for other pixels. A local filter of +50
      // goes half the way from the current response to red_side.
      for (std::size_t k = 0; k < 3; ++k) w[k] += t * (toward[k] - w[k]);
    }
  }
  const float g0 = std::clamp(dot(w, c), lo, hi);
  if (p.points.empty() && p.skin_amount <= 0.0f) return g0;

  const auto lms = color::oklab_basis(color::WorkingSpace::ProPhoto).to_lms.apply(c);
  const float l = std::cbrt(lms[0]), m = std::cbrt(lms[1]), s = std::cbrt(lms[2]);
  const float L = 0.21045426f * l + 0.7936178f * m - 0.004072047f * s;
  const float a = 1.9779985f * l - 2.4285922f * m + 0.4505937f * s;
  const float bb = 0.025904037f * l + 0.78277177f * m - 0.80867577f * s;

  float factor = 1.0f;
  if (!p.points.empty()) {
    // Chroma relative to lightness makes dark and bright versions of a colour react alike. The
    // floor on L avoids dividing by almost nothing in deep shadows.
    const float sat = std::hypot(a, bb) / std::max(L, 0.001f);
    const float wt = smooth(p.soft, p.width, sat);
    if (wt > 0.0f) {
      const auto& pts = p.points;
      const float v = mix_curve_value(pts, degrees_of(bb, a));
      // The mixer works in stops, up to two either way: a value of 100 at full weight multiplies
      // by 4, and -50 halves.
      factor = std::exp2(wt * 2.0f * v / 100.0f);
    }
  }
  const float g1 = std::clamp(g0 * factor, lo, hi);

  if (p.skin_amount <= 0.0f) return g1;
  const float chroma = std::hypot(a, bb);
  // Skin has moderate chroma, so the weight rises from 0.015 to 0.04 and falls again from 0.13 to
  // 0.20. Near-greys and vivid colours of the same hue are left alone.
  float k = smooth(0.015f, 0.04f, chroma) * (1.0f - smooth(0.13f, 0.20f, chroma));
  if (k > 0.0f) {
    float d = std::fmod(std::fabs(degrees_of(bb, a) - p.skin_hue), 360.0f);
    // Takes the shorter way round the circle: 350 against 40 is 310 apart one way but 50 the
    // other. At 24 degrees the weight has dropped to exp(-1), about 0.37.
    d = std::min(d, 360.0f - d);
    k *= std::exp(-(d / 24.0f) * (d / 24.0f));
  }
  const float ks = p.skin_amount * k;
  // Written as a negated test so that a NaN weight also returns the unprotected grey.
  if (!(ks > 0.0f)) return g1;
  const float gb = std::clamp(dot(p.base, c), lo, hi);
  // Blends in stops, which is a geometric mean: with ks at 0.5, greys of 0.1 and 0.4 give 0.2.
  return std::exp2((1.0f - ks) * std::log2(g1) + ks * std::log2(gb));
}

// The table is laid out row by row with the centre at index 24; bilateral_at indexes it with the
// same formula, so the two must change together.
std::array<float, SPATIAL_SIZE> spatial_weights() {
  std::array<float, SPATIAL_SIZE> w{};
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      w[static_cast<std::size_t>((dy + 3) * 7 + (dx + 3))] =
          std::exp(-static_cast<float>(dx * dx + dy * dy) / 8.0f);
  return w;
}

// The table has a step of 0.1 and ends at a difference of 40, where exp(-50) is as good as zero,
// so capping larger differences at the last entry costs nothing.
std::array<float, RANGE_SIZE> range_weights() {
  std::array<float, RANGE_SIZE> w{};
  for (std::size_t k = 0; k < RANGE_SIZE; ++k) {
    const float d = static_cast<float>(k) / 10.0f;
    w[k] = std::exp(-(d * d) / 32.0f);
  }
  return w;
}

float bilateral_at(std::span<const float> plane, std::size_t width, std::size_t height,
                   const std::array<float, SPATIAL_SIZE>& spatial,
                   const std::array<float, RANGE_SIZE>& range, std::size_t i) {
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
  // The centre pixel contributes a weight of 1 when its value is finite, so the divisor cannot be
  // zero.
  return sum / weight;
}

std::array<float, 22> zone_positions(const Bw& bw) {
  std::array<float, 11> p{};
  for (std::size_t i = 0; i < 11; ++i) {
    // A NaN control moves nothing: clamp would pass it on.
    const float z = std::isnan(bw.zones[i]) ? 0.0f : std::clamp(bw.zones[i], -1.0f, 1.0f);
    p[i] = std::clamp(10.0f * static_cast<float>(i) + 10.0f * z, 0.0f, 100.0f);
  }
  // Raises crowded zones from below, then lowers them from above. With zone 5 at +1 and zone 6 at
  // -1 the places 60 and 50 become 60 and 61, so the curve through them keeps rising.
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

struct Bath {
  float r, g, b;  // density factors
  float lightness;
  Start start;
};

constexpr Bath SEPIA{0.7317f, 1.0f, 1.2245f, 0.012f, Start::Highlights};
constexpr Bath SELENIUM{0.8759f, 1.0f, 0.9876f, -0.025f, Start::Shadows};

// Sepia and selenium together return two baths, whose effects toning adds up. A value outside the
// enum gives no bath, so the silver stays neutral.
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
  // No table at all tells the caller that there is nothing to add, which is cheaper than a table
  // of zeros.
  if (!bw.toner && bw.paper_tone == 0.0f) return std::nullopt;
  const float t = std::clamp(bw.toning / 100.0f, 0.0f, 1.0f);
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
      // The highlight window mirrors the shadow one. At reach 0 it starts at lightness 1, so
      // nothing is toned; at the full 1.24 it ends at 0, so everything is.
      if (e.start == Start::Highlights) w = sstep(1.0f - reach, 1.24f - reach, s);
      const float c = t * w;
      fr += c * (e.r - 1.0f);
      fg += c * (e.g - 1.0f);
      fb += c * (e.b - 1.0f);
      // The factor 4 s (1 - s) is 1 at mid grey and 0 at black and white, so a bath's lightness
      // shift leaves both ends in place.
      l += c * e.lightness * 4.0f * s * (1.0f - s);
    }
    if (fr != 1.0f || fg != 1.0f || fb != 1.0f) {
      // The toned silver keeps the grey's luminance: find the density scale that gives it.
      const double y0 = std::max(static_cast<double>(s) * s * s, 1e-5);
      const double d0 = -std::log10(y0);
      const auto lum = [&](double k) {
        return 0.2126 * std::pow(10.0, -fr * k * d0) + 0.7152 * std::pow(10.0, -fg * k * d0) +
               0.0722 * std::pow(10.0, -fb * k * d0);
      };
      double lo = 0.05, hi = 20.0;
      for (int k = 0; k < 50; ++k) {
        const double mid = (lo + hi) / 2.0;
        // Still too bright means that more density is needed, so the search moves up. At s = 1 the
        // density d0 is 0 and any scale gives pure white, so the outcome there does not matter.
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
      // Matching luminance does not match Oklab lightness once the tone has colour, so the
      // remaining difference is stored as well.
      l += lab[0] - s;
    }
    out[i] = {a, b, l};
  }
  return out;
}

namespace {

// Stops the kind moves the whole print: half a stop up for high key, down for low key.
float kind_key(BwKind kind) {
  if (kind == BwKind::HighKey) return 0.5f;
  if (kind == BwKind::LowKey) return -0.5f;
  return 0.0f;
}

float kind_slope(BwKind kind) {
  return KIND_SLOPE[static_cast<std::size_t>(kind) % KIND_COUNT];
}

// The paper's exposure range at grades -1 .. 5.
constexpr std::array<float, 7> PAPER_RANGE = {170.0f, 140.0f, 110.0f, 95.0f, 80.0f, 60.0f, 50.0f};

float range_at(float grade) {
  // A stored NaN grade prints at the normal grade rather than indexing with garbage.
  const float g = std::isnan(grade) ? 2.0f : std::clamp(grade, -1.0f, 5.0f);
  // Grade 5 would give index 6; the cap at 5 makes it the end of the last segment instead, with t
  // = 1 and the range 50.
  const auto i = static_cast<std::size_t>(std::min(std::floor(g + 1.0f), 5.0f));
  const float t = g + 1.0f - static_cast<float>(i);
  return PAPER_RANGE[i] + (PAPER_RANGE[i + 1] - PAPER_RANGE[i]) * t;
}

}  // namespace

// Finds the paper grade that prints with a given slope, by turning the slope into a range and
// walking the range table backwards. Slope 1 gives 95 and grade 2; slope 1.4 gives about 67.9 and
// grade 3.61. A NaN counts as the normal grade, and extreme slopes end at -1 or 5.
float grade_of_slope(float slope) {
  const float r = 95.0f / slope;
  const float e = std::isnan(r) ? 95.0f : std::clamp(r, 50.0f, 170.0f);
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
  const float g =
      static_cast<float>(s) - 1.0f + (e - PAPER_RANGE[s]) / (PAPER_RANGE[s + 1] - PAPER_RANGE[s]);
  return std::clamp(g, -1.0f, 5.0f);
}

namespace {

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

// CIE lightness, 0 to 100, with its straight part near black. A value of 0.18 gives about 49.5,
// close to zone 5, and value_of_lightness leads back.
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
  if (!moved) return;
  const auto pos = zone_positions(b);
  std::array<film::CurvePoint, 11> points{};
  for (std::size_t i = 0; i < 11; ++i) points[i] = {pos[2 * i], pos[2 * i + 1]};
  // Zones are bent in lightness, where they are evenly spaced, and not in linear values. Zone 5
  // moved by +0.5 puts the point (50, 55) on the curve, so a value near 0.184 aims for about
  // 0.229.
  for (float& v : table) v = value_of_lightness(film::curve_at(points, lightness_of(v)));
}

}  // namespace

std::vector<float> print_curve(const Bw& b, float contrast) {
  std::vector<float> t(film::TONE_SIZE);
  const float k = film::contrast_factor(contrast);
  const float key = kind_key(b.kind);
  if (!b.split) {
    const float a = b.grade ? 95.0f / range_at(*b.grade) : kind_slope(b.kind);
    for (std::size_t i = 0; i < film::TONE_SIZE; ++i)
      t[i] = film::spread_value(film::tone_level(i), a * k, key);
  } else {
    const auto [soft, hard] = *b.split;
    // Split printing starts from the same slope as plain printing and turns it into a grade, which
    // selects the balance of the two emulsions.
    const float a = b.grade ? 95.0f / range_at(*b.grade) : kind_slope(b.kind);
    const float g = grade_of_slope(a);
    const auto j = static_cast<std::size_t>(std::clamp((1.0f + g) * 2.0f, 0.0f, 11.0f));
    // The place between rows j and j + 1. Grade 2.25 gives j = 6 and l = 0.5, so the hard share is
    // halfway from 0.3535 to 0.4114.
    const float l = (g - (-1.0f + 0.5f * static_cast<float>(j))) / 0.5f;
    const auto mix = [&](float PaperRow::*f) {
      return PAPER[j].*f + (PAPER[j + 1].*f - PAPER[j].*f) * l;
    };
    const float w = mix(&PaperRow::w), os = mix(&PaperRow::soft), oh = mix(&PaperRow::hard);
    // The soft (grade -1) and hard (grade 5) emulsions exposed apart and blended as the paper
    // combines them: their transmissions multiply as their densities add.
    for (std::size_t i = 0; i < film::TONE_SIZE; ++i) {
      const float x = film::tone_level(i) + key;
      const float ps = film::spread_value(x, 0.5588235f * k, os + soft);
      const float ph = film::spread_value(x, 1.9f * k, oh + hard);
      // At grade -1 the hard share w is 0 and only the soft emulsion counts; at grade 5 it is 1
      // and only the hard one does.
      t[i] = std::pow(ps, 1.0f - w) * std::pow(ph, w);
    }
  }
  // Zones come last because they act on finished print values, for plain and split printing alike.
  apply_zones(b, t);
  return t;
}

}  // namespace bw

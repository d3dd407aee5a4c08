/*
 * Turns linear camera RGB into exposed, white-balanced ProPhoto RGB, applying vignette,
 * clipped-highlight handling, the profile's hue/saturation tables and local mask adjustments in
 * one pass. light_setup does the per-image work first: it reduces the shot, the settings and the
 * analysis to a parameter block, one float buffer of tables and a grid of white balance matrices.
 * record_light binds that setup with the textures and records the GPU pass, and light_key hashes
 * it into a reuse key. light_pixel runs the same steps for one pixel from the same LightSetup, so
 * a change to the parameters or buffer layouts has to reach both routes.
 */
#include "gpu/develop/light.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "camcolor/transform.hpp"
#include "color.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/finish_twins.hpp"
#include "hash.hpp"
#include "whitebalance.hpp"

namespace gpu::develop {

namespace {

using V3 = std::array<float, 3>;

// A NaN passes through unchanged, because both comparisons with it are false; callers that may
// hold one must test for it first.
float clampf(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

// A table the lookup can read: a hue division, two saturation divisions and every entry.
bool readable(const io::dng::HueSatMap& t) {
  // The lookup blends saturation columns s0 and s0 + 1 with s0 at most sats - 2, so a single
  // column would give it a negative index.
  if (t.hues < 1 || t.sats < 2) return false;
  // A value count of 0 means the same as 1: one plane without a value axis.
  const std::uint64_t vals = std::max<std::uint64_t>(t.vals, 1);
  return t.entries.size() >= t.hues * t.sats * vals;
}

// The order is fixed by the lookup: presence flag, hues, saturations, values, sRGB flag, start.
// The start counts floats, not entries, and each entry takes three floats.
TableSlots slots(const io::dng::HueSatMap& t, std::size_t offset) {
  return {1.0f,
          static_cast<float>(t.hues),
          static_cast<float>(t.sats),
          static_cast<float>(t.vals),
          t.srgb ? 1.0f : 0.0f,
          static_cast<float>(offset)};
}

std::array<float, 2> xy_of(float temperature, float tint) {
  const auto w = whitebalance::xy_from_temperature_tint(temperature, tint);
  return {w.x, w.y};
}

}  // namespace

// A positive develop temperature replaces the shot's, while the develop tint is added to the
// shot's. With temperature 0 and tint 10 the white keeps the shot temperature, moves the tint by
// 10 and no longer counts as as-shot.
WhitePoint white_point(const Shot& shot, const ::develop::Develop& develop) {
  WhitePoint w;
  w.temperature = develop.temperature > 0.0f ? develop.temperature : shot.shot_temperature;
  w.tint = shot.shot_tint + develop.tint;
  w.as_shot = !(develop.temperature > 0.0f) && develop.tint == 0.0f;
  return w;
}

// NaN channels are skipped. If all three are NaN the infinity survives the loop and the clamp
// turns it into 1,000,000; the result is never below 1.
float smallest_white(const std::array<float, 3>& w) {
  float m = std::numeric_limits<float>::infinity();
  for (float v : w)
    if (!std::isnan(v)) m = std::min(m, v);
  return clampf(m, 1.0f, 1'000'000.0f);
}

float exposure_gain(const Shot& shot, const ::develop::Develop& develop,
                    const RawAnalysis& analysis) {
  // A baseline of exactly 0 adds nothing; other values lose half a stop before the clamp. Baseline
  // 1.5 with exposure 2 gives 2^(1 + 2) = 8.
  const float base = shot.baseline_ev != 0.0f ? clampf(shot.baseline_ev - 0.5f, -1.0f, 3.0f) : 0.0f;
  // The exposure slider may reach 10 stops only when a camera profile is present and even the
  // lowest white level lies above 1; otherwise it stops at 5.
  const float limit = analysis.camera && smallest_white(analysis.white) > 1.001f ? 10.0f : 5.0f;
  return std::exp2(base + clampf(develop.exposure, -limit, limit));
}

// light_pixel divides by these levels, so they must be finite and positive. One bad channel
// replaces all three: {2, NaN, 1.5} becomes {1.5, 1.5, 1.5}.
std::array<float, 3> clip_levels(const RawAnalysis& analysis) {
  if (!analysis.camera) return {1.0f, 1.0f, 1.0f};
  const auto& w = analysis.white;
  const bool usable =
      std::all_of(w.begin(), w.end(), [](float v) { return std::isfinite(v) && v > 0.0f; });
  if (usable) return w;
  const float m = smallest_white(w);
  return {m, m, m};
}

// Blends the two calibration tables for the current white, or picks one of them when a blend is
// impossible. Returns nothing if the profile has neither table.
std::optional<io::dng::HueSatMap> chosen_hue_sat(const raw::CameraProfile& camera,
                                                 const WhitePoint& white) {
  const auto& a = camera.tables.hue_sat_1;
  const auto& b = camera.tables.hue_sat_2;
  if (!a && !b) return std::nullopt;
  if (!a || !b) return a ? a : b;
  const auto& profiles = camera.color.profiles;
  const bool same =
      a->hues == b->hues && a->sats == b->sats && a->vals == b->vals && a->srgb == b->srgb;
  // Entries can be mixed one by one only if both tables share dimensions and encoding, and the
  // weight needs the temperatures of exactly two profiles.
  if (!same || profiles.size() != 2) {
    // The DNG's second illuminant is the profile built from index 1.
    return !profiles.empty() && profiles.back().index == 1 ? b : a;
  }
  std::array<float, 2> xy{};
  if (white.as_shot) {
    const auto& m = camera.color.white_gains;
    // The inverse of the white gains is the camera's response to a neutral surface, scaled here so
    // that its largest channel is 1. Gains {2, 1, 1.5} give {0.5, 1, 0.667}.
    V3 neutral{1.0f / m[0], 1.0f / m[1], 1.0f / m[2]};
    const float top = std::max({neutral[0], neutral[1], neutral[2]});
    for (auto& v : neutral) v /= top;
    xy = camcolor::white_xy(camera.color, neutral);
  } else {
    xy = xy_of(white.temperature, white.tint);
  }
  const float tw = whitebalance::temperature_tint_from_xy(xy[0], xy[1]).temperature;
  const float t1 = profiles[0].temperature, t2 = profiles[1].temperature;
  // The weight is linear in reciprocal temperature: 1 at t1, 0 at t2. For t1 = 2850, t2 = 6500 and
  // a white of 4000 it is about 0.49, where a blend linear in kelvin would give 0.68.
  float w = (1.0f / tw - 1.0f / t2) / (1.0f / t1 - 1.0f / t2);
  // Two calibrations at the same temperature leave nothing to interpolate: take the first.
  if (!std::isfinite(w)) w = 1.0f;
  w = clampf(w, 0.0f, 1.0f);
  // Up to here w is the weight of profiles[0]. If that profile has index 1 it belongs to table b,
  // so the weight is turned round to stay the share of table a.
  if (profiles[0].index == 1) w = 1.0f - w;
  // Copying b supplies the dimensions and the encoding flag. If either entry list is too short,
  // the result is short as well, and light_setup's readability check then drops it.
  io::dng::HueSatMap out = *b;
  const std::size_t n = std::min(a->entries.size(), b->entries.size());
  out.entries.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k)
      out.entries[i][k] = b->entries[i][k] + (a->entries[i][k] - b->entries[i][k]) * w;
  return out;
}

// Builds 9 x 9 adaptation matrices of nine floats around the given white, temperature steps
// outside and tint steps inside. grid_apply computes its offsets from this order, so the two must
// change together.
std::vector<float> white_grid(float temperature, float tint) {
  std::vector<float> grid;
  grid.reserve(9 * 9 * 9);
  const auto white0 = xy_of(temperature, tint);
  const float mired0 = 1'000'000.0f / temperature;
  for (int i = 0; i < 9; ++i) {
    // Steps are 25 mired, and a higher i means a higher temperature. From 5000 K (200 mired), i =
    // 0 gives 300 mired or 3333 K, i = 4 the starting white and i = 8 gives 100 mired or 10000 K.
    // The clamp keeps the range within 1500 K to 50000 K.
    const float m = clampf(mired0 - static_cast<float>(25 * i - 100), 20.0f, 666.6667f);
    const float ti = 1'000'000.0f / m;
    const auto p = whitebalance::locus(ti);
    const auto [nu, nv] = whitebalance::locus_normal(ti);
    for (int j = 0; j < 9; ++j) {
      const float s = clampf(tint + static_cast<float>(25 * j - 100), -300.0f, 300.0f) /
                      whitebalance::TINT_SCALE;
      // The tint moves the point off the locus along its normal in CIE 1960 uv; the next two lines
      // convert that point to xy.
      const float u = p.u + nu * s, v = p.v + nv * s;
      const float d = 2.0f * u - 8.0f * v + 4.0f;
      const auto a = white_adaptation(white0, {3.0f * u / d, 2.0f * v / d});
      grid.insert(grid.end(), a.begin(), a.end());
    }
  }
  return grid;
}

// Gathers everything the pass reads. `local` and `area` say whether those textures will be bound,
// so they must agree with the pointers later given to record_light, which does not compare them.
LightSetup light_setup(const FrameGeometry& g, const Shot& shot, const ::develop::Develop& develop,
                       const RawAnalysis& analysis, bool stops_wanted, bool local, bool area) {
  LightSetup s;
  auto& p = s.prm;
  p.width = static_cast<float>(g.frame_width);
  p.height = static_cast<float>(g.frame_height);
  p.gain = exposure_gain(shot, develop, analysis);
  p.vignette = develop.vignette;
  // The centre is that of the whole image in the frame's own coordinates, so a band gets the same
  // vignette as the full picture. A 6000 wide image with left = 1000 has its centre at 2000, even
  // if that lies outside the frame.
  p.center_x = static_cast<float>(g.whole_width) * 0.5f - static_cast<float>(g.left);
  p.center_y = static_cast<float>(g.whole_height) * 0.5f - static_cast<float>(g.top);
  const float ww = static_cast<float>(g.whole_width), wh = static_cast<float>(g.whole_height);
  p.half_diagonal = std::sqrt(ww * ww + wh * wh) * 0.5f;
  // Highlights 0 or below give 0.5, 1 gives 0.75, and 2 or more gives 1.
  p.fade = 0.5f + 0.5f * clampf(develop.highlights * 0.5f, 0.0f, 1.0f);

  const WhitePoint white = white_point(shot, develop);
  camcolor::Transform t;
  std::optional<io::dng::HueSatMap> hue_sat, look;
  if (!analysis.camera) {
    t.gains = {1.0f, 1.0f, 1.0f};
    // Without a camera profile there are no sensor gains or tables; the matrix only adapts the
    // shot's white to the chosen one.
    t.matrix.m = white_adaptation(xy_of(shot.shot_temperature, shot.shot_tint),
                                  xy_of(white.temperature, white.tint));
    t.roots = {};
  } else {
    const auto xy = xy_of(white.temperature, white.tint);
    t = camcolor::develop_transform(
        analysis.camera->color,
        white.as_shot ? camcolor::WhiteChoice::shot() : camcolor::WhiteChoice::at(xy[0], xy[1]));
    hue_sat = chosen_hue_sat(*analysis.camera, white);
    look = analysis.camera->tables.look;
  }
  p.lin = t.matrix.m;
  p.gains = t.gains;
  p.root = t.roots.m;
  p.root_on = std::any_of(p.root.begin(), p.root.end(), [](float v) { return v != 0.0f; });
  // Packed as 3 gains, 9 matrix values and then the root matrix from position 12. light_key writes
  // this array into its text.
  std::copy(t.gains.begin(), t.gains.end(), s.transform.begin());
  std::copy(p.lin.begin(), p.lin.end(), s.transform.begin() + 3);
  std::copy(p.root.begin(), p.root.end(), s.transform.begin() + 12);

  s.maps.clear();
  const auto add = [&](const std::optional<io::dng::HueSatMap>& m, TableSlots& slot) {
    // A table the lookup cannot read (fewer than two saturation divisions, missing entries)
    // is left out rather than read past its end.
    if (!m || !readable(*m)) return false;
    // The offset must be taken before the entries are appended. A first table of 2700 entries
    // starts at 0 and puts the second one at 8100.
    slot = slots(*m, s.maps.size());
    for (const auto& e : m->entries) s.maps.insert(s.maps.end(), e.begin(), e.end());
    return true;
  };
  s.hue_sat_used = add(hue_sat, p.hue_sat);
  s.look_used = add(look, p.look);
  // Keeps the buffer from being empty when neither table is used.
  if (s.maps.empty()) s.maps = {0.0f};

  p.stops_wanted = stops_wanted ? 1.0f : 0.0f;
  p.clip = clip_levels(analysis);
  p.masks = local ? 1.0f : 0.0f;
  // The grid is centred on the chosen white, not the shot's, because local shifts act on pixels
  // already balanced to it.
  if (local) s.grid = white_grid(white.temperature, white.tint);
  static constexpr std::uint8_t HIGH[] = {HIGHLIGHTS};
  // Set only if the area texture exists and a mask uses the highlights control; otherwise
  // light_pixel keeps the one global fade for the whole frame.
  if (area && masks_use(develop.masks.list(), HIGH)) {
    p.masks_highlights = 1.0f;
    p.highlights = develop.highlights;
  }
  return s;
}

// Two setups with the same key count as the same result, so a new setting that alters the pixels
// has to enter this text. Masks are first narrowed to the four controls this stage handles, which
// keeps edits to other mask controls from changing the key.
std::uint64_t light_key(std::uint64_t input_key, const LightSetup& s,
                        const ::develop::Develop& develop) {
  static constexpr std::uint8_t CONTROLS[] = {EXPOSURE, TEMPERATURE, TINT, HIGHLIGHTS};
  const auto masks = masks_for_controls(develop.masks.list(), CONTROLS);
  const std::string text =
      fmt::format("{} gain {} vignette {} fade {} temperature {} tint {} masks {}",
                  fmt::join(s.transform, " "), s.prm.gain, develop.vignette, s.prm.fade,
                  develop.temperature, develop.tint, masks_key_text(masks.list()));
  hash::SipHasher13 h(0, 0);
  h.write_u64(input_key);
  h.write(text);
  // Ends the text with a byte that does not occur in UTF-8, so the flag bytes after it cannot be
  // taken for more text.
  h.write_u8(0xFF);
  h.write_u8(s.hue_sat_used ? 1 : 0);
  h.write_u8(s.look_used ? 1 : 0);
  return h.finish();
}

// Setup, recording and key share one LightSetup, so the key describes what was recorded. input_key
// is used only when key_wanted is true.
LightOutput light(Batch& batch, BatchTextures& textures, bool key_wanted, std::uint64_t input_key,
                  const Texture& source, const Shot& shot, const ::develop::Develop& develop,
                  const RawAnalysis& analysis, bool stops_wanted, const Texture* local,
                  const Texture* area, const NrShotPrm* shot_luma, const LocalApplyPrm* fade) {
  const LightSetup s = light_setup(FrameGeometry::of(textures), shot, develop, analysis,
                                   stops_wanted, local != nullptr, area != nullptr);
  LightOutput out = record_light(batch, textures, s, source, local, area, shot_luma, fade);
  if (key_wanted) out.key = light_key(input_key, s, develop);
  return out;
}

LightOutput record_light(Batch& batch, BatchTextures& textures, const LightSetup& s,
                         const Texture& source, const Texture* local, const Texture* area,
                         const NrShotPrm* shot_luma, const LocalApplyPrm* fade) {
  GpuContext& c = *textures.context;
  LightOutput out;
  // s is const and does not know whether the as-shot luminance is wanted, so that flag is set on a
  // copy. The switches below must come from this copy too.
  LightPrm block = s.prm;
  block.shot_wanted = shot_luma ? 1.0f : 0.0f;
  auto prm = params_buffer(c, block);
  // Without the as-shot luminance the block stands in for its numbers: they are never read.
  auto shot_prm = shot_luma ? params_buffer(c, *shot_luma) : prm;
  auto maps = params_buffer(c, std::span<const float>(s.maps));
  auto grid = params_buffer(c, std::span<const float>(s.grid));
  out.image = textures.frame_texture(Format::Rgba32Float);
  if (s.prm.stops_wanted > 0.5f)
    out.stops = textures.plane(textures.frame_width, textures.frame_height);
  if (shot_luma) out.shot = textures.plane(textures.frame_width, textures.frame_height);
  // The kernel has a fixed binding list; a 1 x 1 plane fills the read slots of whichever mask
  // textures are absent.
  std::optional<Texture> substitute;
  if (!local || !area) substitute = textures.plane(1, 1);
  // Stops and shot each have their own placeholder, as both outputs can be unwanted in the same
  // pass.
  const auto& [spare, reserved] = c.placeholders();
  const Binding bindings[] = {
      read(source),
      write(out.image),
      buffer(prm),
      buffer(maps),
      write(out.stops ? *out.stops : spare),
      write(out.shot ? *out.shot : reserved),
      read(local ? *local : *substitute),
      buffer(grid),
      read(area ? *area : *substitute),
      buffer(shot_prm),
  };
  // Rounds up to groups of 16 pixels, so a partial group at the edge is still run: width 100 gives
  // 7 groups.
  const auto groups = [](std::uint64_t n) { return static_cast<std::uint32_t>((n + 15) / 16); };
  const std::array<std::int32_t, 1> switches = {light_switches(block)};
  const std::uint32_t gx = groups(textures.frame_width), gy = groups(textures.frame_height);
  // The combined kernel takes the same bindings in the same order, with the fade parameters
  // appended last.
  if (fade && native::twins_run(batch)) {
    std::array<Binding, std::size(bindings) + 1> both;
    std::copy(std::begin(bindings), std::end(bindings), both.begin());
    both.back() = buffer(params_buffer(c, *fade));
    out.faded = native::run_native(batch, native::light_then_fade, both, gx, gy, switches);
  }
  // Runs the plain pass when the combined one was not tried or reported false. The caller has to
  // read out.faded to learn whether the fade is already in the image.
  if (!out.faded) run(batch, "light", bindings, gx, gy, switches);
  if (substitute) textures.give_back(std::move(*substitute));
  return out;
}

// [SECTION] the kernel's arithmetic on the CPU

namespace {

constexpr mode::Curve SRGB{mode::CurveKind::Srgb, 0.0f};

float max3(const V3& c) {
  return std::max(c[0], std::max(c[1], c[2]));
}
float min3(const V3& c) {
  return std::min(c[0], std::min(c[1], c[2]));
}

// Holds the setup by reference, so it must not outlive it.
struct Kernel {
  const LightSetup& s;

  // Entry i of the table starting at float `base`; a read past the buffer gives the neutral entry.
  V3 entry(int base, int i) const {
    const long at = static_cast<long>(base) + 3L * i;
    if (at < 0 || at + 2 >= static_cast<long>(s.maps.size())) return {0.0f, 1.0f, 1.0f};
    return {s.maps[at], s.maps[at + 1], s.maps[at + 2]};
  }

  // Blends linearly over hue, saturation and, with two or more value planes, value. Hue is in
  // sextants, 0 to 6, and wraps round; the other two axes stop at their ends.
  V3 lookup(const TableSlots& t, float h, float sat, float v) const {
    const int hues = static_cast<int>(t[1]), sats = static_cast<int>(t[2]);
    const int vals = static_cast<int>(t[3]), base = static_cast<int>(t[5]);
    const float hs = hues >= 2 ? h * static_cast<float>(hues) / 6.0f : 0.0f;
    const float ss = sat * static_cast<float>(sats - 1);
    int h0 = static_cast<int>(std::max(hs, 0.0f));
    // Capped so that s0 + 1 stays in the table: saturation 1 lands on the last pair with a
    // fraction of 1.
    const int s0 = std::min(static_cast<int>(std::max(ss, 0.0f)), sats - 2);
    int h1 = h0 + 1;
    // The last hue division blends with the first. With 90 divisions, h = 5.99 gives hs = 89.85,
    // so divisions 89 and 0 mix at 0.85. With a single division both indices are 0.
    if (h0 >= hues - 1) {
      h0 = hues - 1;
      h1 = 0;
    }
    const float hf = clampf(hs - static_cast<float>(h0), 0.0f, 1.0f);
    const float sf = clampf(ss - static_cast<float>(s0), 0.0f, 1.0f);
    int iv = 0, planes = 1;
    float vf = 0.0f;
    if (vals >= 2) {
      const float vs = clampf(v, 0.0f, 1.0f) * static_cast<float>(vals - 1);
      iv = std::min(static_cast<int>(vs), vals - 2);
      vf = vs - static_cast<float>(iv);
      planes = 2;
    }
    V3 r[2]{};
    for (int k = 0; k < planes; ++k) {
      // Value planes are outermost, then hue, and saturation varies fastest.
      const int pb = (iv + k) * hues * sats;
      const V3 a0 = entry(base, pb + h0 * sats + s0), b0 = entry(base, pb + h1 * sats + s0);
      const V3 a1 = entry(base, pb + h0 * sats + s0 + 1), b1 = entry(base, pb + h1 * sats + s0 + 1);
      for (int c = 0; c < 3; ++c) {
        const float at0 = a0[c] + (b0[c] - a0[c]) * hf;
        const float at1 = a1[c] + (b1[c] - a1[c]) * hf;
        r[k][c] = at0 + (at1 - at0) * sf;
      }
    }
    if (planes == 1) return r[0];
    return {r[0][0] + (r[1][0] - r[0][0]) * vf, r[0][1] + (r[1][1] - r[0][1]) * vf,
            r[0][2] + (r[1][2] - r[0][2]) * vf};
  }

  static V3 hsv_to_rgb(float h, float sat, float v) {
    if (sat <= 0.0f) return {v, v, v};
    // Brings a shifted hue back to one turn: -0.5 becomes 5.5. A tiny negative hue can round to
    // exactly 6, which the limit of 5 below catches; the fraction is then 1 and the colour still
    // comes out red.
    h = h - 6.0f * std::floor(h / 6.0f);
    // A NaN hue converts to the lowest integer on the device, which picks the last sextant; in
    // C++ the conversion of a NaN is undefined, so the twin picks it by name.
    const int i = std::isnan(h) ? 5 : std::min(static_cast<int>(h), 5);
    const float f = h - static_cast<float>(i);
    const float p = v * (1.0f - sat), q = v * (1.0f - sat * f), t = v * (1.0f - sat * (1.0f - f));
    switch (i) {
      case 0:
        return {v, t, p};
      case 1:
        return {q, v, p};
      case 2:
        return {p, v, t};
      case 3:
        return {p, q, v};
      case 4:
        return {t, p, v};
      default:
        return {v, p, q};
    }
  }

  // Converts to HSV, applies the table's hue shift and two scales, and converts back. Negative
  // channels are cut to 0 first, and black returns early because the saturation divides by the
  // maximum.
  V3 hue_sat(const TableSlots& t, const V3& c0) const {
    const V3 c{std::max(c0[0], 0.0f), std::max(c0[1], 0.0f), std::max(c0[2], 0.0f)};
    const float mx = max3(c), mn = min3(c), gap = mx - mn;
    if (mx <= 0.0f) return {0.0f, 0.0f, 0.0f};
    float h = 0.0f;
    if (gap > 0.0f) {
      if (c[0] == mx) {
        h = (c[1] - c[2]) / gap;
        if (h < 0.0f) h += 6.0f;
      } else if (c[1] == mx) {
        h = 2.0f + (c[2] - c[0]) / gap;
      } else {
        h = 4.0f + (c[0] - c[1]) / gap;
      }
    }
    float sat = gap > 0.0f ? gap / mx : 0.0f;
    const float v = mx;
    const bool encoded = t[4] > 0.5f;
    float ve = std::min(v, 1.0f);
    if (encoded) ve = SRGB.encode(ve);
    const V3 e = lookup(t, h, sat, ve);
    // The table stores the shift in degrees while h counts sextants: 30 degrees adds 0.5.
    h += e[0] * 6.0f / 360.0f;
    sat = clampf(sat * e[1], 0.0f, 1.0f);
    ve = clampf(ve * e[2], 0.0f, 1.0f);
    float vo = ve;
    // Values above 1 are scaled directly, without clamp or encoding, so bright areas keep their
    // range: 3 with a scale of 1.1 becomes 3.3. Values up to 1 use the clamped result and end at 1
    // or below.
    if (v > 1.0f)
      vo = v * e[2];
    else if (encoded)
      vo = SRGB.decode(ve);
    return hsv_to_rgb(h, sat, vo);
  }

  V3 to_prophoto(const V3& c) const {
    const auto& p = s.prm;
    const V3 b{c[0] * p.gains[0], c[1] * p.gains[1], c[2] * p.gains[2]};
    V3 o = color::Mat3{p.lin}.apply(b);
    if (p.root_on > 0.5f) {
      // Negatives are cut only for the square roots, which would otherwise give NaN; the matrix
      // part above keeps them. Roots of channel products grow in step with the exposure, so
      // doubling the input doubles this term as well.
      const V3 q{std::max(b[0], 0.0f), std::max(b[1], 0.0f), std::max(b[2], 0.0f)};
      const V3 r = color::Mat3{p.root}.apply(
          {std::sqrt(q[0] * q[1]), std::sqrt(q[1] * q[2]), std::sqrt(q[0] * q[2])});
      for (int k = 0; k < 3; ++k) o[k] += r[k];
    }
    return o;
  }

  V3 grid_apply(int i, int j, const V3& c) const {
    const int n = static_cast<int>(s.prm.grid_steps);
    const std::size_t at = static_cast<std::size_t>((i * n + j) * 9);
    // An index outside the grid leaves the colour unchanged. With 9 steps the centre (4, 4) starts
    // at (4 * 9 + 4) * 9 = 360.
    if (at + 8 >= s.grid.size()) return c;
    color::Mat3 m;
    std::copy_n(s.grid.begin() + static_cast<long>(at), 9, m.m.begin());
    return m.apply(c);
  }

  V3 local_balance(const V3& c, float temperature, float tint) const {
    if (temperature == 0.0f && tint == 0.0f) return c;
    const int n = static_cast<int>(s.prm.grid_steps);
    const float span = s.prm.grid_reach;
    // Maps -span .. span onto the grid positions 0 .. n - 1. With n = 9 a shift of 0 falls on 4
    // and one of span / 2 on 6.
    const float ft =
        clampf((temperature + span) / (2.0f * span), 0.0f, 1.0f) * static_cast<float>(n - 1);
    const float fi = clampf((tint + span) / (2.0f * span), 0.0f, 1.0f) * static_cast<float>(n - 1);
    // The cap at n - 2 keeps the upper neighbour inside the grid; at full reach the fraction
    // becomes 1 instead.
    const int i0 = std::min(static_cast<int>(ft), n - 2),
              j0 = std::min(static_cast<int>(fi), n - 2);
    const float u = ft - static_cast<float>(i0), v = fi - static_cast<float>(j0);
    const V3 m00 = grid_apply(i0, j0, c), m10 = grid_apply(i0 + 1, j0, c);
    const V3 m01 = grid_apply(i0, j0 + 1, c), m11 = grid_apply(i0 + 1, j0 + 1, c);
    V3 r{};
    for (int k = 0; k < 3; ++k) {
      const float a = m00[k] + (m10[k] - m00[k]) * u;
      const float b = m01[k] + (m11[k] - m01[k]) * u;
      r[k] = a + (b - a) * v;
    }
    return r;
  }
};

}  // namespace

// Computes one output pixel. x and y count within the frame, raw is the pixel before exposure, and
// local holds exposure in stops, temperature and tint in its first three places.
LightPixel light_pixel(const LightSetup& s, std::uint64_t x, std::uint64_t y,
                       const std::array<float, 3>& raw, const std::array<float, 4>& local,
                       float area) {
  const Kernel k{s};
  const auto& p = s.prm;
  float g = p.gain;
  if (p.vignette != 0.0f) {
    const float dx = static_cast<float>(x) + 0.5f - p.center_x;
    const float dy = static_cast<float>(y) + 0.5f - p.center_y;
    const float r2 = (dx * dx + dy * dy) / (p.half_diagonal * p.half_diagonal);
    // At the corner r2 is 1 and the factor is 1 + vignette; at r2 = 0.5 a vignette of -0.5 gives
    // 0.8. The floor of 0.05 also keeps g above zero for the division by g further down.
    g *= std::max(1.0f + p.vignette * r2 * (0.6f + 0.4f * r2), 0.05f);
  }
  V3 c{raw[0] * g, raw[1] * g, raw[2] * g};
  // Measured on the raw values, so whether a pixel counts as clipped does not depend on exposure
  // or vignette.
  const float near = max3({raw[0] / p.clip[0], raw[1] / p.clip[1], raw[2] / p.clip[2]});
  if (near > 1.0f) {
    float fade = p.fade;
    if (p.masks_highlights > 0.5f && area != 0.0f)
      fade = 0.5f + 0.5f * clampf((p.highlights + area) / 2.0f, 0.0f, 1.0f);
    // The pull toward the largest channel reaches full strength at 1.5 times the clip level. With
    // near = 1.25 and a fade of 0.5, kk is 0.25.
    const float kk = std::min((near - 1.0f) * 2.0f, 1.0f) * fade;
    const float top = max3(c);
    for (auto& v : c) v = v + (top - v) * kk;
  }
  V3 o;
  if (p.hue_sat[0] > 0.5f) {
    // The hue/saturation table is read with exposure and vignette divided out, so moving the
    // slider does not shift its value lookup. The look table below sees the exposed colour
    // instead.
    o = k.hue_sat(p.hue_sat, k.to_prophoto({c[0] / g, c[1] / g, c[2] / g}));
    for (auto& v : o) v *= g;
  } else {
    o = k.to_prophoto(c);
    for (auto& v : o) v = std::max(v, 0.0f);
  }
  if (p.look[0] > 0.5f) o = k.hue_sat(p.look, o);
  float local_gain = 1.0f;
  if (p.masks > 0.5f) {
    o = k.local_balance(o, local[1], local[2]);
    // The interpolated matrices can push a channel below zero.
    for (auto& v : o) v = std::max(v, 0.0f);
    local_gain = std::exp2(local[0]);
  }
  const auto& luma = kernels::LUMA;
  const float yl = luma[0] * o[0] + luma[1] * o[1] + luma[2] * o[2];
  // Colour fades to grey of equal luminance as the sensor nears clipping. From near = 1 on all
  // three channels equal yl, so the earlier pull toward the largest channel shows there only as
  // brightness.
  if (near > kernels::SENSOR_NEAR) {
    const float kk = 1.0f - kernels::smoothstep(kernels::SENSOR_NEAR, 1.0f, near);
    for (auto& v : o) v = yl + (v - yl) * kk;
  }
  for (auto& v : o) v *= local_gain;
  LightPixel out;
  out.rgb = o;
  // Stops relative to the grey level, taken from the largest channel after the local gain. The
  // floor keeps black from giving minus infinity.
  out.stops = std::log2(std::max(max3(o), p.floor)) - p.log_gray;
  return out;
}

}  // namespace gpu::develop

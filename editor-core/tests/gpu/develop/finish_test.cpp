// The finish: its parameter block at its fixed indices, the preparation from a develop record,
// whites and blacks, and the kernel against a CPU twin for colour and toned monochrome pixels.
#include "gpu/develop/finish.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "color.hpp"
#include "gpu/develop/planes.hpp"
#include "gpu/kernels.hpp"
#include "gpu/params.hpp"

namespace {

using gpu::FinishPrm;
using gpu::develop::finish_block;
using gpu::develop::finish_params;
using gpu::develop::FinishParams;

// Pins the parameter block's layout by name, so moving, resizing or inserting a field shows up
// here and not as wrong colours from a kernel that reads by position.
TEST(FinishBlock, EveryFieldSitsAtItsIndex) {
  constexpr auto layout = gpu::params::layout_of<FinishPrm>();
  // The last field, toning, starts at 216 and holds 195 floats, which ends the block at 411
  // four-byte values.
  EXPECT_EQ(layout.size, 411u * 4u);
  const std::pair<std::string_view, std::size_t> slots[] = {
      {"ends_on", 0},      {"gain", 1},       {"black", 2},      {"lift", 3},
      {"mono", 5},         {"palette_on", 6}, {"chroma", 7},     {"nature", 8},
      {"vibrance", 9},     {"banded", 10},    {"bands", 11},     {"to_lms", 35},
      {"from_lms", 44},    {"space", 53},     {"gamut", 62},     {"transfer", 85},
      {"gamma", 86},       {"render_on", 87}, {"gains", 88},     {"knee_start", 99},
      {"knee_limit", 100}, {"density", 101},  {"hues", 102},     {"masks", 210},
      {"whites", 211},     {"blacks", 212},   {"offset_x", 213}, {"offset_y", 214},
      {"toning_on", 215},  {"toning", 216},
  };
  for (const auto& [name, index] : slots) {
    const auto it = std::find_if(layout.fields.begin(), layout.fields.end(),
                                 [&](const auto& f) { return f.name == name; });
    // Stops the test when a name is missing, since the next line would otherwise dereference the
    // end iterator.
    ASSERT_NE(it, layout.fields.end()) << name;
    // Layout offsets are in bytes and the table counts floats, so toning at index 216 must sit at
    // byte 864.
    EXPECT_EQ(it->offset, index * 4) << name;
  }
  // The kernels see the same struct.
  EXPECT_NE(gpu::params::glsl_block().find("struct FinishPrm {"), std::string::npos);
  // 195 floats are 65 nodes of three values: 64 lightness steps and the closing node that
  // interpolation in the last step reads.
  EXPECT_NE(gpu::params::glsl_block().find("  float toning[195];"), std::string::npos);
}

TEST(FinishBlock, PreparedFromTheDevelop) {
  ::develop::Develop d;
  d.look = ::develop::Look::Vivid;
  auto p = finish_params(d);
  EXPECT_FLOAT_EQ(p.chroma, 1.25f);
  EXPECT_FLOAT_EQ(p.nature, 0.05f);
  EXPECT_TRUE(p.rendering_present);
  // Full desaturation must give exactly zero, even under a look that raises chroma by itself.
  d.saturation = -100.0f;
  EXPECT_EQ(finish_params(d).chroma, 0.0f);
  d = {};
  d.look = ::develop::Look::Neutral;
  p = finish_params(d);
  // The arguments after the parameters are mono, ends, whites, blacks, masks, output space and the
  // x and y offset.
  auto b = finish_block(p, false, std::nullopt, 0, 0, false, 0, 0, 0);
  EXPECT_EQ(b.palette_on, 0.0f);
  EXPECT_EQ(b.render_on, 0.0f);
  EXPECT_EQ(b.ends_on, 0.0f);
  d.hsl[2][0] = 40.0f;  // yellow hue +40
  p = finish_params(d);
  EXPECT_TRUE(p.banded);
  // Forty slider units become a shift of ten degrees, the unit in which the twin adds this value
  // to the hue.
  EXPECT_FLOAT_EQ(p.bands[2][0], 10.0f);
  b = finish_block(p, false, std::nullopt, 0, 0, false, 0, 0, 0);
  // One band edit is enough to switch the palette on, though the look is still neutral.
  EXPECT_EQ(b.palette_on, 1.0f);
  // A monochrome develop never renders colour; its toning is on only with a table.
  d = {};
  d.bw = bw::Bw{};
  p = finish_params(d);
  EXPECT_FALSE(p.toning.has_value());
  d.bw->paper_tone = 50.0f;
  p = finish_params(d);
  b = finish_block(p, true, std::nullopt, 0, 0, false, 2, 0, 0);
  EXPECT_EQ(b.render_on, 0.0f);
  EXPECT_EQ(b.toning_on, 1.0f);
  EXPECT_EQ(b.transfer, 1.0f);  // ProPhoto's pure power
  EXPECT_FLOAT_EQ(b.gamma, 1.8f);
}

TEST(Ends, WhitesAndBlacks) {
  const auto up = raw::Ends::of(100.0f, 0.0f);
  // Full whites are 1.3 stops, a gain of about 2.46, so 0.45 would reach about 1.11 and is held at
  // 1.
  EXPECT_NEAR(up.gain, std::exp2(1.3f), 1e-5f);
  // From perceptual 0.45 on the full gain, clipped at 1; below it a part of the gain.
  EXPECT_EQ(up.curve(0.45f), 1.0f);
  EXPECT_GT(up.curve(0.2f), 0.2f);
  EXPECT_LT(up.curve(0.2f), 0.2f * up.gain);
  // At this gain 0.5 is not clipped, so the plain product can be compared.
  const auto half = raw::Ends::of(50.0f, 0.0f);
  EXPECT_FLOAT_EQ(half.curve(0.5f), 0.5f * half.gain);
  const auto down = raw::Ends::of(-100.0f, 0.0f);
  EXPECT_NEAR(down.gain, std::exp2(-0.6f), 1e-6f);
  EXPECT_FLOAT_EQ(down.curve(0.2f), 0.2f);  // below 0.25: untouched
  EXPECT_FLOAT_EQ(down.curve(1.0f), down.gain);
  const auto crush = raw::Ends::of(0.0f, -100.0f);
  EXPECT_FLOAT_EQ(crush.black, 0.17f);
  // The black point itself lands on exactly zero.
  EXPECT_EQ(crush.curve(0.17f), 0.0f);
  const auto lift = raw::Ends::of(0.0f, 100.0f);
  EXPECT_FLOAT_EQ(lift.curve(0.0f), 0.1f);
  // The lift raises the dark end only: zero goes to 0.1 while 0.6 stays where it was.
  EXPECT_FLOAT_EQ(lift.curve(0.6f), 0.6f);
}

// [SECTION] the kernel against its twin

using color::Rgb;

// Smooth step from 0 at a to 1 at b, flat beyond both; a must be less than b. For example sstep(0,
// 0.04, 0.01) has t = 0.25 and gives about 0.156.
float sstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

Rgb mat(const std::array<float, 9>& m, const Rgb& c) {
  return color::Mat3{m}.apply(c);
}

Rgb oklab(const std::array<float, 9>& to_lms, const Rgb& c) {
  return color::oklab_from_lms(mat(to_lms, c));
}
Rgb oklab_rgb(const std::array<float, 9>& from_lms, const Rgb& lab) {
  return mat(from_lms, color::lms_from_oklab(lab));
}

// Wraps degrees into one positive turn. The floor makes negative angles from atan2 come out right:
// -30 becomes 330, where a truncating remainder would leave it negative.
float rem360(float h) {
  return h - 360.0f * std::floor(h / 360.0f);
}

// Computes one pixel on the CPU from the same block the kernel gets. The order matters: ends on
// linear light, then either colour (rendering, palette, fade to white) or toning, then the output
// matrix, gamut fit and transfer curve. The local values are whites, blacks and saturation
// offsets, or null without masks.
Rgb twin(const FinishPrm& p, Rgb t, const float* local) {
  raw::Ends ends{p.gain, p.black, p.lift};
  bool ends_on = p.ends_on > 0.5f;
  float more = 1.0f;
  if (p.masks > 0.5f && local) {
    // A local offset rebuilds the ends from the summed sliders, because gain, black and lift
    // cannot simply be added. Where both offsets are zero the block's own ends stay, on or off.
    if (local[0] != 0.0f || local[1] != 0.0f) {
      ends = raw::Ends::of(p.whites + local[0], p.blacks + local[1]);
      ends_on = true;
    }
    // A local saturation of -60 scales chroma by 0.4; the floor at zero keeps values below -100
    // from inverting the colour.
    more = std::max(1.0f + local[2] / 100.0f, 0.0f);
  }
  if (ends_on) {
    Rgb e;
    // The curve works on perceptual values; negatives are cut first because a fractional power of
    // them is not a number.
    for (int i = 0; i < 3; ++i) e[i] = std::pow(std::max(t[i], 0.0f), 1.0f / 2.2f);
    const float hi = std::max({e[0], e[1], e[2]}), lo = std::min({e[0], e[1], e[2]});
    const float h2 = ends.curve(hi), l2 = ends.curve(lo);
    for (int i = 0; i < 3; ++i) {
      // Only the largest and smallest channels go through the curve, and the middle one keeps its
      // relative place between them, which holds the hue. With 0.2, 0.5 and 0.8 the middle stays
      // halfway. A grey has no spread to divide by and takes the curve's value directly.
      const float v = hi > lo ? l2 + (h2 - l2) * (e[i] - lo) / (hi - lo) : h2;
      t[i] = std::pow(std::max(v, 0.0f), 2.2f);
    }
  }
  const auto pos = [](const Rgb& c) {
    return Rgb{std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
  };
  if (p.mono < 0.5f) {
    if (p.render_on > 0.5f) {
      const Rgb lab = oklab(p.to_lms, pos(t));
      const float c = std::hypot(lab[1], lab[2]);
      // Without chroma the hue has no meaning, so neutral pixels skip the rendering.
      if (c > 1e-7f) {
        const float fl = std::clamp(lab[0], 0.0f, 1.0f) * 10.0f;
        // Eleven gains sit at lightness steps of 0.1. Lightness 1 gives fl = 10, and capping the
        // index at 9 with a fraction of 1 reads the last gain without running past it.
        const int i = std::min(static_cast<int>(std::floor(fl)), 9);
        const float gl = p.gains[i] + (p.gains[i + 1] - p.gains[i]) * (fl - i);
        // Hue-dependent changes fade in with chroma, so noise in the hue of near-greys is not
        // amplified.
        const float w = sstep(0.0f, 0.04f, c);
        const float hd = rem360(std::atan2(lab[2], lab[1]) * 180.0f / std::numbers::pi_v<float>);
        const float fh = hd / 10.0f;
        // The hue table has 36 nodes, ten degrees apart, and closes on itself: 355 degrees mixes
        // nodes 35 and 0 equally. The first modulo also catches a tiny negative hue that rounds up
        // to exactly 360.
        const int j = static_cast<int>(std::floor(fh)) % 36, j1 = (j + 1) % 36;
        const float u = fh - std::floor(fh);
        float e[3];
        for (int k = 0; k < 3; ++k)
          e[k] = p.hues[3 * j + k] + (p.hues[3 * j1 + k] - p.hues[3 * j + k]) * u;
        // The three table values are a shift in degrees, a chroma factor and a lightness factor;
        // 0, 1 and 1 change nothing.
        const float h = (hd + e[0] * w) * std::numbers::pi_v<float> / 180.0f;
        float c2 = c * gl * (1.0f + (e[1] - 1.0f) * w);
        // Soft limit that leaves the knee with slope 1 and approaches knee_limit without reaching
        // it. With a start of 0.2 and a limit of 0.3, a chroma of 0.3 becomes 0.25. The limit must
        // lie above the start.
        if (c2 > p.knee_start) {
          const float x = c2 - p.knee_start;
          c2 = p.knee_start + x / (1.0f + x / (p.knee_limit - p.knee_start));
        }
        // Density darkens by the square of the chroma after the knee, so strong colours lose the
        // most lightness.
        const float l2 = std::max(lab[0] * (1.0f + (e[2] - 1.0f) * w) - p.density * c2 * c2, 0.0f);
        t = oklab_rgb(p.from_lms, {l2, c2 * std::cos(h), c2 * std::sin(h)});
      }
    }
    // A local saturation offset runs this step even with the palette off; the neutral case with
    // masks depends on that.
    if (!(p.palette_on < 0.5f && more == 1.0f)) {
      const Rgb lab = oklab(p.to_lms, pos(t));
      const float c = std::hypot(lab[1], lab[2]);
      if (c >= 1e-6f) {
        float l = lab[0];
        float h = std::atan2(lab[2], lab[1]) * 180.0f / std::numbers::pi_v<float>;
        float k = p.chroma * more;
        const float hd = rem360(h);
        // The window is full from 140 to 265 degrees and gone below 105 and above 300; a nature of
        // 0.05 raises chroma there by 5 percent.
        if (p.nature != 0.0f)
          k *= 1.0f + p.nature * sstep(105, 140, hd) * (1.0f - sstep(265, 300, hd));
        if (p.vibrance != 0.0f) {
          const float skin = sstep(20, 40, hd) * (1.0f - sstep(70, 90, hd));
          // Vibrance acts most on weak colours, ends at chroma 0.2 and is halved for hues from 40
          // to 70. At 0.4 and chroma 0.1 the factor is 1.2, or 1.1 inside that range.
          k *= 1.0f + p.vibrance * (1.0f - sstep(0, 0.2f, c)) * (1.0f - 0.5f * skin);
        }
        if (p.banded > 0.5f) {
          const float bh[8] = {29, 57, 105, 142, 195, 262, 295, 330};
          float hh = rem360(h);
          // Hues below the first centre belong to the interval that wraps from 330 to 389. Hue 10
          // becomes 370 and gets about 0.23 of band 7 and 0.77 of band 0.
          if (hh < bh[0]) hh += 360.0f;
          int i0 = 0;
          float w = 1.0f;
          for (int i = 0; i < 8; ++i) {
            const float a = bh[i], b = i < 7 ? bh[i + 1] : bh[0] + 360.0f;
            if (hh >= a && hh <= b) {
              i0 = i;
              // Raised cosine: 1 at the band's own centre and 0 at the next, so the two weights
              // sum to 1 and the blend has no kink at a centre.
              w = 0.5f * (1.0f + std::cos(std::numbers::pi_v<float> * (hh - a) / (b - a)));
              break;
            }
          }
          const int i1 = (i0 + 1) % 8;
          const float s0 = p.bands[3 * i0] * w + p.bands[3 * i1] * (1 - w);
          const float s1 = (p.bands[3 * i0 + 1] - 1) * w + (p.bands[3 * i1 + 1] - 1) * (1 - w);
          const float s2 = (p.bands[3 * i0 + 2] - 1) * w + (p.bands[3 * i1 + 2] - 1) * (1 - w);
          h += s0;
          k *= 1.0f + s1;
          // The lightness change fades out towards grey, where the hue that chose the band is
          // unreliable.
          l *= 1.0f + s2 * sstep(0, 0.08f, c);
        }
        // A negative factor would turn the colour to its opposite hue, so chroma stops at zero.
        const float hr = h * std::numbers::pi_v<float> / 180.0f, ck = c * std::max(k, 0.0f);
        t = oklab_rgb(p.from_lms, {std::max(l, 0.0f), ck * std::cos(hr), ck * std::sin(hr)});
      }
    }
    // The weights sum to 1, so a grey's luminance equals its channel value. This fade runs for
    // colour pixels whatever the switches say.
    const float y = 0.28804f * t[0] + 0.711874f * t[1] + 8.6e-5f * t[2];
    if (y >= 1.0f) {
      t = {1, 1, 1};
    } else {
      const float fade = sstep(0.75f, 1.0f, y);
      float k = 1.0f - fade * fade;
      const float m = std::max({t[0], t[1], t[2]});
      // Limits the spread so the largest channel lands on 1 at unchanged luminance. With y = 0.8
      // and m = 1.2, k drops to 0.5. The condition holds only when m exceeds y, so the divisor is
      // positive.
      if (y + (m - y) * k > 1.0f) k = (1.0f - y) / (m - y);
      for (auto& v : t) v = y + (v - y) * k;
    }
  } else if (p.toning_on > 0.5f) {
    const Rgb lab = oklab(p.to_lms, pos(t));
    const float f = std::clamp(lab[0], 0.0f, 1.0f) * 64.0f;
    // Capped at 63 so that lightness 1 interpolates fully to the last of the 65 nodes.
    const int i = std::min(static_cast<int>(std::floor(f)), 63);
    const float w = f - i;
    float add[3];
    for (int k = 0; k < 3; ++k)
      add[k] = p.toning[3 * i + k] + (p.toning[3 * i + 3 + k] - p.toning[3 * i + k]) * w;
    // The table's first two values shift the colour axes and its third shifts lightness.
    t = oklab_rgb(p.from_lms, {std::max(lab[0] + add[2], 0.0f), lab[1] + add[0], lab[2] + add[1]});
  }
  color::GamutFit fit;
  const auto& g = p.gamut;
  fit.luma = g.luma;
  fit.limit = g.reach;
  fit.scale = g.scale;
  fit.to_lms = color::Mat3{g.to_lms};
  fit.from_lms = color::Mat3{g.from_lms};
  // The fit receives colours already in the output space, so the matrix has to come first.
  Rgb rgb = fit.apply(mat(p.space, t));
  for (auto& v : rgb) {
    const float a = std::fabs(v);
    const float e =
        p.transfer < 0.5f
            ? (a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f)
            : std::pow(a, 1.0f / p.gamma);
    // The curve is applied to the magnitude and the sign put back, so a negative channel cannot
    // yield an invalid power.
    v = v < 0.0f ? -e : e;
  }
  return rgb;
}

struct Case {
  const char* what;
  ::develop::Develop develop;
  bool mono;
  bool masks;
  std::uint8_t space;
};

// The develop is built up step by step, so the masks case inherits every control set for the case
// before it. The cases together use output spaces 0 to 3.
std::vector<Case> cases() {
  std::vector<Case> out;
  ::develop::Develop d;
  out.push_back({"standard", d, false, false, 0});
  d.whites = 60.0f;
  d.blacks = -40.0f;
  d.saturation = 30.0f;
  d.vibrance = -20.0f;
  d.look = ::develop::Look::Landscape;
  d.hsl[0] = {20.0f, -30.0f, 10.0f};
  d.hsl[5] = {-50.0f, 40.0f, -20.0f};
  out.push_back({"controls", d, false, false, 1});
  out.push_back({"masks", d, false, true, 3});
  // Without the look's rendering and the palette; then with only the masks' palette.
  ::develop::Develop n;
  n.look = ::develop::Look::Neutral;
  out.push_back({"neutral", n, false, false, 0});
  out.push_back({"neutral masks", n, false, true, 2});
  ::develop::Develop m;
  m.look = ::develop::Look::Monochrome;
  m.bw = bw::Bw{};
  m.bw->toner = bw::Toner::SepiaSelenium;
  m.bw->paper_tone = -40.0f;
  out.push_back({"toned", m, true, false, 2});
  return out;
}

TEST(Finish, MatchesItsTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 40, h = 30;
  auto src = dev_test::noise(w, h, 4, 41, 0.0f, 1.0f);
  // Saturated and out-of-gamut colours, a grey and a pixel brighter than white.
  const float special[][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.9f, 0.05f},  {0.3f, 0.3f, 0.3f},
                              {1.8f, 1.6f, 1.7f}, {0.02f, 0.01f, 0.6f}, {-0.05f, 0.4f, 0.2f}};
  for (std::size_t i = 0; i < std::size(special); ++i)
    for (std::size_t c = 0; c < 3; ++c) src.v[4 * i + c] = special[i][c];
  auto local = dev_test::noise(w, h, 4, 42, -60.0f, 60.0f);
  // Every third pixel has no local whites or blacks but keeps its saturation offset, so both ways
  // of choosing the ends are compared.
  for (std::size_t i = 0; i < w * h; i += 3) local.v[4 * i] = local.v[4 * i + 1] = 0.0f;
  for (const auto& c : cases()) {
    const auto params = finish_params(c.develop);
    std::optional<raw::Ends> ends;
    if (c.develop.whites != 0.0f || c.develop.blacks != 0.0f)
      ends = raw::Ends::of(c.develop.whites, c.develop.blacks);
    dev_test::GpuRun run(ctx, w, h);
    auto s = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, src.v);
    auto l = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, local.v);
    auto out =
        gpu::develop::finish(run.batch, run.lists, s, params, c.mono, ends, c.develop.whites,
                             c.develop.blacks, c.masks ? &l : nullptr, c.space, std::nullopt);
    ASSERT_TRUE(run.submit()) << c.what;
    const auto* own = std::get_if<gpu::develop::Own>(&out);
    ASSERT_NE(own, nullptr);
    const auto got = dev_test::download(*ctx, own->texture);
    // Built from the same arguments as the kernel's run, so a difference points at the arithmetic
    // and not at the parameters.
    const auto block = finish_block(params, c.mono, ends, c.develop.whites, c.develop.blacks,
                                    c.masks, c.space, 0, 0);
    float worst = 0.0f;
    for (std::size_t i = 0; i < w * h; ++i) {
      const Rgb want = twin(block, {src.v[4 * i], src.v[4 * i + 1], src.v[4 * i + 2]},
                            c.masks ? &local.v[4 * i] : nullptr);
      for (std::size_t k = 0; k < 3; ++k) {
        // The transfer curve's steep foot magnifies rounding near black, so values there are
        // compared as linear light.
        const auto linear = [&](float v) {
          return block.transfer < 0.5f
                     ? (v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f))
                     : std::pow(v, block.gamma);
        };
        const float encoded = std::fabs(got[4 * i + k] - want[k]);
        // The smaller of the two errors counts. On sRGB's linear foot an error of 0.0003 in light
        // is about 0.0039 encoded, which would fail, but 0.0012 on the linear measure.
        const float d =
            std::min(encoded, std::fabs(linear(got[4 * i + k]) - linear(want[k])) * 4.0f);
        if (d > 2e-3f)
          ADD_FAILURE() << c.what << " pixel " << i << " channel " << k << " got " << got[4 * i + k]
                        << " want " << want[k] << " src " << src.v[4 * i] << " " << src.v[4 * i + 1]
                        << " " << src.v[4 * i + 2] << " local " << local.v[4 * i] << " "
                        << local.v[4 * i + 1] << " " << local.v[4 * i + 2];
        worst = std::max(worst, d);
      }
      ASSERT_EQ(got[4 * i + 3], 1.0f);
    }
    EXPECT_LT(worst, 2e-3f) << c.what;
    // The pipeline that reads its switches from the block gives what the fixed one gives.
    dev_test::GpuRun generic(ctx, w, h);
    auto dst = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
    // The mask texture is bound for each case; without masks the block's own field is off.
    const gpu::Binding b[] = {gpu::read(s), gpu::write(dst),
                              gpu::buffer(gpu::params_buffer(*ctx, block)), gpu::read(l)};
    // Group counts round up to cover the edges: 40 by 30 pixels in groups of 16 need 3 by 2.
    gpu::run(generic.batch, "finish", b, (w + 15) / 16, (h + 15) / 16);
    ASSERT_TRUE(generic.submit()) << c.what;
    EXPECT_LT(dev_test::max_diff(dev_test::download(*ctx, dst), got), 1e-6f) << c.what;
  }
}

TEST(Finish, SwitchesFollowTheBlock) {
  FinishPrm b;
  // A default block must ask for no optional step.
  EXPECT_EQ(gpu::finish_switches(b), 0);
  b.ends_on = b.render_on = 1.0f;
  // Negative on purpose: the switch has to follow any nonzero vibrance, not just a positive one.
  b.vibrance = -0.2f;
  b.transfer = 1.0f;
  EXPECT_EQ(gpu::finish_switches(b),
            gpu::FINISH_ENDS | gpu::FINISH_RENDER | gpu::FINISH_VIBRANCE | gpu::FINISH_POWER);
  FinishPrm m;
  m.mono = m.toning_on = m.masks = 1.0f;
  m.nature = 0.1f;
  m.palette_on = m.banded = 1.0f;
  EXPECT_EQ(gpu::finish_switches(m), gpu::FINISH_MONO | gpu::FINISH_TONING | gpu::FINISH_MASKS |
                                         gpu::FINISH_NATURE | gpu::FINISH_PALETTE |
                                         gpu::FINISH_BANDED);
}

TEST(Finish, WritesATargetFromItsOffset) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 20, h = 16;
  const auto src = dev_test::noise(w, h, 4, 51, 0.0f, 1.0f);
  ::develop::Develop d;
  const auto params = finish_params(d);
  dev_test::GpuRun run(ctx, w, h);
  auto s = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, src.v);
  auto whole = gpu::develop::finish(run.batch, run.lists, s, params, false, std::nullopt, 0, 0,
                                    nullptr, 0, std::nullopt);
  // The 8 by 5 target starts at column 6, row 9 and fits inside the 20 by 16 picture; its first
  // pixel is pixel 186 of the whole.
  gpu::develop::TargetView target{std::make_shared<gpu::Texture>(gpu::new_texture(
                                      *ctx->device, 8, 5, gpu::Format::Rgba32Float)),
                                  6, 9};
  auto part = gpu::develop::finish(run.batch, run.lists, s, params, false, std::nullopt, 0, 0,
                                   nullptr, 0, target);
  ASSERT_TRUE(run.submit());
  // With a target given, the result is written there and no texture of its own comes back.
  ASSERT_TRUE(std::holds_alternative<gpu::develop::Kept>(part));
  const auto all = dev_test::download(*ctx, std::get<gpu::develop::Own>(whole).texture);
  const auto got = dev_test::download(*ctx, *target.view);
  for (std::uint64_t y = 0; y < 5; ++y)
    for (std::uint64_t x = 0; x < 8; ++x)
      for (std::uint64_t k = 0; k < 4; ++k)
        ASSERT_EQ(got[(y * 8 + x) * 4 + k], all[((y + 9) * w + x + 6) * 4 + k]) << x << "," << y;
}

}  // namespace

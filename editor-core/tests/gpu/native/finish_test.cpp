// The finish family's twins against their kernels: "finish" in every form the chain makes of it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "film.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/develop/finish.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/develop/light_params.hpp"
#include "gpu/develop/warp_params.hpp"
#include "gpu/native/parity.hpp"

namespace {

using gpu::Format;
using parity::In;
using parity::Out;

// What the chain hands "finish", as one row of the table.
struct FinishForm {
  std::string name;
  bool mono = false;
  std::optional<std::pair<float, float>> ends;  // whites, blacks
  bool masks = false;
  std::uint8_t space = 0;
  std::function<void(gpu::develop::FinishParams&)> look;
};

gpu::develop::FinishParams plain_look() {
  gpu::develop::FinishParams p;
  p.rendering = film::StandardRendering::get().rendering;
  p.palette = color::oklab_basis(color::WorkingSpace::ProPhoto);
  return p;
}

bw::Toning some_toning() {
  bw::Toning t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(t.size() - 1);
    t[i] = {0.02f * (1.0f - f), 0.015f - 0.03f * f, 0.04f * f * (1.0f - f)};
  }
  return t;
}

// The masks' plane: whites, blacks and saturation, a third of the texels without whites or blacks.
In mask_plane(std::uint32_t w, std::uint32_t h) {
  In in = parity::texture(Format::Rgba32Float, w, h, -60.0f, 60.0f, w * 31 + h);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    if (i % 3 == 0) in.values[4 * i] = in.values[4 * i + 1] = 0.0f;
  return in;
}

std::vector<FinishForm> finish_forms() {
  using P = gpu::develop::FinishParams;
  const auto render = [](P& p) { p.rendering_present = true; };
  const auto everything = [](P& p) {
    p.rendering_present = true;
    p.chroma = 1.15f;
    p.nature = 0.12f;
    p.vibrance = 0.4f;
    p.banded = true;
    for (std::size_t i = 0; i < 8; ++i)
      p.bands[i] = {25.0f * (static_cast<float>(i) - 3.5f) / 4.0f, 1.0f + 0.1f * i,
                    1.1f - 0.03f * i};
  };
  std::vector<FinishForm> f = {
      {"nothing on", false, {}, false, 0, {}},
      {"whites up, blacks down", false, std::pair{40.0f, -30.0f}, false, 0, {}},
      {"whites down, blacks lifted", false, std::pair{-60.0f, 50.0f}, false, 0, {}},
      {"masks without ends", false, {}, true, 0, {}},
      {"masks and ends", false, std::pair{20.0f, 10.0f}, true, 0, everything},
      {"rendering", false, {}, false, 0, render},
      {"saturation", false, {}, false, 0, [](P& p) { p.chroma = 1.3f; }},
      {"nature", false, {}, false, 0, [](P& p) { p.nature = 0.05f; }},
      {"vibrance", false, {}, false, 0, [](P& p) { p.vibrance = -0.5f; }},
      {"bands",
       false,
       {},
       false,
       0,
       [](P& p) {
         p.banded = true;
         p.bands[2] = {-25.0f, 1.6f, 0.8f};
         p.bands[5] = {12.0f, 0.4f, 1.3f};
       }},
      {"monochrome", true, std::pair{10.0f, -10.0f}, false, 0, everything},
      {"monochrome toned", true, {}, true, 0, [](P& p) { p.toning = some_toning(); }},
  };
  for (const std::uint8_t s : {1, 2, 3})
    f.push_back({"everything in space " + std::to_string(s), false, std::pair{15.0f, 5.0f}, false,
                 s, everything});
  f.push_back({"toned in space 1", true, {}, false, 1, [](P& p) { p.toning = some_toning(); }});
  return f;
}

gpu::FinishPrm block_of(const FinishForm& f, std::uint64_t ox, std::uint64_t oy) {
  auto p = plain_look();
  if (f.look) f.look(p);
  std::optional<raw::Ends> ends;
  float whites = 0.0f, blacks = 0.0f;
  if (f.ends) {
    whites = f.ends->first;
    blacks = f.ends->second;
    ends = raw::Ends::of(whites, blacks);
  }
  return gpu::develop::finish_block(p, f.mono, ends, whites, blacks, f.masks, f.space, ox, oy);
}

// The gamut fit finds the gamut's edge in twelve halvings, each decided on the device's own
// rounding of cube roots and powers: where a colour lies within rounding of a step's edge, the
// twin decides that step the other way and the fitted colour moves by up to 1/4096 of the
// search's span. A fitted colour has a channel near 0, where the sRGB curve is steepest, so once
// encoded such a texel may differ by up to 5e-3 (about one 8-bit level); a few texels in a
// thousand do, and the rest agree to 3e-5.
constexpr float FINISH_TOLERANCE = 5e-3f;

parity::Case finish_case(const FinishForm& f, std::uint32_t w, std::uint32_t h, float hi,
                         std::size_t special) {
  const auto b = block_of(f, 0, 0);
  return {f.name + " " + std::to_string(w) + "x" + std::to_string(h),
          "finish",
          {parity::texture(Format::Rgba32Float, w, h, -0.2f, hi, w + 7 * h, special),
           Out{Format::Rgba32Float, w, h}, parity::block(b),
           f.masks ? mask_plane(w, h) : In{Format::Rgba32Float, 1, 1, {0, 0, 0, 0}}},
          parity::g16(w),
          parity::g16(h),
          {gpu::finish_switches(b)},
          FINISH_TOLERANCE,
          FINISH_TOLERANCE};
}

TEST(FinishTwins, EveryFormOfTheChainMatchesTheKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& f : finish_forms()) {
    cases.push_back(finish_case(f, 1, 1, 1.0f, 0));
    cases.push_back(finish_case(f, 37, 21, 1.6f, 7));
    cases.push_back(finish_case(f, 48, 32, 12.0f, 0));
  }
  parity::hold(ctx, cases);
}

// Colours the fit leaves alone (near grey, in ProPhoto) hold every other step of the twin to the
// device's rounding.
TEST(FinishTwins, ColoursNearGreyAgreeToTheDevicesRounding) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (auto f : finish_forms()) {
    f.space = 2;
    f.name += ", near grey in ProPhoto";
    auto c = finish_case(f, 37, 21, 0.7f, 7);
    c.binds[0] = parity::texture(Format::Rgba32Float, 37, 21, 0.3f, 0.6f, 99, 7);
    // Two round trips through Oklab on the device's own cube roots, arc tangents, sines and
    // powers; where the fit's search does not run, the two agree to 1e-4.
    c.tolerance = c.relative = 1e-4f;
    cases.push_back(std::move(c));
  }
  parity::hold(ctx, cases);
}

TEST(FinishTwins, SwitchesReadFromTheBlockWhenThePipelineLeavesThemOpen) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& f : finish_forms()) {
    auto c = finish_case(f, 19, 17, 1.6f, 11);
    c.fixed.clear();
    cases.push_back(std::move(c));
  }
  parity::hold(ctx, cases);
}

// A target's view: written over its whole size from the source at the view's offset, and not at
// all where the offset runs past the source.
TEST(FinishTwins, TargetViewsReadAtTheirOffset) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct View {
    std::uint32_t w, h, ox, oy;
  } const views[] = {{17, 13, 9, 5}, {40, 30, 0, 0}, {20, 18, 31, 20}, {8, 8, 40, 2}};
  const auto forms = finish_forms();
  std::vector<parity::Case> cases;
  for (const auto& v : views)
    for (const std::size_t form : {std::size_t{0}, std::size_t{4}}) {
      const auto& f = forms[form];
      const auto b = block_of(f, v.ox, v.oy);
      cases.push_back({f.name + " view " + std::to_string(v.w) + "x" + std::to_string(v.h) +
                           " at " + std::to_string(v.ox) + "," + std::to_string(v.oy),
                       "finish",
                       {parity::texture(Format::Rgba32Float, 40, 30, -0.1f, 1.4f, 3, 13),
                        Out{Format::Rgba32Float, v.w, v.h}, parity::block(b),
                        f.masks ? mask_plane(33, 27) : In{Format::Rgba32Float, 1, 1, {0, 0, 0, 0}}},
                       parity::g16(v.w),
                       parity::g16(v.h),
                       {gpu::finish_switches(b)},
                       FINISH_TOLERANCE,
                       FINISH_TOLERANCE});
    }
  parity::hold(ctx, cases);
}

}  // namespace

// [SECTION] light

namespace {

using gpu::develop::LightPrm;

// A camera profile's two tables in one `maps` buffer: the hue/saturation map (6 hues, 4
// saturations, one value plane) at float 0, the look table (6 x 3 x 4 values) after it.
constexpr std::size_t MAP_ENTRIES = 6 * 4, LOOK_ENTRIES = 6 * 3 * 4;

std::vector<float> profile_maps() {
  std::vector<float> m;
  const auto shift = parity::noise(MAP_ENTRIES + LOOK_ENTRIES, -8.0f, 8.0f, 5);
  const auto factor = parity::noise(2 * (MAP_ENTRIES + LOOK_ENTRIES), 0.85f, 1.15f, 6);
  for (std::size_t i = 0; i < MAP_ENTRIES + LOOK_ENTRIES; ++i)
    m.insert(m.end(), {shift[i], factor[2 * i], factor[2 * i + 1]});
  return m;
}

struct LightForm {
  std::string name;
  std::int32_t on;  // LIGHT_* bits
  bool encoded = false;
  bool short_maps = false;  // the look table runs past the buffer: neutral entries
};

LightPrm light_block(const LightForm& f, std::uint32_t w, std::uint32_t h) {
  using namespace gpu::develop;
  LightPrm p;
  p.width = static_cast<float>(w);
  p.height = static_cast<float>(h);
  p.gain = 1.7f;
  p.vignette = f.on & LIGHT_VIGNETTE ? -0.4f : 0.0f;
  p.center_x = 0.45f * static_cast<float>(w);
  p.center_y = 0.55f * static_cast<float>(h);
  p.half_diagonal = 0.5f * std::hypot(static_cast<float>(w), static_cast<float>(h)) + 1.0f;
  p.lin = {1.6f, -0.4f, -0.2f, -0.2f, 1.5f, -0.3f, 0.05f, -0.5f, 1.45f};
  if (f.on & LIGHT_HUE_SAT) p.hue_sat = {1.0f, 6.0f, 4.0f, 1.0f, f.encoded ? 1.0f : 0.0f, 0.0f};
  if (f.on & LIGHT_LOOK)
    p.look = {1.0f, 6.0f, 3.0f, 4.0f, f.encoded ? 0.0f : 1.0f, 3.0f * MAP_ENTRIES};
  p.stops_wanted = f.on & LIGHT_STOPS ? 1.0f : 0.0f;
  p.shot_wanted = f.on & LIGHT_SHOT ? 1.0f : 0.0f;
  p.gains = {2.0f, 1.0f, 1.5f};
  p.root = {0.05f, -0.02f, 0.01f, -0.03f, 0.04f, 0.02f, 0.01f, 0.02f, -0.05f};
  p.root_on = f.on & LIGHT_ROOT ? 1.0f : 0.0f;
  p.clip = {0.9f, 1.0f, 0.8f};
  p.masks = f.on & LIGHT_MASKS ? 1.0f : 0.0f;
  p.masks_highlights = f.on & LIGHT_AREA ? 1.0f : 0.0f;
  p.highlights = 0.3f;
  return p;
}

// The masks' plane (exposure, temperature, tint, contrast), a third of it without white balance.
In local_plane(std::uint32_t w, std::uint32_t h) {
  In in = parity::texture(Format::Rgba32Float, w, h, -1.0f, 1.0f, 17 + w);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    in.values[4 * i + 1] *= 60.0f;
    in.values[4 * i + 2] *= i % 3 == 0 ? 0.0f : 40.0f;
    if (i % 3 == 0) in.values[4 * i + 1] = 0.0f;
  }
  return in;
}

parity::Case light_case(const LightForm& f, std::uint32_t w, std::uint32_t h, std::size_t special,
                        std::uint32_t frame_w = 0, std::uint32_t src_w = 0) {
  using namespace gpu::develop;
  const LightPrm p = light_block(f, frame_w ? frame_w : w, h);
  auto maps = profile_maps();
  if (f.short_maps) maps.resize(3 * (MAP_ENTRIES + LOOK_ENTRIES / 2));
  const NrShotPrm shot{{1.9f, 1.0f, 1.4f}, {0.3f, 0.5f, 0.2f}, {0.1f, -0.05f, 0.02f}};
  const In none{Format::R32Float, 1, 1, {0.0f}};
  In area = parity::texture(Format::R32Float, w, h, -1.0f, 1.0f, 23);
  for (std::size_t i = 0; i < area.values.size(); i += 4) area.values[i] = 0.0f;
  const auto grid = white_grid(10.0f, -5.0f);
  return {f.name + " " + std::to_string(w) + "x" + std::to_string(h),
          "light",
          {parity::texture(Format::Rgba32Float, src_w ? src_w : w, h, -0.05f, 1.3f, w * h, special),
           Out{Format::Rgba32Float, w, h}, parity::block(p), parity::floats(maps),
           f.on & LIGHT_STOPS ? Out{Format::R32Float, w, h} : Out{Format::R32Float, 1, 1},
           f.on & LIGHT_SHOT ? Out{Format::R32Float, w, h} : Out{Format::R32Float, 1, 1},
           f.on & LIGHT_MASKS ? local_plane(w, h) : none, parity::floats(grid),
           f.on & LIGHT_AREA ? area : none,
           f.on & LIGHT_SHOT ? parity::Bind{parity::block(shot)} : parity::Bind{parity::block(p)}},
          parity::g16(w),
          parity::g16(h),
          {light_switches(p)},
          // sqrt, exp2 and log2 are the device's approximations.
          2e-5f,
          2e-5f};
}

std::vector<LightForm> light_forms() {
  using namespace gpu::develop;
  const std::int32_t all = LIGHT_VIGNETTE | LIGHT_ROOT | LIGHT_HUE_SAT | LIGHT_LOOK | LIGHT_MASKS |
                           LIGHT_AREA | LIGHT_STOPS | LIGHT_SHOT;
  return {
      {"plain", 0},
      {"vignette", LIGHT_VIGNETTE},
      {"root terms", LIGHT_ROOT},
      {"hue and saturation map", LIGHT_HUE_SAT},
      {"hue and saturation map, sRGB values", LIGHT_HUE_SAT, true},
      {"look table", LIGHT_LOOK},
      {"look table past the buffer", LIGHT_LOOK, false, true},
      {"masks", LIGHT_MASKS},
      {"highlights plane", LIGHT_AREA},
      {"stops plane", LIGHT_STOPS},
      {"as-shot luminance", LIGHT_SHOT},
      {"everything", all},
      {"everything, sRGB values", all, true},
  };
}

TEST(LightTwin, EveryFormOfTheChainMatchesTheKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& f : light_forms()) {
    cases.push_back(light_case(f, 1, 1, 0));
    cases.push_back(light_case(f, 37, 21, 7));
    cases.push_back(light_case(f, 48, 32, 0));
  }
  // The switches read from the block; a frame narrower than the output; a source narrower than
  // the frame, whose missing texels read as zero.
  for (const auto& f : light_forms()) {
    auto open = light_case(f, 19, 17, 5);
    open.name += ", switches open";
    open.fixed.clear();
    cases.push_back(std::move(open));
  }
  auto narrow = light_case(light_forms().back(), 35, 18, 9, 29);
  narrow.name += ", frame of 29";
  cases.push_back(std::move(narrow));
  // The plain forms go a block of texels at a time: a source that ends inside a block.
  for (const auto& f : {light_forms()[0], light_forms()[2], light_forms().back()}) {
    auto short_source = light_case(f, 35, 18, 9, 0, 30);
    short_source.name += ", source of 30";
    cases.push_back(std::move(short_source));
  }
  parity::hold(ctx, cases);
}

}  // namespace

// [SECTION] lens

namespace {

using gpu::develop::LensPrm;

constexpr int LENS_ENTRIES = 64;

// Four tables over the radius: the distortion factor, the red and blue scales and the
// vignetting gain.
std::vector<float> lens_tables(int entries = LENS_ENTRIES) {
  std::vector<float> t(4 * std::size_t(entries));
  for (int i = 0; i < entries; ++i) {
    const float r = 1.5f * static_cast<float>(i) / static_cast<float>(entries - 1);
    t[i] = 1.0f + 0.06f * r * r - 0.01f * r * r * r;
    t[entries + i] = 1.0f + 0.0008f * r;
    t[2 * entries + i] = 1.0f - 0.0006f * r * r;
    t[3 * entries + i] = 1.0f + 0.35f * r * r;
  }
  return t;
}

struct LensForm {
  std::string name;
  bool profile;
  float red_manual, blue_manual;
  float k;  // manual distortion
};

// A w x h output read from a source of w x (h + above + below) rows, the output's first row
// `above` rows down it.
parity::Case lens_case(const LensForm& f, std::uint32_t w, std::uint32_t h, std::size_t special,
                       bool open = false, std::uint32_t above = 0, std::uint32_t below = 0,
                       int entries = LENS_ENTRIES) {
  LensPrm p;
  const std::uint32_t sh = h + above + below;
  p.width = static_cast<float>(w);
  p.height = static_cast<float>(sh);
  p.row0 = static_cast<float>(above);
  // A frame cut from a larger image: its centre lies off the frame's own.
  p.cx = 0.6f * static_cast<float>(w);
  p.cy = 0.4f * static_cast<float>(h);
  p.norm = 0.5f * std::hypot(1.3f * static_cast<float>(w), 1.2f * static_cast<float>(h));
  p.k = f.k;
  p.fit = f.k < 0.0f ? 0.97f : 1.0f;
  p.red_manual = f.red_manual;
  p.blue_manual = f.blue_manual;
  p.fill = f.profile ? 1.03f : 1.0f;
  p.red_c0 = 1.0004f;
  p.blue_c0 = 0.9993f;
  p.red_c1 = 0.0003f;
  p.red_c2 = -0.0002f;
  p.blue_c1 = -0.0004f;
  p.blue_c2 = 0.0001f;
  p.profile = f.profile ? 1.0f : 0.0f;
  p.px_to_r = 1.0f / p.norm;
  p.r_max = 1.5f;
  p.rg_max = 1.6f;
  p.n = static_cast<float>(entries);
  std::vector<std::int32_t> fixed;
  if (!open) fixed = {gpu::develop::lens_form(p)};
  const std::string rows = sh == h ? "" : " from " + std::to_string(sh) + " rows";
  return {f.name + " " + std::to_string(w) + "x" + std::to_string(h) + rows +
              (open ? ", form open" : ""),
          "lens",
          {parity::texture(Format::Rgba32Float, w, sh, -0.1f, 1.5f, 3 * w + sh, special),
           Out{Format::Rgba32Float, w, h}, parity::block(p), parity::floats(lens_tables(entries))},
          parity::g16(w),
          parity::g16(h),
          fixed,
          // Plain arithmetic and square roots; the device may fuse multiplies and adds.
          2e-5f,
          2e-5f};
}

TEST(LensTwin, EveryFormOfTheChainMatchesTheKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const LensForm forms[] = {
      {"profile, shared sources", true, 1.0f, 1.0f, 0.0f},
      {"profile with manual colour scales", true, 1.002f, 0.998f, -0.1f},
      {"profile with the red scale only", true, 1.003f, 1.0f, 0.0f},
      {"no profile, manual distortion and scales", false, 0.997f, 1.001f, 0.15f},
      {"no profile, fit only", false, 1.0f, 1.0f, 0.0f},
  };
  std::vector<parity::Case> cases;
  for (const auto& f : forms) {
    cases.push_back(lens_case(f, 1, 1, 0));
    cases.push_back(lens_case(f, 37, 21, 7));
    cases.push_back(lens_case(f, 64, 48, 0));
    cases.push_back(lens_case(f, 23, 19, 0, true));
    // A band's output from its taller input: the source's rows above and below it are read.
    cases.push_back(lens_case(f, 40, 24, 5, false, 9, 13));
  }
  // Colour scales wide enough to move red and blue a texel or two apart from green towards the
  // edges: the three channels' texels then lie in one block with offsets of their own, or too far
  // apart for one, beside the block's middle where they coincide.
  cases.push_back(
      lens_case({"profile with wide colour scales", true, 1.012f, 0.988f, -0.05f}, 256, 96, 11));
  // Tables far longer than the develop's are read by index, lane by lane, rather than as pairs
  // of entries.
  for (const int entries : {4096, 70000})
    cases.push_back(
        lens_case({"profile, " + std::to_string(entries) + " entries", true, 1.0f, 1.0f, 0.0f}, 61,
                  9, 3, false, 0, 0, entries));
  parity::hold(ctx, cases);
}

}  // namespace

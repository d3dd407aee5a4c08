/*
 * Runs filters::apply on pixel layers and masks and compares each element with a slow reference.
 * The fixtures come from layer_pixels and selection; ref_layer, ref_mask and ref_defringe compute
 * the filter at full strength on all channels. The tests then lay the selection over that with
 * merged, put back the channels that were not chosen, and let expect_close allow for rounding. The
 * remaining tests pin down rules the reference does not cover: which tiles stay shared, which flag
 * governs the black plane, how previews scale noise, and what non-finite amounts and a cancelled
 * job do.
 */
#include "filters/driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "color.hpp"
#include "defringe.hpp"
#include "filters/layer.hpp"
#include "filters/ref.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/apply_image.hpp"
#include "raster/build.hpp"

namespace {

using filters::Filter;
using filters::FilterKind;
using filters::PlaneFilter;
using raster::Rgba16;

// Three tiles across: the selection below is partial in the first, empty in the second and full
// in the third, so every branch of the merge runs.
constexpr std::size_t W = 520, H = 7;

std::vector<Rgba16> layer_pixels(bool transparent) {
  const auto r = ref::fixture(W, H, 1), g = ref::fixture(W, H, 2), b = ref::fixture(W, H, 3);
  std::vector<Rgba16> px(W * H);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = y * W + x;
      float a = 1.0f;
      // Columns come in bands of five, and every third band is fully transparent. In the other
      // bands each fourth pixel along a diagonal has alpha 0.4: at row 0, column 2 has alpha 0,
      // column 7 has 1 and column 8 has 0.4.
      if (transparent) a = (x / 5) % 3 == 0 ? 0.0f : ((x + y) % 4 == 0 ? 0.4f : 1.0f);
      // Transparent pixels keep their fixture colour, so a filter that forgets to weight by alpha
      // lets it bleed into its neighbours and fails the comparison.
      px[i] = {num::quant16(r[i]), num::quant16(g[i]), num::quant16(b[i]), num::quant16(a)};
    }
  return px;
}

// The vector is row by row, W pixels to a row; from_raster reads back in the same order, so an
// index i means the same pixel before and after.
raster::Rgba16Raster to_raster(const std::vector<Rgba16>& px) {
  return raster::build_tiles<Rgba16>(
      W, H, Rgba16{}, [&](std::uint64_t x, std::uint64_t y) { return px[y * W + x]; });
}

std::vector<Rgba16> from_raster(const raster::Rgba16Raster& r) {
  std::vector<Rgba16> out(W * H);
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x) out[y * W + x] = r.get(x, y);
  return out;
}

raster::MaskRaster selection() {
  raster::MaskRaster m = raster::new_mask(W, H, 65535);
  auto t0 = m.tile_mut(0);
  // The index modulo 256 is the column inside the tile, so the ramp is the same on every row and
  // runs from 0 to 51000, never reaching full selection.
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) t0[i] = std::uint16_t((i % 256) * 200);
  auto t1 = m.tile_mut(1);
  std::fill(t1.begin(), t1.end(), std::uint16_t{0});
  return m;
}

// Repeats the values of selection() as a formula and must change along with it. Column 100 is
// 20000 / 65535, about 0.305. The row does not matter.
float sel_at(std::size_t x) {
  if (x < 256) return num::widen16(std::uint16_t(x * 200));
  return x < 512 ? 0.0f : 1.0f;
}

// Selection values of exactly 0 and 1 return an input unchanged, with no trip through float. In
// between the result is a linear mix: from 0 to 65535 at column 100 it is 20000.
std::uint16_t merged(std::uint16_t u, std::uint16_t f, std::size_t x) {
  const float m = sel_at(x);
  if (m == 0.0f) return u;
  if (m == 1.0f) return f;
  return num::quant16(num::widen16(u) + (num::widen16(f) - num::widen16(u)) * m);
}

float combine(const PlaneFilter& f, float o, float b) {
  if (f.kind == FilterKind::HighPass) return std::clamp(o - b + 0.5f, 0.0f, 1.0f);
  if (f.kind == FilterKind::Unsharp)
    return f.p3 > std::fabs(o - b) ? o : std::clamp(o + (o - b) * f.p1, 0.0f, 1.0f);
  return b;
}

// What the filter must give on a pixel layer, straight from the rules for layers.
std::vector<Rgba16> ref_layer(const PlaneFilter& f, const std::vector<Rgba16>& px) {
  // Starting from a copy keeps the alpha wherever nothing below writes it.
  std::vector<Rgba16> out = px;
  // Noise looks at no neighbours, so it needs no weighting by alpha. It is added to the stored
  // colours, even under transparent pixels, and the alpha stays.
  if (f.kind == FilterKind::Noise) {
    const auto seeds = filters::noise_seeds(f.mono != 0);
    for (std::size_t y = 0; y < H; ++y)
      for (std::size_t x = 0; x < W; ++x)
        for (std::size_t c = 0; c < 3; ++c)
          out[y * W + x][c] = num::quant16(num::widen16(px[y * W + x][c]) +
                                           filters::noise(x, y, seeds[c], f.mode != 0) * f.p1);
    return out;
  }
  // A single pixel below 65535 sends the whole layer down the weighted path.
  bool opaque = true;
  ref::Plane alpha(W * H);
  for (std::size_t i = 0; i < px.size(); ++i) {
    alpha[i] = num::widen16(px[i][3]);
    opaque = opaque && px[i][3] == 65535;
  }
  ref::Plane fa = opaque ? alpha : ref::apply(f, alpha, W, H);
  const bool comb = f.kind == FilterKind::HighPass || f.kind == FilterKind::Unsharp;
  for (std::size_t c = 0; c < 3; ++c) {
    ref::Plane s(W * H), p(W * H);
    for (std::size_t i = 0; i < px.size(); ++i) {
      s[i] = num::widen16(px[i][c]);
      // Colours are weighted by alpha before filtering, so a transparent pixel contributes
      // nothing.
      p[i] = opaque ? s[i] : s[i] * alpha[i];
    }
    ref::Plane b = ref::apply(f, p, W, H);
    for (std::size_t i = 0; i < px.size(); ++i) {
      // Dividing by the filtered alpha undoes the weighting. Averaging a pixel of 0.8 at alpha 1
      // with a transparent one gives 0.4 for the colour and 0.5 for the alpha, and so 0.8 again.
      // Where almost no alpha is left there is no colour to recover, and the result is 0 instead
      // of a division by nearly nothing.
      if (!opaque) b[i] = fa[i] > 1e-6f ? std::clamp(b[i] / fa[i], 0.0f, 1.0f) : 0.0f;
      // The comparison with the blur uses the stored colour s, not the weighted p, because b has
      // been divided back by now.
      out[i][c] = num::quant16(combine(f, s[i], b[i]));
    }
  }
  // A blurred, moved or ranked layer changes its outline along with its colours. High pass and
  // unsharp only adjust the colours and keep the alpha they had.
  if (!opaque && !comb)
    for (std::size_t i = 0; i < px.size(); ++i) out[i][3] = num::quant16(fa[i]);
  return out;
}

// A mask is a single plane without alpha, so no weighting is needed. Its noise uses the red seed,
// at the column and row worked out from the flat index.
std::vector<std::uint16_t> ref_mask(const PlaneFilter& f, const std::vector<std::uint16_t>& m) {
  std::vector<std::uint16_t> out(m.size());
  ref::Plane p(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) p[i] = num::widen16(m[i]);
  if (f.kind == FilterKind::Noise) {
    for (std::size_t i = 0; i < m.size(); ++i)
      out[i] =
          num::quant16(p[i] + filters::noise(i % W, i / W, filters::SEED_RED, f.mode != 0) * f.p1);
    return out;
  }
  const ref::Plane b = ref::apply(f, p, W, H);
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = num::quant16(combine(f, p[i], b[i]));
  return out;
}

// Only the three parameters are replaced; mode and mono keep the defaults of the kind, which is
// why kinds() clears them by hand for its uniform noise.
PlaneFilter pf(FilterKind k, float p1, float p2 = 0, float p3 = 0) {
  PlaneFilter f = filters::default_filter(k, 0);
  f.p1 = p1;
  f.p2 = p2;
  f.p3 = p3;
  return f;
}

struct Kind {
  const char* name;
  PlaneFilter f;
};

// Defringe is absent because it works on the three colours together and in linear light, which
// ref::apply cannot stand in for; it has a test of its own below.
std::vector<Kind> kinds() {
  PlaneFilter uniform = pf(FilterKind::Noise, 0.3f);
  uniform.mode = 0;
  uniform.mono = 0;
  return {{"gaussian small", pf(FilterKind::Gaussian, 1.5f)},
          {"gaussian boxes", pf(FilterKind::Gaussian, 4.5f)},
          {"motion", pf(FilterKind::Motion, 0, 6)},
          {"motion vertical", pf(FilterKind::Motion, 90, 3)},
          {"high pass", pf(FilterKind::HighPass, 2)},
          {"unsharp", pf(FilterKind::Unsharp, 1.5f, 1.2f, 0.02f)},
          {"noise", pf(FilterKind::Noise, 0.2f)},
          {"noise uniform", uniform},
          {"median", pf(FilterKind::Median, 2)},
          {"minimum", pf(FilterKind::Minimum, 1)},
          {"maximum", pf(FilterKind::Maximum, 3)}};
}

// 16-bit results may differ by a unit where float sums round the other way.
void expect_close(std::uint16_t got, std::uint16_t want, const std::string& what) {
  // ASSERT needs a function returning void, and a failure leaves only this helper: the loop in the
  // calling test goes on and reports further pixels.
  ASSERT_LE(std::abs(int(got) - int(want)), 2) << what << ": " << got << " vs " << want;
}

// Eleven filters, each on opaque and transparent layers, with and without the selection, with all
// channels and with green alone, make 88 runs.
TEST(LayerFilters, EveryKindOnPixelsMatchesTheBruteForce) {
  const auto sel = selection();
  for (const Kind& k : kinds())
    for (bool transparent : {false, true})
      for (bool selected : {false, true})
        for (bool green_only : {false, true}) {
          const auto px = layer_pixels(transparent);
          const filters::FilterTarget target{filters::LayerPixels{to_raster(px), std::nullopt}};
          // The fourth flag belongs to the black plane, not to alpha. These layers have no black
          // plane, so only green is chosen here.
          const filters::Channels ch =
              green_only ? filters::Channels{false, true, false, true} : filters::ALL_CHANNELS;
          const auto got =
              filters::apply(Filter{k.f}, target, nullptr, selected ? &sel : nullptr, ch, 1.0f);
          ASSERT_TRUE(got && got->pixels());
          const auto out = from_raster(got->pixels()->pixels);
          // The reference knows neither selection nor channel choice; both are laid over it per
          // element below.
          const auto want = ref_layer(k.f, px);
          const std::string what = std::string(k.name) +
                                   (transparent ? " transparent" : " opaque") +
                                   (selected ? " selected" : "") + (green_only ? " green" : "");
          for (std::size_t i = 0; i < px.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c) {
              std::uint16_t w = want[i][c];
              // The order matters: the selection is mixed in first, then a channel that was not
              // chosen goes back to its input whatever the selection says.
              if (selected) w = merged(px[i][c], w, i % W);
              // One chosen channel: the others and the alpha come back from the target.
              if (green_only && c != 1) w = px[i][c];
              expect_close(out[i][c], w,
                           what + " px " + std::to_string(i) + " lane " + std::to_string(c));
            }
        }
}

// What Remove Color Fringes must give on a pixel layer: the colours through the working space's
// curve to linear RGB, the fringe removal there, and back; alpha as it was.
std::vector<Rgba16> ref_defringe(const PlaneFilter& f, const std::vector<Rgba16>& px) {
  // For this kind the mode field holds the working space, which decides both the curve and the
  // Oklab basis.
  const color::WorkingSpace space = color::space_or_srgb(f.mode);
  const mode::Curve curve = color::space_info(space).curve();
  std::vector<float> rgb(3 * px.size());
  // The colours are packed as triples, three floats to a pixel, and decoded as stored, without
  // weighting by alpha.
  for (std::size_t i = 0; i < px.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = curve.decode(num::widen16(px[i][c]));
  // Works in place, so after this call rgb holds the cleaned linear colours that are encoded
  // below.
  defringe::defringe(rgb, W, H, f.fringe, f.fringe.view, defringe::radius(f.fringe.reach, f.p1),
                     color::oklab_basis(space));
  std::vector<Rgba16> out = px;
  for (std::size_t i = 0; i < px.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) out[i][c] = num::quant16(curve.encode(rgb[3 * i + c]));
  return out;
}

TEST(LayerFilters, DefringeOnPixelsMatchesTheRemovalOnLinearRgb) {
  const auto sel = selection();
  for (std::uint8_t space : {0, 2})
    for (bool transparent : {false, true})
      for (bool selected : {false, true})
        for (bool green_only : {false, true}) {
          PlaneFilter f = filters::default_filter(FilterKind::Defringe, space);
          f.fringe.reach = 2.0f;
          const auto px = layer_pixels(transparent);
          const filters::FilterTarget target{filters::LayerPixels{to_raster(px), std::nullopt}};
          const filters::Channels ch =
              green_only ? filters::Channels{false, true, false, true} : filters::ALL_CHANNELS;
          const auto got =
              filters::apply(Filter{f}, target, nullptr, selected ? &sel : nullptr, ch, 1.0f);
          ASSERT_TRUE(got && got->pixels());
          const auto out = from_raster(got->pixels()->pixels);
          const auto want = ref_defringe(f, px);
          const std::string what = "space " + std::to_string(space) +
                                   (transparent ? " transparent" : " opaque") +
                                   (selected ? " selected" : "") + (green_only ? " green" : "");
          std::size_t changed = 0;
          for (std::size_t i = 0; i < px.size(); ++i)
            for (std::size_t c = 0; c < 4; ++c) {
              std::uint16_t w = want[i][c];
              if (selected) w = merged(px[i][c], w, i % W);
              if (green_only && c != 1) w = px[i][c];
              // Counts what the reference expects to change, after selection and channel choice.
              // Without this count, a fixture with no fringes would let a filter that does nothing
              // pass.
              changed += w != px[i][c];
              expect_close(out[i][c], w,
                           what + " px " + std::to_string(i) + " lane " + std::to_string(c));
            }
          // The fixture's edges and colours give the removal something to do.
          EXPECT_GT(changed, 100u) << what;
        }
}

// The same comparison for a layer mask. Channel flags play no part in the expected values, so all
// channels are passed.
TEST(LayerFilters, EveryKindOnAMaskMatchesTheBruteForce) {
  const auto sel = selection();
  const auto plane = ref::fixture(W, H, 9);
  std::vector<std::uint16_t> m(W * H);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = num::quant16(plane[i]);
  const auto mask = raster::build_tiles<std::uint16_t>(
      W, H, std::uint16_t{0}, [&](std::uint64_t x, std::uint64_t y) { return m[y * W + x]; });
  for (const Kind& k : kinds())
    for (bool selected : {false, true}) {
      const auto got = filters::apply(Filter{k.f}, filters::FilterTarget{mask}, nullptr,
                                      selected ? &sel : nullptr, filters::ALL_CHANNELS, 1.0f);
      ASSERT_TRUE(got && got->mask());
      const auto want = ref_mask(k.f, m);
      for (std::size_t i = 0; i < m.size(); ++i) {
        // The selection depends only on the column, hence i % W.
        const std::uint16_t w = selected ? merged(m[i], want[i], i % W) : want[i];
        expect_close(
            got->mask()->get(i % W, i / W), w,
            std::string(k.name) + (selected ? " selected" : "") + " at " + std::to_string(i));
      }
    }
}

TEST(LayerFilters, ApplicationOnLayersAndMasksWithAndWithoutSelection) {
  const auto sel = selection();
  const auto px = layer_pixels(true);
  const auto src_px = layer_pixels(false);
  const auto source = to_raster(src_px);
  filters::ApplyImage a = filters::default_apply_image(1);
  // Scale, offset and opacity are all moved away from plain values so that a parameter lost on the
  // way to the pixels changes the result.
  a.params.blend = raster::APPLY_SUBTRACT;
  a.params.scale = 2.0f;
  a.params.offset = 0.5f;
  a.params.opacity = 0.7f;
  const Filter f{a};
  // This filter needs a source image; without one there is no result, rather than an unchanged
  // layer.
  EXPECT_FALSE(filters::apply(f, filters::FilterTarget{filters::LayerPixels{to_raster(px), {}}},
                              nullptr, nullptr, filters::ALL_CHANNELS, 1.0f));
  for (bool selected : {false, true}) {
    const auto got =
        filters::apply(f, filters::FilterTarget{filters::LayerPixels{to_raster(px), {}}}, &source,
                       selected ? &sel : nullptr, filters::ALL_CHANNELS, 1.0f);
    ASSERT_TRUE(got && got->pixels());
    const auto out = from_raster(got->pixels()->pixels);
    for (std::size_t i = 0; i < px.size(); ++i) {
      raster::Rgba o{};
      // The reference is the library's own function for one pixel, so this loop checks how the
      // layer, the source, the selection and the rounding are brought together, not the blend
      // formula itself.
      raster::apply_image_pixel(o, a.params, raster::widen(px[i]), raster::widen(src_px[i]));
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint16_t w = num::quant16(o[c]);
        if (selected) w = merged(px[i][c], w, i % W);
        expect_close(out[i][c], w, "apply image " + std::to_string(i));
      }
    }
  }
  // On a mask the luminosity of the blend is stored.
  const auto mask = raster::new_mask(W, H, 0);
  a.params.blend = 0;
  a.params.opacity = 1.0f;
  const auto red = raster::new_rgba16(W, H, {65535, 0, 0, 65535});
  const auto got = filters::apply(Filter{a}, filters::FilterTarget{mask}, &red, nullptr,
                                  filters::ALL_CHANNELS, 1.0f);
  ASSERT_TRUE(got && got->mask());
  // Pure red has a luminosity of 0.3, and 0.3 x 65535 is 19660.5, rounded up.
  EXPECT_EQ(got->mask()->get(3, 3), 19661);
}

TEST(LayerFilters, UnchangedTilesStayShared) {
  const auto px = layer_pixels(false);
  const auto layer = to_raster(px);
  raster::MaskRaster empty = raster::new_mask(W, H, 0);
  const auto got = filters::apply(Filter{pf(FilterKind::Gaussian, 2)},
                                  filters::FilterTarget{filters::LayerPixels{layer, {}}}, nullptr,
                                  &empty, filters::ALL_CHANNELS, 1.0f);
  // Nothing is selected, so each slot must still hold the very same tile, not a copy with equal
  // pixels. Comparing tile ids is what tells the two apart.
  for (std::size_t s = 0; s < layer.slot_count(); ++s)
    EXPECT_EQ(got->pixels()->pixels.tile_id(s), layer.tile_id(s));
  // A selection of another size is ignored.
  raster::MaskRaster small = raster::new_mask(W - 1, H, 0);
  const auto all = filters::apply(Filter{pf(FilterKind::Gaussian, 2)},
                                  filters::FilterTarget{filters::LayerPixels{layer, {}}}, nullptr,
                                  &small, filters::ALL_CHANNELS, 1.0f);
  EXPECT_NE(all->pixels()->pixels.get(10, 3), layer.get(10, 3));
}

TEST(LayerFilters, BlackFollowsOnlyUnderItsFlagAndDefringeLeavesMasks) {
  const auto px = to_raster(layer_pixels(false));
  const auto black = to_raster(layer_pixels(false));
  const filters::FilterTarget t{filters::LayerPixels{px, black}};
  const Filter blur{pf(FilterKind::Gaussian, 3)};
  const auto with = filters::apply(blur, t, nullptr, nullptr, filters::ALL_CHANNELS, 1.0f);
  // Red, green and blue are chosen but black is not, so the black plane keeps its tile.
  const auto without = filters::apply(blur, t, nullptr, nullptr, {true, true, true, false}, 1.0f);
  EXPECT_NE(with->pixels()->black->get(10, 3), black.get(10, 3));
  EXPECT_EQ(without->pixels()->black->tile_id(0), black.tile_id(0));
  // Blurring only the black of a layer with transparent parts leaves the black plane with the
  // layer's alpha, which comes back from before the filter.
  const auto holes = to_raster(layer_pixels(true));
  const filters::FilterTarget ht{filters::LayerPixels{holes, holes}};
  // The opposite choice, black alone. The layer has transparent parts, so the blur changes the
  // alpha as well, and that alpha has to be put back in the black plane.
  const auto k_only = filters::apply(blur, ht, nullptr, nullptr, {false, false, false, true}, 1.0f);
  for (std::uint64_t x = 0; x < W; ++x)
    ASSERT_EQ(k_only->pixels()->black->get(x, 3)[3], holes.get(x, 3)[3]) << x;
  const auto mask = raster::new_mask(W, H, 1234);
  const auto d =
      filters::apply(Filter{filters::default_filter(FilterKind::Defringe, 0)},
                     filters::FilterTarget{mask}, nullptr, nullptr, filters::ALL_CHANNELS, 1.0f);
  // Defringe on a mask still returns a result, but one that shares the input's tile.
  EXPECT_EQ(d->mask()->tile_id(0), mask.tile_id(0));
}

TEST(LayerFilters, NoiseIsPositionalMonoEqualAndScaledInPreviews) {
  std::vector<float> n;
  // 20000 samples over a 200 x 100 grid. With a spread of 0.5 the error of the mean is about
  // 0.0035, so the limit of 0.02 leaves ample room.
  for (std::uint64_t i = 0; i < 20000; ++i) n.push_back(filters::noise(i % 200, i / 200, 7, true));
  double mean = 0, sq = 0;
  for (float v : n) mean += v;
  mean /= double(n.size());
  for (float v : n) sq += (v - mean) * (v - mean);
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(std::sqrt(sq / double(n.size())), 0.5, 0.03);
  for (std::uint64_t i = 0; i < 1000; ++i) {
    // The other form of noise is bounded: -1 can occur, 1 cannot.
    const float u = filters::noise(i, 3, 11, false);
    ASSERT_GE(u, -1.0f);
    ASSERT_LT(u, 1.0f);
  }
  // Mono noise uses one seed for all channels, so each pixel gets the same offset in red, green
  // and blue.
  const auto mono = filters::noise_seeds(true), three = filters::noise_seeds(false);
  EXPECT_EQ(mono[0], mono[2]);
  EXPECT_NE(three[0], three[1]);
  EXPECT_NE(three[1], three[2]);
  EXPECT_EQ(three[1], filters::SEED_RED * 2);
  // At half size the preview adds half the amount.
  const auto grey = raster::new_rgba16(40, 30, {32768, 32768, 32768, 65535});
  const filters::FilterTarget t{filters::LayerPixels{grey, {}}};
  PlaneFilter f = pf(FilterKind::Noise, 0.4f);
  // 0.4 at scale 0.5 must equal 0.2 at full scale pixel for pixel, so the scale changes the amount
  // but not the positions at which the noise is taken.
  const auto half = filters::apply(Filter{f}, t, nullptr, nullptr, filters::ALL_CHANNELS, 0.5f);
  f.p1 = 0.2f;
  const auto full = filters::apply(Filter{f}, t, nullptr, nullptr, filters::ALL_CHANNELS, 1.0f);
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 40; ++x) {
      ASSERT_EQ(half->pixels()->pixels.get(x, y), full->pixels()->pixels.get(x, y));
      const auto p = half->pixels()->pixels.get(x, y);
      // The three lanes can be equal only because the layer starts out grey and the default noise
      // is mono.
      ASSERT_EQ(p[0], p[1]);
      ASSERT_EQ(p[1], p[2]);
    }
}

// Regression: a NaN noise or unsharp amount turned the whole layer (or mask) black; an infinite
// one blackened every element that its blur or noise left unchanged.
TEST(LayerFilters, NonFiniteAmountsLeaveTheLayerAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto layer = to_raster(layer_pixels(false));
  const auto mask = raster::build_tiles<std::uint16_t>(
      W, H, std::uint16_t{0}, [&](std::uint64_t x, std::uint64_t y) { return layer.get(x, y)[1]; });
  // Infinity times a difference of 0 is NaN, which is how an infinite amount reaches pixels that
  // the filter would not have touched. The blur size of 2 is finite, so the amount alone is at
  // stake.
  for (const PlaneFilter& f :
       {pf(FilterKind::Noise, nan), pf(FilterKind::Noise, inf), pf(FilterKind::Unsharp, nan, 2.0f),
        pf(FilterKind::Unsharp, -inf, 2.0f)})
    for (const float scale : {1.0f, 0.5f}) {
      const auto got =
          filters::apply(Filter{f}, filters::FilterTarget{filters::LayerPixels{layer, {}}}, nullptr,
                         nullptr, filters::ALL_CHANNELS, scale);
      const auto m = filters::apply(Filter{f}, filters::FilterTarget{mask}, nullptr, nullptr,
                                    filters::ALL_CHANNELS, scale);
      for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x) {
          // The comparison is exact, without the tolerance of expect_close, because the layer has
          // to come back untouched.
          ASSERT_EQ(got->pixels()->pixels.get(x, y), layer.get(x, y))
              << int(f.kind) << " " << f.p1 << " at " << x << ", " << y;
          ASSERT_EQ(m->mask()->get(x, y), mask.get(x, y))
              << int(f.kind) << " " << f.p1 << " mask at " << x << ", " << y;
        }
    }
}

TEST(LayerFilters, HighPassOfAFlatAreaIsMidGrey) {
  const auto flat = raster::new_rgba16(30, 20, {10000, 40000, 60000, 65535});
  const auto got = filters::apply(Filter{pf(FilterKind::HighPass, 3)},
                                  filters::FilterTarget{filters::LayerPixels{flat, {}}}, nullptr,
                                  nullptr, filters::ALL_CHANNELS, 1.0f);
  // A blur leaves a flat area as it was, so the difference is 0 and all three colours become 0.5,
  // or 32768, however different they were. The alpha is kept.
  EXPECT_EQ(got->pixels()->pixels.get(5, 5), (Rgba16{32768, 32768, 32768, 65535}));
}

TEST(LayerFilters, ACancelledJobSkipsTiles) {
  const auto layer = to_raster(layer_pixels(false));
  const job::JobPtr j = job::make_job();
  // The cancel request comes before the job is made current and before the filter starts, so no
  // tile is processed. The scope object has to live until apply returns.
  j->request_cancel();
  job::ScopedCurrent scope(j);
  const auto got = filters::apply(Filter{pf(FilterKind::Noise, 0.5f)},
                                  filters::FilterTarget{filters::LayerPixels{layer, {}}}, nullptr,
                                  nullptr, filters::ALL_CHANNELS, 1.0f);
  // A skipped tile comes back as zeros, not as the input pixels, so the result of a cancelled job
  // does not stand for the layer.
  EXPECT_EQ(got->pixels()->pixels.get(10, 3), (Rgba16{0, 0, 0, 0}));
}

}  // namespace

// Adjustment layers in a composite ("cmp_adjust") against the adjustment's formulas on the CPU,
// on small documents, with prepared forms made by hand where the tables matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "blend.hpp"
#include "color.hpp"
#include "document/convert.hpp"
#include "gpu/adjust.hpp"
#include "gpu/composite_adjust.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"
#include "num.hpp"

namespace {

using document::Layer;
using Rgb = color::Rgb;
// Composites small documents on the GPU, with an adjustment or a scan over a known backdrop, and
// checks the pixels against values worked out on the CPU, largely by formulas written out here.
// composite() plans the document, lets a test swap in a hand-made prepared form, records the
// passes, submits and reads back; expect_all() then maps each backdrop pixel through the test's
// own formula. These formulas repeat the kernel's stages, so a changed order or constant there has
// to be mirrored here. Tests that swap a form keep the backdrop at layer 0 and the adjustment at
// layer 1.
constexpr std::uint64_t COMPOSITE_ADJUST_W = 24, COMPOSITE_ADJUST_H = 20;
// The backdrop arrives through 16-bit textures and the kernel's pow and division are not
// correctly rounded: a few 1e-5 apart at most.
constexpr float COMPOSITE_ADJUST_TOLERANCE = 2e-4f;

// Writes one pixel through the raster's only write path.
template <class T>
void composite_adjust_put(raster::Raster<T>& r, std::uint64_t x, std::uint64_t y,
                          const std::type_identity_t<T>& v) {
  // The type_identity_t on v keeps T from being deduced from it, so a braced list such as {v, v,
  // v, 65535} converts to the raster's pixel type.
  r.tile_mut(r.slot_of(x, y))[raster::Raster<T>::index_in_tile(x, y)] = v;
}

// A backdrop with every channel's edges (0, 0.5, 1) and values between.
raster::Rgba16Raster backdrop() {
  auto r = raster::new_rgba16(COMPOSITE_ADJUST_W, COMPOSITE_ADJUST_H, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < COMPOSITE_ADJUST_H; ++y)
    for (std::uint64_t x = 0; x < COMPOSITE_ADJUST_W; ++x) {
      // Steps through 21 levels, multiplying before dividing so that the ends are exact: level 0
      // gives 0, level 10 gives 32767 and level 20 gives 65535. At x = 1, y = 0 the three channels
      // are at levels 7, 12 and 17.
      auto v = [&](std::uint64_t k) {
        return std::uint16_t(((x * 7 + y * 13 + k * 5) % 21) * 65535 / 20);
      };
      // Column 0 is transparent but keeps its colours, so a pass that lets the colour of a
      // transparent pixel through is noticed.
      composite_adjust_put(r, x, y, {v(0), v(1), v(2), std::uint16_t(x == 0 ? 0 : 65535)});
    }
  return r;
}

// Takes its own copy of the raster, so a test can go on using the one it passed in as the
// reference.
Layer pixels_layer(std::uint64_t id, raster::Rgba16Raster r) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{std::move(r)};
  return l;
}

// With the default settings the layer is neutral, and it also serves as a carrier for a form put
// in by use().
Layer adjustment_layer(std::uint64_t id, adjust::Adjustments a = {}) {
  Layer l;
  l.id = id;
  l.content = a;
  return l;
}

// Layers go from bottom to top. The space keeps its default here; tests that need another set it
// before compositing.
document::DocumentContent doc_of(std::vector<Layer> layers,
                                 std::uint8_t mode = document::MODE_RGB) {
  document::DocumentContent d;
  d.width = COMPOSITE_ADJUST_W;
  d.height = COMPOSITE_ADJUST_H;
  d.mode = mode;
  d.layers = std::move(layers);
  return d;
}

// Composites the whole document in one part; `edit` may replace the plan's prepared forms.
std::vector<raster::Rgba> composite(
    const document::DocumentContent& doc, bool k_lane = false,
    const std::function<void(gpu::GpuContext&, gpu::composite::PlanLists&)>& edit = {}) {
  namespace gc = gpu::composite;
  auto r = gpu::guarded<std::vector<raster::Rgba>>(
      [&](const gpu::ContextRef& c) -> std::expected<std::vector<raster::Rgba>, gpu::GpuError> {
        // The plan and the lists are locals that run points to, like the batch, the textures and
        // the document, so they have to live until the work is submitted and read back.
        gc::CompositePlan plan;
        auto lists = gc::plan(plan, c, doc);
        // This has to come after planning, which fills the lists, and before the passes are
        // recorded, which read them through run.prepared.
        if (edit) edit(*c, lists);
        gpu::Batch batch(c);
        gpu::BatchTextures textures;
        textures.context = c;
        textures.frame_width = COMPOSITE_ADJUST_W;
        textures.frame_height = COMPOSITE_ADJUST_H;
        gc::CompositeRun run;
        run.batch = &batch;
        run.textures = &textures;
        run.snapshot = &doc;
        run.plan = &plan;
        run.win = gc::win_buffer(*c, 0, 0, COMPOSITE_ADJUST_W, COMPOSITE_ADJUST_H, 1, 0, 0);
        run.prepared = &lists;
        // Built from the document's space and mode, so both must be final before composite() is
        // called.
        run.space = gpu::params_buffer(*c, gc::space_params(doc.space, doc.mode));
        run.doc_width = COMPOSITE_ADJUST_W;
        run.doc_height = COMPOSITE_ADJUST_H;
        run.k_lane = k_lane;
        // Starts from a transparent backdrop and takes in all layers, then turns the result into a
        // texture that can be read.
        auto out =
            gc::materialize(run, gc::composite_runs(run, gc::Backdrop::transparent(),
                                                    gc::layer_ranges(doc, 0, doc.layers.size())));
        batch.submit();
        auto px =
            gpu::transfer::read_back_region(*c, out, 0, COMPOSITE_ADJUST_H, 0, COMPOSITE_ADJUST_W);
        // The texture is given back after the read, since from then on it no longer belongs to
        // this code.
        textures.give_back(std::move(out));
        textures.finish();
        return px;
      });
  EXPECT_TRUE(r);
  return r ? *r : std::vector<raster::Rgba>{};
}

// The weights add up to 1, so a grey has its own value as luminance. The highlights and shadows
// step of toned() depends on this.
float lum(const Rgb& c) {
  return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}
// Smooth step from 0 at a to 1 at b, with a zero slope at both ends; a and b must differ. sstep(0,
// 0.55, 0.275) has t = 0.5 and gives 0.25 * 2 = 0.5.
float sstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float lut(const std::vector<float>& t, std::size_t at, std::size_t n, float v) {
  const float x = std::clamp(v, 0.0f, 1.0f) * float(n);
  const std::size_t i = std::min(std::size_t(x), n - 1);
  return t[at + i] + (t[at + i + 1] - t[at + i]) * (x - float(i));
}

// The adjustment's tone stage as the adjustment renderer defines it.
Rgb toned(const adjust::Prepared& p, Rgb c) {
  // The three channels' tables lie one after another in a single vector, TONE_LEN entries each.
  if (p.exposure)
    for (int k = 0; k < 3; ++k)
      c[k] = lut(*p.exposure, k * adjust::TONE_LEN, adjust::TONE_LEN - 1, c[k]);
  // 1 is the neutral slope and 0.5 the fixed point. Results may leave 0..1, and the colour is not
  // clamped again until the end of the function.
  if (p.contrast != 1.0f)
    for (auto& v : c) v = (v - 0.5f) * p.contrast + 0.5f;
  if (p.highlights != 0.0f || p.shadows != 0.0f) {
    const float l = std::clamp(lum(c), 0.0f, 1.0f);
    // Shadows fade out by a luminance of 0.55 and highlights set in at 0.45. With l = 0.275 and
    // shadows at 0.6 the goal is 0.275 + 0.35 * 0.6 * 0.5 = 0.38.
    const float goal = std::clamp(l + 0.35f * (p.shadows * (1.0f - sstep(0.0f, 0.55f, l)) +
                                               p.highlights * sstep(0.45f, 1.0f, l)),
                                  0.0f, 1.0f);
    // The gain is capped at 8, and for black, where goal / l has no value, it is set to 8. The
    // term goal - l * k then adds what the gain misses: for l = 0.01 and goal = 0.22, the gain
    // gives 0.08 and the offset 0.14. Below the cap the offset is zero apart from rounding, and
    // the colour is only scaled.
    const float k = l > 0.0f ? std::min(goal / l, 8.0f) : 8.0f;
    for (auto& v : c) v = v * k + (goal - l * k);
  }
  if (p.whites != 0.0f) {
    // Positive and negative settings have different strengths: at v = 1, whites of 0.5 multiply by
    // 1.225 and whites of -0.5 by 0.85.
    const float k = p.whites > 0.0f ? p.whites * 0.45f : p.whites * 0.3f;
    for (auto& v : c) v *= 1.0f + k * sstep(0.15f, 1.0f, v);
  }
  // An offset that is largest at v = 0 and gone from 0.7 up: blacks of -0.3 take 0.036 from a
  // channel at 0.
  if (p.blacks != 0.0f)
    for (auto& v : c) v += 0.12f * p.blacks * (1.0f - sstep(0.0f, 0.7f, v));
  if (p.vibrance != 0.0f) {
    const float l = lum(c);
    // The spread between the largest and smallest channel weakens the effect on colours that are
    // already strong: with vibrance 0.2 a spread of 0.2 is stretched by 1.16, a spread of 1 not at
    // all.
    const float s =
        std::clamp(std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}), 0.0f, 1.0f);
    for (auto& v : c) v = l + (v - l) * (1.0f + p.vibrance * (1.0f - s));
  }
  if (p.saturation != 0.0f) {
    // Luminance is taken again from the colour as the earlier steps left it. A saturation of -1
    // would collapse all channels onto it.
    const float l = lum(c);
    for (auto& v : c) v = l + (v - l) * (1.0f + p.saturation);
  }
  for (auto& v : c) v = std::clamp(v, 0.0f, 1.0f);
  return c;
}

// A missing table means identity. The tests use index 0 for the curve applied first to each
// channel, 1 to 3 for red, green and blue, and 4 for the black ink.
float curve(const adjust::Prepared& p, int i, float v) {
  return p.curves[i] ? lut(*p.curves[i], 0, adjust::CURVE_LEN - 1, v) : v;
}

// The index is row-major: 29 is x = 5, y = 1.
raster::Rgba pixel(const raster::Rgba16Raster& r, std::uint64_t i) {
  const auto p = r.get(i % COMPOSITE_ADJUST_W, i / COMPOSITE_ADJUST_W);
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

// Every pixel of the composite against the backdrop mapped by `want` (backdrop alpha kept); a
// transparent backdrop pixel stays (0, 0, 0, 0).
void expect_all(const std::vector<raster::Rgba>& got, const raster::Rgba16Raster& under,
                const std::function<Rgb(const Rgb&)>& want) {
  // A failed composite arrives as an empty vector; the assertion leaves this helper before
  // anything is indexed.
  ASSERT_EQ(got.size(), COMPOSITE_ADJUST_W * COMPOSITE_ADJUST_H);
  int bad = 0;
  for (std::uint64_t i = 0; i < COMPOSITE_ADJUST_W * COMPOSITE_ADJUST_H; ++i) {
    const auto b = pixel(under, i);
    const Rgb w = b[3] > 0.0f ? want({b[0], b[1], b[2]}) : Rgb{0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
      const float e = k < 3 ? w[k] : b[3];
      // The negated comparison also catches NaN. bad goes up on mismatches alone, and the first
      // four are reported.
      if (!(std::fabs(got[i][k] - e) <= COMPOSITE_ADJUST_TOLERANCE) && bad++ < 4)
        ADD_FAILURE() << "pixel " << i << " channel " << k << ": " << got[i][k] << " vs " << e;
    }
  }
}

std::shared_ptr<const std::vector<float>> table(std::size_t len,
                                                const std::function<float(float)>& f) {
  // Samples f at len evenly spaced points from 0 to 1 with both ends included, so len must be at
  // least 2.
  auto t = std::make_shared<std::vector<float>>(len);
  for (std::size_t i = 0; i < len; ++i) (*t)[i] = f(float(i) / float(len - 1));
  return t;
}

// Replaces the prepared form of layer 1.
std::function<void(gpu::GpuContext&, gpu::composite::PlanLists&)> use(
    const adjust::Prepared& p, color::ColorMode mode = color::ColorMode::Rgb) {
  // p is captured by value, so a test may change its own copy afterwards and call use() again.
  return [p, mode](gpu::GpuContext& c, gpu::composite::PlanLists& lists) {
    // The lists are indexed by layer position. The form planned from the layer's own settings is
    // dropped.
    lists.adjusts[1] = adjust::make_gpu(c, p, false, color::WorkingSpace::Srgb, mode);
  };
}

TEST(AdjustGpu, ToneValuesMatchTheFormulas) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Adjustments a;
  a.contrast = 30.0f;
  a.highlights = -40.0f;
  a.shadows = 60.0f;
  a.whites = 50.0f;
  a.blacks = -30.0f;
  a.vibrance = 20.0f;
  a.saturation = -40.0f;
  const auto under = backdrop();
  auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2, a)});
  const auto p = adjust::prepare(a, COMPOSITE_ADJUST_W, COMPOSITE_ADJUST_H,
                                 color::WorkingSpace::Srgb, color::ColorMode::Rgb);
  // The same prepare() result drives the expected values, so this checks the kernel's arithmetic
  // and not the scaling of the settings.
  expect_all(composite(doc), under, [&](const Rgb& c) { return toned(p, c); });
  // Through the document composite as well, with the layer at half opacity.
  doc.layers[1].opacity = 0.5f;
  auto r = document::composite_gpu(doc, 0, 2, true);
  ASSERT_TRUE(r);
  // Index 5 is the pixel (5, 0), clear of the transparent column and the same one that
  // color.get(5, 0) reads below.
  const auto b = pixel(under, 5);
  const Rgb t = toned(p, {b[0], b[1], b[2]});
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(r->color.get(5, 0)[k], b[k] + (t[k] - b[k]) * 0.5f, COMPOSITE_ADJUST_TOLERANCE);
}

TEST(AdjustGpu, NeutralAndScanOnlyFormsLeaveColoursAsTheyAre) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto under = backdrop();
  const auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2)});
  // The result is used three times: against the backdrop within the tolerance, then exactly
  // against a document without the adjustment and against a hand-made empty form.
  const auto got = composite(doc);
  expect_all(got, under, [](const Rgb& c) { return c; });
  // The pass adds nothing to the colour: exactly the composite without the adjustment layer.
  EXPECT_EQ(got, composite(doc_of({pixels_layer(1, under)})));
  adjust::Prepared scan_only;  // no tables, neutral tone values: bit 2
  EXPECT_EQ(got, composite(doc, false, use(scan_only)));
}

TEST(AdjustGpu, ToneTablesAndCurvesThenBlendAndOpacity) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Prepared p;
  // The exponents 1, 1.3 and 1.6 give each channel a table of its own, so mixed-up offsets into
  // the joined vector would show.
  auto tone = std::make_shared<std::vector<float>>();
  for (int k = 0; k < 3; ++k) {
    const auto t =
        table(adjust::TONE_LEN, [k](float x) { return std::pow(x, 1.0f + 0.3f * float(k)); });
    tone->insert(tone->end(), t->begin(), t->end());
  }
  p.exposure = tone;
  // Curves 1 and 3 stay unset, so one run covers channels with and without a curve of their own.
  p.curves[0] = table(adjust::CURVE_LEN, [](float x) { return 0.1f + 0.8f * x; });
  p.curves[2] = table(adjust::CURVE_LEN, [](float x) { return x * x; });
  p.saturation = 0.25f;
  const auto under = backdrop();
  auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2)});
  doc.layers[1].blend = document::BlendMode::Multiply;
  doc.layers[1].opacity = 0.75f;
  expect_all(composite(doc, false, use(p)), under, [&](const Rgb& c) {
    Rgb a = toned(p, c);
    // Curve 0 goes first and the channel's own curve second. Green at 0.5 stays at 0.1 + 0.4 = 0.5
    // and then becomes 0.25; the other order would give 0.3.
    a = {curve(p, 1, curve(p, 0, a[0])), curve(p, 2, curve(p, 0, a[1])),
         curve(p, 3, curve(p, 0, a[2]))};
    Rgb out;
    // Mode 2 is the Multiply set on the layer. A backdrop of 0.5 and an adjusted 0.4 blend to 0.2,
    // and three quarters of the way there is 0.5 - 0.3 * 0.75 = 0.275.
    for (int k = 0; k < 3; ++k) out[k] = c[k] + (blend::separable(2, c[k], a[k]) - c[k]) * 0.75f;
    return out;
  });
}

TEST(AdjustGpu, GrayDocumentsGoThroughRgbAndTheirOwnCurve) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Prepared p;
  p.contrast = 1.4f;
  p.curves[0] = table(adjust::CURVE_LEN, [](float x) { return std::sqrt(x); });
  auto under = backdrop();
  for (std::uint64_t y = 0; y < COMPOSITE_ADJUST_H; ++y)
    for (std::uint64_t x = 0; x < COMPOSITE_ADJUST_W; ++x) {
      // Equal channels make a proper gray pixel. This has to happen before the document is built,
      // because the layer takes a copy.
      auto v = under.get(x, y);
      composite_adjust_put(under, x, y, {v[0], v[0], v[0], v[3]});
    }
  const auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2)}, document::MODE_GRAY);
  const auto gray = color::ColorMode::Gray;
  const auto srgb = color::WorkingSpace::Srgb;
  expect_all(composite(doc, false, use(p, gray)), under, [&](const Rgb& c) {
    // Tone works on the RGB form of the gray value. Curve 0 comes after the way back, on the gray
    // value itself, and the channel curves play no part.
    const Rgb a = mode::from_rgb(toned(p, mode::to_rgb(c, gray, srgb)), gray, srgb);
    return Rgb{curve(p, 0, a[0]), curve(p, 0, a[1]), curve(p, 0, a[2])};
  });
}

TEST(AdjustGpu, KLaneAppliesToTheBlackInk) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Prepared p;
  p.contrast = 2.0f;
  p.curves[4] = table(adjust::CURVE_LEN, [](float x) { return 0.5f * x; });
  auto px = raster::new_rgba16(COMPOSITE_ADJUST_W, COMPOSITE_ADJUST_H, {0, 0, 0, 65535});
  Layer base = pixels_layer(1, px);
  // This plane has alpha 0 in column 0 while the base is opaque, so the test also shows that the
  // plane's alpha is not used.
  base.k_plane = backdrop();
  const auto doc = doc_of({base, adjustment_layer(2)}, document::MODE_CMYK);
  // The K lane of the base is its K plane's first channel in all three, with the layer's alpha.
  auto k_view = raster::new_rgba16(COMPOSITE_ADJUST_W, COMPOSITE_ADJUST_H, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < COMPOSITE_ADJUST_H; ++y)
    for (std::uint64_t x = 0; x < COMPOSITE_ADJUST_W; ++x) {
      const auto v = base.k_plane->get(x, y)[0];
      composite_adjust_put(k_view, x, y, {v, v, v, 65535});
    }
  expect_all(composite(doc, true, use(p, color::ColorMode::Cmyk)), k_view, [&](const Rgb& c) {
    const Rgb t = toned(p, {c[0], c[0], c[0]});
    // The lane holds light, so the curves get one minus it as ink. From 0.6, contrast gives 0.7
    // and ink 0.3; curve 4 halves that to 0.15, and the lane ends at 0.85. Curve 0 is unset here.
    const float v = 1.0f - curve(p, 4, curve(p, 0, 1.0f - (t[0] + t[1] + t[2]) / 3.0f));
    return Rgb{v, v, v};
  });
}

TEST(AdjustGpu, MaskLimitsAndATransparentBackdropStaysTransparent) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Adjustments a;
  a.contrast = -100.0f;  // slope 0: every channel becomes 0.5
  const auto under = backdrop();
  auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2, a)});
  // An even mask of about a quarter: a channel at 1 moves to 1 - 0.5 * 0.25 = 0.875.
  doc.layers[1].mask = raster::new_mask(COMPOSITE_ADJUST_W, COMPOSITE_ADJUST_H, 16384);
  const float m = num::widen16(16384);
  expect_all(composite(doc), under, [&](const Rgb& c) {
    Rgb out;
    for (int k = 0; k < 3; ++k) out[k] = c[k] + (0.5f - c[k]) * m;
    return out;
  });
  // With no layer below there is no colour to adjust, and the pass must not create any coverage.
  const auto alone = composite(doc_of({adjustment_layer(2, a)}));
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(alone[7], (raster::Rgba{0, 0, 0, 0}));
}

// The grade's lattice lookup as the grading defines it: the tetrahedron by strict comparisons.
Rgb tetrahedral(const std::vector<float>& l, int n, const Rgb& c, float mix) {
  Rgb f;
  std::array<int, 3> i;
  for (int k = 0; k < 3; ++k) {
    f[k] = std::clamp(c[k], 0.0f, 1.0f) * float(n - 1);
    // Stopping at n - 2 keeps the cell's far corner inside the lattice: for n = 5 a channel at 1
    // falls in cell 3 with a fraction of 1.
    i[k] = std::min(int(f[k]), n - 2);
    f[k] -= float(i[k]);
  }
  auto at = [&](int dr, int dg, int db) {
    // Red runs fastest, then green, then blue, with three floats an entry. For n = 5 the entry (1,
    // 2, 3) starts at 3 * (1 + 5 * (2 + 5 * 3)) = 258.
    const int k = 3 * ((i[0] + dr) + n * ((i[1] + dg) + n * (i[2] + db)));
    return Rgb{l[k], l[k + 1], l[k + 2]};
  };
  const float r = f[0], g = f[1], b = f[2];
  Rgb a, bb;
  std::array<float, 4> w;
  // The path from corner 000 to 111 adds the axes from the largest fraction to the smallest.
  // Fractions (0.7, 0.4, 0.2) give weights 0.3, 0.3, 0.2, 0.2, which add up to 1. On a tie the
  // corner that depends on the branch has weight 0, so either choice gives the same colour.
  if (r > g && g > b)
    a = at(1, 0, 0), bb = at(1, 1, 0), w = {1 - r, r - g, g - b, b};
  else if (r > g && r > b)
    a = at(1, 0, 0), bb = at(1, 0, 1), w = {1 - r, r - b, b - g, g};
  else if (r > g)
    a = at(0, 0, 1), bb = at(1, 0, 1), w = {1 - b, b - r, r - g, g};
  else if (b > g)
    a = at(0, 0, 1), bb = at(0, 1, 1), w = {1 - b, b - g, g - r, r};
  else if (b > r)
    a = at(0, 1, 0), bb = at(0, 1, 1), w = {1 - g, g - b, b - r, r};
  else
    a = at(0, 1, 0), bb = at(1, 1, 0), w = {1 - g, g - r, r - b, b};
  const Rgb c0 = at(0, 0, 0), c1 = at(1, 1, 1);
  Rgb o;
  for (int k = 0; k < 3; ++k) o[k] = c0[k] * w[0] + a[k] * w[1] + bb[k] * w[2] + c1[k] * w[3];
  // At full mix the lattice colour is returned without a clamp; only a partial mix is clamped.
  if (mix >= 1.0f) return o;
  for (int k = 0; k < 3; ++k) o[k] = std::clamp(c[k] + (o[k] - c[k]) * mix, 0.0f, 1.0f);
  return o;
}

TEST(AdjustGpu, GradeLatticeByTetrahedralInterpolationAndMix) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr int n = 5;
  auto lattice = std::make_shared<std::vector<float>>();
  // The loops nest as the lookup expects, with red innermost. The x * y term is not linear inside
  // a cell, so trilinear interpolation would miss the expected colours.
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const float x = float(r) / (n - 1), y = float(g) / (n - 1), z = float(b) / (n - 1);
        lattice->insert(lattice->end(), {y * y, 0.5f * (x + z * z), 1.0f - x * y});
      }
  const auto under = backdrop();
  const auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2)});
  // The two values take the two ways out of tetrahedral().
  for (float mix : {1.0f, 0.6f}) {
    adjust::Prepared p;
    p.contrast = 1.2f;
    p.grade = adjust::PreparedGrade{lattice, n, mix};
    expect_all(composite(doc, false, use(p)), under,
               [&](const Rgb& c) { return tetrahedral(*lattice, n, toned(p, c), mix); });
  }
}

// The grade qualifier's key of an sRGB colour: Oklab lightness, chroma and hue against its
// ranges, softened at the edges.
float qualifier_key(const adjust::Qualifier& q, const Rgb& c) {
  // A qualifier that is off selects everything.
  if (!q.on) return 1.0f;
  Rgb lin;
  for (int k = 0; k < 3; ++k)
    lin[k] =
        color::space_info(color::WorkingSpace::Srgb).curve().decode(std::clamp(c[k], 0.0f, 1.0f));
  const color::Mat3 m1{{0.4122214708f, 0.5363325363f, 0.0514459929f, 0.2119034982f, 0.6806995451f,
                        0.1073969566f, 0.0883024619f, 0.2817188376f, 0.6299787005f}};
  const Rgb lab = color::oklab_from_lms(m1.apply(lin));
  const float chr = std::hypot(lab[1], lab[2]);
  // Degrees, brought from -180..180 to 0..360.
  float h = std::fmod(std::atan2(lab[2], lab[1]) * 57.29578f, 360.0f);
  if (h < 0.0f) h += 360.0f;
  const float s = std::clamp(q.soft, 0.0f, 1.0f);
  float k = 1.0f;
  if (q.hue_width < 180.0f) {
    // The shortest way round the hue circle: a hue of 350 against a centre of 10 gives 340, then
    // -20, a distance of 20.
    float d = std::fmod(h - q.hue, 360.0f);
    if (d < 0.0f) d += 360.0f;
    if (d > 180.0f) d -= 360.0f;
    // With soft at 0 and a width of 60 the key falls from 1 at 60 degrees to 0 at 64; with soft at
    // 1 it reaches 0 at 100. The chroma factor drops near-greys, whose hue means little. From a
    // width of 180 up both are skipped, so greys stay selected.
    k = (1.0f - sstep(q.hue_width, q.hue_width + 4.0f + 36.0f * s, std::fabs(d))) *
        sstep(0.008f, 0.02f + 0.02f * s, chr);
  }
  const float band = 0.02f + 0.15f * s;
  // A lower limit of 0 and an upper limit of 1 are open ends without a soft edge. With soft at 0,
  // limits of 0.2 and 0.9 rise from 0.18 to 0.2 and fall from 0.9 to 0.92.
  auto range = [&](float v, std::array<float, 2> r) {
    return (r[0] > 0.0f ? sstep(r[0] - band, r[0], v) : 1.0f) *
           (r[1] < 1.0f ? 1.0f - sstep(r[1], r[1] + band, v) : 1.0f);
  };
  // Chroma is divided by 0.3 to bring it to the scale of its limits.
  k *= range(chr / 0.3f, q.chroma) * range(lab[0], q.lum);
  return q.invert ? 1.0f - k : k;
}

TEST(AdjustGpu, GradeSelectionShowsWhatTheQualifierSelects) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Prepared p;
  // use() passes false to make_gpu, so the selection view is requested through the prepared form
  // itself.
  p.matte = true;
  p.contrast = 1.2f;
  p.qualifier.on = true;
  p.qualifier.hue = 40.0f;
  p.qualifier.hue_width = 60.0f;
  p.qualifier.lum = {0.2f, 0.9f};
  const auto under = backdrop();
  const auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2)});
  expect_all(composite(doc, false, use(p)), under, [&](const Rgb& c) {
    // The key is taken from the toned colour, but the picture shown is the untouched backdrop.
    // Where the key is 0 it becomes a flat grey: a luminance of 0.5 shows as 0.2 + 0.15 = 0.35.
    const float k = qualifier_key(p.qualifier, toned(p, c));
    const float grey = 0.2f + 0.3f * lum(c);
    return Rgb{grey + (c[0] - grey) * k, grey + (c[1] - grey) * k, grey + (c[2] - grey) * k};
  });
  p.qualifier.on = false;  // selects everything: the colours as they arrive
  expect_all(composite(doc, false, use(p)), under, [](const Rgb& c) { return c; });
}

TEST(AdjustGpu, FormsAreBuiltOncePerDistinctSettingAndBitsFollowThePreparedRecord) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Adjustments a;
  a.vibrance = 10.0f;
  auto doc = doc_of({pixels_layer(1, backdrop()), adjustment_layer(2, a), adjustment_layer(3, a),
                     adjustment_layer(4)});
  namespace gc = gpu::composite;
  gc::CompositePlan plan;
  auto lists = gc::plan(plan, ctx, doc);
  // Two entries for three adjustment layers: the one shared by layers 1 and 2, and the neutral
  // one.
  ASSERT_EQ(plan.adjusts.size(), 2u);
  EXPECT_EQ(lists.adjusts[1], lists.adjusts[2]);  // one form for equal settings
  EXPECT_EQ(lists.adjusts[3]->on, adjust::ON_SKIP | adjust::ON_SCAN_ONLY);
  // Tone values alone set no bits; these mark tables, views and forms with nothing to do.
  EXPECT_EQ(lists.adjusts[1]->on, 0u);
  EXPECT_EQ(lists.adjusts[1]->table.size(), 17'416u);
  // A changed field is a new key; the unused entry goes at the end of the call.
  std::get<adjust::Adjustments>(doc.layers[2].content).vibrance = std::nextafter(10.0f, 11.0f);
  auto again = gc::plan(plan, ctx, doc);
  EXPECT_NE(again.adjusts[1], again.adjusts[2]);
  // The unchanged layer keeps the very same form, since the plan is reused between calls.
  EXPECT_EQ(again.adjusts[1], lists.adjusts[1]);
  EXPECT_EQ(plan.adjusts.size(), 3u);
  // Only the pixels and the first adjustment remain, so planning again must drop the other two
  // entries.
  doc.layers.resize(2);
  gc::plan(plan, ctx, doc);
  EXPECT_EQ(plan.adjusts.size(), 1u);
  // The grade selection shown in an RGB document adds the qualifier block.
  adjust::Prepared p;
  p.curves[3] = table(adjust::CURVE_LEN, [](float x) { return x; });
  const auto shown =
      adjust::make_gpu(*ctx, p, true, color::WorkingSpace::AdobeRgb, color::ColorMode::Rgb);
  // Curve i has the bit ON_CURVE0 << i. The matte bit comes from the true argument, as p.matte was
  // not set.
  EXPECT_EQ(shown->on, adjust::ON_SCAN_ONLY | (adjust::ON_CURVE0 << 3) | adjust::ON_MATTE);
  ASSERT_TRUE(shown->qualifier);
  EXPECT_EQ((*shown->qualifier)[2], 180.0f);
  EXPECT_EQ((*shown->qualifier)[19], 0.0f);
  EXPECT_FALSE(adjust::make_gpu(*ctx, p, true, color::WorkingSpace::Srgb, color::ColorMode::Gray)
                   ->qualifier);
  // A form of this kind is null, so code using the lists has to allow for an empty pointer.
  p.kind = adjust::RENDERS_NOTHING;
  EXPECT_FALSE(adjust::make_gpu(*ctx, p, false, color::WorkingSpace::Srgb, color::ColorMode::Rgb));
}

// A colour negative scan: the film's base in every channel with some density above it.
scan::Scan negative() {
  scan::Scan s;
  s.film = 3;
  s.base = {0.12f, 0.35f, 0.6f};
  s.anchor = -1.2f;
  s.contrast = 20.0f;
  return s;
}

TEST(ScanGpu, ScannedLayersShowTheirPositiveInEveryModeButCmyk) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto under = backdrop();
  const auto prepared = scan::PreparedScan::make(negative());
  struct Case {
    std::uint8_t mode, space;
  };
  for (const Case c : {Case{document::MODE_RGB, 0}, Case{document::MODE_RGB, 1},
                       Case{document::MODE_LAB, 2}, Case{document::MODE_GRAY, 0}}) {
    Layer l = pixels_layer(1, under);
    l.scan = negative();
    auto doc = doc_of({l}, c.mode);
    // The space goes in before compositing, and the same number is cast to WorkingSpace for the
    // expected value.
    doc.space = c.space;
    const auto got = composite(doc);
    ASSERT_EQ(got.size(), COMPOSITE_ADJUST_W * COMPOSITE_ADJUST_H);
    int bad = 0;
    for (std::uint64_t i = 0; i < COMPOSITE_ADJUST_W * COMPOSITE_ADJUST_H; ++i) {
      const auto stored = under.get(i % COMPOSITE_ADJUST_W, i / COMPOSITE_ADJUST_W);
      // Transparent pixels have no positive to compare; expect_all() below covers them for the
      // switched-off case.
      if (stored[3] == 0) continue;
      const auto want = document::positive(prepared, stored, color::ColorMode(c.mode),
                                           color::WorkingSpace(c.space));
      // The CPU positive is stored in 16 bits.
      for (int k = 0; k < 3; ++k)
        if (!(std::fabs(got[i][k] - num::widen16(want[k])) <= 5e-4f) && bad++ < 3)
          ADD_FAILURE() << "mode " << int(c.mode) << " space " << int(c.space) << " pixel " << i
                        << ": " << got[i][k] << " vs " << num::widen16(want[k]);
    }
    // Switched off, the layer shows its stored pixels.
    doc.layers[0].scan_shown = false;
    // The same document is used again, so the stored pixels must have survived the first composite
    // unchanged.
    expect_all(composite(doc), under, [](const Rgb& v) { return v; });
  }
  // In CMYK the scan is left out although it is still switched on.
  Layer l = pixels_layer(1, under);
  l.scan = negative();
  expect_all(composite(doc_of({l}, document::MODE_CMYK)), under, [](const Rgb& v) { return v; });
}

TEST(ScanGpu, AnAdjustmentWithOnlyAScanGivesTheScansOutputUnclamped) {
  GPU_CONTEXT_OR_SKIP(ctx);
  adjust::Adjustments a;
  a.scan = negative();
  const auto under = backdrop();
  auto doc = doc_of({pixels_layer(1, under), adjustment_layer(2, a)});
  // Space 1 is the AdobeRgb that the expected value names below.
  doc.space = 1;
  const auto prepared = scan::PreparedScan::make(*a.scan);
  expect_all(composite(doc), under, [&](const Rgb& c) {
    // No clamp follows, unlike at the end of toned(): the scan's output has to pass through the
    // neutral stages as it is.
    const auto p = prepared.apply_in_space({c[0], c[1], c[2]}, color::WorkingSpace::AdobeRgb);
    return Rgb{p[0], p[1], p[2]};
  });
}

}  // namespace

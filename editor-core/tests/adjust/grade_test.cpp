// The colour grade: curves, the qualifier, neutrality, evaluation, the lattice bake and lookup,
// and the lattice cache.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "adjust/grade.hpp"
#include "adjust/prepared.hpp"

namespace {

using adjust::Grade;
using adjust::GradeCurve;
using color::Rgb;
using color::WorkingSpace;

GradeCurve curve_of(std::vector<std::array<float, 2>> pts) {
  GradeCurve c;
  c.n = std::uint8_t(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) c.pts[i] = pts[i];
  return c;
}

TEST(GradeCurve, ValuesAtTheEdges) {
  struct Case {
    std::string name;
    GradeCurve c;
    bool periodic;
    float x, want, tol;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, 0.3f, 0.0f, 0.0f},
      {"one point", curve_of({{0.5f, 0.4f}}), true, 0.9f, 0.4f, 0.0f},
      {"flat before the first point", curve_of({{0.2f, 0.5f}, {0.8f, -0.5f}}), false, 0.0f, 0.5f,
       0.0f},
      {"flat after the last point", curve_of({{0.2f, 0.5f}, {0.8f, -0.5f}}), false, 1.0f, -0.5f,
       0.0f},
      {"on a point", curve_of({{0.2f, 0.5f}, {0.5f, 0.1f}, {0.8f, -0.5f}}), false, 0.5f, 0.1f,
       1e-7f},
      // Across 1.0: (0.9, 0.4) and (0.1, 0.4) with nothing else are flat at 0.4 in between.
      {"periodic wrap", curve_of({{0.1f, 0.4f}, {0.9f, 0.4f}}), true, 0.0f, 0.4f, 1e-6f},
      {"periodic wrap below the first point", curve_of({{0.1f, 0.2f}, {0.5f, -0.2f}, {0.9f, 0.2f}}),
       true, 0.0f, 0.2f, 1e-6f},
      {"equal points", curve_of({{0.5f, 0.3f}, {0.5f, 0.3f}, {0.7f, 0.3f}}), false, 0.6f, 0.3f,
       1e-6f},
      {"clamped to -1..1", curve_of({{0.0f, 2.0f}, {1.0f, 2.0f}}), false, 0.5f, 1.0f, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(grade::curve_value(c.c, c.periodic, c.x), c.want, c.tol) << c.name;
  // A sign change on both sides of a point gives a flat tangent there: no overshoot.
  const auto zig = curve_of({{0.0f, -0.5f}, {0.5f, 0.5f}, {1.0f, -0.5f}});
  for (float x = 0.0f; x <= 1.0f; x += 0.01f)
    EXPECT_LE(grade::curve_value(zig, false, x), 0.5f + 1e-6f);
}

TEST(GradeQualifier, KeysAndWeights) {
  adjust::Qualifier q;
  EXPECT_EQ(q.key({0.9f, 0.2f, 0.1f}, WorkingSpace::Srgb), 1.0f);
  q.invert = true;  // off stays everything
  EXPECT_EQ(q.key({0.9f, 0.2f, 0.1f}, WorkingSpace::Srgb), 1.0f);
  q = {};
  q.on = true;
  // Every hue and no limits: greys are selected as fully as colours.
  EXPECT_EQ(q.key({0.5f, 0.5f, 0.5f}, WorkingSpace::Srgb), 1.0f);
  q.hue_width = 60.0f;
  EXPECT_EQ(q.key({0.5f, 0.5f, 0.5f}, WorkingSpace::Srgb), 0.0f);  // greys have no hue
  EXPECT_EQ(q.weight(0.6f, 0.1f, 40.0f), 1.0f);
  EXPECT_EQ(q.weight(0.6f, 0.1f, 220.0f), 0.0f);
  q.invert = true;
  EXPECT_EQ(q.weight(0.6f, 0.1f, 220.0f), 1.0f);
}

TEST(Grade, NeutralityIgnoresWhatOnlyShapesOtherControls) {
  using Change = std::function<void(Grade&)>;
  const std::vector<std::pair<Change, bool>> cases = {
      {[](Grade&) {}, true},
      {[](Grade& g) { g.qualifier.on = true; }, true},
      {[](Grade& g) { g.mix = 0.3f; }, true},
      {[](Grade& g) { g.pivot = 1.0f; }, true},
      {[](Grade& g) { g.low_range = -3.0f, g.high_range = 2.0f; }, true},
      {[](Grade& g) { g.skin = 0.0f; }, true},
      {[](Grade& g) { g.harmony = adjust::Harmony::Triad, g.harmony_strength = 0.0f; }, true},
      {[](Grade& g) { g.lut.mix = 0.5f; }, true},
      {[](Grade& g) { g.harmony = adjust::Harmony::Triad; }, false},
      {[](Grade& g) { g.lut.id = 7; }, false},
      {[](Grade& g) { g.saturation = 0.1f; }, false},
      {[](Grade& g) { g.warp[5][0] = 3.0f; }, false},
      {[](Grade& g) {
         g.curves[2] = curve_of({{0.5f, 0.0f}});
       },
       false},  // a point, even flat
      {[](Grade& g) { g.gamma.master = 0.2f; }, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Grade g;
    cases[i].first(g);
    EXPECT_EQ(g.is_neutral(), cases[i].second) << "case " << i;
  }
}

TEST(GradeEvaluate, ANeutralGradeIsTheIdentityOnAGrid) {
  const Grade g;
  const auto d = grade::Derived::make(g);
  for (auto space : color::ALL_SPACES)
    for (int r = 0; r <= 8; ++r)
      for (int gg = 0; gg <= 8; ++gg)
        for (int b = 0; b <= 8; ++b) {
          const Rgb c{r / 8.0f, gg / 8.0f, b / 8.0f};
          const Rgb o = grade::evaluate(g, d, space, c);
          // Other spaces go to sRGB and back through matrices; near black a power curve's
          // encoding magnifies that rounding, so they are compared in linear light.
          const auto curve = color::space_info(space).curve();
          for (int k = 0; k < 3; ++k)
            if (space == WorkingSpace::Srgb)
              EXPECT_NEAR(o[k], c[k], 2e-6f);
            else
              EXPECT_NEAR(curve.decode(o[k]), curve.decode(c[k]), 1e-6f) << int(space);
        }
}

TEST(GradeEvaluate, GainOffsetMixAndQualifier) {
  const auto eval = [](const Grade& g, const Rgb& c) {
    return grade::evaluate(g, grade::Derived::make(g), WorkingSpace::Srgb, c);
  };
  Grade gain;
  gain.gain.master = 1.0f;  // doubles encoded values
  EXPECT_NEAR(eval(gain, {0.2f, 0.2f, 0.2f})[0], 0.4f, 1e-5f);
  Grade offset;
  offset.offset.master = 1.0f;  // + 0.15
  EXPECT_NEAR(eval(offset, {0.3f, 0.3f, 0.3f})[1], 0.45f, 1e-5f);
  offset.mix = 0.0f;
  EXPECT_EQ(eval(offset, {0.3f, 0.3f, 0.3f})[1], 0.3f);
  offset.mix = 1.0f;
  offset.qualifier.on = true;
  offset.qualifier.hue_width = 30.0f;  // a grey is outside every hue range
  EXPECT_EQ(eval(offset, {0.3f, 0.3f, 0.3f}), (Rgb{0.3f, 0.3f, 0.3f}));
  // A grey takes no hue change from the curves, warp or harmony.
  Grade hue;
  hue.curves[0] = curve_of({{0.0f, 0.5f}, {1.0f, 0.5f}});
  hue.warp[0] = {40.0f, 0.5f, 0.5f};
  hue.harmony = adjust::Harmony::Monochrome;
  const Rgb grey{0.4f, 0.4f, 0.4f};
  const Rgb o = eval(hue, grey);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(o[k], 0.4f, 1e-5f);
  EXPECT_NE(eval(hue, {0.8f, 0.3f, 0.2f}), (Rgb{0.8f, 0.3f, 0.2f}));
}

// A grade that does a little of everything, for the bake and cache tests.
Grade busy() {
  Grade g;
  g.lift = {0.1f, 0.2f, 0.05f};
  g.gamma.master = 0.1f;
  g.midtones = {0.1f, 0.0f, 0.2f, 0.3f};
  g.contrast = 0.2f;
  g.curves[1] = curve_of({{0.2f, 0.3f}, {0.7f, -0.2f}});
  g.warp[4] = {10.0f, 0.1f, 0.0f};
  g.harmony = adjust::Harmony::Triad;
  g.qualifier.on = true;
  g.qualifier.lum = {0.2f, 0.9f};
  return g;
}

TEST(GradeLattice, ParallelBakeEqualsSerialEvaluation) {
  const Grade g = busy();
  const auto d = grade::Derived::make(g);
  for (auto space : {WorkingSpace::Srgb, WorkingSpace::ProPhoto}) {
    constexpr std::uint32_t n = 9;
    const auto lattice = grade::bake_lattice(g, n, space);
    ASSERT_EQ(lattice.size(), 3u * n * n * n);
    for (std::uint32_t b = 0; b < n; ++b)
      for (std::uint32_t gg = 0; gg < n; ++gg)
        for (std::uint32_t r = 0; r < n; ++r) {
          const float step = 1.0f / float(n - 1);
          const Rgb want = grade::evaluate(g, d, space, {r * step, gg * step, b * step});
          const std::size_t at = 3 * (r + n * (gg + n * b));
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(lattice[at + k]),
                      std::bit_cast<std::uint32_t>(want[k]));
        }
  }
  EXPECT_EQ(grade::bake_lattice(g, 2, WorkingSpace::Srgb).size(), 24u);
}

TEST(GradeLattice, TetrahedralLookupReproducesAnAffineLattice) {
  constexpr std::uint32_t n = 5;
  // out = M c + t with dyadic entries: exact in floats at dyadic inputs.
  const auto affine = [](const Rgb& c) {
    return Rgb{0.5f * c[0] + 0.25f * c[1] + 0.125f, 0.25f * c[1] - 0.5f * c[2] + 0.5f,
               0.75f * c[2] + 0.125f * c[0]};
  };
  auto lattice = std::make_shared<std::vector<float>>();
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) {
        const auto v = affine({r / 4.0f, g / 4.0f, b / 4.0f});
        lattice->insert(lattice->end(), v.begin(), v.end());
      }
  const adjust::PreparedGrade p{lattice, n, 1.0f};
  for (int r = 0; r <= 16; ++r)
    for (int g = 0; g <= 16; ++g)
      for (int b = 0; b <= 16; ++b) {
        const Rgb c{r / 16.0f, g / 16.0f, b / 16.0f};
        EXPECT_EQ(p.apply(c), affine(c));
      }
  // (1, 1, 1) reads the last point; outside the cube the faces.
  EXPECT_EQ(p.apply({1.0f, 1.0f, 1.0f}), affine({1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(p.apply({2.0f, -1.0f, 1.0f}), affine({1.0f, 0.0f, 1.0f}));
  // Below mix 1 the unclamped colour is mixed and the result clamped.
  const adjust::PreparedGrade half{lattice, n, 0.5f};
  const Rgb c{0.5f, 0.25f, 0.75f}, o = affine(c);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(half.apply(c)[k], c[k] + (o[k] - c[k]) * 0.5f);
}

TEST(GradeLattice, CacheReusesLooksAndEvictsTheLeastRecentlyUsed) {
  const auto look = [](int i) {
    Grade g = busy();
    g.saturation = 0.01f * float(i + 1);
    return g;
  };
  const auto before = grade::cache_bakes();
  const auto first = grade::cached_lattice(look(0), WorkingSpace::Srgb);
  EXPECT_EQ(grade::cache_bakes(), before + 1);
  // Only the mix changed: the same lattice, no bake.
  Grade mixed = look(0);
  mixed.mix = 0.3f;
  EXPECT_EQ(grade::cached_lattice(mixed, WorkingSpace::Srgb), first);
  EXPECT_EQ(grade::cache_bakes(), before + 1);
  // Another space is another look.
  EXPECT_NE(grade::cached_lattice(look(0), WorkingSpace::AdobeRgb), first);
  // Looks 1..4 fill the cache to six; using look 0 again moves it to the end, so look 7
  // evicts the AdobeRGB entry, not look 0.
  for (int i = 1; i <= 4; ++i) grade::cached_lattice(look(i), WorkingSpace::Srgb);
  EXPECT_EQ(grade::cached_lattice(look(0), WorkingSpace::Srgb), first);
  const auto bakes = grade::cache_bakes();
  grade::cached_lattice(look(7), WorkingSpace::Srgb);
  EXPECT_EQ(grade::cached_lattice(look(0), WorkingSpace::Srgb), first);
  EXPECT_EQ(grade::cache_bakes(), bakes + 1);
  grade::cached_lattice(look(0), WorkingSpace::AdobeRgb);
  EXPECT_EQ(grade::cache_bakes(), bakes + 2);
  // Prepared adjustments share the cached lattice and follow the new mix.
  adjust::Adjustments a;
  a.grade = mixed;
  const auto p = adjust::prepare(a, 1, 1, WorkingSpace::Srgb, color::ColorMode::Rgb);
  ASSERT_TRUE(p.grade);
  EXPECT_EQ(p.grade->lattice, first);
  EXPECT_EQ(p.grade->mix, 0.3f);
}

}  // namespace

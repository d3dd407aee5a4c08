// Adjustment layers composited on the GPU against the prepared adjustment applied on the CPU,
// for a table of settings in every document mode: every setting must render alike on both.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adjust/prepared.hpp"
#include "document/cpu.hpp"
#include "gpu/composite_adjust.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/test_util.hpp"
#include "num.hpp"

namespace {

constexpr std::uint64_t N = 64;
// Tables and lattices are the same floats on both sides; the kernel's pow, cube roots and
// divisions in the mode conversions are not correctly rounded.
constexpr float TOLERANCE = 1e-4f;

// The value's type is kept out of deduction, so T comes from the raster alone and callers can pass
// a braced pixel.
template <class T>
void put(raster::Raster<T>& r, std::uint64_t x, std::uint64_t y, const std::type_identity_t<T>& v) {
  r.tile_mut(r.slot_of(x, y))[raster::Raster<T>::index_in_tile(x, y)] = v;
}

// Smooth ramps in every channel with the ends 0 and 1, grey in Gray documents, and a transparent
// column.
raster::Rgba16Raster fixture(bool gray) {
  auto r = raster::new_rgba16(N, N, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < N; ++y)
    for (std::uint64_t x = 0; x < N; ++x) {
      const auto v = [&](std::uint64_t k) {
        // Yields 64 evenly spaced levels, with 0 going to 0 and 63 to 65535. The step of 5 shares
        // no factor with 64, so a row of 64 pixels meets every level once. The row step is 3, 5 or
        // 7 by channel, which gives many different colour mixes.
        return std::uint16_t(((x * 5 + y * (3 + 2 * k) + k * 11) % 64) * 65535 / 63);
      };
      const std::uint16_t r0 = v(0);
      // Gray documents get the same value in all three channels. Column 3 has alpha 0.
      put(r, x, y, {r0, gray ? r0 : v(1), gray ? r0 : v(2), std::uint16_t(x == 3 ? 0 : 65535)});
    }
  return r;
}

// The name goes into the failure messages, to tell which settings differed.
struct Record {
  std::string name;
  adjust::Adjustments a;
};

// Sets n together with the points, as n says how many entries of pts are in use.
adjust::GradeCurve curve2(float x0, float y0, float x1, float y1) {
  adjust::GradeCurve c;
  c.n = 2;
  c.pts[0] = {x0, y0};
  c.pts[1] = {x1, y1};
  return c;
}

// Each block starts from default adjustments and changes one group of settings, so a mismatch
// points to one part of the pipeline. The last record mixes several groups, where the order in
// which the two sides apply them matters too.
std::vector<Record> records() {
  std::vector<Record> out;
  // All defaults: this record is held to exact equality below and not to the tolerance.
  out.push_back({"neutral", {}});
  {
    adjust::Adjustments a;
    a.exposure = 1.0f;
    out.push_back({"exposure", a});
  }
  // Gains far beyond any float: every colour above black clips, black stays black.
  {
    adjust::Adjustments a;
    a.exposure = 130.0f;
    out.push_back({"exposure 130", a});
  }
  {
    adjust::Adjustments a;
    a.temperature = 1e30f;
    out.push_back({"temperature 1e30", a});
  }
  {
    adjust::Adjustments a;
    a.temperature = 40.0f;
    a.tint = -30.0f;
    out.push_back({"balance", a});
  }
  {
    adjust::Adjustments a;
    a.contrast = 35.0f;
    a.highlights = -50.0f;
    a.shadows = 40.0f;
    a.whites = 60.0f;
    a.blacks = -40.0f;
    a.vibrance = 30.0f;
    a.saturation = -20.0f;
    out.push_back({"tones", a});
  }
  {
    adjust::Adjustments a;
    // Curves 0 and 2 are bent while the others keep their defaults, so mixed-up curve slots would
    // show.
    a.curves[0].pts = {{{0.0f, 0.05f}, {0.5f, 0.6f}, {1.0f, 0.95f}}};
    a.curves[0].n = 3;
    a.curves[2].pts = {{{0.0f, 0.0f}, {0.4f, 0.3f}, {1.0f, 1.0f}}};
    a.curves[2].n = 3;
    out.push_back({"curves", a});
  }
  {
    adjust::Adjustments a;
    a.levels[0].gamma = 2.0f;
    a.levels[1].black = 0.1f;
    a.levels[2].out_white = 0.8f;
    // A curve on top of the levels makes both act within one record.
    a.curves[1].pts = {{{0.0f, 0.0f}, {0.5f, 0.4f}, {1.0f, 1.0f}}};
    a.curves[1].n = 3;
    out.push_back({"levels", a});
  }
  {
    adjust::Adjustments a;
    // Uses most of the grade at once; the curve, the warp entry and the harmony move colours by
    // hue, where small differences in conversion would show first.
    auto& g = a.grade;
    g.lift = {0.2f, -0.1f, 0.05f};
    g.gain = {-0.1f, 0.2f, 0.1f};
    g.gamma = {0.0f, 0.15f, -0.1f};
    g.midtones.saturation = 0.3f;
    g.contrast = 0.3f;
    g.curves[1] = curve2(0.1f, 0.4f, 0.6f, -0.3f);
    g.warp[7] = {15.0f, 0.2f, 0.1f};
    g.harmony = adjust::Harmony::Complementary;
    g.harmony_strength = 0.6f;
    g.mix = 0.8f;
    out.push_back({"grade", a});
  }
  {
    adjust::Adjustments a;
    a.exposure = -0.5f;
    a.vibrance = 25.0f;
    a.grade.saturation = 0.4f;
    // The qualifier limits the grade to part of the colours, so the fixture's pixels fall on both
    // sides of its selection.
    a.grade.qualifier.on = true;
    a.grade.qualifier.hue_width = 60.0f;
    a.grade.density = 0.5f;
    a.curves[3].pts = {{{0.0f, 0.1f}, {1.0f, 0.9f}}};
    out.push_back({"combined", a});
  }
  return out;
}

// Both numbers are cast to the color library's enums further down, so they have to be values those
// enums know.
struct DocCase {
  std::uint8_t mode, space;
};

// For each document mode and record, a two-layer document of pixels below an adjustment is
// composited on the GPU and on the CPU, and the prepared adjustment is applied to the source
// pixels directly. The GPU result is compared with both others.
TEST(AdjustParity, GpuMatchesTheCpuForEveryRecordInEveryMode) {
  // Ends the test as skipped on machines that offer no GPU context.
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const DocCase dc : {DocCase{document::MODE_RGB, 0}, DocCase{document::MODE_RGB, 2},
                           DocCase{document::MODE_GRAY, 0}, DocCase{document::MODE_LAB, 3},
                           DocCase{document::MODE_CMYK, 0}}) {
    const auto under = fixture(dc.mode == document::MODE_GRAY);
    for (const Record& rec : records()) {
      document::DocumentContent doc;
      doc.width = doc.height = N;
      doc.mode = dc.mode;
      doc.space = dc.space;
      document::Layer base;
      base.id = 1;
      base.content = document::Pixels{under};
      document::Layer adj;
      adj.id = 2;
      // The adjustment is listed after the pixels, which places it above them, so it acts on their
      // colours.
      adj.content = rec.a;
      doc.layers = {base, adj};
      const auto got = document::composite_gpu(doc, 0, 2, true);
      ASSERT_TRUE(got);
      // The CPU composite applies adjustment layers alike.
      const auto cpu = document::composite_cpu(doc);
      const bool cmyk = dc.mode == document::MODE_CMYK;
      // The record goes through adapted() first, which fits it to the document's mode, so the
      // expected colours leave out whatever that mode drops. CMYK documents are prepared with sRGB
      // in place of their own space number.
      const auto p =
          adjust::prepare(gpu::composite::adapted(doc, rec.a), N, N,
                          cmyk ? color::WorkingSpace::Srgb : color::WorkingSpace(dc.space),
                          color::ColorMode(dc.mode));
      // bad is shared by both comparisons and limits the output to three messages per record and
      // mode; changed counts the pixels whose expected colour differs from the source.
      int bad = 0, changed = 0;
      for (std::uint64_t y = 0; y < N; ++y)
        for (std::uint64_t x = 0; x < N; ++x) {
          const auto s = under.get(x, y);
          const color::Rgb c{num::widen16(s[0]), num::widen16(s[1]), num::widen16(s[2])};
          // Transparent pixels are left out of both comparisons and of the count, as their colour
          // is not visible.
          if (s[3] == 0) continue;
          const color::Rgb want = p.in_mode(c, color::ColorMode(dc.mode));
          if (want != c) ++changed;
          const auto g = got->color.get(x, y);
          const auto cp = cpu.colour.get(x, y);
          // All four channels, alpha included. The negated comparison also catches NaN, and bad
          // only goes up on a mismatch because it stands after the &&.
          for (int k = 0; k < 4; ++k)
            if (!(std::fabs(cp[k] - g[k]) <= TOLERANCE) && bad++ < 3)
              ADD_FAILURE() << rec.name << " CPU composite, mode " << int(dc.mode) << " at (" << x
                            << ", " << y << ") channel " << k << ": " << cp[k] << " vs " << g[k];
          // Only the three colours, since in_mode yields no alpha. For a default record e is 0 or
          // 1, so the slightest deviation exceeds the tolerance.
          for (int k = 0; k < 3; ++k) {
            // A neutral record leaves every colour exactly as it was.
            const float e =
                rec.a.is_default() ? (g[k] == c[k] ? 0.0f : 1.0f) : std::fabs(g[k] - want[k]);
            if (!(e <= TOLERANCE) && bad++ < 3)
              ADD_FAILURE() << rec.name << " mode " << int(dc.mode) << " space " << int(dc.space)
                            << " at (" << x << ", " << y << ") channel " << k << ": " << g[k]
                            << " vs " << want[k];
          }
        }
      // Every record that survives the document's mode must show.
      EXPECT_EQ(changed > 0, !gpu::composite::adapted(doc, rec.a).is_default())
          << rec.name << " mode " << int(dc.mode);
    }
  }
}

}  // namespace

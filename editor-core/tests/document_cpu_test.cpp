// The CPU composite against the blend formulas and, where a device exists, the GPU composite.
#include <gtest/gtest.h>

#include "blend.hpp"
#include "document_composite.hpp"
#include "document_cpu.hpp"
#include "gpu_test_util.hpp"
#include "num.hpp"

namespace {

using document::Layer;
constexpr std::uint64_t W = 300, H = 20;  // two tiles across

Layer pixel_layer(std::uint64_t id, raster::Rgba16 fill, document::BlendMode mode = document::BlendMode::Normal,
                  float opacity = 1.0f) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(W, H, fill)};
  l.blend = mode;
  l.opacity = opacity;
  return l;
}

Layer group_layer(std::uint64_t id, bool pass_through, float opacity) {
  Layer l;
  l.id = id;
  l.content = document::Group{pass_through, false};
  l.opacity = opacity;
  return l;
}

document::DocumentContent doc_of(std::vector<Layer> layers) {
  document::DocumentContent d;
  d.width = W;
  d.height = H;
  d.layers = std::move(layers);
  return d;
}

blend::Rgba widen(raster::Rgba16 p) {
  return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
}

void expect_near(const raster::Rgba& got, const blend::Rgba& want, float tol = 1e-5f) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << "channel " << k;
}

// A is opaque and B is not (45000 / 65535 = 0.687), so mistakes in weighting by alpha show up in
// the result.
const raster::Rgba16 A = {52000, 13000, 26000, 65535}, B = {6500, 39000, 58000, 45000};

// The cases both composites are compared on.
std::vector<document::DocumentContent> stacks() {
  // Tests address these documents by index, so new cases belong at the end. Layers run from bottom
  // to top, and a group stands after its children, which name it through parent.
  std::vector<document::DocumentContent> out;
  out.push_back(doc_of({pixel_layer(1, A), pixel_layer(2, B, document::BlendMode::Multiply, 0.5f)}));
  Layer child = pixel_layer(2, B, document::BlendMode::Screen);
  child.parent = 3;
  out.push_back(doc_of({pixel_layer(1, A), child, group_layer(3, true, 0.5f)}));
  out.push_back(doc_of({pixel_layer(1, A), child, group_layer(3, false, 0.5f)}));
  Layer clipped = pixel_layer(3, {65535, 65535, 65535, 65535});
  clipped.clipped = true;
  out.push_back(doc_of({pixel_layer(1, A), pixel_layer(2, B), clipped}));
  Layer masked = pixel_layer(2, B);
  masked.mask = raster::new_mask(W, H, 30000);
  out.push_back(doc_of({pixel_layer(1, A), masked}));
  return out;
}

TEST(CompositeCpu, FollowsTheBlendFormulas) {
  const auto docs = stacks();
  // The plain numbers given to blend::composite are blend modes: 2 matches Multiply, 7 Screen and
  // 0 Normal in the stacks above.
  expect_near(document::composite_cpu(docs[0]).colour.get(299, 19), blend::composite(widen(A), widen(B), 2, 0.5f));
  const auto inside = blend::composite(widen(A), widen(B), 7, 1.0f);
  // In a pass-through group the child screens directly against A; the group's opacity then mixes
  // halfway between the untouched backdrop and that result.
  expect_near(document::composite_cpu(docs[1]).colour.get(5, 5), blend::mix_premultiplied(widen(A), inside, 0.5f));
  // An isolated group starts empty, so Screen finds nothing to act on and B stays as it is. The
  // group is then laid over A in Normal mode at half opacity.
  expect_near(document::composite_cpu(docs[2]).colour.get(5, 5), blend::composite(widen(A), widen(B), 0, 0.5f));
  // The white layer is clipped to B: it replaces B's colour but keeps B's alpha, and the pair is
  // composited over A as one.
  expect_near(document::composite_cpu(docs[3]).colour.get(5, 5),
              blend::composite(widen(A), {1, 1, 1, widen(B)[3]}, 0, 1.0f));
  blend::Rgba half = widen(B);
  // A mask scales alpha only: 0.687 x 0.458 = 0.314.
  half[3] *= num::widen16(30000);
  expect_near(document::composite_cpu(docs[4]).colour.get(5, 5), blend::composite(widen(A), half, 0, 1.0f));
}

TEST(CompositeCpu, HiddenLayersAndHiddenClippingBases) {
  auto doc = stacks()[3];
  // Hides the clipping base B. The white layer is still marked visible but must vanish with its
  // base, leaving plain A.
  doc.layers[1].visible = false;
  expect_near(document::composite_cpu(doc).colour.get(1, 1), widen(A));
  doc.layers[0].visible = false;
  expect_near(document::composite_cpu(doc).colour.get(1, 1), {0, 0, 0, 0});
  // An empty document is transparent.
  expect_near(document::composite_cpu(doc_of({})).colour.get(0, 0), {0, 0, 0, 0});
}

TEST(CompositeCpu, AgreesWithTheGpu) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const auto& doc : stacks()) {
    auto gpu = document::composite_gpu(doc, 0, doc.layers.size(), true);
    ASSERT_TRUE(gpu);
    const auto cpu = document::composite_cpu(doc);
    // Samples the first pixel, the last pixel and the first column of the second tile, where a
    // wrong tile offset would show. The tolerance is ten times wider than against the formulas.
    for (const auto& [x, y] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {299, 19}, {256, 7}})
      expect_near(cpu.colour.get(x, y), gpu->color.get(x, y), 1e-4f);
  }
}

}  // namespace

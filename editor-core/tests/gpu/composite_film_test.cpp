// The film pass of adjustment layers with a film: every stock renders, and a document composited
// in parts gives the pixels of the whole.
#include <gtest/gtest.h>

#include <cmath>

#include "adjust/stocks.hpp"
#include "gpu/composite_film.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/test_util.hpp"
#include "num.hpp"

namespace {

// The identity wrapper on v keeps T from being deduced from it, so T comes from the raster alone
// and a caller can pass a braced list such as {v(0), v(1), v(2), alpha}.
template <class T>
void composite_film_put(raster::Raster<T>& r, std::uint64_t x, std::uint64_t y,
                        const std::type_identity_t<T>& v) {
  r.tile_mut(r.slot_of(x, y))[raster::Raster<T>::index_in_tile(x, y)] = v;
}

// Ramps with a white band (halation starts there), a transparent column and edges.
document::DocumentContent filmed(std::uint64_t w, std::uint64_t h, adjust::Film film) {
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      // Bands seven pixels wide that repeat every 63: x 28 to 34, then 91 to 97. With h = 64 they
      // begin at row 17, so plain ramps remain above them.
      const bool white = (x / 7) % 9 == 4 && y > h / 4;
      const auto v = [&](std::uint64_t k) {
        // The remainder is 0 to 96, so the scaling spans 0 to 65535: x = 1, y = 0, k = 0 gives 3 *
        // 65535 / 96 = 2047. Slope and offset depend on k, which makes the three channels differ.
        return white ? std::uint16_t(65535)
                     : std::uint16_t(((x * (3 + k) + y * 5 + k * 17) % 97) * 65535 / 96);
      };
      composite_film_put(r, x, y, {v(0), v(1), v(2), std::uint16_t(x == 2 ? 0 : 65535)});
    }
  document::DocumentContent d;
  d.width = w;
  d.height = h;
  document::Layer base;
  base.id = 1;
  base.content = document::Pixels{std::move(r)};
  adjust::Adjustments a;
  a.film = film;
  a.contrast = 10.0f;
  document::Layer adj;
  adj.id = 2;
  adj.content = a;
  adj.opacity = 0.9f;
  // The order matters: the film adjustment must be at index 1, above the pixels, because the stock
  // test reaches into layers[1] to remove the film.
  d.layers = {base, adj};
  return d;
}

TEST(FilmBlur, KernelsBySigma) {
  using K = gpu::composite::BlurKernel::Kind;
  EXPECT_EQ(gpu::composite::blur_kernel(0.3f).kind, K::None);
  const auto small = gpu::composite::blur_kernel(1.0f);
  ASSERT_EQ(small.kind, K::Weights);
  EXPECT_EQ(small.radius, 3);
  float sum = 0.0f;
  for (float w : small.weights) sum += w;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // Equal end weights are a cheap sign of a symmetric kernel; a lopsided one would shift the
  // image.
  EXPECT_EQ(small.weights.front(), small.weights.back());
  const auto wide = gpu::composite::blur_kernel(5.0f);
  EXPECT_EQ(wide.kind, K::Boxes);
  EXPECT_EQ(wide.radius, 5);  // (sqrt(101) - 1) / 2 = 4.52
}

TEST(FilmPass, EveryStockRendersOverOpaquePixelsAndKeepsTransparentOnes) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t N = 64;
  for (std::uint8_t s = 0; s < adjust::STOCK_COUNT; ++s) {
    adjust::Film f;
    f.stock = s;
    f.halation = 2.0f;
    const auto doc = filmed(N, N, f);
    const auto got = document::composite_gpu(doc, 0, 2, true);
    ASSERT_TRUE(got);
    auto plain = doc;
    // Contrast and opacity stay as they were, so a difference between the two composites comes
    // from the film alone.
    std::get<adjust::Adjustments>(plain.layers[1].content).film = {};
    const auto without = document::composite_gpu(plain, 0, 2, true);
    ASSERT_TRUE(without);
    int changed = 0;
    for (std::uint64_t y = 0; y < N; ++y)
      for (std::uint64_t x = 0; x < N; ++x) {
        const auto p = got->color.get(x, y);
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(p[k])) << int(s);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(p[k] >= 0.0f && p[k] <= 1.0f) << int(s);
        if (x == 2) {
          EXPECT_EQ(p[3], 0.0f);
          continue;
        }
        EXPECT_EQ(p[3], 1.0f);
        if (std::fabs(p[0] - without->color.get(x, y)[0]) > 1e-3f) ++changed;
      }
    // More than 1024 of the 4096 pixels must move in red by over 0.001; the transparent column was
    // skipped and never counts.
    EXPECT_GT(changed, int(N * N / 4)) << adjust::stock_data(adjust::Stock(s)).key;
  }
}

// Lowers the context's texture limit, so that a small document is cut into parts.
struct TextureLimit {
  gpu::ContextRef c;
  // Must stay declared after c: members are initialised in declaration order, and this one reads c
  // because the constructor's parameter has been moved from by then.
  std::uint32_t saved;
  TextureLimit(gpu::ContextRef ctx, std::uint32_t side)
      : c(std::move(ctx)), saved(c->max_texture_side) {
    c->max_texture_side = side;
  }
  // Runs on early returns too, so the lowered limit can't leak into later composites on this
  // context.
  ~TextureLimit() { c->max_texture_side = saved; }
  TextureLimit(const TextureLimit&) = delete;
  TextureLimit& operator=(const TextureLimit&) = delete;
};

TEST(FilmPass, PartsGiveThePixelsOfTheWhole) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const auto stock : {adjust::Stock::Portra400, adjust::Stock::CineStill800T,
                           adjust::Stock::TriX400, adjust::Stock::Velvia50}) {
    adjust::Film f;
    f.stock = std::uint8_t(stock);
    f.halation = 2.0f;
    f.grain = 1.5f;
    const auto doc = filmed(600, 40, f);
    const auto whole = document::composite_gpu(doc, 0, 2, true);
    ASSERT_TRUE(whole);
    // Declared outside the block so the result outlives the lowered limit.
    std::expected<document::CompositeImage, gpu::GpuError> parts;
    {
      TextureLimit limit(ctx, 1024);
      parts = document::composite_gpu(doc, 0, 2, true);
    }
    ASSERT_TRUE(parts);
    float worst = 0.0f;
    for (std::uint64_t y = 0; y < doc.height; ++y)
      for (std::uint64_t x = 0; x < doc.width; ++x)
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::fabs(parts->color.get(x, y)[k] - whole->color.get(x, y)[k]));
    // The bound is below one 16-bit step, 1 / 65535 or about 1.5e-5.
    EXPECT_LE(worst, 1e-5f) << adjust::stock_data(stock).key;
  }
}

}  // namespace

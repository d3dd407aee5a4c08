// The film adjustment's kernels' twins against the kernels.
#include <gtest/gtest.h>

#include <set>

#include "adjust/prepared.hpp"
#include "adjust/stocks.hpp"
#include "gpu/composite_adjust.hpp"
#include "gpu/composite_film.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/native/parity.hpp"
#include "gpu/params_composite.hpp"

namespace {

using gpu::Format;
using parity::In;
using parity::Out;

const Format P = Format::R32Float;
const Format RGBA = Format::Rgba32Float;

std::string film_size(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// The sizes every per-pixel kernel meets: one texel, odd sizes, a typical block.
const std::pair<std::uint32_t, std::uint32_t> FILM_SIZES[] = {{1, 1}, {37, 21}, {64, 16}};

TEST(FilmTwins, PlanesArePickedJoinedAndMixedAsByTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : FILM_SIZES) {
    const auto g = [&](std::string what) { return what + " " + film_size(w, h); };
    const std::uint32_t gx = parity::g16(w), gy = parity::g16(h);
    for (const auto& [channel, alpha] : {std::pair{0.0f, 1.0f}, {2.0f, 0.0f}, {3.0f, 1.0f}})
      cases.push_back(
          {g("film_pick c" + std::to_string(int(channel)) + (alpha != 0.0f ? " times alpha" : "")),
           "film_pick",
           {parity::texture(RGBA, w, h, -0.5f, 2.0f, w + 1, 7), Out{P, w, h},
            parity::block(gpu::FilmPickPrm{channel, alpha})},
           gx,
           gy,
           {}});
    // The variance of mean and mean square, negative where the square is short of it.
    cases.push_back(
        {g("film_gf_ab"),
         "film_gf_ab",
         {parity::texture(P, w, h, -3.0f, 1.0f, 2, 11), parity::texture(P, w, h, 0.0f, 9.0f, 3, 13),
          Out{P, w, h}, Out{P, w, h}, parity::block(gpu::FilmEpsPrm{0.05f})},
         gx,
         gy,
         {}});
    // Coverage near and below the threshold where the blurred mean is not divided.
    const auto coverage = parity::texture(P, w, h, -1e-4f, 3e-4f, 5, 17);
    for (const auto& [blurred, spill] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}})
      for (const float layer : {0.0f, 2.0f})
        cases.push_back({g("film_join l" + std::to_string(int(layer)) +
                           (blurred != 0.0f ? " blurred" : "") + (spill != 0.0f ? " spill" : "")),
                         "film_join",
                         {parity::texture(RGBA, w, h, 0.0f, 4.0f, 6, 9),
                          parity::texture(P, w, h, -1e-3f, 1e-3f, 7, 19), coverage,
                          parity::texture(P, w, h, -0.5f, 2.0f, 8, 23),
                          parity::texture(RGBA, w, h, 0.0f, 1.0f, 9, 29), Out{P, w, h},
                          parity::block(gpu::FilmJoinPrm{layer, blurred, 0.7f, spill})},
                         gx,
                         gy,
                         {}});
    for (const float layer : {0.0f, 1.0f, 2.0f})
      cases.push_back({g("film_adj l" + std::to_string(int(layer))),
                       "film_adj",
                       {parity::texture(RGBA, w, h, -0.2f, 3.0f, 10, 7),
                        parity::texture(P, w, h, -1e-3f, 1e-3f, 11, 31), coverage, Out{RGBA, w, h},
                        parity::block(gpu::FilmAdjPrm{layer, 0.4f})},
                       gx,
                       gy,
                       {}});
    cases.push_back({g("film_mix"),
                     "film_mix",
                     {parity::texture(P, w, h, 0.0f, 5.0f, 12, 7),
                      parity::texture(P, w, h, -1.0f, 5.0f, 13, 11), Out{P, w, h},
                      parity::block(gpu::FilmKPrm{1.7f})},
                     gx,
                     gy,
                     {}});
  }
  // The unused spread and spill as the chain binds them: one-texel placeholders.
  cases.push_back(
      {"film_join over placeholders",
       "film_join",
       {parity::texture(RGBA, 37, 21, 0.0f, 4.0f, 6, 9), In{P, 1, 1, {0.5f}}, In{P, 1, 1, {0.5f}},
        In{P, 1, 1, {0.25f}}, parity::texture(RGBA, 37, 21, 0.0f, 1.0f, 9), Out{P, 37, 21},
        parity::block(gpu::FilmJoinPrm{1.0f, 0.0f, 0.7f, 0.0f})},
       3,
       2,
       {}});
  parity::hold(ctx, cases);
}

TEST(FilmTwins, BlursAlongRowsAndColumnsSumAsTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  // Radii from none to wider than the plane, so that both edges extend into one texel.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {37, 21}, {64, 16}, {5, 40}};
  for (const auto& [w, h] : sizes)
    for (const int r : {0, 1, 3, 9}) {
      const std::string name = film_size(w, h) + " r" + std::to_string(r);
      const auto src = parity::texture(P, w, h, -2.0f, 6.0f, w + h + std::uint32_t(r), 13);
      const auto radius = parity::block(gpu::FilmRadiusPrm{float(r)});
      for (const char* kernel : {"film_box_h", "film_box_v"})
        cases.push_back({std::string(kernel) + " " + name,
                         kernel,
                         {src, Out{P, w, h}, radius},
                         parity::g16(w),
                         parity::g16(h),
                         {}});
      // A normalised Gaussian of the radius, as the chain's weights are.
      std::vector<float> k;
      float sum = 0.0f;
      for (int i = -r; i <= r; ++i)
        k.push_back(std::exp(-float(i * i) / (0.5f * float(r * r) + 1.0f)));
      for (const float v : k) sum += v;
      for (float& v : k) v /= sum;
      for (const char* kernel : {"film_conv_h", "film_conv_v"})
        cases.push_back({std::string(kernel) + " " + name,
                         kernel,
                         {src, Out{P, w, h}, radius, parity::floats(k)},
                         parity::g16(w),
                         parity::g16(h),
                         {}});
    }
  // The chain's own small Gaussian.
  const auto chain = gpu::composite::blur_kernel(1.3f);
  for (const char* kernel : {"film_conv_h", "film_conv_v"})
    cases.push_back(
        {std::string(kernel) + " chain weights",
         kernel,
         {parity::texture(P, 70, 33, 0.0f, 1.0f, 3), Out{P, 70, 33},
          parity::block(gpu::FilmRadiusPrm{float(chain.radius)}), parity::floats(chain.weights)},
         parity::g16(70),
         parity::g16(33),
         {}});
  parity::hold(ctx, cases);
}

TEST(FilmTwins, PlanesReduceAndEnlargeAsByTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {37, 21}, {64, 16}, {3, 50}};
  for (const auto& [w, h] : sizes)
    for (const std::uint32_t k : {1u, 2u, 4u, 8u}) {
      const std::string name = film_size(w, h) + " k" + std::to_string(k);
      const std::uint32_t sw = (w + k - 1) / k, sh = (h + k - 1) / k;
      // The reduced plane's blocks are cut at the right and bottom edges.
      cases.push_back({"film_down " + name,
                       "film_down",
                       {parity::texture(P, w, h, -1.0f, 3.0f, w * k + h, 11), Out{P, sw, sh},
                        parity::block(gpu::FilmKPrm{float(k)})},
                       parity::g16(sw),
                       parity::g16(sh),
                       {}});
      for (const float scale : {1.0f, 0.5f})
        cases.push_back({"film_up " + name + " scale " + std::to_string(scale),
                         "film_up",
                         {parity::texture(P, sw, sh, -1.0f, 3.0f, w + k, 7), Out{P, w, h},
                          parity::block(gpu::FilmUpPrm{float(k), scale})},
                         parity::g16(w),
                         parity::g16(h),
                         {}});
    }
  parity::hold(ctx, cases);
}

}  // namespace

namespace {

// A film table of each kind (negative, slide, black and white), as the chain binds it.
std::vector<std::pair<std::string, std::vector<float>>> film_tables() {
  std::vector<std::pair<std::string, std::vector<float>>> out;
  bool seen[3] = {};
  for (std::uint8_t s = 0; s < adjust::STOCK_COUNT; ++s) {
    adjust::Film f;
    f.stock = s;
    f.grain = 1.0f;
    const auto film = adjust::prepare_film(f, 64, 64);
    if (!film) continue;
    const auto kind = std::size_t(film->kind);
    if (kind >= 3 || seen[kind]) continue;
    seen[kind] = true;
    out.emplace_back("stock " + std::to_string(s), film->gpu().table);
  }
  return out;
}

// The film model's exposures run exp2, log2 and pow, which the device computes to a few units in
// the last place of its own: they hold to 2e-5.
// The halation's start, 16 c^2 with c ten times the decoded colour above 0.9, multiplies the
// decoding's pow error twentyfold: it holds to 1e-4 of its size.
TEST(FilmTwins, TheFilmModelGivesTheKernelsExposuresAndDensities) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto tables = film_tables();
  ASSERT_EQ(tables.size(), 3u) << "a stock of every kind";
  std::vector<parity::Case> cases;
  for (const auto& [stock, table] : tables)
    for (const auto& [w, h] : FILM_SIZES) {
      const auto g = [&](std::string what) { return what + " " + stock + " " + film_size(w, h); };
      const std::uint32_t gx = parity::g16(w), gy = parity::g16(h);
      const auto flm = parity::floats(table);
      // Toned colours from deep shadow to clipped, some negative, some not finite.
      const auto toned = parity::texture(RGBA, w, h, -0.1f, 1.2f, w + 3, 13);
      cases.push_back({g("film_expose"),
                       "film_expose",
                       {toned, parity::texture(RGBA, w, h, -0.05f, 1.5f, w + 4, 17),
                        parity::texture(P, w, h, 0.0f, 1.0f, w + 5),
                        parity::texture(P, w, h, -6.0f, 0.5f, w + 6, 19), Out{RGBA, w, h},
                        Out{RGBA, w, h}, flm},
                       gx,
                       gy,
                       {},
                       2e-5f,
                       1e-4f});
      // The exact log10 of bits and a polynomial: only the product sums may round otherwise.
      cases.push_back({g("film_dens"),
                       "film_dens",
                       {parity::texture(P, w, h, -0.01f, 4.0f, w + 7, 7),
                        parity::texture(P, w, h, 0.0f, 0.2f, w + 8, 11),
                        parity::texture(P, w, h, 0.0f, 40.0f, w + 9, 13),
                        parity::texture(RGBA, w, h, 0.0f, 1.0f, w + 10), Out{RGBA, w, h}, flm},
                       gx,
                       gy,
                       {},
                       1e-5f,
                       1e-5f});
    }
  parity::hold(ctx, cases);
}

// The film over the backdrop, for every way the chain binds it: backdrops of the part's own, of
// the whole document and kept at an offset, or none; each coverage; sRGB and other spaces in
// RGB, Gray and Lab. The print's tables are exact; the spaces' curves run exp2 and log2, whose
// device forms differ in the last places (1e-5).
TEST(FilmTwins, TheFilmIsLaidOverTheBackdropAsByItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto tables = film_tables();
  ASSERT_EQ(tables.size(), 3u);
  using color::ColorMode;
  using color::WorkingSpace;
  struct Space {
    WorkingSpace space;
    ColorMode mode;
  };
  const Space spaces[] = {{WorkingSpace::Srgb, ColorMode::Rgb},
                          {WorkingSpace::ProPhoto, ColorMode::Rgb},
                          {WorkingSpace::AdobeRgb, ColorMode::Gray},
                          {WorkingSpace::Srgb, ColorMode::Lab},
                          {WorkingSpace::DisplayP3, ColorMode::Lab}};
  struct Back {
    std::string name;
    std::int32_t backdrop;
    bool whole;  // the backdrop and masks are as large as the document
    std::uint32_t flags;
  };
  const Back backs[] = {
      {"own", gpu::BACKDROP_OWN, false, 0},
      {"own whole masked", gpu::BACKDROP_OWN, true, gpu::COVER_OWN_MASK},
      {"kept base", gpu::BACKDROP_KEPT, false, gpu::COVER_BASE_ALPHA | gpu::COVER_BASE_MASK},
      {"transparent", gpu::BACKDROP_TRANSPARENT, false, gpu::COVER_OWN_MASK}};
  std::vector<parity::Case> cases;
  std::uint32_t seed = 1;
  for (const auto& [stock, table] : tables)
    for (const auto& sp : spaces)
      for (const auto& b : backs)
        for (const auto& [w, h] : FILM_SIZES) {
          ++seed;
          // Documents larger than the part: a whole-document input is read at the part's origin,
          // a kept base at its offset.
          const std::uint32_t dw = w + 7, dh = h + 5;
          const std::uint32_t bw = b.whole || b.backdrop == gpu::BACKDROP_KEPT ? dw : w;
          const std::uint32_t bh = b.whole || b.backdrop == gpu::BACKDROP_KEPT ? dh : h;
          gpu::WinPrm win{3, 2, std::int32_t(dw), std::int32_t(dh), b.backdrop, 4, 3};
          gpu::FilmFinishPrm fp;
          fp.opacity = 0.7f;
          fp.flags = b.flags;
          const auto sps =
              gpu::composite::space_params(std::uint8_t(sp.space), std::uint8_t(sp.mode));
          fp.is_srgb = sps.is_srgb;
          fp.document = sps.document;
          fp.srgb = sps.srgb;
          fp.origin_x = 40.0f, fp.origin_y = 17.0f;
          // Toned colours that are not finite meet the Lab decoding only in an sRGB document,
          // which the twin leaves to the device.
          const bool lab_srgb = sp.mode == ColorMode::Lab && sps.is_srgb != 0u;
          cases.push_back(
              {"film_finish " + stock + " space " + std::to_string(int(sp.space)) + " mode " +
                   std::to_string(int(sp.mode)) + " " + b.name + " " + film_size(w, h),
               "film_finish",
               {parity::texture(RGBA, bw, bh, -0.2f, 1.0f, seed, 17),
                parity::texture(P, bw, bh, -0.1f, 1.0f, seed + 1, 19),
                parity::texture(RGBA, bw, bh, -0.1f, 1.0f, seed + 2),
                parity::texture(P, bw, bh, 0.0f, 1.0f, seed + 3),
                parity::texture(RGBA, w, h, -0.5f, 3.5f, seed + 4, 13),
                parity::texture(RGBA, w, h, 0.0f, 1.0f, seed + 5, lab_srgb ? 0 : 23),
                Out{RGBA, w, h}, parity::block(fp), parity::floats(table), parity::block(win)},
               parity::g16(w),
               parity::g16(h),
               {},
               1e-5f,
               1e-5f});
        }
  // Every blend mode, over a backdrop with clipped and negative channels, and not finite ones
  // for the modes whose CPU form meets NaN as the device does (the others leave such images to
  // the device, tested below).
  const std::set<std::int32_t> nan_odd = {3, 4, 8, 9, 14, 15, 20, 21, 22, 23, 24, 25};
  for (std::int32_t m = 1; m <= 25; ++m) {
    const std::size_t special = nan_odd.contains(m) ? 0 : 11;
    gpu::FilmFinishPrm fp;
    fp.blend = m;
    fp.opacity = 0.8f;
    const auto sps = gpu::composite::space_params(0, 0);
    fp.is_srgb = sps.is_srgb, fp.document = sps.document, fp.srgb = sps.srgb;
    const gpu::WinPrm win{0, 0, 37, 21, gpu::BACKDROP_OWN, 0, 0};
    cases.push_back({"film_finish blend " + std::to_string(m),
                     "film_finish",
                     {parity::texture(RGBA, 37, 21, -0.1f, 1.1f, 90 + std::uint32_t(m), special),
                      In{P, 1, 1, {1.0f}}, In{P, 1, 1, {1.0f}}, In{P, 1, 1, {1.0f}},
                      parity::texture(RGBA, 37, 21, -0.5f, 3.5f, 7, 13),
                      parity::texture(RGBA, 37, 21, 0.0f, 1.0f, 8, 2 * special), Out{RGBA, 37, 21},
                      parity::block(fp), parity::floats(tables[0].second), parity::block(win)},
                     3,
                     2,
                     {},
                     1e-5f,
                     1e-5f});
  }
  parity::hold(ctx, cases);
}

// Forms the twins leave to the device, whose texels then stand: a toned colour that is not
// finite where the device's exp2 and log2 give numbers of their own (the film in an sRGB Lab
// document) or the blend module meets NaN otherwise than the device (burns, dodges, clamped
// sums, the whole-colour modes), and the film blended by a number past the blend modes.
TEST(FilmTwins, FormsLeftToTheDeviceKeepItsTexels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto tables = film_tables();
  ASSERT_FALSE(tables.empty());
  const auto flm = parity::floats(tables[0].second);
  std::vector<float> toned(4 * 19 * 3, 0.5f);
  toned[4 * 20 + 1] = std::nanf("");
  const In odd{RGBA, 19, 3, toned};
  const In fine = parity::texture(RGBA, 19, 3, 0.2f, 1.0f, 3);
  const auto film = [&](std::int32_t blend, color::ColorMode mode, const In& t, const In& dst) {
    gpu::FilmFinishPrm fp;
    fp.blend = blend;
    const auto sps =
        gpu::composite::space_params(std::uint8_t(color::WorkingSpace::Srgb), std::uint8_t(mode));
    fp.is_srgb = sps.is_srgb, fp.document = sps.document, fp.srgb = sps.srgb;
    const gpu::WinPrm win{0, 0, 19, 3, gpu::BACKDROP_OWN, 0, 0};
    return std::vector<parity::Bind>{dst,
                                     In{P, 1, 1, {1.0f}},
                                     In{P, 1, 1, {1.0f}},
                                     In{P, 1, 1, {1.0f}},
                                     parity::texture(RGBA, 19, 3, 0.0f, 3.0f, 4),
                                     t,
                                     Out{RGBA, 19, 3},
                                     parity::block(fp),
                                     flm,
                                     parity::block(win)};
  };
  const parity::Case cases[] = {
      {"film_finish not finite in Lab",
       "film_finish",
       film(0, color::ColorMode::Lab, odd, fine),
       2,
       1,
       {}},
      {"film_finish burnt over a backdrop not finite",
       "film_finish",
       film(3, color::ColorMode::Rgb, fine, odd),
       2,
       1,
       {}},
      {"film_finish a luminosity not finite",
       "film_finish",
       film(25, color::ColorMode::Rgb, odd, fine),
       2,
       1,
       {}},
      {"film_finish blend past the modes",
       "film_finish",
       film(26, color::ColorMode::Rgb, fine, fine),
       2,
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto device = parity::detail::run_once(ctx, c, false);
    const std::uint64_t before = gpu::native::twin_runs();
    const auto native = parity::detail::run_once(ctx, c, true);
    EXPECT_EQ(gpu::native::twin_runs(), before);
    ASSERT_EQ(device.size(), native.size());
    for (std::size_t o = 0; o < device.size(); ++o)
      for (std::size_t i = 0; i < device[o].size(); ++i)
        EXPECT_TRUE(std::isnan(device[o][i]) ? std::isnan(native[o][i])
                                             : device[o][i] == native[o][i])
            << "output " << o << " value " << i;
  }
}

// The whole film pass on both engines: every twin in its place in the chain, with the chain's
// own bindings (placeholders, reduced planes, whole-document backdrops). The exposures' last
// places carry through to the pixels as about 1e-6: they hold to 1e-5.
TEST(FilmTwins, TheFilmPassGivesTheDevicesPixels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 150, H = 90;
  auto r = raster::new_rgba16(W, H, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      // Ramps, a white band where halation starts, and a transparent column.
      const bool white = x % 40 >= 30 && y > 20;
      const auto v = [&](std::uint64_t k) {
        return white ? std::uint16_t(65535)
                     : std::uint16_t(((x * (2 + k) + y * 3 + k * 11) % 61) * 65535 / 60);
      };
      r.tile_mut(r.slot_of(x, y))[raster::Raster<raster::Rgba16>::index_in_tile(x, y)] = {
          v(0), v(1), v(2), std::uint16_t(x == 5 ? 0 : 65535)};
    }
  document::DocumentContent doc;
  doc.width = W, doc.height = H;
  document::Layer base;
  base.id = 1;
  base.content = document::Pixels{std::move(r)};
  document::Layer adj;
  adj.id = 2;
  adj.opacity = 0.85f;
  doc.layers = {base, adj};
  for (const auto stock : {adjust::Stock::Portra400, adjust::Stock::CineStill800T,
                           adjust::Stock::TriX400, adjust::Stock::Velvia50}) {
    adjust::Adjustments a;
    a.film.stock = std::uint8_t(stock);
    a.film.halation = 2.0f;
    a.film.grain = 1.5f;
    doc.layers[1].content = a;
    const bool was = ctx->native;
    ctx->native = false;
    const auto device = document::composite_gpu(doc, 0, 2, true);
    ctx->native = true;
    const std::uint64_t before = gpu::native::twin_runs();
    const auto native = document::composite_gpu(doc, 0, 2, true);
    const std::uint64_t ran = gpu::native::twin_runs() - before;
    ctx->native = was;
    ASSERT_TRUE(device && native);
    EXPECT_GT(ran, 10u) << "the film's twins ran";
    float worst = 0.0f;
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x)
        for (int k = 0; k < 4; ++k)
          worst =
              std::max(worst, std::fabs(native->color.get(x, y)[k] - device->color.get(x, y)[k]));
    EXPECT_LE(worst, 1e-5f) << adjust::stock_data(stock).key;
  }
}

}  // namespace

// Selection edits and their kernels on a 24-megapixel (6000 x 4000) 16-bit layer, each beside
// the plain loop it replaces or is held to, in the same run:
// - Delete in a 200 x 200 selection (goal: under 2 ms) beside copying every tile, which is what
//   a delete that rewrites the whole layer costs;
// - source-over of a half-transparent layer over the whole layer through composite_rect (goal:
//   within 2x of the plain loop over the same tiles);
// - the bucket fill's distance bytes on 8 threads (goal: under 30 ms);
// - the PSD export's thumbnail (goal: under 30 ms) beside one plain pass over the composite;
// - the tone map's plane sampling on the GPU (goal: at least 5x faster than reading the whole
//   plane back and subsampling it).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <vector>

#include "document/mod.hpp"
#include "fill/mod.hpp"
#include "gpu/gather.hpp"
#include "gpu/transfer.hpp"
#include "num.hpp"
#include "psd/write.hpp"
#include "raster/build.hpp"
#include "raster/inplace.hpp"
#include "raster/zip.hpp"

namespace tiles_bench {

namespace {

constexpr std::uint64_t W = 6000, H = 4000;

const raster::Rgba16Raster& layer() {
  static const raster::Rgba16Raster r = raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba16{static_cast<std::uint16_t>(x * 10),
                              static_cast<std::uint16_t>(y * 16),
                              static_cast<std::uint16_t>((x + y) * 5), 65535};
      });
  return r;
}

// Coverage of a 200 x 200 square straddling four tiles, its empty tiles shared as an installed
// selection's are.
const raster::MaskRaster& small_selection() {
  static const raster::MaskRaster m = [] {
    auto r = raster::build_tiles<std::uint16_t>(
        W, H, std::uint16_t{0}, [](std::uint64_t x, std::uint64_t y) {
          return static_cast<std::uint16_t>(x >= 2900 && x < 3100 && y >= 1900 && y < 2100 ? 65535
                                                                                           : 0);
        });
    r.share_uniform_tiles();
    return r;
  }();
  return m;
}

void BM_DeleteSmallSelection(benchmark::State& state) {
  const auto& src = layer();
  const auto& mask = small_selection();
  for (auto _ : state) {
    raster::Rgba16Raster r = src;  // the history keeps the original
    raster::clear_through(r, mask);
    benchmark::DoNotOptimize(r.tile_id(0));
  }
}
BENCHMARK(BM_DeleteSmallSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeleteCopyingEveryTile(benchmark::State& state) {
  const auto& src = layer();
  for (auto _ : state) {
    raster::Rgba16Raster r = src;
    for (std::size_t s = 0; s < r.slot_count(); ++s) r.tile_mut(s);
    benchmark::DoNotOptimize(r.tile_id(0));
  }
}
BENCHMARK(BM_DeleteCopyingEveryTile)->Unit(benchmark::kMillisecond)->UseRealTime();

const raster::Rgba16Raster& half_layer() {
  static const raster::Rgba16Raster r = raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba16{static_cast<std::uint16_t>(y * 16), 1000,
                              static_cast<std::uint16_t>(x * 10), 32768};
      });
  return r;
}

raster::Rgba16 over(const raster::Rgba16& d, const raster::Rgba16& s) {
  const float sa = num::widen16(s[3]), da = num::widen16(d[3]);
  const float oa = sa + da * (1.0f - sa), keep = da * (1.0f - sa);
  raster::Rgba16 o{};
  for (std::size_t k = 0; k < 3; ++k)
    o[k] = num::quant16((num::widen16(s[k]) * sa + num::widen16(d[k]) * keep) / oa);
  o[3] = num::quant16(oa);
  return o;
}

void BM_SourceOverCompositeRect(benchmark::State& state) {
  raster::Rgba16Raster dst = layer();
  for (std::size_t s = 0; s < dst.slot_count(); ++s) dst.tile_mut(s);  // owned: no copies below
  const auto& src = half_layer();
  for (auto _ : state) raster::composite_source_over(dst, raster::Rect{0, 0, W, H}, src, 0, 0);
  benchmark::DoNotOptimize(dst.get(1, 1));
}
BENCHMARK(BM_SourceOverCompositeRect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SourceOverPlainLoop(benchmark::State& state) {
  raster::Rgba16Raster dst = layer();
  for (std::size_t s = 0; s < dst.slot_count(); ++s) dst.tile_mut(s);
  const auto& src = half_layer();
  for (auto _ : state)
    job::parallel_for(dst.slot_count(), [&](std::size_t slot) {
      auto d = dst.tile_mut(slot);
      const auto s = src.tile(slot).elems();
      for (std::size_t i = 0; i < raster::TILE_LEN; ++i) d[i] = over(d[i], s[i]);
    });
  benchmark::DoNotOptimize(dst.get(1, 1));
}
BENCHMARK(BM_SourceOverPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DistanceRows8Threads(benchmark::State& state) {
  tbb::task_arena arena(8);
  std::vector<std::uint8_t> out(W * H);
  const auto rows = fill::row_records(out, W, H);
  const auto& px = layer();
  const raster::Rgba seed{0.5f, 0.25f, 0.75f, 1.0f};
  for (auto _ : state) arena.execute([&] { fill::distance_rows(px, seed, {}, rows); });
  benchmark::DoNotOptimize(out[12345]);
}
BENCHMARK(BM_DistanceRows8Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

const raster::RgbaRaster& composite() {
  static const raster::RgbaRaster r =
      raster::build_tiles<raster::Rgba>(W, H, raster::Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba{static_cast<float>(x) / W, static_cast<float>(y) / H, 0.5f, 1.0f};
      });
  return r;
}

void BM_PsdThumbnail(benchmark::State& state) {
  document::DocumentContent d;
  d.width = W;
  d.height = H;
  const auto& c = composite();
  for (auto _ : state) benchmark::DoNotOptimize(psd::thumbnail_resource(d, c, nullptr));
}
BENCHMARK(BM_PsdThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass summing the composite's tiles: the least any thumbnail of it can cost.
void BM_PsdThumbnailPlainPass(benchmark::State& state) {
  const auto& c = composite();
  for (auto _ : state) {
    std::vector<float> sums(c.slot_count());
    job::parallel_for(c.slot_count(), [&](std::size_t s) {
      float acc = 0.0f;
      for (const auto& p : c.tile(s).elems()) acc += p[0] + p[1] + p[2] + p[3];
      sums[s] = acc;
    });
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_PsdThumbnailPlainPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 6000 x 4000 R32Float plane on the GPU, the tone map's sampling of it.
struct Plane {
  gpu::ContextRef ctx;
  gpu::Texture tex;
};
const Plane* gpu_plane() {
  static const Plane* p = []() -> const Plane* {
    auto ctx = gpu::context();
    if (!ctx) return nullptr;
    std::vector<float> v(W * H);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 977) / 977.0f;
    auto t = gpu::new_texture(*(*ctx)->device, W, H, gpu::Format::R32Float);
    (*ctx)->device->write_texture(t.handle(), 0, 0, W, H, std::as_bytes(std::span(v)), W * 4);
    return new Plane{*ctx, std::move(t)};
  }();
  return p;
}

void BM_ToneSampleGather(benchmark::State& state) {
  const Plane* p = gpu_plane();
  if (!p) {
    state.SkipWithError("no GPU context");
    return;
  }
  (void)gpu::gather_plane(p->ctx, p->tex);  // the pipeline's first dispatch compiles it
  for (auto _ : state) benchmark::DoNotOptimize(gpu::gather_plane(p->ctx, p->tex));
}
BENCHMARK(BM_ToneSampleGather)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_ToneSampleWholeRead(benchmark::State& state) {
  const Plane* p = gpu_plane();
  if (!p) {
    state.SkipWithError("no GPU context");
    return;
  }
  for (auto _ : state) {
    std::vector<float> all(W * H);
    gpu::transfer::read_rows(*p->ctx, p->tex, 0, H, 4,
                             [&](std::uint64_t y, std::uint64_t rows, std::span<const std::byte> m,
                                 std::uint64_t padded) {
                               for (std::uint64_t r = 0; r < rows; ++r)
                                 std::memcpy(all.data() + (y + r) * W, m.data() + r * padded,
                                             W * 4);
                             });
    const std::size_t k = std::max<std::size_t>(1, all.size() / gpu::GATHER_SAMPLES);
    std::vector<float> out;
    for (std::size_t i = 0; i < all.size(); i += k) out.push_back(all[i]);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ToneSampleWholeRead)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

}  // namespace tiles_bench

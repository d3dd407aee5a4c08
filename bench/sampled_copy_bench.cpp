// The sample of a 6000 x 4000 document's reduced copy (2560 x 1707, two layers) that the view
// composites on a CPU device while a drag draws only the view's blocks, at the fitted photo's
// step 2. Argument 1: the drag worker's part, the copy's sample as its render leaves it, the top
// layer redrawn whole and the last sample given (document::sample_copy on the job pool, on the
// worker's thread); argument 0: the interface thread's part, the same copy's sample with the
// worker's given, every tile shared. Beside them, a plain loop copying as many 16-bit pixels as
// a layer's sample has between two contiguous buffers, the least such a sample can cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "document/sampled.hpp"

namespace sampled_copy_bench {

namespace {

constexpr std::uint64_t W = 2560, H = 1707, STEP = 2;

document::DocumentContent copy_of(std::uint16_t top) {
  document::DocumentContent c;
  c.width = W;
  c.height = H;
  c.scale = 2560.0f / 6000.0f;
  for (std::uint64_t id : {1, 2}) {
    document::Layer l;
    l.id = id;
    auto px = raster::Rgba16Raster::make(W, H, {20000, 30000, top, 65535}).value();
    // Tiles of their own, as a render leaves them.
    for (std::size_t s = 0; s < px.slot_count(); ++s) px.tile_mut(s)[0][0] = 1;
    l.content = document::Pixels{std::move(px)};
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = 3;
  return c;
}

void BM_SampleReducedCopy(benchmark::State& s) {
  const document::DocumentContent first = copy_of(40000);
  const auto was = document::sample_copy(first, STEP, nullptr);
  document::DocumentContent next = first;
  next.layers[1] = copy_of(41000).layers[1];
  if (s.range(0) == 1) {
    for (auto _ : s) {
      auto got = document::sample_copy(next, STEP, &*was, true);
      benchmark::DoNotOptimize(got);
    }
    return;
  }
  const auto worker = document::sample_copy(next, STEP, &*was, true);
  for (auto _ : s) {
    auto got = document::sample_copy(next, STEP, &*worker);
    benchmark::DoNotOptimize(got);
  }
}

void BM_SampleReducedCopyPlainLoop(benchmark::State& s) {
  const std::uint64_t n = (W / STEP) * ((H + STEP - 1) / STEP);
  const std::vector<std::array<std::uint16_t, 4>> from(n, {1, 2, 3, 4});
  std::vector<std::array<std::uint16_t, 4>> to(n);
  for (auto _ : s) {
    std::memcpy(to.data(), from.data(), n * sizeof(from[0]));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SampleReducedCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SampleReducedCopyPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace sampled_copy_bench

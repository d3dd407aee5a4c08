// The before/after view's key, computed every frame while the view is on: SipHash-1-3 over 30
// layers' identities and tile identities (10 raw layers, 10 pixel layers with masks, 10
// adjustment layers), at 2000 x 1400 and at 6000 x 4000. Beside it, a plain loop that only reads
// the same tile identities and folds them with xor: the least any key of the tiles could cost.
// Goal: the key under 20 microseconds.
//
// Then the reduced "before" picture of IMG_5952.CR2 (the compare job: the document reduced,
// the raw layer developed with the neutral record, composited and brought to RGB) in pairs with
// the layer's own reduced develop (the same decode reduced and developed with the photo's
// settings), as the develop session makes it. Goal: the "before" within 1.5 times the develop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/compare.hpp"
#include "beforeafter.hpp"
#include "cr2.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "open.hpp"
#include "process_time.hpp"
#include "reduced.hpp"
#include "session/decode.hpp"
#include "session/open.hpp"

namespace compare_bench {

namespace {

document::DocumentContent thirty_layers(std::uint64_t w, std::uint64_t h) {
  document::DocumentContent c;
  c.width = w;
  c.height = h;
  for (std::uint64_t i = 1; i <= 30; ++i) {
    document::Layer l;
    l.id = i;
    if (i % 3 == 0) {
      l.content = adjust::Adjustments{};
    } else {
      // Distinct tiles in every slot, as a painted layer has.
      raster::Rgba16Raster px = raster::new_rgba16(w, h, {0, 0, 0, 65535});
      px.own_zero_tiles();
      l.content = document::Pixels{std::move(px)};
      if (i % 3 == 1) l.raw = document::RawSource{};
      if (i % 3 == 2) l.mask = raster::new_mask(w, h, 40000);
    }
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = 31;
  return c;
}

void BM_CompareKey(benchmark::State& state) {
  const std::uint64_t w = static_cast<std::uint64_t>(state.range(0));
  const document::DocumentContent c = thirty_layers(w, w * 2 / 3);
  for (auto _ : state) benchmark::DoNotOptimize(app::compare::compare_key(1, c));
  bench_time::count_load(state);
}
BENCHMARK(BM_CompareKey)->Arg(2000)->Arg(6000)->Unit(benchmark::kMicrosecond);

void BM_CompareKeyPlainLoop(benchmark::State& state) {
  const std::uint64_t w = static_cast<std::uint64_t>(state.range(0));
  const document::DocumentContent c = thirty_layers(w, w * 2 / 3);
  for (auto _ : state) {
    std::uint64_t x = 0;
    for (const document::Layer& l : c.layers) {
      x ^= l.id;
      // The key reads a raw layer's size, not its tiles.
      if (const raster::Rgba16Raster* px = l.pixels(); px && !l.raw)
        for (std::size_t s = 0; s < px->slot_count(); ++s) x ^= px->tile_id(s);
      if (l.mask)
        for (std::size_t s = 0; s < l.mask->slot_count(); ++s) x ^= l.mask->tile_id(s);
    }
    benchmark::DoNotOptimize(x);
  }
  bench_time::count_load(state);
}
BENCHMARK(BM_CompareKeyPlainLoop)->Arg(2000)->Arg(6000)->Unit(benchmark::kMicrosecond);

// The photo as the program opens it: the decode with its decode-time processing and the
// develop record a photo opened for the first time gets. None without the file.
struct Opened {
  std::shared_ptr<const raw::Decoded> decoded;
  develop::Develop develop;
};
const Opened* opened() {
  static const std::optional<Opened> o = []() -> std::optional<Opened> {
    std::ifstream in(bench::CR2_FILE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t process = session::open_process(std::nullopt);
    auto d =
        editor_raw::decode_prepared(bytes, session::decode_kind(process), session::DECODE_QUALITY,
                                    nullptr, std::chrono::steady_clock::now());
    if (!d) return std::nullopt;
    Opened out;
    out.develop = editor_raw::layer_develop(*d, std::nullopt, process);
    out.decoded = std::make_shared<const raw::Decoded>(std::move(*d));
    return out;
  }();
  return o ? &*o : nullptr;
}

// Pairs of (the layer's own reduced develop, the reduced "before"), each timed on its own; the
// counter "ratio" is the median over the pairs of before / develop, "cpu_ratio" the same in
// processor time, "develop_ms" and "before_ms" the medians of their wall times.
void BM_CompareReducedBeforeRatio(benchmark::State& state) {
  const Opened* o = opened();
  if (!o) return state.SkipWithError("rawtran-doc is not installed");
  const raw::Decoded& d = *o->decoded;
  // The document: the photo's raw layer at full size, its pixels in tiles of their own as a
  // developed layer holds them.
  document::DocumentContent doc;
  doc.width = d.width;
  doc.height = d.height;
  document::Layer l;
  l.id = 1;
  raster::Rgba16Raster px = raster::new_rgba16(d.width, d.height, {0, 0, 0, 65535});
  px.own_zero_tiles();
  l.content = document::Pixels{std::move(px)};
  l.raw = document::RawSource{};
  l.raw->develop = o->develop;
  doc.layers.push_back(std::move(l));
  doc.next_layer_id = 2;
  const std::vector<job::BeforeRaw> raws{{0, o->decoded}};
  const job::BeforeAfterSteps steps = job::gpu_before_after_steps();
  // The layer's own reduced develop, at the reduced copy's scale and layer size.
  const document::DocumentContent reduced_doc = document::scaled_to_fit(doc, reduced::limit());
  const float scale = reduced_doc.scale;
  const raster::Rgba16Raster& target = *reduced_doc.layers[0].pixels();
  const auto own_develop = [&] {
    const std::uint64_t w = job::reduced_raw_side(d.width, scale);
    const std::uint64_t h = job::reduced_raw_side(d.height, scale);
    const std::vector<raw::Rgb> small = d.view().rgb_pixels(w, h);
    auto out = steps.develop(*reduced_doc.layers[0].raw, d, raw::RawImage::from_f32(small, w, h), 0,
                             doc.mode, doc.space, scale, target.width(), target.height());
    if (out) benchmark::DoNotOptimize(out->pixels.tile_id(0));
    return out.has_value();
  };
  const auto before = [&] {
    auto out = job::before_after(doc, raws, 0, steps);
    if (out) benchmark::DoNotOptimize(out->image.tile_id(0));
    return out.has_value();
  };
  const auto timed = [](const auto& f) -> std::optional<std::pair<double, double>> {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = bench_time::process_seconds();
    if (!f()) return std::nullopt;
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - wall;
    return std::pair(ms.count(), bench_time::process_seconds() - cpu);
  };
  // One untimed pair: the kernels' first compiles and the pool's first textures.
  if (!own_develop() || !before()) return state.SkipWithError("the develop failed");
  std::vector<double> develops, befores, ratios, cpu_ratios;
  for (auto _ : state) {
    const auto a = timed(own_develop);
    const auto b = timed(before);
    if (!a || !b) return state.SkipWithError("the develop failed");
    develops.push_back(a->first);
    befores.push_back(b->first);
    ratios.push_back(b->first / a->first);
    cpu_ratios.push_back(b->second / a->second);
  }
  bench_time::count_median(state, "develop_ms", develops);
  bench_time::count_median(state, "before_ms", befores);
  bench_time::count_median(state, "ratio", ratios);
  bench_time::count_median(state, "cpu_ratio", cpu_ratios);
  bench_time::count_load(state);
}
BENCHMARK(BM_CompareReducedBeforeRatio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

}  // namespace compare_bench

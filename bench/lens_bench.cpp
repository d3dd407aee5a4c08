#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lensprofile/mod.hpp"

namespace lens_bench {

namespace {

// The whole lens database from the embedded bytes: inflate and parse, as the first develop of
// a session pays it once. Goal: under 30 ms.
void BM_LensDatabaseLoad(benchmark::State& state) {
  for (auto _ : state) {
    auto db = lensprofile::parse(lensprofile::inflate_text(lensprofile::embedded_data()));
    benchmark::DoNotOptimize(db.lenses.data());
  }
}
BENCHMARK(BM_LensDatabaseLoad)->Unit(benchmark::kMillisecond);

// A match that misses the cache: 32 distinct keys in turn push each one out of the 16 entries
// before it comes back, so every call tokenises the lens text and scores every lens. Goal:
// under 50 µs.
void BM_LensMatchMiss(benchmark::State& state) {
  const lensprofile::Matcher m(lensprofile::database());
  std::vector<std::string> lenses;
  for (int i = 0; i < 32; ++i) lenses.push_back("EF 24-70mm f/2.8L II USM" + std::string(i, ' '));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find("Canon EOS 5D Mark IV", lenses[i % lenses.size()], 0));
    ++i;
  }
}
BENCHMARK(BM_LensMatchMiss)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace lens_bench

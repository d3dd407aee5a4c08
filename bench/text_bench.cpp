#include <benchmark/benchmark.h>

#include "text.hpp"

#include <string_view>
#include <vector>

namespace text_bench {

namespace {

// One lookup per iteration, cycling over every key in both languages, the way a frame asks for
// its labels. Goal: well under 50 ns a lookup and no allocation.
void BM_TextLookup(benchmark::State& state) {
  std::vector<std::string_view> keys;
  for (const auto& e : text::entries()) keys.push_back(e.key);
  (void)text::tr(text::Lang::En, keys.front());  // the map is built outside the timing
  std::size_t i = 0;
  for (auto _ : state) {
    const auto lang = (i & 1) ? text::Lang::En : text::Lang::Es;
    benchmark::DoNotOptimize(text::tr(lang, keys[i % keys.size()]));
    ++i;
  }
}
BENCHMARK(BM_TextLookup)->Iterations(1'000'000);

}  // namespace

}  // namespace text_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "library/view.hpp"

namespace library_view_bench {

namespace {

struct Entry {
  std::int64_t id = 0;
  std::string path;
  std::string fingerprint;
  bool offline = false;
  std::uint64_t added = 0;
  std::uint64_t opened = 0;
  std::uint8_t rating = 0;
  std::string label;
  bool has_develop = false;
  std::uint64_t thumb_at = 0;
};
struct Selected {
  std::string path;
  std::string fingerprint;
  std::int64_t id = 0;
};
using View = library::LibraryView<Entry, Selected>;

// A catalogue of n photos in 200 folders, one name in ten with accented letters (those fold
// through the Unicode path).
std::vector<Entry> catalogue(std::int64_t n) {
  std::vector<Entry> list;
  list.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    Entry e;
    e.id = n - i;
    const std::string folder =
        (i % 10 == 0 ? "/home/user/Photos/Été " : "/home/user/Photos/Trip ") +
        std::to_string(i % 200);
    e.path = folder + "/IMG_" + std::to_string(10000 + i) + (i % 3 == 0 ? ".CR2" : ".jpg");
    e.fingerprint = std::to_string(20000000 + i) + " 0123456789abcdef";
    e.added = static_cast<std::uint64_t>(1700000000 + i);
    e.opened = i % 7 == 0 ? e.added + 100 : 0;
    e.rating = static_cast<std::uint8_t>(i % 6);
    e.has_develop = i % 4 == 0;
    list.push_back(std::move(e));
  }
  return list;
}

// One keystroke in the search box: the filters change and the grid's next frame refreshes.
// Goal: below a 16 ms frame at 100,000 photos.
void BM_LibraryViewSearchKeystroke(benchmark::State& state) {
  View v;
  v.set_entries(catalogue(state.range(0)));
  v.refresh();
  const char* typed[] = {"t", "tr", "tri", "trip 1", "trip 12 img_1"};
  std::size_t k = 0;
  for (auto _ : state) {
    library::LibraryFilters f;
    f.search = typed[k++ % std::size(typed)];
    v.set_filters(std::move(f));
    v.refresh();
    benchmark::DoNotOptimize(v.visible.data());
  }
}
BENCHMARK(BM_LibraryViewSearchKeystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plain loop beside it: every path folded again for every keystroke.
void BM_LibraryViewSearchRefoldLoop(benchmark::State& state) {
  const auto list = catalogue(state.range(0));
  const char* typed[] = {"t", "tr", "tri", "trip 1", "trip 12 img_1"};
  std::size_t k = 0;
  for (auto _ : state) {
    const auto words = library::search_words(typed[k++ % std::size(typed)]);
    std::vector<std::int64_t> visible;
    for (const auto& e : list) {
      const std::string key = library::fold_text(e.path);
      bool all = true;
      for (const auto& w : words) all = all && key.find(w) != std::string::npos;
      if (all) visible.push_back(e.id);
    }
    benchmark::DoNotOptimize(visible.data());
  }
}
BENCHMARK(BM_LibraryViewSearchRefoldLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A changed list from the catalogue worker (new photos added): index, keys and folders rebuilt.
void BM_LibraryViewNewList(benchmark::State& state) {
  const auto list = catalogue(state.range(0));
  View v;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = list;
    copy.front().rating = static_cast<std::uint8_t>(copy.front().rating ^ 1);
    state.ResumeTiming();
    v.set_entries(std::move(copy));
    v.refresh();
  }
}
BENCHMARK(BM_LibraryViewNewList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The usual list after a thumbnail was stored: equal but for thumbnail times, no rebuild.
void BM_LibraryViewThumbnailTimesOnly(benchmark::State& state) {
  auto list = catalogue(state.range(0));
  View v;
  v.set_entries(list);
  v.refresh();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = list;
    copy.back().thumb_at += 1;
    state.ResumeTiming();
    v.set_entries(std::move(copy));
    v.refresh();
  }
}
BENCHMARK(BM_LibraryViewThumbnailTimesOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace library_view_bench

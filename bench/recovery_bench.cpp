// Crash-recovery copies and the background steps of the logic pass.
//
// The second copy of an unchanged 6000 x 4000 three-layer 16-bit document is timed beside `cp`
// of the very PSD it replaces, in the same run: the copy takes the channels over from the file
// before instead of encoding them, so it should cost about what copying the file costs (goal:
// ratio at most 1.5). Both are wall times of writing the file into the same folder. The copy
// also forces its file to disk before the rename, which `cp` does not, and it replaces the copy
// before it, whose blocks the file system then frees. So two more peers run `cp` followed by a
// sync of the new file, once into a new file and once over an earlier copy of equal size, as
// the recovery copy does.
//
// The per-frame cost of the recovery, pressure, idle and release-check steps with 10 open tabs is
// timed beside a plain loop over the same tabs (goal: under 50 microseconds of the interface
// thread a frame).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/idle.hpp"
#include "app/recovery.hpp"
#include "app/state.hpp"
#include "app/updates.hpp"
#include "process_time.hpp"
#include "raster/build.hpp"

namespace recovery_bench {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t W = 6000, H = 4000;

raster::Rgba16Raster noisy(std::uint32_t seed) {
  return raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [seed](std::uint64_t x, std::uint64_t y) {
        // A gradient with a few bits of hash noise in every sample, as a photo's are noisy.
        std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u ^ seed);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        const auto g = static_cast<std::uint16_t>((x * 65535) / W);
        return raster::Rgba16{static_cast<std::uint16_t>(g ^ (h & 0xFFF)),
                              static_cast<std::uint16_t>((y * 65535) / H ^ ((h >> 12) & 0xFFF)),
                              static_cast<std::uint16_t>(32768 + (h >> 24)), 65535};
      });
}

const document::DocumentContent& three_layers() {
  static const document::DocumentContent d = [] {
    document::DocumentContent c;
    c.width = W;
    c.height = H;
    for (std::uint64_t id = 1; id <= 3; ++id) {
      document::Layer l;
      l.id = id;
      l.name = "Layer " + std::to_string(id);
      l.content = document::Pixels{noisy(static_cast<std::uint32_t>(id))};
      c.layers.push_back(std::move(l));
    }
    c.next_layer_id = 4;
    c.active = 2;
    return c;
  }();
  return d;
}

// One folder per run, so that runs side by side do not share it.
const fs::path& bench_folder() {
  static const fs::path p = [] {
    std::random_device rd;
    auto f = fs::temp_directory_path() /
             ("verdalux-recovery-bench-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(f);
    return f;
  }();
  return p;
}

// One copy through the "recovery" thread's body, run here; the record it returns.
recovery::CopyOutcome copy_once(const fs::path& copy, std::optional<recovery::Reuse> reuse) {
  auto [tx, rx] = chan::make<recovery::CopyOutcome>();
  recovery::run_copy({three_layers(), job::make_job(), copy, recovery::side_text("Bench", ""), true,
                      std::move(reuse)},
                     std::move(tx));
  auto got = rx.try_recv();
  if (got.status != chan::Status::Message) return std::unexpected(std::string("no outcome"));
  return std::move(*got.value);
}

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RecoverySecondCopyVsCp(benchmark::State& state) {
  const fs::path copy = bench_folder() / "1-1-1700000000.psd";
  const fs::path other = bench_folder() / "cp.psd";
  auto first = copy_once(copy, std::nullopt);
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  std::optional<recovery::Reuse> record = std::move(*first);
  const std::string cp = "cp '" + copy.string() + "' '" + other.string() + "'";
  const std::string cp_sync = cp + " && sync '" + other.string() + "'";
  double copy_s = 0, cp_s = 0, cp_sync_s = 0, cp_over_s = 0;
  std::uint64_t reused = 0;
  for (auto _ : state) {
    copy_s += seconds_of([&] {
      auto again = copy_once(copy, record);
      if (!again) {
        state.SkipWithError(again.error().c_str());
        return;
      }
      reused = again->reused;
      record = std::move(*again);
    });
    fs::remove(other);
    cp_s += seconds_of([&] { (void)std::system(cp.c_str()); });
    fs::remove(other);
    cp_sync_s += seconds_of([&] { (void)std::system(cp_sync.c_str()); });
    // The file now there stands for the earlier copy that the next one replaces.
    (void)std::system(("sync '" + other.string() + "'").c_str());
    cp_over_s += seconds_of([&] { (void)std::system(cp_sync.c_str()); });
    fs::remove(other);
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  std::error_code ec;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(copy, ec)) / 1e6;
  state.counters["channels_reused"] = static_cast<double>(reused);
  state.counters["copy_ms"] = copy_s / n * 1e3;
  state.counters["cp_ms"] = cp_s / n * 1e3;
  state.counters["cp_sync_ms"] = cp_sync_s / n * 1e3;
  state.counters["ratio_to_cp"] = cp_s > 0 ? copy_s / cp_s : 0.0;
  state.counters["cp_sync_over_ms"] = cp_over_s / n * 1e3;
  state.counters["ratio_to_cp_sync"] = cp_sync_s > 0 ? copy_s / cp_sync_s : 0.0;
  state.counters["ratio_to_cp_sync_over"] = cp_over_s > 0 ? copy_s / cp_over_s : 0.0;
  bench_time::count_load(state);
  fs::remove_all(bench_folder(), ec);
}
BENCHMARK(BM_RecoverySecondCopyVsCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Ten tabs of three-layer documents with unsaved changes that have all been copied at their
// revision: the recovery step looks at every one of them each frame and finds nothing to do,
// the pressure step reads the cached level, the idle step finds the window at rest, and the
// release check looks for the answer of a check still out.
struct TenTabs {
  app::App a;
  chan::Sender<updates::Result> check_out;
  TenTabs() {
    document::DocumentContent c;
    c.width = 512;
    c.height = 512;
    for (std::uint64_t id = 1; id <= 3; ++id) {
      document::Layer l;
      l.id = id;
      l.content = document::Pixels{raster::new_rgba16(512, 512, {1, 2, 3, 65535})};
      c.layers.push_back(std::move(l));
    }
    c.next_layer_id = 4;
    for (std::uint64_t id = 1; id <= 10; ++id) {
      app::OpenDocument od;
      od.doc = document::make_document(id, "Doc " + std::to_string(id), c);
      od.doc.history.current_serial = 7;
      a.add_document(std::move(od));
      a.recovery_writer.copied.emplace_back(id, 7);
    }
    a.settings.autosave_minutes = 2;
    a.recovery_writer.folder = [] { return std::optional<fs::path>(); };
    a.settings.check_updates = true;
    auto [tx, rx] = chan::make<updates::Result>();
    check_out = std::move(tx);
    a.update_receiver = std::move(rx);
  }
};

void BM_RecoveryAndIdleStepsTenTabs(benchmark::State& state) {
  TenTabs tabs;
  double t = 100.0;
  const double start = bench_time::thread_ms();
  for (auto _ : state) {
    app::Ui ui;
    ui.time = (t += 0.016);
    recovery::step(tabs.a, ui);
    idle::step(tabs.a, ui);
    updates::poll(tabs.a, ui);
    benchmark::DoNotOptimize(ui.repaint_ms);
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["thread_us_per_frame"] = (bench_time::thread_ms() - start) * 1e3 / n;
  state.counters["goal_us"] = 50.0;
  bench_time::count_load(state);
}
BENCHMARK(BM_RecoveryAndIdleStepsTenTabs)->Unit(benchmark::kMicrosecond);

// The peer: a plain loop that only reads each tab's revision, the least a frame can do.
void BM_PlainLoopTenTabs(benchmark::State& state) {
  TenTabs tabs;
  const double start = bench_time::thread_ms();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < tabs.a.tab_count(); ++i)
      if (const app::OpenDocument* d = tabs.a.document_at(i)) sum += d->doc.history.current_serial;
    benchmark::DoNotOptimize(sum);
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["thread_us_per_frame"] = (bench_time::thread_ms() - start) * 1e3 / n;
  bench_time::count_load(state);
}
BENCHMARK(BM_PlainLoopTenTabs)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace recovery_bench

// PSD speed: saving and opening a two-layer 16-bit document whose file is about 216 MB (the
// samples are noisy, as a photo's are, so zip with prediction gains little). For comparison,
// GIMP 2.10 loads and flattens the same file in 2.1 to 2.5 s on the development machine
// (measured once by hand); the goal here is under 1 s for each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <random>
#include <string>

#include "process_time.hpp"
#include "psd/read.hpp"
#include "psd/save.hpp"
#include "raster/build.hpp"

namespace psd_bench {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t W = 4500, H = 3000;

raster::Rgba16Raster noisy(std::uint32_t seed) {
  return raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [seed](std::uint64_t x, std::uint64_t y) {
        // A gradient with a few bits of hash noise in every sample.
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

const document::DocumentContent& two_layers() {
  static const document::DocumentContent d = [] {
    document::DocumentContent c;
    c.width = W;
    c.height = H;
    for (std::uint64_t id = 1; id <= 2; ++id) {
      document::Layer l;
      l.id = id;
      l.name = "Layer " + std::to_string(id);
      l.content = document::Pixels{noisy(static_cast<std::uint32_t>(id))};
      c.layers.push_back(std::move(l));
    }
    c.next_layer_id = 3;
    c.active = 1;
    return c;
  }();
  return d;
}

// One file per run, so that runs side by side do not share it.
const fs::path& bench_file() {
  static const fs::path p = [] {
    std::random_device rd;
    return fs::temp_directory_path() /
           ("verdalux-psd-bench-" + std::to_string(rd()) + std::to_string(rd()) + ".psd");
  }();
  return p;
}

void BM_PsdSave16(benchmark::State& state) {
  const auto& doc = two_layers();
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto saved = psd::save_document(doc, bench_file(), true);
    if (!saved) state.SkipWithError(saved.error().message.c_str());
  }
  bench_time::count_process_ms(state, start);
  std::error_code ec;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(bench_file(), ec)) / 1e6;
}
BENCHMARK(BM_PsdSave16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PsdOpen16(benchmark::State& state) {
  if (!fs::exists(bench_file())) (void)psd::save_document(two_layers(), bench_file(), true);
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    auto got = psd::read_document(bench_file(), "x");
    if (!got) state.SkipWithError(got.error().message.c_str());
    benchmark::DoNotOptimize(got);
  }
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_PsdOpen16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The plain loops beside them, over the same file in the same run: the bytes of the saved file
// written through a 1 MiB buffer, forced to disk and renamed (what any save costs at least), and
// read back through a 1 MiB buffer (what any open costs at least).
void BM_PsdPlainWrite(benchmark::State& state) {
  if (!fs::exists(bench_file())) (void)psd::save_document(two_layers(), bench_file(), true);
  std::vector<std::uint8_t> bytes(fs::file_size(bench_file()));
  {
    const int fd = ::open(bench_file().c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    while (fd >= 0 && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  }
  const fs::path copy = bench_file().string() + ".plain";
  const fs::path temp = bench_file().string() + ".plain.tmp";
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
      const ssize_t n =
          ::write(fd, bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    std::error_code ec;
    fs::rename(temp, copy, ec);
  }
  std::error_code ec;
  fs::remove(copy, ec);
}
BENCHMARK(BM_PsdPlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PsdPlainRead(benchmark::State& state) {
  if (!fs::exists(bench_file())) (void)psd::save_document(two_layers(), bench_file(), true);
  std::vector<std::uint8_t> buf(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(bench_file().c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t sum = 0;
    while (fd >= 0) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      sum += buf[0];
    }
    if (fd >= 0) ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PsdPlainRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PsdCleanUp(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(bench_file(), ec);
  }
}
BENCHMARK(BM_PsdCleanUp)->Iterations(1);

}  // namespace

}  // namespace psd_bench

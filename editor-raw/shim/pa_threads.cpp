/*
 * Divides rows or items into ranges and runs them on threads. The split functions only compute
 * ranges, taking the thread count as an argument; run_bands then tries to start one thread per
 * band beyond the first, so the length of the list sets the number of threads.
 */
#include "pa_threads.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace pa {

namespace {
std::atomic<unsigned> g_thread_override{0};

// LibRaw's Markesteijn pass works in tiles that advance by this many rows; the finished rows of
// tile k begin 11 rows into it, and a tile reads 32 rows beyond its finished rows.
constexpr int TILE_STEP = 496;
constexpr int TILE_BORDER = 11;
constexpr int TILE_TAIL = 43;  // TILE_BORDER + 32
}  // namespace

unsigned hardware_threads() {
  const unsigned forced = g_thread_override.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void override_hardware_threads(unsigned n) {
  g_thread_override.store(n, std::memory_order_relaxed);
}

unsigned thread_budget() {
  return std::min(hardware_threads(), 8u);
}

// A zero thread count or multiple counts as 1. Rounding up can give fewer bands than threads: n =
// 40, multiple 16 and 4 threads give per = 16 and the bands 0-16, 16-32, 32-40.
std::vector<Band> aligned_split(std::size_t n, std::size_t multiple, unsigned threads) {
  std::vector<Band> bands;
  if (n == 0) return bands;
  const std::size_t t = std::max(threads, 1u);
  const std::size_t m = std::max<std::size_t>(multiple, 1);
  const std::size_t per = ((n + t - 1) / t + m - 1) / m * m;
  for (std::size_t start = 0; start < n; start += per)
    bands.push_back({start, std::min(start + per, n)});
  return bands;
}

std::vector<Band> even_split(std::size_t n, unsigned threads) {
  return aligned_split(n, 1, threads);
}

void run_bands(const std::vector<Band>& bands, const BandWork& work) {
  if (bands.empty()) return;
  std::vector<std::exception_ptr> failures(bands.size());
  auto run_one = [&](std::size_t b) {
    try {
      work(b, bands[b].start, bands[b].end);
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is kept in the
      // band's own slot until the joins are done.
      failures[b] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(bands.size());
  std::size_t b = 1;
  for (; b < bands.size(); ++b) {
    try {
      threads.emplace_back(run_one, b);
    } catch (const std::system_error&) {
      break;  // this band and the later ones run here
    }
  }
  for (; b < bands.size(); ++b) run_one(b);
  run_one(0);
  for (auto& t : threads) t.join();
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
}

std::vector<XtransBand> xtrans_split(int height, unsigned threads) {
  std::vector<XtransBand> bands;
  const int blocks = height <= 22 ? 0 : (height - 23) / TILE_STEP + 1;
  const int t = std::min(static_cast<int>(std::min(threads, 1u << 16)), blocks);
  if (t < 2) return bands;
  // Every band after the first rereads one tile above it, which adds t - 1 blocks in all. Height
  // 2000 on 2 threads: 4 blocks, per = 3, sources 0-1531 and 992-2000, outputs 0-1499 and
  // 1499-2000. As t never exceeds blocks, per is at least 2 and e advances.
  const int per = (blocks + 2 * t - 2) / t;
  int e = 0;
  for (;;) {
    const int g = e + per - (e > 0 ? 1 : 0);
    const int h = std::min(g, blocks);
    const bool last = g >= blocks;
    XtransBand band;
    band.src_start = e > 0 ? (e - 1) * TILE_STEP : 0;
    band.src_end = last ? height : std::min(h * TILE_STEP + TILE_TAIL, height);
    band.out_start = e > 0 ? e * TILE_STEP + TILE_BORDER : 0;
    band.out_end = last ? height : h * TILE_STEP + TILE_BORDER;
    bands.push_back(band);
    if (last) break;
    e = h;
  }
  return bands;
}

}  // namespace pa

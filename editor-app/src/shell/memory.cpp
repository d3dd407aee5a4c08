#include "shell/memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "document/mod.hpp"
#include "io/decode.hpp"
#include "raster/pool.hpp"

namespace memory {

std::optional<std::uint64_t> read_kb_field(const std::filesystem::path& file,
                                           std::string_view field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(field)) continue;
    std::size_t p = field.size();
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(line.data() + p, line.data() + line.size(), v);
    if (ec != std::errc() || end == line.data() + p) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

namespace {

// How much a trim gives back; a later request may deepen one that is waiting.
enum class Depth : std::uint8_t { None, Growth, All };

void give_back(Depth d) {
  if (d == Depth::All)
    trim_heap();
  else if (d == Depth::Growth)
    raster::shrink_tile_pool_to_budget();
}

// The trim thread's state: whether one runs, and the deepest request that came while it ran.
struct TrimState {
  std::mutex m;
  bool running = false;
  Depth again = Depth::None;
};

TrimState& trim_state() {
  static TrimState s;
  return s;
}

void trim_on_thread(const TrimSpawner& spawn, Depth depth) {
  TrimState& s = trim_state();
  {
    std::lock_guard lk(s.m);
    if (s.running) {
      s.again = std::max(s.again, depth);
      return;
    }
    s.running = true;
  }
  const bool started = spawn("trim", [&s, depth]() mutable {
    for (;;) {
      give_back(depth);
      std::lock_guard lk(s.m);
      if (s.again == Depth::None) {
        s.running = false;
        return;
      }
      depth = std::exchange(s.again, Depth::None);
    }
  });
  if (!started) {
    // Without a thread the pool still gives back here: it frees buffer by buffer, taking no
    // heap's lock for long.
    give_back(depth);
    std::lock_guard lk(s.m);
    s.running = false;
    s.again = Depth::None;
  }
}

}  // namespace

void trim(const TrimSpawner& spawn) {
  trim_on_thread(spawn, Depth::All);
}

void shrink_pool(const TrimSpawner& spawn) {
  trim_on_thread(spawn, Depth::Growth);
}

void count_documents(std::uint64_t bytes) {
  io::set_held_bytes(bytes);
  raster::set_tile_pool_bound(io::decode_budget());
}

void trim_heap() {
  // The pool's free tiles are what an open leaves behind most (decode and reduced-copy
  // temporaries); the next operation pays their page faults again, once.
  raster::empty_tile_pool();
  // No malloc_trim: the main heap (the interface thread's) is live data with about a megabyte
  // free, and what the other heaps hold free (15-20 MB after a 4000 x 3000 photo) is not worth
  // their locks: on a loaded machine malloc_trim took 150-190 ms, holding each heap's lock in
  // turn while the workers that allocate from it wait.
}

void set_up_heap() {
  // An open's tiles are made on every job worker and freed on whichever thread drops the last
  // reference, so with an arena per thread (up to eight per core) the freed pieces scatter over
  // a dozen heaps that the other threads cannot reuse, and a trim returns only whole free pages
  // of each: measured after opening a 4000 x 3000 photo, some 60 MB more stayed resident than
  // with four. Tiles come from their own pool first, so sharing heaps costs little waiting.
  constexpr int ARENAS = 4;
  ::mallopt(M_ARENA_MAX, ARENAS);
  // Buffers of 256 KiB and more (16-bit and float tiles, decode buffers, read-backs) get
  // mappings of their own, which free() hands straight back to the system, and a heap gives back
  // a free top beyond 2 MiB at once. The default threshold grows with the largest buffer freed,
  // after which an open's temporaries stay in the heaps until a malloc_trim: measured after
  // opening a 4000 x 3000 photo, 510-517 MB stayed resident without one, 342-345 MB with these.
  constexpr int OWN_MAPPING = 256 << 10, TRIM_TOP = 2 << 20;
  ::mallopt(M_MMAP_THRESHOLD, OWN_MAPPING);
  ::mallopt(M_TRIM_THRESHOLD, TRIM_TOP);
}

std::optional<std::uint64_t> total_mb() {
  static const std::optional<std::uint64_t> value = []() -> std::optional<std::uint64_t> {
    const auto kb = read_kb_field("/proc/meminfo", "MemTotal:");
    if (!kb) return std::nullopt;
    return *kb / 1024;
  }();
  return value;
}

std::string document_stats(const std::vector<const document::Document*>& open) {
  std::unordered_set<std::uint64_t> seen;
  document::PixelMemory sum;
  for (const document::Document* doc : open) {
    if (!doc) continue;
    const document::PixelMemory m = document::pixel_memory(*doc, seen);
    sum.documents += m.documents;
    sum.reduced_copies += m.reduced_copies;
    sum.history += m.history;
  }
  // No decoded raw image is held apart from the documents yet: the figure stays 0.
  constexpr std::uint64_t raw_light = 0;
  return fmt::format(
      "pixels: documents {} MB, reduced copies {} MB, history {} MB (layers in 16 bits); RAW light "
      "{} MB",
      sum.documents >> 20, sum.reduced_copies >> 20, sum.history >> 20, raw_light >> 20);
}

}  // namespace memory

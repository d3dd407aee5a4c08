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
#include "raw/decoded.hpp"
#include "session/decode.hpp"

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
  session::note_tiles_in_use(bytes);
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

std::uint64_t raw_light_bytes(const std::vector<std::shared_ptr<const raw::Decoded>>& held) {
  std::unordered_set<const raw::Decoded*> seen;
  std::uint64_t bytes = 0;
  for (const auto& d : held) {
    if (!d || !seen.insert(d.get()).second) continue;
    if (const auto* s16 = std::get_if<raw::Samples16>(&d->samples))
      bytes += s16->values.size() * sizeof(s16->values[0]);
    else if (const auto* f = std::get_if<raw::Pixels>(&d->samples))
      bytes += f->size() * sizeof((*f)[0]);
    if (d->extra_plane) bytes += d->extra_plane->size() * sizeof(std::uint16_t);
  }
  return bytes;
}

std::string document_stats(const std::vector<const document::Document*>& open,
                           std::uint64_t raw_light) {
  std::unordered_set<std::uint64_t> seen;
  document::PixelMemory sum;
  for (const document::Document* doc : open) {
    if (!doc) continue;
    const document::PixelMemory m = document::pixel_memory(*doc, seen);
    sum.documents += m.documents;
    sum.reduced_copies += m.reduced_copies;
    sum.history += m.history;
  }
  return fmt::format(
      "pixels: documents {} MB, reduced copies {} MB, history {} MB (layers in 16 bits); RAW light "
      "{} MB",
      sum.documents >> 20, sum.reduced_copies >> 20, sum.history >> 20, raw_light >> 20);
}

}  // namespace memory

namespace memory {

std::string_view pressure_name(MemoryPressure level) {
  switch (level) {
    case MemoryPressure::Normal:
      return "normal";
    case MemoryPressure::Warning:
      return "warning";
    case MemoryPressure::Critical:
      return "critical";
    case MemoryPressure::Unknown:
      break;
  }
  return "?";
}

bool pressured(MemoryPressure level) {
  return level == MemoryPressure::Warning || level == MemoryPressure::Critical;
}

MemoryPressure pressure_level(PressureCache& cache, std::chrono::steady_clock::time_point now,
                              const PressureReader& read) {
  if (cache.read_at && now - *cache.read_at < std::chrono::seconds(1)) return cache.level;
  cache.read_at = now;
  cache.level = read ? read() : MemoryPressure::Unknown;
  return cache.level;
}

MemoryPressure pressure_level() {
  static std::mutex m;
  static PressureCache cache;
  std::lock_guard lk(m);
  // The kernel's pressure stall figures say how long tasks waited, not how close the system is
  // to running out; nothing here maps them to a level, so the level stays unknown on Linux.
  return pressure_level(cache, std::chrono::steady_clock::now(),
                        [] { return MemoryPressure::Unknown; });
}

bool pressure_due(TrimClock& clock, double t, MemoryPressure level) {
  if (!pressured(level) || !(t - clock.pressure_trimmed_at >= PRESSURE_TRIM_EVERY)) return false;
  clock.pressure_trimmed_at = t;
  return true;
}

IdleActions idle_step(TrimClock& clock, double t, bool work, MemoryPressure level) {
  IdleActions out;
  if (work) {
    clock.idle_since = t;
    clock.stage = 0;
  }
  const double idle = t - clock.idle_since;
  const auto wake = [&](double due) {
    out.repaint_ms = (std::max(due - idle, 0.0) + TRIM_WAKE_LATE) * 1000.0;
  };
  if (clock.stage == 0) {
    if (!(idle >= TRIM_IDLE_SECONDS)) {
      wake(TRIM_IDLE_SECONDS);
      return out;
    }
    out.trim = true;
    clock.stage = 1;
  }
  if (clock.stage == 1 && pressured(level)) {
    if (idle >= RELEASE_IDLE_SECONDS) {
      out.release = true;
      clock.stage = 2;
    } else {
      wake(RELEASE_IDLE_SECONDS);
    }
  }
  return out;
}

}  // namespace memory

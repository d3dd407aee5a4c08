// Memory figures of the process and the computer from /proc, and of the open documents' pixels,
// for the profiling report. document_stats reads documents: interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "hooks.hpp"

namespace document {
struct Document;
}
namespace raw {
struct Decoded;
}

namespace memory {

// The number in kB after `field` (e.g. "MemTotal:") in a /proc file of "Name: value kB" lines;
// none when the file or the field cannot be read.
std::optional<std::uint64_t> read_kb_field(const std::filesystem::path& file,
                                           std::string_view field);

// Starts a named thread; false when it could not start (app::spawn_named, fakes in tests).
using TrimSpawner = hooks::Spawner;

// Hands the pixel memory kept only for reuse (freed tiles waiting for the next raster) back to
// the system, on a thread of its own ("trim"): the pool frees buffer by buffer, which is no work
// for the interface thread's frame. The application calls it where it releases its caches: after
// closing a document. A call while a trim runs makes that trim run once more instead of starting
// a second.
void trim(const TrimSpawner& spawn);

// Gives back what the tile pool holds past its budget, on the trim thread: the growth kept the
// freed tiles of a large operation for the next one, and once the window is quiet it is memory
// the system may want. A call while a trim runs is folded into it (an emptying trim includes this).
void shrink_pool(const TrimSpawner& spawn);

// Counts the open documents' bytes (each distinct tile once) against the application's memory
// budget: the decoders may use what is left (io::decode_budget, and the raw decodes of the
// develop sessions), and the tile pool may grow to it with the work in flight.
void count_documents(std::uint64_t bytes);

// The trim's work, on the calling thread: empties the tile pool, whose free buffers (with the
// heap set up by set_up_heap) each go straight back as they are freed. Opening a photo frees
// hundreds of megabytes of decode buffers and temporary rasters that the pool otherwise keeps
// resident. It takes the pool's locks in turn, never a heap's for long.
void trim_heap();

// Sets the allocator up for the whole process; called first thing in main, before any thread
// starts. Caps glibc's heaps (arenas) at a few: an arena is made per thread that meets a busy
// one, and each keeps what was freed into it for that arena only. Big buffers get mappings of
// their own, returned to the system on free, so that no trim has to walk the heaps for them.
void set_up_heap();

// When to trim the heap after an open: armed when a document arrives, due once the view has
// had a few frames in a row with nothing pending (the open's temporaries are gone by then and
// the frames no longer allocate), then disarmed until the next arrival.
struct SettleTrim {
  static constexpr int QUIET_FRAMES = 3;
  bool armed = false;
  int quiet = 0;

  void arm() {
    armed = true;
    quiet = 0;
  }
  // One frame; `busy` when the view or an operation still has work queued. True exactly once
  // per arming, on the frame the trim should start.
  bool frame(bool busy) {
    if (!armed) return false;
    quiet = busy ? 0 : quiet + 1;
    if (quiet < QUIET_FRAMES) return false;
    armed = false;
    return true;
  }
};

// When to give the tile pool's growth back: armed on the frame the pool is found holding more
// than its budget, due like a settle trim once the window has had a few quiet frames in a row.
// A pool that stays grown arms it once; one back within its budget (a trim emptied it) disarms
// it, and the next growth arms it again.
struct GrowthTrim {
  SettleTrim settle;
  bool grown = false;

  // One frame; `past_budget` when the pool holds more than its budget now.
  bool frame(bool busy, bool past_budget) {
    if (past_budget && !grown) settle.arm();
    if (!past_budget) settle.armed = false;
    grown = past_budget;
    return settle.frame(busy);
  }
};

// MemTotal of /proc/meminfo in MB, read once per process.
std::optional<std::uint64_t> total_mb();

// The bytes of the decoded raw images the develop cache holds, each image once however often it
// is listed.
std::uint64_t raw_light_bytes(const std::vector<std::shared_ptr<const raw::Decoded>>& held);

// Builds the report's second line, "pixels: documents {} MB, reduced copies {} MB, history {} MB
// (layers in 16 bits); RAW light {} MB", over all open documents. Tiles shared by two documents, or
// by a layer and a snapshot, are counted only once, where they are first seen. The final number is
// the `raw_light` byte count (raw_light_bytes).
std::string document_stats(const std::vector<const document::Document*>& open,
                           std::uint64_t raw_light = 0);

// ---- memory pressure and idle trimming ----

// The system's memory-pressure level.
enum class MemoryPressure : std::uint8_t { Normal = 0, Warning = 1, Critical = 2, Unknown = 255 };
// Its name in the memory log: "?", "normal", "warning", "critical".
std::string_view pressure_name(MemoryPressure level);
bool pressured(MemoryPressure level);  // warning or critical

// A reading kept for a second, so that asking every frame costs nothing.
struct PressureCache {
  std::optional<std::chrono::steady_clock::time_point> read_at;
  MemoryPressure level = MemoryPressure::Unknown;
};
using PressureReader = std::function<MemoryPressure()>;
// The cached level while the reading is younger than one second (a clock that went backwards
// keeps it too); otherwise a fresh reading.
MemoryPressure pressure_level(PressureCache& cache, std::chrono::steady_clock::time_point now,
                              const PressureReader& read);
// The process's level. Linux offers no pressure source, so it is always unknown here.
MemoryPressure pressure_level();

// The idle and pressure steps' state (UI input times in seconds).
struct TrimClock {
  double pressure_trimmed_at = -std::numeric_limits<double>::infinity();
  double idle_since = 0.0;  // the last frame with work
  // 0 = nothing released since work last ran, 1 = caches trimmed, 2 = GPU memory freed too.
  std::uint8_t stage = 0;
};
inline constexpr double TRIM_IDLE_SECONDS = 3.0, RELEASE_IDLE_SECONDS = 10.0;
inline constexpr double PRESSURE_TRIM_EVERY = 2.0;
// A stage's repaint comes this much after it is due, so that the frame finds it due.
inline constexpr double TRIM_WAKE_LATE = 0.05;

// The pressure step: true when the histories are to be trimmed now (under pressure, at most
// every two seconds).
bool pressure_due(TrimClock& clock, double t, MemoryPressure level);

// What the idle step asks for this frame.
struct IdleActions {
  bool trim = false;     // drop the view composites and the GPU's spare textures
  bool release = false;  // release everything the GPU caches (only under pressure)
  std::optional<double> repaint_ms;
};
// The idle step: work restarts the clock; 3 s without work trims once; under pressure, 10 s
// release the GPU's caches once; until a stage is due, one repaint is asked for at its time.
IdleActions idle_step(TrimClock& clock, double t, bool work, MemoryPressure level);

}  // namespace memory

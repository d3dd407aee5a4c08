#include "raster/pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "raster/mod.hpp"

namespace raster {
namespace {

constexpr std::size_t CLASSES = 4;
// The smallest tile is a mask's (2 bytes an element); the others are 2, 4 and 8 times as large.
constexpr std::size_t SMALLEST = TILE_LEN * sizeof(std::uint16_t);

// The size class of `bytes`, or CLASSES when it is not a tile size.
std::size_t class_of(std::size_t bytes) {
  for (std::size_t c = 0; c < CLASSES; ++c)
    if (bytes == SMALLEST << c) return c;
  return CLASSES;
}

// A held buffer's first bytes link it to the next one of its size, so the lists need no memory
// of their own and pushing never allocates.
struct FreeBuffer {
  FreeBuffer* next;
};

// A held buffer is freed memory as far as tiles are concerned: under the address sanitizer a read
// through a stale tile pointer is reported as it would be after free(). The link stays readable.
void poison(void* p, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + sizeof(FreeBuffer), bytes - sizeof(FreeBuffer));
#else
  (void)p;
  (void)bytes;
#endif
}
void unpoison(void* p, std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

std::uint64_t default_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t total =
      pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                            : 0;
  return std::clamp<std::uint64_t>(total / 16, std::uint64_t{64} << 20, std::uint64_t{1} << 30);
}

constexpr auto relaxed = std::memory_order_relaxed;

class Pool {
 public:
  void* take(std::size_t bytes, bool zero) {
    const std::size_t c = class_of(bytes);
    if (c < CLASSES) {
      if (void* p = pop(c)) {
        reused_.fetch_add(1, relaxed);
        count_taken(bytes);
        if (zero) std::memset(p, 0, bytes);
        return p;
      }
    }
    from_system_.fetch_add(1, relaxed);
    void* p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
    if (p && c < CLASSES) count_taken(bytes);
    return p;
  }

  void give_back(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    const std::size_t c = class_of(bytes);
    if (c == CLASSES) {
      std::free(p);
      return;
    }
    // Out of use first: the room under the peak includes this buffer.
    in_use_.fetch_sub(bytes, relaxed);
    if (!reserve(bytes)) {
      std::free(p);
      return;
    }
    poison(p, bytes);
    auto* f = static_cast<FreeBuffer*>(p);
    SizeClass& s = classes_[c];
    std::lock_guard lock(s.lock);
    f->next = s.head;
    s.head = f;
    ++s.count;
  }

  // Frees held buffers, largest sizes first, until at most `keep` bytes are held.
  void trim_to(std::uint64_t keep) {
    for (std::size_t c = CLASSES; c-- > 0;) {
      while (held_.load(relaxed) > keep) {
        void* p = pop(c);
        if (!p) break;
        std::free(p);
      }
    }
  }

  // The peak starts again from what is in use, so the limit falls to the budget until new work
  // raises it; then everything above `keep` goes.
  void restart_peak_and_trim_to(std::uint64_t keep) {
    peak_.store(in_use_.load(relaxed), relaxed);
    trim_to(keep);
  }
  void empty() { restart_peak_and_trim_to(0); }
  void shrink_to_budget() { restart_peak_and_trim_to(budget_.load(relaxed)); }

  void set_budget(std::uint64_t bytes) {
    budget_.store(bytes, relaxed);
    trim_to(limit());
  }
  void set_bound(std::uint64_t bytes) {
    bound_.store(bytes, relaxed);
    trim_to(limit());
  }

  TilePoolStats stats() {
    TilePoolStats st;
    for (SizeClass& s : classes_) {
      std::lock_guard lock(s.lock);
      st.held_buffers += s.count;
    }
    st.held_bytes = held_.load(relaxed);
    st.budget = budget_.load(relaxed);
    st.bound = bound_.load(relaxed);
    st.limit = limit();
    st.in_use = in_use_.load(relaxed);
    st.peak_in_use = peak_.load(relaxed);
    st.reused = reused_.load(relaxed);
    st.from_system = from_system_.load(relaxed);
    return st;
  }

 private:
  // One lock per size on its own cache line: threads freeing tiles of different kinds never
  // wait for each other, and the lock is held for a pointer swap only.
  struct alignas(64) SizeClass {
    std::mutex lock;
    FreeBuffer* head = nullptr;
    std::size_t count = 0;
  };

  // The most bytes the free lists may hold now. Past the budget they may hold what the peak in
  // use leaves over the bytes in use: memory the work in flight had mapped at once, so keeping
  // it never takes the process's tiles beyond a size they already reached.
  std::uint64_t limit() const {
    const std::uint64_t budget = budget_.load(relaxed), bound = bound_.load(relaxed);
    if (bound <= budget) return budget;
    const std::uint64_t peak = peak_.load(relaxed), used = in_use_.load(relaxed);
    return std::max(budget, std::min(bound, peak > used ? peak - used : 0));
  }

  // Counts `bytes` into the held total when the limit allows it.
  bool reserve(std::size_t bytes) {
    std::uint64_t cur = held_.load(relaxed);
    do {
      if (cur + bytes > limit()) return false;
    } while (!held_.compare_exchange_weak(cur, cur + bytes, relaxed));
    return true;
  }

  // A buffer handed out: into the bytes in use and, when they pass it, the peak.
  void count_taken(std::size_t bytes) {
    const std::uint64_t now = in_use_.fetch_add(bytes, relaxed) + bytes;
    std::uint64_t peak = peak_.load(relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, relaxed)) {
    }
  }

  void* pop(std::size_t c) {
    SizeClass& s = classes_[c];
    FreeBuffer* f = nullptr;
    {
      std::lock_guard lock(s.lock);
      f = s.head;
      if (!f) return nullptr;
      s.head = f->next;
      --s.count;
    }
    const std::size_t bytes = SMALLEST << c;
    held_.fetch_sub(bytes, relaxed);
    unpoison(f, bytes);
    return f;
  }

  std::array<SizeClass, CLASSES> classes_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> budget_{default_budget()};
  std::atomic<std::uint64_t> bound_{0};
  std::atomic<std::uint64_t> in_use_{0};
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> reused_{0};
  std::atomic<std::uint64_t> from_system_{0};
};

// Never destroyed: rasters held by other static objects release their tiles during exit, after
// a static pool would already be gone.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

void* take_tile_memory(std::size_t bytes) {
  return pool().take(bytes, false);
}

void* take_zeroed_tile_memory(std::size_t bytes) {
  return pool().take(bytes, true);
}

void give_back_tile_memory(void* p, std::size_t bytes) noexcept {
  pool().give_back(p, bytes);
}

void empty_tile_pool() {
  pool().empty();
}

void trim_tile_pool() {
  empty_tile_pool();
#if defined(__GLIBC__)
  // Large freed blocks may sit at the top of glibc's heaps; this hands them to the kernel.
  ::malloc_trim(0);
#endif
}

void set_tile_pool_budget(std::uint64_t bytes) {
  pool().set_budget(bytes);
}

void set_tile_pool_bound(std::uint64_t bytes) {
  pool().set_bound(bytes);
}

void shrink_tile_pool_to_budget() {
  pool().shrink_to_budget();
}

TilePoolStats tile_pool_stats() {
  return pool().stats();
}

}  // namespace raster

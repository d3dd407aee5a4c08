// Memory for whole-image planes. Large blocks are aligned to 2 MiB and advised for huge pages: a
// camera image's plane is tens of megabytes, and touching fresh memory page by page then costs
// tens of thousands of page faults (on virtual machines longer than a whole pass over the plane)
// instead of a few hundred. Smaller blocks are ordinary allocations.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace hugemem {

// Blocks from this size on take huge pages; rounding a smaller one up to 2 MiB would waste a
// large share of it.
inline constexpr std::size_t LARGE = std::size_t{8} << 20;

// A block of at least `bytes` bytes (0 included), uninitialised. Throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Frees a block from allocate; null is ignored.
void release(void* p) noexcept;

// Advises huge pages for the whole 2 MiB pages inside a block someone else allocated (a vector's
// reserved storage, a library's image), before it is first written; blocks under `smallest` are
// left alone. Pages already touched keep their size; the advice changes no contents.
void advise(void* p, std::size_t bytes, std::size_t smallest = LARGE) noexcept;

// Allocates elements without zeroing them, through allocate/release: for planes and buffers that
// parallel loops write whole, which then also take the first touch of the fresh pages instead
// of one thread zeroing them.
template <class T>
struct DefaultInit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInit<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(hugemem::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) { hugemem::release(p); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

}  // namespace hugemem

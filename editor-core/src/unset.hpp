// Vectors whose new elements are left unset: for buffers that are sized first and then written
// in full, where clearing them would be one more pass over their memory, on one thread, before
// the real writes (and would commit every page of a size that nothing has written yet).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace unset {

// Allocates like std::allocator; an element made without arguments is default-initialised, so a
// trivial one keeps whatever the memory held.
template <class T>
struct Allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Allocator<U>;
  };
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace unset

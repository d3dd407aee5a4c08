// Reuse of large blocks (hugemem.hpp) between the steps of one piece of work on a thread.
#pragma once

#include <cstddef>

namespace hugemem {

// Frees a block from allocate of `bytes` bytes asked for, which a ReuseScope may keep.
void release(void* p, std::size_t bytes) noexcept;

// While a scope lives on a thread, large blocks that the thread releases with their size are
// kept, at most KEEP_BLOCKS of them and KEEP_BYTES in all, and a large allocation on the thread
// of a size that rounds alike takes one back: its pages are in place, where fresh ones cost a
// fault and the kernel's zeroing each (on a camera photo's decode, the demosaic's planes become
// the decoded image's). The end of the thread's outermost scope frees what is kept. Only the
// scope's own thread is affected, so work running beside it holds nothing more.
inline constexpr std::size_t KEEP_BLOCKS = 4;
inline constexpr std::size_t KEEP_BYTES = std::size_t{128} << 20;
// Bytes (rounded) that the calling thread's scopes keep now.
std::size_t kept_bytes() noexcept;

class ReuseScope {
 public:
  ReuseScope() noexcept;
  ~ReuseScope();
  ReuseScope(const ReuseScope&) = delete;
  ReuseScope& operator=(const ReuseScope&) = delete;
};

}  // namespace hugemem

// The native engine: twins of the GPU kernels, written as plain loops on the worker pool, that
// take the same bindings and the same parameter block (`GPU_PARAMS` structs) as their kernel and
// write the same texels. On a CPU Vulkan device the driver runs each kernel's invocations on the
// processor at five to ten times the cost of a plain loop; there `gpu::run` hands a kernel that
// has a twin to it instead, in place on the textures' host memory, and the chain of steps around
// it stays as it is. A kernel without a twin, or a binding whose texels are not host memory, runs
// on the device as before, so twins can come one kernel at a time.
//
// Threads: the engine choice is read once per process; a twin runs on the thread that records
// the batch and spreads its rows over that thread's pool (job::parallel_ranges).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asserts.hpp"
#include "gpu/hal.hpp"
#include "raster/mod.hpp"

namespace gpu {
struct Batch;
}

namespace gpu::native {

// [SECTION] the engine choice

enum class Engine : std::uint8_t { Gpu, Native };

// What EDITOR_DEVELOP asks: "cpu" the native engine, "gpu" the device's kernels; anything else
// (or nothing) the native engine exactly on a CPU device.
Engine choose(std::string_view setting, bool cpu_device);
// The choice for this process on a device of this kind (EDITOR_DEVELOP read once).
Engine engine(bool cpu_device);
// "Develop engine: native (a CPU device)" and its kin, for the start-up log.
std::string log_line(Engine e, std::string_view setting, bool cpu_device);

// [SECTION] what a twin is given

// A bound texture's texels in host memory, row y at data + y * pitch.
struct Image {
  std::byte* data = nullptr;
  std::uint64_t pitch = 0;
  std::uint32_t width = 0, height = 0;
  hal::Format format = hal::Format::Rgba32Float;

  template <class T = float>
  const T* row(std::uint32_t y) const {
    return reinterpret_cast<const T*>(data + y * pitch);
  }
  template <class T = float>
  T* row_out(std::uint32_t y) const {
    return reinterpret_cast<T*>(data + y * pitch);
  }
  // Channels of a float format (1, 2 or 4); 0 for the 16- and 8-bit formats.
  std::uint32_t float_channels() const;
};

// One binding, by its number: a texture (read or written) or a buffer's bytes.
struct Arg {
  enum class Kind : std::uint8_t { Read, Write, Buffer } kind = Kind::Read;
  Image image;
  std::span<std::byte> bytes;
};

struct Dispatch {
  std::span<const Arg> args;
  std::uint32_t groups_x = 0, groups_y = 0;  // workgroups, of the kernel's own local size
  std::span<const std::int32_t> fixed;       // the pipeline's specialisation constants

  const Image& image(std::size_t binding) const {
    EDITOR_ASSERT(binding < args.size() && args[binding].kind != Arg::Kind::Buffer,
                  "a twin reads a texture where its kernel binds one");
    return args[binding].image;
  }
  // The parameter block at the binding, as its kernel reads it.
  template <class T>
  const T& block(std::size_t binding) const {
    EDITOR_ASSERT(binding < args.size() && args[binding].kind == Arg::Kind::Buffer &&
                      args[binding].bytes.size() >= sizeof(T),
                  "a twin reads a parameter block where its kernel binds one");
    return *reinterpret_cast<const T*>(args[binding].bytes.data());
  }
  template <class T>
  std::span<T> words(std::size_t binding) const {
    EDITOR_ASSERT(binding < args.size() && args[binding].kind == Arg::Kind::Buffer,
                  "a twin reads a buffer where its kernel binds one");
    return {reinterpret_cast<T*>(args[binding].bytes.data()),
            args[binding].bytes.size() / sizeof(T)};
  }
  // A specialisation constant, or `otherwise` when the pipeline left it unset.
  std::int32_t constant(std::size_t index, std::int32_t otherwise) const {
    return index < fixed.size() ? fixed[index] : otherwise;
  }
};

// A twin: false when it does not take this dispatch (a format or form it does not handle), and
// then the kernel runs on the device.
using Twin = bool (*)(const Dispatch&);
struct TwinEntry {
  std::string_view kernel;
  Twin run;
};

// The twin of the named kernel, or null.
Twin find(std::string_view kernel);
// Every kernel with a twin, in the tables' order.
std::span<const TwinEntry> twins();
// Dispatches the twins have taken in this process (for tests that must know a twin ran).
std::uint64_t twin_runs();

// The "histogram" kernel's count kept sample by sample, for counting a later image that differs
// from the counted one only inside some rectangles. `record` holds one entry per sample of the
// image at `step` (row by row, ceil(width / step) across): bit 32 set when the sample counts,
// its red, green, blue and luminosity bins in the low bytes. Without `rects` (or with a record of
// another size) every sample is counted into zeroed bins; with them, each sample inside one of
// the rectangles (texels, half-open) is taken out of the bins by its record and counted again.
// Either way the bins are the kernel's for the image.
void tally_histogram(const Image& src, std::uint32_t step, std::span<const raster::Rect> rects,
                     std::span<std::uint32_t> bins, std::vector<std::uint64_t>& record);

// From now on, kernels dispatched on the calling thread stay on the device. The interface thread
// records its frame's kernels and goes on drawing; a twin would run them there and then, as
// parallel loops on the interface thread after a wait for all of the device's other work.
void keep_kernels_on_device_on_this_thread();

// Whether a kernel dispatched in the batch on the calling thread goes to its twin: the batch's
// context runs the native engine and the thread does not keep its kernels on the device.
bool twins_run(const Batch& b);

// Runs the kernel's twin in place of recording the dispatch, when the batch's context runs the
// native engine and every texture binding is host memory: what the batch recorded so far is
// submitted and waited for first. False when the dispatch is left to the device.
bool run_twin(Batch& b, std::string_view kernel, std::span<const hal::BindingResource> bindings,
              std::uint32_t groups_x, std::uint32_t groups_y, std::span<const std::int32_t> fixed);
// The same for a native pass that no single kernel is, `pass` taking the bindings as the
// kernels it stands for would: several steps of a stage in one pass over the rows. False when
// the native engine does not run here or the pass declines; the stage then records its kernels.
bool run_native(Batch& b, Twin pass, std::span<const hal::BindingResource> bindings,
                std::uint32_t groups_x, std::uint32_t groups_y,
                std::span<const std::int32_t> fixed);

// [SECTION] scratch memory of the one-pass stages

// Floats a task of a one-pass stage works in: a block from a process-wide shelf of those earlier
// tasks gave back, else a new one, given back when the task ends. A new block of this size is
// fresh pages, each a fault and the kernel's zeroing, for every task of every band. The values
// a block holds are left from its last use. The shelf keeps blocks only while some ScratchScope
// lives (a develop's run), at most SCRATCH_BLOCKS of them and SCRATCH_BYTES in all, the oldest
// leaving first; the last scope's end frees them.
inline constexpr std::size_t SCRATCH_BLOCKS = 48;
inline constexpr std::size_t SCRATCH_BYTES = std::size_t{64} << 20;
class Scratch {
 public:
  explicit Scratch(std::size_t floats);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The next n floats of the block.
  float* take(std::size_t n);

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0, used_ = 0;
};
// Frees the shelf's blocks (the caches' trim).
void release_scratch();

// The last rows of a plane that a strip of a one-pass stage makes as it goes down (down_strip),
// in a task's scratch: enough for windows reaching `reach` rows either side, row y in slot
// y mod (2 reach + 2), `floats` a row.
class RowRing {
 public:
  // The floats a ring takes of its task's scratch.
  static std::size_t floats_for(std::uint32_t reach, std::size_t floats) {
    return (2 * std::size_t{reach} + 2) * floats;
  }
  RowRing(Scratch& scratch, std::uint32_t reach, std::size_t floats)
      : slots_(2 * reach + 2), floats_(floats), data_(scratch.take(floats_for(reach, floats))) {}
  float* at(std::uint32_t y) const { return data_ + (y % slots_) * floats_; }

 private:
  std::uint32_t slots_;
  std::size_t floats_;
  float* data_;
};
class ScratchScope {
 public:
  ScratchScope();
  ~ScratchScope();
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;
};

// [SECTION] helpers for twins

// Rows [0, rows) in blocks over the calling thread's pool, f(begin, end), with the grain chosen
// for rows of `row_cost` texels.
void rows(std::uint32_t rows, std::uint32_t row_cost,
          void (*f)(void*, std::uint32_t, std::uint32_t), void* context);
template <class F>
void for_rows(std::uint32_t n, std::uint32_t row_cost, F&& f) {
  rows(
      n, row_cost, [](void* c, std::uint32_t b, std::uint32_t e) { (*static_cast<F*>(c))(b, e); },
      static_cast<void*>(&f));
}

// A one-pass stage's output rows [0, h) in strips of at least STRIP_LEAST rows, one a task of the
// calling thread's pool, so that each thread makes again only the rows above and below its strip
// that the pass's windows reach: f(begin, end).
inline constexpr std::uint32_t STRIP_LEAST = 32;
void strips(std::uint32_t h, void (*f)(void*, std::uint32_t, std::uint32_t), void* context);
template <class F>
void for_strips(std::uint32_t h, F&& f) {
  strips(
      h, [](void* c, std::uint32_t b, std::uint32_t e) { (*static_cast<F*>(c))(b, e); },
      static_cast<void*>(&f));
}

// The order in which a strip [y0, y1) of a one-pass stage makes its rows, of planes that each
// read the one before through a window down the columns: output row y reads rows y - r1 ... y + r1
// of a middle plane, whose row q reads rows q - r0 ... q + r0 of a first plane (all within [0, h)).
// first(p), middle(q) and out(y) are each called once a row, a row before any that reads it, so
// rings of the last 2 r + 2 rows of each plane hold every row a window reads.
template <class First, class Middle, class Out>
void down_strip(std::uint32_t y0, std::uint32_t y1, std::uint32_t h, std::uint32_t r0,
                std::uint32_t r1, First&& first, Middle&& middle, Out&& out) {
  std::uint32_t next_first = y0 >= r0 + r1 ? y0 - r0 - r1 : 0;
  std::uint32_t next_middle = y0 >= r1 ? y0 - r1 : 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (const std::uint32_t middle_end = std::min(h, y + r1 + 1); next_middle < middle_end;
         ++next_middle) {
      for (const std::uint32_t first_end = std::min(h, next_middle + r0 + 1);
           next_first < first_end; ++next_first)
        first(next_first);
      middle(next_middle);
    }
    out(y);
  }
}

}  // namespace gpu::native

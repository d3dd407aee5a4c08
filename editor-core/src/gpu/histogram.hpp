// The histogram of the view: red, green, blue and luminosity counts of a composite texture,
// counted on the GPU by the "histogram" kernel and read back without waiting. One frame starts
// it, a later frame collects it; the UI thread never blocks on the mapping. On the native engine
// a texture in host memory is counted by a thread of its own instead, answered the same way.
//
// UI thread only; the mapping's callback (or the counting thread) writes nothing but the shared
// state and, before it, the counted bins.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/mod.hpp"
#include "hooks.hpp"

namespace gpu::histogram {

// 256 bins for each of R, G, B and then luminance (Rec. 709 weights 0.2126, 0.7152, 0.0722). A
// value v goes to bin floor(clamp(v, 0, 1) x 255 + 0.5), and fully transparent pixels are skipped.
inline constexpr std::size_t BINS = 1024;
inline constexpr std::uint64_t BYTES = BINS * 4;
using Bins = std::array<std::uint32_t, BINS>;

// One pixel in `step` on each axis: 4 at rest; while a pointer is held about 2^19 samples at
// most, floor(sqrt(w x h x 2^-19)) raised to 4 when below 5.
std::uint32_t sampling_step(std::uint64_t width, std::uint64_t height, bool pressed);

enum class MapState : std::uint8_t { Pending, Mapped, Failed };

// A count kept sample by sample, which the next count of the same view starts from (the native
// engine's): the texture size and step it was made for, and each sample's bins. While a stroke
// is painted the view is composed again at every frame with a few pixels changed; the next
// count takes out and counts again only the samples inside what changed, with the bins a whole
// count gives.
struct Tally {
  std::uint64_t width = 0, height = 0;
  std::uint32_t step = 0;
  Bins bins{};
  std::vector<std::uint64_t> record;
};

// A read-back in flight: the mapped-read buffer "histogram read" and its shared map state, or
// the bins a host thread counts (Mapped once they are all written), with the tally it kept.
struct Readback {
  std::shared_ptr<hal::Buffer> buffer;
  std::shared_ptr<std::atomic<MapState>> state;
  ContextRef context;
  std::shared_ptr<Bins> counted;
  std::shared_ptr<Tally> tally;
};

// Counts the texture (which must be one whole texture of its own size) and asks for the
// mapping of the result; GPU errors (logged by the guarded scope) give none.
std::expected<Readback, GpuError> start(const Texture& source, std::uint32_t step);

using Spawn = hooks::Spawner;

// As start, except that on the native engine a texture in host memory is counted by the kernel's
// native twin on a thread of `spawn` (held until then), after the device has finished everything
// submitted before this call: the device's queue, one thread on a CPU device, then carries none
// of it.
std::expected<Readback, GpuError> start(const std::shared_ptr<Texture>& source, std::uint32_t step,
                                        const Spawn& spawn);

// What an earlier count gives the next: its tally, and the texels (half-open) outside which the
// texture now counted holds what that count's did.
struct Since {
  std::shared_ptr<Tally> tally;
  std::vector<raster::Rect> changed;
};
// As the start above, keeping a tally on the native engine (the readback's): the samples inside
// `since`'s rectangles counted again from its tally when it was made for this size and step,
// every sample otherwise. The tally is taken over, not copied.
std::expected<Readback, GpuError> start(const std::shared_ptr<Texture>& source, std::uint32_t step,
                                        const Spawn& spawn, std::optional<Since> since);

enum class Collected : std::uint8_t { Pending, Done, Failed };
// Polls the device once without waiting; on Done the bins are copied into `out` and the buffer
// unmapped; on Failed `out` keeps its old counts.
Collected collect(Readback& r, Bins& out);

// The same counts on the CPU for straight RGBA rows of a w x h image.
Bins count(std::span<const std::array<float, 4>> pixels, std::uint64_t width, std::uint64_t height,
           std::uint32_t step);
// The same for 8-bit RGBA rows (width x height x 4 bytes), each byte standing for byte / 255.
Bins count(std::span<const std::uint8_t> rgba, std::uint64_t width, std::uint64_t height,
           std::uint32_t step);

}  // namespace gpu::histogram

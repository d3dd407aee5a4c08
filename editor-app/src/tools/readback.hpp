// The document's composite as a small CPU image for the tools and panels that sample it: the
// composite texture is reduced on the GPU (each output pixel the opacity-weighted mean of the
// source pixels under it) and only the reduced pixels are read back. The last three sizes asked
// for are kept, newest first, so that the same size asked every frame costs nothing. UI thread;
// a read the tools ask for without waiting is made on a thread of its own (sampling_answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/bgop.hpp"
#include "chan.hpp"
#include "gpu/hal.hpp"
#include "gpu/mod.hpp"
#include "gpu/view.hpp"
#include "raster/mod.hpp"

namespace tools {

// A reduced composite: its size, the colour, and for CMYK documents the K lane.
struct Reduced {
  std::uint64_t width = 0, height = 0;
  raster::RgbaRaster image;
  std::optional<raster::RgbaRaster> k;
};

// A request of w x h from a texture of tw x th: each side clamped to 1..the texture's.
std::pair<std::uint64_t, std::uint64_t> reduced_size(std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t tw, std::uint64_t th);

// A reduction whose copy to the CPU is still on the device: one read buffer per plane.
struct PendingReadback {
  struct Plane {
    gpu::Texture reduced;  // kept until the copy out of it is done
    std::shared_ptr<gpu::hal::Buffer> buffer;
    std::shared_ptr<std::atomic<std::uint8_t>> state;  // 0 waiting, 1 mapped, 2 failed
  };
  std::uint64_t width = 0, height = 0;
  std::vector<Plane> planes;  // the colour, then the K lane
  std::weak_ptr<gpu::GpuContext> context;
  std::uint64_t index = 0;  // the last copy's submission
};

// A read-back handed whole to a thread of its own (the reduction, the copy back and the raster
// made there), coming back by message: on a CPU device the reduction runs on the thread that
// records it.
struct ThreadedReadback {
  std::uint64_t width = 0, height = 0;
  std::unique_ptr<chan::Receiver<std::expected<Reduced, gpu::GpuError>>> answer;
};

// The read-backs of one composite texture: the finished ones, newest first, and those started
// but not yet collected.
class ReadbackCache {
 public:
  static constexpr std::size_t CAPACITY = 3;
  // The entry of that reduced size, when kept (its rasters share tiles with the copy given).
  std::optional<Reduced> find(std::uint64_t width, std::uint64_t height) const;
  // Puts a result in front; the oldest goes when more than three would remain.
  void put(Reduced r);
  // The kept sizes, newest first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes() const;
  void clear() {
    entries_.clear();
    pending.clear();
    threaded.clear();
  }
  std::vector<PendingReadback> pending;
  std::vector<ThreadedReadback> threaded;  // a late answer of one let go is dropped by its sender

 private:
  std::deque<Reduced> entries_;
};

// The answer of an asynchronous read-back: the image, or ask again in a later frame, or none.
enum class ReadbackState : std::uint8_t { Ready, Pending, Nothing };
struct ReadbackAnswer {
  ReadbackState state = ReadbackState::Nothing;
  std::optional<Reduced> image;  // Ready only
};

// The same without waiting for the device: a kept size is ready at once; a reduction of that size
// already on its way is collected once the device has mapped it (pending until then); otherwise
// one is started and the answer is pending. A failed copy answers nothing.
ReadbackAnswer composite_readback(ReadbackCache& cache, const gpu::Texture& colour,
                                  const gpu::Texture* k, std::uint64_t w, std::uint64_t h);

// The reduced image of a composite texture at (about) w x h, with its K lane's texture when the
// document is CMYK: from the cache, or made on the GPU at once and kept. None when the GPU
// fails (logged as "GPU: the composite could not be read back (…)").
std::optional<Reduced> composite_readback_sync(ReadbackCache& cache, const gpu::Texture& colour,
                                               const gpu::Texture* k, std::uint64_t w,
                                               std::uint64_t h);

// The read-backs of the view's two composites, each kept while its texture stays the same.
struct SamplingCaches {
  struct Kept {
    std::weak_ptr<gpu::Texture> texture;
    // The view draws its changes into the same texture: the image's serial tells a changed
    // picture from the one read.
    std::uint64_t serial = 0;
    ReadbackCache cache;
  };
  Kept full, reduced;
};

// Empties the kept read-backs when the view image is another than the one they were read from:
// another texture, or the same texture drawn again (a new serial).
void keep_for(SamplingCaches::Kept& kept, const gpu::composite::ViewImage& v);

// What the view holds of the document's composite: the full-resolution region and the reduced
// composite of the whole image (either may be absent).
struct ViewComposites {
  const gpu::composite::ViewImage* full = nullptr;
  const gpu::composite::ViewImage* reduced = nullptr;
  bool reduced_stale = false;  // the reduced composite lags behind the document
};

// The document's composite at about w x h for the tools that sample it: the full-resolution
// composite when it holds the whole image, else (or when that gives nothing) the reduced one when
// it is current and at least w x h. A CMYK document's comes back as RGB of its working space.
// None while neither is there.
std::optional<Reduced> sampling_source(SamplingCaches& caches, const ViewComposites& view,
                                       std::uint8_t mode, std::uint8_t space, std::uint64_t w,
                                       std::uint64_t h);

// The same without waiting unless `wait`: a size not kept is read on a "readback" thread started
// by `spawn`, and the answer is pending until that thread is done (ask again in a later frame with
// the same size); a read of a texture the view no longer shows is let go. With `wait` the answer
// is never pending: a read on its way is waited for. Without a spawner, or when the thread does
// not start, the read is made here.
ReadbackAnswer sampling_answer(SamplingCaches& caches, const ViewComposites& view,
                               std::uint8_t mode, std::uint8_t space, std::uint64_t w,
                               std::uint64_t h, bool wait, const bgop::Spawner& spawn);

}  // namespace tools

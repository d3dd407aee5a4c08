// The document's composite as a small CPU image for the tools and panels that sample it: the
// composite texture is reduced on the GPU (each output pixel the opacity-weighted mean of the
// source pixels under it) and only the reduced pixels are read back. The last three sizes asked
// for are kept, newest first, so that the same size asked every frame costs nothing. UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "gpu/mod.hpp"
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

// The finished read-backs of one composite texture, newest first.
class ReadbackCache {
 public:
  static constexpr std::size_t CAPACITY = 3;
  // The entry of that reduced size, when kept (its rasters share tiles with the copy given).
  std::optional<Reduced> find(std::uint64_t width, std::uint64_t height) const;
  // Puts a result in front; the oldest goes when more than three would remain.
  void put(Reduced r);
  // The kept sizes, newest first.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes() const;
  void clear() { entries_.clear(); }

 private:
  std::deque<Reduced> entries_;
};

// The reduced image of a composite texture at (about) w x h, with its K lane's texture when the
// document is CMYK: from the cache, or made on the GPU at once and kept. None when the GPU
// fails (logged as "GPU: the composite could not be read back (…)").
std::optional<Reduced> composite_readback_sync(ReadbackCache& cache, const gpu::Texture& colour,
                                               const gpu::Texture* k, std::uint64_t w,
                                               std::uint64_t h);

}  // namespace tools

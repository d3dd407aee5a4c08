// GPU side of the black-and-white frame model: bw/model.hpp's coefficients uploaded as one
// Rgba32Float texture per frame, a small process-wide cache holding the last three models, and
// `bw::frame_model`, through which a develop obtains its frame's model. Used on develop workers
// only, never on the UI thread; the cache lock is taken just to look up or add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bw/model.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace develop {
struct Develop;
}

namespace bw {

// The frame's model on the GPU: shared, immutable once made.
struct BwModel {
  gpu::Texture texture;  // Rgba32Float, one texel per pixel of the reduced frame
  std::uint64_t width = 0, height = 0;
  std::weak_ptr<gpu::GpuContext> context;  // the context the texture lives on

  bool made_on(const gpu::ContextRef& c) const;
};
using ModelRef = std::shared_ptr<const BwModel>;

// Up to three models shared by the whole process, newest first. The lock covers only finding and
// adding entries; fitting a model happens outside it.
class ModelCache {
 public:
  static constexpr std::size_t CAPACITY = 3;
  // The model of that key made on that context, shared; none otherwise.
  ModelRef find(std::uint64_t key, const gpu::ContextRef& context) const;
  // Cuts the list to CAPACITY - 1 entries and puts the new one in front.
  void insert(std::uint64_t key, ModelRef model);
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, ModelRef>> entries_;
};
ModelCache& model_cache();

// Develops a small copy of the frame as far as the black-and-white step and reads it back.
struct ReducedFrame {
  std::uint64_t width = 0, height = 0;
  std::shared_ptr<const std::vector<color::Rgb>> pixels;  // width x height
  std::shared_ptr<const std::vector<float>> filter;       // optional local filter, -100..100
};
// Makes the reduced develop on demand, only on a cache miss.
using ReduceFrame = std::function<std::expected<ReducedFrame, gpu::GpuError>()>;

// Model lookup for one develop. Returns an empty success when the develop has no `bw` block or is
// converting a film scan. Otherwise returns the model cached under `key` for the current GPU
// context, or fits one on the frame `reduce` produces, uploads it and caches it. Any GPU failure is
// returned as the error.
std::expected<ModelRef, gpu::GpuError> frame_model(const develop::Develop& d, std::uint64_t key,
                                                   const ReduceFrame& reduce);

// Uploads a fitted plane as a model texture on `context` (inside the caller's error scopes).
ModelRef upload_model(const gpu::ContextRef& context, const ModelPlane& plane);

}  // namespace bw

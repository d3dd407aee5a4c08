// The black-and-white frame model on the GPU: the fitted coefficients of bw/model.hpp as one
// Rgba32Float texture per frame, the process-wide cache of the three most recent models, and
// `bw::frame_model`, which a develop calls for the frame's model. Runs on develop worker threads
// (never the interface thread); the cache's mutex is held only for a lookup or an insertion.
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

// The process-wide cache of models, most recent first, at most three; its mutex is held only
// for a lookup or an insertion, never while a model is computed.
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

// A reduced develop of the frame up to the black-and-white step, read back.
struct ReducedFrame {
  std::uint64_t width = 0, height = 0;
  std::shared_ptr<const std::vector<color::Rgb>> pixels;  // width x height
  std::shared_ptr<const std::vector<float>> filter;       // optional local filter, -100..100
};
// Makes the reduced develop on demand, only on a cache miss.
using ReduceFrame = std::function<std::expected<ReducedFrame, gpu::GpuError>()>;

// The frame's model for a develop: none (a successful empty result) when the develop has no
// `bw` or converts a film scan; else the cached model of `key` on the current GPU context, or
// one fitted on `reduce`'s frame, uploaded and cached. GPU failures come back as the error.
std::expected<ModelRef, gpu::GpuError> frame_model(const develop::Develop& d, std::uint64_t key,
                                                   const ReduceFrame& reduce);

// Uploads a fitted plane as a model texture on `context` (inside the caller's error scopes).
ModelRef upload_model(const gpu::ContextRef& context, const ModelPlane& plane);

}  // namespace bw

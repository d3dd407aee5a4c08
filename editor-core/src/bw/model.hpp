// The black-and-white frame model: around every pixel of a reduced copy of the frame, a local
// affine map from linear ProPhoto RGB to grey fitted to the full conversion of bw.hpp, kept as one
// Rgba32Float texture that the develop's black-and-white step reads bilinearly at full size.
// Also the model's key and the process-wide cache of the three most recent models.
//
// The fit and the reading are pure and callable from any thread; `frame_model` runs on develop
// worker threads (never the interface thread), its loops on the calling job's pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bw.hpp"
#include "color.hpp"
#include "gpu/mod.hpp"

namespace develop {
struct Develop;
}

namespace bw {

// The model's coefficients per texel: (ar, ag, ab, b), grey ~ ar r + ag g + ab b + b.
using Coefficients = std::array<float, 4>;

// The fitted field on the CPU, row by row.
struct ModelPlane {
  std::size_t width = 0, height = 0;
  std::vector<Coefficients> texels;
};

// Fits the model to `pixels` (width x height linear ProPhoto colours, row by row). `filter` is
// the masks' local filter per pixel; used only when it holds exactly width x height values.
// Non-finite or negative channels count as 0.
ModelPlane fit_model(std::size_t width, std::size_t height, std::span<const color::Rgb> pixels,
                     std::span<const float> filter, const BwParams& params);

// The model at output pixel (x, y) of a part whose origin in the whole W x H frame is (x0, y0):
// the bilinear mix of the four texels around the pixel's place (edge texels hold outside).
Coefficients at(const ModelPlane& model, std::uint64_t x, std::uint64_t y, std::uint64_t x0,
                std::uint64_t y0, std::uint64_t whole_width, std::uint64_t whole_height);

// The grey the model gives a colour, kept within [y/64, 16 y] of its luminance y; a colour of
// luminance 0 (negatives count as 0) is black whatever the model says.
float apply(const Coefficients& m, const color::Rgb& c);

// The frame's model on the GPU: shared, immutable once made.
struct BwModel {
  gpu::Texture texture;  // Rgba32Float, one texel per pixel of the reduced frame
  std::uint64_t width = 0, height = 0;
  std::weak_ptr<gpu::GpuContext> context;  // the context the texture lives on

  bool made_on(const gpu::ContextRef& c) const;
};
using ModelRef = std::shared_ptr<const BwModel>;

// What the model's key is made of, in hashing order.
struct ModelKeyInputs {
  std::uint64_t content_key = 0;  // the decoded raw image's content key
  std::uint64_t width = 0, height = 0;
  std::string develop_text;                   // the develop reduced to what the model reads
  std::string shot_text;                      // the shot description
  std::optional<std::array<float, 3>> scale;  // the decode-time channel scale values
  bool haze = false;                          // a haze model is given
};

// SipHash-1-3 (keys 0) over the inputs: integers and floats in little-endian bytes, texts
// followed by the byte 0xFF; the headroom factor is the smallest scale value clamped to
// 1..1,000,000 (1 without scale values).
std::uint64_t model_key(const ModelKeyInputs& in);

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

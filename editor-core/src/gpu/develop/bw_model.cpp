/*
 * Gets a develop its fitted black-and-white model, from the cache when it can. On a miss,
 * frame_model has the caller reduce the frame, fits a plane to it, uploads that under gpu::guarded
 * and inserts the result. Entries match by key and by context, so models left from a replaced
 * context are passed over until newer ones push them out.
 */
#include "gpu/develop/bw_model.hpp"

#include <fmt/format.h>

#include "develop/mod.hpp"

namespace bw {

// When neither pointer orders before the other they share one owner; this compares the weak
// pointer without locking it.
bool BwModel::made_on(const gpu::ContextRef& c) const {
  return c && !context.owner_before(c) && !c.owner_before(context) && !context.expired();
}

ModelRef ModelCache::find(std::uint64_t key, const gpu::ContextRef& context) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, m] : entries_)
    if (k == key && m && m->made_on(context)) return m;
  return nullptr;
}

void ModelCache::insert(std::uint64_t key, ModelRef model) {
  std::vector<std::pair<std::uint64_t, ModelRef>> dropped;
  {
    std::lock_guard lock(mutex_);
    // With three entries held, one is dropped from the back and two stay, so the new one makes
    // three. An equal key is not replaced: the newer entry stands in front, where find meets it
    // first.
    while (entries_.size() > CAPACITY - 1) {
      dropped.push_back(std::move(entries_.back()));
      entries_.pop_back();
    }
    entries_.insert(entries_.begin(), {key, std::move(model)});
  }
  // The dropped models release their textures here, outside the lock.
}

std::size_t ModelCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ModelCache::clear() {
  // Declared before the lock and so destroyed after it: the textures are released with the mutex
  // free.
  std::vector<std::pair<std::uint64_t, ModelRef>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(entries_);
}

ModelCache& model_cache() {
  static ModelCache cache;
  return cache;
}

ModelRef upload_model(const gpu::ContextRef& context, const ModelPlane& plane) {
  auto model = std::make_shared<BwModel>();
  model->width = plane.width;
  model->height = plane.height;
  model->context = context;
  model->texture =
      gpu::new_texture(*context->device, plane.width, plane.height, gpu::Format::Rgba32Float);
  context->device->write_texture(model->texture.handle(), 0, 0, plane.width, plane.height,
                                 std::as_bytes(std::span(plane.texels)), 16 * plane.width);
  return model;
}

std::expected<ModelRef, gpu::GpuError> frame_model(const develop::Develop& d, std::uint64_t key,
                                                   const ReduceFrame& reduce) {
  if (!d.bw || d.scan) return ModelRef{};
  auto ctx = gpu::context();
  if (!ctx) return std::unexpected(ctx.error());
  if (auto hit = model_cache().find(key, *ctx)) return hit;

  auto frame = reduce();
  if (!frame) return std::unexpected(frame.error());
  if (!frame->pixels || frame->width == 0 || frame->height == 0)
    return std::unexpected(gpu::GpuError::Failed);
  const std::span<const float> filter =
      frame->filter ? std::span<const float>(*frame->filter) : std::span<const float>{};
  // Fitted outside gpu::guarded, so a second attempt repeats just the upload.
  const auto plane =
      fit_model(frame->width, frame->height, *frame->pixels, filter, BwParams::make(*d.bw));
  if (plane.texels.empty()) return std::unexpected(gpu::GpuError::Failed);

  // The upload runs under the error scopes and is tried once more on a lost device.
  auto model = gpu::guarded<ModelRef>(
      [&](const gpu::ContextRef& c) -> std::expected<ModelRef, gpu::GpuError> {
        const std::uint64_t side = c->max_texture_side;
        // A limit of 0 skips the check.
        if (side > 0 && (plane.width > side || plane.height > side))
          return std::unexpected(gpu::GpuError::TooLarge);
        return upload_model(c, plane);
      });
  if (!model) return std::unexpected(model.error());
  model_cache().insert(key, *model);
  return *model;
}

}  // namespace bw

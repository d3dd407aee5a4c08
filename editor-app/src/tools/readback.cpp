#include "tools/readback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cmyk/mod.hpp"
#include "document/mod.hpp"
#include "gpu/composite_readback.hpp"
#include "gpu/gather.hpp"
#include "gpu/params_transfer.hpp"
#include "gpu/transfer.hpp"
#include "hooks.hpp"

namespace tools {

std::pair<std::uint64_t, std::uint64_t> reduced_size(std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t tw, std::uint64_t th) {
  return {std::clamp<std::uint64_t>(w, 1, std::max<std::uint64_t>(tw, 1)),
          std::clamp<std::uint64_t>(h, 1, std::max<std::uint64_t>(th, 1))};
}

std::optional<Reduced> ReadbackCache::find(std::uint64_t width, std::uint64_t height) const {
  for (const Reduced& r : entries_)
    if (r.width == width && r.height == height) return r;
  return std::nullopt;
}

void ReadbackCache::put(Reduced r) {
  std::erase_if(entries_,
                [&](const Reduced& e) { return e.width == r.width && e.height == r.height; });
  while (entries_.size() >= CAPACITY) entries_.pop_back();
  entries_.push_front(std::move(r));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ReadbackCache::sizes() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Reduced& r : entries_) out.emplace_back(r.width, r.height);
  return out;
}

namespace {

// Bytes of one texel of a float RGBA read-back.
constexpr std::uint64_t TEXEL_BYTES = 16;

void log_failure(gpu::GpuError e) {
  hooks::log(fmt::format("GPU: the composite could not be read back ({})", gpu::error_name(e)));
}

// The reduction of `source` into a new w x h texture, recorded and submitted.
gpu::Texture reduce_into(const gpu::ContextRef& c, const gpu::Texture& source, std::uint64_t w,
                         std::uint64_t h) {
  auto out = gpu::new_texture(*c->device, w, h, gpu::Format::Rgba32Float);
  gpu::Batch b(c);
  const gpu::ReducePrm prm{static_cast<float>(source.width) / static_cast<float>(w),
                           static_cast<float>(source.height) / static_cast<float>(h)};
  const std::array bindings = {gpu::read(source), gpu::write(out),
                               gpu::buffer(gpu::params_buffer(*c, prm))};
  gpu::run(b, "reduce", bindings, static_cast<std::uint32_t>((w + 15) / 16),
           static_cast<std::uint32_t>((h + 15) / 16));
  b.submit();
  return out;
}

// One texture reduced to w x h and read back at once as a raster.
std::expected<raster::RgbaRaster, gpu::GpuError> reduce_now(const gpu::ContextRef& c,
                                                            const gpu::Texture& source,
                                                            std::uint64_t w, std::uint64_t h) {
  return gpu::reduce(c, w, h, source);
}

// Starts the reductions of the planes and their copies into read buffers, mapped when done.
std::expected<PendingReadback, gpu::GpuError> start_readback(const gpu::ContextRef& c,
                                                             const gpu::Texture& colour,
                                                             const gpu::Texture* k, std::uint64_t w,
                                                             std::uint64_t h) {
  PendingReadback p;
  p.width = w;
  p.height = h;
  p.context = c;
  const std::uint64_t pitch = gpu::transfer::padded_row(w, TEXEL_BYTES);
  for (const gpu::Texture* source : {&colour, k}) {
    if (!source) continue;
    PendingReadback::Plane plane;
    plane.reduced = reduce_into(c, *source, w, h);
    plane.buffer = c->device->create_buffer(
        pitch * h, gpu::hal::BUFFER_MAP_READ | gpu::hal::BUFFER_COPY_DST, false);
    if (!plane.buffer || !plane.buffer->valid()) return std::unexpected(gpu::GpuError::Failed);
    auto enc = c->device->create_command_encoder();
    enc.copy_texture_to_buffer(plane.reduced.handle(), 0, h, plane.buffer, pitch);
    std::vector<gpu::hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    p.index = c->device->submit(std::move(cbs));
    plane.state = std::make_shared<std::atomic<std::uint8_t>>(0);
    // The callback runs in whichever thread polls or waits on the device next; it only flags.
    c->device->map_read(plane.buffer, 0, pitch * h, [state = plane.state](bool ok) {
      state->store(ok ? 1 : 2, std::memory_order_release);
    });
    p.planes.push_back(std::move(plane));
  }
  return p;
}

// The mapped planes as rasters; none when a mapping is shorter than the image.
std::optional<Reduced> read_mapped(PendingReadback& p) {
  const std::uint64_t pitch = gpu::transfer::padded_row(p.width, TEXEL_BYTES);
  Reduced r{p.width, p.height, {}, std::nullopt};
  for (std::size_t i = 0; i < p.planes.size(); ++i) {
    gpu::hal::Buffer& buffer = *p.planes[i].buffer;
    const auto mapped = buffer.mapped_range(0, pitch * p.height);
    if (mapped.size() < pitch * p.height) {
      buffer.unmap();
      return std::nullopt;
    }
    const gpu::composite::ReadbackView view{0, 0, pitch, mapped};
    auto plane = gpu::composite::raster_from_readback(p.width, p.height, raster::Rgba{}, view);
    buffer.unmap();
    if (i == 0)
      r.image = std::move(plane);
    else
      r.k = std::move(plane);
  }
  return r;
}

// The planes reduced to rw x rh and read back, waiting for the device; any thread.
std::expected<Reduced, gpu::GpuError> read_now(const gpu::Texture& colour, const gpu::Texture* k,
                                               std::uint64_t rw, std::uint64_t rh) {
  return gpu::guarded<Reduced>(
      [&](const gpu::ContextRef& c) -> std::expected<Reduced, gpu::GpuError> {
        Reduced r{rw, rh, {}, std::nullopt};
        auto image = reduce_now(c, colour, rw, rh);
        if (!image) return std::unexpected(image.error());
        r.image = std::move(*image);
        if (k) {
          auto lane = reduce_now(c, *k, rw, rh);
          if (!lane) return std::unexpected(lane.error());
          r.k = std::move(*lane);
        }
        return r;
      });
}

}  // namespace

std::optional<Reduced> composite_readback_sync(ReadbackCache& cache, const gpu::Texture& colour,
                                               const gpu::Texture* k, std::uint64_t w,
                                               std::uint64_t h) {
  const auto [rw, rh] = reduced_size(w, h, colour.width, colour.height);
  if (auto hit = cache.find(rw, rh)) return hit;
  auto made = read_now(colour, k, rw, rh);
  if (!made) {
    log_failure(made.error());
    return std::nullopt;
  }
  cache.put(*made);
  return std::move(*made);
}

ReadbackAnswer composite_readback(ReadbackCache& cache, const gpu::Texture& colour,
                                  const gpu::Texture* k, std::uint64_t w, std::uint64_t h) {
  const auto [rw, rh] = reduced_size(w, h, colour.width, colour.height);
  if (auto hit = cache.find(rw, rh)) return {ReadbackState::Ready, std::move(hit)};
  auto& pending = cache.pending;
  const auto it = std::ranges::find_if(
      pending, [&](const PendingReadback& p) { return p.width == rw && p.height == rh; });
  if (it == pending.end()) {
    auto started = gpu::guarded<PendingReadback>(
        [&](const gpu::ContextRef& c) { return start_readback(c, colour, k, rw, rh); });
    if (!started) {
      log_failure(started.error());
      return {};
    }
    pending.push_back(std::move(*started));
    return {ReadbackState::Pending, std::nullopt};
  }
  const auto ctx = it->context.lock();
  const auto current = gpu::context();
  // A copy on a replaced or lost device will never be mapped.
  if (!ctx || ctx->is_lost() || !current || *current != ctx) {
    pending.erase(it);
    return {};
  }
  const auto any_state = [&](std::uint8_t s) {
    return std::ranges::any_of(it->planes, [s](const PendingReadback::Plane& p) {
      return p.state->load(std::memory_order_acquire) == s;
    });
  };
  // A zero timeout only retires finished work (and runs the maps' callbacks); it never blocks.
  const bool waited_failed =
      any_state(0) && ctx->device->wait(it->index, 0) == gpu::hal::WaitResult::Failed;
  if (waited_failed || any_state(2)) {
    pending.erase(it);
    log_failure(gpu::GpuError::Failed);
    return {};
  }
  if (any_state(0)) return {ReadbackState::Pending, std::nullopt};
  std::optional<Reduced> read = read_mapped(*it);
  pending.erase(it);
  if (!read) {
    auto now = composite_readback_sync(cache, colour, k, rw, rh);
    return {now ? ReadbackState::Ready : ReadbackState::Nothing, std::move(now)};
  }
  cache.put(*read);
  return {ReadbackState::Ready, std::move(read)};
}

namespace {

ReadbackAnswer answer_of(std::optional<Reduced> r) {
  if (!r) return {};
  return {ReadbackState::Ready, std::move(r)};
}

// A read on a thread of its own, asked again: its answer once it has come (waiting for it when
// `wait`), kept in the cache; pending while it is away.
ReadbackAnswer collect_threaded(ReadbackCache& cache, std::vector<ThreadedReadback>::iterator it,
                                bool wait) {
  std::optional<std::expected<Reduced, gpu::GpuError>> got;
  if (wait) {
    got = it->answer->recv();
  } else {
    auto r = it->answer->try_recv();
    if (r.status == chan::Status::Empty) return {ReadbackState::Pending, std::nullopt};
    got = std::move(r.value);
  }
  cache.threaded.erase(it);
  // A thread that ended without answering is a failure like another.
  if (!got || !*got) {
    log_failure(got ? got->error() : gpu::GpuError::Failed);
    return {};
  }
  cache.put(**got);
  return {ReadbackState::Ready, std::move(**got)};
}

}  // namespace

void keep_for(SamplingCaches::Kept& kept, const gpu::composite::ViewImage& v) {
  if (kept.texture.lock() == v.image && kept.serial == v.serial) return;
  kept.cache.clear();
  kept.texture = v.image;
  kept.serial = v.serial;
}

namespace {

// The read-back of one view composite through its cache, which starts over when the texture or
// its image is another one than the cache was filled from: a read of an older picture is never
// collected.
ReadbackAnswer read_view(SamplingCaches::Kept& kept, const gpu::composite::ViewImage& v,
                         std::uint64_t w, std::uint64_t h, bool wait, const bgop::Spawner& spawn) {
  // A view made on an earlier context (the device was lost since) names textures of a device
  // that is gone: nothing is read from it.
  const gpu::ContextRef made_on = v.device.lock();
  if (!made_on || made_on->is_lost() || made_on != gpu::global_slot().peek()) return {};
  keep_for(kept, v);
  ReadbackCache& cache = kept.cache;
  const auto [rw, rh] = reduced_size(w, h, v.image->width, v.image->height);
  if (auto hit = cache.find(rw, rh)) return {ReadbackState::Ready, std::move(hit)};
  const auto it = std::ranges::find_if(
      cache.threaded, [&](const ThreadedReadback& t) { return t.width == rw && t.height == rh; });
  if (it != cache.threaded.end()) return collect_threaded(cache, it, wait);
  const auto here = [&] {
    return answer_of(composite_readback_sync(cache, *v.image, v.k_image.get(), rw, rh));
  };
  if (wait || !spawn) return here();
  using Answer = std::expected<Reduced, gpu::GpuError>;
  auto [tx, rx] = chan::make<Answer>();
  // The thread holds the textures it reads; once the cache has let the read go it sends to
  // nobody.
  struct Trip {
    chan::Sender<Answer> tx;
    std::shared_ptr<gpu::Texture> colour, k;
    std::uint64_t width, height;
  };
  auto trip = std::make_shared<Trip>(Trip{std::move(tx), v.image, v.k_image, rw, rh});
  if (!spawn("readback", [trip] {
        trip->tx.send(read_now(*trip->colour, trip->k.get(), trip->width, trip->height));
        hooks::request_repaint();
      }))
    return here();
  cache.threaded.push_back({rw, rh, std::make_unique<chan::Receiver<Answer>>(std::move(rx))});
  return {ReadbackState::Pending, std::nullopt};
}

}  // namespace

ReadbackAnswer sampling_answer(SamplingCaches& caches, const ViewComposites& view,
                               std::uint8_t mode, std::uint8_t space, std::uint64_t w,
                               std::uint64_t h, bool wait, const bgop::Spawner& spawn) {
  ReadbackAnswer read;
  const auto* full = view.full;
  if (full && full->image && full->x0 == 0 && full->y0 == 0 && full->image->width == full->width &&
      full->image->height == full->height)
    read = read_view(caches.full, *full, w, h, wait, spawn);
  const auto* reduced = view.reduced;
  if (read.state == ReadbackState::Nothing && reduced && reduced->image && !view.reduced_stale &&
      reduced->image->width >= w && reduced->image->height >= h)
    read = read_view(caches.reduced, *reduced, w, h, wait, spawn);
  if (!read.image || mode != document::MODE_CMYK) return read;
  const auto ws = color::space_from_byte(space).value_or(color::WorkingSpace::Srgb);
  read.image->image =
      cmyk::image_to_rgb(read.image->image, read.image->k ? &*read.image->k : nullptr, ws);
  read.image->k.reset();
  return read;
}

std::optional<Reduced> sampling_source(SamplingCaches& caches, const ViewComposites& view,
                                       std::uint8_t mode, std::uint8_t space, std::uint64_t w,
                                       std::uint64_t h) {
  return sampling_answer(caches, view, mode, space, w, h, true, {}).image;
}

}  // namespace tools

#include "tools/readback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "gpu/params_transfer.hpp"
#include "gpu/transfer.hpp"
#include "hooks.hpp"
#include "raster/build.hpp"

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

// One texture reduced to w x h and read back as a raster.
std::expected<raster::RgbaRaster, gpu::GpuError> reduce(const gpu::ContextRef& c,
                                                        const gpu::Texture& source, std::uint64_t w,
                                                        std::uint64_t h) {
  auto out = gpu::new_texture(*c->device, w, h, gpu::Format::Rgba32Float);
  {
    gpu::Batch b(c);
    const gpu::ReducePrm prm{static_cast<float>(source.width) / static_cast<float>(w),
                             static_cast<float>(source.height) / static_cast<float>(h)};
    const std::array bindings = {gpu::read(source), gpu::write(out),
                                 gpu::buffer(gpu::params_buffer(*c, prm))};
    gpu::run(b, "reduce", bindings, static_cast<std::uint32_t>((w + 15) / 16),
             static_cast<std::uint32_t>((h + 15) / 16));
    b.submit();
  }
  auto texels = gpu::transfer::read_back_region(*c, out, 0, h, 0, w);
  if (!texels) return std::unexpected(texels.error());
  const std::vector<raster::Rgba>& px = *texels;
  return raster::build_tiles<raster::Rgba>(
      w, h, raster::Rgba{}, [&](std::uint64_t x, std::uint64_t y) { return px[y * w + x]; });
}

}  // namespace

std::optional<Reduced> composite_readback_sync(ReadbackCache& cache, const gpu::Texture& colour,
                                               const gpu::Texture* k, std::uint64_t w,
                                               std::uint64_t h) {
  const auto [rw, rh] = reduced_size(w, h, colour.width, colour.height);
  if (auto hit = cache.find(rw, rh)) return hit;
  auto made =
      gpu::guarded<Reduced>([&](const gpu::ContextRef& c) -> std::expected<Reduced, gpu::GpuError> {
        Reduced r{rw, rh, {}, std::nullopt};
        auto image = reduce(c, colour, rw, rh);
        if (!image) return std::unexpected(image.error());
        r.image = std::move(*image);
        if (k) {
          auto lane = reduce(c, *k, rw, rh);
          if (!lane) return std::unexpected(lane.error());
          r.k = std::move(*lane);
        }
        return r;
      });
  if (!made) {
    hooks::log(fmt::format("GPU: the composite could not be read back ({})",
                           gpu::error_name(made.error())));
    return std::nullopt;
  }
  cache.put(*made);
  return std::move(*made);
}

}  // namespace tools

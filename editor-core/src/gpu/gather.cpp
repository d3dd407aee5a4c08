/*
 * Samples planes and shrinks images on the GPU and brings the results back to the CPU.
 * gather_plane runs a kernel that fills a storage buffer, copies that into a mappable buffer and
 * waits for the map; reduce renders into a small texture and reads it back. gather_layout and
 * reduce_prm are shared by the GPU and CPU paths, so that both work from the same steps and spans.
 */
#include "gpu/gather.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/params_transfer.hpp"
#include "gpu/transfer.hpp"
#include "raster/build.hpp"

namespace gpu {

namespace {

constexpr std::uint64_t GATHER_GROUP = 256;
constexpr std::uint64_t MOST_GROUPS = 65'535;

}  // namespace

// The step rounds down and the count rounds up, so count is below 400,000: 399,999 pixels give
// step 1 and 399,999 samples, 1,000,000 give step 5 and 200,000. An empty plane gives step 1 and
// count 0.
GatherLayout gather_layout(std::uint64_t n) {
  const std::uint64_t step = std::max<std::uint64_t>(1, n / GATHER_SAMPLES);
  return {step, (n + step - 1) / step};
}

std::expected<std::vector<float>, GpuError> gather_plane(const ContextRef& c,
                                                         const Texture& plane) {
  const auto [step, count] = gather_layout(plane.width * plane.height);
  // Room for one sample even when the plane is empty, so the buffers have a size.
  const std::uint64_t bytes = std::max<std::uint64_t>(count, 1) * 4;
  hal::Device& device = *c->device;
  auto samples = device.create_buffer(bytes, hal::BUFFER_STORAGE | hal::BUFFER_COPY_SRC, false);
  auto staging = device.create_buffer(bytes, hal::BUFFER_MAP_READ | hal::BUFFER_COPY_DST, false);
  if (!samples || !samples->valid() || !staging || !staging->valid())
    return std::unexpected(GpuError::Failed);
  {
    Batch batch(c);
    const GatherPrm prm{static_cast<float>(plane.width), static_cast<float>(step),
                        static_cast<float>(count)};
    const Binding bindings[] = {read(plane), buffer(samples), buffer(params_buffer(*c, prm))};
    // Whole groups of 256 samples, folded into rows when they exceed one dispatch dimension.
    // 399,999 samples need 1,563 groups, which is one row.
    const std::uint64_t groups = (count + GATHER_GROUP - 1) / GATHER_GROUP;
    const std::uint64_t rows = (groups + MOST_GROUPS - 1) / MOST_GROUPS;
    run(batch, "gather_plane", bindings, static_cast<std::uint32_t>(std::min(groups, MOST_GROUPS)),
        static_cast<std::uint32_t>(rows));
    batch.submit();
  }
  auto enc = device.create_command_encoder();
  enc.copy_buffer_to_buffer(samples, 0, staging, 0, bytes);
  std::vector<hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  device.submit(std::move(cbs));
  if (!map_and_wait(*c, staging, 0, bytes)) return std::unexpected(GpuError::Failed);
  const auto mapped = staging->mapped_range(0, bytes);
  if (mapped.size() < count * 4) {
    staging->unmap();
    return std::unexpected(GpuError::Failed);
  }
  std::vector<float> out(count);
  std::memcpy(out.data(), mapped.data(), count * 4);
  staging->unmap();
  return out;
}

std::vector<float> gather_plane_cpu(std::span<const float> plane) {
  const auto [step, count] = gather_layout(plane.size());
  std::vector<float> out;
  out.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) out.push_back(plane[k * step]);
  return out;
}

namespace {

// The spans of one output pixel, divided in double and stored as floats as the kernel reads them.
ReducePrm reduce_prm(std::uint64_t sw, std::uint64_t sh, std::uint64_t w, std::uint64_t h) {
  return {static_cast<float>(static_cast<double>(sw) / static_cast<double>(w)),
          static_cast<float>(static_cast<double>(sh) / static_cast<double>(h))};
}

}  // namespace

std::expected<raster::RgbaRaster, GpuError> reduce(const ContextRef& c, std::uint64_t width,
                                                   std::uint64_t height, const Texture& source) {
  // An empty target is answered without the GPU, since the spans would divide by zero.
  if (width == 0 || height == 0) return raster::new_rgba(width, height, {0, 0, 0, 0});
  const Texture out = new_texture(*c->device, width, height, Format::Rgba32Float);
  {
    Batch batch(c);
    const Binding bindings[] = {
        read(source), write(out),
        buffer(params_buffer(*c, reduce_prm(source.width, source.height, width, height)))};
    run(batch, "reduce", bindings, static_cast<std::uint32_t>((width + 15) / 16),
        static_cast<std::uint32_t>((height + 15) / 16));
    batch.submit();
  }
  auto texels = transfer::read_back_region(*c, out, 0, height, 0, width);
  if (!texels) return std::unexpected(texels.error());
  const std::vector<raster::Rgba>& px = *texels;
  // The read-back texels are row-major and exactly `width` wide, which is what the index relies
  // on.
  return raster::build_tiles<raster::Rgba>(
      width, height, raster::Rgba{},
      [&](std::uint64_t x, std::uint64_t y) { return px[y * width + x]; });
}

std::vector<raster::Rgba> reduce_cpu(std::span<const raster::Rgba> source, std::uint64_t sw,
                                     std::uint64_t sh, std::uint64_t width, std::uint64_t height) {
  // With 3 source columns and 2 output columns the span is 1.5: output 0 covers 0 to 1.5 and takes
  // column 0 with weight 1 and column 1 with weight 0.5.
  const ReducePrm s = reduce_prm(sw, sh, width, height);
  std::vector<raster::Rgba> out(width * height);
  for (std::uint64_t gy = 0; gy < height; ++gy)
    for (std::uint64_t gx = 0; gx < width; ++gx) {
      const float ax = static_cast<float>(gx) * s.span_x, ay = static_cast<float>(gy) * s.span_y;
      // Clamped because rounding in float can push the last pixel's edge past the source, which
      // would index beyond it.
      const float bx = std::min(ax + s.span_x, static_cast<float>(sw)),
                  by = std::min(ay + s.span_y, static_cast<float>(sh));
      float t = 0.0f;
      std::array<float, 3> q{};
      for (auto y = static_cast<std::int64_t>(std::floor(ay));
           y <= static_cast<std::int64_t>(std::ceil(by)) - 1; ++y) {
        const float wy =
            std::min(by, static_cast<float>(y + 1)) - std::max(ay, static_cast<float>(y));
        float rt = 0.0f;
        std::array<float, 3> rq{};
        for (auto x = static_cast<std::int64_t>(std::floor(ax));
             x <= static_cast<std::int64_t>(std::ceil(bx)) - 1; ++x) {
          const float wx =
              std::min(bx, static_cast<float>(x + 1)) - std::max(ax, static_cast<float>(x));
          const raster::Rgba& p =
              source[static_cast<std::size_t>(y) * sw + static_cast<std::size_t>(x)];
          const float a = std::clamp(p[3], 0.0f, 1.0f);
          rt += a * wx;
          for (std::size_t k = 0; k < 3; ++k) rq[k] += p[k] * a * wx;
        }
        t += rt * wy;
        for (std::size_t k = 0; k < 3; ++k) q[k] += rq[k] * wy;
      }
      raster::Rgba& o = out[gy * width + gx];
      // Dividing by the summed alpha undoes the weighting, so transparent pixels don't darken the
      // colour; a fully transparent area gives black rather than a division by zero.
      for (std::size_t k = 0; k < 3; ++k) o[k] = t > 0.0f ? q[k] / t : 0.0f;
      // Alpha is divided by the full pixel area instead, so half-covered output pixels get alpha
      // 0.5.
      o[3] = t / (s.span_x * s.span_y);
    }
  return out;
}

}  // namespace gpu

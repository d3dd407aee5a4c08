#include "gpu/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/params_transfer.hpp"

namespace gpu::histogram {

std::uint32_t sampling_step(std::uint64_t width, std::uint64_t height, bool pressed) {
  if (!pressed) return 4;
  const double samples = static_cast<double>(width) * static_cast<double>(height);
  const auto step = static_cast<std::uint32_t>(std::floor(std::sqrt(samples * 0x1p-19)));
  return step < 5 ? 4 : step;
}

std::expected<Readback, GpuError> start(const Texture& source, std::uint32_t step) {
  step = std::max<std::uint32_t>(step, 1);
  return guarded<Readback>([&](const ContextRef& ctx) -> std::expected<Readback, GpuError> {
    hal::Device& device = *ctx->device;
    const std::vector<std::byte> zeros(BYTES);
    auto bins = device.create_buffer_init(zeros, hal::BUFFER_STORAGE | hal::BUFFER_COPY_SRC);
    auto read = device.staging_buffer(BYTES, false);
    if (!bins || !read) return std::unexpected(GpuError::Failed);
    Batch batch(ctx);
    const Binding bindings[] = {gpu::read(source), gpu::buffer(bins),
                                gpu::buffer(params_buffer(*ctx, HistogramPrm{float(step)}))};
    const auto groups = [step](std::uint64_t side) {
      const std::uint64_t samples = (side + step - 1) / step;
      return static_cast<std::uint32_t>((samples + 15) / 16);
    };
    run(batch, "histogram", bindings, groups(source.width), groups(source.height));
    batch.encoder.copy_buffer_to_buffer(bins, 0, read, 0, BYTES);
    batch.submit();
    auto state = std::make_shared<std::atomic<MapState>>(MapState::Pending);
    device.map_read(read, 0, BYTES,
                    [state](bool ok) { state->store(ok ? MapState::Mapped : MapState::Failed); });
    return Readback{std::move(read), std::move(state), ctx};
  });
}

Collected collect(Readback& r, Bins& out) {
  if (!r.state || !r.buffer) return Collected::Failed;
  if (r.state->load() == MapState::Pending && r.context && r.context->device)
    r.context->device->poll();
  switch (r.state->load()) {
    case MapState::Pending:
      return Collected::Pending;
    case MapState::Failed:
      return Collected::Failed;
    case MapState::Mapped:
      break;
  }
  const auto bytes = r.buffer->mapped_range(0, BYTES);
  if (bytes.size() < BYTES) return Collected::Failed;
  std::memcpy(out.data(), bytes.data(), BYTES);
  r.buffer->unmap();
  return Collected::Done;
}

Bins count(std::span<const std::array<float, 4>> pixels, std::uint64_t width, std::uint64_t height,
           std::uint32_t step) {
  Bins out{};
  step = std::max<std::uint32_t>(step, 1);
  const auto bin = [](float v) {
    return static_cast<std::size_t>(std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
  };
  for (std::uint64_t y = 0; y < (height + step - 1) / step; ++y)
    for (std::uint64_t x = 0; x < (width + step - 1) / step; ++x) {
      const auto& c =
          pixels[std::min(y * step, height - 1) * width + std::min(x * step, width - 1)];
      if (!(c[3] > 0.0f)) continue;
      const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
      ++out[bin(c[0])];
      ++out[256 + bin(c[1])];
      ++out[512 + bin(c[2])];
      ++out[768 + bin(l)];
    }
  return out;
}

}  // namespace gpu::histogram

#include "gpu/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "asserts.hpp"
#include "gpu/host_texels.hpp"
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
    return Readback{std::move(read), std::move(state), ctx, nullptr};
  });
}

namespace {

// A native count waits in slices, so that a lost device ends its wait.
constexpr std::uint64_t HOST_COUNT_WAIT_NS = 2'000'000;

// Whether the device finished everything up to `index`, waiting as long as it works.
bool device_reached(hal::Device& device, std::uint64_t index) {
  for (;;) {
    const hal::WaitResult r = device.wait(index, HOST_COUNT_WAIT_NS);
    if (r == hal::WaitResult::Done) return true;
    if (r == hal::WaitResult::Failed) return false;
  }
}

}  // namespace

std::expected<Readback, GpuError> start(const std::shared_ptr<Texture>& source, std::uint32_t step,
                                        const Spawn& spawn) {
  EDITOR_ASSERT(source != nullptr, "a histogram counts a texture");
  step = std::max<std::uint32_t>(step, 1);
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  const hal::HostTexels texels =
      (*ctx)->native && source->format == Format::Rgba32Float && source->handle()
          ? hal::host_texels(*source->handle())
          : hal::HostTexels{};
  if (!texels || !spawn) return start(*source, step);
  // The view's composite wrote the texture through submissions made before this call, and later
  // ones write a fresh copy while this one is held: the texels are whole once these are done.
  const std::uint64_t written = (*ctx)->device->last_submitted();
  auto state = std::make_shared<std::atomic<MapState>>(MapState::Pending);
  auto counted = std::make_shared<Bins>();
  const bool spawned =
      spawn("histogram", [device = (*ctx)->device, source, texels, written, step, state, counted] {
        if (!device_reached(*device, written)) {
          state->store(MapState::Failed);
          return;
        }
        *counted = count_rows(texels.data, texels.row_pitch, source->width, source->height, step);
        state->store(MapState::Mapped);
      });
  if (!spawned) return start(*source, step);
  return Readback{nullptr, std::move(state), *ctx, std::move(counted)};
}

Collected collect(Readback& r, Bins& out) {
  if (r.counted && r.state) {
    switch (r.state->load()) {
      case MapState::Pending:
        return Collected::Pending;
      case MapState::Failed:
        return Collected::Failed;
      case MapState::Mapped:
        out = *r.counted;
        return Collected::Done;
    }
  }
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
  EDITOR_ASSERT(pixels.size() >= width * height, "a histogram counts a whole image");
  return count_rows(reinterpret_cast<const std::byte*>(pixels.data()), width * sizeof(pixels[0]),
                    width, height, step);
}

Bins count_rows(const std::byte* data, std::uint64_t pitch, std::uint64_t width,
                std::uint64_t height, std::uint32_t step) {
  Bins out{};
  if (width == 0 || height == 0) return out;
  step = std::max<std::uint32_t>(step, 1);
  // The device's clamp takes the number of a NaN and a number, as fmax and fmin do: a NaN
  // channel counts in bin 0 (and never indexes past the bins).
  const auto bin = [](float v) {
    return static_cast<std::size_t>(
        std::floor(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f));
  };
  for (std::uint64_t y = 0; y < (height + step - 1) / step; ++y) {
    const auto* row = reinterpret_cast<const float*>(data + std::min(y * step, height - 1) * pitch);
    for (std::uint64_t x = 0; x < (width + step - 1) / step; ++x) {
      const float* c = row + std::min(x * step, width - 1) * 4;
      if (!(c[3] > 0.0f)) continue;
      const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
      ++out[bin(c[0])];
      ++out[256 + bin(c[1])];
      ++out[512 + bin(c[2])];
      ++out[768 + bin(l)];
    }
  }
  return out;
}

}  // namespace gpu::histogram

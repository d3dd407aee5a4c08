#include "gpu/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "asserts.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/params_transfer.hpp"

namespace gpu::histogram {

std::uint32_t sampling_step(std::uint64_t width, std::uint64_t height, bool pressed) {
  if (!pressed) return 4;
  const double samples = static_cast<double>(width) * static_cast<double>(height);
  const auto step = static_cast<std::uint32_t>(std::floor(std::sqrt(samples * 0x1p-19)));
  return step < 5 ? 4 : step;
}

namespace {

std::uint32_t histogram_groups(std::uint64_t side, std::uint32_t step) {
  const std::uint64_t samples = (side + step - 1) / step;
  return static_cast<std::uint32_t>((samples + 15) / 16);
}

}  // namespace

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
    run(batch, "histogram", bindings, histogram_groups(source.width, step),
        histogram_groups(source.height, step));
    batch.encoder.copy_buffer_to_buffer(bins, 0, read, 0, BYTES);
    batch.submit();
    auto state = std::make_shared<std::atomic<MapState>>(MapState::Pending);
    device.map_read(read, 0, BYTES,
                    [state](bool ok) { state->store(ok ? MapState::Mapped : MapState::Failed); });
    return Readback{std::move(read), std::move(state), ctx, nullptr, nullptr};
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

// The kernel's native twin over the texture's host texels, on the calling thread's pool, into
// zeroed bins; false when it does not take the texture.
bool count_host_texels(native::Twin twin, const hal::HostTexels& texels, const Texture& source,
                       std::uint32_t step, Bins& out) {
  out = {};
  HistogramPrm prm{float(step)};
  native::Arg args[3];
  args[0].kind = native::Arg::Kind::Read;
  args[0].image = {texels.data, texels.row_pitch, static_cast<std::uint32_t>(source.width),
                   static_cast<std::uint32_t>(source.height), source.format};
  args[1].kind = native::Arg::Kind::Buffer;
  args[1].bytes = std::as_writable_bytes(std::span(out));
  args[2].kind = native::Arg::Kind::Buffer;
  args[2].bytes = std::as_writable_bytes(std::span(&prm, 1));
  const native::Dispatch d{
      args, histogram_groups(source.width, step), histogram_groups(source.height, step), {}};
  return twin(d);
}

}  // namespace

namespace {

// Counts the texture's host texels on a spawned thread once the device has done the
// submissions that write them; the kernel counts where there are no host texels (or `takes` is
// false) or nothing can be spawned.
std::expected<Readback, GpuError> count_on_host(
    const std::shared_ptr<Texture>& source, std::uint32_t step, const Spawn& spawn, bool takes,
    std::shared_ptr<Tally> tally,
    std::function<bool(const hal::HostTexels&, const Texture&, Bins&)> count) {
  EDITOR_ASSERT(source != nullptr, "a histogram counts a texture");
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  const hal::HostTexels texels = (*ctx)->native && takes && source->handle()
                                     ? hal::host_texels(*source->handle())
                                     : hal::HostTexels{};
  if (!texels || !spawn) return start(*source, step);
  // The view's composite wrote the texture through submissions made before this call, and later
  // ones write a fresh copy while this one is held: the texels are whole once these are done.
  const std::uint64_t written = (*ctx)->device->last_submitted();
  auto state = std::make_shared<std::atomic<MapState>>(MapState::Pending);
  auto counted = std::make_shared<Bins>();
  const bool spawned = spawn("histogram", [device = (*ctx)->device, source, texels, written, state,
                                           counted, count = std::move(count)] {
    const bool ok = device_reached(*device, written) && count(texels, *source, *counted);
    state->store(ok ? MapState::Mapped : MapState::Failed);
  });
  if (!spawned) return start(*source, step);
  return Readback{nullptr, std::move(state), *ctx, std::move(counted), std::move(tally)};
}

}  // namespace

std::expected<Readback, GpuError> start(const std::shared_ptr<Texture>& source, std::uint32_t step,
                                        const Spawn& spawn, std::optional<Since> since) {
  EDITOR_ASSERT(source != nullptr, "a histogram counts a texture");
  step = std::max<std::uint32_t>(step, 1);
  std::shared_ptr<Tally> tally;
  std::vector<raster::Rect> changed;
  if (since && since->tally && since->tally->width == source->width &&
      since->tally->height == source->height && since->tally->step == step) {
    tally = std::move(since->tally);
    changed = std::move(since->changed);
    // Nothing changed at all: the count is the tally's as it stands.
    if (changed.empty()) changed.push_back({});
  } else {
    tally = std::make_shared<Tally>();
    tally->width = source->width;
    tally->height = source->height;
    tally->step = step;
  }
  return count_on_host(source, step, spawn, true, tally,
                       [step, tally, changed = std::move(changed)](
                           const hal::HostTexels& texels, const Texture& texture, Bins& out) {
                         const native::Image image{texels.data, texels.row_pitch,
                                                   static_cast<std::uint32_t>(texture.width),
                                                   static_cast<std::uint32_t>(texture.height),
                                                   texture.format};
                         native::tally_histogram(image, step, changed, tally->bins, tally->record);
                         out = tally->bins;
                         return true;
                       });
}

std::expected<Readback, GpuError> start(const std::shared_ptr<Texture>& source, std::uint32_t step,
                                        const Spawn& spawn) {
  step = std::max<std::uint32_t>(step, 1);
  const native::Twin twin = native::find("histogram");
  return count_on_host(
      source, step, spawn, twin != nullptr, nullptr,
      [twin, step](const hal::HostTexels& texels, const Texture& texture, Bins& out) {
        return count_host_texels(twin, texels, texture, step, out);
      });
}

Collected collect(Readback& r, Bins& out) {
  if (!r.state || !(r.buffer || r.counted)) return Collected::Failed;
  if (r.buffer && r.state->load() == MapState::Pending && r.context && r.context->device)
    r.context->device->poll();
  switch (r.state->load()) {
    case MapState::Pending:
      return Collected::Pending;
    case MapState::Failed:
      return Collected::Failed;
    case MapState::Mapped:
      break;
  }
  if (r.counted) {
    out = *r.counted;
    return Collected::Done;
  }
  const auto bytes = r.buffer->mapped_range(0, BYTES);
  if (bytes.size() < BYTES) return Collected::Failed;
  std::memcpy(out.data(), bytes.data(), BYTES);
  r.buffer->unmap();
  return Collected::Done;
}

namespace {

// Every `step`-th pixel on each axis, clamped to the last row and column, as the kernel samples.
template <class Fetch>
Bins count_samples(std::uint64_t width, std::uint64_t height, std::uint32_t step, Fetch fetch) {
  Bins out{};
  step = std::max<std::uint32_t>(step, 1);
  // The device's clamp takes the number of a NaN and a number, as fmax and fmin do: a NaN
  // channel counts in bin 0 (where std::clamp would cast a NaN to an index past the bins).
  const auto bin = [](float v) {
    return static_cast<std::size_t>(
        std::floor(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f));
  };
  for (std::uint64_t y = 0; y < (height + step - 1) / step; ++y)
    for (std::uint64_t x = 0; x < (width + step - 1) / step; ++x) {
      const std::array<float, 4> c =
          fetch(std::min(y * step, height - 1) * width + std::min(x * step, width - 1));
      if (!(c[3] > 0.0f)) continue;
      const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
      ++out[bin(c[0])];
      ++out[256 + bin(c[1])];
      ++out[512 + bin(c[2])];
      ++out[768 + bin(l)];
    }
  return out;
}

}  // namespace

Bins count(std::span<const std::array<float, 4>> pixels, std::uint64_t width, std::uint64_t height,
           std::uint32_t step) {
  if (width == 0 || height == 0 || pixels.size() < width * height) return {};
  return count_samples(width, height, step, [&](std::uint64_t i) { return pixels[i]; });
}

Bins count(std::span<const std::uint8_t> rgba, std::uint64_t width, std::uint64_t height,
           std::uint32_t step) {
  if (width == 0 || height == 0 || rgba.size() / 4 < width * height) return {};
  return count_samples(width, height, step, [&](std::uint64_t i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    return std::array{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  });
}

}  // namespace gpu::histogram

#include "gpu/native/mod.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "gpu/host_texels.hpp"
#include "gpu/mod.hpp"
#include "gpu/native/families.hpp"
#include "job.hpp"

namespace gpu::native {

Engine choose(std::string_view setting, bool cpu_device) {
  if (setting == "cpu") return Engine::Native;
  if (setting == "gpu") return Engine::Gpu;
  return cpu_device ? Engine::Native : Engine::Gpu;
}

namespace {

std::string_view setting() {
  static const std::string value = [] {
    const char* v = std::getenv("EDITOR_DEVELOP");
    return std::string(v ? v : "");
  }();
  return value;
}

}  // namespace

Engine engine(bool cpu_device) {
  return choose(setting(), cpu_device);
}

std::string log_line(Engine e, std::string_view asked, bool cpu_device) {
  const bool forced = asked == "cpu" || asked == "gpu";
  std::string why = forced ? fmt::format("EDITOR_DEVELOP={}", asked)
                           : std::string(cpu_device ? "a CPU device" : "a GPU device");
  // The twins work on textures in host memory, which only a CPU device gives them.
  if (asked == "cpu" && e == Engine::Gpu) why += ", which needs a CPU device";
  return fmt::format("Develop engine: {} ({})", e == Engine::Native ? "native" : "GPU", why);
}

std::uint32_t Image::float_channels() const {
  switch (format) {
    case hal::Format::R32Float:
      return 1;
    case hal::Format::Rg32Float:
      return 2;
    case hal::Format::Rgba32Float:
      return 4;
    default:
      return 0;
  }
}

namespace {

// Every family's table once, in a fixed order; a kernel named twice is a fault of the tables.
const std::vector<TwinEntry>& table() {
  static const std::vector<TwinEntry> all = [] {
    std::vector<TwinEntry> v;
    for (const auto family : {finish_twins(), capture_twins(), noise_twins(), detail_twins(),
                              tone_twins(), light_twins(), composite_twins(), film_twins()})
      v.insert(v.end(), family.begin(), family.end());
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t j = i + 1; j < v.size(); ++j)
        EDITOR_ASSERT(v[i].kernel != v[j].kernel, "a kernel has one twin");
    return v;
  }();
  return all;
}

}  // namespace

Twin find(std::string_view kernel) {
  for (const auto& e : table())
    if (e.kernel == kernel) return e.run;
  return nullptr;
}

std::span<const TwinEntry> twins() {
  return table();
}

namespace {
std::atomic<std::uint64_t> g_twin_runs{0};
}

std::uint64_t twin_runs() {
  return g_twin_runs.load(std::memory_order_relaxed);
}

namespace {
thread_local bool t_kernels_on_device = false;
}

void keep_kernels_on_device_on_this_thread() {
  t_kernels_on_device = true;
}

bool twins_run(const Batch& b) {
  return b.context && b.context->native && !t_kernels_on_device;
}

bool run_twin(Batch& b, std::string_view kernel, std::span<const hal::BindingResource> bindings,
              std::uint32_t groups_x, std::uint32_t groups_y, std::span<const std::int32_t> fixed) {
  if (!twins_run(b)) return false;
  const Twin twin = find(kernel);
  return twin && run_native(b, twin, bindings, groups_x, groups_y, fixed);
}

bool run_native(Batch& b, Twin twin, std::span<const hal::BindingResource> bindings,
                std::uint32_t groups_x, std::uint32_t groups_y,
                std::span<const std::int32_t> fixed) {
  if (!twin || !twins_run(b)) return false;
  // A texture written here must hold its own content first, before any binding of it is read.
  for (const auto& res : bindings)
    if (const auto* w = std::get_if<hal::WriteTexture>(&res); w && w->texture)
      hal::settle_texels(*w->texture);
  std::vector<Arg> args(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const auto& res = bindings[i];
    if (const auto* buf = std::get_if<std::shared_ptr<hal::Buffer>>(&res)) {
      if (!*buf) return false;
      auto bytes = (*buf)->host_bytes();
      if (bytes.size() != (*buf)->size()) return false;
      args[i] = Arg{Arg::Kind::Buffer, {}, bytes};
      continue;
    }
    const bool writes = std::holds_alternative<hal::WriteTexture>(res);
    const auto& t =
        writes ? std::get<hal::WriteTexture>(res).texture : std::get<hal::ReadTexture>(res).texture;
    if (!t) return false;
    // One only read may be lent texels.
    const hal::HostTexels texels = writes ? hal::host_texels(*t) : hal::read_texels(*t);
    if (!texels) return false;
    args[i] = Arg{writes ? Arg::Kind::Write : Arg::Kind::Read,
                  Image{texels.data, texels.row_pitch, static_cast<std::uint32_t>(t->width()),
                        static_cast<std::uint32_t>(t->height()), t->format()},
                  {}};
  }
  // What the batch recorded before this dispatch writes what the twin reads: it is submitted
  // now and the device's work waited for, after which its writes are visible to the host. With
  // nothing recorded only the work already submitted that uses the bindings is waited for: fills
  // composite their windows on several threads while the frames queue their copies.
  auto& device = *b.context->device;
  if (b.encoder.recorded()) {
    hal::CommandEncoder done = std::exchange(b.encoder, device.create_command_encoder());
    std::vector<hal::CommandBuffer> cbs;
    cbs.push_back(done.finish());
    device.submit(std::move(cbs));
    if (!hal::host_access(device)) return false;
  } else if (!hal::host_access(device, bindings)) {
    return false;
  }
  // A twin's scratch memory that cannot be had leaves the dispatch to the device, whose own
  // failure is an error value of the develop.
  try {
    if (!twin(Dispatch{args, groups_x, groups_y, fixed})) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  g_twin_runs.fetch_add(1, std::memory_order_relaxed);
  return true;
}

namespace {

struct Shelf {
  std::mutex mutex;
  std::vector<std::pair<float*, std::size_t>> blocks;  // each from new float[], its size
  std::size_t bytes = 0;
  int scopes = 0;
};
Shelf& shelf() {
  static Shelf s;
  return s;
}

}  // namespace

Scratch::Scratch(std::size_t floats) {
  {
    Shelf& s = shelf();
    const std::lock_guard lk(s.mutex);
    // A block large enough and not more than twice the size: a small task does not hold a
    // large block another needs.
    for (std::size_t i = 0; i < s.blocks.size(); ++i) {
      const auto [p, n] = s.blocks[i];
      if (n < floats || n / 2 > floats) continue;
      data_ = p;
      size_ = n;
      s.bytes -= n * sizeof(float);
      s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (!data_) {
    data_ = new float[floats];
    size_ = floats;
  }
}

Scratch::~Scratch() {
  // While a develop runs the block goes on the shelf, and the oldest leave it: blocks of another
  // stage's or another band width's size would otherwise fill it for good.
  std::vector<std::pair<float*, std::size_t>> gone;
  {
    Shelf& s = shelf();
    const std::lock_guard lk(s.mutex);
    if (s.scopes == 0) {
      gone.emplace_back(data_, size_);
    } else {
      s.blocks.emplace_back(data_, size_);
      s.bytes += size_ * sizeof(float);
    }
    std::size_t n = 0;
    while (s.blocks.size() - n > SCRATCH_BLOCKS || s.bytes > SCRATCH_BYTES) {
      gone.push_back(s.blocks[n]);
      s.bytes -= s.blocks[n].second * sizeof(float);
      ++n;
    }
    s.blocks.erase(s.blocks.begin(), s.blocks.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (const auto& [p, n] : gone) delete[] p;
}

float* Scratch::take(std::size_t n) {
  EDITOR_ASSERT(used_ + n <= size_, "a task takes no more scratch than it asked for");
  float* p = data_ + used_;
  used_ += n;
  return p;
}

ScratchScope::ScratchScope() {
  Shelf& s = shelf();
  const std::lock_guard lk(s.mutex);
  ++s.scopes;
}

ScratchScope::~ScratchScope() {
  {
    Shelf& s = shelf();
    const std::lock_guard lk(s.mutex);
    if (--s.scopes > 0) return;
  }
  release_scratch();
}

void release_scratch() {
  std::vector<std::pair<float*, std::size_t>> blocks;
  {
    Shelf& s = shelf();
    const std::lock_guard lk(s.mutex);
    blocks.swap(s.blocks);
    s.bytes = 0;
  }
  for (const auto& [p, n] : blocks) delete[] p;
}

void strips(std::uint32_t h, void (*f)(void*, std::uint32_t, std::uint32_t), void* context) {
  const auto threads = static_cast<std::uint32_t>(std::max(1, job::pool_concurrency()));
  const std::uint32_t strip = std::max(STRIP_LEAST, (h + threads - 1) / threads);
  job::parallel_for((h + strip - 1) / strip, [&](std::size_t s) {
    const auto y0 = static_cast<std::uint32_t>(s) * strip;
    f(context, y0, std::min(h, y0 + strip));
  });
}

void rows(std::uint32_t n, std::uint32_t row_cost, void (*f)(void*, std::uint32_t, std::uint32_t),
          void* context) {
  // About 64k texels a task: enough to pay for a task, small enough to spread a band's rows.
  const std::size_t grain = std::max<std::size_t>(1, 65536 / std::max<std::uint32_t>(row_cost, 1));
  // A twin always writes its whole output, cancelled or not, as a kernel does: steps keep their
  // results by key for later develops, and the driver polls the cancel between steps and bands.
  job::parallel_ranges(n, grain, [&](std::size_t begin, std::size_t end) {
    f(context, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end));
  });
}

}  // namespace gpu::native

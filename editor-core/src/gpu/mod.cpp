#include "gpu/mod.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "gpu/host_texels.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/prewarm.hpp"
#include "gpu/reserve.hpp"
#include "hooks.hpp"

namespace gpu {

// [SECTION] errors, log and hooks

std::string_view error_name(GpuError e) {
  switch (e) {
    case GpuError::Unavailable:
      return "Unavailable";
    case GpuError::TooLarge:
      return "TooLarge";
    case GpuError::Failed:
      return "Failed";
    case GpuError::Cancelled:
      return "Cancelled";
  }
  return "Failed";
}

bool profile_enabled() {
  static const bool on = std::getenv("EDITOR_GPU_PROFILE") != nullptr;
  return on;
}

// [SECTION] texture records

Texture::Texture(std::shared_ptr<hal::Texture> t, std::uint64_t w, std::uint64_t h, Format f)
    : width(w), height(h), format(f), texture_(std::move(t)) {
  TEXTURE_BYTES.fetch_add(bytes());
  TEXTURE_BYTES_MADE.fetch_add(bytes());
  TEXTURES_MADE.fetch_add(1);
}

Texture::Texture(Texture&& o) noexcept
    : width(o.width), height(o.height), format(o.format), texture_(std::move(o.texture_)) {}

Texture& Texture::operator=(Texture&& o) noexcept {
  if (this != &o) {
    release();
    width = o.width;
    height = o.height;
    format = o.format;
    texture_ = std::move(o.texture_);
  }
  return *this;
}

Texture::~Texture() {
  release();
}

void Texture::release() {
  if (texture_) {
    TEXTURE_BYTES.fetch_sub(bytes());
    texture_.reset();
  }
}

Binding read(const Texture& t) {
  return hal::ReadTexture{t.handle()};
}
Binding write(const Texture& t) {
  return hal::WriteTexture{t.handle()};
}
Binding buffer(std::shared_ptr<hal::Buffer> b) {
  return b;
}

Texture new_texture(hal::Device& device, std::uint64_t width, std::uint64_t height, Format format) {
  return Texture(device.create_texture(width, height, format), width, height, format);
}

// [SECTION] the context

std::size_t ParamsKeyHash::operator()(const std::vector<std::uint32_t>& k) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(k.data()), k.size() * sizeof(std::uint32_t)));
}

std::shared_ptr<GpuContext> GpuContext::make(std::shared_ptr<hal::Device> device,
                                             const hal::AdapterInfo& info, bool shared) {
  auto c = std::shared_ptr<GpuContext>(new GpuContext());
  c->lost = std::make_shared<std::atomic<bool>>(false);
  if (device) {
    c->max_texture_side = device->limits().max_texture_dimension_2d;
    c->unorm16 = device->unorm16();
    c->half_float = device->half_float();
    // The callbacks hold the flag, never the context: the device must not keep its context.
    device->set_lost_callback([flag = c->lost](hal::LostReason r, const std::string& message) {
      flag->store(true);
      hooks::log(fmt::format("GPU: device lost ({}): {}", hal::lost_reason_name(r), message));
    });
    device->set_uncaptured_error_handler(
        [](const hal::Error& e) { hooks::log(fmt::format("GPU: {}", e.message)); });
  }
  c->device = std::move(device);
  c->name = fmt::format("{} ({})", info.name, hal::backend_name(info.backend));
  c->backend = info.backend;
  c->shared = shared;
  c->host_memory = info.device_type == hal::DeviceType::Cpu;
  // Twins work on host texels, which only a device whose memory is the host's gives them.
  c->native = native::engine(c->host_memory) == native::Engine::Native && c->host_memory;
  if (info.backend == hal::Backend::Gl) c->gl_lock = std::make_unique<std::mutex>();
  return c;
}

GpuContext::~GpuContext() = default;

namespace {

// The first texture of that size and format (with its texels in host memory, when asked) taken
// out of the list, its place filled by the last.
std::optional<Texture> take_matching(std::vector<Texture>& list, std::uint64_t width,
                                     std::uint64_t height, Format format, bool host = false) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Texture& t = list[i];
    if (t.width == width && t.height == height && t.format == format &&
        (!host || (t.handle() && hal::host_texels(*t.handle())))) {
      Texture t = std::move(list[i]);
      if (i + 1 != list.size()) list[i] = std::move(list.back());
      list.pop_back();
      return t;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Texture> GpuContext::take_texture(std::uint64_t width, std::uint64_t height,
                                                Format format) {
  std::lock_guard lk(pool_mutex);
  return take_matching(pool, width, height, format);
}

std::optional<Texture> GpuContext::take_host_texture(std::uint64_t width, std::uint64_t height,
                                                     Format format) {
  std::lock_guard lk(pool_mutex);
  return take_matching(pool, width, height, format, true);
}

void GpuContext::return_textures(std::vector<Texture> records) {
  // A pooled texture's content is unspecified: lent texels are let go, not copied.
  for (auto& r : records)
    if (r.handle()) hal::drop_lent_texels(*r.handle());
  std::vector<Texture> dropped;  // destroyed after the lock is released
  // Read before the pool's lock: the two locks are never held together.
  const std::uint64_t budget = pool_budget.load() + develop_reserve(*this);
  {
    std::lock_guard lk(pool_mutex);
    std::vector<Texture> next;
    next.reserve(records.size() + pool.size());
    for (auto& r : records) next.push_back(std::move(r));
    for (auto& r : pool) next.push_back(std::move(r));
    pool.clear();
    std::uint64_t total = 0;
    for (auto& r : next) {
      if (total + r.bytes() <= budget) {
        total += r.bytes();
        pool.push_back(std::move(r));
      } else {
        dropped.push_back(std::move(r));
      }
    }
  }
}

const std::pair<Texture, Texture>& GpuContext::placeholders() {
  std::call_once(placeholders_once_, [&] {
    placeholders_ = {new_texture(*device, 1, 1, Format::R32Float),
                     new_texture(*device, 1, 1, Format::R32Float)};
  });
  return placeholders_;
}

namespace {
constexpr std::uint64_t TWO_MS = 2'000'000;

// Waits for a submission index in steps of 2 ms; false when the device fails or is lost.
bool wait_index(hal::Device& d, std::uint64_t index) {
  for (;;) {
    const auto r = d.wait(index, TWO_MS);
    if (r == hal::WaitResult::Done) return true;
    if (r == hal::WaitResult::Failed) return false;
  }
}
}  // namespace

void GpuContext::wait_idle() {
  if (!device) return;
  // No OpenGL backend exists in this program, so the queue is always waited on by index.
  const std::uint64_t index = device->submit({});
  wait_index(*device, index);
}

bool suitable(const Candidate& c) {
  if (!c.compute) return false;
  if (c.limits.max_compute_workgroup_storage_size < 24'576) return false;
  if (c.limits.max_compute_invocations_per_workgroup < 256) return false;
  if (c.limits.max_compute_workgroup_size_x < 256) return false;
  if (c.limits.max_compute_workgroup_size_y < 16) return false;
  for (Format f : {Format::Rgba32Float, Format::Rg32Float, Format::R32Float, Format::Rgba8Unorm})
    if (!c.storage || !c.storage(f)) return false;
  return true;
}

ContextRef open_device(const Candidate& c) {
  const auto backend = hal::backend_name(c.info.backend);
  if (!suitable(c)) {
    hooks::log(
        fmt::format("GPU: {} ({}) can't run the kernels (compute shaders, float storage textures, "
                    "group size or memory)",
                    c.info.name, backend));
    return nullptr;
  }
  auto device = c.request_device ? c.request_device(c.unorm16)
                                 : std::expected<std::shared_ptr<hal::Device>, std::string>(
                                       std::unexpected(std::string("no device request")));
  if (!device) {
    hooks::log(fmt::format("GPU: no device on {} ({}) ({})", c.info.name, backend, device.error()));
    return nullptr;
  }
  return GpuContext::make(std::move(*device), c.info, false);
}

namespace {

// Which engine the develop runs on, said once a process (a context made again after a lost
// device runs on the same).
void log_engine_once(const GpuContext& c) {
  static std::once_flag once;
  std::call_once(once, [&] {
    const char* asked = std::getenv("EDITOR_DEVELOP");
    hooks::log(native::log_line(c.native ? native::Engine::Native : native::Engine::Gpu,
                                asked ? asked : "", c.host_memory));
  });
}

class VulkanPlatform final : public Platform {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void new_instance() override {
    auto inst = hal::Instance::create();
    if (inst) {
      instance_ = std::move(*inst);
      error_.clear();
    } else {
      instance_.reset();
      error_ = inst.error();
    }
  }
  std::expected<Candidate, std::string> request_adapter(bool allow_fallback) override {
    if (!instance_) return std::unexpected(error_);
    auto a = instance_->request_adapter(hal::PowerPreference::HighPerformance, allow_fallback);
    if (!a) return std::unexpected(a.error());
    return candidate(*a);
  }
  std::vector<Candidate> enumerate_adapters() override {
    std::vector<Candidate> out;
    if (!instance_) return out;
    for (const auto& a : instance_->enumerate_adapters()) out.push_back(candidate(a));
    return out;
  }

 private:
  Candidate candidate(const hal::Adapter& a) const {
    Candidate c;
    c.info = a.info();
    c.limits = a.limits();
    c.compute = a.compute();
    c.unorm16 = a.unorm16();
    c.storage = [a](Format f) { return a.storage_format(f); };
    c.request_device = [inst = *instance_, a](bool unorm16) {
      return inst.request_device(a, "editor", unorm16);
    };
    return c;
  }
  std::optional<hal::Instance> instance_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Platform> vulkan_platform() {
  return std::make_unique<VulkanPlatform>();
}

ContextSlot::ContextSlot(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

std::expected<ContextRef, GpuError> ContextSlot::get() {
  std::lock_guard lk(mutex_);
  if (current_ && !current_->is_lost()) return current_;
  if (failed_at_) {
    const auto now = platform_->now();
    if (now < *failed_at_ ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *failed_at_).count() <= 29)
      return std::unexpected(GpuError::Unavailable);
  }
  platform_->new_instance();
  std::optional<hal::AdapterInfo> tried;
  ContextRef made;
  auto offered = platform_->request_adapter(false);
  if (!offered) offered = platform_->request_adapter(true);
  if (!offered) hooks::log(fmt::format("GPU: no adapter ({})", offered.error()));
  if (offered) {
    tried = offered->info;
    made = open_device(*offered);
  }
  if (!made) {
    auto all = platform_->enumerate_adapters();
    if (tried) std::erase_if(all, [&](const Candidate& c) { return c.info == *tried; });
    std::stable_partition(all.begin(), all.end(), [](const Candidate& c) {
      return c.info.device_type != hal::DeviceType::Cpu;
    });
    for (const auto& c : all) {
      made = open_device(c);
      if (made) break;
    }
  }
  if (!made) {
    failed_at_ = platform_->now();
    return std::unexpected(GpuError::Unavailable);
  }
  log_engine_once(*made);
  hooks::log(fmt::format("GPU: {} (textures up to {} px)", made->name, made->max_texture_side));
  current_ = made;
  failed_at_.reset();
  return made;
}

void ContextSlot::install(ContextRef c) {
  std::lock_guard lk(mutex_);
  current_ = std::move(c);
  failed_at_.reset();
}

ContextRef ContextSlot::peek() {
  std::lock_guard lk(mutex_);
  return current_;
}

// Never destroyed: the detached start-up thread and late users at exit must not find it gone,
// and the driver may be unloaded before static destructors run.
ContextSlot& global_slot() {
  static ContextSlot& slot = *new ContextSlot(vulkan_platform());
  return slot;
}

std::expected<ContextRef, GpuError> context() {
  return global_slot().get();
}

bool share_renderer_device(std::shared_ptr<hal::Device> device, const Candidate& adapter) {
  if (!device || adapter.info.backend == hal::Backend::Gl || !suitable(adapter)) return false;
  auto c = GpuContext::make(std::move(device), adapter.info, true);
  log_engine_once(*c);
  hooks::log(fmt::format("GPU: {} (textures up to {} px, shared with the interface)", c->name,
                         c->max_texture_side));
  global_slot().install(std::move(c));
  return true;
}

namespace {
thread_local bool t_holds_gl = false;
}

GlGuard::GlGuard(const GpuContext& c) {
  if (c.gl_lock && !t_holds_gl) {
    c.gl_lock->lock();
    lock_ = c.gl_lock.get();
    t_holds_gl = true;
  }
}

GlGuard::~GlGuard() {
  if (lock_) {
    t_holds_gl = false;
    lock_->unlock();
  }
}

void push_scopes(const GpuContext& c) {
  if (!c.device) return;
  c.device->push_error_scope(hal::ErrorFilter::Validation);
  c.device->push_error_scope(hal::ErrorFilter::OutOfMemory);
  c.device->push_error_scope(hal::ErrorFilter::Internal);
}

bool pop_scopes(const GpuContext& c) {
  if (!c.device) return false;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (auto e = c.device->pop_error_scope()) {
      hooks::log(fmt::format("GPU: {}", e->message));
      any = true;
    }
  }
  return any;
}

void wait_and_report() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ctx = context();
    if (!ctx) return;
    {
      GlGuard gl(**ctx);
      push_scopes(**ctx);
      (*ctx)->wait_idle();
      pop_scopes(**ctx);
    }
    if (!(*ctx)->is_lost()) return;
  }
}

bool fits(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return false;
  auto ctx = context();
  if (!ctx) return false;
  return width <= (*ctx)->max_texture_side && height <= (*ctx)->max_texture_side;
}

bool wakes_interface() {
  if (!hooks::repaint_hook_set()) return false;
  auto c = global_slot().peek();
  return c && c->backend != hal::Backend::Gl;
}

std::pair<std::uint64_t, std::uint64_t> memory_in_use() {
  const std::uint64_t live = TEXTURE_BYTES.load();
  auto c = global_slot().peek();
  if (!c) return {live, 0};
  std::lock_guard lk(c->pool_mutex);
  std::uint64_t pooled = 0;
  for (const auto& t : c->pool) pooled += t.bytes();
  return {live, pooled};
}

// [SECTION] kernels and pipelines

std::pair<Pipeline, bool> compile(GpuContext& c, std::string_view label, const std::string& source,
                                  std::span<const std::int32_t> fixed) {
  c.device->push_error_scope(hal::ErrorFilter::Validation);
  auto p = c.device->create_compute_pipeline(label, source, fixed);
  auto error = c.device->pop_error_scope();
  Pipeline pair{p, p->layout()};
  if (error || !p->valid()) {
    hooks::log(fmt::format("GPU: kernel {} doesn't compile: {}", label,
                           error ? error->message : "no pipeline"));
    return {pair, false};
  }
  return {pair, true};
}

namespace {
// Set on the "gpu" thread: its compiles are expected, the ones elsewhere are logged.
thread_local bool t_background_compile = false;

// The kernels that put a plain RGB document on the screen: the compositor's passes and the
// screen's. They are compiled at start-up, so that the first frames of an opened document do
// not compile them on the interface thread.
constexpr std::string_view SCREEN_FIRST[] = {"cmp_clear", "cmp_over", "present",
                                             "view_warp", "reduce",   "histogram"};
// The compositor's passes for what a plain RGB layer stack lacks. "cmp_layers" runs only in
// forms fixed to its layers, made when a whole-document composite first needs them; it is here
// because it is a layer pass, and its generic form costs a compile only when the others do.
constexpr std::string_view LAYER_PASSES[] = {"cmp_adjust", "cmp_clip",  "cmp_scan",  "cmp_to_rgb",
                                             "cmp_cmyk",   "cmp_klane", "cmp_layers"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view k) {
  return std::find(std::begin(list), std::end(list), k) != std::end(list);
}

KernelGroup group_of_kernel(std::string_view k) {
  if (listed(SCREEN_FIRST, k)) return KernelGroup::Screen;
  if (listed(LAYER_PASSES, k)) return KernelGroup::Layers;
  if (k.starts_with("film_")) return KernelGroup::Film;
  return KernelGroup::Develop;
}

// The order of the "gpu" thread's queue: groups that frames wait for come first.
int queue_rank(KernelGroup g) {
  switch (g) {
    case KernelGroup::Screen:
      return 0;
    case KernelGroup::Layers:
      return 1;
    case KernelGroup::Film:
      return 2;
    case KernelGroup::Develop:
      break;
  }
  return 3;
}
}  // namespace

std::vector<std::string_view> kernels_of(KernelGroup g) {
  std::vector<std::string_view> out;
  if (g == KernelGroup::Screen) out.assign(std::begin(SCREEN_FIRST), std::end(SCREEN_FIRST));
  for (auto k : KERNELS)
    if (group_of_kernel(k) == g && g != KernelGroup::Screen) out.push_back(k);
  return out;
}

Pipeline pipeline(GpuContext& c, std::string_view kernel) {
  auto at = std::find(KERNELS.begin(), KERNELS.end(), kernel);
  if (at == KERNELS.end()) {
    (void)kernels::assemble(kernel);  // stops the program for unknown names
    return {};
  }
  {
    std::unique_lock lk(c.pipelines_mutex);
    for (;;) {
      if (auto it = c.pipelines.find(kernel); it != c.pipelines.end()) return it->second;
      // Another thread is compiling it already: its pipeline serves both, and waiting for it
      // costs less than compiling it a second time.
      if (std::find(c.compiling.begin(), c.compiling.end(), kernel) == c.compiling.end()) break;
      c.pipeline_made.wait(lk);
    }
    c.compiling.push_back(*at);
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string source = kernels::assemble(kernel);
  auto [pair, ok] = compile(c, *at, source);
  if (!t_background_compile) {
    // A compile outside the "gpu" thread costs its caller time, a frame or more on a busy
    // machine; naming the kernel shows which one should be compiled ahead of its use.
    char thread[16] = "?";
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    hooks::log(fmt::format("GPU: kernel {} compiled on first use on thread \"{}\" in {} ms", kernel,
                           thread, ms));
  }
  {
    std::lock_guard lk(c.pipelines_mutex);
    std::erase(c.compiling, *at);
    if (ok) c.pipelines[*at] = pair;
  }
  c.pipeline_made.notify_all();
  return pair;
}

Pipeline pipeline(GpuContext& c, std::string_view kernel, std::span<const std::int32_t> fixed) {
  if (fixed.empty()) return pipeline(c, kernel);
  auto at = std::find(KERNELS.begin(), KERNELS.end(), kernel);
  if (at == KERNELS.end()) return pipeline(c, kernel);
  std::pair<std::string_view, std::vector<std::int32_t>> key{*at, {fixed.begin(), fixed.end()}};
  {
    std::lock_guard lk(c.pipelines_mutex);
    if (auto it = c.fixed_pipelines.find(key); it != c.fixed_pipelines.end()) return it->second;
  }
  auto [pair, ok] = compile(c, *at, kernels::assemble(kernel), fixed);
  if (!ok) return pair;
  std::lock_guard lk(c.pipelines_mutex);
  c.fixed_pipelines.emplace(std::move(key), pair);
  return pair;
}

namespace {

constexpr std::size_t GROUPS = 4;

// The "gpu" thread's work: kernels asked for and not compiled yet, by `queue_rank`. The
// thread runs while there is work and ends when the queue is empty, after letting go of the
// shader compiler; the next request starts another.
struct BackgroundCompiles {
  std::mutex mutex;
  std::deque<std::string_view> queue;
  std::array<bool, GROUPS> asked{};
  std::array<std::size_t, GROUPS> left{};  // queued or compiling, by group
  std::thread thread;
  bool running = false;
  bool stopped = false;  // set at exit: no new work is taken
  std::atomic<std::uint64_t> batches{0};
};

BackgroundCompiles& background() {
  // Never destroyed: the thread may still read it while the process exits.
  static BackgroundCompiles& b = *new BackgroundCompiles();
  return b;
}

std::size_t index_of(KernelGroup g) {
  return static_cast<std::size_t>(g);
}

// The caller holds the mutex.
void drop_queue(BackgroundCompiles& b) {
  b.queue.clear();
  b.left.fill(0);
}

void compile_queued() {
  BackgroundCompiles& b = background();
  t_background_compile = true;
  for (;;) {
    std::string_view kernel;
    {
      std::lock_guard lk(b.mutex);
      // Nothing queued is compiled after a stop; no frame may wait for it either.
      if (b.stopped) drop_queue(b);
      if (!b.queue.empty()) {
        kernel = b.queue.front();
        b.queue.pop_front();
      }
    }
    if (kernel.empty()) {
      // The batch is over: the compiler's pools go now, not at the next batch's end. The
      // pipelines it built are kept on disk for the next start.
      if (const ContextRef ctx = global_slot().peek(); ctx && ctx->device) {
        GlGuard gl(*ctx);
        ctx->device->save_pipeline_cache();
      }
      hal::release_shader_compiler();
      std::lock_guard lk(b.mutex);
      if (b.queue.empty() || b.stopped) {
        drop_queue(b);
        b.running = false;
        b.batches.fetch_add(1);
        break;
      }
      continue;
    }
    // Only the start-up batch makes the context. A later group compiles for the context that
    // exists, or not at all (its kernels then compile on first use): making one here would start
    // the driver's code generator, whose statics are built after the exit handler and destroyed
    // before it, under a thread that the handler then waits for.
    const ContextRef ctx = group_of_kernel(kernel) == KernelGroup::Screen
                               ? context().value_or(nullptr)
                               : global_slot().peek();
    if (ctx) {
      GlGuard gl(*ctx);
      pipeline(*ctx, kernel);
    }
    bool group_done = false;
    {
      std::lock_guard lk(b.mutex);
      // A stop while this one compiled has already counted it out.
      std::size_t& left = b.left[index_of(group_of_kernel(kernel))];
      if (left > 0) group_done = --left == 0;
    }
    // A frame may be waiting for the group: an idle window draws none unless asked.
    if (group_done) hooks::request_repaint();
  }
  t_background_compile = false;
  // An idle window draws no frames, and its host trims the compile's freed memory on the
  // first frame that sees the batch end.
  hooks::request_repaint();
}

}  // namespace

void compile_in_background(KernelGroup g) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Statics built after the exit handler is registered are destroyed before it runs, that is
    // while the thread may still be compiling. Building the kernel texts' tables here, first,
    // keeps them alive until the thread has been joined.
    (void)kernels::assemble(KERNELS.front());
    std::atexit(stop_prewarm_thread);
  });
  BackgroundCompiles& b = background();
  std::lock_guard lk(b.mutex);
  if (b.stopped || b.asked[index_of(g)]) return;
  b.asked[index_of(g)] = true;
  std::vector<std::string_view> kernels = kernels_of(g);
  if (auto ctx = global_slot().peek()) {
    std::lock_guard plk(ctx->pipelines_mutex);
    std::erase_if(kernels, [&](std::string_view k) { return ctx->pipelines.contains(k); });
  }
  if (kernels.empty()) return;
  b.left[index_of(g)] += kernels.size();
  // After the queued kernels of groups ranked as high, before the others.
  const auto at = std::find_if(b.queue.begin(), b.queue.end(), [&](std::string_view k) {
    return queue_rank(group_of_kernel(k)) > queue_rank(g);
  });
  b.queue.insert(at, kernels.begin(), kernels.end());
  if (b.running) return;
  // The previous batch's thread has ended its work; it is joined before the next starts.
  if (b.thread.joinable()) b.thread.join();
  b.running = true;
  b.thread = std::thread([] {
    pthread_setname_np(pthread_self(), "gpu");
    compile_queued();
  });
}

bool kernels_pending(KernelGroup g) {
  BackgroundCompiles& b = background();
  std::lock_guard lk(b.mutex);
  return b.left[index_of(g)] > 0;
}

std::vector<std::string_view> prewarm_order() {
  return kernels_of(KernelGroup::Screen);
}

std::uint64_t compile_batches_finished() {
  return background().batches.load();
}

bool screen_kernels_pending() {
  return kernels_pending(KernelGroup::Screen);
}

void prewarm() {
  auto ctx = context();
  if (!ctx) return;
  const bool was = std::exchange(t_background_compile, true);
  for (auto k : prewarm_order()) {
    GlGuard gl(**ctx);
    pipeline(**ctx, k);
  }
  t_background_compile = was;
}

void start_prewarm_thread() {
  compile_in_background(KernelGroup::Screen);
}

void stop_prewarm_thread() {
  BackgroundCompiles& b = background();
  std::thread ending;
  {
    std::lock_guard lk(b.mutex);
    b.stopped = true;
    ending = std::move(b.thread);
  }
  if (ending.joinable()) ending.join();
}

void finish_before_exit() {
  stop_prewarm_thread();
  if (const ContextRef c = global_slot().peek()) {
    GlGuard gl(*c);
    c->wait_idle();
  }
}

// [SECTION] batches

Batch::Batch(ContextRef c) : context(std::move(c)) {
  if (context && context->device) encoder = context->device->create_command_encoder();
}

std::string slice_names(std::span<const std::string_view> names) {
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  for (auto n : names) {
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == n; });
    if (it == counts.end())
      counts.emplace_back(n, 1);
    else
      ++it->second;
  }
  std::string out;
  for (const auto& [n, k] : counts) {
    if (!out.empty()) out += ", ";
    out += k == 1 ? std::string(n) : fmt::format("{} \u00d7{}", n, k);
  }
  return out;
}

void Batch::flush() {
  if (sliced == 0) return;
  invocations = 0;
  hal::CommandEncoder old = std::exchange(encoder, context->device->create_command_encoder());
  std::vector<hal::CommandBuffer> cbs;
  cbs.push_back(old.finish());
  const std::uint64_t index = context->device->submit(std::move(cbs));
  const auto t_submit = std::chrono::steady_clock::now();
  const bool was_pending = pending.has_value();
  const auto waited_for = pending;
  pending = index;
  if (was_pending) {
    wait_index(*context->device, *waited_for);
    if (profile_enabled()) {
      const auto end = std::chrono::steady_clock::now();
      auto start = end;
      if (previous_submitted)
        start = before_done ? std::max(*previous_submitted, *before_done) : *previous_submitted;
      using ms = std::chrono::duration<double, std::milli>;
      if (ms(end - t_submit).count() >= 1.0 && ms(end - start).count() >= 30.0)
        hooks::log(fmt::format("gpu: a slice held the device {:.0f} ms: {}",
                               ms(end - start).count(), slice_names(previous_names)));
      before_done = end;
    }
  }
  previous_names = std::move(names);
  names.clear();
  if (profile_enabled()) previous_submitted = t_submit;
}

std::uint64_t Batch::submit() {
  hal::CommandEncoder old = std::exchange(encoder, context->device->create_command_encoder());
  std::vector<hal::CommandBuffer> cbs;
  cbs.push_back(old.finish());
  return context->device->submit(std::move(cbs));
}

void run(Batch& b, std::string_view kernel, std::span<const Binding> bindings,
         std::uint32_t groups_x, std::uint32_t groups_y) {
  run(b, kernel, bindings, groups_x, groups_y, {});
}

void run(Batch& b, std::string_view kernel, std::span<const Binding> bindings,
         std::uint32_t groups_x, std::uint32_t groups_y, std::span<const std::int32_t> fixed) {
  if (groups_x == 0 || groups_y == 0) return;
  if (native::run_twin(b, kernel, bindings, groups_x, groups_y, fixed)) return;
  const Pipeline p = pipeline(*b.context, kernel, fixed);
  b.encoder.dispatch(p.pipeline, bindings, groups_x, groups_y, kernel);
  if (b.sliced == 0) return;
  b.invocations += std::uint64_t{groups_x} * groups_y * 256;
  if (profile_enabled()) b.names.push_back(*std::find(KERNELS.begin(), KERNELS.end(), kernel));
  if (b.invocations >= b.budget) b.flush();
}

namespace {

// A record of that size and format from the pool, else a new one.
Texture pooled_record(BatchTextures& b, std::uint64_t width, std::uint64_t height, Format format) {
  if (auto t = b.context->take_texture(width, height, format)) return std::move(*t);
  return new_texture(*b.context->device, width, height, format);
}

// The same from `others` first.
Texture other_record(BatchTextures& b, std::uint64_t width, std::uint64_t height, Format format) {
  if (auto t = take_matching(b.others, width, height, format)) return std::move(*t);
  return pooled_record(b, width, height, format);
}

}  // namespace

Texture BatchTextures::plane(std::uint64_t width, std::uint64_t height) {
  if (width == frame_width && height == frame_height) {
    if (!planes.empty()) {
      Texture t = std::move(planes.back());
      planes.pop_back();
      return t;
    }
    return pooled_record(*this, width, height, Format::R32Float);
  }
  return other_record(*this, width, height, Format::R32Float);
}

Texture BatchTextures::other_texture(std::uint64_t width, std::uint64_t height) {
  return other_record(*this, width, height, Format::Rgba32Float);
}

Texture BatchTextures::frame_texture(Format format) {
  auto& list = format == Format::Rg32Float ? pairs : format == Format::R32Float ? planes : images;
  if (!list.empty()) {
    Texture t = std::move(list.back());
    list.pop_back();
    return t;
  }
  return pooled_record(*this, frame_width, frame_height, format);
}

void BatchTextures::give_back(Texture t) {
  if (t.width == frame_width && t.height == frame_height) {
    if (t.format == Format::R32Float)
      planes.push_back(std::move(t));
    else if (t.format == Format::Rg32Float)
      pairs.push_back(std::move(t));
    else
      images.push_back(std::move(t));
    return;
  }
  if (t.format == Format::R32Float || t.format == Format::Rgba32Float)
    others.push_back(std::move(t));
  // any other record is destroyed here
}

void BatchTextures::finish() {
  std::vector<Texture> all;
  for (auto* list : {&planes, &pairs, &images, &others})
    for (auto& t : *list) all.push_back(std::move(t));
  planes.clear();
  pairs.clear();
  images.clear();
  others.clear();
  if (context) context->return_textures(std::move(all));
}

void BatchTextures::drop_lists() {
  planes.clear();
  pairs.clear();
  images.clear();
  others.clear();
}

std::shared_ptr<hal::Buffer> params_buffer(GpuContext& c, std::span<const float> values) {
  return params_buffer_bytes(c, std::as_bytes(values));
}

std::shared_ptr<hal::Buffer> params_buffer_bytes(GpuContext& c, std::span<const std::byte> bytes) {
  constexpr std::uint32_t usage = hal::BUFFER_STORAGE | hal::BUFFER_COPY_SRC;
  if (bytes.size() > 64 * 4) return c.device->create_buffer_init(bytes, usage);
  std::vector<std::uint32_t> key(bytes.size() / 4);
  if (!bytes.empty()) std::memcpy(key.data(), bytes.data(), bytes.size());
  {
    std::lock_guard lk(c.params_mutex);
    const std::uint64_t stamp = ++c.params_clock;
    if (auto it = c.params.find(key); it != c.params.end()) {
      it->second.stamp = stamp;
      return it->second.buffer;
    }
  }
  auto made = c.device ? c.device->create_buffer_init(bytes, usage) : nullptr;
  std::lock_guard lk(c.params_mutex);
  if (c.params.size() >= 1024) {
    std::vector<std::uint64_t> stamps;
    stamps.reserve(c.params.size());
    for (const auto& [k, e] : c.params) stamps.push_back(e.stamp);
    std::nth_element(stamps.begin(), stamps.begin() + 256, stamps.end());
    const std::uint64_t limit = stamps[256];
    std::erase_if(c.params, [&](const auto& kv) { return kv.second.stamp <= limit; });
  }
  const std::uint64_t stamp = ++c.params_clock;
  c.params[std::move(key)] = ParamsEntry{made, stamp};
  return made;
}

}  // namespace gpu

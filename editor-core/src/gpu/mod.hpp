// The GPU runtime: the one process-wide GPU context (device, queue, lost flag, pipeline cache,
// texture pool, parameter buffers and the other caches), how it is chosen, shared and replaced
// after loss; texture records, command batches and kernel runs by name.
//
// Threads: gpu::context and everything on a GpuContext may be called from any thread; a Batch
// and its BatchTextures belong to the one thread that records into them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/hal.hpp"
#include "gpu/kernels.hpp"
#include "gpu/params.hpp"

namespace gpu {

using hal::Format;
using kernels::const_matrix;
using kernels::KERNELS;

// [SECTION] errors, log and hooks

enum class GpuError : std::uint8_t { Unavailable = 0, TooLarge = 1, Failed = 2, Cancelled = 3 };
std::string_view error_name(GpuError e);

// Log lines ("GPU: ...", profiling "gpu: ...") and repaint requests go through the core's hooks
// (hooks.hpp), which the application sets once at start-up.

// Whether EDITOR_GPU_PROFILE is present; read once per process.
bool profile_enabled();

// [SECTION] texture records

// Bytes of all live texture records, textures made and their bytes (never reset).
inline std::atomic<std::uint64_t> TEXTURE_BYTES{0};
inline std::atomic<std::uint64_t> TEXTURES_MADE{0};
inline std::atomic<std::uint64_t> TEXTURE_BYTES_MADE{0};

// One GPU texture with its view, owned by one holder (moved, or shared through shared_ptr).
class Texture {
 public:
  Texture() = default;
  Texture(std::shared_ptr<hal::Texture> t, std::uint64_t width, std::uint64_t height,
          Format format);
  Texture(Texture&& o) noexcept;
  Texture& operator=(Texture&& o) noexcept;
  ~Texture();

  std::uint64_t width = 0;
  std::uint64_t height = 0;
  Format format = Format::Rgba32Float;
  const std::shared_ptr<hal::Texture>& handle() const { return texture_; }
  std::uint64_t bytes() const { return width * height * hal::bytes_per_texel(format); }

 private:
  void release();
  std::shared_ptr<hal::Texture> texture_;
};

// A kernel binding; its index in the list is its binding number.
using Binding = hal::BindingResource;
Binding read(const Texture& t);
Binding write(const Texture& t);
Binding buffer(std::shared_ptr<hal::Buffer> b);

// [SECTION] the context

struct Pipeline {
  std::shared_ptr<hal::ComputePipeline> pipeline;
  std::shared_ptr<hal::BindGroupLayout> layout;
};

struct KeptEntry {
  std::shared_ptr<Texture> texture;
  std::uint64_t content_key = 0;
  std::uint64_t slot_key = 0;
};

struct ParamsEntry {
  std::shared_ptr<hal::Buffer> buffer;
  std::uint64_t stamp = 0;
};

struct ParamsKeyHash {
  std::size_t operator()(const std::vector<std::uint32_t>& k) const;
};

// A texture's size and format, as the pool reservation remembers it.
struct ReservedTexture {
  std::uint64_t width = 0, height = 0;
  Format format = Format::Rgba32Float;
  friend bool operator==(const ReservedTexture&, const ReservedTexture&) = default;
};

inline constexpr std::uint64_t POOL_BUDGET = 671'088'640;  // 640 MiB

class GpuContext {
 public:
  // GpuContext::new: `device` may be null only for tests of the context's bookkeeping.
  static std::shared_ptr<GpuContext> make(std::shared_ptr<hal::Device> device,
                                          const hal::AdapterInfo& info, bool shared);
  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  std::string name;                         // "{adapter} ({backend})"
  std::shared_ptr<hal::Device> device;      // the device and its one queue
  std::shared_ptr<std::atomic<bool>> lost;  // set by the device-lost callback; never cleared
  hal::Backend backend = hal::Backend::Vulkan;
  std::uint32_t max_texture_side = 0;
  bool shared = false;
  bool unorm16 = false;
  bool half_float = false;  // see hal::Device::half_float
  // The device's textures are the process's own memory (a CPU device): every texture the pool
  // keeps is resident memory of the program.
  bool host_memory = false;
  // Kernels with a native twin run as native code on the host's threads (gpu/native/mod.hpp):
  // on a CPU device unless EDITOR_DEVELOP says otherwise.
  bool native = false;

  std::mutex pipelines_mutex;
  std::unordered_map<std::string_view, Pipeline> pipelines;  // keyed by the table's own text
  // Kernels some thread is compiling now; pipeline_made wakes those waiting for one of them.
  std::vector<std::string_view> compiling;
  std::condition_variable pipeline_made;
  // Pipelines with specialisation constants, by kernel and values (see the `fixed` pipeline).
  std::map<std::pair<std::string_view, std::vector<std::int32_t>>, Pipeline> fixed_pipelines;

  std::mutex pool_mutex;
  std::vector<Texture> pool;  // most recently returned first
  std::atomic<std::uint64_t> pool_budget{POOL_BUDGET};

  std::mutex uploads_mutex;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Texture>>> uploads;  // newest first

  std::mutex kept_mutex;
  std::vector<KeptEntry> kept;

  // What the last part-on-screen develop handed to the pool: (width, height, format) of each
  // record, in hand-over order. The pool keeps those bytes above its budget while the next
  // parts keep the same size (gpu/develop/part.hpp). Never locked together with pool_mutex.
  std::mutex part_reservation_mutex;
  std::vector<ReservedTexture> part_reservation;

  std::mutex screen_mutex;
  std::vector<std::pair<std::uint8_t, std::shared_ptr<void>>> screen;

  std::mutex params_mutex;
  std::unordered_map<std::vector<std::uint32_t>, ParamsEntry, ParamsKeyHash> params;
  std::uint64_t params_clock = 0;  // under params_mutex

  // Present only on the OpenGL backend, which this program does not have: always empty here.
  std::unique_ptr<std::mutex> gl_lock;

  bool is_lost() const { return lost->load(); }
  // A record of exactly that size and format from the pool, or none.
  std::optional<Texture> take_texture(std::uint64_t width, std::uint64_t height, Format format);
  // The same, of one whose texels lie in host memory (the native engine's twins write them).
  std::optional<Texture> take_host_texture(std::uint64_t width, std::uint64_t height,
                                           Format format);
  // Puts records at the front of the pool and trims it to its budget, newest kept first.
  void return_textures(std::vector<Texture> records);
  // Two 1 x 1 R32Float textures, made on first use.
  const std::pair<Texture, Texture>& placeholders();
  // Returns when the GPU has finished everything submitted so far (or the device is lost).
  void wait_idle();

 private:
  GpuContext() = default;
  std::once_flag placeholders_once_;
  std::pair<Texture, Texture> placeholders_;
};

using ContextRef = std::shared_ptr<GpuContext>;

// What context creation needs of the GPU layer, so that tests can put fake adapters and a
// clock in its place.
struct Candidate {
  hal::AdapterInfo info;
  hal::Limits limits;
  bool compute = false;
  bool unorm16 = false;
  std::function<bool(Format)> storage;  // usable as a storage texture
  // Requests the device; a null device with no error is a fake's success.
  std::function<std::expected<std::shared_ptr<hal::Device>, std::string>(bool unorm16)>
      request_device;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // A fresh instance over every backend, then the adapter request with the high-performance
  // preference, with or without the fallback adapter.
  virtual void new_instance() = 0;
  virtual std::expected<Candidate, std::string> request_adapter(bool allow_fallback) = 0;
  virtual std::vector<Candidate> enumerate_adapters() = 0;
};

// The Vulkan platform of the real program.
std::unique_ptr<Platform> vulkan_platform();

// Whether the adapter can run the kernels: compute, workgroup storage of 24,576 bytes, 256
// invocations, group size 256 x 16, and the four storage formats.
bool suitable(const Candidate& c);

// Tests one adapter, requests its device and builds the context; logs why it fails.
ContextRef open_device(const Candidate& c);

// The global slot: the current context and the instant of the last failed attempt.
class ContextSlot {
 public:
  explicit ContextSlot(std::unique_ptr<Platform> platform);
  std::expected<ContextRef, GpuError> get();
  // Installs a context made on the interface renderer's device.
  void install(ContextRef c);
  // The current context, lost or not, without any attempt.
  ContextRef peek();

 private:
  std::mutex mutex_;
  std::unique_ptr<Platform> platform_;
  ContextRef current_;
  std::optional<std::chrono::steady_clock::time_point> failed_at_;
};

// The process-wide context: made on first need, replaced after loss, not retried for 30 s
// after a failed attempt.
std::expected<ContextRef, GpuError> context();
ContextSlot& global_slot();

// Start-up sharing of the interface renderer's device (not an OpenGL backend): installs the
// context when the adapter can run the kernels; false otherwise.
bool share_renderer_device(std::shared_ptr<hal::Device> device, const Candidate& adapter);

// Holds the context's OpenGL lock for this thread when there is one and the thread does not
// already hold it; otherwise takes nothing.
class GlGuard {
 public:
  explicit GlGuard(const GpuContext& c);
  ~GlGuard();
  GlGuard(const GlGuard&) = delete;
  GlGuard& operator=(const GlGuard&) = delete;

 private:
  std::mutex* lock_ = nullptr;
};

// Waits for the GPU under the three error scopes and logs what they caught.
void wait_and_report();
bool fits(std::uint64_t width, std::uint64_t height);
bool wakes_interface();
// (bytes of all live textures, bytes of the pooled textures)
std::pair<std::uint64_t, std::uint64_t> memory_in_use();

// Pushes validation, out-of-memory and internal scopes; pop_scopes pops them innermost first,
// logs each captured error as "GPU: {}" and tells whether any was caught.
void push_scopes(const GpuContext& c);
bool pop_scopes(const GpuContext& c);

// One guarded GPU call: the context, its OpenGL lock, the three error scopes around `work`;
// a failure on a lost device runs once more on a new context.
template <class T, class F>
std::expected<T, GpuError> guarded(F&& work) {
  for (int attempt = 0;; ++attempt) {
    auto ctx = context();
    if (!ctx) return std::unexpected(ctx.error());
    std::expected<T, GpuError> result;
    {
      GlGuard gl(**ctx);
      push_scopes(**ctx);
      result = work(*ctx);
      if (pop_scopes(**ctx) && result) result = std::unexpected(GpuError::Failed);
    }
    if ((*ctx)->is_lost() && result) result = std::unexpected(GpuError::Failed);
    if (result || attempt > 0 || !(*ctx)->is_lost()) return result;
  }
}

// [SECTION] kernels and pipelines

// The kernel's pipeline and bind-group-0 layout, compiled once per context and cached. A
// kernel that fails to compile is logged and returned uncached; one without a body (not built
// yet) gets an empty pair, which a run reports as a validation error. While another thread
// compiles the same kernel, the call waits for that compile. A compile outside the "gpu" thread
// is logged with its thread.
Pipeline pipeline(GpuContext& c, std::string_view kernel);

// The kernels by when they are first needed: each pipeline holds about a megabyte of the
// driver's memory, so only those that put a plain RGB document on the screen are made at
// start-up. The develop's are made when a raw photo starts opening (its decode takes longer than
// their compile), the film adjustment's when an adjustment's film choices are first shown, and
// the layer passes a plain RGB stack never runs (adjustment layers, clipping groups, scanned
// layers, the display of Gray, Lab and CMYK documents and CMYK's K lane, the stacked layers of
// large whole-document composites) when a document that has them is first shown.
enum class KernelGroup : std::uint8_t { Screen = 0, Develop = 1, Film = 2, Layers = 3 };
// The group's table kernels that have a body, in the order the "gpu" thread compiles them.
std::vector<std::string_view> kernels_of(KernelGroup g);
// Queues the group's kernels that are not made yet for the "gpu" thread, the groups frames wait
// for ahead of the others (the screen's, then the layer passes, then the film's), and starts the
// thread if it is not running; it ends once its queue is empty and
// then lets go of the shader compiler (hal::release_shader_compiler). A group is queued once per
// process: asking again does nothing. Callable from any thread; never compiles on the caller's.
void compile_in_background(KernelGroup g);
// True while the group is queued and the "gpu" thread has not made all of its kernels yet.
bool kernels_pending(KernelGroup g);
// Compiles the screen's kernels on the calling thread, in `prewarm_order`, as the "gpu" thread
// would (no first-use log lines).
void prewarm();
// The screen's kernels, in the order the start-up compile makes them.
std::vector<std::string_view> prewarm_order();
// The start-up compile: queues the screen's kernels (compile_in_background).
void start_prewarm_thread();
// Stops the "gpu" thread after its current kernel and waits for it; no later request starts it
// again. The program calls it before leaving main: at exit, function-local statics the thread
// reads (the kernel texts) may already be destroyed before an atexit handler could join it.
void stop_prewarm_thread();
// Stops the "gpu" thread, then waits until the device has finished everything submitted to it.
// Programs call it before leaving main, once their own threads are done: a CPU driver compiles a
// kernel on its own queue thread when the dispatch runs, and the statics its code generator
// builds during that first compile are destroyed by the exit handlers, so a dispatch still
// running then reads freed memory. An exit handler would run too late for the same reason.
// Never starts a context or a thread.
void finish_before_exit();
// The kernel's pipeline with its specialisation constants 0, 1, ... set to `fixed`, made once
// per context and values; without values, the pipeline above. A kernel that reads a value from
// its parameters declares a constant for it whose default (-1) means "read it": a CPU device
// runs every branch of a kernel for every texel, so a pipeline for one blend mode or one set of
// flags can cost a fraction of the generic one. Each set of values costs a compile (and on a CPU
// device a slow first dispatch), so callers fix values only for large dispatches.
Pipeline pipeline(GpuContext& c, std::string_view kernel, std::span<const std::int32_t> fixed);
// Compiles an assembled source under a validation scope; used by pipeline and by tests. The
// flag is false (and the error logged) when the source does not compile.
std::pair<Pipeline, bool> compile(GpuContext& c, std::string_view label, const std::string& source,
                                  std::span<const std::int32_t> fixed = {});

// [SECTION] batches

struct Batch {
  std::uint32_t sliced = 0;
  std::uint64_t invocations = 0;
  std::uint64_t budget = 8'388'608;
  std::optional<std::uint64_t> pending;
  std::vector<std::string_view> names;
  std::vector<std::string_view> previous_names;
  std::optional<std::chrono::steady_clock::time_point> previous_submitted;
  std::optional<std::chrono::steady_clock::time_point> before_done;
  ContextRef context;
  hal::CommandEncoder encoder;
  bool poll = false;

  explicit Batch(ContextRef c);
  // Submits the current slice and waits for the one before it (sliced batches only).
  void flush();
  // Finishes the encoder and submits it; returns the submission index.
  std::uint64_t submit();
};

struct BatchTextures {
  std::optional<std::uint64_t> source_key;
  std::vector<Texture> planes;  // R32Float, frame size
  std::vector<Texture> pairs;   // Rg32Float, frame size
  std::vector<Texture> images;  // other formats (used as Rgba32Float), frame size
  std::vector<Texture> others;  // other sizes, R32Float or Rgba32Float
  ContextRef context;
  std::uint64_t frame_width = 0, frame_height = 0;
  std::uint64_t whole_width = 0, whole_height = 0;
  std::uint64_t top = 0, left = 0;
  // The chain's input starts at this row of the whole image when it starts above the frame: the
  // lens stage reads past its output by its own margin, which no later step needs.
  std::optional<std::uint64_t> input_top;
  // A band or tile of a lean run: its batch is submitted in slices, so that a record dropped
  // from the lists goes as soon as the slices that used it are done instead of with the band.
  bool lean = false;

  // Gets an R32Float record: from the free lists if possible, else the pool, else a new texture.
  Texture plane(std::uint64_t width, std::uint64_t height);
  // A frame-size Rg32Float (from pairs) or Rgba32Float (from images) record: the list's last,
  // else the pool, else a new texture.
  Texture frame_texture(Format format);
  // An Rgba32Float record of another size: from `others` if one fits, else the pool, else new.
  Texture other_texture(std::uint64_t width, std::uint64_t height);
  void give_back(Texture t);
  // Every record to the pool (planes, pairs, images, others), the lists emptied.
  void finish();
  void drop_lists();
};

Texture new_texture(hal::Device& device, std::uint64_t width, std::uint64_t height, Format format);
// A storage buffer holding the floats; blocks of at most 64 floats are shared by content.
std::shared_ptr<hal::Buffer> params_buffer(GpuContext& c, std::span<const float> values);
// The same for 32-bit words given as bytes (a multiple of 4 of them).
std::shared_ptr<hal::Buffer> params_buffer_bytes(GpuContext& c, std::span<const std::byte> bytes);
// A kernel's parameter block (params.hpp), shared by content like the floats.
template <params::Block T>
std::shared_ptr<hal::Buffer> params_buffer(GpuContext& c, const T& block) {
  return params_buffer_bytes(c, std::as_bytes(std::span<const T, 1>(&block, 1)));
}
// Records one dispatch of the named kernel; nothing when a group count is 0.
void run(Batch& b, std::string_view kernel, std::span<const Binding> bindings,
         std::uint32_t groups_x, std::uint32_t groups_y);
// The same with the kernel's specialisation constants fixed (see `pipeline`).
void run(Batch& b, std::string_view kernel, std::span<const Binding> bindings,
         std::uint32_t groups_x, std::uint32_t groups_y, std::span<const std::int32_t> fixed);
// "name", "name ×n" joined by ", " in order of first appearance.
std::string slice_names(std::span<const std::string_view> names);

}  // namespace gpu

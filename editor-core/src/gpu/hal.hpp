// The program's own thin GPU layer over Vulkan 1.2, in the WebGPU model the runtime is written
// against: an instance with adapters (information, limits, features, per-format storage use), a
// device with one queue, error scopes, a lost flag and callback, textures kept in the GENERAL
// layout, buffers, compute pipelines whose bind-group layout comes from the shader, command
// encoders, submission indices on a timeline semaphore, timed waits, polling and mapping a
// buffer for reading with a completion callback.
//
// Thread rules: every object may be used from any thread. The queue is one and is guarded by
// Device::queue_mutex (an interface renderer on the same device must take it too). Error scopes
// are per thread, as in WebGPU. An encoder belongs to one thread until it is finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <vulkan/vulkan.h>

namespace gpu::hal {

enum class Backend : std::uint8_t { Vulkan, Gl };
std::string_view backend_name(Backend b);

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };

enum class Format : std::uint8_t {
  R16Unorm,
  R32Float,
  Rg32Float,
  Rgba16Unorm,
  Rgba32Float,
  Rgba8Unorm,
  Rgba16Float
};
// Bytes per texel as the program counts them: every format not listed counts 16.
std::uint64_t bytes_per_texel(Format f);
// The 16-bit formats are never storage textures: kernels only read them, and half-float
// textures are filled by conversions from float ones.
bool storage_capable(Format f);

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
  std::string driver_info;
  Backend backend = Backend::Vulkan;
  friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

struct Limits {
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  std::uint32_t max_compute_workgroup_size_x = 0;
  std::uint32_t max_compute_workgroup_size_y = 0;
  std::uint32_t max_compute_workgroup_size_z = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
};

enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };
struct Error {
  ErrorFilter kind = ErrorFilter::Internal;
  std::string message;
};

enum class LostReason : std::uint8_t { Unknown, Destroyed };
std::string_view lost_reason_name(LostReason r);

struct InstanceCore;
struct DeviceCore;
class Device;

class Adapter {
 public:
  const AdapterInfo& info() const { return info_; }
  const Limits& limits() const { return limits_; }
  // Compute shaders with everything the kernels rely on: timeline semaphores, push descriptors
  // and storage images of the extended formats.
  bool compute() const { return compute_; }
  bool unorm16() const { return unorm16_; }
  // Half-float textures that can be sampled and filled by converting copies of float ones.
  bool half_float() const { return half_float_; }
  bool storage_format(Format f) const;

 private:
  friend class Instance;
  std::shared_ptr<InstanceCore> instance_;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  AdapterInfo info_;
  Limits limits_;
  bool compute_ = false;
  bool unorm16_ = false;
  bool half_float_ = false;
  std::uint32_t storage_formats_ = 0;  // bit per Format
  std::uint32_t queue_family_ = 0;
};

class Instance {
 public:
  static std::expected<Instance, std::string> create();
  // WebGPU's adapter request: without the fallback switch the best hardware adapter for the
  // preference (never a CPU device); with it, a CPU (software) adapter.
  std::expected<Adapter, std::string> request_adapter(PowerPreference pref,
                                                      bool force_fallback) const;
  std::vector<Adapter> enumerate_adapters() const;
  // A device with all of the adapter's limits and, when asked, the 16-bit normalised formats.
  std::expected<std::shared_ptr<Device>, std::string> request_device(const Adapter& a,
                                                                     std::string_view label,
                                                                     bool unorm16) const;

 private:
  std::shared_ptr<InstanceCore> core_;
};

struct SpareSet;

// Bytes of memory allocated for textures, never reset; memory a texture takes over from a spare
// set (SpareScope) is not counted again.
inline std::atomic<std::uint64_t> TEXTURE_MEMORY_MADE{0};

// While alive, host textures of at least SPARE_LEAST bytes that this thread makes on the device
// take over the memory of the scope's textures destroyed before them, and a texture of the scope
// destroyed (on any thread) while the scope lives leaves its memory to it: a run that makes the
// same textures again and again (a develop's bands) then reuses pages that are in place instead
// of mapping new ones, which the kernel zeroes on first touch. A texture takes the smallest
// spare that holds it and is at most SPARE_SLACK times its size; when none does, the scope first
// frees the spares smaller than it, which a run whose textures grow would otherwise hold beside
// the new ones. A texture that takes a spare within its headroom (below), its own kind's from a
// larger window, hands the pages beyond its own size back to the kernel, so that a short last
// window holds no more than new memory would; a larger spare keeps its pages, which a later
// texture filling it would fault in again. Memory of a reused texture keeps the texels of its
// last use. The scope's end frees its spares.
inline constexpr std::uint64_t SPARE_LEAST = 262'144;  // bytes
inline constexpr std::uint64_t SPARE_SLACK = 8;
class SpareScope {
 public:
  explicit SpareScope(const Device& device);
  ~SpareScope();
  // Frees the spares now.
  void release();
  // From now on, new memory of the scope's textures is `most / now` times their size: a run
  // whose first windows are smaller than later ones (a develop's first band beside its middle
  // ones) then leaves spares that the larger textures fit. Pages never touched cost nothing.
  void headroom(std::uint64_t most, std::uint64_t now);
  SpareScope(const SpareScope&) = delete;
  SpareScope& operator=(const SpareScope&) = delete;

 private:
  std::shared_ptr<SpareSet> set_, previous_;
};

// Texels of a texture held in memory outside it (host_texels.hpp), with what keeps them alive.
struct LentTexels {
  const std::byte* data = nullptr;
  std::uint64_t row_pitch = 0;
  std::shared_ptr<const void> owner;
};

// A GPU resource keeps its device's core alive; the core outlives every resource and is
// destroyed last.
class Texture {
 public:
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  Format format() const { return format_; }
  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }
  // False when creation failed (an error was reported then); using it is a validation error.
  bool valid() const { return view_ != VK_NULL_HANDLE && memory_ != VK_NULL_HANDLE; }
  // The latest submission whose commands use the texture (0: none): once it has finished, the
  // host may touch the texels of a host texture without waiting for the rest of the device's work.
  std::uint64_t last_use() const { return last_use_.load(std::memory_order_acquire); }

 private:
  friend class Device;
  friend class CommandEncoder;
  friend struct Lending;  // lend_texels and its kin (host_texels.hpp)
  Texture() = default;
  std::atomic<std::uint64_t> last_use_{0};
  // While `lent_` is set the texture's own memory does not hold its content; `has_lent_` lets the
  // many uses that find none skip the lock.
  std::atomic<bool> has_lent_{false};
  mutable std::mutex lent_mutex_;
  std::optional<LentTexels> lent_;
  std::shared_ptr<DeviceCore> core_;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  std::uint64_t width_ = 0, height_ = 0;
  Format format_ = Format::Rgba32Float;
  // The scope its memory goes back to, and that memory as a spare holds it.
  std::shared_ptr<SpareSet> spares_;
  std::uint64_t memory_size_ = 0;
  std::uint32_t memory_type_ = 0;
  std::byte* mapped_ = nullptr;
};

enum BufferUsage : std::uint32_t {
  BUFFER_MAP_READ = 1,
  BUFFER_COPY_SRC = 4,
  BUFFER_COPY_DST = 8,
  BUFFER_STORAGE = 0x80,
};

class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::uint64_t size() const { return size_; }
  VkBuffer buffer() const { return buffer_; }
  bool valid() const { return buffer_ != VK_NULL_HANDLE && host_ != nullptr; }
  // The mapped bytes after a successful map_read (or of a buffer mapped at creation); empty
  // when the buffer is not mapped or the range lies outside it.
  std::span<std::byte> mapped_range(std::uint64_t offset, std::uint64_t size);
  void unmap();
  // Every byte of the buffer in its host-visible memory, mapped or not (parameter blocks made by
  // create_buffer_init are never mapped, yet the native engine reads them in place); empty
  // without host memory.
  std::span<std::byte> host_bytes() const {
    return host_ ? std::span<std::byte>{host_, static_cast<std::size_t>(size_)}
                 : std::span<std::byte>{};
  }
  // As Texture::last_use.
  std::uint64_t last_use() const { return last_use_.load(std::memory_order_acquire); }

 private:
  friend class Device;
  friend class CommandEncoder;
  Buffer() = default;
  std::atomic<std::uint64_t> last_use_{0};
  std::shared_ptr<DeviceCore> core_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  std::byte* host_ = nullptr;  // host-visible memory stays mapped for its whole life
  void* slab_ = nullptr;       // a slot of a shared block for small buffers, else own memory
  std::uint32_t slot_ = 0;
  std::uint64_t block_ = 0;  // capacity of a block lent by the staging pool; 0 for own memory
  std::uint64_t size_ = 0;
  std::atomic<bool> mapped_{false};
};

enum class BindingKind : std::uint8_t { SampledTexture, StorageTexture, StorageBuffer };

struct BindGroupLayout {
  std::vector<BindingKind> kinds;  // by binding number from 0
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  std::shared_ptr<DeviceCore> core;
  ~BindGroupLayout();
};

class ComputePipeline {
 public:
  ~ComputePipeline();
  ComputePipeline(const ComputePipeline&) = delete;
  ComputePipeline& operator=(const ComputePipeline&) = delete;
  const std::string& label() const { return label_; }
  // False when the shader did not compile: the object exists, as in WebGPU, and using it is a
  // validation error.
  bool valid() const { return pipeline_ != VK_NULL_HANDLE; }
  const std::shared_ptr<BindGroupLayout>& layout() const { return layout_; }
  VkPipeline pipeline() const { return pipeline_; }

 private:
  friend class Device;
  ComputePipeline() = default;
  std::shared_ptr<DeviceCore> core_;
  std::string label_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  std::shared_ptr<BindGroupLayout> layout_;
};

struct ReadTexture {
  std::shared_ptr<Texture> texture;
};
struct WriteTexture {
  std::shared_ptr<Texture> texture;
};
using BindingResource = std::variant<ReadTexture, WriteTexture, std::shared_ptr<Buffer>>;

struct Recording;

// A finished encoder, ready to submit once. Dropping it unsubmitted recycles its pool.
class CommandBuffer {
 public:
  CommandBuffer();
  explicit CommandBuffer(std::unique_ptr<Recording> r);
  CommandBuffer(CommandBuffer&&) noexcept;
  CommandBuffer& operator=(CommandBuffer&&) noexcept;
  ~CommandBuffer();

 private:
  friend class Device;
  std::unique_ptr<Recording> rec_;
};

class CommandEncoder {
 public:
  CommandEncoder();
  explicit CommandEncoder(std::unique_ptr<Recording> r);
  CommandEncoder(CommandEncoder&&) noexcept;
  // Whether any command has been recorded.
  bool recorded() const;
  CommandEncoder& operator=(CommandEncoder&&) noexcept;
  ~CommandEncoder();

  // One compute pass: the pipeline, bind group 0 made of the resources in binding order, one
  // dispatch. A mismatch with the pipeline's layout is a validation error and records nothing.
  void dispatch(const std::shared_ptr<ComputePipeline>& p,
                std::span<const BindingResource> bindings, std::uint32_t groups_x,
                std::uint32_t groups_y, std::string_view label);
  // Whole rows [y, y + rows) of the texture into the buffer from offset 0, bytes_per_row apart
  // (a multiple of 256).
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& t, std::uint64_t y,
                              std::uint64_t rows, const std::shared_ptr<Buffer>& b,
                              std::uint64_t bytes_per_row);
  // The block of `width` texels from column x of those rows, likewise.
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& t, std::uint64_t x, std::uint64_t y,
                              std::uint64_t width, std::uint64_t rows,
                              const std::shared_ptr<Buffer>& b, std::uint64_t bytes_per_row);
  void copy_buffer_to_texture(const std::shared_ptr<Buffer>& b, std::uint64_t offset,
                              std::uint64_t bytes_per_row, const std::shared_ptr<Texture>& t,
                              std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h);
  void copy_texture_to_texture(const std::shared_ptr<Texture>& src,
                               const std::shared_ptr<Texture>& dst, std::uint64_t w,
                               std::uint64_t h);
  // A w x h block from (sx, sy) of src to (dx, dy) of dst, of the same format, or from a float
  // texture into a half-float one (rounded to a half, to nearest or towards zero as the driver
  // converts).
  void copy_texture_region(const std::shared_ptr<Texture>& src, std::uint64_t sx, std::uint64_t sy,
                           const std::shared_ptr<Texture>& dst, std::uint64_t dx, std::uint64_t dy,
                           std::uint64_t w, std::uint64_t h);
  void copy_buffer_to_buffer(const std::shared_ptr<Buffer>& src, std::uint64_t src_offset,
                             const std::shared_ptr<Buffer>& dst, std::uint64_t dst_offset,
                             std::uint64_t size);
  CommandBuffer finish();

 private:
  friend class Device;
  void barrier();
  // Keeps a resource a command uses alive until the work is done and has the submission mark it.
  void keep(const std::shared_ptr<Texture>& t);
  void keep(const std::shared_ptr<Buffer>& b);
  std::unique_ptr<Recording> rec_;
};

// GLSL 4.50 compute source to SPIR-V for Vulkan 1.2, or the compiler's messages. Callable from
// any thread; pipelines are made from it, and tests read the layout of parameter blocks in it.
// A source compiled before (in any process) is read from the disk cache of compiled kernels
// (gpu/shader_cache.hpp) instead; failures are not cached.
std::expected<std::vector<std::uint32_t>, std::string> compile_glsl(std::string_view label,
                                                                    std::string_view glsl);
// How many sources this process has handed to the compiler (cache hits don't count).
std::uint64_t shader_compiles();
// Lets go of the shader compiler once the compiles running now end. Its built-in symbol tables
// and pools (over ten megabytes) are freed with it; the next compile makes a new one, which
// costs that compile the compiler's start-up (tens of milliseconds). Callable from any thread.
void release_shader_compiler();

enum class WaitResult : std::uint8_t { Done, Timeout, Failed };

// What the staging pool has done so far: blocks (and their bytes) made over the device's life,
// loans served from idle blocks, and what it holds now.
struct StagingStats {
  std::uint64_t blocks_made = 0;
  std::uint64_t bytes_made = 0;
  std::uint64_t reused = 0;
  std::uint64_t idle_blocks = 0;
  std::uint64_t idle_bytes = 0;
  std::uint64_t lent_bytes = 0;
};

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const AdapterInfo& info() const;
  const Limits& limits() const;
  bool unorm16() const;
  bool half_float() const;
  bool lost() const;
  // The size of the device's largest device-local memory heap, in bytes.
  std::uint64_t local_memory() const;

  // Called once, on the thread that notices the loss.
  void set_lost_callback(std::function<void(LostReason, const std::string&)> f);
  // Errors outside any open scope of this thread.
  void set_uncaptured_error_handler(std::function<void(const Error&)> f);
  void push_error_scope(ErrorFilter f);
  // The first error the innermost scope captured. Popping with no open scope is itself a
  // validation error reported to the uncaptured handler.
  std::optional<Error> pop_error_scope();
  // Routes an error to the innermost open scope of its kind on this thread, else to the
  // uncaptured handler.
  void report(ErrorFilter kind, std::string message) const;
  // WebGPU's device.destroy(): the device is lost with reason Destroyed; pending maps fail.
  void destroy();

  std::shared_ptr<Texture> create_texture(std::uint64_t width, std::uint64_t height, Format f);
  // Host-visible buffers (map-read, or anything created with data) stay mapped for their life.
  std::shared_ptr<Buffer> create_buffer(std::uint64_t size, std::uint32_t usage,
                                        bool mapped_at_creation);
  std::shared_ptr<Buffer> create_buffer_init(std::span<const std::byte> data, std::uint32_t usage);
  // A host-visible buffer for one transfer: copy source and destination, mapped for its whole
  // life (readable at once when `mapped`, else after map_read). Its memory is lent by the
  // device's staging pool and goes back to it when the last holder drops the buffer (the caller,
  // or the submitted work that copies from or into it), so repeated transfers reuse memory whose
  // pages are already in place. The pool keeps at most 128 MiB; when that much is lent out and
  // work is in flight, the call first waits for the oldest submission to finish.
  std::shared_ptr<Buffer> staging_buffer(std::uint64_t size, bool mapped);
  StagingStats staging_stats() const;
  // Frees the idle staging blocks; blocks lent out come back later as usual.
  void trim_staging();
  // GLSL 4.50 compute source to a pipeline with entry point main; the layout keeps every
  // binding the source declares. A compile failure is a validation error. `fixed` gives the
  // specialisation constants 0, 1, ... their values (32-bit integers) for this pipeline.
  std::shared_ptr<ComputePipeline> create_compute_pipeline(
      std::string_view label, std::string_view glsl, std::span<const std::int32_t> fixed = {});
  // Writes the driver's cache of built pipelines to the disk cache when pipelines were built
  // since the last save, for the next process on this driver and device. Callable from any thread.
  void save_pipeline_cache();
  CommandEncoder create_command_encoder();

  // Submits in order and returns the submission index (a timeline value). An empty list still
  // gets an index, completed when everything before it has.
  std::uint64_t submit(std::vector<CommandBuffer> buffers);
  // WebGPU's queue.writeTexture: rows of `bytes_per_row` bytes into (x, y, w, h).
  void write_texture(const std::shared_ptr<Texture>& t, std::uint64_t x, std::uint64_t y,
                     std::uint64_t w, std::uint64_t h, std::span<const std::byte> data,
                     std::uint64_t bytes_per_row);
  WaitResult wait(std::uint64_t index, std::uint64_t timeout_ns);
  // The latest submission index seen finished; every earlier one has finished too.
  std::uint64_t completed() const;
  // Non-blocking: retires finished work and runs due callbacks; true when nothing is in flight.
  bool poll();
  // Maps the range for reading once all work submitted so far is done; the callback gets
  // whether it succeeded and runs inside a later poll or wait (or at once on a lost device).
  void map_read(const std::shared_ptr<Buffer>& b, std::uint64_t offset, std::uint64_t size,
                std::function<void(bool)> callback);
  // Calls back (true) once all work submitted so far has completed, inside a later poll or
  // wait; false at once or on loss when the device is lost.
  void on_submitted_work_done(std::function<void(bool)> callback);
  std::uint64_t last_submitted() const;
  std::mutex& queue_mutex();
  // The raw handles, for an interface renderer drawing on the same device (it submits only
  // while holding queue_mutex).
  VkInstance vk_instance() const;
  VkPhysicalDevice vk_physical_device() const;
  VkDevice vk_device() const;
  VkQueue vk_queue() const;
  std::uint32_t queue_family() const;

  const std::shared_ptr<DeviceCore>& core() const { return core_; }

 private:
  friend class Instance;
  Device() = default;
  void retire();
  std::shared_ptr<DeviceCore> core_;
};

}  // namespace gpu::hal

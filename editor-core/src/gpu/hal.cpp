/*
 * Runs compute work on Vulkan behind a small interface modelled on WebGPU. Commands are recorded
 * through a CommandEncoder, whose Recording holds the resources they use; Device::submit queues
 * them under the next value of one timeline semaphore, and Device::retire releases them once the
 * timeline has reached that value. Map and completion callbacks also run from retire, so something
 * must call wait, poll or staging_buffer for them to fire. Resources share the DeviceCore, which
 * therefore outlives them. Vulkan failures pass through DeviceCore::check into error scopes or
 * handlers, while a lost device is a flag that stays set.
 */
#include "gpu/hal.hpp"

#include "asserts.hpp"

#include "gpu/host_texels.hpp"
#include "gpu/shader_cache.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <shaderc/shaderc.hpp>

namespace gpu::hal {

// [SECTION] names and formats

std::string_view backend_name(Backend b) {
  return b == Backend::Gl ? "Gl" : "Vulkan";
}

std::string_view lost_reason_name(LostReason r) {
  return r == LostReason::Destroyed ? "Destroyed" : "Unknown";
}

std::uint64_t bytes_per_texel(Format f) {
  switch (f) {
    case Format::R16Unorm:
      return 2;
    case Format::R32Float:
      return 4;
    case Format::Rg32Float:
      return 8;
    case Format::Rgba16Unorm:
    case Format::Rgba16Float:
      return 8;
    // Rgba32Float lands here, and so does Rgba8Unorm, whose real four bytes come from texel_bytes.
    // The copy commands below size their rows with that function.
    default:
      return 16;
  }
}

// image_info asks for storage use only for formats that pass here, and CommandEncoder::dispatch
// refuses to bind the others for writing.
bool storage_capable(Format f) {
  return f != Format::R16Unorm && f != Format::Rgba16Unorm && f != Format::Rgba16Float;
}

namespace {

// A Vulkan info record with its type set and every other field zero.
template <class T>
T vk(VkStructureType type) {
  T v{};
  v.sType = type;
  return v;
}

VkFormat vk_format(Format f) {
  switch (f) {
    case Format::R16Unorm:
      return VK_FORMAT_R16_UNORM;
    case Format::R32Float:
      return VK_FORMAT_R32_SFLOAT;
    case Format::Rg32Float:
      return VK_FORMAT_R32G32_SFLOAT;
    case Format::Rgba16Unorm:
      return VK_FORMAT_R16G16B16A16_UNORM;
    case Format::Rgba32Float:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
    case Format::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case Format::Rgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

// Real texel size (the counting size above differs for formats the program does not use).
std::uint64_t texel_bytes(Format f) {
  return f == Format::Rgba8Unorm ? 4 : bytes_per_texel(f);
}

// Error scopes of this thread, innermost last.
struct Scope {
  // Compared by address to find the scopes of one device; it is not followed.
  const DeviceCore* device;
  ErrorFilter filter;
  // The first error the scope caught; later ones are dropped.
  std::optional<Error> error;
};
// Being per thread, a scope catches only errors raised on the thread that opened it, and must be
// popped there.
thread_local std::vector<Scope> t_scopes;

}  // namespace

// [SECTION] cores

struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  // Stays null when the debug extension is not there.
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  // Debug messages outside an open scope go to the handler of the newest device.
  std::mutex handler_mutex;
  std::function<void(const Error&)> fallback_handler;
  // The messenger belongs to the instance, so it goes first. Its destroy function is an
  // extension's and has to be looked up.
  ~InstanceCore() {
    if (messenger != VK_NULL_HANDLE) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
  }
};

// One command buffer in a pool of its own, with what its commands use. It moves from the encoder
// to a CommandBuffer to the pending list, and its destructor returns the pool. A null `cb` means
// that setting it up failed, and the encoder's commands then do nothing.
struct Recording {
  std::shared_ptr<DeviceCore> core;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> keep;  // resources used, alive until done
  // The use marks of the textures and buffers among them, set to the submission's index.
  std::vector<std::atomic<std::uint64_t>*> uses;
  // Set by CommandEncoder::barrier, which comes before each command, and read by recorded().
  bool any_command = false;
  ~Recording();
};

// A map waiting for the work before it, or (without a buffer) a plain completion callback.
struct MapRequest {
  // The submission that must have finished before the callback may run: the latest one given out
  // when the request was made.
  std::uint64_t after;
  std::shared_ptr<Buffer> buffer;
  std::function<void(bool)> callback;
};

// One submission in flight. `value` is what the timeline reaches when the device has finished it,
// and dropping the entry releases the resources of its recordings.
struct Pending {
  std::uint64_t value;
  std::vector<std::unique_ptr<Recording>> recordings;
};

// Where the texels of each host-mapped texture lie, by image, until the texture is destroyed.
// Both outlive every texture: a texture still held at exit may be destroyed after the statics.
std::mutex& host_mutex() {
  static auto* const m = new std::mutex();
  return *m;
}
// Read and changed under host_mutex. create_texture adds an entry once the image, its memory and
// its view exist; ~Texture removes it before destroying the image, so that a new image given the
// same handle can't find the old texels.
std::unordered_map<VkImage, HostTexels>& host_images() {
  static auto* const images = new std::unordered_map<VkImage, HostTexels>();
  return *images;
}

// What a device's resources share and keep alive. Where two locks are held at once, queue_mutex or
// staging_mutex is taken before pending_mutex. Retired work is therefore released with
// pending_mutex free, since a returning staging buffer takes staging_mutex.
struct DeviceCore {
  // Held so that the instance outlives the device: members go after the destructor's body has
  // destroyed the device.
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t family = 0;
  // Counts finished submissions. Each submission signals its own index here, starting from 1.
  VkSemaphore timeline = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  // Loaded by name because it belongs to an extension; request_device fails without it.
  PFN_vkCmdPushDescriptorSetKHR push_descriptors = nullptr;
  AdapterInfo info;
  Limits limits;
  bool unorm16 = false;
  bool half_float = false;
  // The device's memory is the host's (memory_is_host): host textures can be made.
  bool host_memory = false;
  // Float RGBA textures live in linear, persistently mapped memory (gpu/host_texels.hpp).
  bool host_float_textures = false;

  // The driver's cache of built pipelines, filled from and saved to the disk cache under
  // `pipeline_cache_key` (empty: nothing on disk). `pipelines_added` tells a save there is news.
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  std::string pipeline_cache_key;
  std::atomic<bool> pipelines_added{false};
  std::mutex pipeline_cache_save;

  // Set once by lose and not cleared again. Calls that would wait on or submit to the device look
  // at it first.
  std::atomic<bool> lost{false};
  // Guards the two handlers, which are copied out and called with the lock released, so a handler
  // may install another one.
  mutable std::mutex callbacks_mutex;
  std::function<void(LostReason, const std::string&)> lost_callback;
  std::function<void(const Error&)> uncaptured;

  std::mutex queue_mutex;  // the one queue
  // The latest index given out, advanced under queue_mutex. It moves even for work dropped on a
  // lost device.
  std::atomic<std::uint64_t> submitted{0};
  // The latest submission seen finished (by retire).
  std::atomic<std::uint64_t> completed{0};
  std::mutex pending_mutex;  // pending submissions and map requests
  // In rising order of `value`, because submit appends while it holds queue_mutex. retire depends
  // on this and stops at the first unfinished entry.
  std::deque<Pending> pending;
  // Retirements taken off `pending` whose resources are still being released outside the lock.
  // A thread that needs those resources back (the staging pool) waits for this to reach zero,
  // else a retirement running on another thread makes it allocate afresh.
  std::size_t retiring = 0;
  std::condition_variable retired;
  std::vector<MapRequest> maps;
  std::mutex pools_mutex;
  // Pools already reset, each with its one command buffer, ready for new_recording.
  std::vector<std::pair<VkCommandPool, VkCommandBuffer>> free_pools;

  // Runs once nothing holds the core any more, so no buffer still sits in a slab and no staging
  // block is lent. A null device means vkCreateDevice failed and there is nothing to free. The
  // device goes last, since everything else was made from it.
  ~DeviceCore() {
    if (device == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(device);
    {
      std::lock_guard lk(pending_mutex);
      pending.clear();  // recycles into free_pools
    }
    for (auto& [pool, cb] : free_pools) vkDestroyCommandPool(device, pool, nullptr);
    for (auto& s : slabs) vkFreeMemory(device, s->memory, nullptr);
    for (const auto& b : staging_idle) free_block(b);
    if (timeline != VK_NULL_HANDLE) vkDestroySemaphore(device, timeline, nullptr);
    if (pipeline_cache != VK_NULL_HANDLE) vkDestroyPipelineCache(device, pipeline_cache, nullptr);
    vkDestroyDevice(device, nullptr);
  }

  // Gives an error to the innermost scope on this thread that matches both device and kind.
  // Without one it goes to the uncaptured handler, or to stderr if none is set.
  void report(ErrorFilter kind, std::string message) const {
    for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
      if (it->device == this && it->filter == kind) {
        if (!it->error) it->error = Error{kind, std::move(message)};
        return;
      }
    }
    std::function<void(const Error&)> h;
    {
      std::lock_guard lk(callbacks_mutex);
      h = uncaptured;
    }
    if (h)
      h(Error{kind, std::move(message)});
    else
      std::fprintf(stderr, "GPU: %s\n", message.c_str());
  }

  // The requests are swapped out under the lock and called after it, since a callback that asks
  // for another map would otherwise lock pending_mutex twice.
  void fail_maps() {
    std::vector<MapRequest> failed;
    {
      std::lock_guard lk(pending_mutex);
      failed.swap(maps);
    }
    for (auto& m : failed) m.callback(false);
  }

  void lose(LostReason reason, const std::string& message) {
    // The exchange lets just the first caller through, so the callback runs once however many
    // threads notice the loss.
    if (lost.exchange(true)) return;
    std::function<void(LostReason, const std::string&)> cb;
    {
      std::lock_guard lk(callbacks_mutex);
      cb = lost_callback;
    }
    if (cb) cb(reason, message);
    fail_maps();
    trim_staging();  // lent blocks are freed as they come back
  }

  // Every Vulkan result goes through here: loss sets the flag, the rest become scope errors.
  bool check(VkResult r, const char* what) {
    // Any other code counts as a failure, positive ones too, which is why Device::wait sorts out
    // VK_TIMEOUT before it calls this.
    if (r == VK_SUCCESS) return true;
    if (r == VK_ERROR_DEVICE_LOST) {
      lose(LostReason::Unknown, fmt::format("{} reported the device lost", what));
    } else if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
               r == VK_ERROR_OUT_OF_POOL_MEMORY) {
      report(ErrorFilter::OutOfMemory,
             fmt::format("{} ran out of memory ({})", what, static_cast<int>(r)));
    } else {
      report(ErrorFilter::Internal, fmt::format("{} failed ({})", what, static_cast<int>(r)));
    }
    return false;
  }

  // Bit i of `bits` allows memory type i. The first allowed type with all wanted flags wins, and a
  // `want` of 0 accepts any allowed type.
  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
    return std::nullopt;
  }

  // Small host-visible buffers share 1 MiB blocks of slots: drivers allow only a few thousand
  // memory allocations, and the parameter cache alone holds up to 1,024 buffers.
  struct Slab {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The whole block stays mapped; a slot's host address is this plus slot times slot_size.
    std::byte* host = nullptr;
    std::uint32_t type = 0;
    std::uint64_t slot_size = 0;
    // Indices of the free slots, used as a stack.
    std::vector<std::uint32_t> free;
  };
  static constexpr std::uint64_t SLAB_BYTES = 1 << 20;
  static constexpr std::uint64_t SMALL_MAX = 64 * 1024;
  std::mutex slabs_mutex;
  // Held by pointer so that a slab keeps its address when the vector grows: buffers store it to
  // give their slot back.
  std::vector<std::unique_ptr<Slab>> slabs;

  struct SmallBlock {
    Slab* slab;
    std::uint32_t slot;
  };
  // Finds or makes a slot for a small buffer. Nothing returned means the buffer is too large or no
  // slab could be made, and create_buffer then tries memory of its own. A request of 300 bytes
  // aligned to 16 gets a 512-byte slot, of which a slab holds 2,048.
  std::optional<SmallBlock> allocate_small(VkMemoryRequirements req) {
    if (req.size > SMALL_MAX || req.alignment > SMALL_MAX) return std::nullopt;
    // Slots are powers of two no smaller than the alignment, so slot times slot_size is a properly
    // aligned offset.
    std::uint64_t slot_size = 256;
    while (slot_size < req.size || slot_size < req.alignment) slot_size *= 2;
    const auto type = host_type(req.memoryTypeBits);
    if (!type) return std::nullopt;
    std::lock_guard lk(slabs_mutex);
    for (auto& s : slabs) {
      if (s->type == *type && s->slot_size == slot_size && !s->free.empty()) {
        const std::uint32_t slot = s->free.back();
        s->free.pop_back();
        return SmallBlock{s.get(), slot};
      }
    }
    auto ai = vk<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = SLAB_BYTES;
    ai.memoryTypeIndex = *type;
    auto s = std::make_unique<Slab>();
    // `s` is not in the list yet, so a failure here or in the mapping leaves no half-made slab
    // behind.
    if (!check(vkAllocateMemory(device, &ai, nullptr, &s->memory), "vkAllocateMemory"))
      return std::nullopt;
    void* p = nullptr;
    if (!check(vkMapMemory(device, s->memory, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory")) {
      vkFreeMemory(device, s->memory, nullptr);
      return std::nullopt;
    }
    s->host = static_cast<std::byte*>(p);
    s->type = *type;
    s->slot_size = slot_size;
    const auto slots = static_cast<std::uint32_t>(SLAB_BYTES / slot_size);
    // Slot 0 goes to this caller. The rest are pushed from the highest down, so that slot 1 is on
    // top and is handed out next.
    for (std::uint32_t i = slots; i-- > 1;) s->free.push_back(i);
    slabs.push_back(std::move(s));
    return SmallBlock{slabs.back().get(), 0};
  }
  // The slab stays even when all its slots are free; its memory goes with the core.
  void free_small(Slab* s, std::uint32_t slot) {
    std::lock_guard lk(slabs_mutex);
    s->free.push_back(slot);
  }

  // The staging pool: host-visible blocks, each a buffer bound to its own memory, mapped once.
  // Fresh host memory costs a page fault per page on first touch (on a CPU device the GPU side
  // faults it in again), which for whole-image transfers cost far more than the copies, so
  // blocks are lent out and taken back rather than made per call. Sizes are powers of two, so a
  // block fits the next request of its class whatever its exact length.
  struct StagingBlock {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::byte* host = nullptr;
    // The size class, not the length asked for. take_block and the counters go by it.
    std::uint64_t capacity = 0;
  };
  static constexpr std::uint64_t STAGING_LIMIT = 128ull << 20;  // idle and lent together
  static constexpr std::uint64_t STAGING_MIN = 64ull << 10;
  static constexpr std::uint64_t STAGING_MAX_CLASS = 64ull << 20;  // larger ones are not kept
  mutable std::mutex staging_mutex;
  std::vector<StagingBlock> staging_idle;  // most recently returned last
  StagingStats staging;                    // idle_* and lent_bytes kept current

  // 10 bytes give the 64 KiB minimum and 100,000 give 131,072. Above 64 MiB a power of two would
  // waste too much, so the size is rounded up to whole MiB: one byte over 64 MiB gives 65 MiB.
  static std::uint64_t staging_class(std::uint64_t size) {
    if (size > STAGING_MAX_CLASS) return (size + (1ull << 20) - 1) >> 20 << 20;
    return std::max(STAGING_MIN, std::bit_ceil(size));
  }

  // Accepts a half-made block, whose missing handles are null. Freeing the memory also ends its
  // mapping.
  void free_block(const StagingBlock& b) {
    if (b.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, b.buffer, nullptr);
    if (b.memory != VK_NULL_HANDLE) vkFreeMemory(device, b.memory, nullptr);
  }

  // An idle block of exactly that capacity, taken out of the pool and counted as lent.
  std::optional<StagingBlock> take_block(std::uint64_t capacity) {
    std::lock_guard lk(staging_mutex);
    // From the back, so the block returned last is lent first.
    for (auto it = staging_idle.rbegin(); it != staging_idle.rend(); ++it) {
      if (it->capacity != capacity) continue;
      StagingBlock b = *it;
      // The base of a reverse iterator lies one past its element, so stepping once more before
      // taking it names the element itself.
      staging_idle.erase(std::next(it).base());
      staging.idle_blocks -= 1;
      staging.idle_bytes -= b.capacity;
      staging.lent_bytes += b.capacity;
      staging.reused += 1;
      return b;
    }
    return std::nullopt;
  }

  // Makes a new block after evicting idle ones. It does not refuse when lent blocks alone fill the
  // limit, so the pool can exceed it. Returns nothing once a failure has been reported.
  std::optional<StagingBlock> make_block(std::uint64_t capacity) {
    std::vector<StagingBlock> evicted;  // freed outside the lock
    {
      // Room first: idle blocks of other sizes go, oldest first, before the pool grows.
      std::lock_guard lk(staging_mutex);
      std::size_t n = 0;
      // With 48 MiB idle, 64 MiB lent and 32 MiB asked for, the sum of 144 MiB is over the limit
      // of 128, so idle blocks go until at least 16 MiB are freed.
      while (n < staging_idle.size() &&
             staging.idle_bytes + staging.lent_bytes + capacity > STAGING_LIMIT) {
        staging.idle_bytes -= staging_idle[n].capacity;
        staging.idle_blocks -= 1;
        evicted.push_back(staging_idle[n++]);
      }
      staging_idle.erase(staging_idle.begin(),
                         staging_idle.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (const auto& b : evicted) free_block(b);
    StagingBlock b;
    b.capacity = capacity;
    auto ci = vk<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    ci.size = capacity;
    // Both directions, because one block may serve an upload now and a read-back next.
    ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!check(vkCreateBuffer(device, &ci, nullptr, &b.buffer), "vkCreateBuffer"))
      return std::nullopt;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    b.memory = allocate(req, true);
    void* p = nullptr;
    // The order matters: each step needs the one before it, and the first failure skips the rest
    // and frees what exists.
    if (b.memory == VK_NULL_HANDLE ||
        !check(vkBindBufferMemory(device, b.buffer, b.memory, 0), "vkBindBufferMemory") ||
        !check(vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory")) {
      free_block(b);
      return std::nullopt;
    }
    b.host = static_cast<std::byte*>(p);
    std::lock_guard lk(staging_mutex);
    // Counted after the last step that can fail, so a failed block leaves no trace in the figures.
    staging.blocks_made += 1;
    staging.bytes_made += capacity;
    staging.lent_bytes += capacity;
    return b;
  }

  // A lent block comes back when its buffer is destroyed. A lost device, an outsized block or
  // a full pool frees it instead.
  void give_back(const StagingBlock& b) {
    {
      std::lock_guard lk(staging_mutex);
      // Taken off the lent total first, or the test below would count this block twice.
      staging.lent_bytes -= b.capacity;
      if (!lost.load() && b.capacity <= STAGING_MAX_CLASS &&
          staging.idle_bytes + staging.lent_bytes + b.capacity <= STAGING_LIMIT) {
        staging_idle.push_back(b);
        staging.idle_blocks += 1;
        staging.idle_bytes += b.capacity;
        return;
      }
    }
    free_block(b);
  }

  // Lent blocks are left alone, as they may be in use by the device.
  void trim_staging() {
    std::vector<StagingBlock> idle;
    {
      std::lock_guard lk(staging_mutex);
      idle.swap(staging_idle);
      staging.idle_blocks = 0;
      staging.idle_bytes = 0;
    }
    for (const auto& b : idle) free_block(b);
  }

  // Cached memory is preferred because the host also reads from it. Coherence is required in both
  // attempts: the code neither flushes nor invalidates mapped ranges.
  std::optional<std::uint32_t> host_type(std::uint32_t bits) const {
    auto type = memory_type(bits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                      VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (!type)
      type = memory_type(
          bits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    return type;
  }

  // Returns a null handle after reporting. With `host` set the memory must be mappable; otherwise
  // device-local memory is preferred and any allowed type will do.
  VkDeviceMemory allocate(VkMemoryRequirements req, bool host) {
    std::optional<std::uint32_t> type;
    if (host) {
      type = host_type(req.memoryTypeBits);
    } else {
      type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
      if (!type) type = memory_type(req.memoryTypeBits, 0);
    }
    if (!type) {
      report(ErrorFilter::OutOfMemory, "no memory type fits the resource");
      return VK_NULL_HANDLE;
    }
    auto ai = vk<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = *type;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    if (!check(vkAllocateMemory(device, &ai, nullptr, &mem), "vkAllocateMemory"))
      return VK_NULL_HANDLE;
    return mem;
  }

  // Takes a recycled pool or makes one, and begins its command buffer. Each recording has its own
  // pool because Vulkan lets one thread at a time use a pool, so threads can record side by side.
  // On failure the result has a null command buffer, never a null pointer.
  std::unique_ptr<Recording> new_recording(const std::shared_ptr<DeviceCore>& self) {
    auto r = std::make_unique<Recording>();
    r->core = self;
    {
      std::lock_guard lk(pools_mutex);
      if (!free_pools.empty()) {
        std::tie(r->pool, r->cb) = free_pools.back();
        free_pools.pop_back();
      }
    }
    if (r->pool == VK_NULL_HANDLE) {
      auto pi = vk<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
      pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
      pi.queueFamilyIndex = family;
      if (!check(vkCreateCommandPool(device, &pi, nullptr, &r->pool), "vkCreateCommandPool"))
        return r;
      auto ai = vk<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
      ai.commandPool = r->pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      if (!check(vkAllocateCommandBuffers(device, &ai, &r->cb), "vkAllocateCommandBuffers")) {
        // The pool is destroyed here and its handle cleared, so that ~Recording does not recycle
        // it.
        vkDestroyCommandPool(device, r->pool, nullptr);
        r->pool = VK_NULL_HANDLE;
        return r;
      }
    }
    auto bi = vk<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!check(vkBeginCommandBuffer(r->cb, &bi), "vkBeginCommandBuffer")) {
      vkDestroyCommandPool(device, r->pool, nullptr);
      r->pool = VK_NULL_HANDLE;
      r->cb = VK_NULL_HANDLE;
    }
    return r;
  }

  // Resetting the pool resets its command buffer as well. A pool that can't be reset is destroyed
  // rather than reused.
  void recycle(VkCommandPool pool, VkCommandBuffer cb) {
    if (vkResetCommandPool(device, pool, 0) != VK_SUCCESS) {
      vkDestroyCommandPool(device, pool, nullptr);
      return;
    }
    std::lock_guard lk(pools_mutex);
    free_pools.emplace_back(pool, cb);
  }
};

// The body runs before the members go, so the command buffer is reset before the resources it
// refers to are released. The core is the first member and so is released last.
Recording::~Recording() {
  if (pool != VK_NULL_HANDLE) core->recycle(pool, cb);
}

// [SECTION] adapters and instance

bool Adapter::storage_format(Format f) const {
  // One bit per Format value, set by enumerate_adapters.
  return (storage_formats_ >> static_cast<unsigned>(f)) & 1u;
}

namespace {

// Called by Vulkan for errors, on the thread that made the faulty call as a rule, which lets it
// find that thread's scopes. The scope is matched by kind alone, since the message does not say
// which DeviceCore it concerns. Returning VK_FALSE lets the call that caused the message go on.
VKAPI_ATTR VkBool32 VKAPI_CALL debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                             VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                             void* user) {
  if (!(severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) || !data || !data->pMessage)
    return VK_FALSE;
  std::string message = data->pMessage;
  for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
    if (it->filter == ErrorFilter::Validation) {
      if (!it->error) it->error = Error{ErrorFilter::Validation, std::move(message)};
      return VK_FALSE;
    }
  }
  // The pointer set in Instance::create. It stays good because ~InstanceCore destroys the
  // messenger before the rest of the core goes.
  auto* core = static_cast<InstanceCore*>(user);
  std::function<void(const Error&)> h;
  {
    std::lock_guard lk(core->handler_mutex);
    h = core->fallback_handler;
  }
  if (h)
    h(Error{ErrorFilter::Validation, std::move(message)});
  else
    std::fprintf(stderr, "GPU: %s\n", message.c_str());
  return VK_FALSE;
}

// The usual Vulkan pair of calls: the first asks for the count, the second fills the list.
bool has_extension(VkPhysicalDevice pd, const char* name) {
  std::uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> ext(n);
  vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext.data());
  return std::any_of(ext.begin(), ext.end(),
                     [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

DeviceType device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

// Looks at optimal tiling; linear_float_textures asks the same about linear tiling.
bool format_has(VkPhysicalDevice pd, VkFormat f, VkFormatFeatureFlags want) {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(pd, f, &p);
  return (p.optimalTilingFeatures & want) == want;
}

}  // namespace

std::expected<Instance, std::string> Instance::create() {
  auto core = std::make_shared<InstanceCore>();
  std::uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> exts(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, exts.data());
  // The debug extension is a help, not a requirement: without it validation messages simply don't
  // reach the scopes.
  const bool debug = std::any_of(exts.begin(), exts.end(), [](const auto& e) {
    return std::strcmp(e.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
  });
  std::vector<const char*> enabled;
  if (debug) enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  auto app = vk<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "editor";
  // Version 1.2 brings the timeline semaphores and driver properties used below into the core.
  app.apiVersion = VK_API_VERSION_1_2;
  auto ci = vk<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
  ci.ppEnabledExtensionNames = enabled.data();
  const VkResult r = vkCreateInstance(&ci, nullptr, &core->instance);
  if (r != VK_SUCCESS)
    return std::unexpected(fmt::format("vkCreateInstance failed ({})", static_cast<int>(r)));
  if (debug) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    auto mi = vk<VkDebugUtilsMessengerCreateInfoEXT>(
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    mi.pfnUserCallback = debug_message;
    // A plain pointer is enough: the core lives on the heap, so moving the Instance does not move
    // it.
    mi.pUserData = core.get();
    if (create) create(core->instance, &mi, nullptr, &core->messenger);
  }
  Instance inst;
  inst.core_ = std::move(core);
  return inst;
}

// Describes each device of version 1.2 or later. Devices that can't run the kernels are still
// listed, with `compute_` false, so a caller has to look at that before using one.
std::vector<Adapter> Instance::enumerate_adapters() const {
  std::uint32_t n = 0;
  vkEnumeratePhysicalDevices(core_->instance, &n, nullptr);
  std::vector<VkPhysicalDevice> pds(n);
  vkEnumeratePhysicalDevices(core_->instance, &n, pds.data());
  std::vector<Adapter> out;
  for (VkPhysicalDevice pd : pds) {
    auto driver =
        vk<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    auto subgroup = vk<VkPhysicalDeviceSubgroupProperties>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
    // One query fills three records, chained from `props` to `driver` to `subgroup`.
    driver.pNext = &subgroup;
    auto props = vk<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    props.pNext = &driver;
    vkGetPhysicalDeviceProperties2(pd, &props);
    const auto& p = props.properties;
    if (p.apiVersion < VK_API_VERSION_1_2) continue;  // below the layer's floor: not offered

    auto f12 =
        vk<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    auto feats = vk<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    feats.pNext = &f12;
    vkGetPhysicalDeviceFeatures2(pd, &feats);

    Adapter a;
    a.instance_ = core_;
    a.physical_ = pd;
    a.info_.name = p.deviceName;
    a.info_.vendor = p.vendorID;
    a.info_.device = p.deviceID;
    a.info_.device_type = device_type(p.deviceType);
    a.info_.driver = driver.driverName;
    a.info_.driver_info = driver.driverInfo;
    a.info_.backend = Backend::Vulkan;
    a.limits_.max_texture_dimension_2d = p.limits.maxImageDimension2D;
    a.limits_.max_compute_workgroup_storage_size = p.limits.maxComputeSharedMemorySize;
    a.limits_.max_compute_invocations_per_workgroup = p.limits.maxComputeWorkGroupInvocations;
    a.limits_.max_compute_workgroup_size_x = p.limits.maxComputeWorkGroupSize[0];
    a.limits_.max_compute_workgroup_size_y = p.limits.maxComputeWorkGroupSize[1];
    a.limits_.max_compute_workgroup_size_z = p.limits.maxComputeWorkGroupSize[2];
    a.limits_.max_storage_buffer_binding_size = p.limits.maxStorageBufferRange;

    std::uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qf(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &qn, qf.data());
    std::optional<std::uint32_t> family;
    for (std::uint32_t i = 0; i < qn; ++i) {
      // Prefer the family that also draws, so an interface renderer can share the queue.
      const bool compute = qf[i].queueFlags & VK_QUEUE_COMPUTE_BIT;
      // Takes the first compute family, then swaps it for the first that also draws. With family 0
      // compute only and families 1 and 2 doing both, i = 0 picks 0, i = 1 replaces it with 1, and
      // i = 2 changes nothing.
      if (compute && (!family || (qf[i].queueFlags & VK_QUEUE_GRAPHICS_BIT))) {
        if (!family || !(qf[*family].queueFlags & VK_QUEUE_GRAPHICS_BIT)) family = i;
      }
    }
    // The 0 is a filler when there is no compute family; `compute_` is false then.
    a.queue_family_ = family.value_or(0);
    // The running-sum kernels scan with subgroup sums and votes in compute shaders: a device
    // without them could compile none of those kernels, so it is not offered for compute.
    const VkSubgroupFeatureFlags scans = VK_SUBGROUP_FEATURE_BASIC_BIT |
                                         VK_SUBGROUP_FEATURE_VOTE_BIT |
                                         VK_SUBGROUP_FEATURE_ARITHMETIC_BIT;
    const bool subgroup_scans = (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) &&
                                (subgroup.supportedOperations & scans) == scans;
    // What request_device and dispatch depend on: a compute queue, timeline semaphores for
    // tracking submissions, the subgroup operations above, and push descriptors for binding.
    a.compute_ = family.has_value() && f12.timelineSemaphore && subgroup_scans &&
                 has_extension(pd, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);

    const VkFormatFeatureFlags storage = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
    for (Format f :
         {Format::R32Float, Format::Rg32Float, Format::Rgba32Float, Format::Rgba8Unorm}) {
      bool ok = format_has(pd, vk_format(f), storage);
      // Two-channel float storage images are among Vulkan's extended formats, so the format's own
      // support is not enough; the device feature is needed too.
      if (f == Format::Rg32Float) ok = ok && feats.features.shaderStorageImageExtendedFormats;
      if (ok) a.storage_formats_ |= 1u << static_cast<unsigned>(f);
    }
    const VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                         VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                         VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    // Both formats are needed for sampling and copying; storage is not asked for, in line with
    // storage_capable.
    a.unorm16_ = format_has(pd, VK_FORMAT_R16_UNORM, sampled) &&
                 format_has(pd, VK_FORMAT_R16G16B16A16_UNORM, sampled);
    // Half-float textures are filled by a blit from Rgba32Float (see copy_texture_region), so one
    // format must be a blit target and the other a blit source.
    a.half_float_ =
        format_has(pd, VK_FORMAT_R16G16B16A16_SFLOAT, sampled | VK_FORMAT_FEATURE_BLIT_DST_BIT) &&
        format_has(pd, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_FEATURE_BLIT_SRC_BIT);
    out.push_back(std::move(a));
  }
  return out;
}

std::expected<Adapter, std::string> Instance::request_adapter(PowerPreference pref,
                                                              bool force_fallback) const {
  auto all = enumerate_adapters();
  // Lower is better. The preference only swaps discrete and integrated; the other kinds keep their
  // places.
  auto rank = [&](DeviceType t) {
    switch (t) {
      case DeviceType::DiscreteGpu:
        return pref == PowerPreference::HighPerformance ? 0 : 1;
      case DeviceType::IntegratedGpu:
        return pref == PowerPreference::HighPerformance ? 1 : 0;
      case DeviceType::VirtualGpu:
        return 2;
      case DeviceType::Other:
        return 3;
      case DeviceType::Cpu:
        return 4;
    }
    return 5;
  };
  const Adapter* best = nullptr;
  for (const auto& a : all) {
    const bool cpu = a.info().device_type == DeviceType::Cpu;
    // With `force_fallback` just CPU devices are considered, and without it they are left out even
    // when nothing else exists.
    if (cpu != force_fallback) continue;
    // Strictly lower, so the first device listed wins a tie.
    if (!best || rank(a.info().device_type) < rank(best->info().device_type)) best = &a;
  }
  if (!best)
    return std::unexpected(
        std::string(force_fallback ? "no software adapter among " : "no hardware adapter among ") +
        std::to_string(all.size()) + " Vulkan 1.2 devices");
  return *best;
}

namespace {
// A CPU device's "device memory" is ordinary host memory when every device-local memory type
// is host-visible and coherent: textures in it can be filled and read by the host's threads
// directly, where a copy on the device's queue would run on one thread. Only there: on a real
// GPU, linear images and host-visible device memory are slow or scarce.
bool memory_is_host(const VkPhysicalDeviceMemoryProperties& memory, DeviceType type) {
  if (type != DeviceType::Cpu) return false;
  bool any = false;
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    const auto flags = memory.memoryTypes[i].propertyFlags;
    if (!(flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) continue;
    if (!(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) ||
        !(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
      return false;
    // Requires at least one device-local type; a device that lists none is not treated as host
    // memory.
    any = true;
  }
  return any;
}

// Float RGBA textures can be laid out row by row with every use the program makes of them.
bool linear_float_textures(VkPhysicalDevice pd) {
  VkFormatProperties fp{};
  vkGetPhysicalDeviceFormatProperties(pd, VK_FORMAT_R32G32B32A32_SFLOAT, &fp);
  constexpr VkFormatFeatureFlags needed =
      VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
      VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  return (fp.linearTilingFeatures & needed) == needed;
}
}  // namespace

namespace {

// The driver's pipeline cache, started from the copy on disk of this very driver and device when
// there is a sound one. Without a cache the pipelines are simply built without one.
void open_pipeline_cache(DeviceCore& core) {
  VkPhysicalDeviceProperties props{};
  vkGetPhysicalDeviceProperties(core.physical, &props);
  const std::span<const std::uint8_t, VK_UUID_SIZE> uuid(props.pipelineCacheUUID);
  std::optional<std::vector<std::uint8_t>> data;
  if (const auto dir = shader_cache::folder()) {
    // The key carries the driver version and the cache UUID, so a changed driver looks under a new
    // name instead of reading the old data. It stays empty when there is no cache folder, which
    // also turns off save_pipeline_cache.
    core.pipeline_cache_key =
        fmt::format("vulkan pipeline cache {:08x} {:08x} {:08x} {:02x}", props.vendorID,
                    props.deviceID, props.driverVersion, fmt::join(uuid, ""));
    data = shader_cache::load_bytes(*dir, core.pipeline_cache_key);
    // Data that doesn't match this device is dropped before the driver sees it.
    if (data && !shader_cache::pipeline_data_fits(*data, props.vendorID, props.deviceID, uuid))
      data.reset();
  }
  auto ci = vk<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  if (data) {
    ci.initialDataSize = data->size();
    ci.pInitialData = data->data();
  }
  // This result does not go through check: a missing cache costs time, not correctness, so it is
  // not reported as an error.
  if (vkCreatePipelineCache(core.device, &ci, nullptr, &core.pipeline_cache) == VK_SUCCESS) return;
  core.pipeline_cache = VK_NULL_HANDLE;
  if (!data) return;
  // Data the driver refuses: start empty.
  ci.initialDataSize = 0;
  ci.pInitialData = nullptr;
  if (vkCreatePipelineCache(core.device, &ci, nullptr, &core.pipeline_cache) != VK_SUCCESS)
    core.pipeline_cache = VK_NULL_HANDLE;
}

}  // namespace

// Creates the logical device, its queue and its timeline. An error return after the device exists
// drops `core`, whose destructor frees what was made.
std::expected<std::shared_ptr<Device>, std::string> Instance::request_device(const Adapter& a,
                                                                             std::string_view,
                                                                             bool unorm16) const {
  VkPhysicalDevice pd = a.physical_;
  VkPhysicalDeviceFeatures base{};
  vkGetPhysicalDeviceFeatures(pd, &base);
  auto robust_query = vk<VkPhysicalDeviceImageRobustnessFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES_EXT);
  const bool image_robustness_ext = has_extension(pd, VK_EXT_IMAGE_ROBUSTNESS_EXTENSION_NAME);
  // The extension's record is chained into the query only on devices that have the extension.
  // Elsewhere robustImageAccess stays zero.
  if (image_robustness_ext) {
    auto f2 = vk<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    f2.pNext = &robust_query;
    vkGetPhysicalDeviceFeatures2(pd, &f2);
  }

  // Loads outside a texture or buffer are defined (zero) in the model the kernels are written
  // for; robustness gives Vulkan the same rule.
  VkPhysicalDeviceFeatures enable{};
  // Copied from what the device offers, because asking for a feature it lacks makes vkCreateDevice
  // fail.
  enable.shaderStorageImageExtendedFormats = base.shaderStorageImageExtendedFormats;
  enable.robustBufferAccess = base.robustBufferAccess;
  enable.shaderStorageImageWriteWithoutFormat = base.shaderStorageImageWriteWithoutFormat;
  auto robust = vk<VkPhysicalDeviceImageRobustnessFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES_EXT);
  robust.robustImageAccess = robust_query.robustImageAccess;
  auto f12 =
      vk<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  // Required without a fallback, since submit and wait are built on it; `compute_` tells
  // beforehand whether the device has it.
  f12.timelineSemaphore = VK_TRUE;
  // Feature record and extension name go together under the same condition, here and in the
  // extension list below.
  if (image_robustness_ext && robust.robustImageAccess) f12.pNext = &robust;
  auto features = vk<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  features.features = enable;
  features.pNext = &f12;

  std::vector<const char*> exts = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  if (image_robustness_ext && robust.robustImageAccess)
    exts.push_back(VK_EXT_IMAGE_ROBUSTNESS_EXTENSION_NAME);

  const float priority = 1.0f;
  auto qi = vk<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  qi.queueFamilyIndex = a.queue_family_;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  auto di = vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  // The base features travel in this chain too, so pEnabledFeatures must stay null, as it does
  // here.
  di.pNext = &features;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = static_cast<std::uint32_t>(exts.size());
  di.ppEnabledExtensionNames = exts.data();

  auto core = std::make_shared<DeviceCore>();
  core->instance = core_;
  core->physical = pd;
  VkResult r = vkCreateDevice(pd, &di, nullptr, &core->device);
  if (r != VK_SUCCESS) {
    // Makes sure ~DeviceCore sees a null handle and leaves it alone.
    core->device = VK_NULL_HANDLE;
    return std::unexpected(fmt::format("vkCreateDevice failed ({})", static_cast<int>(r)));
  }
  core->family = a.queue_family_;
  vkGetDeviceQueue(core->device, a.queue_family_, 0, &core->queue);
  vkGetPhysicalDeviceMemoryProperties(pd, &core->memory);
  core->push_descriptors = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
      vkGetDeviceProcAddr(core->device, "vkCmdPushDescriptorSetKHR"));
  core->info = a.info_;
  core->limits = a.limits_;
  // True only when the caller asks for it and the adapter can do it.
  core->unorm16 = unorm16 && a.unorm16_;
  core->half_float = a.half_float_;
  core->host_memory = memory_is_host(core->memory, a.info_.device_type);
  core->host_float_textures = core->host_memory && linear_float_textures(pd);

  auto ti = vk<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  // Indices start at 1, so a use mark of 0 means not yet submitted and needs no waiting.
  ti.initialValue = 0;
  auto si = vk<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  si.pNext = &ti;
  r = vkCreateSemaphore(core->device, &si, nullptr, &core->timeline);
  if (r != VK_SUCCESS || !core->push_descriptors)
    return std::unexpected(fmt::format("device set-up failed ({})", static_cast<int>(r)));

  open_pipeline_cache(*core);

  auto dev = std::shared_ptr<Device>(new Device());
  dev->core_ = std::move(core);
  return dev;
}

// [SECTION] resources

namespace {

// create_host_texture asks create_texture for the host layout through this flag, so that the
// one creation path serves both kinds.
thread_local bool t_host_layout = false;

}  // namespace

// Memory of destroyed host textures, kept so that later textures of similar size can take it with
// its mapping and touched pages. The SpareScope and the textures made under it share the set, so
// it can outlive the scope; `open` then turns memory away.
struct SpareSet {
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint64_t size = 0;
    std::uint32_t type = 0;
    std::byte* mapped = nullptr;
  };
  std::shared_ptr<DeviceCore> core;
  std::mutex mutex;
  bool open = true;
  std::vector<Block> blocks;
  // Read as the ratio most / now, by which grown enlarges new allocations.
  std::uint64_t most = 1, now = 1;  // headroom of new memory

  // The size to allocate so that a later, larger texture still fits. With most 3, now 2 and a
  // slack above 1.5, 1,000 bytes become 1,500. Without headroom the size is unchanged.
  std::uint64_t grown(std::uint64_t size) {
    const std::lock_guard lk(mutex);
    if (most <= now) return size;
    // Never beyond the slack, within which the larger textures would take it.
    const double f = std::min(static_cast<double>(most) / static_cast<double>(now),
                              static_cast<double>(SPARE_SLACK));
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(size) * f));
  }

  // False once the scope has ended: the caller frees the memory then.
  bool keep(const Block& b) {
    const std::lock_guard lk(mutex);
    if (!open) return false;
    blocks.push_back(b);
    return true;
  }
  // The smallest spare of the type that holds `size` bytes within the slack; when there is none,
  // the spares smaller than `size` are freed.
  std::optional<Block> take(std::uint64_t size, std::uint32_t type) {
    std::vector<Block> freed;
    {
      const std::lock_guard lk(mutex);
      std::size_t best = blocks.size();
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        // Skips memory of another type, too small, or more than SPARE_SLACK times too large, which
        // would tie up a big block for a small texture.
        if (b.type != type || b.size < size || b.size / SPARE_SLACK > size) continue;
        if (best == blocks.size() || b.size < blocks[best].size) best = i;
      }
      if (best != blocks.size()) {
        const Block b = blocks[best];
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(best));
        return b;
      }
      // Reached when nothing fitted. Spares smaller than the request go, whatever their type, so
      // that memory does not pile up as sizes grow; larger ones stay.
      std::erase_if(blocks, [&](const Block& b) {
        if (b.size >= size) return false;
        freed.push_back(b);
        return true;
      });
    }
    for (const Block& b : freed) vkFreeMemory(core->device, b.memory, nullptr);
    return std::nullopt;
  }
  // With `close` the set takes nothing more back. Without it the spares are freed but the scope
  // goes on collecting.
  void release(bool close) {
    std::vector<Block> freed;
    {
      const std::lock_guard lk(mutex);
      if (close) open = false;
      freed.swap(blocks);
    }
    for (const Block& b : freed) vkFreeMemory(core->device, b.memory, nullptr);
  }
};

namespace {
// The spare set textures made on this thread take memory from.
thread_local std::shared_ptr<SpareSet> t_spares;
}  // namespace

// Makes its set the current one for this thread and remembers the one before, so scopes nest. They
// must end on the same thread and in reverse order. Without a device core it does nothing.
SpareScope::SpareScope(const Device& device) : previous_(t_spares) {
  if (!device.core()) return;
  set_ = std::make_shared<SpareSet>();
  set_->core = device.core();
  t_spares = set_;
}

SpareScope::~SpareScope() {
  if (!set_) return;
  t_spares = previous_;
  // Textures still alive keep their pointer to the set; when they go, keep returns false and they
  // free their memory themselves.
  set_->release(true);
}

void SpareScope::release() {
  if (set_) set_->release(false);
}

void SpareScope::headroom(std::uint64_t most, std::uint64_t now) {
  // A `now` of 0 is ignored because grown divides by it.
  if (!set_ || now == 0) return;
  const std::lock_guard lk(set_->mutex);
  set_->most = most;
  set_->now = now;
}

// The view and image go before the memory under them, since that memory may pass at once to
// another texture through the spare set. It is handed over still mapped. A texture that failed
// part way has null handles for what it lacks.
Texture::~Texture() {
  if (!core_) return;
  if (image_ != VK_NULL_HANDLE) {
    std::lock_guard lk(host_mutex());
    host_images().erase(image_);
  }
  if (view_ != VK_NULL_HANDLE) vkDestroyImageView(core_->device, view_, nullptr);
  if (image_ != VK_NULL_HANDLE) vkDestroyImage(core_->device, image_, nullptr);
  if (memory_ == VK_NULL_HANDLE) return;
  if (spares_ && spares_->keep({memory_, memory_size_, memory_type_, mapped_})) return;
  vkFreeMemory(core_->device, memory_, nullptr);
}

// A buffer's memory has one of three origins: a staging block, returned whole with its buffer
// handle; a slab slot; or an allocation of its own. A non-zero `block_` marks the first.
Buffer::~Buffer() {
  if (!core_) return;
  if (block_ != 0) {
    core_->give_back({buffer_, memory_, host_, block_});
    return;
  }
  if (buffer_ != VK_NULL_HANDLE) vkDestroyBuffer(core_->device, buffer_, nullptr);
  if (slab_)
    core_->free_small(static_cast<DeviceCore::Slab*>(slab_), slot_);
  else if (memory_ != VK_NULL_HANDLE)
    vkFreeMemory(core_->device, memory_, nullptr);
}

std::span<std::byte> Buffer::mapped_range(std::uint64_t offset, std::uint64_t size) {
  // Written as a subtraction after `offset > size_` is ruled out, so that a huge offset plus size
  // can't wrap round and pass. An empty span tells the caller there is nothing to read.
  if (!mapped_.load() || !host_ || offset > size_ || size > size_ - offset) return {};
  return {host_ + offset, static_cast<std::size_t>(size)};
}

// Just the flag changes. The memory stays mapped for the buffer's life, which makes mapping again
// cheap.
void Buffer::unmap() {
  mapped_.store(false);
}

BindGroupLayout::~BindGroupLayout() {
  if (!core) return;
  if (pipeline_layout != VK_NULL_HANDLE)
    vkDestroyPipelineLayout(core->device, pipeline_layout, nullptr);
  if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(core->device, set_layout, nullptr);
}

ComputePipeline::~ComputePipeline() {
  if (core_ && pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(core_->device, pipeline_, nullptr);
}

// [SECTION] command buffers and encoders

CommandBuffer::CommandBuffer() = default;
CommandBuffer::CommandBuffer(std::unique_ptr<Recording> r) : rec_(std::move(r)) {}
CommandBuffer::CommandBuffer(CommandBuffer&&) noexcept = default;
CommandBuffer& CommandBuffer::operator=(CommandBuffer&&) noexcept = default;
CommandBuffer::~CommandBuffer() = default;

CommandEncoder::CommandEncoder() = default;
CommandEncoder::CommandEncoder(std::unique_ptr<Recording> r) : rec_(std::move(r)) {}
CommandEncoder::CommandEncoder(CommandEncoder&&) noexcept = default;
CommandEncoder& CommandEncoder::operator=(CommandEncoder&&) noexcept = default;
CommandEncoder::~CommandEncoder() = default;

bool CommandEncoder::recorded() const {
  return rec_ && rec_->any_command;
}

void CommandEncoder::keep(const std::shared_ptr<Texture>& t) {
  // The device reads and writes the texture's own memory.
  settle_texels(*t);
  rec_->keep.push_back(t);
  // submit writes the submission's index through this pointer, which is how host_access later
  // knows what to wait for.
  rec_->uses.push_back(&t->last_use_);
}

void CommandEncoder::keep(const std::shared_ptr<Buffer>& b) {
  rec_->keep.push_back(b);
  rec_->uses.push_back(&b->last_use_);
}

// Images stay in the GENERAL layout; a full barrier before every command orders it after all
// earlier commands of this and earlier submissions on the one queue.
void CommandEncoder::barrier() {
  auto mb = vk<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  // Only writes are listed as the source: a write after a read needs ordering but has nothing to
  // make visible.
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(rec_->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
  rec_->any_command = true;
}

// Checks the bindings against the layout found in the shader, then records bind, push and
// dispatch. A mismatch is reported as a validation error and the dispatch is left out, while the
// encoder stays usable. Bindings are matched by position: element i goes to binding i.
void CommandEncoder::dispatch(const std::shared_ptr<ComputePipeline>& p,
                              std::span<const BindingResource> bindings, std::uint32_t groups_x,
                              std::uint32_t groups_y, std::string_view label) {
  if (!rec_ || rec_->cb == VK_NULL_HANDLE) return;
  DeviceCore& core = *rec_->core;
  if (!p || !p->valid()) {
    core.report(ErrorFilter::Validation, fmt::format("pass {}: the pipeline is invalid", label));
    return;
  }
  const auto& kinds = p->layout()->kinds;
  if (kinds.size() != bindings.size()) {
    core.report(ErrorFilter::Validation,
                fmt::format("pass {}: {} bindings given, the kernel declares {}", label,
                            bindings.size(), kinds.size()));
    return;
  }
  // Sized up front because the descriptor writes hold pointers to these elements until the push; a
  // vector that grew would move them.
  std::vector<VkDescriptorImageInfo> images(bindings.size());
  std::vector<VkDescriptorBufferInfo> buffers(bindings.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    auto w = vk<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstBinding = static_cast<std::uint32_t>(i);
    w.descriptorCount = 1;
    const BindingKind want = kinds[i];
    bool ok = false;
    if (const auto* r = std::get_if<ReadTexture>(&bindings[i])) {
      ok = want == BindingKind::SampledTexture && r->texture && r->texture->valid();
      if (ok) {
        images[i] = {VK_NULL_HANDLE, r->texture->view(), VK_IMAGE_LAYOUT_GENERAL};
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w.pImageInfo = &images[i];
        keep(r->texture);
      }
    } else if (const auto* s = std::get_if<WriteTexture>(&bindings[i])) {
      // Beyond the kind, the format must allow storage, or the image was created without that use.
      ok = want == BindingKind::StorageTexture && s->texture && s->texture->valid() &&
           storage_capable(s->texture->format());
      if (ok) {
        images[i] = {VK_NULL_HANDLE, s->texture->view(), VK_IMAGE_LAYOUT_GENERAL};
        w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        w.pImageInfo = &images[i];
        keep(s->texture);
      }
    } else {
      const auto& b = std::get<std::shared_ptr<Buffer>>(bindings[i]);
      ok = want == BindingKind::StorageBuffer && b && b->valid();
      if (ok) {
        buffers[i] = {b->buffer(), 0, VK_WHOLE_SIZE};
        w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w.pBufferInfo = &buffers[i];
        keep(b);
      }
    }
    if (!ok) {
      core.report(ErrorFilter::Validation,
                  fmt::format("pass {}: binding {} does not match the kernel", label, i));
      return;
    }
    writes.push_back(w);
  }
  // Comes after the checks, so a refused pass records no barrier either.
  barrier();
  vkCmdBindPipeline(rec_->cb, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline());
  // Vulkan doesn't accept a push of zero descriptors.
  if (!writes.empty())
    core.push_descriptors(rec_->cb, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout()->pipeline_layout, 0,
                          static_cast<std::uint32_t>(writes.size()), writes.data());
  vkCmdDispatch(rec_->cb, groups_x, groups_y, 1);
  // The pipeline must outlive the work as well. It carries no use mark, since the host has no data
  // to wait for in it.
  rec_->keep.push_back(p);
}

// The full-width form: columns from 0 to the texture's width.
void CommandEncoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& t, std::uint64_t y,
                                            std::uint64_t rows, const std::shared_ptr<Buffer>& b,
                                            std::uint64_t bytes_per_row) {
  copy_texture_to_buffer(t, 0, y, t->width(), rows, b, bytes_per_row);
}

void CommandEncoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& t, std::uint64_t x,
                                            std::uint64_t y, std::uint64_t width,
                                            std::uint64_t rows, const std::shared_ptr<Buffer>& b,
                                            std::uint64_t bytes_per_row) {
  if (!rec_ || rec_->cb == VK_NULL_HANDLE) return;
  const std::uint64_t texel = texel_bytes(t->format());
  // Vulkan takes the row length in texels, so bytes_per_row must be a multiple of the texel size;
  // padding is fine. An Rgba32Float row of 100 texels fills 1,600 bytes and may have a stride of
  // 1,792, passed on as 112 texels.
  if (!t->valid() || !b->valid() || bytes_per_row % texel != 0 || y + rows > t->height() ||
      x + width > t->width() || width * texel > bytes_per_row || bytes_per_row * rows > b->size()) {
    rec_->core->report(ErrorFilter::Validation, "texture-to-buffer copy out of range");
    return;
  }
  barrier();
  VkBufferImageCopy c{};
  c.bufferOffset = 0;
  c.bufferRowLength = static_cast<std::uint32_t>(bytes_per_row / texel);
  c.bufferImageHeight = static_cast<std::uint32_t>(rows);
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
  c.imageExtent = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows), 1};
  vkCmdCopyImageToBuffer(rec_->cb, t->image(), VK_IMAGE_LAYOUT_GENERAL, b->buffer(), 1, &c);
  keep(t);
  keep(b);
}

void CommandEncoder::copy_buffer_to_texture(const std::shared_ptr<Buffer>& b, std::uint64_t offset,
                                            std::uint64_t bytes_per_row,
                                            const std::shared_ptr<Texture>& t, std::uint64_t x,
                                            std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  if (!rec_ || rec_->cb == VK_NULL_HANDLE || w == 0 || h == 0) return;
  const std::uint64_t texel = texel_bytes(t->format());
  // The last row needs just its own texels, not the full stride: three rows of 100 bytes at a
  // stride of 256 need 2 * 256 + 100 = 612 bytes. `h - 1` can't wrap, as an empty copy has already
  // returned.
  if (!t->valid() || !b->valid() || bytes_per_row % texel != 0 || x + w > t->width() ||
      y + h > t->height() || offset + bytes_per_row * (h - 1) + w * texel > b->size()) {
    rec_->core->report(ErrorFilter::Validation, "buffer-to-texture copy out of range");
    return;
  }
  barrier();
  VkBufferImageCopy c{};
  c.bufferOffset = offset;
  c.bufferRowLength = static_cast<std::uint32_t>(bytes_per_row / texel);
  c.bufferImageHeight = static_cast<std::uint32_t>(h);
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
  c.imageExtent = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1};
  vkCmdCopyBufferToImage(rec_->cb, b->buffer(), t->image(), VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  keep(t);
  keep(b);
}

void CommandEncoder::copy_texture_to_texture(const std::shared_ptr<Texture>& src,
                                             const std::shared_ptr<Texture>& dst, std::uint64_t w,
                                             std::uint64_t h) {
  copy_texture_region(src, 0, 0, dst, 0, 0, w, h);
}

// Copies a rectangle between textures and converts float RGBA to half float on the way if the
// formats call for it. An empty rectangle is no error.
void CommandEncoder::copy_texture_region(const std::shared_ptr<Texture>& src, std::uint64_t sx,
                                         std::uint64_t sy, const std::shared_ptr<Texture>& dst,
                                         std::uint64_t dx, std::uint64_t dy, std::uint64_t w,
                                         std::uint64_t h) {
  if (!rec_ || rec_->cb == VK_NULL_HANDLE || w == 0 || h == 0) return;
  // A float texture into a half-float one converts; any other pair must match.
  const bool convert = src->format() == Format::Rgba32Float && dst->format() == Format::Rgba16Float;
  if (!src->valid() || !dst->valid() || (src->format() != dst->format() && !convert) ||
      sx + w > src->width() || sy + h > src->height() || dx + w > dst->width() ||
      dy + h > dst->height()) {
    rec_->core->report(ErrorFilter::Validation, "texture-to-texture copy out of range");
    return;
  }
  barrier();
  if (convert) {
    // A blit of the same size with nearest filtering is a per-texel conversion.
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstSubresource = b.srcSubresource;
    b.srcOffsets[0] = {static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), 0};
    b.srcOffsets[1] = {static_cast<std::int32_t>(sx + w), static_cast<std::int32_t>(sy + h), 1};
    b.dstOffsets[0] = {static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), 0};
    b.dstOffsets[1] = {static_cast<std::int32_t>(dx + w), static_cast<std::int32_t>(dy + h), 1};
    vkCmdBlitImage(rec_->cb, src->image(), VK_IMAGE_LAYOUT_GENERAL, dst->image(),
                   VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_NEAREST);
    keep(src);
    keep(dst);
    return;
  }
  VkImageCopy c{};
  c.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.dstSubresource = c.srcSubresource;
  c.srcOffset = {static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), 0};
  c.dstOffset = {static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), 0};
  c.extent = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1};
  vkCmdCopyImage(rec_->cb, src->image(), VK_IMAGE_LAYOUT_GENERAL, dst->image(),
                 VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  keep(src);
  keep(dst);
}

void CommandEncoder::copy_buffer_to_buffer(const std::shared_ptr<Buffer>& src,
                                           std::uint64_t src_offset,
                                           const std::shared_ptr<Buffer>& dst,
                                           std::uint64_t dst_offset, std::uint64_t size) {
  if (!rec_ || rec_->cb == VK_NULL_HANDLE || size == 0) return;
  if (!src->valid() || !dst->valid() || src_offset + size > src->size() ||
      dst_offset + size > dst->size()) {
    rec_->core->report(ErrorFilter::Validation, "buffer-to-buffer copy out of range");
    return;
  }
  barrier();
  VkBufferCopy c{src_offset, dst_offset, size};
  vkCmdCopyBuffer(rec_->cb, src->buffer(), dst->buffer(), 1, &c);
  keep(src);
  keep(dst);
}

// Ends the recording and moves it out, so the encoder is empty afterwards. A recording that failed
// to start is passed on as it is, and submit skips it.
CommandBuffer CommandEncoder::finish() {
  if (!rec_) return CommandBuffer();
  if (rec_->cb != VK_NULL_HANDLE) {
    barrier();  // later host reads of mapped buffers see the writes
    rec_->core->check(vkEndCommandBuffer(rec_->cb), "vkEndCommandBuffer");
  }
  return CommandBuffer(std::move(rec_));
}

// [SECTION] device

// Pending submissions hold the core through their recordings: wait for them so the core can go.
Device::~Device() {
  // Recordings and the core point at each other while work is pending. Emptying the list after the
  // device has gone idle breaks that circle; otherwise the core would not be destroyed.
  if (!core_ || core_->device == VK_NULL_HANDLE) return;
  {
    std::lock_guard q(core_->queue_mutex);  // waiting on the device needs the queue to itself
    vkDeviceWaitIdle(core_->device);
  }
  std::deque<Pending> done;
  {
    std::lock_guard lk(core_->pending_mutex);
    done.swap(core_->pending);
  }
  // Outside pending_mutex, because releasing the recordings gives pools and staging blocks back
  // under other locks.
  done.clear();
  // No retire will run after this, so requests still waiting are told that they failed.
  core_->fail_maps();
}

const AdapterInfo& Device::info() const {
  return core_->info;
}
const Limits& Device::limits() const {
  return core_->limits;
}
bool Device::unorm16() const {
  return core_->unorm16;
}

bool Device::half_float() const {
  return core_->half_float;
}
bool Device::lost() const {
  return core_->lost.load();
}
// The size of the largest device-local heap, not the sum of them, and 0 if there is none.
std::uint64_t Device::local_memory() const {
  std::uint64_t most = 0;
  for (std::uint32_t i = 0; i < core_->memory.memoryHeapCount; ++i)
    if (core_->memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      most = std::max<std::uint64_t>(most, core_->memory.memoryHeaps[i].size);
  return most;
}
// Whoever uses vk_queue directly must hold this, as submit does: Vulkan allows one thread at a
// time on a queue.
std::mutex& Device::queue_mutex() {
  return core_->queue_mutex;
}
VkInstance Device::vk_instance() const {
  return core_->instance->instance;
}
VkPhysicalDevice Device::vk_physical_device() const {
  return core_->physical;
}
VkDevice Device::vk_device() const {
  return core_->device;
}
VkQueue Device::vk_queue() const {
  return core_->queue;
}
std::uint32_t Device::queue_family() const {
  return core_->family;
}
std::uint64_t Device::last_submitted() const {
  return core_->submitted.load();
}

void Device::set_lost_callback(std::function<void(LostReason, const std::string&)> f) {
  std::lock_guard lk(core_->callbacks_mutex);
  core_->lost_callback = std::move(f);
}

// Stored twice: in the core for failed calls and in the instance for validation messages, which
// arrive without a device.
void Device::set_uncaptured_error_handler(std::function<void(const Error&)> f) {
  {
    std::lock_guard lk(core_->instance->handler_mutex);
    core_->instance->fallback_handler = f;
  }
  std::lock_guard lk(core_->callbacks_mutex);
  core_->uncaptured = std::move(f);
}

void Device::push_error_scope(ErrorFilter f) {
  t_scopes.push_back(Scope{core_.get(), f, std::nullopt});
}

// Closes this device's innermost scope on this thread and returns its first error, if it caught
// one. Scopes of other devices above it stay open.
std::optional<Error> Device::pop_error_scope() {
  for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it) {
    if (it->device == core_.get()) {
      std::optional<Error> e = std::move(it->error);
      // As in take_block, the step before base() makes the iterator name the element just
      // examined.
      t_scopes.erase(std::next(it).base());
      return e;
    }
  }
  core_->report(ErrorFilter::Validation, "error scope popped with none open");
  return std::nullopt;
}

void Device::report(ErrorFilter kind, std::string message) const {
  core_->report(kind, std::move(message));
}

// Marks the device lost and fails what waits on it. The Vulkan objects stay until the last holder
// of the core lets go.
void Device::destroy() {
  core_->lose(LostReason::Destroyed, "the device was destroyed");
}

namespace {

// Asks the kernel to back the 2 MiB-aligned part of a mapping with huge pages; a no-op where
// transparent huge pages are off.
void advise_huge_pages(std::byte* p, std::uint64_t size) {
  constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  // Rounded inwards so that just whole huge pages are named: a 5 MiB mapping that starts at 1 MiB
  // is advised from 2 to 6 MiB. A mapping without a whole one is left alone.
  const std::uintptr_t first = (a + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  const std::uintptr_t last = (a + size) / HUGE_PAGE * HUGE_PAGE;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Hands the pages of a mapping between `used` and `size` bytes back to the kernel: a texture in a
// larger texture's memory would otherwise keep the rest resident while it lives.
void discard_tail(std::byte* p, std::uint64_t used, std::uint64_t size) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (!p || used >= size || page == 0) return;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  // Rounded up to keep the page that holds the last used byte. With 4,096-byte pages, 5,000 used
  // bytes of 16,384 keep two pages and give back two. The contents of the dropped pages are lost.
  const std::uintptr_t first = (a + used + page - 1) / page * page;
  const std::uintptr_t last = (a + size) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// A texture's image: a host texture is laid out row by row and starts PREINITIALIZED, the
// layouts in which the host may write an image's memory.
VkImageCreateInfo image_info(std::uint64_t width, std::uint64_t height, Format f, bool host) {
  auto ci = vk<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = vk_format(f);
  ci.extent = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = host ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
             VK_IMAGE_USAGE_SAMPLED_BIT;
  if (storage_capable(f)) ci.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  ci.initialLayout = host ? VK_IMAGE_LAYOUT_PREINITIALIZED : VK_IMAGE_LAYOUT_UNDEFINED;
  return ci;
}

// Whether the device can lay a texture of this size and format out row by row.
bool host_layout_fits(const DeviceCore& core, std::uint64_t width, std::uint64_t height, Format f) {
  if (width == 0 || height == 0 || width > core.limits.max_texture_dimension_2d ||
      height > core.limits.max_texture_dimension_2d)
    return false;
  const auto ci = image_info(width, height, f, true);
  VkImageFormatProperties props{};
  // The format flags alone don't settle it: linear images often have a smaller size limit than
  // optimal ones, so the driver is asked about this very kind of image.
  return vkGetPhysicalDeviceImageFormatProperties(core.physical, ci.format, ci.imageType, ci.tiling,
                                                  ci.usage, 0, &props) == VK_SUCCESS &&
         props.maxExtent.width >= width && props.maxExtent.height >= height;
}

}  // namespace

bool host_memory(const Device& d) {
  return d.core() && d.core()->host_memory;
}

// Returns null when the texture can't live in host memory, so the caller has to be ready to use an
// ordinary one.
std::shared_ptr<Texture> create_host_texture(Device& d, std::uint64_t width, std::uint64_t height,
                                             Format f) {
  if (d.lost() || !host_memory(d) || !host_layout_fits(*d.core(), width, height, f)) return nullptr;
  t_host_layout = true;
  auto t = d.create_texture(width, height, f);
  // Cleared at once, so the request covers this one texture and not later ones of the thread.
  t_host_layout = false;
  // Catches a creation that failed after the checks above: such a texture has no entry in
  // host_images.
  if (!t || !host_texels(*t)) return nullptr;
  return t;
}

// Makes image, memory and view, and submits the change to the GENERAL layout. It does not return
// null: on failure the error is reported and the caller gets a texture with the parts made so far,
// which its destructor frees.
std::shared_ptr<Texture> Device::create_texture(std::uint64_t width, std::uint64_t height,
                                                Format f) {
  auto t = std::shared_ptr<Texture>(new Texture());
  t->core_ = core_;
  t->width_ = width;
  t->height_ = height;
  t->format_ = f;
  if (width == 0 || height == 0 || width > core_->limits.max_texture_dimension_2d ||
      height > core_->limits.max_texture_dimension_2d) {
    core_->report(ErrorFilter::Validation,
                  fmt::format("texture of {} x {} is outside the device's limits", width, height));
    return t;
  }
  // Float textures are host textures wherever the device allows (host_texels.hpp), so that the
  // native engine's twins work on them in place; other formats when create_host_texture asks; one
  // too large to lay out row by row is an ordinary texture, which transfers stage.
  const bool float_format =
      f == Format::Rgba32Float || f == Format::Rg32Float || f == Format::R32Float;
  const bool host = (t_host_layout || (float_format && core_->host_float_textures)) &&
                    host_layout_fits(*core_, width, height, f);
  const auto ci = image_info(width, height, f, host);
  if (!core_->check(vkCreateImage(core_->device, &ci, nullptr, &t->image_), "vkCreateImage")) {
    t->image_ = VK_NULL_HANDLE;
    return t;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(core_->device, t->image_, &req);
  // A texture of a spare scope takes a spare's memory, already mapped, or new memory rounded up
  // to whole 64 KiB, so that textures of nearly one size (a plane and a packed quarter-width
  // image of the same rows) can take each other's.
  const std::optional<std::uint32_t> host_kind =
      host ? core_->host_type(req.memoryTypeBits) : std::nullopt;
  // Spares are taken only for host textures of some size made inside a scope of this same device.
  if (host_kind && t_spares && t_spares->core == core_ && req.size >= SPARE_LEAST) {
    constexpr std::uint64_t GRAIN = 65'536;
    // 100,000 bytes become 131,072, two grains.
    req.size = (req.size + GRAIN - 1) / GRAIN * GRAIN;
    // Set whether or not a spare is found, so that newly allocated memory also goes to the set
    // when the texture dies.
    t->spares_ = t_spares;
    t->memory_type_ = *host_kind;
    const std::uint64_t grown = (t_spares->grown(req.size) + GRAIN - 1) / GRAIN * GRAIN;
    if (const auto spare = t_spares->take(req.size, *host_kind)) {
      t->memory_ = spare->memory;
      // The spare's full size, not what this texture needs, so that it can be offered at its true
      // size later.
      t->memory_size_ = spare->size;
      t->mapped_ = spare->mapped;
      // A spare about this texture's headroom is its own kind's from a larger window (the kinds'
      // sizes differ twofold at least; each size was rounded): the pages beyond it go back. A
      // larger one keeps them for a later texture that fills it.
      if (spare->size <= grown + grown / 8) discard_tail(spare->mapped, req.size, spare->size);
    } else {
      // Nothing to reuse: allocate with headroom, so the memory can serve a larger texture
      // afterwards.
      req.size = grown;
    }
  }
  if (t->memory_ == VK_NULL_HANDLE) {
    t->memory_ = core_->allocate(req, host);
    if (t->memory_ == VK_NULL_HANDLE) return t;
    t->memory_size_ = req.size;
    // Counts new memory only; reuse of a spare leaves it alone.
    TEXTURE_MEMORY_MADE.fetch_add(req.size);
  }
  if (!core_->check(vkBindImageMemory(core_->device, t->image_, t->memory_, 0),
                    "vkBindImageMemory"))
    return t;
  HostTexels texels;
  if (host) {
    // Memory from a spare is still mapped, and Vulkan doesn't allow mapping it a second time.
    if (!t->mapped_) {
      void* p = nullptr;
      if (!core_->check(vkMapMemory(core_->device, t->memory_, 0, VK_WHOLE_SIZE, 0, &p),
                        "vkMapMemory"))
        return t;
      t->mapped_ = static_cast<std::byte*>(p);
      advise_huge_pages(t->mapped_, req.size);
    }
    std::byte* const p = t->mapped_;
    const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    // The driver chooses where the rows start and how far apart they lie, so a row may be longer
    // than width times texel size. Host code must step by row_pitch.
    vkGetImageSubresourceLayout(core_->device, t->image_, &sub, &layout);
    texels.data = p + layout.offset;
    texels.row_pitch = layout.rowPitch;
  }
  auto vi = vk<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  vi.image = t->image_;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = ci.format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (!core_->check(vkCreateImageView(core_->device, &vi, nullptr, &t->view_),
                    "vkCreateImageView")) {
    t->view_ = VK_NULL_HANDLE;
    return t;
  }
  // Into GENERAL once, where the image then stays; the submission orders it before any use.
  CommandEncoder enc = create_command_encoder();
  if (enc.rec_ && enc.rec_->cb != VK_NULL_HANDLE) {
    auto ib = vk<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    ib.srcAccessMask = host ? VK_ACCESS_HOST_WRITE_BIT : 0;
    ib.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // Leaving PREINITIALIZED keeps what the host wrote to the memory, while leaving UNDEFINED may
    // discard the contents.
    ib.oldLayout = ci.initialLayout;
    ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = t->image_;
    ib.subresourceRange = vi.subresourceRange;
    vkCmdPipelineBarrier(enc.rec_->cb,
                         host ? VK_PIPELINE_STAGE_HOST_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &ib);
    // Keeps the texture alive until the layout change has run, even if the caller drops it at
    // once.
    enc.keep(t);
    std::vector<CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    // The index of the layout change, stored with the texels so that host code can tell when the
    // image has settled.
    texels.ready_at = submit(std::move(cbs));
  }
  if (host) {
    std::lock_guard lk(host_mutex());
    host_images()[t->image_] = texels;
  }
  return t;
}

// Like create_texture it returns an object even on failure, after reporting. Small buffers get a
// slab slot, others memory of their own, and both are mapped from the start; `mapped_at_creation`
// just decides whether mapped_range gives access now.
std::shared_ptr<Buffer> Device::create_buffer(std::uint64_t size, std::uint32_t usage,
                                              bool mapped_at_creation) {
  auto b = std::shared_ptr<Buffer>(new Buffer());
  b->core_ = core_;
  b->size_ = size;
  auto ci = vk<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  // Vulkan has no empty buffers, so at least 4 bytes are made while size() still returns what was
  // asked for.
  ci.size = std::max<std::uint64_t>(size, 4);
  ci.usage = 0;
  if (usage & (BUFFER_COPY_SRC)) ci.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  // A buffer for reading back is filled by a copy, so MAP_READ brings the transfer-destination use
  // with it.
  if (usage & (BUFFER_COPY_DST | BUFFER_MAP_READ)) ci.usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (usage & BUFFER_STORAGE) ci.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  // A usage of 0 is not allowed either, so some harmless use is set.
  if (ci.usage == 0) ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!core_->check(vkCreateBuffer(core_->device, &ci, nullptr, &b->buffer_), "vkCreateBuffer")) {
    b->buffer_ = VK_NULL_HANDLE;
    return b;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(core_->device, b->buffer_, &req);
  // Small parameter blocks and staging buffers live in host-visible memory; nothing else is
  // created here (textures hold the big data).
  if (auto small = core_->allocate_small(req)) {
    const std::uint64_t offset = small->slot * small->slab->slot_size;
    if (!core_->check(vkBindBufferMemory(core_->device, b->buffer_, small->slab->memory, offset),
                      "vkBindBufferMemory")) {
      // Only the slot is returned here. `slab_` is still null, so ~Buffer frees the handle and
      // does not return the slot again.
      core_->free_small(small->slab, small->slot);
      return b;
    }
    b->slab_ = small->slab;
    b->slot_ = small->slot;
    b->host_ = small->slab->host + offset;
    if (mapped_at_creation) b->mapped_.store(true);
    return b;
  }
  b->memory_ = core_->allocate(req, true);
  if (b->memory_ == VK_NULL_HANDLE) return b;
  if (!core_->check(vkBindBufferMemory(core_->device, b->buffer_, b->memory_, 0),
                    "vkBindBufferMemory"))
    return b;
  void* p = nullptr;
  if (!core_->check(vkMapMemory(core_->device, b->memory_, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory"))
    return b;
  b->host_ = static_cast<std::byte*>(p);
  if (mapped_at_creation) b->mapped_.store(true);
  return b;
}

std::shared_ptr<Buffer> Device::create_buffer_init(std::span<const std::byte> data,
                                                   std::uint32_t usage) {
  auto b = create_buffer(data.size(), usage, false);
  // Written straight through the mapping: the memory is coherent and no submitted work knows the
  // buffer yet, so neither a flush nor a wait is needed.
  if (b->host_ && !data.empty()) std::memcpy(b->host_, data.data(), data.size());
  return b;
}

namespace {

// The bindings of set 0 that a SPIR-V module declares, from its decorations, variables and
// types. Used on unoptimised SPIR-V, which keeps unused declarations.
std::expected<std::vector<BindingKind>, std::string> reflect(std::span<const std::uint32_t> words) {
  // A module starts with a five-word header, and the instructions follow from word 5.
  if (words.size() < 5) return std::unexpected(std::string("empty SPIR-V"));
  std::unordered_map<std::uint32_t, std::uint32_t> binding, set, pointee, image_sampled;
  std::unordered_map<std::uint32_t, std::uint32_t> variable_type;  // variable -> pointer type
  std::unordered_map<std::uint32_t, bool> is_struct;
  std::unordered_map<std::uint32_t, std::uint32_t> array_element;
  for (std::size_t i = 5; i < words.size();) {
    // The first word of an instruction has the opcode in its low half and the length in words,
    // itself included, in its high half.
    const std::uint32_t op = words[i] & 0xFFFF, n = words[i] >> 16;
    // A length of zero would loop for ever, and one past the end would read outside the module.
    if (n == 0 || i + n > words.size()) return std::unexpected(std::string("malformed SPIR-V"));
    const std::uint32_t* w = &words[i];
    switch (op) {
      case 71:  // OpDecorate
        // Decoration 33 gives a variable's binding number and 34 its descriptor set.
        if (n >= 4 && w[2] == 33) binding[w[1]] = w[3];
        if (n >= 4 && w[2] == 34) set[w[1]] = w[3];
        break;
      case 25:  // OpTypeImage
        // The operand that says how an image is used: 2 stands for storage without a sampler,
        // which is tested below.
        image_sampled[w[1]] = w[7];
        break;
      case 30:  // OpTypeStruct
        is_struct[w[1]] = true;
        break;
      case 28:  // OpTypeArray
      case 29:  // OpTypeRuntimeArray
        array_element[w[1]] = w[2];
        break;
      case 32:  // OpTypePointer
        pointee[w[1]] = w[3];
        break;
      case 59:  // OpVariable
        variable_type[w[2]] = w[1];
        break;
      default:
        break;
    }
    i += n;
  }
  std::vector<std::pair<std::uint32_t, BindingKind>> found;
  for (const auto& [var, b] : binding) {
    // A variable without a set decoration is taken to be in set 0.
    if (set.count(var) && set[var] != 0)
      return std::unexpected(std::string("only bind group 0 is used"));
    if (!variable_type.count(var)) continue;
    // Two steps: the variable's type is a pointer, and what it points to tells the kind of
    // binding.
    std::uint32_t t = pointee[variable_type[var]];
    if (array_element.count(t))
      return std::unexpected(fmt::format("binding {} is an array of resources", b));
    if (image_sampled.count(t))
      found.emplace_back(
          b, image_sampled[t] == 2 ? BindingKind::StorageTexture : BindingKind::SampledTexture);
    else if (is_struct.count(t))
      found.emplace_back(b, BindingKind::StorageBuffer);
    else
      return std::unexpected(fmt::format("binding {} has a kind the kernels do not use", b));
  }
  // The hash map has no order, while the layout is indexed by binding number.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BindingKind> kinds;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Gaps and duplicates both fail: bindings 0 and 2 stop at i = 1, and so do two bindings
    // numbered 0. dispatch relies on this when it matches bindings by position.
    if (found[i].first != i)
      return std::unexpected(
          fmt::format("bindings are not numbered 0..{} in order", found.size() - 1));
    kinds.push_back(found[i].second);
  }
  return kinds;
}

}  // namespace

namespace {

// The one compiler, shared by the compiles running at a time (compiling is safe from several
// threads at once). Each compile holds it, so a release frees it once the last of them ends. The
// slot itself is never destroyed: a compile still running at exit finds it alive.
struct CompilerSlot {
  std::mutex mutex;
  std::shared_ptr<const shaderc::Compiler> compiler;
};

CompilerSlot& compiler_slot() {
  static CompilerSlot& slot = *new CompilerSlot();
  return slot;
}

// Makes the compiler on first need, and again on the first compile after a release.
std::shared_ptr<const shaderc::Compiler> shader_compiler() {
  CompilerSlot& slot = compiler_slot();
  std::lock_guard lk(slot.mutex);
  if (!slot.compiler) slot.compiler = std::make_shared<const shaderc::Compiler>();
  return slot.compiler;
}

}  // namespace

void release_shader_compiler() {
  std::shared_ptr<const shaderc::Compiler> last;
  {
    CompilerSlot& slot = compiler_slot();
    std::lock_guard lk(slot.mutex);
    last = std::move(slot.compiler);
  }
  // Destroyed here, outside the lock, unless a compile still holds it.
}

namespace {
// Counts real compiles; a hit in the disk cache does not raise it.
std::atomic<std::uint64_t> g_shader_compiles{0};

// What the compiled code depends on besides the source: the options below and the compiler's
// identity (the SPIR-V version and revision it writes). Changing the options changes this text.
std::string compile_identity() {
  unsigned int version = 0, revision = 0;
  shaderc_get_spv_version(&version, &revision);
  return fmt::format("glsl450 compute vulkan1.2 O0 shaderc spv {}.{}\n", version, revision);
}
}  // namespace

std::uint64_t shader_compiles() {
  return g_shader_compiles.load();
}

// Returns SPIR-V from the disk cache or compiles it. The key is the compiler's identity plus the
// whole source, so any edit compiles afresh. The label only names the source in error messages and
// is left out of the key.
std::expected<std::vector<std::uint32_t>, std::string> compile_glsl(std::string_view label,
                                                                    std::string_view glsl) {
  const auto dir = shader_cache::folder();
  std::string key;
  if (dir) {
    static const std::string identity = compile_identity();
    key = identity;
    key += glsl;
    if (auto words = shader_cache::load(*dir, key)) return std::move(*words);
  }
  const std::shared_ptr<const shaderc::Compiler> held = shader_compiler();
  const shaderc::Compiler& compiler = *held;
  shaderc::CompileOptions options;
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
  // Optimising could remove bindings a kernel declares but doesn't use, and reflect would then
  // find gaps in the numbering.
  options.SetOptimizationLevel(shaderc_optimization_level_zero);
  const std::string name(label);
  ++g_shader_compiles;
  auto result = compiler.CompileGlslToSpv(glsl.data(), glsl.size(), shaderc_compute_shader,
                                          name.c_str(), options);
  if (result.GetCompilationStatus() != shaderc_compilation_status_success)
    return std::unexpected(result.GetErrorMessage());
  std::vector<std::uint32_t> words(result.cbegin(), result.cend());
  // A folder that can't be written only costs the next start its compile.
  if (dir) (void)shader_cache::store(*dir, key, words);
  return words;
}

// Compiles a kernel, derives its binding layout from the code and builds the pipeline, with
// `fixed` as its specialization constants. On failure it reports and returns an object without a
// pipeline, which dispatch rejects by name.
std::shared_ptr<ComputePipeline> Device::create_compute_pipeline(
    std::string_view label, std::string_view glsl, std::span<const std::int32_t> fixed) {
  auto p = std::shared_ptr<ComputePipeline>(new ComputePipeline());
  p->core_ = core_;
  p->label_ = std::string(label);
  auto compiled = compile_glsl(label, glsl);
  if (!compiled) {
    core_->report(ErrorFilter::Validation, compiled.error());
    return p;
  }
  const std::vector<std::uint32_t>& spirv = *compiled;
  auto kinds = reflect(spirv);
  if (!kinds) {
    core_->report(ErrorFilter::Validation, kinds.error());
    return p;
  }
  auto layout = std::make_shared<BindGroupLayout>();
  layout->core = core_;
  // dispatch checks the caller's bindings against this list.
  layout->kinds = *kinds;
  std::vector<VkDescriptorSetLayoutBinding> lb;
  for (std::size_t i = 0; i < kinds->size(); ++i) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = static_cast<std::uint32_t>(i);
    b.descriptorCount = 1;
    b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    b.descriptorType = (*kinds)[i] == BindingKind::SampledTexture ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                       : (*kinds)[i] == BindingKind::StorageTexture
                           ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                           : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    lb.push_back(b);
  }
  auto dl =
      vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  // Push descriptors are written into the command buffer itself, so no descriptor pools or sets
  // have to be managed.
  dl.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  dl.bindingCount = static_cast<std::uint32_t>(lb.size());
  dl.pBindings = lb.data();
  if (!core_->check(vkCreateDescriptorSetLayout(core_->device, &dl, nullptr, &layout->set_layout),
                    "vkCreateDescriptorSetLayout")) {
    layout->set_layout = VK_NULL_HANDLE;
    return p;
  }
  auto pl = vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &layout->set_layout;
  if (!core_->check(vkCreatePipelineLayout(core_->device, &pl, nullptr, &layout->pipeline_layout),
                    "vkCreatePipelineLayout")) {
    layout->pipeline_layout = VK_NULL_HANDLE;
    return p;
  }
  // Held by the pipeline because dispatch needs both the kinds and the pipeline layout later.
  p->layout_ = layout;
  auto si = vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  si.codeSize = spirv.size() * 4;
  si.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (!core_->check(vkCreateShaderModule(core_->device, &si, nullptr, &module),
                    "vkCreateShaderModule"))
    return p;
  auto ci = vk<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  ci.stage =
      vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = module;
  ci.stage.pName = "main";
  // Element i sets the constant with id i, four bytes at offset 4 * i: {7, 9} gives constant 0 the
  // value 7 and constant 1 the value 9. Constants not covered keep the shader's defaults.
  std::vector<VkSpecializationMapEntry> entries(fixed.size());
  for (std::size_t i = 0; i < fixed.size(); ++i)
    entries[i] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 4), 4};
  VkSpecializationInfo constants{};
  constants.mapEntryCount = static_cast<std::uint32_t>(entries.size());
  constants.pMapEntries = entries.data();
  constants.dataSize = fixed.size_bytes();
  constants.pData = fixed.data();
  if (!fixed.empty()) ci.stage.pSpecializationInfo = &constants;
  ci.layout = layout->pipeline_layout;
  VkPipeline pipe = VK_NULL_HANDLE;
  const bool ok = core_->check(
      vkCreateComputePipelines(core_->device, core_->pipeline_cache, 1, &ci, nullptr, &pipe),
      "vkCreateComputePipelines");
  // The module is needed just while the pipeline is built, so it goes whether or not that worked.
  vkDestroyShaderModule(core_->device, module, nullptr);
  if (ok) {
    p->pipeline_ = pipe;
    core_->pipelines_added = true;
  }
  return p;
}

// Writes the driver's pipeline cache to disk if pipelines were built since the last save. The lock
// keeps two savers apart.
void Device::save_pipeline_cache() {
  DeviceCore& c = *core_;
  if (c.pipeline_cache == VK_NULL_HANDLE || c.pipeline_cache_key.empty()) return;
  const std::lock_guard lk(c.pipeline_cache_save);
  // Cleared before the data is read, so a pipeline finished during the save sets it again and the
  // next save picks it up.
  if (!c.pipelines_added.exchange(false)) return;
  const auto dir = shader_cache::folder();
  if (!dir) return;
  std::size_t size = 0;
  if (vkGetPipelineCacheData(c.device, c.pipeline_cache, &size, nullptr) != VK_SUCCESS || size == 0)
    return;
  std::vector<std::uint8_t> data(size);
  if (vkGetPipelineCacheData(c.device, c.pipeline_cache, &size, data.data()) != VK_SUCCESS) return;
  // The second call may return fewer bytes than the first announced.
  data.resize(size);
  (void)shader_cache::store_bytes(*dir, c.pipeline_cache_key, data);
}

CommandEncoder Device::create_command_encoder() {
  return CommandEncoder(core_->new_recording(core_));
}

// Takes the recordings over and returns the index that wait, map requests and use marks refer to.
// An empty list is still submitted and signals its value, which host_access uses as a marker
// behind earlier work.
std::uint64_t Device::submit(std::vector<CommandBuffer> buffers) {
  std::vector<VkCommandBuffer> cbs;
  Pending pend;
  for (auto& b : buffers) {
    if (!b.rec_ || b.rec_->cb == VK_NULL_HANDLE) continue;
    cbs.push_back(b.rec_->cb);
    pend.recordings.push_back(std::move(b.rec_));
  }
  // Held until the entry is in `pending`, so that indices, queue order and list order agree and
  // the timeline only rises.
  std::lock_guard q(core_->queue_mutex);
  const std::uint64_t value = core_->submitted.load() + 1;
  if (core_->lost.load()) {
    // The index still advances. wait fails on a lost device before it looks at the index, so
    // nobody hangs on it.
    core_->submitted.store(value);
    return value;  // work on a lost device is dropped, as in WebGPU
  }
  auto ts = vk<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
  ts.signalSemaphoreValueCount = 1;
  ts.pSignalSemaphoreValues = &value;
  auto si = vk<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.pNext = &ts;
  si.commandBufferCount = static_cast<std::uint32_t>(cbs.size());
  si.pCommandBuffers = cbs.data();
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &core_->timeline;
  core_->submitted.store(value);
  // Marked after the index is given out, so that a wait for a mark is never for an index not yet
  // given out, and before the work can run.
  for (const auto& r : pend.recordings)
    for (std::atomic<std::uint64_t>* use : r->uses) use->store(value, std::memory_order_release);
  if (!core_->check(vkQueueSubmit(core_->queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit")) {
    // Nothing will signal this value: fail the device rather than let waits hang.
    core_->lose(LostReason::Unknown, "a submission failed");
    return value;
  }
  pend.value = value;
  std::lock_guard lk(core_->pending_mutex);
  core_->pending.push_back(std::move(pend));
  return value;
}

// The data is copied into a staging buffer before this returns, so the caller may reuse its own
// memory at once. The recording holds the staging buffer until the copy is done, after which its
// block returns to the pool.
void Device::write_texture(const std::shared_ptr<Texture>& t, std::uint64_t x, std::uint64_t y,
                           std::uint64_t w, std::uint64_t h, std::span<const std::byte> data,
                           std::uint64_t bytes_per_row) {
  if (w == 0 || h == 0) return;
  auto staging = staging_buffer(data.size(), false);
  if (!staging->valid()) return;  // reported when the block could not be made
  if (!data.empty()) std::memcpy(staging->host_, data.data(), data.size());
  CommandEncoder enc = create_command_encoder();
  enc.copy_buffer_to_texture(staging, 0, bytes_per_row, t, x, y, w, h);
  std::vector<CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  submit(std::move(cbs));
}

// Lends a block from the pool, waits for one to come back, or makes a new one. The loop ends when
// a block is found, the device is lost, or waiting would not help. It may therefore block for as
// long as the oldest submission takes.
std::shared_ptr<Buffer> Device::staging_buffer(std::uint64_t size, bool mapped) {
  const std::uint64_t capacity = DeviceCore::staging_class(std::max<std::uint64_t>(size, 4));
  std::optional<DeviceCore::StagingBlock> block;
  for (;;) {
    retire();  // work that finished gives its blocks back
    {
      // including work another thread has just retired and is still releasing
      std::unique_lock lk(core_->pending_mutex);
      core_->retired.wait(lk, [&] { return core_->retiring == 0; });
    }
    block = core_->take_block(capacity);
    if (block || core_->lost.load()) break;
    std::optional<std::uint64_t> oldest;
    {
      std::lock_guard lk(core_->staging_mutex);
      if (core_->staging.lent_bytes + capacity > DeviceCore::STAGING_LIMIT) {
        // The one place that holds both locks, staging before pending.
        std::lock_guard pk(core_->pending_mutex);
        if (!core_->pending.empty()) oldest = core_->pending.front().value;
      }
    }
    // Over the limit with work in flight: that work holds blocks, so waiting for the oldest
    // submission returns some. Blocks held by callers are not waited for: the pool then grows.
    if (!oldest) break;
    WaitResult r = WaitResult::Timeout;
    while (r == WaitResult::Timeout) r = wait(*oldest, 2'000'000);
    if (r == WaitResult::Failed) break;
  }
  if (!block) block = core_->make_block(capacity);
  auto b = std::shared_ptr<Buffer>(new Buffer());
  b->core_ = core_;
  b->size_ = size;
  if (!block) return b;  // reported; the buffer is not valid
  b->buffer_ = block->buffer;
  b->memory_ = block->memory;
  b->host_ = block->host;
  // Tells ~Buffer to give the block back instead of freeing it.
  b->block_ = block->capacity;
  if (mapped) b->mapped_.store(true);
  return b;
}

StagingStats Device::staging_stats() const {
  std::lock_guard lk(core_->staging_mutex);
  return core_->staging;
}

void Device::trim_staging() {
  core_->trim_staging();
}

// Reads the timeline, releases finished submissions and runs the callbacks that have come due.
// Callbacks run on whichever thread calls this, with no lock of the core held, so they may use the
// device again.
void Device::retire() {
  if (core_->lost.load()) return;
  std::uint64_t done = 0;
  if (!core_->check(vkGetSemaphoreCounterValue(core_->device, core_->timeline, &done),
                    "vkGetSemaphoreCounterValue"))
    return;
  // Raises `completed` but does not lower it: another thread may have stored a later value in the
  // meantime. A failed exchange reloads `seen`, and the loop ends once that is no longer behind.
  for (std::uint64_t seen = core_->completed.load(); seen < done;)
    if (core_->completed.compare_exchange_weak(seen, done)) break;
  std::vector<Pending> finished;
  std::vector<MapRequest> due;
  {
    std::lock_guard lk(core_->pending_mutex);
    while (!core_->pending.empty() && core_->pending.front().value <= done) {
      finished.push_back(std::move(core_->pending.front()));
      core_->pending.pop_front();
    }
    // Requests still waiting move to the front and stay; the due ones keep the order in which they
    // were made.
    auto split = std::stable_partition(core_->maps.begin(), core_->maps.end(),
                                       [&](const MapRequest& m) { return m.after > done; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(core_->maps.end()));
    core_->maps.erase(split, core_->maps.end());
    // In the same lock as the removal, so no thread can find the submission gone from `pending`
    // while `retiring` still reads 0.
    if (!finished.empty()) core_->retiring += 1;
  }
  if (!finished.empty()) {
    finished.clear();  // recycles the pools and gives staging blocks back, outside the lock
    {
      std::lock_guard lk(core_->pending_mutex);
      core_->retiring -= 1;
    }
    core_->retired.notify_all();
  }
  if (due.empty()) return;
  {
    // A map's caller goes on as soon as its callback runs, and may then count on the work before
    // it having released its resources (staging blocks back in the pool): work that another
    // thread has just retired must finish releasing first.
    std::unique_lock lk(core_->pending_mutex);
    // This thread's own count is already taken off above, or it would wait for itself.
    core_->retired.wait(lk, [&] { return core_->retiring == 0; });
  }
  for (auto& m : due) {
    // This thread's hold on the buffer ends before the callback, not after it returns.
    if (auto b = std::move(m.buffer)) b->mapped_.store(true);
    m.callback(true);
  }
}

// Access to a texture's lent texels: host memory owned elsewhere that stands in for the texture's
// contents until settled. `has_lent_` is a quick test that spares the lock in the usual case of
// nothing lent; the mutex guards the record itself.
struct Lending {
  static std::optional<LentTexels> take(Texture& t) {
    if (!t.has_lent_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lk(t.lent_mutex_);
    t.has_lent_.store(false, std::memory_order_release);
    // Empties the slot, so of two threads settling the same texture one gets the texels and the
    // other nothing.
    return std::exchange(t.lent_, std::nullopt);
  }
  static void lend(Texture& t, LentTexels lent) {
    std::lock_guard lk(t.lent_mutex_);
    t.lent_ = std::move(lent);
    t.has_lent_.store(true, std::memory_order_release);
  }
  // A view, not a copy: the pointer holds only while the texels stay lent.
  static std::optional<HostTexels> lent(const Texture& t) {
    if (!t.has_lent_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lk(t.lent_mutex_);
    if (!t.lent_) return std::nullopt;
    return HostTexels{const_cast<std::byte*>(t.lent_->data), t.lent_->row_pitch, 0};
  }
};

void lend_texels(Texture& t, LentTexels lent) {
  EDITOR_ASSERT(host_texels(t) && lent.data, "only a host texture takes lent texels");
  Lending::lend(t, std::move(lent));
}

// Lent texels come first because they are the newer contents; the texture's own memory is out of
// date until settle_texels runs.
HostTexels read_texels(const Texture& t) {
  if (const auto lent = Lending::lent(t)) return *lent;
  return host_texels(t);
}

void settle_texels(Texture& t) {
  const auto lent = Lending::take(t);
  if (!lent) return;
  const HostTexels own = host_texels(t);
  const std::uint64_t row = t.width() * bytes_per_texel(t.format());
  // Row by row, because the two memories may differ in pitch. Padding at the end of a row is not
  // copied.
  for (std::uint64_t y = 0; y < t.height(); ++y)
    std::memcpy(own.data + y * own.row_pitch, lent->data + y * lent->row_pitch, row);
}

// For contents that are about to be replaced: the loan ends without the cost of copying it.
void drop_lent_texels(Texture& t) {
  Lending::take(t);
}

// Empty texels mean that the texture has no image or is not in host memory.
HostTexels host_texels(const Texture& t) {
  if (t.image() == VK_NULL_HANDLE) return {};
  std::lock_guard lk(host_mutex());
  const auto it = host_images().find(t.image());
  return it == host_images().end() ? HostTexels{} : it->second;
}

bool wait_done(Device& d, std::uint64_t index) {
  // In slices, each retiring what has finished meanwhile.
  for (;;) {
    const WaitResult r = d.wait(index, 2'000'000);
    if (r == WaitResult::Done) return true;
    if (r == WaitResult::Failed) return false;
  }
}

bool host_access(Device& d) {
  // Every command buffer ends with a barrier that makes its writes visible to later reads of
  // mapped memory, so waiting for the latest submission is enough.
  if (d.lost()) return false;
  // The empty submission is queued behind everything submitted so far, so its completion covers
  // all of that.
  return wait_done(d, d.submit({}));
}

std::uint64_t Device::completed() const {
  return core_->completed.load();
}

// Waits just for the latest use of the given resources, not for the whole queue. Marks of 3 and 7
// with 7 already completed return at once, and so do resources not yet submitted, whose mark is 0.
bool host_access(Device& d, std::span<const BindingResource> bindings) {
  if (d.lost()) return false;
  std::uint64_t latest = 0;
  for (const BindingResource& r : bindings) {
    std::uint64_t use = 0;
    if (const auto* t = std::get_if<ReadTexture>(&r))
      use = t->texture ? t->texture->last_use() : 0;
    else if (const auto* w = std::get_if<WriteTexture>(&r))
      use = w->texture ? w->texture->last_use() : 0;
    else if (const auto& b = std::get<std::shared_ptr<Buffer>>(r))
      use = b->last_use();
    latest = std::max(latest, use);
  }
  return latest <= d.completed() || wait_done(d, latest);
}

// Waits for one submission, up to the timeout. A timeout retires too, so callbacks of earlier work
// run even while a long submission holds the caller up.
WaitResult Device::wait(std::uint64_t index, std::uint64_t timeout_ns) {
  if (core_->lost.load()) return WaitResult::Failed;
  if (index > core_->submitted.load()) {  // nothing would ever signal it
    core_->report(ErrorFilter::Validation, "wait for a submission index not yet given out");
    return WaitResult::Failed;
  }
  auto wi = vk<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
  wi.semaphoreCount = 1;
  wi.pSemaphores = &core_->timeline;
  wi.pValues = &index;
  const VkResult r = vkWaitSemaphores(core_->device, &wi, timeout_ns);
  if (r == VK_TIMEOUT) {
    retire();
    return WaitResult::Timeout;
  }
  if (!core_->check(r, "vkWaitSemaphores")) return WaitResult::Failed;
  retire();
  // The device may have been lost during the wait or in retire, in which case the results can't be
  // relied on.
  return core_->lost.load() ? WaitResult::Failed : WaitResult::Done;
}

// Doesn't block on the timeline. True means that no submission is left in flight.
bool Device::poll() {
  retire();
  std::lock_guard lk(core_->pending_mutex);
  return core_->pending.empty();
}

// Asks to be told when the buffer can be read. The request waits for the latest submission at the
// time of the call, so the copy that fills the buffer must be submitted first. A bad range or a
// lost device answers false before this returns.
void Device::map_read(const std::shared_ptr<Buffer>& b, std::uint64_t offset, std::uint64_t size,
                      std::function<void(bool)> callback) {
  if (core_->lost.load() || !b || !b->host_ || offset > b->size() || size > b->size() - offset) {
    if (!core_->lost.load())
      core_->report(ErrorFilter::Validation, "buffer range cannot be mapped");
    callback(false);
    return;
  }
  {
    std::lock_guard lk(core_->pending_mutex);
    core_->maps.push_back(MapRequest{core_->submitted.load(), b, std::move(callback)});
  }
  // A buffer with no work in flight maps at the next poll; a lost flag set meanwhile has
  // already failed the request.
  if (core_->lost.load()) core_->fail_maps();
}

void Device::on_submitted_work_done(std::function<void(bool)> callback) {
  if (core_->lost.load()) {
    callback(false);
    return;
  }
  {
    std::lock_guard lk(core_->pending_mutex);
    // The same queue as the maps, with no buffer, so completion callbacks and maps come due
    // together and in the order asked for.
    core_->maps.push_back(MapRequest{core_->submitted.load(), nullptr, std::move(callback)});
  }
  if (core_->lost.load()) core_->fail_maps();
}

}  // namespace gpu::hal

/*
 * Draws an ImGui interface into an SDL window with Vulkan, and can copy the picture back to main
 * memory. State owns the Vulkan objects: start() builds them in dependency order and its
 * destructor takes them down, also after a start that failed half way. A frame runs new_frame,
 * render, then present; render leaves a flag that present and the read-back test before they do
 * anything. Textures go through one shared staging buffer and command buffer, and the descriptor
 * set made for a texture is the id that draw commands carry. A swap chain that no longer fits is
 * marked by drawing or presenting and rebuilt in new_frame.
 */
#include "shell/vkwindow.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <shaderc/shaderc.hpp>

#include "shell/logfile.hpp"
#include "shell/textures.hpp"

namespace vkwindow {
namespace {

// A lower bound asked of the swap chain. The driver may create more images, so per-image code
// reads wd.ImageCount and never this constant.
constexpr std::uint32_t MIN_IMAGES = 2;

// Builds the message for a failure that ends start(); failures while drawing go to check_backend
// instead. The result is printed as its number, so VK_ERROR_DEVICE_LOST shows as -4.
std::string failed(const char* call, VkResult r) {
  return fmt::format("{} failed (VkResult {})", call, static_cast<int>(r));
}

// A failed call while drawing is logged, not fatal: the next frame tries again.
void check_backend(VkResult r) {
  // Vulkan's errors are negative and its other status codes are zero or positive.
  // VK_ERROR_DEVICE_LOST (-4) is logged, while VK_SUCCESS (0) and VK_SUBOPTIMAL_KHR pass without a
  // line. The caller still has to test the result itself, since nothing is returned here.
  if (r < 0)
    logfile::log(
        fmt::format("GPU: interface renderer call failed (VkResult {})", static_cast<int>(r)));
}

// The interface's two shaders: vertices in points mapped to clip space by a push constant,
// colour times the texture's texel.
constexpr const char* VERTEX_SHADER = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
layout(push_constant) uniform Transform { vec2 scale; vec2 translate; } pc;
layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec2 v_uv;
void main() {
  v_colour = colour;
  v_uv = uv;
  gl_Position = vec4(position * pc.scale + pc.translate, 0.0, 1.0);
}
)";
// Set 0, binding 0 is the one slot described by the descriptor set layout in make_pipelines. A
// coverage texture reads as white with its alpha, so this same product gives text in the vertex
// colour without a second shader.
constexpr const char* FRAGMENT_SHADER = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec4 v_colour;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 colour;
void main() { colour = v_colour * texture(tex, v_uv); }
)";

// Turns GLSL into SPIR-V words while the renderer starts. `name` is what shaderc prints in its
// error messages; it is not opened as a file. A compile error comes back as text and makes start()
// fail.
std::expected<std::vector<std::uint32_t>, std::string> compile(const char* source,
                                                               shaderc_shader_kind kind,
                                                               const char* name) {
  // Never destroyed: a compiler of the GPU runtime may be compiling on another thread at exit.
  static const shaderc::Compiler& compiler = *new shaderc::Compiler();
  shaderc::CompileOptions options;
  // The same Vulkan version that start() asks for in the instance's apiVersion. Raise or lower
  // both together, or the shaders may be built for a version the instance was not created for.
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
  auto result = compiler.CompileGlslToSpv(source, std::strlen(source), kind, name, options);
  if (result.GetCompilationStatus() != shaderc_compilation_status_success)
    return std::unexpected(fmt::format("interface shader {}: {}", name, result.GetErrorMessage()));
  return std::vector<std::uint32_t>(result.cbegin(), result.cend());
}

}  // namespace

// The renderer's records below are named, not file-local: its state holds them, and the compiler
// warns about a record with members of file-local types when this file is compiled inside a
// larger one.

// A buffer of host-visible memory, mapped while written.
struct HostBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // The size asked for, not the possibly larger allocation behind it. make_buffer sets it last, so
  // a size other than zero means that buffer and memory both exist and are bound.
  VkDeviceSize size = 0;
};

// A sampled image with the descriptor set that names it to ImGui. put() may swap image, memory and
// view when the size or kind changes but keeps the set, so an id already handed out stays the same
// across a resize.
struct Texture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t width = 0, height = 0;
  bool coverage = false;  // one channel, read as (1, 1, 1, coverage)
};

// The offscreen target of a read-back: the frame drawn again into an image that can be copied.
struct Offscreen {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  std::uint32_t width = 0, height = 0;
};

// Everything the renderer owns. Handles start out null and are filled as start() advances, which
// is how the destructor knows what there is to destroy. Its address must not change once the store
// exists, because Store keeps a reference to it.
struct Renderer::State {
  // The limit on live descriptor sets, one for each texture. The font atlas takes one of them, so
  // with it loaded 1023 named textures fit; the next allocation fails and put() returns nothing.
  static constexpr std::uint32_t MAX_TEXTURES = 1024;

  SDL_Window* window = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  // The queue family that both draws and presents. The swap chain, the upload pool and the queue
  // all use it, so no image changes owner between families.
  std::uint32_t family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ImGui_ImplVulkanH_Window wd{};
  // True once wd has its swap chain. From then on the surface is destroyed along with wd, so the
  // destructor must not destroy it a second time.
  bool window_made = false;
  bool input_started = false;
  // Set when the swap chain is out of date or suboptimal. While it is set draw() does nothing,
  // until new_frame() finds a drawable size above zero and makes a new swap chain.
  bool rebuild = false;
  // True from a successful submit in draw() until render() starts again. present() and
  // read_back_rgb() refuse to work without it.
  bool frame_drawn = false;
  // Set after the first attempt, even one that failed, so new_frame() does not try the atlas again
  // each frame. reload_fonts() uploads whatever its value.
  bool fonts_uploaded = false;

  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline straight = VK_NULL_HANDLE;       // blends straight colours by their alpha
  VkPipeline premultiplied = VK_NULL_HANDLE;  // for texels already multiplied by their alpha
  std::array<VkSampler, 4> samplers{};  // by filter (nearest, linear) and wrap (clamp, repeat)
  VkCommandPool upload_pool = VK_NULL_HANDLE;
  // The texture uploads' staging buffer, kept mapped at the largest size asked for, and their
  // command buffer. The copy is not waited for when submitted: the next upload's wait covers it.
  HostBuffer upload_staging;
  void* upload_mapped = nullptr;
  VkCommandBuffer upload_commands = VK_NULL_HANDLE;
  // True while the last upload's copy may still be running. The staging buffer and upload_commands
  // must not be touched then; put() and put_block() wait for the device and clear it first.
  bool upload_in_flight = false;
  // Indexed by swap image. read_back_rgb() uses one more slot, at index wd.ImageCount: with three
  // swap images, slots 0 to 2 belong to frames and slot 3 to the read-back.
  std::vector<std::pair<HostBuffer, HostBuffer>>
      frame_buffers;  // vertices and indices per swap image
  // The transparent comparator lets the store look a name up by string_view without building a
  // string. Map entries do not move, so a Texture reference stays good while other names are
  // added.
  std::map<std::string, Texture, std::less<>> textures;
  Texture font;
  VkRenderPass readback_pass = VK_NULL_HANDLE;
  Offscreen offscreen;
  std::unique_ptr<shell::TextureStore> store;
  VkPhysicalDeviceMemoryProperties memory_props{};

  // Runs after a full life or after a start() that failed at any step, so each handle is tested
  // first. The order matters: the GPU must be idle before anything goes, users go before what they
  // use, and the device and instance go last. The ImGui context must still exist here if input was
  // started.
  ~State() {
    if (device) vkDeviceWaitIdle(device);
    store.reset();
    // Must come before the descriptor pool is destroyed further down, because destroy(Texture)
    // gives its set back to that pool.
    for (auto& [name, t] : textures) destroy(t);
    textures.clear();
    destroy(font);
    destroy_offscreen();
    if (readback_pass) vkDestroyRenderPass(device, readback_pass, nullptr);
    for (auto& [v, i] : frame_buffers) {
      destroy(v);
      destroy(i);
    }
    if (upload_mapped) vkUnmapMemory(device, upload_staging.memory);
    destroy(upload_staging);
    // Destroying the pool also frees upload_commands, which is why that command buffer has no
    // release of its own.
    if (upload_pool) vkDestroyCommandPool(device, upload_pool, nullptr);
    for (VkSampler smp : samplers)
      if (smp) vkDestroySampler(device, smp, nullptr);
    if (straight) vkDestroyPipeline(device, straight, nullptr);
    if (premultiplied) vkDestroyPipeline(device, premultiplied, nullptr);
    if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    // Takes back what start() and upload_fonts() put into ImGui's IO, so the context is not left
    // with a texture id whose descriptor set has been freed.
    if (input_started) {
      ImGuiIO& io = ImGui::GetIO();
      io.BackendRendererName = nullptr;
      io.Fonts->SetTexID(nullptr);
      ImGui_ImplSDL2_Shutdown();
    }
    // DestroyWindow destroys wd's surface as well. The plain surface call is for a start that
    // failed after the surface was made but before the swap chain was.
    if (window_made)
      ImGui_ImplVulkanH_DestroyWindow(instance, device, &wd, nullptr);
    else if (surface)
      vkDestroySurfaceKHR(instance, surface, nullptr);
    if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  // Goes from instance to surface, device, descriptor pool, swap chain, input and pipelines, each
  // step needing the ones before it. `window` must be set and an ImGui context must be current. On
  // an error it returns at once and cleans up nothing: the caller drops the State and its
  // destructor does that.
  std::expected<void, std::string> start() {
    unsigned count = 0;
    // Asked twice, as usual in this kind of call: first for the count with no array, then again to
    // fill an array of that length.
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr))
      return std::unexpected(fmt::format("no Vulkan surface support: {}", SDL_GetError()));
    std::vector<const char*> extensions(count);
    SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data());

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "verdalux";
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = count;
    ici.ppEnabledExtensionNames = extensions.data();
    if (VkResult r = vkCreateInstance(&ici, nullptr, &instance); r != VK_SUCCESS) {
      // Puts back null after a failed create, since the value of an output handle is not to be
      // relied on then and the destructor goes by null.
      instance = VK_NULL_HANDLE;
      return std::unexpected(failed("vkCreateInstance", r));
    }
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface))
      return std::unexpected(fmt::format("no Vulkan surface: {}", SDL_GetError()));

    // A device with a queue that draws and presents to this surface; a discrete card first.
    std::uint32_t n = 0;
    if (VkResult r = vkEnumeratePhysicalDevices(instance, &n, nullptr); r != VK_SUCCESS)
      return std::unexpected(failed("vkEnumeratePhysicalDevices", r));
    std::vector<VkPhysicalDevice> devices(n);
    // VK_INCOMPLETE: another device came up in between; the ones listed will do.
    if (VkResult r = vkEnumeratePhysicalDevices(instance, &n, devices.data());
        r != VK_SUCCESS && r != VK_INCOMPLETE)
      return std::unexpected(failed("vkEnumeratePhysicalDevices", r));
    // The second call may have written fewer devices than the first one counted. Shrinking drops
    // the null entries left at the end, which must not be queried.
    devices.resize(n);
    // Below the lowest rank, so the first usable device is taken whatever its type. With an
    // integrated GPU (2) listed before a discrete one (3), best_rank goes -1, 2, 3 and the
    // discrete one wins. On equal ranks the earlier device stays, as the comparison is strict.
    int best_rank = -1;
    for (VkPhysicalDevice d : devices) {
      std::uint32_t fn = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(d, &fn, nullptr);
      std::vector<VkQueueFamilyProperties> families(fn);
      vkGetPhysicalDeviceQueueFamilyProperties(d, &fn, families.data());
      for (std::uint32_t i = 0; i < fn; ++i) {
        VkBool32 present = VK_FALSE;
        if (vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface, &present) != VK_SUCCESS)
          present = VK_FALSE;
        // One family has to do both jobs, since a single queue submits the frames and presents
        // them. A device that draws in one family and presents in another is passed over.
        if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(d, &props);
        const int rank = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 3
                         : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                                      : 1;
        if (rank > best_rank) {
          best_rank = rank;
          physical = d;
          family = i;
        }
        // The first family that fits is enough for this device; the rank depends on the device
        // alone, so looking at its other families could not change the choice.
        break;
      }
    }
    if (!physical) return std::unexpected(std::string("no Vulkan device can draw to the window"));

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = device_extensions;
    if (VkResult r = vkCreateDevice(physical, &dci, nullptr, &device); r != VK_SUCCESS) {
      device = VK_NULL_HANDLE;
      return std::unexpected(failed("vkCreateDevice", r));
    }
    vkGetDeviceQueue(device, family, 0, &queue);

    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, MAX_TEXTURES}};
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Lets sets be freed one at a time, which destroy(Texture) does. Without this flag a pool can
    // only be reset as a whole.
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pci.maxSets = MAX_TEXTURES;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = sizes;
    if (VkResult r = vkCreateDescriptorPool(device, &pci, nullptr, &pool); r != VK_SUCCESS) {
      pool = VK_NULL_HANDLE;
      return std::unexpected(failed("vkCreateDescriptorPool", r));
    }

    wd.Surface = surface;
    // UNORM formats, in order of preference: the shader's colours are stored as they are, with no
    // sRGB encoding on write. Blending then works on the same values the interface specifies.
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_R8G8B8_UNORM};
    wd.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(physical, surface, formats, 4,
                                                             VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    // FIFO shows frames at the display's pace without tearing, and it is the one mode every Vulkan
    // swap chain must offer.
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
    wd.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical, surface, modes, 1);
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    // Also creates wd.RenderPass, which make_pipeline() needs, so the pipelines cannot be made
    // before this call.
    ImGui_ImplVulkanH_CreateOrResizeWindow(instance, physical, device, &wd, family, nullptr, w, h,
                                           MIN_IMAGES);
    window_made = true;

    if (!ImGui_ImplSDL2_InitForVulkan(window))
      return std::unexpected(std::string("ImGui SDL2 input did not start"));
    input_started = true;
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "verdalux_vulkan";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // draws honour ImDrawCmd::VtxOffset
    // memory_type() searches this copy, so it must be filled before the first buffer or image is
    // made. Nothing above allocates through it.
    vkGetPhysicalDeviceMemoryProperties(physical, &memory_props);
    return make_pipelines();
  }

  // ---- memory and buffers ----

  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const {
    // Bit i of `bits` says that the resource may live in memory type i. With bits 0b0110, types 1
    // and 2 are looked at, and the first that has all the wanted flags is returned; extra flags do
    // no harm. No match gives nullopt.
    for (std::uint32_t i = 0; i < memory_props.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (memory_props.memoryTypes[i].propertyFlags & wanted) == wanted)
        return i;
    return std::nullopt;
  }

  // Replaces whatever `b` held, so the GPU must be done with the old buffer. On failure `b` ends
  // up empty, with size 0, and a later call can start afresh. The contents of the old buffer are
  // not carried over.
  bool make_buffer(HostBuffer& b, VkDeviceSize size, VkBufferUsageFlags usage) {
    destroy(b);
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &bi, nullptr, &b.buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    const auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    // The 0 is never used to allocate: the test below stops on a missing type before it reaches
    // vkAllocateMemory.
    ai.memoryTypeIndex = type.value_or(0);
    if (!type || vkAllocateMemory(device, &ai, nullptr, &b.memory) != VK_SUCCESS) {
      destroy(b);
      return false;
    }
    if (VkResult r = vkBindBufferMemory(device, b.buffer, b.memory, 0); r != VK_SUCCESS) {
      check_backend(r);
      destroy(b);
      return false;
    }
    b.size = size;
    return true;
  }

  // Harmless on an empty or half-made buffer, and afterwards the record is empty, so a second call
  // does nothing. The GPU must no longer use it, and a pointer from mapping its memory is dead
  // after this.
  void destroy(HostBuffer& b) {
    if (b.buffer) vkDestroyBuffer(device, b.buffer, nullptr);
    if (b.memory) vkFreeMemory(device, b.memory, nullptr);
    b = {};
  }

  // The caller makes sure that no frame in flight still samples the texture. Set and view go
  // before the image they refer to, and the image before its memory. Clearing the record makes a
  // repeated call harmless.
  void destroy(Texture& t) {
    if (t.set) vkFreeDescriptorSets(device, pool, 1, &t.set);
    if (t.view) vkDestroyImageView(device, t.view, nullptr);
    if (t.image) vkDestroyImage(device, t.image, nullptr);
    if (t.memory) vkFreeMemory(device, t.memory, nullptr);
    t = {};
  }

  void destroy_offscreen() {
    if (offscreen.framebuffer) vkDestroyFramebuffer(device, offscreen.framebuffer, nullptr);
    if (offscreen.view) vkDestroyImageView(device, offscreen.view, nullptr);
    if (offscreen.image) vkDestroyImage(device, offscreen.image, nullptr);
    if (offscreen.memory) vkFreeMemory(device, offscreen.memory, nullptr);
    offscreen = {};
  }

  // A device-local image with its memory and view.
  bool make_image(VkFormat format, std::uint32_t w, std::uint32_t h, VkImageUsageFlags usage,
                  VkImage& image, VkDeviceMemory& memory, VkImageView& view,
                  VkComponentMapping components = {}) {
    VkImageCreateInfo ii{};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {w, h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // On a failure here or below, whatever was already made stays in the caller's handles. put()
    // and make_offscreen() each destroy their whole record when this returns false; a new caller
    // must do the same.
    if (vkCreateImage(device, &ii, nullptr, &image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, image, &req);
    const auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type.value_or(0);
    if (!type || vkAllocateMemory(device, &ai, nullptr, &memory) != VK_SUCCESS) return false;
    if (VkResult r = vkBindImageMemory(device, image, memory, 0); r != VK_SUCCESS) {
      check_backend(r);
      return false;
    }
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.components = components;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return vkCreateImageView(device, &vi, nullptr, &view) == VK_SUCCESS;
  }

  // Records one-time work into `cb` and submits it, with no fence.
  template <class Record>
  VkResult record_and_submit(VkCommandBuffer cb, Record& record) {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (VkResult r = vkBeginCommandBuffer(cb, &begin); r != VK_SUCCESS) return r;
    record(cb);
    if (VkResult r = vkEndCommandBuffer(cb); r != VK_SUCCESS) return r;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    return vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
  }

  // One primary command buffer from the upload pool.
  VkResult allocate_commands(VkCommandBuffer& cb) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = upload_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    const VkResult r = vkAllocateCommandBuffers(device, &ai, &cb);
    if (r != VK_SUCCESS) cb = VK_NULL_HANDLE;
    return r;
  }

  // Records one-time work, submits it and waits for it.
  template <class Record>
  bool run_once(Record record) {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (allocate_commands(cb) != VK_SUCCESS) return false;
    VkResult r = record_and_submit(cb, record);
    if (r == VK_SUCCESS) r = vkQueueWaitIdle(queue);
    vkFreeCommandBuffers(device, upload_pool, 1, &cb);
    check_backend(r);
    return r == VK_SUCCESS;
  }

  // Changes an image's layout and orders access around the change: work in `dst_stage` waits for
  // `src_stage`, and writes named in `src` become visible to `dst`. It covers mip 0 and layer 0,
  // all that make_image() creates.
  static void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                      VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags src_stage,
                      VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
  }

  // ---- pipelines ----

  std::expected<void, std::string> make_pipelines() {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = 1;
    li.pBindings = &binding;
    if (VkResult r = vkCreateDescriptorSetLayout(device, &li, nullptr, &set_layout);
        r != VK_SUCCESS)
      return std::unexpected(failed("vkCreateDescriptorSetLayout", r));
    // 16 bytes: the shader's scale and translate, two floats each. bind_state() pushes an array of
    // four floats in that same order.
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
    VkPipelineLayoutCreateInfo pli{};
    pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &set_layout;
    pli.pushConstantRangeCount = 1;
    pli.pPushConstantRanges = &push;
    if (VkResult r = vkCreatePipelineLayout(device, &pli, nullptr, &pipeline_layout);
        r != VK_SUCCESS)
      return std::unexpected(failed("vkCreatePipelineLayout", r));

    // Bit 0 of the index picks the filter and bit 1 the wrap: 0 is nearest and clamp, 1 linear and
    // clamp, 2 nearest and repeat, 3 linear and repeat. put() computes its index by the same rule,
    // so change the two together.
    for (int i = 0; i < 4; ++i) {
      VkSamplerCreateInfo si{};
      si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
      si.magFilter = si.minFilter = (i & 1) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
      si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      si.addressModeU = si.addressModeV = si.addressModeW =
          (i & 2) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      si.maxLod = 0.0f;
      if (VkResult r =
              vkCreateSampler(device, &si, nullptr, &samplers[static_cast<std::size_t>(i)]);
          r != VK_SUCCESS)
        return std::unexpected(failed("vkCreateSampler", r));
    }

    VkCommandPoolCreateInfo cpi{};
    cpi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // submit_upload() resets its one command buffer for each upload, which needs this flag on the
    // pool.
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpi.queueFamilyIndex = family;
    if (VkResult r = vkCreateCommandPool(device, &cpi, nullptr, &upload_pool); r != VK_SUCCESS)
      return std::unexpected(failed("vkCreateCommandPool", r));

    auto vert = compile(VERTEX_SHADER, shaderc_vertex_shader, "interface.vert");
    if (!vert) return std::unexpected(vert.error());
    auto frag = compile(FRAGMENT_SHADER, shaderc_fragment_shader, "interface.frag");
    if (!frag) return std::unexpected(frag.error());
    VkShaderModule modules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    const std::vector<std::uint32_t>* code[2] = {&*vert, &*frag};
    for (int i = 0; i < 2; ++i) {
      VkShaderModuleCreateInfo mi{};
      mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      // Vulkan wants the size in bytes while the vector counts 32-bit words: 300 words make 1200
      // bytes.
      mi.codeSize = code[i]->size() * sizeof(std::uint32_t);
      mi.pCode = code[i]->data();
      if (VkResult r = vkCreateShaderModule(device, &mi, nullptr, &modules[i]); r != VK_SUCCESS) {
        if (modules[0]) vkDestroyShaderModule(device, modules[0], nullptr);
        return std::unexpected(failed("vkCreateShaderModule", r));
      }
    }
    std::expected<void, std::string> made;
    if (auto a = make_pipeline(modules, VK_BLEND_FACTOR_SRC_ALPHA, straight); !a)
      made = a;
    else if (auto b = make_pipeline(modules, VK_BLEND_FACTOR_ONE, premultiplied); !b)
      made = b;
    // Pipelines do not need their modules once created, so these go whether or not both pipelines
    // were made.
    for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
    return made;
  }

  // `colour_source` is the sole difference between the two pipelines. A half-transparent red is
  // (1, 0, 0, 0.5) in straight form and SRC_ALPHA scales it to 0.5; premultiplied it is (0.5, 0,
  // 0, 0.5) and ONE keeps it. Both add 0.5 red to half of what lies behind.
  std::expected<void, std::string> make_pipeline(const VkShaderModule modules[2],
                                                 VkBlendFactor colour_source, VkPipeline& out) {
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
      stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[i].module = modules[i];
      stages[i].pName = "main";
    }
    VkVertexInputBindingDescription vb{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
    // Locations 0, 1 and 2 match the vertex shader's inputs. The packed colour is read as UNORM,
    // so a byte of 255 reaches the shader as 1.0.
    VkVertexInputAttributeDescription va[3] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, pos))},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, uv))},
        {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(offsetof(ImDrawVert, col))}};
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = 3;
    vi.pVertexAttributeDescriptions = va;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Nothing is culled, so triangles of either winding are drawn.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // The same equations as the OpenGL renderer: the colour by the source's alpha (or as it is,
    // for premultiplied texels), the alpha kept for the window's compositor.
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = colour_source;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Viewport and scissor are set while recording, so a change of window size does not call for
    // new pipelines, and each draw command can have its own clip rectangle.
    const VkDynamicState dynamic[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dynamic;
    VkGraphicsPipelineCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pi.stageCount = 2;
    pi.pStages = stages;
    pi.pVertexInputState = &vi;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = &ds;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dy;
    pi.layout = pipeline_layout;
    pi.renderPass = wd.RenderPass;  // the read-back pass has the same attachment: compatible
    if (VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pi, nullptr, &out);
        r != VK_SUCCESS)
      return std::unexpected(failed("vkCreateGraphicsPipelines", r));
    return {};
  }

  // ---- textures ----

  // Creates or replaces a texture's image with RGBA 8-bit rows, or with coverage rows of one
  // byte a texel that the shader reads as white at that alpha; the descriptor set is its id.
  // Rows lie `stride` bytes apart (0: packed). The image is kept while its size is.
  std::optional<VkDescriptorSet> put(Texture& t, std::uint32_t w, std::uint32_t h,
                                     const std::uint8_t* texels, shell::TextureOptions opts,
                                     bool coverage = false, VkDeviceSize stride = 0) {
    if (w == 0 || h == 0) return std::nullopt;
    // An RGBA row of 3 texels takes 12 bytes, so a stride of 16 is accepted and one of 8 refused.
    // A coverage row of 3 texels takes 3. The widening to 64 bits keeps the product from
    // overflowing.
    const VkDeviceSize row = VkDeviceSize{w} * (coverage ? 1 : 4);
    if (stride == 0) stride = row;
    if (stride < row) return std::nullopt;
    // One wait covers the frames in flight that may still sample the old image and the last
    // upload's copy, whose staging and command buffers are reused below.
    if (t.image || upload_in_flight) {
      if (VkResult r = vkDeviceWaitIdle(device); r != VK_SUCCESS) {
        check_backend(r);
        return std::nullopt;
      }
      upload_in_flight = false;
    }
    // A change of size or kind needs a new image. The descriptor set is left alone and pointed at
    // the new view below, so ids held by draw commands keep their value.
    if (t.image && (t.width != w || t.height != h || t.coverage != coverage)) {
      vkDestroyImageView(device, t.view, nullptr);
      vkDestroyImage(device, t.image, nullptr);
      vkFreeMemory(device, t.memory, nullptr);
      t.view = VK_NULL_HANDLE;
      t.image = VK_NULL_HANDLE;
      t.memory = VK_NULL_HANDLE;
    }
    if (!t.image) {
      // The format has one channel, held in R. The view hands it out as alpha and reports 1 for
      // red, green and blue.
      const VkComponentMapping white_alpha = {VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ONE,
                                              VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_R};
      if (!make_image(coverage ? VK_FORMAT_R8_UNORM : VK_FORMAT_R8G8B8A8_UNORM, w, h,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, t.image,
                      t.memory, t.view, coverage ? white_alpha : VkComponentMapping{})) {
        logfile::log("GPU: the interface renderer could not make a texture");
        destroy(t);
        return std::nullopt;
      }
      t.width = w;
      t.height = h;
      t.coverage = coverage;
    }
    // Allocated once in a texture's life. If the pool is used up the whole texture is dropped,
    // since without a set it has no id to be drawn by.
    if (!t.set) {
      VkDescriptorSetAllocateInfo ai{};
      ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      ai.descriptorPool = pool;
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = &set_layout;
      if (VkResult r = vkAllocateDescriptorSets(device, &ai, &t.set); r != VK_SUCCESS) {
        check_backend(r);
        t.set = VK_NULL_HANDLE;
        destroy(t);
        return std::nullopt;
      }
    }
    const std::size_t index =
        (opts.filter == shell::Filter::Linear ? 1 : 0) + (opts.wrap == shell::Wrap::Repeat ? 2 : 0);
    VkDescriptorImageInfo di{samplers[index], t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = t.set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &di;
    // Rewritten on each call, because the view or the sampler options may have changed. A set must
    // not be updated while submitted frames use it; the wait above has ruled that out.
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    const VkDeviceSize bytes = row * h;
    if (!staging_for(bytes)) return std::nullopt;
    // Packed in the staging buffer, whatever the caller's stride: the copy below reads it so.
    shell::pack_rows(static_cast<std::uint8_t*>(upload_mapped), texels, row, stride, h);
    // The whole image is overwritten, so its old texels need not be kept and the copy may start
    // from an undefined layout, which is also the state of a new image.
    if (!submit_staged(t, false, 0, 0, w, h)) return std::nullopt;
    return t.set;
  }

  // Copies the staging buffer's packed rows into the w x h block at (x, y) of the image and
  // leaves it readable by the frames' fragment shaders. With `keep` the image's other texels
  // stay: it leaves the layout it is sampled in rather than an undefined one.
  bool submit_staged(Texture& t, bool keep, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                     std::uint64_t h) {
    return submit_upload([&](VkCommandBuffer cb) {
      // First barrier: makes the image a copy target. When texels are kept, it names the real
      // current layout and waits for fragment shaders that read it; an undefined old layout would
      // allow the driver to throw the contents away.
      barrier(cb, t.image,
              keep ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, keep ? VK_ACCESS_SHADER_READ_BIT : 0,
              VK_ACCESS_TRANSFER_WRITE_BIT,
              keep ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
      region.imageExtent = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1};
      vkCmdCopyBufferToImage(cb, upload_staging.buffer, t.image,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      // Second barrier: the copy's writes must be finished and visible before a fragment shader
      // samples the image. It also puts the image into the layout named in its descriptor, the one
      // a later upload with `keep` starts from.
      barrier(cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    });
  }

  // Replaces a block of an RGBA texture's image; the rest keeps its texels. The same wait as a
  // whole image's: frames in flight may sample it, and the staging buffer is the last upload's.
  bool put_block(Texture& t, std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                 const std::uint8_t* texels, std::uint64_t stride) {
    // Refuses a texture that has no image yet, a coverage texture, whose texels are one byte and
    // not four, and a block that does not pass the bounds check. This comes before the wait, so a
    // refused call costs no stall.
    if (!t.image || t.coverage || !shell::part_fits(t.width, t.height, x, y, w, h, stride))
      return false;
    if (VkResult r = vkDeviceWaitIdle(device); r != VK_SUCCESS) {
      check_backend(r);
      return false;
    }
    upload_in_flight = false;
    // Four bytes a texel. Only the block's own rows are packed into the staging buffer; `stride`
    // describes the caller's memory and may be longer.
    const VkDeviceSize row = w * 4;
    if (!staging_for(row * h)) return false;
    shell::pack_rows(static_cast<std::uint8_t*>(upload_mapped), texels, row, stride, h);
    return submit_staged(t, true, x, y, w, h);
  }

  // Makes the staging buffer at least `bytes` long, mapped; only while no copy reads it.
  bool staging_for(VkDeviceSize bytes) {
    // The buffer grows but never shrinks: after a 4 MB upload, a 1 MB one reuses it as it is.
    // Testing the pointer too catches a buffer that is not mapped.
    if (upload_staging.size >= bytes && upload_mapped) return true;
    if (upload_mapped) vkUnmapMemory(device, upload_staging.memory);
    // Cleared before make_buffer() frees the old memory. If that fails, neither a later call nor
    // the destructor then takes the stale pointer for a live mapping.
    upload_mapped = nullptr;
    if (!make_buffer(upload_staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return false;
    // The memory is host-coherent: it stays mapped, and writes need no flush.
    if (VkResult r =
            vkMapMemory(device, upload_staging.memory, 0, VK_WHOLE_SIZE, 0, &upload_mapped);
        r != VK_SUCCESS) {
      check_backend(r);
      upload_mapped = nullptr;
      destroy(upload_staging);
      return false;
    }
    return true;
  }

  // Records an upload into the one upload command buffer and submits it without waiting. The
  // queue runs it before any frame submitted later, and its barrier makes the image readable
  // by their fragment shaders.
  template <class Record>
  bool submit_upload(Record record) {
    // Allocated on the first upload and then reused. The reset below requires that the GPU is done
    // with the buffer, which the waits in put() and put_block() provide.
    if (!upload_commands) {
      if (VkResult r = allocate_commands(upload_commands); r != VK_SUCCESS) {
        check_backend(r);
        return false;
      }
    }
    if (VkResult r = vkResetCommandBuffer(upload_commands, 0); r != VK_SUCCESS) {
      check_backend(r);
      return false;
    }
    const VkResult r = record_and_submit(upload_commands, record);
    check_backend(r);
    // Set only when the copy was really submitted. After a failure there is nothing pending to
    // wait for.
    upload_in_flight = r == VK_SUCCESS;
    return r == VK_SUCCESS;
  }

  // Also the way to replace the atlas: put() reuses or remakes the image of `font` as its size
  // demands. The font texture is kept outside the named map, so the store cannot reach it.
  void upload_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The atlas is coverage only: one byte a texel is a quarter of its RGBA form.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    const auto set = put(font, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), pixels,
                         {shell::Filter::Linear, shell::Wrap::Clamp}, true);
    // With no texture the id is null, and record() skips commands whose id is null: text is then
    // missing but the rest of the frame is drawn.
    io.Fonts->SetTexID(set ? reinterpret_cast<ImTextureID>(*set) : nullptr);
    fonts_uploaded = true;
  }

  // ---- drawing ----

  // Copies the frame's vertices and indices into the buffers of swap image `slot`.
  bool upload_geometry(ImDrawData* data, std::size_t slot) {
    if (frame_buffers.size() <= slot) frame_buffers.resize(slot + 1);
    auto& [vb, ib] = frame_buffers[slot];
    // An empty frame makes no buffers and is no failure. bind_state() makes the same test, so it
    // does not bind buffers that may not exist.
    if (data->TotalVtxCount <= 0) return true;
    const VkDeviceSize vsize = static_cast<VkDeviceSize>(data->TotalVtxCount) * sizeof(ImDrawVert);
    const VkDeviceSize isize = static_cast<VkDeviceSize>(data->TotalIdxCount) * sizeof(ImDrawIdx);
    // Allocates twice what is needed, so an interface that grows a little each frame does not
    // reallocate each time. A need of 1000 bytes makes a buffer of 2000, which serves until a
    // frame needs more than that.
    if (vb.size < vsize && !make_buffer(vb, vsize * 2, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT))
      return false;
    if (ib.size < isize && !make_buffer(ib, isize * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT))
      return false;
    void* v = nullptr;
    void* i = nullptr;
    if (VkResult r = vkMapMemory(device, vb.memory, 0, vsize, 0, &v); r != VK_SUCCESS) {
      check_backend(r);
      return false;
    }
    if (VkResult r = vkMapMemory(device, ib.memory, 0, isize, 0, &i); r != VK_SUCCESS) {
      check_backend(r);
      vkUnmapMemory(device, vb.memory);
      return false;
    }
    auto* vd = static_cast<ImDrawVert*>(v);
    auto* id = static_cast<ImDrawIdx*>(i);
    // All lists are laid end to end in one vertex and one index buffer, in list order. record()
    // walks them in the same order to find where each begins.
    for (int n = 0; n < data->CmdListsCount; ++n) {
      const ImDrawList* list = data->CmdLists[n];
      std::memcpy(vd, list->VtxBuffer.Data,
                  static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
      std::memcpy(id, list->IdxBuffer.Data,
                  static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
      vd += list->VtxBuffer.Size;
      id += list->IdxBuffer.Size;
    }
    vkUnmapMemory(device, vb.memory);
    vkUnmapMemory(device, ib.memory);
    return true;
  }

  // Sets all the state a draw relies on except scissor and descriptor set, which record() sets per
  // command. Called at the start and again after each callback.
  void bind_state(VkCommandBuffer cb, VkPipeline pipeline, ImDrawData* data, std::size_t slot,
                  int fb_w, int fb_h) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const auto& [vb, ib] = frame_buffers[slot];
    if (data->TotalVtxCount > 0) {
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cb, 0, 1, &vb.buffer, &offset);
      vkCmdBindIndexBuffer(cb, ib.buffer, 0,
                           sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    }
    const VkViewport viewport{0, 0, static_cast<float>(fb_w), static_cast<float>(fb_h), 0, 1};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    // Maps points to Vulkan's clip space, where -1 is the left and top edge. For a display of 800
    // by 600 at the origin, the x scale is 2 / 800 = 0.0025 and the offset -1, so x = 0 gives -1,
    // 400 gives 0 and 800 gives 1.
    const float t[4] = {2.0f / data->DisplaySize.x, 2.0f / data->DisplaySize.y,
                        -1.0f - data->DisplayPos.x * 2.0f / data->DisplaySize.x,
                        -1.0f - data->DisplayPos.y * 2.0f / data->DisplaySize.y};
    vkCmdPushConstants(cb, pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof t, t);
  }

  // Records the draw lists inside a begun render pass, with the geometry of swap image `slot`.
  void record(VkCommandBuffer cb, ImDrawData* data, std::size_t slot) {
    const int fb_w = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    const int fb_h = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    // Covers a minimised window, and keeps bind_state() from dividing by a display size of zero.
    if (fb_w <= 0 || fb_h <= 0) return;
    VkPipeline pipeline = straight;
    bind_state(cb, pipeline, data, slot, fb_w, fb_h);
    VkDescriptorSet bound = VK_NULL_HANDLE;
    const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
    // Where the current list starts in the shared buffers. If list 0 has 100 vertices and 150
    // indices, the commands of list 1 draw with vertex offset 100 and first index 150 added to
    // their own.
    std::uint32_t vtx_base = 0, idx_base = 0;
    for (int n = 0; n < data->CmdListsCount; ++n) {
      const ImDrawList* list = data->CmdLists[n];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback) {
          // Two callbacks are markers, recognised by address and not called: they choose the
          // pipeline for the commands that follow. The choice holds across draw lists until the
          // reset marker comes.
          if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
            pipeline = straight;
          else if (cmd.UserCallback == shell::premultiplied_blend)
            pipeline = premultiplied;
          else
            cmd.UserCallback(list, &cmd);
          // Binds the chosen pipeline, and restores the state in case a real callback changed it.
          // Clearing `bound` makes the next command bind its texture again for the same reason.
          bind_state(cb, pipeline, data, slot, fb_w, fb_h);
          bound = VK_NULL_HANDLE;
          continue;
        }
        // Clip rectangles are in points with the display's origin; the scissor is in framebuffer
        // pixels. With a scale of 2, a clip from 10 to 30 becomes 20 to 60, a width of 40.
        // Clamping matters because Vulkan does not accept negative scissor offsets.
        const float x0 = std::max((cmd.ClipRect.x - off.x) * scale.x, 0.0f);
        const float y0 = std::max((cmd.ClipRect.y - off.y) * scale.y, 0.0f);
        const float x1 = std::min((cmd.ClipRect.z - off.x) * scale.x, static_cast<float>(fb_w));
        const float y1 = std::min((cmd.ClipRect.w - off.y) * scale.y, static_cast<float>(fb_h));
        // Nothing of the command is visible. Skipping it also keeps the unsigned width and height
        // below from being made of negative numbers.
        if (x1 <= x0 || y1 <= y0) continue;
        const auto set = reinterpret_cast<VkDescriptorSet>(cmd.TextureId);
        if (!set) continue;  // a texture that could not be made
        // Neighbouring commands often share a texture, such as the font atlas; the set is then
        // bound once for the run of them.
        if (set != bound) {
          vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &set,
                                  0, nullptr);
          bound = set;
        }
        const VkRect2D scissor{
            {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
            {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}};
        vkCmdSetScissor(cb, 0, 1, &scissor);
        vkCmdDrawIndexed(cb, cmd.ElemCount, 1, cmd.IdxOffset + idx_base,
                         static_cast<std::int32_t>(cmd.VtxOffset + vtx_base), 0);
      }
      vtx_base += static_cast<std::uint32_t>(list->VtxBuffer.Size);
      idx_base += static_cast<std::uint32_t>(list->IdxBuffer.Size);
    }
  }

  // ---- read-back ----

  bool make_offscreen(std::uint32_t w, std::uint32_t h) {
    if (offscreen.image && offscreen.width == w && offscreen.height == h) return true;
    destroy_offscreen();
    const VkFormat format = wd.SurfaceFormat.format;
    if (!readback_pass) {
      VkAttachmentDescription at{};
      at.format = format;
      at.samples = VK_SAMPLE_COUNT_1_BIT;
      at.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      at.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      at.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      at.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      at.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      // The pass leaves the image in the layout that read_back_rgb() names in its copy, so no
      // separate layout change is recorded there.
      at.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub{};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &ref;
      VkRenderPassCreateInfo ri{};
      ri.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
      ri.attachmentCount = 1;
      ri.pAttachments = &at;
      ri.subpassCount = 1;
      ri.pSubpasses = &sub;
      if (vkCreateRenderPass(device, &ri, nullptr, &readback_pass) != VK_SUCCESS) {
        readback_pass = VK_NULL_HANDLE;
        return false;
      }
    }
    if (!make_image(format, w, h,
                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                    offscreen.image, offscreen.memory, offscreen.view)) {
      destroy_offscreen();
      return false;
    }
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = readback_pass;
    fi.attachmentCount = 1;
    fi.pAttachments = &offscreen.view;
    fi.width = w;
    fi.height = h;
    fi.layers = 1;
    if (vkCreateFramebuffer(device, &fi, nullptr, &offscreen.framebuffer) != VK_SUCCESS) {
      destroy_offscreen();
      return false;
    }
    // Noted last, when the target is complete; the test at the top compares against these.
    offscreen.width = w;
    offscreen.height = h;
    return true;
  }

  // `clear` is a straight colour with its alpha last. White at half alpha, (1, 1, 1, 0.5), becomes
  // (0.5, 0.5, 0.5, 0.5).
  VkClearValue clear_value(const std::array<float, 4>& clear) const {
    VkClearValue cv{};
    // The swap chain blends premultiplied: scale the colour by its alpha.
    cv.color.float32[0] = clear[0] * clear[3];
    cv.color.float32[1] = clear[1] * clear[3];
    cv.color.float32[2] = clear[2] * clear[3];
    cv.color.float32[3] = clear[3];
    return cv;
  }

  // The clear colour of the last frame submitted, in straight form. The read-back draws over the
  // same background, as its caller passes no colour.
  std::array<float, 4> last_clear{};

  // The textures of this renderer under the interface's names.
  class Store final : public shell::TextureStore {
   public:
    explicit Store(State& s) : s_(s) {}
    shell::TextureId put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                              const std::uint8_t* rgba, std::uint64_t stride,
                              shell::TextureOptions opts) override {
      // Checked here because put() takes a stride of 0 to mean packed rows, whereas this interface
      // requires a real stride.
      if (stride < width * 4) return shell::TextureId{};
      auto it = s_.textures.find(name);
      // The name is entered before the upload. If the upload fails, the entry may remain without
      // an image; put_part() then returns false for it, and a later put_rows() can fill it.
      if (it == s_.textures.end()) it = s_.textures.emplace(std::string(name), Texture{}).first;
      const auto set = s_.put(it->second, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height), rgba, opts, false, stride);
      if (!set) return nullptr;
      const auto id = reinterpret_cast<shell::TextureId>(*set);
      wrote(id);
      return id;
    }
    bool put_part(std::string_view name, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                  std::uint64_t height, const std::uint8_t* rgba, std::uint64_t stride) override {
      auto it = s_.textures.find(name);
      // A part needs a whole texture to go into: an unknown name is refused, not created.
      if (it == s_.textures.end()) return false;
      if (!s_.put_block(it->second, x, y, width, height, rgba, stride)) return false;
      wrote(reinterpret_cast<shell::TextureId>(it->second.set));
      return true;
    }
    void remove(std::string_view name) override {
      auto it = s_.textures.find(name);
      if (it == s_.textures.end()) return;
      // Must come before the destroy below, which clears the set and with it the id being
      // reported.
      wrote(reinterpret_cast<shell::TextureId>(it->second.set));
      // Frames in flight may still sample it; a device that cannot wait is lost, and its
      // textures go all the same.
      check_backend(vkDeviceWaitIdle(s_.device));
      s_.destroy(it->second);
      s_.textures.erase(it);
    }

   private:
    State& s_;
  };
};

std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(SDL_Window* window) {
  auto s = std::make_unique<State>();
  s->window = window;
  // On failure `s` goes out of scope here, and the State destructor releases whatever start() had
  // made.
  if (auto started = s->start(); !started) return std::unexpected(started.error());
  // The store keeps a reference to the State, not to the pointer, so moving `s` into the Renderer
  // leaves that reference valid.
  s->store = std::make_unique<State::Store>(*s);
  return std::unique_ptr<Renderer>(new Renderer(std::move(s)));
}

Renderer::Renderer(std::unique_ptr<State> s) : s_(std::move(s)) {}
Renderer::~Renderer() = default;

shell::TextureStore& Renderer::textures() {
  // The reference lasts as long as the renderer; the State destructor resets the store.
  return *s_->store;
}

void Renderer::reload_fonts() {
  s_->upload_fonts();
}

// Call it before the frame's interface is built: the atlas must have been uploaded by then, and a
// stale swap chain is replaced here, when no frame is being recorded.
void Renderer::new_frame() {
  State& s = *s_;
  if (!s.fonts_uploaded) s.upload_fonts();
  if (s.rebuild) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s.window, &w, &h);
    // A minimised window can have a drawable size of zero, for which no swap chain can be made.
    // `rebuild` then stays set and is looked at again next frame, with draw() idle in between.
    if (w > 0 && h > 0) {
      ImGui_ImplVulkanH_CreateOrResizeWindow(s.instance, s.physical, s.device, &s.wd, s.family,
                                             nullptr, w, h, MIN_IMAGES);
      s.wd.FrameIndex = 0;
      s.rebuild = false;
    }
  }
}

// Returns whether the frame was submitted. The flag is cleared first, so any early return in
// draw() counts as not drawn and present() does not show an old image.
bool Renderer::render(ImDrawData* data, const std::array<float, 4>& clear) {
  State& s = *s_;
  s.frame_drawn = false;
  draw(data, clear);
  return s.frame_drawn;
}

// Acquires a swap image, waits for that image's last use, fills its geometry, records and submits.
// The order is needed: which fence, buffers and command pool to use is known only once the image
// index is.
void Renderer::draw(ImDrawData* data, const std::array<float, 4>& clear) {
  State& s = *s_;
  if (s.rebuild || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0) return;
  ImGui_ImplVulkanH_Window& wd = s.wd;
  VkSemaphore acquired = wd.FrameSemaphores[wd.SemaphoreIndex].ImageAcquiredSemaphore;
  VkSemaphore complete = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
  VkResult r = vkAcquireNextImageKHR(s.device, wd.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE,
                                     &wd.FrameIndex);
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    // A suboptimal image was still acquired and can be shown, so this frame goes on and the
    // rebuild comes with the next one. An out-of-date swap chain gave no image, so there is
    // nothing to draw into.
    s.rebuild = true;
    if (r == VK_ERROR_OUT_OF_DATE_KHR) return;
  } else if (r != VK_SUCCESS) {
    check_backend(r);
    return;
  }
  ImGui_ImplVulkanH_Frame& f = wd.Frames[wd.FrameIndex];
  if (VkResult w = vkWaitForFences(s.device, 1, &f.Fence, VK_TRUE, UINT64_MAX); w != VK_SUCCESS) {
    check_backend(w);
    return;
  }
  // The fence says this image's previous draw is done: its geometry buffers are free again. It
  // is reset only right before the submit that signals it again, so that a frame given up on
  // the way leaves it signalled for the next wait.
  const std::size_t slot = wd.FrameIndex;
  if (!s.upload_geometry(data, slot)) {
    logfile::log("GPU: the interface renderer could not hold a frame's geometry");
    return;
  }
  // Resets the command buffer through its pool. This is allowed because the fence wait above
  // showed that the GPU has finished with it.
  if (VkResult p = vkResetCommandPool(s.device, f.CommandPool, 0); p != VK_SUCCESS) {
    check_backend(p);
    return;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult b = vkBeginCommandBuffer(f.CommandBuffer, &begin); b != VK_SUCCESS) {
    check_backend(b);
    return;
  }
  const VkClearValue cv = s.clear_value(clear);
  VkRenderPassBeginInfo rp{};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rp.renderPass = wd.RenderPass;
  rp.framebuffer = f.Framebuffer;
  rp.renderArea.extent.width = static_cast<std::uint32_t>(wd.Width);
  rp.renderArea.extent.height = static_cast<std::uint32_t>(wd.Height);
  rp.clearValueCount = 1;
  rp.pClearValues = &cv;
  vkCmdBeginRenderPass(f.CommandBuffer, &rp, VK_SUBPASS_CONTENTS_INLINE);
  s.record(f.CommandBuffer, data, slot);
  vkCmdEndRenderPass(f.CommandBuffer);
  if (VkResult e = vkEndCommandBuffer(f.CommandBuffer); e != VK_SUCCESS) {
    check_backend(e);
    return;
  }
  if (VkResult e = vkResetFences(s.device, 1, &f.Fence); e != VK_SUCCESS) {
    check_backend(e);
    return;
  }
  // Only the colour output waits for the image to be released by the display; vertex work may
  // start earlier.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &f.CommandBuffer;
  // present() waits on this semaphore, so the image is not shown before its drawing is done. Both
  // functions read wd.SemaphoreIndex, which present() advances afterwards.
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &complete;
  if (VkResult q = vkQueueSubmit(s.queue, 1, &submit, f.Fence); q != VK_SUCCESS) {
    check_backend(q);
    return;
  }
  // Set together, after the submit has succeeded, so the read-back never uses the colour of a
  // frame that was given up.
  s.last_clear = clear;
  s.frame_drawn = true;
}

// Draws ImGui's current draw data again into an offscreen image, copies that to host memory and
// returns packed RGB, three bytes a pixel. It needs a drawn frame and stalls the queue. On failure
// the vector is empty and both sizes are 0. The swap image itself is not read.
std::vector<std::uint8_t> Renderer::read_back_rgb(int& width, int& height) {
  State& s = *s_;
  width = height = 0;
  ImDrawData* data = ImGui::GetDrawData();
  if (!s.frame_drawn || !data) return {};
  const auto w = static_cast<std::uint32_t>(s.wd.Width),
             h = static_cast<std::uint32_t>(s.wd.Height);
  if (w == 0 || h == 0 || !s.make_offscreen(w, h)) return {};
  // Geometry of its own, past the swap images' slots: a frame whose picture did not change is
  // not rendered, and the last rendered slot then holds an older frame's buffers.
  const std::size_t slot = static_cast<std::size_t>(s.wd.ImageCount);
  if (!s.upload_geometry(data, slot)) return {};
  HostBuffer pixels;
  // Widened to 64 bits before multiplying: 32768 by 32768 pixels of 4 bytes is 2^32, which would
  // wrap to 0 in 32 bits.
  if (!s.make_buffer(pixels, VkDeviceSize{w} * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return {};
  const VkClearValue cv = s.clear_value(s.last_clear);
  const bool ok = s.run_once([&](VkCommandBuffer cb) {
    VkRenderPassBeginInfo rp{};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rp.renderPass = s.readback_pass;
    rp.framebuffer = s.offscreen.framebuffer;
    rp.renderArea.extent = {w, h};
    rp.clearValueCount = 1;
    rp.pClearValues = &cv;
    vkCmdBeginRenderPass(cb, &rp, VK_SUBPASS_CONTENTS_INLINE);
    s.record(cb, data, slot);
    vkCmdEndRenderPass(cb);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cb, s.offscreen.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           pixels.buffer, 1, &region);
  });
  std::vector<std::uint8_t> rgb;
  void* mapped = nullptr;
  // Mapped only after run_once() has waited for the copy; before that the buffer would not hold
  // the picture yet.
  if (ok) {
    if (VkResult r = vkMapMemory(s.device, pixels.memory, 0, VkDeviceSize{w} * h * 4, 0, &mapped);
        r != VK_SUCCESS) {
      check_backend(r);
      mapped = nullptr;
    }
  }
  if (mapped) {
    const auto* src = static_cast<const std::uint8_t*>(mapped);
    // The swap chain's format decides where red lies: byte 2 of each pixel in the BGRA formats,
    // otherwise byte 0. Green is byte 1 in both cases, and alpha is dropped.
    const bool bgr = s.wd.SurfaceFormat.format == VK_FORMAT_B8G8R8A8_UNORM ||
                     s.wd.SurfaceFormat.format == VK_FORMAT_B8G8R8A8_SRGB;
    rgb.resize(std::size_t{w} * h * 3);
    // Rows bottom first, as OpenGL reads them.
    for (std::uint32_t y = 0; y < h; ++y) {
      // Output row y comes from source row h - 1 - y. With h = 3, rows 0, 1 and 2 are read from 2,
      // 1 and 0.
      const std::uint8_t* row = src + std::size_t{h - 1 - y} * w * 4;
      std::uint8_t* out = rgb.data() + std::size_t{y} * w * 3;
      for (std::uint32_t x = 0; x < w; ++x) {
        out[x * 3 + 0] = row[x * 4 + (bgr ? 2 : 0)];
        out[x * 3 + 1] = row[x * 4 + 1];
        out[x * 3 + 2] = row[x * 4 + (bgr ? 0 : 2)];
      }
    }
    vkUnmapMemory(s.device, pixels.memory);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
  }
  // Reached whether or not the copy or the mapping succeeded, as `pixels` is a local record with
  // no destructor to free it.
  s.destroy(pixels);
  return rgb;
}

// Shows the image that draw() submitted last, so it comes after render() and after any read-back
// wanted. Returns false when no frame was drawn or the present failed.
bool Renderer::present() {
  State& s = *s_;
  if (!s.frame_drawn) return false;
  ImGui_ImplVulkanH_Window& wd = s.wd;
  VkSemaphore complete = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
  VkPresentInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &complete;
  info.swapchainCount = 1;
  info.pSwapchains = &wd.Swapchain;
  info.pImageIndices = &wd.FrameIndex;
  const VkResult r = vkQueuePresentKHR(s.queue, &info);
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) s.rebuild = true;
  // Advances after a failed present too, so the next frame takes the next pair of semaphores. With
  // three images the index runs 0, 1, 2, 0.
  wd.SemaphoreIndex = (wd.SemaphoreIndex + 1) % wd.ImageCount;
  // A suboptimal present did show the frame, so it counts as success, though the swap chain has
  // been marked for rebuilding above. An out-of-date one returns false.
  return r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR;
}

}  // namespace vkwindow

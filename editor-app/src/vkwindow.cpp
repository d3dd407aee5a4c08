/*
 * Brings up Vulkan for one SDL window and draws ImGui's output into it frame by frame. State holds
 * the handles, start() builds them in dependency order, and ~State releases whatever was made,
 * also after a failed start. A frame runs new_frame, then render, then present. The rebuild flag
 * links them: render or present raises it when the swap chain no longer fits the window, render
 * draws nothing if it is set on entry, and new_frame clears it once a new swap chain is made.
 * frame_drawn tells present whether render submitted anything.
 */
#include "vkwindow.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include <vector>

#include <fmt/format.h>

#include "logfile.hpp"

namespace vkwindow {
namespace {

// Passed both to the swap chain helper and to ImGui's backend, which must agree on it; the backend
// accepts no value below 2.
constexpr std::uint32_t MIN_IMAGES = 2;

std::string failed(const char* call, VkResult r) { return fmt::format("{} failed (VkResult {})", call, static_cast<int>(r)); }

// ImGui's backend reports its own Vulkan failures here; they are logged, not fatal.
void check_backend(VkResult r) {
  if (r < 0) logfile::log(fmt::format("GPU: interface renderer call failed (VkResult {})", static_cast<int>(r)));
}

}  // namespace

// The window is borrowed from the caller and must outlive this object, because the surface is made
// on it. The null defaults matter: ~State reads them to tell how far start() got.
struct Renderer::State {
  SDL_Window* window = nullptr;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ImGui_ImplVulkanH_Window wd{};
  // Says who owns the surface: once true, destroying wd also destroys the surface, so ~State must
  // not do it a second time.
  bool window_made = false;
  bool backend_started = false;
  bool rebuild = false;
  // Set only after a successful submit and cleared at the top of render, so present doesn't wait
  // on a semaphore that nothing will signal.
  bool frame_drawn = false;

  ~State() {
    if (device) vkDeviceWaitIdle(device);
    if (backend_started) {
      ImGui_ImplVulkan_Shutdown();
      ImGui_ImplSDL2_Shutdown();
    }
    if (window_made) ImGui_ImplVulkanH_DestroyWindow(instance, device, &wd, nullptr);
    else if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
    // The pool goes after the backend, whose descriptor sets come from it, and the device goes
    // after everything made from it.
    if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  std::expected<void, std::string> start() {
    unsigned count = 0;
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
      // A failed create call leaves the output handle undefined, so it is put back to null to keep
      // ~State from destroying it. The device and the pool are treated the same way below.
      instance = VK_NULL_HANDLE;
      return std::unexpected(failed("vkCreateInstance", r));
    }
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface))
      return std::unexpected(fmt::format("no Vulkan surface: {}", SDL_GetError()));

    // A device with a queue that draws and presents to this surface; a discrete card first.
    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(instance, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    vkEnumeratePhysicalDevices(instance, &n, devices.data());
    // -1 lies below every rank, so the first usable device is taken. With ranks 2, 3, 3 in that
    // order the second device wins, since the strict comparison keeps the earlier of two equals.
    int best_rank = -1;
    for (VkPhysicalDevice d : devices) {
      std::uint32_t fn = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(d, &fn, nullptr);
      std::vector<VkQueueFamilyProperties> families(fn);
      vkGetPhysicalDeviceQueueFamilyProperties(d, &fn, families.data());
      for (std::uint32_t i = 0; i < fn; ++i) {
        VkBool32 present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface, &present);
        // One family must do both jobs, because a single queue takes the draw submits and the
        // presents.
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

    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256}};
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Lets single sets be freed; without the flag they could only be released by resetting the
    // whole pool.
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pci.maxSets = 256;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = sizes;
    if (VkResult r = vkCreateDescriptorPool(device, &pci, nullptr, &pool); r != VK_SUCCESS) {
      pool = VK_NULL_HANDLE;
      return std::unexpected(failed("vkCreateDescriptorPool", r));
    }

    wd.Surface = surface;
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                VK_FORMAT_R8G8B8_UNORM};
    wd.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(physical, surface, formats, 4,
                                                             VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
    wd.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical, surface, modes, 1);
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    // Builds the swap chain, render pass, framebuffers and per-frame command buffers inside wd.
    // The backend start below reads wd.ImageCount and wd.RenderPass, so it has to come after.
    ImGui_ImplVulkanH_CreateOrResizeWindow(instance, physical, device, &wd, family, nullptr, w, h, MIN_IMAGES);
    window_made = true;

    if (!ImGui_ImplSDL2_InitForVulkan(window)) return std::unexpected(std::string("ImGui SDL2 input did not start"));
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = instance;
    info.PhysicalDevice = physical;
    info.Device = device;
    info.QueueFamily = family;
    info.Queue = queue;
    info.DescriptorPool = pool;
    info.MinImageCount = MIN_IMAGES;
    info.ImageCount = wd.ImageCount;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = check_backend;
    if (!ImGui_ImplVulkan_Init(&info, wd.RenderPass)) {
      // backend_started is still false here, so ~State would skip the SDL half that did start; it
      // is shut down by hand.
      ImGui_ImplSDL2_Shutdown();
      return std::unexpected(std::string("the ImGui Vulkan renderer did not start"));
    }
    // Set before the font upload, so that a failure there still shuts both backends down in
    // ~State.
    backend_started = true;
    return upload_fonts();
  }

  std::expected<void, std::string> upload_fonts() {
    ImGui_ImplVulkanH_Frame& f = wd.Frames[wd.FrameIndex];
    vkResetCommandPool(device, f.CommandPool, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(f.CommandBuffer, &begin);
    ImGui_ImplVulkan_CreateFontsTexture(f.CommandBuffer);
    vkEndCommandBuffer(f.CommandBuffer);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &f.CommandBuffer;
    if (VkResult r = vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS)
      return std::unexpected(failed("vkQueueSubmit", r));
    // The upload objects are freed on the next line, so the copy has to be finished first; the
    // submit was given no fence, hence the wait on the whole device.
    vkDeviceWaitIdle(device);
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    return {};
  }
};

// On failure the local State is destroyed on return, which releases whatever start() had made. The
// constructor is private, so make_unique can't reach it and plain new is used.
std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(SDL_Window* window) {
  auto s = std::make_unique<State>();
  s->window = window;
  if (auto started = s->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<Renderer>(new Renderer(std::move(s)));
}

Renderer::Renderer(std::unique_ptr<State> s) : s_(std::move(s)) {}
Renderer::~Renderer() = default;

void Renderer::new_frame() {
  State& s = *s_;
  if (s.rebuild) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(s.window, &w, &h);
    // A minimised window can report a size of zero, for which no swap chain can be made. rebuild
    // then stays set and each later frame tries again, while render keeps returning early.
    if (w > 0 && h > 0) {
      ImGui_ImplVulkan_SetMinImageCount(MIN_IMAGES);
      ImGui_ImplVulkanH_CreateOrResizeWindow(s.instance, s.physical, s.device, &s.wd, s.family, nullptr, w, h,
                                             MIN_IMAGES);
      s.wd.FrameIndex = 0;
      s.rebuild = false;
    }
  }
  ImGui_ImplVulkan_NewFrame();
}

void Renderer::render(ImDrawData* data, const std::array<float, 4>& clear) {
  State& s = *s_;
  s.frame_drawn = false;
  if (s.rebuild || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0) return;
  ImGui_ImplVulkanH_Window& wd = s.wd;
  VkSemaphore acquired = wd.FrameSemaphores[wd.SemaphoreIndex].ImageAcquiredSemaphore;
  VkSemaphore complete = wd.FrameSemaphores[wd.SemaphoreIndex].RenderCompleteSemaphore;
  VkResult r = vkAcquireNextImageKHR(s.device, wd.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd.FrameIndex);
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    s.rebuild = true;
    // Suboptimal still delivers an image and signals the semaphore, so this frame is drawn and the
    // rebuild waits for the next new_frame. Out of date delivers nothing, so the frame is dropped.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) return;
  } else if (r != VK_SUCCESS) {
    check_backend(r);
    return;
  }
  ImGui_ImplVulkanH_Frame& f = wd.Frames[wd.FrameIndex];
  // The command buffer of this image may still be running from its last use, and resetting its
  // pool before then is not allowed. The early returns above leave the fence untouched, so a frame
  // skipped there doesn't block a later one here.
  vkWaitForFences(s.device, 1, &f.Fence, VK_TRUE, UINT64_MAX);
  vkResetFences(s.device, 1, &f.Fence);
  vkResetCommandPool(s.device, f.CommandPool, 0);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(f.CommandBuffer, &begin);
  VkClearValue cv{};
  // The swap chain blends premultiplied: scale the colour by its alpha.
  cv.color.float32[0] = clear[0] * clear[3];
  // For example, clear {0.8, 0.4, 0.0, 0.5} is stored as {0.4, 0.2, 0.0, 0.5}.
  cv.color.float32[1] = clear[1] * clear[3];
  cv.color.float32[2] = clear[2] * clear[3];
  cv.color.float32[3] = clear[3];
  VkRenderPassBeginInfo rp{};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rp.renderPass = wd.RenderPass;
  rp.framebuffer = f.Framebuffer;
  rp.renderArea.extent.width = static_cast<std::uint32_t>(wd.Width);
  rp.renderArea.extent.height = static_cast<std::uint32_t>(wd.Height);
  rp.clearValueCount = 1;
  rp.pClearValues = &cv;
  vkCmdBeginRenderPass(f.CommandBuffer, &rp, VK_SUBPASS_CONTENTS_INLINE);
  ImGui_ImplVulkan_RenderDrawData(data, f.CommandBuffer);
  vkCmdEndRenderPass(f.CommandBuffer);
  vkEndCommandBuffer(f.CommandBuffer);
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &f.CommandBuffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &complete;
  if (VkResult q = vkQueueSubmit(s.queue, 1, &submit, f.Fence); q != VK_SUCCESS) {
    check_backend(q);
    return;
  }
  s.frame_drawn = true;
}

void Renderer::present() {
  State& s = *s_;
  if (!s.frame_drawn) return;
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
  // Moves on only for frames that were drawn, so render and present use the same pair of
  // semaphores. With 3 images it runs 0, 1, 2, 0.
  wd.SemaphoreIndex = (wd.SemaphoreIndex + 1) % wd.ImageCount;
}

}  // namespace vkwindow

// The Vulkan renderer of the interface: instance, device and swap chain for one SDL window, and
// ImGui's Vulkan backend drawing into it. Main thread only.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <string>

struct SDL_Window;
struct ImDrawData;

namespace vkwindow {

class Renderer {
 public:
  // Sets up Vulkan for a window created with SDL_WINDOW_VULKAN and starts ImGui's backend.
  static std::expected<std::unique_ptr<Renderer>, std::string> create(SDL_Window* window);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void new_frame();
  void render(ImDrawData* data, const std::array<float, 4>& clear);
  void present();

 private:
  struct State;
  explicit Renderer(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace vkwindow

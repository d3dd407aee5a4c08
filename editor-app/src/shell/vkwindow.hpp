// The Vulkan renderer of the interface: instance, device and swap chain for one SDL window (the
// swap chain through ImGui's Vulkan window helpers), and the drawing of ImGui's draw lists with
// the program's own pipelines and descriptor sets, one set per texture: ImGui's own Vulkan
// backend of this version binds its font texture for every draw and knows no other texture.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
struct ImDrawData;

namespace shell {
class TextureStore;
}

namespace vkwindow {

class Renderer {
 public:
  // Sets up Vulkan for a window created with SDL_WINDOW_VULKAN and starts ImGui's SDL input.
  static std::expected<std::unique_ptr<Renderer>, std::string> create(SDL_Window* window);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Uploads the font atlas the first time (the application bakes it after the renderer starts).
  void new_frame();
  // Draws the whole frame; false when it could not (no swap image, the swap chain out of date,
  // a zero size), and then present() shows nothing.
  bool render(ImDrawData* data, const std::array<float, 4>& clear);
  // False when the frame was not shown.
  bool present();
  // Uploads the font atlas again after it changed.
  void reload_fonts();
  // The textures the interface draws with: ids are this renderer's descriptor sets.
  shell::TextureStore& textures();
  // The current frame drawn once more into an image of its own and read back as RGB rows,
  // bottom row first (as OpenGL reads them); empty when it cannot or nothing was rendered yet.
  std::vector<std::uint8_t> read_back_rgb(int& width, int& height);

 private:
  struct State;
  explicit Renderer(std::unique_ptr<State> s);
  void draw(ImDrawData* data, const std::array<float, 4>& clear);
  std::unique_ptr<State> s_;
};

}  // namespace vkwindow

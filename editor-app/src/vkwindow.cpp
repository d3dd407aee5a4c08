#include "vkwindow.hpp"

namespace vkwindow {

struct Renderer::State {};

std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create(SDL_Window*) {
  return std::unexpected(std::string("not built"));
}
Renderer::Renderer(std::unique_ptr<State> s) : s_(std::move(s)) {}
Renderer::~Renderer() = default;
void Renderer::new_frame() {}
void Renderer::render(ImDrawData*, const std::array<float, 4>&) {}
void Renderer::present() {}

}  // namespace vkwindow

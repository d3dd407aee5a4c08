/*
 * Hands out the window icon compiled into the program and turns PNG bytes into a shared RGBA
 * image.
 */
#include "shell/icon.hpp"

#include <stb_image.h>

namespace icon {
namespace {
#include "shell/icon_png.inc"
}  // namespace

std::span<const std::uint8_t> window_png() {
  return {icon_png, icon_png_len};
}

std::shared_ptr<const shell::IconImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  int w = 0, h = 0, channels = 0;
  // The last argument makes the decoder return four channels whatever the source holds, which is
  // why the copy below takes w * h * 4 bytes.
  stbi_uc* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  auto out = std::make_shared<shell::IconImage>();
  out->width = w;
  out->height = h;
  out->rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(pixels);
  return out;
}

}  // namespace icon

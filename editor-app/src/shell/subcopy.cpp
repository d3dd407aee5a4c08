#include "shell/subcopy.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <string_view>

namespace subcopy {
namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
using CopySubBuffer = void (*)(Display*, XID, int, int, int, int);
#endif

bool has_word(std::string_view list, std::string_view word) {
  for (std::size_t at = list.find(word); at != std::string_view::npos;
       at = list.find(word, at + 1)) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const std::size_t end = at + word.size();
    if (starts && (end == list.size() || list[end] == ' ')) return true;
  }
  return false;
}

}  // namespace

std::optional<Copier> Copier::find(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  using QueryExtensions = const char* (*)(Display*, int);
  using CurrentDrawable = unsigned long (*)();
  const auto query =
      reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  const auto current =
      reinterpret_cast<CurrentDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
  const auto fn = reinterpret_cast<AnyFn>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
  if (!query || !current || !fn) return std::nullopt;
  // SDL may draw through EGL on X11 as well: only a GLX context drawing to this window will do.
  if (current() != info.info.x11.window) return std::nullopt;
  Display* display = info.info.x11.display;
  const char* extensions = query(display, DefaultScreen(display));
  if (!extensions || !has_word(extensions, "GLX_MESA_copy_sub_buffer")) return std::nullopt;
  return Copier(display, info.info.x11.window, fn);
#else
  (void)window;
  return std::nullopt;
#endif
}

bool Copier::fits(int width, int height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (known_ == std::pair{width, height}) return true;
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(static_cast<Display*>(display_), drawable_, &root, &x, &y, &w, &h, &border,
                    &depth))
    return false;
  known_ = std::pair{static_cast<int>(w), static_cast<int>(h)};
  return *known_ == std::pair{width, height};
#else
  (void)width, (void)height;
  return false;
#endif
}

void Copier::copy(int x, int y, int width, int height) const {
#if defined(SDL_VIDEO_DRIVER_X11)
  reinterpret_cast<CopySubBuffer>(fn_)(static_cast<Display*>(display_), drawable_, x, y, width,
                                       height);
#else
  (void)x, (void)y, (void)width, (void)height;
#endif
}

}  // namespace subcopy

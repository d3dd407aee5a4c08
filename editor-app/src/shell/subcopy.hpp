// Showing a part of an OpenGL window's back buffer without a swap, where GLX offers it
// (GLX_MESA_copy_sub_buffer: Mesa's software renderer has it). A swap copies the whole window to
// the display, which for a software renderer is a pass over every pixel; a spinner turning needs
// only its own few. Loop thread only, with the window's context current.
#pragma once

#include <optional>

struct SDL_Window;

namespace subcopy {

class Copier {
 public:
  // The copier of `window`'s current GLX context; none on other window systems, for a context
  // SDL made through EGL, or without the extension.
  static std::optional<Copier> find(SDL_Window* window);
  // Whether the window is `width` by `height` pixels on the display now, as the frame was drawn
  // for. A window the program thinks resized before the display did (full screen without a
  // window manager, a resize not yet seen) must be swapped whole: GLX copies from a back buffer
  // of the display's size, and a part placed for another size lies outside it.
  bool fits(int width, int height) const;
  // Shows the back buffer's rectangle at (`x`, `y`) (OpenGL's window coordinates, from the
  // bottom left) of `width` by `height` pixels; it flushes the drawing first.
  void copy(int x, int y, int width, int height) const;

 private:
  // The window system's types stay in the source file: its headers define names like `None`.
  using AnyFn = void (*)();
  Copier(void* display, unsigned long drawable, AnyFn fn)
      : display_(display), drawable_(drawable), fn_(fn) {}
  void* display_;
  unsigned long drawable_;
  AnyFn fn_;
};

}  // namespace subcopy

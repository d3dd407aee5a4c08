// Showing a part of an OpenGL window's back buffer without a swap, where GLX offers it
// (GLX_MESA_copy_sub_buffer: Mesa's software renderer has it). A swap copies the whole window to
// the display, which for a software renderer is a pass over every pixel; a spinner turning needs
// only its own few. Loop thread only, with the window's context current.
#pragma once

#include <memory>
#include <optional>
#include <utility>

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
  // The display's answer is a round trip to the window server, which a busy server (one taking
  // a screenshot, or short of processor time) makes the frame wait for: it is kept, and asked
  // again only while it differs from the frame's size or after a window event (`forget`).
  bool fits(int width, int height);
  // The window's size on the display may have changed: the next `fits` asks again.
  void forget() { known_.reset(); }
  // Shows the back buffer's rectangle at (`x`, `y`) (OpenGL's window coordinates, from the
  // bottom left) of `width` by `height` pixels; it flushes the drawing first.
  void copy(int x, int y, int width, int height);
  // Waits until the window shows every part copied so far: a swap, which goes to the window
  // through another connection to the window server, must not be overtaken by an older part.
  void settle();

 private:
  // The window system's types stay in the source file: its headers define names like `None`.
  using AnyFn = void (*)();
  struct Putter;
  Copier(void* display, unsigned long drawable, AnyFn fn, std::shared_ptr<Putter> putter)
      : display_(display), drawable_(drawable), fn_(fn), putter_(std::move(putter)) {}
  void* display_;
  unsigned long drawable_;
  AnyFn fn_;
  std::optional<std::pair<int, int>> known_;  // the display's last answer
  std::shared_ptr<Putter> putter_;
};

}  // namespace subcopy

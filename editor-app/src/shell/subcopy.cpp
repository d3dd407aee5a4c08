#include "shell/subcopy.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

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

#if defined(SDL_VIDEO_DRIVER_X11)
// The window server's errors on the copier's own connection (a window gone at the end, shared
// memory the server cannot attach) must not end the program, as Xlib's default handler would:
// they are noted, and the copier falls back to the driver's copy. Errors on any other connection
// go to the handler that was in place before.
std::atomic<Display*> g_own_display{nullptr};
std::atomic<bool> g_own_failed{false};
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display != nullptr && display == g_own_display.load()) {
    g_own_failed.store(true);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}
#endif

}  // namespace

#if defined(SDL_VIDEO_DRIVER_X11)
// A software renderer's copy of a part puts the pixels to the window and then waits for the
// server's answer (Mesa's XShmPutImage and XSync), so a frame waited as long as the server took
// for whatever it was doing, a screenshot or its share of a busy processor: 17–19 ms at the 90th
// percentile of a stroke's frames. Here the part is read from the back buffer into shared memory
// and put through a connection of the copier's own, whose answer (the put's completion) is read
// only when that memory is needed again, three frames later. The server still shows the parts
// in order; the frame loop meanwhile takes the next pointer events and draws.
struct Copier::Putter {
  struct Segment {
    XShmSegmentInfo info{};
    std::size_t bytes = 0;  // of the shared memory, grown to the largest part put through it
    bool pending = false;   // put, and its completion not yet read
  };
  Display* own = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  int completion = 0;  // the event type of a put's completion
  std::array<Segment, 3> segments{};
  std::size_t next = 0;
  std::vector<char> row;
  bool broken = false;  // shared memory could not be had: the driver's copy from now on

  Putter() = default;
  Putter(const Putter&) = delete;
  Putter& operator=(const Putter&) = delete;
  ~Putter() {
    if (!own) return;
    wait_all();
    for (Segment& s : segments) release(s);
    if (gc) XFreeGC(own, gc);
    XCloseDisplay(own);
    g_own_display.store(nullptr);
  }

  // Opens the connection for `window` of `display`; false when the server cannot take shared
  // memory puts to a window of this kind.
  bool open(Display* display, Window w) {
    own = XOpenDisplay(DisplayString(display));
    if (!own) return false;
    g_own_display.store(own);
    g_own_failed.store(false);
    static const bool installed = [] {
      g_previous_handler = XSetErrorHandler(on_x_error);
      return true;
    }();
    (void)installed;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    XWindowAttributes attr{};
    if (!XShmQueryVersion(own, &major, &minor, &pixmaps) || !XGetWindowAttributes(own, w, &attr) ||
        !attr.visual)
      return false;
    // The back buffer is read as bytes blue, green, red, alpha: the window's pixels must be
    // 32-bit words of that order.
    if (attr.visual->red_mask != 0xff0000 || attr.visual->green_mask != 0xff00 ||
        attr.visual->blue_mask != 0xff || ImageByteOrder(own) != LSBFirst ||
        (attr.depth != 24 && attr.depth != 32))
      return false;
    window = w;
    visual = attr.visual;
    depth = attr.depth;
    gc = XCreateGC(own, window, 0, nullptr);
    completion = XShmGetEventBase(own) + ShmCompletion;
    return gc != nullptr && usable();
  }

  bool usable() const { return !broken && !g_own_failed.load(); }

  // Reads the completions that have come; with `block`, waits for the server to have handled
  // every request first, so that a put answered by an error instead counts as done too.
  void take_completions(bool block) {
    if (block) XSync(own, False);
    while (XPending(own) > 0) {
      XEvent e;
      XNextEvent(own, &e);
      if (e.type != completion) continue;
      const auto& c = reinterpret_cast<const XShmCompletionEvent&>(e);
      for (Segment& s : segments)
        if (s.bytes != 0 && s.info.shmseg == c.shmseg) s.pending = false;
    }
    if (block)
      for (Segment& s : segments) s.pending = false;
  }
  void wait_for(const Segment& s) {
    if (!s.pending) return;
    take_completions(false);
    if (s.pending) take_completions(true);
  }
  void wait_all() {
    bool any = false;
    for (const Segment& s : segments) any = any || s.pending;
    if (any) take_completions(true);
  }

  // With no put of it pending.
  void release(Segment& s) {
    if (s.bytes == 0) return;
    XShmDetach(own, &s.info);
    XSync(own, False);
    shmdt(s.info.shmaddr);
    s = Segment{};
  }

  // Shared memory of at least `bytes` for the segment, with no put of it pending; false when
  // the server could not attach it.
  bool reserve(Segment& s, std::size_t bytes) {
    if (s.bytes >= bytes) return true;
    release(s);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* at = shmat(id, nullptr, 0);
    // Marked for removal at once: it goes when the last of the program and the server lets go,
    // also when the program ends abruptly.
    shmctl(id, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) return false;
    s.info.shmid = id;
    s.info.shmaddr = static_cast<char*>(at);
    s.info.readOnly = False;
    XShmAttach(own, &s.info);
    // A server that cannot reach the memory (another machine's) answers with an error.
    XSync(own, False);
    s.bytes = bytes;
    return usable();
  }

  // Puts the back buffer's rectangle at (x, y) (OpenGL's window coordinates) of w by h pixels
  // to the window of win_w by win_h pixels; false when it could not.
  bool put(int x, int y, int w, int h, int win_w, int win_h) {
    if (!usable() || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > win_w || y + h > win_h)
      return false;
    Segment& s = segments[next];
    next = (next + 1) % segments.size();
    wait_for(s);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    if (!reserve(s, stride * static_cast<std::size_t>(h))) {
      broken = true;
      return false;
    }
    // The image is only a description of the part's layout in the shared memory: made for
    // each put, it asks nothing of the server.
    XImage* image =
        XShmCreateImage(own, visual, static_cast<unsigned>(depth), ZPixmap, s.info.shmaddr, &s.info,
                        static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!image || static_cast<std::size_t>(image->bytes_per_line) != stride) {
      if (image) {
        image->data = nullptr;
        XDestroyImage(image);
      }
      broken = true;
      return false;
    }
    GLint alignment = 4, length = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &length);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, s.info.shmaddr);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, length);
    // OpenGL's rows go up from the bottom, the window's down from the top.
    row.resize(stride);
    for (int a = 0, b = h - 1; a < b; ++a, --b) {
      char* ra = s.info.shmaddr + static_cast<std::size_t>(a) * stride;
      char* rb = s.info.shmaddr + static_cast<std::size_t>(b) * stride;
      std::memcpy(row.data(), ra, stride);
      std::memcpy(ra, rb, stride);
      std::memcpy(rb, row.data(), stride);
    }
    XShmPutImage(own, window, gc, image, 0, 0, x, win_h - y - h, static_cast<unsigned>(w),
                 static_cast<unsigned>(h), True);
    XFlush(own);
    image->data = nullptr;  // the shared memory, not Xlib's to free
    XDestroyImage(image);
    s.pending = true;
    return true;
  }
};
#else
struct Copier::Putter {};
#endif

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
  // Only a software renderer's back buffer is the processor's memory, cheap to read; a hardware
  // driver copies a part on the device without waiting for the server.
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const std::string_view r = renderer ? renderer : "";
  std::shared_ptr<Putter> putter;
  if (r.find("llvmpipe") != std::string_view::npos ||
      r.find("softpipe") != std::string_view::npos) {
    auto p = std::make_shared<Putter>();
    if (p->open(display, info.info.x11.window)) putter = std::move(p);
  }
  return Copier(display, info.info.x11.window, fn, std::move(putter));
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

void Copier::settle() {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (putter_) putter_->wait_all();
#endif
}

void Copier::copy(int x, int y, int width, int height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (putter_ && known_ && putter_->put(x, y, width, height, known_->first, known_->second)) return;
  // The driver's copy goes through the window's own connection: an earlier part still on its
  // way through the copier's must be shown first.
  settle();
  reinterpret_cast<CopySubBuffer>(fn_)(static_cast<Display*>(display_), drawable_, x, y, width,
                                       height);
#else
  (void)x, (void)y, (void)width, (void)height;
#endif
}

}  // namespace subcopy

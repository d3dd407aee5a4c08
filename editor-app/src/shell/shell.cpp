#include "shell/shell.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "gpu/native/mod.hpp"
#include "shell/input.hpp"
#include "shell/logfile.hpp"
#include "shell/prof.hpp"
#include "shell/redraw.hpp"
#include "shell/subcopy.hpp"
#include "shell/textures.hpp"
#include "shell/theme.hpp"
#include "shell/vkwindow.hpp"
#include "shell/xdnd.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t NO_DEADLINE = INT64_MAX;

// Wake-up state shared with other threads. The loop's thread reads and clears it; any thread
// sets it and pushes one SDL event to end the loop's wait (SDL_PushEvent is thread-safe).
std::atomic<bool> g_running{false};
std::atomic<std::uint32_t> g_wake_type{0};
std::atomic<bool> g_repaint{false};
std::atomic<bool> g_wake_pending{false};
std::atomic<std::int64_t> g_deadline{NO_DEADLINE};  // steady-clock nanoseconds

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void wake() {
  if (!g_running.load(std::memory_order_acquire)) return;
  if (g_wake_pending.exchange(true, std::memory_order_acq_rel)) return;  // one event is enough
  SDL_Event ev{};
  ev.type = g_wake_type.load(std::memory_order_acquire);
  if (ev.type == 0 || SDL_PushEvent(&ev) <= 0)
    g_wake_pending.store(false, std::memory_order_release);
}

SDL_HitTestResult to_sdl(Hit h) {
  switch (h) {
    case Hit::Normal:
      return SDL_HITTEST_NORMAL;
    case Hit::Drag:
      return SDL_HITTEST_DRAGGABLE;
    case Hit::ResizeTopLeft:
      return SDL_HITTEST_RESIZE_TOPLEFT;
    case Hit::ResizeTop:
      return SDL_HITTEST_RESIZE_TOP;
    case Hit::ResizeTopRight:
      return SDL_HITTEST_RESIZE_TOPRIGHT;
    case Hit::ResizeRight:
      return SDL_HITTEST_RESIZE_RIGHT;
    case Hit::ResizeBottomRight:
      return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case Hit::ResizeBottom:
      return SDL_HITTEST_RESIZE_BOTTOM;
    case Hit::ResizeBottomLeft:
      return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case Hit::ResizeLeft:
      return SDL_HITTEST_RESIZE_LEFT;
  }
  return SDL_HITTEST_NORMAL;
}

// The interface renderer behind the window.
class Backend {
 public:
  virtual ~Backend() = default;
  // The renderer's half of the toolkit's frame (ToolkitFrame does the window system's).
  virtual void new_frame() = 0;
  // Draws what `damage` names (never nothing); false when the frame could not be drawn, and
  // what the window shows is then unknown.
  virtual bool render(ImDrawData* data, const std::array<float, 4>& clear,
                      const redraw::Damage& damage) = 0;
  virtual bool present() = 0;
  // Whether render can draw a part over the last picture; otherwise every change is drawn whole.
  virtual bool draws_parts() const = 0;
  // Uploads the font atlas again after it changed.
  virtual void reload_fonts() = 0;
  virtual TextureStore& textures() = 0;
  virtual std::vector<std::uint8_t> read_back_rgb(int& width, int& height) = 0;
  // A window event came: what the renderer knows of the window's size on the display may be old.
  virtual void window_event() {}
};

// Window events after which the window's picture must be drawn again whole.
bool loses_picture(Uint8 event) {
  switch (event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      return true;
    default:
      return false;
  }
}

// How many frames were drawn whole, in part or not at all, for the profile's closing line.
struct Counts {
  std::uint64_t whole = 0, part = 0, none = 0;
  double part_pixels = 0, part_frame_pixels = 0;
  void add(const redraw::Damage& d) {
    switch (d.kind) {
      case redraw::Kind::None:
        ++none;
        break;
      case redraw::Kind::Whole:
        ++whole;
        break;
      case redraw::Kind::Part: {
        ++part;
        for (const redraw::Pixels& a : d.parts)
          part_pixels += static_cast<double>(a.x1 - a.x0) * static_cast<double>(a.y1 - a.y0);
        const ImVec2 s = ImGui::GetIO().DisplaySize, f = ImGui::GetIO().DisplayFramebufferScale;
        part_frame_pixels += static_cast<double>(s.x * f.x) * static_cast<double>(s.y * f.y);
        break;
      }
    }
  }
  std::string line() const {
    const double share = part_frame_pixels > 0 ? 100.0 * part_pixels / part_frame_pixels : 0.0;
    return fmt::format(
        "frames: {} in all, {} drawn whole, {} drawn in part ({:.1f}% of their pixels), {} not "
        "drawn (unchanged)",
        whole + part + none, whole, part, share, none);
  }
};

// The backend of the running window, for read_back_rgb.
Backend* g_backend = nullptr;

class GlBackend final : public Backend {
 public:
  static std::expected<std::unique_ptr<GlBackend>, Error> create(SDL_Window* window) {
    SDL_GLContext ctx = SDL_GL_CreateContext(window);
    if (!ctx) {
      const std::string err = SDL_GetError();
      return std::unexpected(Error{err, "OpenGL context: " + err});
    }
    SDL_GL_MakeCurrent(window, ctx);
    SDL_GL_SetSwapInterval(1);
    auto b = std::unique_ptr<GlBackend>(new GlBackend(window, ctx));
    if (!ImGui_ImplSDL2_InitForOpenGL(window, ctx) || !ImGui_ImplOpenGL3_Init("#version 150"))
      return std::unexpected(
          Error{"the OpenGL renderer did not start", "ImGui OpenGL3 renderer: init failed"});
    b->initialised_ = true;
    // The toolkit's renderer makes its font texture, as RGBA, together with its other objects.
    // Made while an atlas of one texel stands in, they leave the real atlas to upload_fonts.
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas stand_in;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(4));
    stand_in.TexPixelsRGBA32[0] = 0;
    ImFontAtlas* atlas = std::exchange(io.Fonts, &stand_in);
    const bool made = ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = atlas;
    if (!made)
      return std::unexpected(
          Error{"the OpenGL renderer did not start", "ImGui OpenGL3 renderer: no shader program"});
    return b;
  }
  ~GlBackend() override {
    textures_.reset();  // while the context is current
    if (font_) glDeleteTextures(1, &font_);
    if (initialised_) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
    }
    SDL_GL_DeleteContext(ctx_);
  }
  void new_frame() override {
    if (!font_) upload_fonts();
    ImGui_ImplOpenGL3_NewFrame();
  }
  // Each part is drawn into the back buffer within its rectangle alone, every command clipped
  // to it, and only those rectangles are copied to the window, without a swap: the rest of the
  // back buffer may hold anything, the window keeps the last frame there. Without GLX's copy of
  // a part every change is drawn whole and swapped in.
  bool render(ImDrawData* data, const std::array<float, 4>& c,
              const redraw::Damage& damage) override {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return false;
    // Mesa's software GLX reads the window's size again only at the first drawing after a
    // swap; frames shown in part never swap, so after a resize the back buffer can still have
    // the old size, and a whole frame drawn into it would show cropped to the old size, its
    // top rows (the menu bar) and right side (the panels) missing, until the next whole frame.
    // A swap first makes the driver take the new size. It shows the back buffer, which holds
    // what the window shows already: every part was drawn into it before it was copied.
    if (buffer_from_swap_) {
      buffer_ = {w, h};
      buffer_from_swap_ = false;
    } else if (buffer_ != std::pair{w, h}) {
      if (copier_) copier_->settle();
      SDL_GL_SwapWindow(window_);
      buffer_ = {w, h};
    }
    last_clear_ = c;
    parts_.clear();
    const bool part = damage.kind == redraw::Kind::Part && !damage.parts.empty() && copier_ &&
                      static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x) == w &&
                      static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y) == h &&
                      copier_->fits(w, h);
    if (!part) {
      draw(data, c, w, h);
      back_whole_ = true;
      return true;
    }
    std::vector<ImVec4> clips;
    for (int n = 0; n < data->CmdListsCount; ++n)
      for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) clips.push_back(cmd.ClipRect);
    // The frame's own clip rectangles again, for the next part and for a read-back that draws
    // the frame whole.
    const auto restore_clips = [&] {
      std::size_t i = 0;
      for (int n = 0; n < data->CmdListsCount; ++n)
        for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) cmd.ClipRect = clips[i++];
    };
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    glViewport(0, 0, w, h);
    glEnable(GL_SCISSOR_TEST);
    for (const redraw::Pixels& a : damage.parts) {
      restore_clips();
      // The panel under the part (the library's grid scrolling, say) is cleared to rather than
      // shaded: on a software rasteriser that is a fifth of the part's work.
      const auto backdrop = redraw::take_backdrop(*data, a, atlas.TexID, atlas.TexUvWhitePixel);
      redraw::gl_clip_to(*data, a);
      if (backdrop && backdrop->pixels != a) {
        glScissor(a.x0, h - a.y1, a.x1 - a.x0, a.y1 - a.y0);
        clear_to(c);
      }
      const redraw::Pixels& under = backdrop ? backdrop->pixels : a;
      glScissor(under.x0, h - under.y1, under.x1 - under.x0, under.y1 - under.y0);
      clear_to(backdrop ? backdrop->colour : c);
      glScissor(a.x0, h - a.y1, a.x1 - a.x0, a.y1 - a.y0);
      ImGui_ImplOpenGL3_RenderDrawData(data);
      parts_.push_back(redraw::Pixels{a.x0, h - a.y1, a.x1, h - a.y0});
    }
    glDisable(GL_SCISSOR_TEST);
    restore_clips();
    back_whole_ = false;
    return true;
  }
  bool present() override {
    if (!parts_.empty()) {
      for (const redraw::Pixels& p : parts_) copier_->copy(p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
      parts_.clear();
      return true;
    }
    if (copier_) copier_->settle();
    SDL_GL_SwapWindow(window_);
    back_whole_ = false;  // undefined after a swap
    buffer_from_swap_ = true;
    return true;
  }
  bool draws_parts() const override { return copier_.has_value(); }
  void window_event() override {
    if (copier_) copier_->forget();
  }
  void reload_fonts() override { upload_fonts(); }
  TextureStore& textures() override { return *textures_; }
  // The frame's picture, drawn whole into the back buffer first when the back buffer holds
  // only a part of it or nothing (a frame that changed nothing draws nothing).
  std::vector<std::uint8_t> read_back_rgb(int& width, int& height) override {
    SDL_GL_GetDrawableSize(window_, &width, &height);
    ImDrawData* data = ImGui::GetDrawData();
    if (width <= 0 || height <= 0 || !data) return {};
    if (!back_whole_) {
      draw(data, last_clear_, width, height);
      back_whole_ = true;
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  }

 private:
  GlBackend(SDL_Window* w, SDL_GLContext c)
      : window_(w), ctx_(c), copier_(subcopy::Copier::find(w)) {
    textures_.emplace();
  }

  // The atlas is coverage only: held as one byte a texel, a quarter of its RGBA form, and read
  // through the swizzle as the (1, 1, 1, coverage) the toolkit's shader expects.
  void upload_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    if (!font_) glGenTextures(1, &font_);
    GLint prev = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
    glBindTexture(GL_TEXTURE_2D, font_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint white_alpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_alpha);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(font_)));
  }

  // Clears (within the scissor, when one is on) and draws into the back buffer.
  static void draw(ImDrawData* data, const std::array<float, 4>& c, int w, int h) {
    glViewport(0, 0, w, h);
    clear_to(c);
    ImGui_ImplOpenGL3_RenderDrawData(data);
  }
  static void clear_to(const std::array<float, 4>& c) {
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  SDL_Window* window_;
  SDL_GLContext ctx_;
  std::optional<subcopy::Copier> copier_;
  std::vector<redraw::Pixels> parts_;  // to show without a swap, in OpenGL's rows
  std::array<float, 4> last_clear_{};
  bool back_whole_ = false;  // the back buffer holds the whole of the current frame
  // The size of the driver's back buffer: the window's at the first drawing after a swap.
  std::pair<int, int> buffer_;
  bool buffer_from_swap_ = true;  // no drawing since the last swap (or ever)
  bool initialised_ = false;
  GLuint font_ = 0;
  std::optional<GlTextures> textures_;
};

class VkBackend final : public Backend {
 public:
  explicit VkBackend(std::unique_ptr<vkwindow::Renderer> r) : r_(std::move(r)) {}
  void new_frame() override { r_->new_frame(); }
  // The swap chain's images keep nothing between frames: a change is drawn whole.
  bool render(ImDrawData* data, const std::array<float, 4>& c, const redraw::Damage&) override {
    return r_->render(data, c);
  }
  bool present() override { return r_->present(); }
  bool draws_parts() const override { return false; }
  void reload_fonts() override { r_->reload_fonts(); }
  TextureStore& textures() override { return r_->textures(); }
  std::vector<std::uint8_t> read_back_rgb(int& width, int& height) override {
    return r_->read_back_rgb(width, height);
  }

 private:
  std::unique_ptr<vkwindow::Renderer> r_;
};

struct SdlGuard {
  ~SdlGuard() { SDL_Quit(); }
};
struct WindowGuard {
  SDL_Window* w = nullptr;
  ~WindowGuard() {
    if (w) SDL_DestroyWindow(w);
  }
};
struct ImGuiGuard {
  ImGuiContext* ctx = nullptr;
  ~ImGuiGuard() {
    if (ctx) ImGui::DestroyContext(ctx);
  }
};

}  // namespace

void Frame::take_typed_key(KeyPress& press, std::string_view text) {
  if (press.ctrl || text.size() != 1) return;
  static constexpr std::string_view NAMED = "[]{}\\;=,./-+`'";
  const char c = text[0];
  if (NAMED.find(c) == std::string_view::npos) return;
  const bool brace = c == '{' || c == '}';
  const std::int32_t key = c == '{' ? '[' : c == '}' ? ']' : c;
  if (key == press.key && press.shift == brace) return;  // the key's own symbol: as it came
  press.key = key;
  press.shift = brace;
  press.alt = false;  // the AltGr or Shift that made the character is no modifier of the key
}

// What the window system asks of the undecorated window's points, on pointer motion (for the
// cursor) and on presses alike; a press is told by the primary button being held.
struct HitState {
  std::vector<HitRegion> regions;
  DragPresses presses;
  bool toggle_maximize = false;  // a double click on the drag area, for the frame loop
};

namespace {

SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* area, void* data) {
  auto* state = static_cast<HitState*>(data);
  const float x = static_cast<float>(area->x), y = static_cast<float>(area->y);
  const Hit hit = hit_at(state->regions, x, y);
  if (hit == Hit::Drag && (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK)) {
    const ImGuiIO& io = ImGui::GetIO();
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    if (state->presses.second(now, x, y, io.MouseDoubleClickTime, io.MouseDoubleClickMaxDist)) {
      state->toggle_maximize = true;
      return SDL_HITTEST_NORMAL;  // no move for the click that maximises
    }
  }
  return to_sdl(hit);
}

bool is_input_event(std::uint32_t type) {
  switch (type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
      return true;
    default:
      return false;
  }
}

}  // namespace

void typed_value_decimal_comma(char* text) {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr || g->TempInputId == 0 || g->ActiveId != g->TempInputId) return;
  for (char* c = text; *c != '\0'; ++c)
    if (*c == ',') *c = '.';
}

bool invisible_video_driver(std::string_view driver) {
  return driver == "offscreen" || driver == "dummy";
}

std::array<HitRegion, 8> resize_zones(float L, float T, float R, float B) {
  const float c = RESIZE_CORNER, e = RESIZE_EDGE;
  return {{
      {L, T, L + c, T + c, Hit::ResizeTopLeft},
      {R - c, T, R, T + c, Hit::ResizeTopRight},
      {L, B - c, L + c, B, Hit::ResizeBottomLeft},
      {R - c, B - c, R, B, Hit::ResizeBottomRight},
      {L + c, T, R - c, T + e, Hit::ResizeTop},
      {L + c, B - e, R - c, B, Hit::ResizeBottom},
      {L, T + c, L + e, B - c, Hit::ResizeLeft},
      {R - e, T + c, R, B - c, Hit::ResizeRight},
  }};
}

Hit hit_at(const std::vector<HitRegion>& regions, float x, float y) {
  for (const HitRegion& r : regions)
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return r.hit;
  return Hit::Normal;
}

bool DragPresses::second(double at_seconds, float x, float y, double seconds, float distance) {
  // The window system may ask twice about one press (its motion and the press itself): what
  // comes within a few milliseconds is the same press, not a second one.
  constexpr double SAME_PRESS = 0.03;
  const bool pair = last_ && at_seconds - *last_ <= seconds && at_seconds - *last_ >= SAME_PRESS &&
                    std::hypot(x - x_, y - y_) <= distance;
  if (pair)
    last_.reset();
  else
    last_ = at_seconds;
  x_ = x;
  y_ = y;
  return pair;
}

bool utf8_ctype() {
  const auto is_utf8 = [] {
    const char* set = nl_langinfo(CODESET);
    return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
  };
  // Only the character type: numbers keep being read and written the C way.
  if (std::setlocale(LC_CTYPE, "") && is_utf8()) return true;
  return std::setlocale(LC_CTYPE, "C.UTF-8") && is_utf8();
}

void request_repaint() {
  g_repaint.store(true, std::memory_order_release);
  wake();
}

bool take_repaint_request() {
  return g_repaint.exchange(false, std::memory_order_acq_rel);
}

void request_repaint_after(std::chrono::nanoseconds delay) {
  const std::int64_t at = now_ns() + std::max<std::int64_t>(0, delay.count());
  std::int64_t cur = g_deadline.load(std::memory_order_acquire);
  while (at < cur && !g_deadline.compare_exchange_weak(cur, at, std::memory_order_acq_rel)) {
  }
  if (at < cur) wake();
}

void request_close() {
  if (!g_running.load(std::memory_order_acquire)) return;
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  SDL_PushEvent(&ev);
}

std::vector<std::uint8_t> read_back_rgb(int& width, int& height) {
  width = height = 0;
  if (!g_backend) return {};
  return g_backend->read_back_rgb(width, height);
}

// Runs one window from creation to close.
class Runner {
 public:
  explicit Runner(Options o) : opt_(std::move(o)) {}

  std::expected<void, Error> run() {
    const auto started = Clock::now();
    const std::string& title = opt_.window.title.empty() ? opt_.app_name : opt_.window.title;
    const std::string& app_id = opt_.window.app_id.empty() ? opt_.app_name : opt_.window.app_id;
    // The desktop matches the window to its launcher by this class.
    SDL_SetHint("SDL_VIDEO_X11_WMCLASS", app_id.c_str());
    SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", app_id.c_str());
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Document names and the dash of "{document} — {app}" go into the title.
    if (!utf8_ctype()) logfile::log("no UTF-8 locale: window titles beyond ASCII stay unchanged");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      const std::string err = SDL_GetError();
      return std::unexpected(Error{err, "SDL_Init: " + err});
    }
    SdlGuard sdl;
    // Without a display SDL falls back to drivers that draw nowhere; a window nobody can see
    // would run forever. They serve only when asked for by name.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver && !SDL_getenv("SDL_VIDEODRIVER") && invisible_video_driver(driver))
      return std::unexpected(
          Error{"no display to show the window on",
                fmt::format("SDL found no display and fell back to its \"{}\" video driver "
                            "(set SDL_VIDEODRIVER to use that one on purpose)",
                            driver)});

    const bool vulkan = opt_.renderer == Renderer::Vulkan;
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    flags |= vulkan ? SDL_WINDOW_VULKAN : SDL_WINDOW_OPENGL;
    if (!opt_.window.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (!vulkan) {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
      SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }
    WindowGuard window{SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, opt_.window.width,
                                        opt_.window.height, flags)};
    if (!window.w) {
      const std::string err = SDL_GetError();
      return std::unexpected(Error{err, "SDL_CreateWindow: " + err});
    }
    if (opt_.window.min_width > 0 && opt_.window.min_height > 0)
      SDL_SetWindowMinimumSize(window.w, opt_.window.min_width, opt_.window.min_height);
    set_icon(window.w);
    SDL_EventState(SDL_DROPFILE, opt_.window.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    SDL_EventState(SDL_DROPBEGIN, opt_.window.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    SDL_EventState(SDL_DROPCOMPLETE, opt_.window.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    // The window system's own events carry the drag's arrival and departure (see xdnd.hpp).
    SDL_EventState(SDL_SYSWMEVENT, opt_.window.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    if (!opt_.window.decorations) SDL_SetWindowHitTest(window.w, hit_test, &hit_);

    // This thread draws the frames: what it hands the GPU runs there, never as native code here.
    gpu::native::keep_kernels_on_device_on_this_thread();
    IMGUI_CHECKVERSION();
    ImGuiGuard imgui{ImGui::CreateContext()};
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // kept in the store, never in the working directory
    io.LogFilename = nullptr;

    std::optional<store::Store> store_value;
    if (opt_.store_file) {
      store_value = store::Store::open(*opt_.store_file);
      // What could be read is used; the file itself is kept aside at the first save.
      if (const auto& damage = store_value->damage())
        logfile::log(fmt::format("store unreadable, {} entries kept: {}",
                                 store_value->entries().size(), *damage));
    }
    std::optional<store::Writer> writer;
    if (store_value) writer.emplace(*store_value, log_written);

    std::unique_ptr<Backend> backend;
    if (vulkan) {
      auto r = vkwindow::Renderer::create(window.w);
      if (!r) return std::unexpected(Error{r.error(), "Vulkan renderer: " + r.error()});
      backend = std::make_unique<VkBackend>(std::move(*r));
    } else {
      auto b = GlBackend::create(window.w);
      if (!b) return std::unexpected(b.error());
      backend = std::move(*b);
    }

    CreationContext cc{store_value ? &*store_value : nullptr, opt_.renderer};
    std::unique_ptr<Application> application =
        opt_.create ? opt_.create(cc) : std::make_unique<Application>();
    if (store_value && application->persist_ui_memory())
      if (auto ini = store_value->get(UI_MEMORY_KEY))
        ImGui::LoadIniSettingsFromMemory(ini->data(), ini->size());

    g_wake_type.store(SDL_RegisterEvents(1), std::memory_order_release);
    g_running.store(true, std::memory_order_release);
    SDL_ShowWindow(window.w);

    Frame frame;
    frame.renderer = opt_.renderer;
    frame.textures = &backend->textures();
    g_backend = backend.get();
    struct ClearBackend {
      ~ClearBackend() { g_backend = nullptr; }
    } clear_backend;
    InputQueue input;
    ToolkitFrame toolkit_frame;
    auto last_save = Clock::now();
    bool quit = false;
    bool first_shown = false;
    redraw::Tracker tracker;
    bool picture_lost = true;
    Counts counts;
    int extra_frames = 2;             // ImGui lays out new windows over the first two frames
    bool last_was_key_press = false;  // the event before was a key press, in this batch or the last
    while (!quit) {
      // Sleep until an event, a repaint request or the earliest deadline.
      const bool due_now = extra_frames > 0 || take_repaint_request();
      SDL_Event ev;
      bool have = false;
      if (due_now) {
        have = SDL_PollEvent(&ev) != 0;
      } else {
        const std::int64_t deadline = g_deadline.load(std::memory_order_acquire);
        int timeout = -1;
        if (deadline != NO_DEADLINE) {
          const std::int64_t left = deadline - now_ns();
          timeout =
              left <= 0
                  ? 0
                  : static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 60'000));
        }
        have = timeout < 0 ? SDL_WaitEvent(&ev) != 0 : SDL_WaitEventTimeout(&ev, timeout) != 0;
      }
      bool got_input = false, got_event = false;
      while (have) {
        if (ev.type == g_wake_type.load(std::memory_order_relaxed)) {
          g_wake_pending.store(false, std::memory_order_release);
        } else if (ev.type == SDL_SYSWMEVENT) {
          // Every event of the window system comes this way; only a drag's arrival or
          // departure asks for a frame.
          if (const auto hover = xdnd::hover_of(ev)) {
            frame.drag_events.push_back(*hover == xdnd::Hover::Enter ? Frame::DragEvent::Begin
                                                                     : Frame::DragEvent::Complete);
            got_event = true;
          }
        } else {
          if (ev.type == SDL_TEXTINPUT) typed_value_decimal_comma(ev.text.text);
          if (!input.take(ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
          const bool close =
              ev.type == SDL_QUIT ||
              (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
               ev.window.windowID == SDL_GetWindowID(window.w));
          // An application that may still have work to save decides in its next frame.
          if (close && application->intercepts_close())
            frame.close_requested = true;
          else if (close)
            quit = true;
          if (ev.type == SDL_KEYDOWN) {
            const Uint16 m = ev.key.keysym.mod;
            frame.keys.push_back(Frame::KeyPress{ev.key.keysym.sym, (m & KMOD_CTRL) != 0,
                                                 (m & KMOD_SHIFT) != 0, (m & KMOD_ALT) != 0,
                                                 (m & KMOD_NUM) != 0});
          }
          // The text of a press follows it at once.
          if (ev.type == SDL_TEXTINPUT && last_was_key_press && !frame.keys.empty())
            Frame::take_typed_key(frame.keys.back(), ev.text.text);
          last_was_key_press = ev.type == SDL_KEYDOWN;
          if (ev.type == SDL_DROPFILE && ev.drop.file) {
            frame.dropped.emplace_back(ev.drop.file);
            SDL_free(ev.drop.file);
          }
          if (ev.type == SDL_WINDOWEVENT) backend->window_event();
          if (ev.type == SDL_WINDOWEVENT && loses_picture(ev.window.event)) picture_lost = true;
          if (ev.type == SDL_DROPBEGIN) frame.drag_events.push_back(Frame::DragEvent::Begin);
          if (ev.type == SDL_DROPCOMPLETE) frame.drag_events.push_back(Frame::DragEvent::Complete);
          got_event = true;
          if (is_input_event(ev.type)) got_input = true;
        }
        have = SDL_PollEvent(&ev) != 0;
      }
      if (quit) break;
      bool due = due_now || got_event || take_repaint_request();
      const std::int64_t deadline = g_deadline.load(std::memory_order_acquire);
      if (deadline != NO_DEADLINE && deadline <= now_ns()) {
        // Only this thread clears the deadline; a sooner one set meanwhile stays.
        std::int64_t expected = deadline;
        g_deadline.compare_exchange_strong(expected, NO_DEADLINE, std::memory_order_acq_rel);
        due = true;
      }
      if (!due) continue;  // woken only to wait for a new deadline

      // ImGui 1.86 reads input state once per frame: a second frame settles what the input changed.
      extra_frames = got_event ? 1 : std::max(0, extra_frames - 1);
      frame.input = got_input;
      const Uint32 wflags = SDL_GetWindowFlags(window.w);
      frame.maximized = (wflags & SDL_WINDOW_MAXIMIZED) != 0;
      frame.fullscreen = (wflags & SDL_WINDOW_FULLSCREEN) != 0;
      frame.hit_regions.clear();

      // The frame report covers the whole frame, the shell's own work around the
      // application's passes included: a frame is judged by all the thread did for it.
      const bool pointer_held = SDL_GetMouseState(nullptr, nullptr) != 0;
      prof::begin_frame(pointer_held);
      backend->new_frame();
      toolkit_frame.begin(window.w, ImGui::GetIO());
      if (application->before_frame()) {
        backend->reload_fonts();
        picture_lost = true;
      }
      theme::release_atlas_copies(*ImGui::GetIO().Fonts);
      prof::mark("fonts");
      // What a frame cannot take without losing a press waits for the next one.
      if (input.feed(ImGui::GetIO()))
        request_repaint();
      else
        InputQueue::sync_modifiers(ImGui::GetIO());
      ImGui::NewFrame();
      prof::mark("toolkit");
      application->logic(frame);
      application->ui(frame);
      ImGui::Render();
      // The logic and interface passes ran; the picture is drawn and shown only where it
      // changed, since the toolkit's frame is cheap next to a software rasteriser's.
      ImDrawData* draw = ImGui::GetDrawData();
      const std::vector<redraw::Written> written = backend->textures().take_written();
      const std::array<float, 4> clear = application->clear_color();
      redraw::Damage damage =
          tracker.next(*draw, {written, clear, std::exchange(picture_lost, false)});
      if (damage.kind == redraw::Kind::Part && !backend->draws_parts())
        damage = {redraw::Kind::Whole, {}, {}};
      counts.add(damage);
      prof::mark("compare");
      bool shown = damage.kind != redraw::Kind::None && backend->render(draw, clear, damage);
      application->rendered();
      prof::mark("draw");
      if (shown) shown = backend->present();
      // A change that did not reach the window leaves its picture unknown: draw the next whole,
      // and soon, since nothing else may ask for a frame.
      if (damage.kind != redraw::Kind::None && !shown) {
        if (tracker.forget()) request_repaint();
      } else if (shown) {
        tracker.shown();
      }
      prof::mark("present");
      if (!first_shown) {
        // What scripts and people wait for: the window has content from here on.
        first_shown = true;
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        logfile::log(fmt::format("first frame shown after {:.0f} ms", ms));
      }

      frame.dropped.clear();
      frame.drag_events.clear();
      frame.keys.clear();
      hit_.regions = frame.hit_regions;
      if (std::exchange(hit_.toggle_maximize, false)) frame.toggle_maximize_ = true;
      if (frame.close_) quit = true;
      if (frame.ask_close_) request_close();
      if (frame.minimize_) SDL_MinimizeWindow(window.w);
      if (frame.toggle_maximize_) {
        if (frame.maximized)
          SDL_RestoreWindow(window.w);
        else
          SDL_MaximizeWindow(window.w);
      }
      if (frame.fullscreen_)
        SDL_SetWindowFullscreen(window.w, *frame.fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      frame.fullscreen_.reset();
      frame.close_ = frame.ask_close_ = frame.minimize_ = frame.toggle_maximize_ =
          frame.close_requested = false;
      prof::mark("window");

      if (store_value && !quit) {
        const auto since = Clock::now() - last_save;
        if (since >= application->auto_save_interval()) {
          save(*store_value, *application, *writer);
          last_save = Clock::now();
        } else {
          // This frame may have changed what is stored, and an idle window draws no more
          // frames: one is asked for when the save falls due.
          request_repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
              application->auto_save_interval() - since));
        }
      }
      prof::mark("save");
      prof::end_frame(pointer_held, [&] { return application->frame_stats(); });
      // The title changes only once the frame's report is written, so that whoever watches the
      // title for a document finds the report of the frame that installed it already there.
      if (frame.title_) SDL_SetWindowTitle(window.w, frame.title_->c_str());
      frame.title_.reset();
    }

    g_running.store(false, std::memory_order_release);
    if (prof::enabled()) logfile::log(counts.line());
    if (store_value) {
      save(*store_value, *application, *writer);
      // At the end the file is complete before the program goes on.
      writer->wait();
    }
    application->on_exit();
    application.reset();
    g_backend = nullptr;
    backend.reset();
    return {};
  }

 private:
  void set_icon(SDL_Window* w) {
    const auto& icon = opt_.window.icon;
    if (!icon || icon->width <= 0 || icon->height <= 0) return;
    if (icon->rgba.size() !=
        static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4)
      return;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon->rgba.data()), icon->width, icon->height, 32,
        icon->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(w, s);
    SDL_FreeSurface(s);
  }

  // The toolkit's own entries first, then the application's hook; the file is written by the
  // store's writer, so that the frame never waits for the disk.
  void save(store::Store& s, Application& application, store::Writer& writer) {
    if (application.persist_ui_memory()) {
      std::size_t size = 0;
      const char* ini = ImGui::SaveIniSettingsToMemory(&size);
      s.set(UI_MEMORY_KEY, std::string(ini, size));
    }
    application.save(s);
    writer.write(s);
  }

  // What a write of the store did, logged from the writer's thread.
  static void log_written(const std::expected<store::Store::Flushed, store::Error>& written) {
    if (!written)
      logfile::log(fmt::format("store not saved: {}", written.error().message));
    else if (written->kept_copy)
      logfile::log(fmt::format("unreadable store kept as {}", written->kept_copy->string()));
  }

  Options opt_;
  HitState hit_;
};

std::expected<void, Error> run(Options options) {
  Runner runner(std::move(options));
  return runner.run();
}

}  // namespace shell

/*
 * Helpers for an ImGui interface: text and colour formatting, queued input, stacked modal windows,
 * named textures, extra drawing and mouse cursors. SDL events enter through InputQueue::take and
 * reach ImGui in feed, as many per frame as it can tell apart. A modal is opened by id and drawn
 * between ModalStack::begin and end. Cursors also take two steps: set_cursor notes a wish during
 * the frame, and apply_cursor, run after it, hands the shape to SDL. That wish is a global, so it
 * is shared by all ImGui contexts.
 */
#include "widgets.hpp"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "logfile.hpp"
#include "mode.hpp"

extern char** environ;

namespace ui {

std::uint32_t packed(Color c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// Takes a fraction and gives whole percent without the percent character: 0.256 becomes "+26".
// Only an exact zero is printed without a plus or minus.
std::string fmt_signed_percent(double x) {
  if (x == 0.0) return "0";
  return fmt::format("{:+.0f}", x * 100.0);
}

std::string fmt_signed_ev(double x) {
  if (x == 0.0) return "0";
  return fmt::format("{:+.2f} EV", x);
}

// Walks a circle of radius 0.13 at lightness 0.68 in the OKLab colour space, so hues differ while
// perceived lightness stays about equal. The result is turned into linear RGB and then encoded to
// 8 bits.
Color hue_color(float degrees) {
  const float r = degrees * 0.017453292f;
  const float a = 0.13f * std::cos(r), b = 0.13f * std::sin(r), L = 0.68f;
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  const std::array<float, 3> lin = {
      4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
      -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
      -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s,
  };
  const mode::Curve srgb{};
  Color out{0, 0, 0, 255};
  for (int i = 0; i < 3; ++i) {
    // Some hues fall outside what RGB can show, such as 200 degrees, where red comes out below
    // zero, so channels are clamped before encoding. The second clamp keeps the cast in range: 1.0
    // gives 255.5, cut to 255.
    const float e = std::clamp(srgb.encode(std::clamp(lin[i], 0.0f, 1.0f)), 0.0f, 1.0f);
    out[i] = static_cast<std::uint8_t>(e * 255.0f + 0.5f);
  }
  return out;
}

// Starts the program, looked up through PATH, with the url as its single argument; no shell takes
// part. True means only that the process started, not that it managed to open anything.
bool open_with(const char* program, std::string_view url) {
  std::string arg(url);
  char* argv[] = {const_cast<char*>(program), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error code itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    logfile::log(fmt::format("couldn't open {} in the browser: {}", url, std::strerror(rc)));
    return false;
  }
  // Reap the child without making the caller wait for it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool open_url(std::string_view url) { return open_with("xdg-open", url); }

// ---- input events ----

bool InputQueue::feed(ImGuiIO& io) {
  // What this frame already changed: a second change of the same key or button waits.
  std::vector<int> keys, buttons;
  // Events are applied in order until one would change a key or button a second time; it and all
  // behind it wait for the next frame. With press and release of one key queued together, this
  // frame sees the press and returns true, and the next sees the release. Otherwise the press
  // would be overwritten unseen.
  while (!events_.empty()) {
    InputEvent& e = events_.front();
    switch (e.kind) {
      case InputEvent::Kind::Key: {
        // This break leaves the switch, not the loop, so an event with an out-of-range code is
        // popped and dropped.
        if (e.code < 0 || e.code >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) break;
        if (std::ranges::find(keys, e.code) != keys.end()) return true;
        keys.push_back(e.code);
        io.KeysDown[e.code] = e.down;
        break;
      }
      case InputEvent::Kind::Button: {
        if (e.code < 0 || e.code >= static_cast<int>(IM_ARRAYSIZE(io.MouseDown))) break;
        if (std::ranges::find(buttons, e.code) != buttons.end()) return true;
        buttons.push_back(e.code);
        io.MouseDown[e.code] = e.down;
        break;
      }
      case InputEvent::Kind::Wheel:
        io.MouseWheel += e.dy;
        io.MouseWheelH += e.dx;
        break;
      case InputEvent::Kind::Text:
        io.AddInputCharactersUTF8(e.text.c_str());
        break;
    }
    events_.pop_front();
  }
  return false;
}

// Returns true when the event was queued. Left, right and middle button events give false and are
// left to the caller.
bool InputQueue::take(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // ImGui's key table is indexed by scancode.
      push(InputEvent::key(static_cast<int>(ev.key.keysym.scancode), ev.type == SDL_KEYDOWN));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.button != SDL_BUTTON_X1 && ev.button.button != SDL_BUTTON_X2) return false;
      push(InputEvent::button(ev.button.button == SDL_BUTTON_X1 ? 3 : 4, ev.type == SDL_MOUSEBUTTONDOWN));
      return true;
    case SDL_MOUSEWHEEL: {
      // SDL marks the values as flipped when natural scrolling is on; a step of 2 becomes -2 here
      // to undo that.
      const float flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      push(InputEvent::wheel(ev.wheel.preciseX * flip, ev.wheel.preciseY * flip));
      return true;
    }
    default: return false;
  }
}

void InputQueue::sync_modifiers(ImGuiIO& io) {
  const SDL_Keymod m = SDL_GetModState();
  io.KeyShift = (m & KMOD_SHIFT) != 0;
  io.KeyCtrl = (m & KMOD_CTRL) != 0;
  io.KeyAlt = (m & KMOD_ALT) != 0;
  io.KeySuper = (m & KMOD_GUI) != 0;
}

// ---- modal stack ----

void ModalStack::open(std::string id) {
  // Opening an id that is already open changes nothing; it isn't moved to the top.
  if (!is_open(id)) stack_.push_back(std::move(id));
}

// Works at any depth: modals opened above this one stay open, and an unknown id is ignored.
void ModalStack::close(std::string_view id) {
  std::erase_if(stack_, [&](const std::string& s) { return s == id; });
}

bool ModalStack::is_open(std::string_view id) const { return std::ranges::find(stack_, id) != stack_.end(); }

bool ModalStack::is_top(std::string_view id) const { return !stack_.empty() && stack_.back() == id; }

// Call end() only after this returns true; on false nothing was begun or pushed. Just the top
// modal dims the background, takes focus and accepts input, while the ones below can still be
// drawn.
bool ModalStack::begin(std::string_view id, std::string_view title) {
  if (!is_open(id)) return false;
  const bool top = is_top(id);
  ImGuiViewport* vp = ImGui::GetMainViewport();
  if (top)
    ImGui::GetBackgroundDrawList()->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                                                  IM_COL32(0, 0, 0, 100));
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (top) ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22.0f, 22.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar;
  if (!top) flags |= ImGuiWindowFlags_NoInputs;
  // ImGui builds the window's identity from the part starting at ###, so the title can change
  // without making a new window.
  std::string label = fmt::format("{}###modal-{}", title, id);
  ImGui::Begin(label.c_str(), nullptr, flags);
  return true;
}

void ModalStack::end() {
  ImGui::End();
  ImGui::PopStyleVar(2);
}

// ---- memory ----

Memory& memory() {
  static std::map<ImGuiContext*, Memory> per_context;
  return per_context[ImGui::GetCurrentContext()];
}

// ---- textures ----

GlTextures::~GlTextures() {
  for (auto& [name, tex] : names_) glDeleteTextures(1, &tex);
}

// A second put under the same name refills the same GL texture, so ids handed out earlier stay
// valid and show the new pixels. rgba must hold width * height * 4 bytes.
TextureId GlTextures::put(std::string_view name, std::uint64_t width, std::uint64_t height, const std::uint8_t* rgba,
                          TextureOptions opts) {
  auto it = names_.find(name);
  GLuint tex = 0;
  const bool fresh = it == names_.end();
  if (fresh) {
    glGenTextures(1, &tex);
    names_.emplace(std::string(name), tex);
  } else {
    tex = it->second;
  }
  GLint prev = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
  glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filter = opts.filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
  const GLint wrap = opts.wrap == Wrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  // Only mip level 0 is uploaded. GL's default minifying filter expects a full mip chain and would
  // leave the texture incomplete, so the filter has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
  return reinterpret_cast<TextureId>(static_cast<std::uintptr_t>(tex));
}

void GlTextures::remove(std::string_view name) {
  auto it = names_.find(name);
  if (it == names_.end()) return;
  glDeleteTextures(1, &it->second);
  names_.erase(it);
}

TextureId MemoryTextures::put(std::string_view name, std::uint64_t width, std::uint64_t height,
                              const std::uint8_t* rgba, TextureOptions opts) {
  auto it = entries_.find(name);
  // Entries sit behind unique_ptr and the returned id is the Entry's address, so it holds until
  // remove, however the map changes.
  if (it == entries_.end()) it = entries_.emplace(std::string(name), std::make_unique<Entry>()).first;
  Entry& e = *it->second;
  e.width = width;
  e.height = height;
  e.rgba.assign(rgba, rgba + width * height * 4);
  e.opts = opts;
  ++e.uploads;
  return &e;
}

void MemoryTextures::remove(std::string_view name) {
  auto it = entries_.find(name);
  if (it != entries_.end()) entries_.erase(it);
}

const MemoryTextures::Entry* MemoryTextures::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

// ---- drawing ----

void dashed_line(ImDrawList* dl, const ImVec2& a, const ImVec2& b, std::uint32_t col, float dash, float gap,
                 float thickness) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0.0f) || !(dash > 0.0f)) return;
  const float ux = dx / len, uy = dy / len;
  // Length 9 with dash 4 and gap 2 draws 0 to 4 and 6 to 9, the last dash cut at the end.
  for (float t = 0.0f; t < len; t += dash + std::max(gap, 0.0f)) {
    const float e = std::min(t + dash, len);
    dl->AddLine(ImVec2(a.x + ux * t, a.y + uy * t), ImVec2(a.x + ux * e, a.y + uy * e), col, thickness);
  }
}

namespace {
// Runs while the draw list is rendered, not when the callback is added. The colour already carries
// its alpha, so the source factor is one; multiplying again would darken soft edges.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}
}  // namespace

void begin_premultiplied(ImDrawList* dl) { dl->AddCallback(premultiplied_blend, nullptr); }
void end_premultiplied(ImDrawList* dl) { dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr); }

void image_premultiplied(ImDrawList* dl, TextureId tex, const ImVec2& a, const ImVec2& b, const ImVec2& uv0,
                         const ImVec2& uv1, std::uint32_t tint) {
  begin_premultiplied(dl);
  dl->AddImage(tex, a, b, uv0, uv1, tint);
  end_premultiplied(dl);
}

// ---- pointer cursors ----

namespace {

struct Capsule {
  float ax, ay, bx, by, r;
};
struct Ring {
  float cx, cy, radius, width;
};

// Signed distance: negative inside, zero on the edge. The point is projected onto the segment and
// t is held to 0..1 so the ends are round; a segment of zero length uses t = 0 and becomes a disc.
float distance_to(const Capsule& c, float x, float y) {
  const float dx = c.bx - c.ax, dy = c.by - c.ay;
  const float len2 = dx * dx + dy * dy;
  const float t = len2 > 0.0f ? std::clamp(((x - c.ax) * dx + (y - c.ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
  const float px = c.ax + t * dx - x, py = c.ay + t * dy - y;
  return std::sqrt(px * px + py * py) - c.r;
}

// The band is centred on the radius: with radius 8 and width 2, a point 8 from the centre gives -1
// and the centre itself gives 7.
float distance_to(const Ring& r, float x, float y) {
  return std::abs(std::hypot(x - r.cx, y - r.cy) - r.radius) - r.width / 2.0f;
}

// Takes the nearest shape for each pixel centre, which merges them all into one outline. A
// distance up to 0 is white, up to 1.5 black, and the rest keeps the transparent fill: 0.7 gives
// opaque black.
CursorImage paint(std::initializer_list<Capsule> capsules, std::initializer_list<Ring> rings, int hot_x, int hot_y) {
  constexpr float OUTLINE = 1.5f;
  CursorImage img;
  img.hot_x = hot_x;
  img.hot_y = hot_y;
  img.rgba.assign(static_cast<std::size_t>(img.width * img.height * 4), 0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      float d = 1e9f;
      for (const auto& c : capsules) d = std::min(d, distance_to(c, px, py));
      for (const auto& r : rings) d = std::min(d, distance_to(r, px, py));
      if (d > OUTLINE) continue;
      const std::uint8_t v = d <= 0.0f ? 255 : 0;
      std::uint8_t* out = &img.rgba[static_cast<std::size_t>((y * img.width + x) * 4)];
      out[0] = out[1] = out[2] = v;
      out[3] = 255;
    }
  return img;
}

CursorImage hand(float finger_top) {
  return paint({{16, 21, 16, 23, 6.0f},
                {10, finger_top + 2, 10, 19, 1.8f},
                {14, finger_top, 14, 18, 1.8f},
                {18, finger_top, 18, 18, 1.8f},
                {22, finger_top + 2, 22, 19, 1.8f},
                {7, 16, 11, 22, 1.8f}},
               {}, 16, 16);
}

// The custom shape last asked for in this frame; empty means that ImGui's own choice stands.
std::optional<Cursor> g_frame_cursor;
bool g_own_cursor_shown = false;

}  // namespace

CursorImage cursor_image(Cursor c) {
  switch (c) {
    case Cursor::Grab: return hand(7.0f);
    case Cursor::Grabbing: return hand(13.0f);
    case Cursor::ZoomIn: return paint({{19, 19, 27, 27, 1.8f}, {9, 13, 17, 13, 0.8f}, {13, 9, 13, 17, 0.8f}},
                                      {{13, 13, 8, 2}}, 13, 13);
    case Cursor::ZoomOut: return paint({{19, 19, 27, 27, 1.8f}, {9, 13, 17, 13, 0.8f}}, {{13, 13, 8, 2}}, 13, 13);
    case Cursor::Cell: return paint({{16, 6, 16, 26, 2.5f}, {6, 16, 26, 16, 2.5f}}, {}, 16, 16);
    default: return {};
  }
}

void set_cursor(Cursor c) {
  switch (c) {
    case Cursor::Default: ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow); break;
    case Cursor::Text: ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput); break;
    case Cursor::Move: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll); break;
    case Cursor::ResizeEW: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    default: g_frame_cursor = c; return;
  }
  g_frame_cursor.reset();
}

void apply_cursor() {
  ImGuiIO& io = ImGui::GetIO();
  // Taking the value empties it, so a custom cursor must be asked for again each frame or the next
  // call drops it.
  const std::optional<Cursor> c = std::exchange(g_frame_cursor, std::nullopt);
  if (!c) {
    if (g_own_cursor_shown) io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    g_own_cursor_shown = false;
    return;
  }
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  // Made once per shape and kept for the life of the process, as SDL expects of a shown cursor.
  static std::map<Cursor, SDL_Cursor*> made;
  // A reference into the map, so the assignments below are what fill it. A failed creation leaves
  // null and is tried again at the next request.
  SDL_Cursor*& cur = made[*c];
  if (!cur) {
    if (*c == Cursor::Crosshair) {
      cur = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    } else {
      CursorImage img = cursor_image(*c);
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(img.rgba.data(), img.width, img.height, 32, img.width * 4,
                                                          SDL_PIXELFORMAT_RGBA32);
      if (s) {
        cur = SDL_CreateColorCursor(s, img.hot_x, img.hot_y);
        SDL_FreeSurface(s);
      }
    }
  }
  if (!cur) return;
  // Tells ImGui's SDL backend to leave the cursor alone; otherwise it would set its own over this
  // one.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  SDL_SetCursor(cur);
  g_own_cursor_shown = true;
}

void section_heading(std::string_view text) {
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_PRIMARY));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

bool hint_label(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_SECONDARY));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  return ImGui::IsItemClicked();
}

// All three button states get the same colour, so hovering changes nothing. The text also serves
// as the ImGui id, so two buttons with equal text in one id scope would clash.
bool accent_button(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Button, packed(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, packed(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, packed(ACCENT));
  ImGui::PushStyleColor(ImGuiCol_Text, packed(TEXT_ON_ACCENT));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  const std::string label(text);
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  return clicked;
}

}  // namespace ui

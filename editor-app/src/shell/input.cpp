/*
 * Turns SDL events into the input state Dear ImGui reads once a frame. `take` translates an SDL
 * event into a queued one; `feed` applies events from the front until one has to wait, then writes
 * the pointer and buttons they leave into io. `ToolkitFrame::begin` fills the same io from SDL's
 * live state and has to run earlier in the frame, because `feed` overrides its pointer and
 * buttons. The queue keeps pointer, buttons and keypad moves between frames, so a waiting event is
 * later applied to the state it followed.
 */
#include "shell/input.hpp"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace shell {

// With A down and A up queued, the first call applies the press and returns true; the next starts
// with empty lists, applies the release and returns false.
bool InputQueue::feed(ImGuiIO& io) {
  // What this frame already changed: a second change of the same key or button waits, and so
  // does a motion after a button change or a button change after a motion.
  std::vector<int> keys, buttons;
  bool moved = false;
  bool left = false;
  while (!events_.empty()) {
    if (!apply(io, keys, buttons, moved)) {
      left = true;
      break;
    }
    events_.pop_front();
  }
  // The backend wrote its own view of the pointer in its new frame: the events' view wins.
  if (pointer_) io.MousePos = ImVec2((*pointer_)[0], (*pointer_)[1]);
  // Written in full on each call, even with no event applied, so a held button survives the live
  // state `begin` put there.
  for (std::size_t b = 0; b < buttons_down_.size(); ++b) io.MouseDown[b] = buttons_down_[b];
  if (!left) {
    // Caught up: the modifiers in io are left alone here, for `sync_modifiers` to fill in.
    held_.reset();
  } else if (held_) {
    io.KeyShift = held_->shift;
    io.KeyCtrl = held_->ctrl;
    io.KeyAlt = held_->alt;
    io.KeySuper = held_->super;
  }
  return left;
}

// Applies the front event; false when it has to wait for the next frame.
bool InputQueue::apply(ImGuiIO& io, std::vector<int>& keys, std::vector<int>& buttons,
                       bool& moved) {
  const InputEvent& e = events_.front();
  switch (e.kind) {
    case InputEvent::Kind::Key: {
      // An index outside the table counts as applied, so it is dropped; returning false would
      // block the queue for good.
      if (e.code < 0 || e.code >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) break;
      if (std::ranges::find(keys, e.code) != keys.end()) return false;
      keys.push_back(e.code);
      io.KeysDown[e.code] = e.down;
      held_ = e.mods;
      break;
    }
    case InputEvent::Kind::Button: {
      if (e.code < 0 || e.code >= static_cast<int>(buttons_down_.size())) break;
      if (std::ranges::find(buttons, e.code) != buttons.end()) return false;
      // The refusals come before any change to the state, so the waiting event is applied whole in
      // the next frame. Different buttons may still change together.
      if (moved) return false;
      buttons.push_back(e.code);
      buttons_down_[static_cast<std::size_t>(e.code)] = e.down;
      if (e.at) pointer_ = e.at;
      break;
    }
    case InputEvent::Kind::Motion:
    case InputEvent::Kind::Leave: {
      if (!buttons.empty()) return false;
      // Motions do not hold each other up: several in one frame leave just the last position. A
      // leave counts as a motion too, so a press after it waits.
      moved = true;
      if (e.kind == InputEvent::Kind::Motion) {
        pointer_ = e.at;
      } else if (std::ranges::none_of(buttons_down_, [](bool d) { return d; })) {
        // Gone from the window; a held button keeps the pointer, which the window still follows.
        pointer_ = std::array<float, 2>{-FLT_MAX, -FLT_MAX};
      }
      break;
    }
    case InputEvent::Kind::Wheel:
      // The toolkit counts a scroll to the left as positive, the window system one to the
      // right: without the sign a sideways scroll moved the picture and the lists backwards.
      io.MouseWheel += e.dy;
      io.MouseWheelH -= e.dx;
      break;
  }
  return true;
}

int keypad_move(int scancode, bool num_lock) {
  if (num_lock) return scancode;
  switch (scancode) {
    case SDL_SCANCODE_KP_1:
      return SDL_SCANCODE_END;
    case SDL_SCANCODE_KP_2:
      return SDL_SCANCODE_DOWN;
    case SDL_SCANCODE_KP_3:
      return SDL_SCANCODE_PAGEDOWN;
    case SDL_SCANCODE_KP_4:
      return SDL_SCANCODE_LEFT;
    case SDL_SCANCODE_KP_6:
      return SDL_SCANCODE_RIGHT;
    case SDL_SCANCODE_KP_7:
      return SDL_SCANCODE_HOME;
    case SDL_SCANCODE_KP_8:
      return SDL_SCANCODE_UP;
    case SDL_SCANCODE_KP_9:
      return SDL_SCANCODE_PAGEUP;
    case SDL_SCANCODE_KP_0:
      return SDL_SCANCODE_INSERT;
    case SDL_SCANCODE_KP_PERIOD:
      return SDL_SCANCODE_DELETE;
    // Keypad 5 has no move, so it ends up here even with Num Lock off.
    default:
      return scancode;
  }
}

// Keypad 4 pressed with Num Lock off is stored as Left. If Num Lock goes on before the release,
// the stored entry still answers Left, so Left does not stay down in the toolkit. Key repeats find
// the same entry and add no second one.
int InputQueue::toolkit_key(int scancode, bool down, bool num_lock) {
  const auto held = std::ranges::find(keypad_moves_, scancode, &std::pair<int, int>::first);
  if (held != keypad_moves_.end()) {
    // Copied first, because the erase invalidates `held`.
    const int move = held->second;
    if (!down) keypad_moves_.erase(held);
    return move;
  }
  // A release with no stored press stays itself: keypad 4 pressed as a digit is released as one,
  // even if Num Lock is off by then.
  const int move = down ? keypad_move(scancode, num_lock) : scancode;
  if (move != scancode) keypad_moves_.emplace_back(scancode, move);
  return move;
}

bool InputQueue::take(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // ImGui's key table is indexed by scancode. SDL's modifier field already counts this
      // event's own key.
      const Uint16 m = ev.key.keysym.mod;
      const bool down = ev.type == SDL_KEYDOWN;
      push(InputEvent::key(
          toolkit_key(static_cast<int>(ev.key.keysym.scancode), down, (m & KMOD_NUM) != 0), down,
          KeyMods{(m & KMOD_SHIFT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0,
                  (m & KMOD_GUI) != 0}));
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // SDL numbers the middle button 2 and the right one 3, while the toolkit has right at 1 and
      // middle at 2, so the number cannot simply be shifted.
      int b = -1;
      switch (ev.button.button) {
        case SDL_BUTTON_LEFT:
          b = 0;
          break;
        case SDL_BUTTON_RIGHT:
          b = 1;
          break;
        case SDL_BUTTON_MIDDLE:
          b = 2;
          break;
        case SDL_BUTTON_X1:
          b = 3;
          break;
        case SDL_BUTTON_X2:
          b = 4;
          break;
        default:
          return false;
      }
      push(InputEvent::button_at(b, ev.type == SDL_MOUSEBUTTONDOWN, static_cast<float>(ev.button.x),
                                 static_cast<float>(ev.button.y)));
      return true;
    }
    case SDL_MOUSEMOTION:
      push(InputEvent::motion(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y)));
      return true;
    case SDL_WINDOWEVENT:
      if (ev.window.event == SDL_WINDOWEVENT_LEAVE) push(InputEvent::leave());
      return false;
    case SDL_MOUSEWHEEL: {
      // SDL negates the steps of a flipped wheel; multiplying by -1 restores them, so a reported
      // 1.5 is queued as -1.5.
      const float flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      push(InputEvent::wheel(ev.wheel.preciseX * flip, ev.wheel.preciseY * flip));
      return true;
    }
    default:
      return false;
  }
}

ToolkitFrame::ToolkitFrame() {
  static_assert(std::tuple_size_v<decltype(cursors_)> == ImGuiMouseCursor_COUNT,
                "one cursor for each of the toolkit's shapes");
  cursors_[ImGuiMouseCursor_Arrow] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  cursors_[ImGuiMouseCursor_TextInput] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
  cursors_[ImGuiMouseCursor_ResizeAll] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
  cursors_[ImGuiMouseCursor_ResizeNS] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
  cursors_[ImGuiMouseCursor_ResizeEW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
  cursors_[ImGuiMouseCursor_ResizeNESW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
  cursors_[ImGuiMouseCursor_ResizeNWSE] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
  cursors_[ImGuiMouseCursor_Hand] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  cursors_[ImGuiMouseCursor_NotAllowed] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
}

ToolkitFrame::~ToolkitFrame() {
  for (SDL_Cursor* c : cursors_)
    if (c) SDL_FreeCursor(c);
}

void ToolkitFrame::begin(SDL_Window* window, ImGuiIO& io) {
  int w = 0, h = 0, drawable_w = 0, drawable_h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // A minimized window counts as 0 by 0, which also skips the division below and keeps the last
  // framebuffer scale.
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) w = h = 0;
  SDL_GL_GetDrawableSize(window, &drawable_w, &drawable_h);
  io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
  if (w > 0 && h > 0)
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(drawable_w) / static_cast<float>(w),
                                        static_cast<float>(drawable_h) / static_cast<float>(h));

  // The toolkit needs a positive step; the counter's ticks are far shorter than a frame.
  const std::uint64_t now = SDL_GetPerformanceCounter();
  // The first frame, with `last_` still 0, and a counter that did not advance both count as 1/60
  // s. Otherwise 8,000,000 ticks at 1,000,000,000 a second give 0.008 s.
  const double step =
      last_ > 0 && now > last_
          ? static_cast<double>(now - last_) / static_cast<double>(SDL_GetPerformanceFrequency())
          : 1.0 / 60.0;
  io.DeltaTime = static_cast<float>(step);
  last_ = now;

  // Kept because MousePos is overwritten below: when WantSetMousePos is set, this is where the
  // toolkit wants the pointer moved.
  const ImVec2 before = io.MousePos;
  int x = 0, y = 0;
  const Uint32 held = SDL_GetMouseState(&x, &y);
  io.MouseDown[0] = (held & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
  io.MouseDown[1] = (held & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0;
  io.MouseDown[2] = (held & SDL_BUTTON(SDL_BUTTON_MIDDLE)) != 0;
  // A drag that leaves the window keeps reporting the pointer.
  SDL_CaptureMouse(ImGui::IsAnyMouseDown() ? SDL_TRUE : SDL_FALSE);
  // With neither mouse nor keyboard focus here, the pointer is reported at -FLT_MAX, the toolkit's
  // mark for no mouse.
  const bool ours = SDL_GetMouseFocus() == window || SDL_GetKeyboardFocus() == window;
  if (ours && io.WantSetMousePos)
    SDL_WarpMouseInWindow(window, static_cast<int>(before.x), static_cast<int>(before.y));
  io.MousePos =
      ours ? ImVec2(static_cast<float>(x), static_cast<float>(y)) : ImVec2(-FLT_MAX, -FLT_MAX);

  if ((io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) == 0) {
    // The toolkit's new frame resets the shape to the arrow, so reading it before then gives the
    // one the last frame's widgets asked for.
    const ImGuiMouseCursor shape = ImGui::GetMouseCursor();
    if (io.MouseDrawCursor || shape == ImGuiMouseCursor_None) {
      SDL_ShowCursor(SDL_FALSE);
    } else {
      // A shape whose system cursor could not be created is null here and falls back to the arrow.
      SDL_Cursor* c = shape >= 0 && shape < ImGuiMouseCursor_COUNT ? cursors_[shape] : nullptr;
      SDL_SetCursor(c ? c : cursors_[ImGuiMouseCursor_Arrow]);
      SDL_ShowCursor(SDL_TRUE);
    }
  }
  // The toolkit sets the keyboard's navigation inputs but never clears them.
  std::memset(io.NavInputs, 0, sizeof io.NavInputs);
}

// Reads the keyboard's present state, which may be ahead of the queue: run while an A of Ctrl+A
// still waits, it could already show Ctrl released.
void InputQueue::sync_modifiers(ImGuiIO& io) {
  const SDL_Keymod m = SDL_GetModState();
  io.KeyShift = (m & KMOD_SHIFT) != 0;
  io.KeyCtrl = (m & KMOD_CTRL) != 0;
  io.KeyAlt = (m & KMOD_ALT) != 0;
  io.KeySuper = (m & KMOD_GUI) != 0;
}

}  // namespace shell

// The window's input events kept in arrival order for Dear ImGui 1.86, which reads the input
// state once per frame. The window fills the queue from its events and feeds it each frame; the
// panels' tests drive it too (as ui::InputQueue).
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

struct ImGuiIO;
struct SDL_Cursor;
struct SDL_Window;
union SDL_Event;

namespace shell {

// The modifier keys as one key event left them.
struct KeyMods {
  bool shift = false, ctrl = false, alt = false, super = false;
};

// One input event of the window, in arrival order.
struct InputEvent {
  enum class Kind : std::uint8_t { Key, Button, Wheel, Motion, Leave } kind = Kind::Key;
  int code = 0;  // key index of io.KeysDown, or button 0..4
  bool down = false;
  float dx = 0.0f, dy = 0.0f;              // precise wheel steps
  std::optional<std::array<float, 2>> at;  // pointer position of a motion or a button, in points
  KeyMods mods;                            // of a key event: the modifiers with this key applied

  static InputEvent key(int code, bool down, KeyMods mods = {}) {
    return {Kind::Key, code, down, 0.0f, 0.0f, {}, mods};
  }
  static InputEvent button(int b, bool down) { return {Kind::Button, b, down, 0.0f, 0.0f, {}, {}}; }
  static InputEvent button_at(int b, bool down, float x, float y) {
    return {Kind::Button, b, down, 0.0f, 0.0f, std::array<float, 2>{x, y}, {}};
  }
  static InputEvent wheel(float dx, float dy) { return {Kind::Wheel, 0, false, dx, dy, {}, {}}; }
  static InputEvent motion(float x, float y) {
    return {Kind::Motion, 0, false, 0.0f, 0.0f, std::array<float, 2>{x, y}, {}};
  }
  static InputEvent leave() { return {Kind::Leave, 0, false, 0.0f, 0.0f, {}, {}}; }
};

// ImGui 1.86 reads the input state once per frame, so a key pressed and released between two
// frames would be lost. The queue hands the events to ImGui in order and stops a frame's batch
// before an event that would undo one already applied in the same frame; the rest waits for the
// next frame.
// The pointer is fed the same way, from the window's own events rather than the live pointer
// that ImGui's backend asks the system for: a press is seen where it happened, and a motion and
// a button change never share a frame, so that a drag gets all its movement between its press
// frame and its release frame (an item stops being active in the frame of the release).
// The key the toolkit sees for an SDL scancode. The toolkit knows keys by scancode only, so with
// Num Lock off a keypad digit or point would move no caret and no list: it is the move printed
// under it (keypad 4 Left, 7 Home, 0 Insert, the point Delete), as the shortcuts read it. Every
// other key is itself.
int keypad_move(int scancode, bool num_lock);

class InputQueue {
 public:
  void push(InputEvent e) { events_.push_back(std::move(e)); }
  // Applies the events that fit into this frame, then the pointer state they leave; returns
  // whether any were left for later. While events wait, the modifiers are those of the last key
  // applied, so a chord delivered in one batch (Ctrl down, A down, A up, Ctrl up) reaches the
  // toolkit as Ctrl+A rather than as the bare A the keyboard's present state would make of it.
  // Call after the backend's new frame.
  bool feed(ImGuiIO& io);
  bool empty() const { return events_.empty(); }
  // Takes the window events ImGui's own handling would lose or round: keys, the precise wheel,
  // the pointer's motions and buttons. False for every other event, which goes to ImGui as usual
  // (the pointer leaving the window is noted and still handed on).
  bool take(const SDL_Event& ev);
  // After a feed that left nothing waiting: the modifier keys as the keyboard holds them now.
  static void sync_modifiers(ImGuiIO& io);

 private:
  bool apply(ImGuiIO& io, std::vector<int>& keys, std::vector<int>& buttons, bool& moved);
  int toolkit_key(int scancode, bool down, bool num_lock);
  std::deque<InputEvent> events_;
  // Keypad keys held as the moves they were pressed as (keypad scancode, the move's): a release
  // lets go of what its press was, whatever Num Lock became in between.
  std::vector<std::pair<int, int>> keypad_moves_;
  // The pointer as the events left it: none until the first positioned event (ImGui's backend
  // keeps it until then).
  std::optional<std::array<float, 2>> pointer_;
  std::array<bool, 5> buttons_down_{};
  // The modifiers of the last key event applied while events still wait; none once caught up.
  std::optional<KeyMods> held_;
};

// The window system's half of the toolkit's frame, in place of the SDL backend's own: the
// display's size, the time step, the pointer and buttons as SDL last saw them, the pointer's
// capture while a button is held and the cursor's shape. The backend asks the window system
// where the pointer is in every frame after it moved, on X11 a round trip to the display
// server, which a server busy with other clients (a screenshot, a video) answers tens of
// milliseconds later, and the interface thread waits for it before it can paint a stroke's
// dabs; InputQueue::feed then replaces the answer with the events' pointer anyway. This reads
// SDL's own state and never waits for the server.
class ToolkitFrame {
 public:
  // Makes the toolkit's system cursors; the window's video system must be running.
  ToolkitFrame();
  ~ToolkitFrame();
  ToolkitFrame(const ToolkitFrame&) = delete;
  ToolkitFrame& operator=(const ToolkitFrame&) = delete;
  // Before the toolkit's new frame and InputQueue::feed.
  void begin(SDL_Window* window, ImGuiIO& io);

 private:
  std::array<SDL_Cursor*, 9> cursors_{};  // by the toolkit's cursor shape
  std::uint64_t last_ = 0;                // the performance counter at the last frame
};

}  // namespace shell

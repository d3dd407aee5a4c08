// The application shell: one SDL2 window drawn by Dear ImGui with the OpenGL3 renderer (or the
// Vulkan one), the event loop that runs the application's logic pass then its interface pass
// once per frame, repaint requests, dropped files, the application store with its periodic save
// hook, and the hit regions of a window without system decorations.
// run() and everything in Frame belong to the thread that called run(); request_repaint,
// request_repaint_after and request_close may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store.hpp"

namespace shell {

class TextureStore;

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA rows, top row first
};

struct WindowDesc {
  std::string title;
  std::string app_id;
  int width = 0;  // inner size in logical points
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool drag_and_drop = true;
  bool decorations = true;
  std::shared_ptr<const IconImage> icon;  // none: the window has no icon
};

enum class Renderer : std::uint8_t { OpenGL, Vulkan };

// A start that failed: the short text shown to the user and the fuller one for standard error.
struct Error {
  std::string display;
  std::string diagnostic;
};

// What a point of an undecorated window does when the primary button is pressed there.
enum class Hit : std::uint8_t {
  Normal,
  Drag,  // moves the window (the program's own title bar)
  ResizeTopLeft,
  ResizeTop,
  ResizeTopRight,
  ResizeRight,
  ResizeBottomRight,
  ResizeBottom,
  ResizeBottomLeft,
  ResizeLeft,
};

struct HitRegion {
  float x0, y0, x1, y1;  // logical points, inclusive-exclusive
  Hit hit;
};

// SDL's video drivers that show nothing on any screen ("offscreen", "dummy"): the window refuses
// them unless SDL_VIDEODRIVER names one.
bool invisible_video_driver(std::string_view driver);

// Typed text bound for the toolkit's own entry of a slider's value (a Ctrl+click on it) takes a
// comma as the decimal mark, as every typed number of the program does: the entry keeps only
// '.', so a Spanish "1,5" became 15. Any other text is left alone.
void typed_value_decimal_comma(char* text);

// The first region (in the order given) that holds the point; Normal when none does.
Hit hit_at(const std::vector<HitRegion>& regions, float x, float y);

// Presses of the primary button on the drag area of an undecorated window. The window system
// moves the window on such a press and the program never sees the click, so a double click is
// told from the presses themselves: the second within `seconds` and `distance` points of the
// first toggles maximisation instead of starting a move.
class DragPresses {
 public:
  // Whether this press (at `at_seconds`, any steady clock) ends a double click; a press that
  // does starts the next pair afresh.
  bool second(double at_seconds, float x, float y, double seconds, float distance);

 private:
  std::optional<double> last_;
  float x_ = 0, y_ = 0;
};

// The grab zones along the edges of an undecorated window (left, top, right, bottom in points):
// the four 12-point corners first, then the 5-point edges between them, so that a corner wins
// where the two meet.
inline constexpr float RESIZE_CORNER = 12.0f, RESIZE_EDGE = 5.0f;
std::array<HitRegion, 8> resize_zones(float left, float top, float right, float bottom);

// The shell's side of one frame, handed to both passes.
class Frame {
 public:
  // Files dropped on the window since the previous frame.
  std::vector<std::filesystem::path> dropped;
  // The window's drag-and-drop events since the previous frame, in order: a drag of files
  // begins over the window, and completes (dropped or taken away).
  enum class DragEvent : std::uint8_t { Begin, Complete };
  std::vector<DragEvent> drag_events;
  // Key presses since the previous frame (SDL key codes), with the modifiers held at each press,
  // so that a key pressed and released between two frames is still seen.
  struct KeyPress {
    std::int32_t key = 0;
    bool ctrl = false, shift = false, alt = false;
    bool num_lock = false;  // on at the press: the keypad's keys are its digits
  };
  std::vector<KeyPress> keys;
  // The press corrected by the text it typed, when that is one of the punctuation characters
  // that shortcuts name ("[", "]", "{", "}", backslash and the like): on many keyboard layouts
  // those come from another key with AltGr or Shift, and the press reports only the key's own
  // unshifted symbol ("+" for the key that gives "]" with AltGr on a Spanish keyboard). A brace
  // is its bracket with Shift, as it is on the keyboards the shortcuts are named after. Presses
  // with Ctrl type no text and keep their key.
  static void take_typed_key(KeyPress& press, std::string_view text);
  // Pointer or key activity this frame.
  bool input = false;
  // The renderer drawing the interface, and its textures (valid while the window runs).
  Renderer renderer = Renderer::OpenGL;
  TextureStore* textures = nullptr;
  // Regions for the window system's hit test, rebuilt every frame (undecorated windows).
  std::vector<HitRegion> hit_regions;

  bool maximized = false;
  bool fullscreen = false;
  // The desktop asked the window to close (only for an application that intercepts it).
  bool close_requested = false;
  void close() { close_ = true; }
  // Asks to close as the desktop's own close button does: an application that intercepts the
  // close gets it as `close_requested` in the next frame and may keep the window open.
  void ask_to_close() { ask_close_ = true; }
  bool close_asked() const { return ask_close_; }
  void minimize() { minimize_ = true; }
  void toggle_maximize() { toggle_maximize_ = true; }
  void set_fullscreen(bool on) { fullscreen_ = on; }
  void set_title(std::string title) { title_ = std::move(title); }

 private:
  friend class Runner;
  bool close_ = false;
  bool ask_close_ = false;
  bool minimize_ = false;
  bool toggle_maximize_ = false;
  std::optional<bool> fullscreen_;
  std::optional<std::string> title_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Before each frame, once the frame's display scale is known and before the toolkit's frame
  // starts: the only moment the font atlas may change. True when it did, so that the renderer
  // uploads it again.
  virtual bool before_frame() { return false; }
  virtual void logic(Frame&) {}
  virtual void ui(Frame&) {}
  // The save hook: after a frame once the auto-save interval has passed, and at shutdown
  // before on_exit. The shell stores its own entries first and writes the file afterwards.
  virtual void save(store::Store&) {}
  virtual void on_exit() {}
  // After the interface is drawn and before it is shown (the frame can still be read back).
  virtual void rendered() {}
  virtual std::chrono::milliseconds auto_save_interval() const { return std::chrono::seconds(30); }
  // The line the frame report adds after its periodic memory line; empty: none.
  virtual std::string frame_stats() { return {}; }
  virtual bool persist_ui_memory() const { return true; }
  // True while a close request of the window should reach the application instead of ending
  // the run at once.
  virtual bool intercepts_close() const { return false; }
  virtual std::array<float, 4> clear_color() const { return {0.09f, 0.09f, 0.09f, 1.0f}; }
};

// What the application creator gets: the store (none without a store file) and the renderer.
struct CreationContext {
  store::Store* store = nullptr;
  Renderer renderer = Renderer::OpenGL;
};

struct Options {
  WindowDesc window;
  Renderer renderer = Renderer::OpenGL;
  std::optional<std::filesystem::path> store_file;  // none: nothing persists
  std::string app_name;                             // title and id where the window lacks them
  std::function<std::unique_ptr<Application>(CreationContext&)> create;
};

// The store key of the toolkit's own interface memory (window and widget placement).
inline constexpr std::string_view UI_MEMORY_KEY = "imgui";

// Opens the window and runs it until it closes. An error when the window cannot start.
std::expected<void, Error> run(Options options);

// Makes the character type of the process's locale UTF-8 (the environment's when it is, else
// C.UTF-8) and says whether it now is: the window system converts titles through it, and in
// the plain C locale a title with any character beyond ASCII is dropped, not set.
bool utf8_ctype();

// Thread-safe wake-ups of the running loop; harmless when no loop runs.
void request_repaint();
void request_repaint_after(std::chrono::nanoseconds delay);
void request_close();
// Whether a repaint was asked for since the last call, as the loop takes it at a frame's start.
bool take_repaint_request();

// Reads the pixels of the last drawn frame as RGB rows (bottom row first); empty when the
// renderer cannot. For tests; call from the loop's thread after a frame is rendered (the
// application's `rendered`).
std::vector<std::uint8_t> read_back_rgb(int& width, int& height);

}  // namespace shell

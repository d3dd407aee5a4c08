// What the colour-grading window keeps in the App between frames: whether it shows and its tab,
// the qualifier's pick and matte, the shape window being drawn or dragged, and for its background
// work the vectorscope's image, its source key and the job in flight, and the mood previews with
// theirs. Lives while the program runs and is shared by every document; none of it is saved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "select/gradmask.hpp"

namespace app {
struct App;
}

namespace gradeui {

// A vectorscope image: 160 x 160 premultiplied RGBA, row 0 at the top.
using ScopeImage = std::vector<std::uint8_t>;
// What a vectorscope is computed from: the document's id and a key of its reduced layers.
using ScopeKey = std::pair<std::uint64_t, std::uint64_t>;

struct ScopeJob {
  chan::Receiver<ScopeImage> receiver;
  ScopeKey key;
  double time = 0.0;
};

struct ScopeState {
  void* texture = nullptr;  // the "vectorscope" texture once an image was delivered
  ScopeKey key{};
  double time = 0.0;  // when the image on show was asked for
  std::optional<ScopeJob> job;
};

// One mood preview: 8-bit sRGB RGBA rows.
struct MoodImage {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct MoodPreviews {
  std::uint64_t key = 0;  // what they were made from
  struct Texture {
    void* id = nullptr;
    std::uint64_t width = 0, height = 0;
  };
  std::vector<Texture> textures;  // "mood-{i}", one per mood in table order
};

struct MoodJob {
  std::uint64_t key = 0;
  chan::Receiver<std::vector<MoodImage>> receiver;
};

// A window handle held by the pointer: which window and handle, the document point where the
// press was and the window as it was then (each frame's shape is made from these, so a drag
// never drifts).
struct WindowDrag {
  std::size_t window = 0;
  std::uint8_t handle = 0;
  std::uint32_t value = 0;
  std::array<float, 2> start{};
  gradmask::MaskWindow before;
};

struct State {
  bool open = false;   // shown (for an RGB or Lab document)
  bool pick = false;   // the qualifier's colour picking on the canvas
  bool matte = false;  // the grade's selection is shown on the canvas
  std::uint8_t tab = 0;
  std::uint32_t curve = 0;
  std::size_t window_index = 0;  // the Windows tab's selected shape window
  // The polygon window being drawn: its corners so far, in document pixels.
  std::optional<std::vector<std::array<float, 2>>> polygon_window;
  bool polygon_double = false;  // a double click's second press was seen; its release closes
  // Handles were dragged with quick mask previews; the full-size mask is made once the pointer
  // lets go.
  bool windows_changed = false;
  std::optional<WindowDrag> window_drag;
  // The Warper tab's selected mesh point (hue column, ring), kept while the program runs.
  std::optional<std::array<std::uint8_t, 2>> warp_point;
  ScopeState scope;                           // the vectorscope's image and its job
  std::optional<MoodPreviews> mood_previews;  // the Moods tab's pictures on show
  std::optional<MoodJob> mood_job;            // the "mood thumbnails" job in flight
};

// The window's state in the App, made on first use; a reader of a const App gets the default
// state until then.
State& state(app::App& app);
const State& state(const app::App& app);

}  // namespace gradeui

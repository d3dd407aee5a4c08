// What the colour-grading window keeps in the App between frames for its background work: the
// vectorscope's image, its source key and the job in flight, and the mood previews with theirs.
// Lives while the program runs and is shared by every document; none of it is saved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "gradmask.hpp"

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

}  // namespace gradeui

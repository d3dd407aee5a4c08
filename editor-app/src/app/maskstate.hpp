// The application's state of the local masks of a raw develop, kept between frames on the UI
// thread: what is selected, hovered, being drawn, renamed and painted. Not part of the document
// and not in the history. The masks panel (panels/maskui) edits it; the brush sizing gesture
// (tools/sizing) reads and sets the mask brush too, so it sits below both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "develop/mod.hpp"

namespace app {
struct App;
}
namespace document {
struct RawSource;
}

namespace maskui {

inline constexpr std::uint8_t DRAW_NONE = 255;  // mask_draw_kind: nothing armed
inline constexpr std::uint8_t NEW_MASK = 255;   // mask_draw_mode: the shape starts a new mask

// A shape drag: the part's shape when it started, where, and which handle (255: a new shape).
struct Drag {
  rawmask::Shape start_shape;
  std::size_t mask = 0, part = 0;
  rawmask::Point start{};
  std::uint8_t kind = 0;
  std::uint8_t handle = 255;
};

// The stroke being painted.
struct StrokeAt {
  std::size_t mask = 0, part = 0, stroke = 0;
};

struct State {
  std::optional<std::size_t> mask_selected;
  std::size_t mask_part_selected = 0;
  std::optional<std::size_t> mask_hovered;
  std::uint8_t mask_draw_kind = DRAW_NONE;  // 0 linear, 1 radial, 2 brush
  std::uint8_t mask_draw_mode = NEW_MASK;   // 0 add, 1 subtract, 2 intersect
  bool mask_erase = false;
  bool mask_overlay = false;
  std::optional<std::pair<std::size_t, std::string>> mask_rename;
  bool mask_rename_focus = false;
  std::optional<std::vector<bool>> mask_hidden_memory;
  // Whose masks the memory holds (document id, layer id): it waits over a visit to another tab
  // and is used only on the layer it came from.
  std::pair<std::uint64_t, std::uint64_t> mask_hidden_owner{0, 0};
  float mask_brush_size = 0.06f;  // diameter in shares of the longer side
  float mask_brush_feather = 0.7f, mask_brush_flow = 1.0f, mask_brush_density = 1.0f;
  bool mask_brush_auto = false;
  std::optional<Drag> mask_drag;
  std::optional<StrokeAt> mask_stroke;
};

// The editors' state in the App, made on first use; a reader of a const App gets the default
// state until then.
State& state(app::App& app);
const State& state(const app::App& app);

// The active raw layer while its masks can be edited (an active document not editing its layer
// mask, a raw active layer that is not a film scan), with its decoded source's size (0 x 0
// until decoded); none otherwise.
struct RawAt {
  const document::RawSource* raw = nullptr;
  std::uint64_t width = 0, height = 0;
};
RawAt editable_raw(const app::App& app);

}  // namespace maskui

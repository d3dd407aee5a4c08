// What the black-and-white panel keeps between frames, shared with its maps on the canvas: the
// shown maps and pick modes, what the pointer is over in the panel and on the photo, the drag on
// the photo, and the types preview and mixer hue jobs. Lives while the program runs; none of it is
// saved. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace app {
struct App;
}

namespace bwui {

struct TypesState;
struct HueState;

// What the black-and-white panel's pointer is over, stamped with the frame it was written in; a
// reader takes it as current up to two frames later.
enum class BwOwner : std::uint8_t { None, Band, Point };
struct BwHover {
  BwOwner owner = BwOwner::None;
  std::uint64_t index = 0;
  std::uint64_t frame = 0;
};
struct BwZoneHover {
  bool valid = false;
  std::uint64_t zone = 0;
  std::uint64_t frame = 0;
};
// What the canvas found under the pointer in a black-and-white pick mode, for the panel's
// markers: the hue the mixer sees, or the zone of the print.
struct BwCanvasHue {
  bool valid = false;
  float hue = 0;
  std::uint64_t frame = 0;
};
using BwCanvasZone = BwZoneHover;
// What a drag on the photo in the mixer pick mode moves: a family, a free point, or a free point
// not yet added (it joins the curve once the drag changes its amount).
enum class BwDragKind : std::uint8_t { None, Band, Point, Pending };
struct BwPhotoDrag {
  BwDragKind kind = BwDragKind::None;
  std::uint64_t index = 0;
  float hue = 0;
  float press_y = 0;
  float start = 0;  // the amount at the press
};
// A press on the photo in the zone pick mode: the zone under it, where the place sits on the
// zone scale before the zones moved it, and the zones as they were.
struct BwPhotoPress {
  bool valid = false;
  std::uint64_t zone = 0;
  float position = 0;  // in zones, 0..10
  float press_y = 0;
  std::array<float, 11> zones{};
};

// The reading next to the pointer on the photo (the spot meter, or what a drag on the photo
// moves): its text, the document point it belongs to and the frame it was written in; shown in
// that frame and the next.
struct PhotoLabel {
  std::string text;
  std::array<float, 2> point{};
  std::uint64_t frame = 0;
};

struct State {
  bool show_types = false, pick_mix = false, show_families = false;
  bool pick_zones = false, show_zones = false;
  BwHover hover_control;
  BwZoneHover hover_zone;
  BwCanvasHue canvas_hue;
  BwCanvasZone canvas_zone;
  BwPhotoDrag photo_drag;
  BwPhotoPress photo_press;
  std::optional<PhotoLabel> photo_label;
  std::shared_ptr<TypesState> types;  // the types preview's job, result and textures
  std::shared_ptr<HueState> hue;      // the colours the mixer sees, for the canvas
};

// The panel's state in the App, made on first use; a reader of a const App gets the default state
// until then.
State& state(app::App& app);
const State& state(const app::App& app);

}  // namespace bwui

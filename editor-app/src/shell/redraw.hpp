// Which part of the window's picture a frame must draw again. The interface's draw lists are
// compared with those of the last frame drawn, command by command and triangle by triangle, and
// the places that show a texture written since then are added. A frame that would draw the same
// picture is neither drawn nor shown, and a small change (a spinner turning in the status bar)
// is drawn only where it lies: on a software rasteriser every full frame costs tens of
// milliseconds of processor time that background work on the same processors needs more.
// Loop thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace redraw {

// Framebuffer pixels, top row 0, inclusive-exclusive.
struct Pixels {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const Pixels&, const Pixels&) = default;
};

enum class Kind : std::uint8_t {
  None,   // the picture is the last one: nothing to draw or show
  Part,   // only `area` changed
  Whole,  // draw everything
};

// Places of a frame drawn and shown apart, at most.
constexpr std::size_t MAX_PARTS = 4;

struct Damage {
  Kind kind = Kind::Whole;
  Pixels area;  // Part: the bounds of what changed; Whole: the framebuffer
  // Part: where it changed, each place to be drawn and shown on its own (at most MAX_PARTS,
  // within `area`; they may overlap, a pixel drawn twice being the same pixel). A change in one
  // corner and another in the opposite one then do not draw everything between them.
  std::vector<Pixels> parts;
  friend bool operator==(const Damage&, const Damage&) = default;
};

// A texture whose pixels changed (or that went away): all of them, or only those inside `part`
// (texture coordinates u0, v0, u1, v1, as the draw commands give them), which is then all that
// is drawn again of a command that shows it unmoved.
struct Written {
  ImTextureID texture = nullptr;
  std::optional<std::array<float, 4>> part;
};

// What changed besides the draw lists since the last frame.
struct Changes {
  std::span<const Written> written{};
  std::array<float, 4> clear{};  // the colour under everything
  bool lost = false;  // the window lost its picture (shown again, exposed, resized, new fonts)
};

class Tracker {
 public:
  // What of `now` differs from the last frame given to it; `now` becomes the last frame.
  Damage next(const ImDrawData& now, const Changes& changes);
  // The next frame is drawn whole (after a frame that was not drawn as told). True when the
  // loop should ask for that frame at once: the window keeps the picture before the unshown one
  // (a Vulkan swap chain made again for a new size draws nothing), and the change that frame
  // brought, such as the canvas's picture picked up in it, may be the last for a while. At most
  // UNSHOWN_RETRIES frames in a row ask, so that a window that cannot be drawn does not spin.
  bool forget() {
    known_ = false;
    return unshown_++ < UNSHOWN_RETRIES;
  }
  // The frame given last reached the window.
  void shown() { unshown_ = 0; }
  static constexpr int UNSHOWN_RETRIES = 3;

  struct Cmd {
    ImVec4 clip;
    ImTextureID texture = nullptr;
    ImDrawCallback callback = nullptr;
    void* callback_data = nullptr;
    unsigned vtx_offset = 0, idx_offset = 0, elems = 0;
  };
  struct List {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
    std::vector<Cmd> cmds;
  };

 private:
  std::vector<List> lists_;
  ImVec2 pos_, size_, scale_;
  std::array<float, 4> clear_{};
  bool known_ = false;
  int unshown_ = 0;  // frames in a row not shown since the last that was
};

// The framebuffer rectangle ImGui's OpenGL3 renderer of this version scissors a command to (it
// truncates the corner and the size separately); empty for a command it skips.
Pixels gl_scissor(const ImVec4& clip, const ImDrawData& data);

// Narrows every draw command of `data` to `area` so that the OpenGL3 renderer's scissor of each
// is exactly its full-frame scissor within `area`: the pixels drawn there are those a full
// frame draws. Commands wholly outside get an empty clip rectangle, which the renderer skips.
void gl_clip_to(ImDrawData& data, const Pixels& area);

// A panel's background under everything else drawn in `area`: the first command that can draw
// in `area` being one opaque rectangle of one colour (two triangles of the white texel of
// `white`, the font atlas), the pixels it fills there can be cleared to its colour instead, which
// gives the same pixels and spares a software rasteriser from shading each of them once more.
// Returns the colour and those pixels, and narrows the command's clip rectangle to what it still
// draws in `area` (empty: hidden; the caller restores the clip rectangles afterwards). None, with
// nothing changed, when anything else may draw there first or what is left is not a rectangle.
struct Backdrop {
  std::array<float, 4> colour{};
  Pixels pixels;  // within `area`
};
std::optional<Backdrop> take_backdrop(ImDrawData& data, const Pixels& area, ImTextureID white,
                                      ImVec2 white_uv);

}  // namespace redraw

// The free transform on the canvas: beginning a session on the active layer (split by the
// selection into what moves and what stays, at full size and at the reduced copy's size), the
// preview on the reduced copy after every change, the box's hit test and gestures (move, scale
// by the eight handles, rotate outside the box), its drawing, and the three commands (begin,
// apply, cancel). The session record itself is the document's (`OpenDocument::transform`);
// applying it is `App::commit_transform`. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace tools {

// A view of the image on screen: screen = image x zoom + origin (points).
struct TransformView {
  std::array<float, 2> origin{};
  float zoom = 1.0f;
  std::array<float, 2> to_screen(std::array<float, 2> p) const {
    return {p[0] * zoom + origin[0], p[1] * zoom + origin[1]};
  }
};

// Begins a session on the active layer; the move-only kind (a Move tool drag) has no handles,
// moves by whole pixels and applies when its drag ends. A refusal gives a UI text key, empty
// when nothing is to be said; refusals change nothing.
std::expected<void, std::string_view> begin_transform(app::App& app, bool move_only);

// Rebuilds the target layer of the reduced copy from the session, on this thread; nothing without
// a session or when the reduced copy has lost the layer.
void refresh_transform_preview(app::OpenDocument& od);

// The same after a change of the numbers, on a thread of `app.hooks.spawn` when one starts (on
// this thread otherwise). While a worker runs nothing new starts: the frame step below starts
// the next one once it answers.
void request_transform_preview(app::App& app);

// Once a frame: installs a finished preview and starts the next one if the numbers moved on.
void step_transform_preview(app::App& app, app::Ui& ui);

// Drops the session and puts the document back as it was when the session began.
void cancel_transform(app::App& app);

// The image position of handle (hx, hy) (each -1, 0 or 1) of the session's box, transformed.
std::array<float, 2> handle_point(const app::TransformSession& s, int hx, int hy);

struct TransformHit {
  enum class Kind : std::uint8_t { Move, Handle, Rotate } kind = Kind::Move;
  std::int8_t hx = 0, hy = 0;
  friend bool operator==(const TransformHit&, const TransformHit&) = default;
};
// What a press at a screen point grabs: a small box (a side under 36 points) moves when pressed
// inside it; otherwise the first handle within 9 points in the order TL, T, TR, R, BR, B, BL, L;
// otherwise inside the box moves and outside rotates. Move-only sessions always move.
TransformHit hit_test(const app::TransformSession& s, const TransformView& v,
                      std::array<float, 2> screen);

// The resize cursor of a handle on a box turned by `angle`.
ui::Cursor handle_cursor(int hx, int hy, float angle);

// One frame of the canvas while a session is open, whatever the tool: drags change the
// transform and rebuild the preview, a double-click applies (not in move-only sessions), the end
// of a move-only drag applies. True while a session is open (the frame is taken).
bool transform_input(app::App& app, const input::Event& e,
                     const std::function<void(ui::Cursor)>& cursor);

// The box, the moving selection's outline, the handles and the pivot.
void draw_transform(const app::App& app, ImDrawList* dl, const TransformView& v);

// The free-transform commands: begin (49), apply (50) and cancel (51); true when it ran one.
bool transform_command(app::App& app, app::Ui& ui, command::Command c);

// The strip's flips: the sign of one scale axis, then the preview again.
void flip_transform(app::App& app, bool horizontal);

}  // namespace tools

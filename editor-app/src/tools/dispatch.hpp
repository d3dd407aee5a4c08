// Routes canvas pointer input to whichever tool is in effect, through one table: per tool its
// pointer input, what ends its gesture when the button goes up or the tool is left, its overlay on
// the canvas, its cursor and its options bar's layout. The Hand tool is the canvas's own panning,
// so its frames pass straight through. Any refusal a tool returns is shown as a toast. UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "canvas/overlays.hpp"
#include "raster/mod.hpp"
#include "tools/state.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace tools {

// The picture a tool asked of the sampling source: there, or not yet because the read of it is
// on its way (asked again with the same size in a later frame), or none.
struct PictureAnswer {
  std::optional<raster::RgbaRaster> picture;
  bool pending = false;
};
// The document's composite at about w x h for the tools that sample it (Quick selection, the
// magic wand); none while the view has none to read. Without `wait` a read that is not kept is
// started and answered pending; with it the answer is never pending.
using PictureSource =
    std::function<PictureAnswer(const app::App&, std::uint64_t w, std::uint64_t h, bool wait)>;

// A press's picture still on its way: the source and the size it was asked for, asked again
// until it answers.
struct AwaitedPicture {
  PictureSource source;
  std::uint64_t width = 0, height = 0;
};
enum class Awaited : std::uint8_t { Here, Pending, Gone };
// Asks the source of `awaited` again (waiting for it when `wait`): Here with the picture in
// `into` and `awaited` emptied, Pending while it is still on its way, Gone when the source has
// none any more. Here at once when nothing is awaited.
Awaited take_awaited(const app::App& app, std::optional<AwaitedPicture>& awaited, bool wait,
                     raster::RgbaRaster& into);
// How soon a frame asks again for a picture on its way, in milliseconds.
inline constexpr double PICTURE_POLL_MS = 4.0;

// What the canvas and the window lend the entry; an empty member does nothing (a test's).
struct Hooks {
  // Zooms the canvas view to `zoom` keeping the image point under the screen point `about`.
  std::function<void(float zoom, canvas::Vec2 about)> zoom_about;
  // The screen colour of the document under an image point; none outside it or on failure.
  std::function<std::optional<std::array<float, 3>>(const app::App&, float x, float y)> sample;
  std::function<void(ui::Cursor)> cursor;
  PictureSource picture;
};
// The program's hooks: the view's zoom given by the window, the active document's composite
// for the eyedropper, the toolkit's cursor.
Hooks program_hooks(std::function<void(float, canvas::Vec2)> zoom_about);

// The eyedropper's reading of the active document: the composite of the pixel under (x, y) as
// sRGB for the screen; none without a document, outside it, or when the composite fails.
std::optional<std::array<float, 3>> sample_document(const app::App& app, float x, float y);

// Whether the tool runs the shared stroke protocol.
bool is_stroke_tool(app::Tool t);

// A click of the primary button: released over the canvas without having dragged. The release
// that ends a drag is the drag's stop, never a click.
bool clicked(const input::Event& e);

// The image position of a screen point of the frame; none while the view maps no image or when
// either coordinate is not a finite number.
std::optional<Point> image_position(const input::Event& e, canvas::Vec2 screen);

// `p` turned about `centre` to the nearest multiple of 45 degrees, at the same distance: the
// Shift constraint of the gradient's line, the lassos' edges and the pen's segments.
Point snap45(Point centre, Point p);

// The router entry: true when the tools took the frame.
bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const Hooks& hooks);
// Ends every gesture the tools hold as a release the canvas did not see would: for a view that
// takes the frames from the canvas while a button may be held.
void settle_gestures(app::App& app, app::Ui& ui, const Hooks& hooks);

// ---- the tools' table ----

// One frame of pointer input as a tool sees it.
struct Frame {
  app::App& app;
  app::Ui& ui;
  const input::Event& e;
  const Hooks& hooks;
};

// What a tool draws its overlay with: the image's top-left on screen, the zoom, the pointer on
// screen (none off the canvas), the canvas rectangle, the input clock and the window's focus
// (moving dashes ask for repaints only while it has it).
struct Overlay {
  ImDrawList* dl;
  app::App& app;
  app::Ui& ui;
  canvas::Vec2 origin;
  float zoom = 1.0f;
  std::optional<canvas::Vec2> pointer;
  canvas::Rect clip;
  double time = 0.0;
  bool focused = true;
  // Space pans: the Hand is the tool in effect, and the marks that belong to the chosen tool in
  // effect are hidden.
  bool hand = false;
};

// The layouts of the options bar, which draws each of them.
enum class Bar : std::uint8_t {
  Move,
  Pen,
  Brush,
  Mixer,
  Tone,
  Heal,
  Bucket,
  Gradient,
  Selection,
  PaintedSelection,
  Crop,
  Liquify,
  Eyedropper,
  Hand,
  Zoom,
};
inline constexpr std::size_t BAR_COUNT = 15;
static_assert(static_cast<std::size_t>(Bar::Zoom) + 1 == BAR_COUNT,
              "BAR_COUNT counts the values of Bar, Zoom the last");

// One tool. Only `input` is required; an empty member does nothing.
struct Row {
  app::Tool tool;
  // The title key of the options bar; empty for none (the Mixer brush's bar begins with its
  // variants).
  std::string_view title;
  // Whether the tool acts only on an open document, and gives way to the dialogs that own the
  // canvas (filter, feather, perspective) and to an open free transform.
  bool document = true;
  // The frame while the tool is in effect; true when the tool took it.
  bool (*input)(const Frame&) = nullptr;
  // Every frame the tools see, before any input and whichever tool is in effect (`current` says
  // whether this one is): ends the gesture whose button went up or whose tool was left.
  void (*settle)(const Frame&, bool current) = nullptr;
  // The tool's overlay on the canvas while it is the tool.
  void (*draw)(const Overlay&) = nullptr;
  // The pointer's shape while it hovers the canvas; none when the input chooses it by what lies
  // under the pointer (handles, anchors, the selection).
  std::optional<ui::Cursor> (*cursor)(const app::App&, const input::Event&) = nullptr;
  // The ring drawn around the pointer.
  canvas::Ring ring = canvas::Ring::None;
  Bar bar = Bar::Hand;
};

// The row of a tool.
const Row& row(app::Tool t);

// The current tool's overlay.
void draw_overlay(const Overlay& o);

}  // namespace tools

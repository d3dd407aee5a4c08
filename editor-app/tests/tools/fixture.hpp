// Shared by the tools' tests: an App with one small document open, the pointer frames the
// canvas would hand the router, and a tool's threads run when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "document/mod.hpp"
#include "job.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace tools_test {

// An App with `c` open as its one document.
inline app::App app_with_content(document::DocumentContent c) {
  app::App a;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  return a;
}

// One mid-gray opaque pixel layer of 64 x 48 in an RGB document.
inline app::App app_with_document(std::uint8_t mode = document::MODE_RGB) {
  document::DocumentContent c;
  c.width = 64;
  c.height = 48;
  c.mode = mode;
  document::Layer l;
  l.id = 1;
  l.name = "Layer";
  l.content = document::Pixels{raster::new_rgba16(64, 48, {32768, 32768, 32768, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  return app_with_content(std::move(c));
}

// The canvas shows the image at zoom 2 with its top-left at (10, 20): image point (x, y) is on
// screen at (10 + 2x, 20 + 2y).
inline canvas::Vec2 screen(float x, float y) {
  return {10 + 2 * x, 20 + 2 * y};
}

struct Frame {
  bool pressed = false, down = false, released = false, dragging = false;
  bool drag_start = false, drag_stop = false;
  bool alt = false, hand = false;
  canvas::Vec2 pointer, press;
};

inline input::Event event(const Frame& f) {
  canvas::Response r;
  r.hovered = true;
  r.active = f.down || f.dragging || f.released;
  r.let_go = f.released;
  r.pressed = f.pressed;
  r.drag_start = f.drag_start;
  r.drag_stop = f.drag_stop;
  input::Pointer p;
  p.position = f.pointer;
  p.press = f.press;
  p.down = f.down;
  p.any_down = f.down;
  p.released = f.released;
  p.dragging = f.dragging;
  p.alt = f.alt;
  const canvas::Rect area{0, 0, 400, 300};
  return input::make_event(r, p, area, area, {10, 20}, 2.0f, f.hand);
}

// The frames of a click at an image point: the press, then the release.
inline Frame press_at(float x, float y, bool alt = false) {
  Frame f;
  f.pressed = f.down = true;
  f.pointer = f.press = screen(x, y);
  f.alt = alt;
  return f;
}
inline Frame release_at(float x, float y, bool alt = false) {
  Frame f;
  f.released = true;
  f.pointer = f.press = screen(x, y);
  f.alt = alt;
  return f;
}
// A drag frame from the press at (x0, y0) to (x, y); `start` for the frame that passes the
// threshold.
inline Frame drag(float x0, float y0, float x, float y, bool start = false, bool alt = false) {
  Frame f;
  f.down = f.dragging = true;
  f.drag_start = start;
  f.press = screen(x0, y0);
  f.pointer = screen(x, y);
  f.alt = alt;
  return f;
}
// The frame whose release ends a drag at (x, y).
inline Frame drag_end(float x0, float y0, float x, float y) {
  Frame f;
  f.released = f.drag_stop = true;
  f.press = screen(x0, y0);
  f.pointer = screen(x, y);
  return f;
}

// A frame with the button up and the pointer resting at an image point.
inline Frame idle_at(float x, float y) {
  Frame f;
  f.pointer = f.press = screen(x, y);
  return f;
}

// The work a tool hands to threads named `name`, kept as a thread would get it and run when
// the test says so; other threads do not start.
struct Rounds {
  explicit Rounds(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<std::function<void()>> bodies;
  std::size_t done = 0;
  void hook(app::App& a) {
    a.hooks.spawn = [this](std::string n, std::function<void()> body) {
      if (n != name) return false;
      bodies.push_back(std::move(body));
      return true;
    };
  }
  // Runs the work handed over so far, in order.
  void run() {
    while (done < bodies.size()) bodies[done++]();
  }
};

// The document's masks and outline are what installing its selection here would make of it.
inline void expect_masks_of_its_selection(const document::Document& d, const char* name) {
  const document::SelectionBuild b =
      document::build_selection(d.selection, document::selection_sizes(d));
  ASSERT_EQ(d.selection_mask.has_value(), b.full.has_value()) << name;
  ASSERT_EQ(d.reduced_selection_mask.has_value(), b.reduced.has_value()) << name;
  if (b.full) {
    EXPECT_EQ(raster::rows_from_tiles(*d.selection_mask), raster::rows_from_tiles(*b.full)) << name;
  }
  if (b.reduced) {
    EXPECT_EQ(raster::rows_from_tiles(*d.reduced_selection_mask),
              raster::rows_from_tiles(*b.reduced))
        << name;
  }
  EXPECT_EQ(d.selection_outline, b.outline) << name;
}

// Undo gives back the selection the last step replaced, redo the step's own, each with the
// masks and outline of its shape.
inline void expect_step_undone_and_redone(app::App& a, app::Ui& ui,
                                          const std::optional<selection::SelectionPart>& replaced,
                                          const char* name) {
  const document::Document& d = a.active->doc;
  const auto made = d.selection;
  a.run_command(ui, command::Command::Undo);
  EXPECT_EQ(d.selection, replaced) << name;
  expect_masks_of_its_selection(d, name);
  a.run_command(ui, command::Command::Redo);
  EXPECT_EQ(d.selection, made) << name;
  expect_masks_of_its_selection(d, name);
}

// The parallel loops the interface thread starts in the frames run through `frame`; the rounds a
// test runs on the same thread between frames are not counted.
struct LoopCount {
  std::uint64_t started = 0;
  template <class F>
  void frame(F&& f) {
    const std::uint64_t at = job::loops_started_here();
    f();
    started += job::loops_started_here() - at;
  }
};

}  // namespace tools_test

/*
 * Follows one frame of pointer input from the raw state to the handler that takes it. make_event
 * joins the canvas's Response with the Pointer, works out the document positions from origin and
 * zoom, and yields an Event. A Router then offers that event to its handlers in the order they
 * were added, until one returns true. The event tests are tables of inputs with expected fields;
 * the router tests use handlers that record being asked.
 */
#include "canvas/input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using canvas::Rect;
using canvas::Response;
using canvas::Vec2;

// The two rectangles start at different corners, so an event that mixed them up would fail the
// test that reads both back.
const Rect PANEL{0, 0, 800, 600};
const Rect CANVAS{18, 18, 800, 600};

// The image positions are those of the centre of the screen pixel under the pointer, the point
// the view samples to show that pixel.
TEST(InputEvent, ScreenPointsBecomeDocumentPixels) {
  struct Case {
    const char* what;
    Vec2 origin;
    float zoom;
    Vec2 pointer, press;
    Vec2 pointer_image, press_image;
    // Last, with a default, so that only the row with a denser screen has to give it.
    float pixels_per_point = 1.0f;
  };
  // With one pixel a point, the image position is (floor(p) + 0.5 - origin) / zoom: in the second
  // row x is (110.5 - 100) / 2 = 5.25. With two pixels a point the centre is found on the finer
  // grid: 20.75 is pixel 41, whose centre 41.5 / 2 is 20.75 again.
  const Case cases[] = {
      {"zoom 1 at the origin", {0, 0}, 1.0f, {10, 20}, {3, 4}, {10.5f, 20.5f}, {3.5f, 4.5f}},
      {"zoom 2, image moved",
       {100, 50},
       2.0f,
       {110, 70},
       {100, 50},
       {5.25f, 10.25f},
       {0.25f, 0.25f}},
      {"zoom 0.25: a point is four pixels", {40, 40}, 0.25f, {50, 45}, {41, 42}, {42, 22}, {6, 10}},
      {"left of and above the image",
       {200, 100},
       0.5f,
       {150, 90},
       {0, 0},
       {-99, -19},
       {-399, -199}},
      {"inside a pixel",
       {0.5f, 0.5f},
       4.0f,
       {3.5f, 2.25f},
       {1.5f, 0.5f},
       {0.75f, 0.5f},
       {0.25f, 0}},
      {"two pixels a point",
       {0, 0},
       1.0f,
       {10, 20.75f},
       {3, 4},
       {10.25f, 20.75f},
       {3.25f, 4.25f},
       2.0f},
  };
  for (const Case& c : cases) {
    input::Pointer p;
    p.position = c.pointer;
    p.press = c.press;
    p.pixels_per_point = c.pixels_per_point;
    const input::Event e = input::make_event({}, p, PANEL, CANVAS, c.origin, c.zoom, false);
    EXPECT_TRUE(e.mapped()) << c.what;
    // Exact comparison works here because the inputs and results are all multiples of a power of
    // two, which float holds without rounding.
    EXPECT_EQ(e.pointer_image, c.pointer_image) << c.what;
    EXPECT_EQ(e.press_image, c.press_image) << c.what;
    EXPECT_EQ(e.pointer, c.pointer) << c.what;
    EXPECT_EQ(e.press, c.press) << c.what;
    EXPECT_EQ(e.origin, c.origin) << c.what;
    EXPECT_EQ(e.zoom, c.zoom) << c.what;
  }
}

TEST(InputEvent, WithoutAZoomNothingIsMapped) {
  input::Pointer p;
  p.position = {10, 20};
  p.press = {30, 40};
  // A zoom of zero or less cannot be divided by: the image positions stay at their defaults and
  // mapped() tells handlers not to use them, while the screen position still comes through.
  for (const float zoom : {0.0f, -1.0f}) {
    const input::Event e = input::make_event({}, p, PANEL, CANVAS, {5, 5}, zoom, false);
    EXPECT_FALSE(e.mapped()) << zoom;
    EXPECT_EQ(e.pointer_image, Vec2{}) << zoom;
    EXPECT_EQ(e.press_image, Vec2{}) << zoom;
    EXPECT_EQ(e.pointer, p.position) << zoom;
  }
}

TEST(InputEvent, FlagsFromTheCanvasAndThePointer) {
  // Everything defaults to false, so a row names just the flags it expects to be set, and the loop
  // checks that the others stayed off.
  struct Flags {
    bool hovered = false, active = false, pressed = false, double_clicked = false,
         drag_start = false, down = false, dragging = false, released = false, clicked = false,
         any_down = false, shift = false, hand = false;
  };
  struct Case {
    const char* what;
    Response r;
    input::Pointer p;
    bool hand;
    Flags want;
  };
  // The arguments are five bools in a row, so their order matters: down, any_down, released,
  // dragging, shift.
  const auto pointer = [](bool down, bool any_down, bool released, bool dragging, bool shift) {
    input::Pointer p;
    p.down = down;
    p.any_down = any_down;
    p.released = released;
    p.dragging = dragging;
    p.shift = shift;
    return p;
  };
  // Unnamed Response values stand for hovered, active, pressed, double_clicked and drag_start, in
  // that order. Two flags need both inputs to agree: dragging wants the pointer's drag and an
  // active canvas, and clicked wants let_go as well as hovered, so a release alone is not a click.
  const Case cases[] = {
      {"idle, away from the canvas", {}, {}, false, {}},
      {"hovering with Space held", {true}, {}, true, {.hovered = true, .hand = true}},
      {"a primary press",
       {true, true, true},
       pointer(true, true, false, false, false),
       false,
       {.hovered = true, .active = true, .pressed = true, .down = true, .any_down = true}},
      {"a secondary press: pressed, the primary is up",
       {true, true, true},
       pointer(false, true, false, false, false),
       false,
       {.hovered = true, .active = true, .pressed = true, .any_down = true}},
      {"a drag past the threshold, held by the canvas",
       {true, true, false, false, true},
       pointer(true, true, false, true, true),
       false,
       {.hovered = true,
        .active = true,
        .drag_start = true,
        .down = true,
        .dragging = true,
        .any_down = true,
        .shift = true}},
      {"a drag that started elsewhere does not count",
       {true, false},
       pointer(true, true, false, true, false),
       false,
       {.hovered = true, .down = true, .any_down = true}},
      {"a release over the canvas is a click",
       {.hovered = true, .let_go = true},
       pointer(false, false, true, false, false),
       false,
       {.hovered = true, .released = true, .clicked = true}},
      {"the release of a press that closed a popup over the canvas is none",
       {.hovered = true},
       pointer(false, false, true, false, false),
       false,
       {.hovered = true, .released = true}},
      {"a release away from the canvas is none",
       {.let_go = true},
       pointer(false, false, true, false, false),
       false,
       {.released = true}},
      {"a double click",
       {true, true, true, true},
       pointer(true, true, false, false, false),
       false,
       {.hovered = true,
        .active = true,
        .pressed = true,
        .double_clicked = true,
        .down = true,
        .any_down = true}},
  };
  for (const Case& c : cases) {
    // Origin zero and zoom 1 keep the mapping out of the way; only the flags matter here.
    const input::Event e = input::make_event(c.r, c.p, PANEL, CANVAS, {}, 1.0f, c.hand);
    const Flags& w = c.want;
    EXPECT_EQ(e.hovered, w.hovered) << c.what;
    EXPECT_EQ(e.active, w.active) << c.what;
    EXPECT_EQ(e.pressed, w.pressed) << c.what;
    EXPECT_EQ(e.double_clicked, w.double_clicked) << c.what;
    EXPECT_EQ(e.drag_start, w.drag_start) << c.what;
    EXPECT_EQ(e.down, w.down) << c.what;
    EXPECT_EQ(e.dragging, w.dragging) << c.what;
    EXPECT_EQ(e.released, w.released) << c.what;
    EXPECT_EQ(e.clicked, w.clicked) << c.what;
    EXPECT_EQ(e.any_down, w.any_down) << c.what;
    EXPECT_EQ(e.shift, w.shift) << c.what;
    EXPECT_EQ(e.hand, w.hand) << c.what;
  }
}

TEST(InputEvent, CarriesThePanelAndTheCanvas) {
  const input::Event e = input::make_event({}, {}, PANEL, CANVAS, {}, 1.0f, false);
  EXPECT_EQ(e.panel.x0, PANEL.x0);
  EXPECT_EQ(e.panel.y1, PANEL.y1);
  EXPECT_EQ(e.canvas.x0, CANVAS.x0);
  EXPECT_EQ(e.canvas.y0, CANVAS.y0);
}

// A router whose handlers note each call in `asked` and take the event when their name is in
// `takers`.
struct Recorded {
  input::Router router;
  std::vector<std::string> asked;
  std::vector<std::string> takers;
  // The handlers capture this, so a Recorded has to stay where it was built: a copy's handlers
  // would still write to the first object. The name is captured by value because the names vector
  // ends with the constructor.
  explicit Recorded(std::vector<std::string> names) {
    for (const std::string& n : names)
      router.add(n, [this, n](const input::Event&) {
        asked.push_back(n);
        // Looked up at each call, so a test can change takers between routes without building the
        // router again.
        return std::find(takers.begin(), takers.end(), n) != takers.end();
      });
  }
};

TEST(InputRouter, AsksInTheOrderAddedAndTheFirstTakerEndsIt) {
  Recorded r({"picker", "overlay", "guides"});
  EXPECT_EQ(r.router.names(), (std::vector<std::string_view>{"picker", "overlay", "guides"}));
  struct Case {
    std::vector<std::string> takers;
    std::optional<std::string_view> taken_by;
    std::vector<std::string> asked;
  };
  // In the third row guides would take the event too, but overlay comes first and guides is not
  // even asked. With no taker every handler is asked and the result is empty.
  const Case cases[] = {
      {{"picker"}, "picker", {"picker"}},
      {{"overlay"}, "overlay", {"picker", "overlay"}},
      {{"overlay", "guides"}, "overlay", {"picker", "overlay"}},
      {{"picker", "guides"}, "picker", {"picker"}},
      {{"guides"}, "guides", {"picker", "overlay", "guides"}},
      {{}, std::nullopt, {"picker", "overlay", "guides"}},
  };
  for (const Case& c : cases) {
    // One router serves all the rows, so the record of the previous row has to go first.
    r.asked.clear();
    r.takers = c.takers;
    EXPECT_EQ(r.router.route({}), c.taken_by) << ::testing::PrintToString(c.takers);
    EXPECT_EQ(r.asked, c.asked) << ::testing::PrintToString(c.takers);
  }
}

TEST(InputRouter, AHandlerThatDeclinesPassesTheSameEventOn) {
  input::Router router;
  std::vector<Vec2> seen;
  router.add("looks only", [&](const input::Event& e) {
    seen.push_back(e.pointer_image);
    return false;
  });
  router.add("takes clicks", [&](const input::Event& e) {
    seen.push_back(e.pointer_image);
    return e.clicked;
  });
  input::Pointer p;
  p.position = {30, 50};
  p.released = true;
  // The pointer at (30, 50) maps to ((30.5 - 10) / 2, (50.5 - 10) / 2) = (10.25, 20.25), the point
  // both handlers must see.
  const input::Event click =
      input::make_event({.hovered = true, .let_go = true}, p, PANEL, CANVAS, {10, 10}, 2.0f, false);
  EXPECT_EQ(router.route(click), "takes clicks");
  EXPECT_EQ(seen, (std::vector<Vec2>{{10.25f, 20.25f}, {10.25f, 20.25f}}));
  p.released = false;
  // Hovered but with nothing let go, the event has clicked false, so the second handler declines
  // as well.
  EXPECT_EQ(router.route(input::make_event({true}, p, PANEL, CANVAS, {10, 10}, 2.0f, false)),
            std::nullopt);
}

TEST(InputRouter, WithoutHandlersNothingTakesTheEvent) {
  // Const on purpose of the check: both names() and route() have to work on a router that cannot
  // be changed.
  const input::Router router;
  EXPECT_TRUE(router.names().empty());
  EXPECT_EQ(router.route({}), std::nullopt);
}

}  // namespace

// The guides pulled out of the rulers, as records: what each open document keeps of them and
// what the pointer is doing with them. The App holds them with the document's view state, so
// they sit below it; the rulers module (canvas/rulers) reads the input and draws them. Guides
// are view aids, never part of a document's history. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace guides {

// The infinite line through (x, y), image pixels, in direction (cos angle, sin angle).
struct Guide {
  float x = 0.0f, y = 0.0f, angle = 0.0f;
  friend bool operator==(const Guide&, const Guide&) = default;
};

enum class Drag : std::uint8_t { New = 0, Move = 1, Turn = 2, Idle = 255 };
enum class Band : std::uint8_t { Top = 0, Left = 1 };

// The guides of one open document and what the pointer is doing with them. Kept with the
// document's view state, so it follows the document between tabs.
struct Guides {
  std::vector<Guide> list;  // hit-test order; new guides go last
  Drag drag = Drag::Idle;
  std::uint64_t index = 0;  // the moved or turned guide
  // The guide being pulled out of a ruler: shown while the pointer is over the canvas.
  Band band = Band::Top;
  bool shown = false;
  Guide pending;
};

}  // namespace guides

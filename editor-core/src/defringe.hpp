// Colour-fringe settings of a develop record (and of the defringe filter): the purple and green
// fringe each with an amount, a hue and a hue range, the reach and the diagnostic view flag, and
// the fringe eyedropper's retargeting of the nearer fringe to a picked hue.
// Plain values; any thread.
#pragma once

namespace defringe {

struct Fringe {
  float amount = 0.0f;  // 0..100, how much of the fringe is removed
  float hue = 0.0f;     // degrees, 0 <= hue < 360
  float range = 60.0f;  // degrees, 10..180: how far from the hue a fringe may be
  friend bool operator==(const Fringe&, const Fringe&) = default;
};

struct Defringe {
  Fringe purple{0.0f, 305.0f, 70.0f};
  Fringe green{0.0f, 145.0f, 60.0f};
  float reach = 4.0f;  // 1..12 pixels of the full-size photo a fringe may reach from an edge
  bool view = false;   // show the fringes found instead of correcting them
  friend bool operator==(const Defringe&, const Defringe&) = default;
};

// Retargets the fringe whose hue is nearer to `hue` (degrees, Oklab hue of the picked colour;
// ties go to purple) to that hue, keeps its range within 30..70 degrees and switches it on
// (amount 60) when it was off. The other fringe is left alone.
void take_hue(Defringe& d, float hue);

}  // namespace defringe

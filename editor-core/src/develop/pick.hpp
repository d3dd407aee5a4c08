// Settings picked on the photo: the fringe eyedropper's hue goes to the nearer of a develop's two
// fringes. Plain functions on the develop record; any thread.
#pragma once

#include "develop/mod.hpp"

namespace develop {

// A hue picked on the photo (degrees, 0..360) goes to the fringe whose hue is circularly nearer
// (purple on a tie): its hue becomes the pick, its range is held to 30..70 and an amount of
// exactly 0 becomes 60, so that the pick shows at once. The fringe view is turned off.
void set_hue_from_pick(Defringe& d, float hue);

}  // namespace develop

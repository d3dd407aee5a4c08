// Applying an edit preset by groups to an adjustment layer: only the chosen groups' fields of
// the preset's adjustment text replace the layer's, curves and levels carried over from the
// colour mode the preset was made in, and groups the document's mode cannot show skipped.
// Pure function apart from the cube registry (a LUT in the text is registered).
#pragma once

#include "adjust/mod.hpp"
#include "color.hpp"
#include "develop/groups.hpp"

namespace adjust {

// A copy of `current` with the adjustment groups (8 to 12) of `preset` applied for a document
// in `mode`; unchanged unless the preset is an edit one.
Adjustments apply_groups(const develop::GroupedSettings& preset, const Adjustments& current,
                         color::ColorMode mode);

}  // namespace adjust

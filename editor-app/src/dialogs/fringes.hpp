// The colour-fringe rows that edit a defringe record: the raw develop panel shows them with its
// eyedropper, the defringe filter's dialog without. They sit with the dialogs, below the panels,
// because both use them. UI thread only.
#pragma once

#include <cstdint>

#include "develop/mod.hpp"
#include "text.hpp"

namespace rawui {

// What the fringe eyedropper shows: not picking, picking (the button selected), or no
// eyedropper at all (the button is not drawn).
enum class FringePick : std::uint8_t { Off = 0, Picking = 1, None = 2 };

// Whether a fringe's hue and range rows show: it is on, or the view is.
bool fringe_detail_shown(const develop::Defringe& d, const develop::Fringe& f);
// Whether the reach row shows: either fringe is on, or the view is.
bool fringe_reach_shown(const develop::Defringe& d);

// The header row: the caption, the view toggle and (unless `pick` is None) the eyedropper;
// true when the eyedropper was clicked.
bool defringe_header(develop::Defringe& d, FringePick pick, text::Lang lang);
// The header's right-aligned buttons.
bool defringe_buttons(develop::Defringe& d, FringePick pick, text::Lang lang);
// The block of rows that edits a fringe record; true when the eyedropper was clicked. The
// caller commits the edited record (one history step per gesture).
bool defringe_controls(develop::Defringe& d, FringePick pick, text::Lang lang);

}  // namespace rawui

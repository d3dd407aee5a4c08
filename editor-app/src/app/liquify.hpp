// The liquify session of an open document from its first press to its end: beginning it on the
// active pixel layer, the strokes that edit its displacement field at the working copy's size,
// the on-screen render of what changed into the working copy's layer, the stroke undo, restore
// all and cancel. Applying is `App::commit_liquify`; the full-size preview is the logic pass's.
// UI thread only; the dab rows and the render tiles run on the data-parallel pool.
#pragma once

#include <array>
#include <expected>
#include <string_view>

#include "app/state.hpp"
#include "liquify/brush.hpp"

namespace app {

// Starts a session on the active layer of the working copy brought up to date. A refusal gives
// the text key to show ("liquify.pixels.only", "raw.locked"), empty when nothing is to be said;
// a refusal makes no session.
std::expected<void, std::string_view> begin_liquify(OpenDocument& od);

// A stroke starts at a field position: any record of an earlier unfinished stroke goes.
void begin_liquify_stroke(LiquifySession& s, std::array<float, 2> at);

// One frame of the open stroke: its dabs, then the on-screen render of what they changed.
void liquify_frame(OpenDocument& od, const liquify::StrokeFrame& frame);

// Redraws a rectangle of the field into the working copy's layer (and its K plane) from the
// session's source, limited to the selection and the viewed channel. Every call is a new state
// of the field (its revision goes up), whether or not the layer is still there.
void render_liquify(OpenDocument& od, raster::Rect r);

// Takes back the newest stroke (or restore all) and shows the field as it was; nothing with no
// stroke to undo.
void undo_liquify_stroke(OpenDocument& od);

// Sets the whole field to zero as one stroke of the session's undo.
void restore_all_liquify(OpenDocument& od);

// Ends the session and puts the document back as it was when the session began.
void cancel_liquify(OpenDocument& od);

// The channels a liquify render may change: the targeted colour or K channel alone, all four
// when none is (an alpha channel in view among them).
std::array<bool, 4> liquify_channels(const OpenDocument& od);

}  // namespace app

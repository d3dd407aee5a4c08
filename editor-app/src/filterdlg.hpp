// The filter dialog: opening it on the active layer's pixels or mask, its live preview in the
// document's reduced copy, apply (inline, or through the operation slot for large documents) as
// one history step, cancel back to the document as it was, repeat last filter, the settings
// remembered until exit, and the window with its controls.
//
// UI thread only; the full-size apply of a large document runs as the operation slot's job.
#pragma once

#include <optional>

#include "app/state.hpp"
#include "filters/driver.hpp"

namespace filters {

// The Filter a new dialog of `kind` starts with: the remembered one, else the defaults; Remove
// Color Fringes always takes the active document's working space and its view off.
PlaneFilter start_setting(const app::App& app, FilterKind kind);

// The pixels or the mask of a layer as a filter target; none for an unknown id, a missing mask
// or a layer that holds no pixels.
std::optional<FilterTarget> layer_pixels(const std::vector<document::Layer>& layers,
                                         std::uint64_t id, bool want_mask);

// The channels a filter may change: the one viewed alone, else all four.
Channels channel_mask(const app::OpenDocument& od);

// Opens the dialog on the active layer (its mask while editing masks) and shows the first
// preview; false with the toast "filter.no.target" when there is no target.
bool open_dialog(app::App& app, app::Ui& ui, const Filter& op);
// Closes the dialog and puts the document back as it was when it opened.
void cancel(app::App& app);
// Filters the reduced copy's target from its state at open with the current setting (or puts the
// unfiltered target back when the Preview tick is off).
void preview_in_document(app::App& app);
// Once a frame while the dialog is open: previews again when the setting changed.
void frame_step(app::App& app);
// Applies the setting at full size as one history step named after the filter and closes the
// dialog. Up to INLINE_PIXELS at once; above, on the operation thread, installed only into the
// layer it was computed from and only while that layer is unchanged.
void apply_full(app::App& app, app::Ui& ui);
// Apply Image's first setting: the last one while its document is open at the active document's
// size (else the active document) and its layer still exists there (else the merged image).
ApplyImage apply_image_start(const app::App& app);
// Opens the dialog with the last filter and applies it at once.
void repeat_last(app::App& app, app::Ui& ui);

// The filter commands (the nine filters, repeat, apply, cancel); false for any other command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

// Draws the dialog window of the active document when it has one.
void dialog_window(app::App& app, app::Ui& ui);

}  // namespace filters

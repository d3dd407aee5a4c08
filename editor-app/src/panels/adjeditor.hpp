// The adjustment editor: every control of an adjustment layer's settings, drawn each frame on a
// working copy that the adjustments panel compares and stores (one history step per gesture):
// the colour-grading button, the Film, Light and Color groups, the levels panel and the curves
// panel. Also the small text helpers the side panel and the settings pages share.
// UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "adjust/mod.hpp"
#include "app/state.hpp"
#include "panels/rawui/mod.hpp"
#include "shell/theme.hpp"

namespace panels {

// The heading of a group: 11.5 pt in (132,132,132).
void group_heading(std::string_view text);

// Which light sliders an Alt-held gesture asks a clip view for: the return value is 1 (shadows)
// or 0 (highlights), else the levels panel's request.
std::uint8_t editor_clip_request(bool alt, const rawui::LightActive& act, std::uint8_t levels);

// Whether the Film group shows only its scan hint, and which: none when the group is shown.
// `any_scan`: some layer of the document carries a film-scan conversion.
std::optional<std::string_view> film_scan_hint(bool any_scan, const adjust::Film& f);

// Stores the editor's working copy into the active adjustment layer when it differs from the
// record the frame started with: one history step "h.adjust" per pointer gesture.
void commit_adjustments(app::App& app, const adjust::Adjustments& before,
                        const adjust::Adjustments& working);

// The editor on the working copy; returns the clip-view request (0 highlights, 1 shadows,
// 2 none).
std::uint8_t adjustment_editor(app::App& app, app::Ui& ui, adjust::Adjustments& a, bool cmyk);

}  // namespace panels

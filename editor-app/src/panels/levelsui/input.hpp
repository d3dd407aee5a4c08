// The input of the levels and curves editors: the key of what the active adjustment layer's
// levels receive, the "levels input" job that samples it in the background, the histograms and
// clip shares shown from it, the channel lists and colours of each mode, the eyedropper arming
// and the automatic levels. No drawing here; UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adjust/mod.hpp"
#include "app/state.hpp"
#include "levels.hpp"
#include "panels/levelsui/state.hpp"

namespace levelsui {

// ---------------------------------------------------------------------------------------------
// [SECTION] Channels and texts

struct ChannelEntry {
  std::size_t index;
  std::string_view key;
};
// The channels a mode offers, in display order (no master entry in Lab).
std::span<const ChannelEntry> channels_of(std::uint8_t mode);
// The channel itself when the mode offers it, else the mode's first.
std::uint64_t valid_channel(std::uint64_t channel, std::uint8_t mode);
// The opaque colour of a channel's histogram.
std::array<std::uint8_t, 3> channel_colour(std::uint8_t mode, std::size_t channel);
// A colour scaled by alpha/255 with that alpha (premultiplied).
std::array<std::uint8_t, 4> premultiplied(std::array<std::uint8_t, 3> c, std::uint8_t alpha);

// Fraction x 100 with one decimal below 10 and none from 10, then " %", with a decimal comma in
// every language: 0.0123 gives "1,2 %", 0.25 gives "25 %".
std::string fmt_percent(float fraction);

// ---------------------------------------------------------------------------------------------
// [SECTION] The input and its job

// The key of the active adjustment layer's input; none without one.
std::optional<std::uint64_t> input_key(const app::App& app);

// How often the upkeep looks again while a RAW layer's develop is outstanding.
inline constexpr double RAW_WAIT_MS = 250.0;

// Per-frame upkeep: receives a finished job without waiting, and starts a new one when the
// input is missing or stale (not while a pointer button is held over an existing input, nor
// while a RAW layer of the document still waits for its develop). The thread is started through
// the App's spawn hook when set.
void spawn_input_histogram(app::App& app, app::Ui& ui);

// The body of the "levels input" thread: samples and sends exactly one message.
void input_worker(document::DocumentContent doc, std::size_t index, std::uint64_t step,
                  std::uint64_t key, const levels::BelowCompositor& below,
                  std::shared_ptr<InputChannel> channel);

// How the App composites the layers below: its composite hook when set, else the GPU.
levels::BelowCompositor below_compositor(const app::App& app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Histograms and clip shares

// The levels panel's histogram of a channel under the working levels.
Shown display_histogram(const LevelsInput& in, const adjust::Levels& l, std::size_t channel);
// The cached histogram of the levels panel, rebuilt when its key changed.
const Shown* levels_histogram(app::App& app, const adjust::Levels& l, std::size_t channel);
// The curves panel's histogram of a channel, cached the same way.
const Shown* curves_histogram(app::App& app, const adjust::Levels& l, const adjust::Curves& c,
                              std::size_t channel);
// The clip shares of the current input under the working levels (cached); none without input.
std::optional<ClipCache> clip_shares(app::App& app, const adjust::Levels& l);

// ---------------------------------------------------------------------------------------------
// [SECTION] Eyedroppers and auto levels

// Whether the levels eyedropper `id` (0 black, 1 gray, 2 white) works in a mode.
bool picker_enabled(std::uint8_t id, std::uint8_t mode);
// A click on an eyedropper button (or its command): toggles `id`, switching off the other
// canvas pickers; the row's variant says which panel shows the hint.
void arm(app::App& app, std::uint8_t id, bool from_curves);
// The hint line under a panel (variant false: levels, true: curves): the armed text, else the
// layer's message; the flag marks an error.
std::optional<std::pair<std::string, bool>> pick_hint(const app::App& app, bool from_curves);

// Auto levels on the working copy when given (the caller commits it), else on the active layer
// with its own history step "h.levels.auto". Leaves the message either way.
void auto_levels(app::App& app, app::Ui& ui, adjust::Adjustments* working);

// The levels and curves commands: the eyedroppers arm as their buttons do (the curve point for
// the curves panel), Auto works on the active layer. False for any other command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);
// Escape while an eyedropper is armed disarms it and ends a curve point's drag; true when it did.
bool escape(app::App& app);

}  // namespace levelsui

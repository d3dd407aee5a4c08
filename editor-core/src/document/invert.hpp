// The invert edit: one target of the active document (the active pixel layer's chosen colour
// channels and, in CMYK, its K plane; the active layer's mask while mask editing is on; or a
// saved alpha channel) turned into its complement, weighted by the selection's coverage.
// Tiles nothing changes stay shared with the history.
//
// UI thread (the owner of the document); the tile work runs on the worker pool.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "document/mod.hpp"

namespace document {

enum class InvertTarget : std::uint8_t { Pixels, Mask, Channel };
enum class InvertRefusal : std::uint8_t { NoLayer = 0, RawLayer = 1, NotApplicable = 2 };

struct Inverted {
  InvertTarget target = InvertTarget::Pixels;
  std::uint64_t which = 0;  // the layer's id, or the channel's index
  friend bool operator==(const Inverted&, const Inverted&) = default;
};
using InvertOutcome = std::expected<Inverted, InvertRefusal>;

// What the Invert command does before calling invert: the history label of the step, or the
// text key of the refusal toast; neither when there is no active layer.
struct InvertPlan {
  std::string_view label;  // "h.invert", "h.invert.mask" or "h.invert.channel"; empty on refusal
  std::string_view toast;  // "invert.raw", "opt.group.nomask" or "opt.adjustment.nomask"
};
InvertPlan invert_plan(const Document& doc, bool to_channel, std::uint64_t index);

// Inverts the target chosen by the same rules. `channel_flags` holds four flag bytes, lowest
// first: the three colour channels and the K plane. A mask made of one window and no selection
// is inverted by flipping the window's inverted flag and rendering it again with `render`.
InvertOutcome invert(Document& doc, bool to_channel, std::uint64_t index,
                     std::uint32_t channel_flags, const WindowRenderer& render);

}  // namespace document

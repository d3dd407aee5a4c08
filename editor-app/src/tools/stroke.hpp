// A painting tool's stroke from its press to its release: the start decides whether the tool
// may paint the active layer (or its mask) and refuses with a text key when it may not, prepares
// what the stroke reads, records the history step before the first change and lays the first
// dab; each dragged frame paints one segment; the end releases what the stroke held. Heal and
// Remove only collect their path here. UI thread.
#pragma once

#include <optional>
#include <string_view>

#include "app/state.hpp"
#include "tools/state.hpp"

namespace tools {

// What the start's checks read of the App and the active document.
enum class LayerKind : std::uint8_t { Pixels, Adjustment, Group };
struct StartFacts {
  bool document = false;
  bool layer = false;  // an active layer exists
  LayerKind kind = LayerKind::Pixels;
  bool raw = false;          // the active layer is a raw layer
  bool mask_target = false;  // painting changes the active layer's mask
  bool has_mask = false;
  bool cmyk = false;
  bool clone_source = false;  // a clone source has been chosen
  bool clone_all_layers = false;
};
StartFacts start_facts(const app::App& app);

// The start's decision: refused with a key (empty: nothing to report), a Heal or Remove path
// that starts at once, or a stroke that paints under the history label.
struct StartPlan {
  enum class Kind : std::uint8_t { Refused, Path, Paint } kind = Kind::Refused;
  std::string_view key;    // Refused
  std::string_view label;  // Paint: the history step's text key
};
// The checks in their order: no document or layer; a raw layer's pixels ("raw.locked"); a tool
// CMYK lacks ("cmyk.tool.unavailable"); then the tool's own.
StartPlan plan_start(app::Tool tool, const StartFacts& f);

// Begins a stroke of the current tool at image point `p`: none when it started, else the
// refusal key (empty: nothing to report).
std::optional<std::string_view> stroke_start(app::App& app, Point p);
// Paints the active stroke's segment from its last point to `to`; nothing without a stroke.
void stroke_segment(app::App& app, Point to);
// Ends the stroke and releases what it held; again, it changes nothing.
void stroke_end(app::App& app);
// Drops the stroke in progress when its tool or its document stops being the one in use: what
// it painted keeps its step, a round away still goes home to its own document, and nothing
// more is painted (nor healed) anywhere.
void drop_stroke(app::App& app);

}  // namespace tools

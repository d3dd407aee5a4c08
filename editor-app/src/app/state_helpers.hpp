// Small helpers that the App record's own files share (its tabs, availability, dispatcher and
// whole-image operations); not for the modules above the App. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/commands.hpp"
#include "color.hpp"
#include "document/mod.hpp"
#include "raster/geom.hpp"

namespace app {

// Calls a hook that may be empty.
template <class F, class... A>
void call(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

// The document's view and thumbnails are drawn again.
void mark_views(document::Document& d);

// The selection's pixel rectangle: its bounds rounded outwards and clipped, the whole image
// when it is inverted; none without a selection.
std::optional<raster::Rect> selection_rect(const document::Document& d);

// The number of colour channels of a document mode (none for gray).
std::size_t channel_count(std::uint8_t mode);

// The channel a channel-view command shows, by index; none for the composite and other commands.
std::optional<std::size_t> channel_index(command::Command c);

// The colour mode a mode command converts to; none for other commands.
std::optional<color::ColorMode> target_mode(command::Command c);

}  // namespace app

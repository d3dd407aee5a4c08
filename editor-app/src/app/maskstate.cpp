#include "app/maskstate.hpp"

#include <algorithm>

#include "app/state.hpp"
#include "raw/geometry.hpp"

namespace maskui {

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

RawAt editable_raw(const app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return {};
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw || l->raw->develop.scan) return {};
  const auto& d = l->raw->decode;
  if (d && d->image) return {&*l->raw, d->image->width, d->image->height};
  // The decoded image is held by the develop session, not the layer: the source's size is
  // recorded at opening or with its first develop. Without its height (an older record), it
  // follows from the document, which the raw layer fills.
  const auto& doc = app.active->doc.content;
  const std::uint64_t w = l->raw->full_width;
  if (w != 0 && l->raw->full_height != 0) return {&*l->raw, w, l->raw->full_height};
  if (w == 0 || doc.width == 0 || doc.height == 0) return {&*l->raw, 0, 0};
  for (const std::uint64_t h : {doc.height, (w * doc.height + doc.width / 2) / doc.width, doc.width,
                                (w * doc.width + doc.height / 2) / doc.height}) {
    const auto sizes = raw::geometry_sizes(l->raw->geometry, w, h);
    if (!sizes.empty() && sizes.back() == raw::Size{doc.width, doc.height}) return {&*l->raw, w, h};
  }
  return {&*l->raw, w, std::max<std::uint64_t>((w * doc.height + doc.width / 2) / doc.width, 1)};
}

}  // namespace maskui

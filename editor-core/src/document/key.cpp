/*
 * Feeds a layer's composite-relevant state into a running hash, field by field in a fixed order.
 * Large rasters enter by their content key and settings by their key text, so no pixels are read
 * here.
 */
#include "document/key.hpp"

#include <variant>

#include "adjust/prepared.hpp"

namespace document {

void write_layer_key(hash::SipHasher13& h, const Layer& l) {
  h.write_u64(l.id);
  h.write_u64(l.parent.value_or(0));
  h.write_f32(l.opacity);
  // Five flags share one byte: a visible layer with an enabled mask present, neither clipped nor
  // showing its scan, writes 1 + 2 + 16 = 19.
  h.write_u8(static_cast<std::uint8_t>(l.visible | (l.mask_enabled << 1) | (l.clipped << 2) |
                                       (l.scan_shown << 3) | (l.mask.has_value() << 4)));
  h.write_u8(static_cast<std::uint8_t>(l.blend));
  if (l.mask) h.write_u64(l.mask->content_key());
  // Every window's shape, not just their count: moving one changes what the layer covers.
  h.write_u64(l.windows.size());
  for (const gradmask::MaskWindow& w : l.windows) {
    h.write_u8(w.kind);
    for (float g : w.geometry) h.write_f32(g);
    h.write_f32(w.softness);
    h.write_u8(static_cast<std::uint8_t>(w.inverted | (w.subtract << 1)));
    // The count goes before the points, so lists of different lengths cannot run into the fields
    // that follow.
    h.write_u64(w.points.size());
    for (const auto& p : w.points) {
      h.write_f32(p[0]);
      h.write_f32(p[1]);
    }
  }
  if (l.scan) h.write(adjust::key_text(*l.scan));
  if (l.raw) h.write_u64(l.raw->key);
  if (const auto* p = std::get_if<Pixels>(&l.content)) {
    h.write_u64(p->raster.content_key());
  } else if (const auto* b = std::get_if<adjust::Adjustments>(&l.content)) {
    h.write(adjust::key_text(*b));
  } else if (const auto* g = std::get_if<Group>(&l.content)) {
    h.write_u8(g->pass_through);
  }
  // Closes the layer's record when several layers go into one hash.
  h.write_u8(0xFF);
}

}  // namespace document

/*
 * Warps an image through a field that holds, for each output pixel, the offset to the source point
 * it shows. A pointer frame goes through stroke_frame, which saves the old vectors under each dab
 * before dab rewrites them, and returns the rectangle that changed. That rectangle can then be
 * drawn with render_rect and limited by mix_preview, in this order, because the second reads the
 * warped pixels the first left in the output. Saved rectangles serve as undo records: restore_rows
 * puts one back and trim_undo bounds their number and size.
 */
#include "liquify/brush.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"

namespace liquify {

namespace {

// In pixels. restore_all and render_rect treat a vector as no motion when both components are
// below this.
constexpr float BRUSH_STILL = 1e-4f;

// NaN fails both comparisons, so a NaN vector counts as moved.
bool is_still(const std::array<float, 2>& v) {
  return std::fabs(v[0]) < BRUSH_STILL && std::fabs(v[1]) < BRUSH_STILL;
}

raster::Rect clip_to(raster::Rect r, std::uint64_t w, std::uint64_t h) {
  r.x0 = std::min(r.x0, w);
  r.x1 = std::min(r.x1, w);
  r.y0 = std::min(r.y0, h);
  r.y1 = std::min(r.y1, h);
  return r;
}

// floor(v) as a pixel index from 0 (negatives and NaN give 0).
std::uint64_t floor_index(float v) {
  const float f = std::floor(v);
  return f > 0.0f ? static_cast<std::uint64_t>(f) : 0;
}
// ceil(v) + extra, at most `size` (negatives and NaN give 0).
std::uint64_t ceil_index(float v, std::uint64_t extra, std::uint64_t size) {
  const float c = std::ceil(v);
  // Negated so that NaN also gives 0. With extra = 1, v = -0.5 passes and gives 1, while v = -1
  // gives 0.
  if (!(c > -static_cast<float>(extra))) return 0;
  // Compared as floats before the cast, since converting a float too large for the integer type is
  // undefined.
  if (c >= static_cast<float>(size)) return size;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(c, 0.0f)) + extra, size);
}

}  // namespace

// An index above 5 gives the mode with value 5, so the switch in dab never meets an unknown mode.
Mode mode_of(std::uint32_t index) {
  return static_cast<Mode>(std::min<std::uint32_t>(index, 5));
}

// Vectors lie row by row, pixel (x, y) at y * width + x. All zeros means every pixel shows its own
// place in the source.
Field new_field(std::uint64_t width, std::uint64_t height) {
  Field f;
  f.width = width;
  f.vectors.assign(static_cast<std::size_t>(width * height), {0.0f, 0.0f});
  return f;
}

// An empty side is ignored, not merged, so an empty starting rectangle at 0,0 does not stretch the
// result to the corner.
raster::Rect unite(const raster::Rect& a, const raster::Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Copies the vectors packed, without the field's row stride: pixel (x, y) lands at (y - y0) * w +
// (x - x0). The clipped rectangle is stored, so rect and values always agree in size.
SavedRows save_rows(const Field& f, raster::Rect r) {
  SavedRows s;
  s.rect = clip_to(r, f.width, f.height());
  if (s.rect.y0 < s.rect.y1 && s.rect.x0 < s.rect.x1) {
    const std::uint64_t w = s.rect.x1 - s.rect.x0;
    s.values.reserve(static_cast<std::size_t>(w * (s.rect.y1 - s.rect.y0)));
    for (std::uint64_t y = s.rect.y0; y < s.rect.y1; ++y) {
      const auto* row = f.vectors.data() + y * f.width;
      s.values.insert(s.values.end(), row + s.rect.x0, row + s.rect.x1);
    }
  }
  return s;
}

void restore_rows(Field& f, const SavedRows& s) {
  const raster::Rect r = clip_to(s.rect, f.width, f.height());
  // If clipping changes the rectangle, the packed row width would no longer fit, so nothing is
  // written at all.
  if (r != s.rect || r.empty()) return;  // not of this field
  const std::uint64_t w = r.x1 - r.x0;
  for (std::uint64_t y = r.y0; y < r.y1; ++y)
    std::copy_n(s.values.begin() + static_cast<std::ptrdiff_t>((y - r.y0) * w), w,
                f.vectors.begin() + static_cast<std::ptrdiff_t>(y * f.width + r.x0));
}

// Grows the undo record so that it covers r and still holds the values from before the stroke.
// Call it before the field is changed under r; afterwards the old values are gone.
void extend_saved(std::optional<SavedRows>& pending, const Field& f, raster::Rect r) {
  r = clip_to(r, f.width, f.height());
  if (!pending || pending->rect.empty()) {
    pending = save_rows(f, r);
    return;
  }
  // A reference into pending, so pending may be replaced only after the old rows are copied.
  const raster::Rect& old = pending->rect;
  if (r.empty() || (r.x0 >= old.x0 && r.y0 >= old.y0 && r.x1 <= old.x1 && r.y1 <= old.y1)) return;
  // Inside the old rectangle the field already carries this stroke's dabs, so the fresh copy is
  // wrong there and the loop below overwrites it with the earlier values. Old columns 10..20 grown
  // by 5..15 give 5..20: each old row of 10 values goes to offset 5 in a row of 15.
  SavedRows grown = save_rows(f, unite(old, r));
  const std::uint64_t ow = old.x1 - old.x0, gw = grown.rect.x1 - grown.rect.x0;
  for (std::uint64_t y = old.y0; y < old.y1; ++y)
    std::copy_n(pending->values.begin() + static_cast<std::ptrdiff_t>((y - old.y0) * ow), ow,
                grown.values.begin() + static_cast<std::ptrdiff_t>((y - grown.rect.y0) * gw +
                                                                   (old.x0 - grown.rect.x0)));
  pending = std::move(grown);
}

// Reaches one pixel further right and down than the rectangle dab writes, so saving it covers all
// of dab's changes. With cx = 10 and r = 3 it spans columns 7..14, where dab takes 7..13.
raster::Rect dab_box(const Field& f, float cx, float cy, float r) {
  return {floor_index(cx - r), floor_index(cy - r), ceil_index(cx + r, 1, f.width),
          ceil_index(cy + r, 1, f.height())};
}

// Applies one brush dab and returns the rectangle it rewrote, or nothing when the input is not
// finite or the dab misses the field. For each pixel it finds the point q whose earlier view the
// pixel should now show, then adds the vector found there.
std::optional<raster::Rect> dab(Field& f, Mode mode, float cx, float cy, float dx, float dy,
                                float radius, float strength) {
  const float r = std::max(radius, 1.0f);  // also for NaN
  // A NaN strength fails the comparison and becomes 0.
  strength = strength > 0.0f ? std::min(strength, 1.0f) : 0.0f;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) return std::nullopt;
  const raster::Rect rect{floor_index(cx - r), floor_index(cy - r), ceil_index(cx + r, 0, f.width),
                          ceil_index(cy + r, 0, f.height())};
  if (rect.empty()) return std::nullopt;
  const std::uint64_t w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  // Results are gathered apart from the field, because sample_field must read the vectors as they
  // were before this dab, also at neighbours handled by other ranges.
  std::vector<std::array<float, 2>> out(static_cast<std::size_t>(w * h));
  const float inv_r2 = 1.0f / (r * r);
  // The angle in radians at full weight. The map runs backwards: sampling from a point turned one
  // way turns the picture the other way.
  const float turn = mode == Mode::TwirlCw ? -0.06f : 0.06f;
  job::ranges_by_work(static_cast<std::size_t>(h), 1, w * h, [&](std::size_t a, std::size_t b) {
    for (std::size_t j = a; j < b; ++j) {
      const std::uint64_t y = rect.y0 + j;
      for (std::uint64_t x = rect.x0; x < rect.x1; ++x) {
        const std::array<float, 2> v = f.vectors[y * f.width + x];
        auto& o = out[j * w + (x - rect.x0)];
        const float px = static_cast<float>(x), py = static_cast<float>(y);
        const float lx = px - cx, ly = py - cy;
        const float J = (lx * lx + ly * ly) * inv_r2;
        // The rectangle's corners lie outside the circle. Their vectors must still be copied,
        // since the whole rectangle is written back and out starts as zeros.
        if (!(J < 1.0f)) {
          o = v;
          continue;
        }
        // Falls smoothly from full strength at the centre to 0 at the rim: at half the radius J =
        // 0.25 and the weight is 0.5625.
        const float k = (1.0f - J) * (1.0f - J) * strength;
        float qx = px, qy = py;
        switch (mode) {
          case Mode::Push:
            // Sampling behind the motion moves the picture along it: with k = 0.5625 and dx = 4
            // the pixel shows what was 2.25 to its left.
            qx = px - k * dx;
            qy = py - k * dy;
            break;
          case Mode::Bloat:
            // Sampling nearer the centre enlarges the picture; Pucker samples further out and
            // shrinks it.
            qx = cx + lx * (1.0f - 0.06f * k);
            qy = cy + ly * (1.0f - 0.06f * k);
            break;
          case Mode::Pucker:
            qx = cx + lx * (1.0f + 0.06f * k);
            qy = cy + ly * (1.0f + 0.06f * k);
            break;
          case Mode::TwirlCw:
          case Mode::TwirlCcw: {
            const float t = turn * k, c = std::cos(t), s = std::sin(t);
            qx = cx + c * lx - s * ly;
            qy = cy + s * lx + c * ly;
            break;
          }
          case Mode::Reconstruct:
            // Shrinks the existing vector by at most 12% a dab, so repeated dabs bring it towards
            // zero. No sampling is needed, hence the continue.
            o = {v[0] * (1.0f - 0.12f * k), v[1] * (1.0f - 0.12f * k)};
            continue;
        }
        // The pixel now shows what q showed before: the displacements compose.
        const auto s = sample_field(f, qx, qy);
        // If q lies 2.25 to the left and the vector there is already -1, the new x offset is
        // -3.25.
        o = {qx - px + s[0], qy - py + s[1]};
      }
    }
  });
  for (std::uint64_t y = rect.y0; y < rect.y1; ++y)
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>((y - rect.y0) * w), w,
                f.vectors.begin() + static_cast<std::ptrdiff_t>(y * f.width + rect.x0));
  return rect;
}

// Strength grows with the time a frame took, so holding the brush acts alike at different frame
// rates: pressure 1 over 0.016 s gives 0.48. A stall counts as 0.05 s at most, and a NaN dt as
// 0.005 s.
float held_strength(float pressure, float dt) {
  const float t = dt >= 0.005f ? std::min(dt, 0.05f) : 0.005f;
  const float s = pressure * t * 30.0f;
  return s > 0.0f ? std::min(s, 1.0f) : 0.0f;
}

// Drops the oldest entries, at the front, first by count and then by bytes. The newest stays even
// if it alone exceeds max_bytes: sizes 50, 30, 40 with a limit of 60 leave only the 40.
void trim_undo(std::vector<SavedRows>& undo, std::size_t max_bytes) {
  if (undo.size() > UNDO_ENTRIES)
    undo.erase(undo.begin(), undo.end() - static_cast<std::ptrdiff_t>(UNDO_ENTRIES));
  std::size_t total = 0;
  for (const auto& u : undo) total += u.bytes();
  std::size_t drop = 0;
  while (undo.size() - drop >= 2 && total > max_bytes) total -= undo[drop++].bytes();
  undo.erase(undo.begin(), undo.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Clears every vector and returns the old ones around the moved pixels as an undo record. Vectors
// below BRUSH_STILL outside that box are cleared without being saved.
SavedRows restore_all(Field& f) {
  const std::uint64_t w = f.width, h = f.height();
  // Starts inverted, so a field without moved pixels keeps min_x above max_x and r stays empty.
  std::uint64_t min_x = w, min_y = h, max_x = 0, max_y = 0;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      if (is_still(f.vectors[y * w + x])) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  raster::Rect r;
  if (min_x <= max_x)
    r = {min_x == 0 ? 0 : min_x - 1, min_y == 0 ? 0 : min_y - 1, std::min(w, max_x + 2),
         std::min(h, max_y + 2)};
  SavedRows saved = save_rows(f, r);
  std::fill(f.vectors.begin(), f.vectors.end(), std::array<float, 2>{0.0f, 0.0f});
  return saved;
}

void render_rect(const Field& f, const raster::Rgba16Raster& source, raster::Rgba16Raster& out,
                 raster::Rect r) {
  r.x0 = std::min(r.x0, out.width());
  r.y0 = std::min(r.y0, out.height());
  r.x1 = std::min({r.x1, out.width(), f.width});
  r.y1 = std::min({r.y1, out.height(), f.height()});
  if (r.empty() || source.width() == 0 || source.height() == 0) return;
  const float sw = static_cast<float>(source.width()), sh = static_cast<float>(source.height());
  const std::uint64_t cw = std::min(source.width(), out.width());
  const std::uint64_t ch = std::min(source.height(), out.height());
  // Work is split by tile, so each task writes to its own tile of the output.
  const std::vector<std::size_t> slots = out.tiles_in_rect(r);
  job::for_by_work(slots.size(), (r.x1 - r.x0) * (r.y1 - r.y0), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const std::uint64_t tx0 = out.slot_x0(slot), ty0 = out.slot_y0(slot);
    const std::uint64_t x0 = std::max(r.x0, tx0), x1 = std::min(r.x1, tx0 + raster::TILE);
    const std::uint64_t y0 = std::max(r.y0, ty0), y1 = std::min(r.y1, ty0 + raster::TILE);
    auto tile = out.tile_mut(slot);
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) {
        const auto& d = f.vectors[y * f.width + x];
        auto& px = tile[raster::Rgba16Raster::index_in_tile(x, y)];
        if (is_still(d)) {
          // Copied exactly, without resampling or rounding. Where the output is larger than the
          // source, the pixel is left as it was.
          if (x < cw && y < ch) px = source.get(x, y);
          continue;
        }
        // Pixel centres sit at +0.5. Clamping to the outermost centres repeats the edge: in a
        // source 100 wide, x = 99 moved by 5 reads at 99.5, not 104.5.
        const float qx = std::clamp(static_cast<float>(x) + 0.5f + d[0], 0.5f, sw - 0.5f);
        const float qy = std::clamp(static_cast<float>(y) + 0.5f + d[1], 0.5f, sh - 0.5f);
        const auto v = sample(source, qx, qy);
        px = {quantise(v[0]), quantise(v[1]), quantise(v[2]), quantise(v[3])};
      }
  });
}

// Blends the warped pixels in out back towards source, by channel and by selection. Run it once
// per rendering: it reads its own output, so a second pass would apply a half-selected mask twice.
void mix_preview(const raster::Rgba16Raster& source, raster::Rgba16Raster& out, raster::Rect r,
                 const raster::MaskRaster* selection, const std::array<bool, 3>& channels) {
  const bool all = channels[0] && channels[1] && channels[2];
  // A selection of another size cannot say which pixel it covers: the warp stands unmasked.
  if (selection && (selection->width() != out.width() || selection->height() != out.height()))
    selection = nullptr;
  if (!selection && all) return;
  r.x1 = std::min({r.x1, source.width(), out.width()});
  r.y1 = std::min({r.y1, source.height(), out.height()});
  if (r.empty()) return;
  const std::vector<std::size_t> slots = out.tiles_in_rect(r);
  job::for_by_work(slots.size(), (r.x1 - r.x0) * (r.y1 - r.y0), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const std::uint64_t tx0 = out.slot_x0(slot), ty0 = out.slot_y0(slot);
    const std::uint64_t x0 = std::max(r.x0, tx0), x1 = std::min(r.x1, tx0 + raster::TILE);
    const std::uint64_t y0 = std::max(r.y0, ty0), y1 = std::min(r.y1, ty0 + raster::TILE);
    auto tile = out.tile_mut(slot);
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) {
        auto& px = tile[raster::Rgba16Raster::index_in_tile(x, y)];
        const raster::Rgba16 o = source.get(x, y);
        std::array<float, 4> W, O;
        for (int c = 0; c < 4; ++c) {
          W[c] = static_cast<float>(px[c]) / 65535.0f;
          O[c] = static_cast<float>(o[c]) / 65535.0f;
        }
        if (!all) {
          for (int c = 0; c < 3; ++c)
            if (!channels[c]) W[c] = O[c];
          // With any colour channel switched off, alpha is kept from the source too.
          W[3] = O[3];
        }
        if (selection) {
          const float m = static_cast<float>(selection->get(x, y)) / 65535.0f;
          // Applied after the channel choice. A mask of 0 gives the source and full gives the
          // warp; at 0.5, W = 0.8 over O = 0.4 gives 0.6.
          for (int c = 0; c < 4; ++c) W[c] = O[c] + (W[c] - O[c]) * m;
        }
        px = {quantise(W[0]), quantise(W[1]), quantise(W[2]), quantise(W[3])};
      }
  });
}

// Lays one pointer frame's dabs and returns the area to redraw, or nothing. last is the point the
// next frame's motion is measured from.
std::optional<raster::Rect> stroke_frame(Field& f, std::optional<SavedRows>& pending,
                                         std::array<float, 2>& last, const StrokeFrame& fr) {
  const float r = std::max(fr.radius, 1.0f);
  raster::Rect changed;
  const auto lay = [&](float cx, float cy, float dx, float dy, float strength) {
    // Must come before dab, which overwrites the vectors being saved.
    extend_saved(pending, f, dab_box(f, cx, cy, r));
    if (const auto got = dab(f, fr.mode, cx, cy, dx, dy, r, strength))
      changed = unite(changed, *got);
  };
  if (fr.mode == Mode::Push) {
    const float dx = fr.x - last[0], dy = fr.y - last[1];
    // With r = 50 the spacing is 10, so a motion of 25 becomes 3 dabs 8.33 apart.
    const float d = std::hypot(dx, dy), spacing = std::max(0.2f * r, 0.5f);
    // Small motions add up until they reach one spacing.
    if (!(d >= spacing)) return std::nullopt;
    const float n = std::ceil(d / spacing);
    const float sx = dx / n, sy = dy / n;
    const auto count = static_cast<std::uint64_t>(n);
    // Starting at 1 makes the last dab land on the pointer's current point, where the next frame
    // begins.
    for (std::uint64_t k = 1; k <= count; ++k) {
      const float t = static_cast<float>(k);
      // Pressure scales the distance pushed; the dab's strength stays at 1.
      lay(last[0] + t * sx, last[1] + t * sy, fr.pressure * sx, fr.pressure * sy, 1.0f);
    }
  } else {
    // These modes act on every frame, even with the pointer at rest.
    lay(fr.x, fr.y, 0.0f, 0.0f, held_strength(fr.pressure, fr.dt));
  }
  last = {fr.x, fr.y};
  if (changed.empty()) return std::nullopt;
  return changed;
}

}  // namespace liquify

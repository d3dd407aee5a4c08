/*
 * Runs a RAW develop through to layer pixels and passes its texture on to a later composite.
 * develop_layer renders the photo, offers the untouched texture to the shared cache, then replays
 * the geometry edits, resizes and converts the colour mode. adopt_developed later finds that
 * texture by the raster's tile handles and moves it into a composite's own texture cache, while
 * trim_developed and clear_developed let entries go. The geometry helpers are templates over the
 * pixel type, so 16-bit layer pixels and float rasters take the same path, and an empty optional
 * from them means the edit is skipped.
 */
#include "gpu/composite_develop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cmyk/mod.hpp"
#include "color.hpp"
#include "num.hpp"
#include "perspective/warp.hpp"
#include "raster/build.hpp"
#include "raster/geom.hpp"
#include "raster/lanczos.hpp"
#include "raster/mode.hpp"
#include "raster/resample.hpp"
#include "transform/resize.hpp"

namespace gpu::composite {

// [SECTION] the texture cache

std::mutex& developed_mutex() {
  // Constructed on the first call; the language lets one thread do so while others wait, so no
  // start-up order has to be arranged.
  static std::mutex m;
  return m;
}

std::vector<DevelopedEntry>& developed() {
  static std::vector<DevelopedEntry> list;
  return list;
}

namespace {

// Holding these handles keeps the tiles alive as long as the entry, which is also why
// trim_developed can read a use count to learn whether anyone else still has them.
std::vector<TileRef> tile_refs(const raster::Rgba16Raster& r) {
  std::vector<TileRef> out;
  out.reserve(r.slot_count());
  for (std::size_t i = 0; i < r.slot_count(); ++i) out.push_back(r.tile_handle(i));
  return out;
}

// Compares handles slot by slot and reads no pixels, so an equal picture stored in other tiles
// does not match. Width and height are not compared here; adopt_developed checks them against the
// texture.
bool same_tiles(const std::vector<TileRef>& tiles, const raster::Rgba16Raster& r) {
  if (tiles.size() != r.slot_count()) return false;
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i] != TileRef(r.tile_handle(i))) return false;
  return true;
}

// Adds an entry, first dropping the oldest when the cache is full. The dropped entry's texture
// and tiles are released outside the lock.
void keep_developed(DevelopedEntry entry) {
  // Declared outside the locked block so that it outlives the lock.
  std::vector<DevelopedEntry> dropped;
  {
    const std::lock_guard lk(developed_mutex());
    auto& list = developed();
    // With a limit of 2, adding C to [A, B] moves A out and leaves [B, C]. One removal is enough
    // as long as entries come in through this function.
    if (list.size() >= DEVELOPED_KEEP) {
      dropped.push_back(std::move(list.front()));
      list.erase(list.begin());
    }
    list.push_back(std::move(entry));
  }
}

}  // namespace

std::optional<develop::KeptTexture> take_developed(const raster::Rgba16Raster& r,
                                                   const ContextRef& context) {
  // The entry is moved out whole under the lock; its tile handles are released when this local is
  // destroyed, after the lock has gone.
  std::optional<DevelopedEntry> taken;
  {
    const std::lock_guard lk(developed_mutex());
    auto& list = developed();
    const auto it = std::ranges::find_if(list, [&](const DevelopedEntry& e) {
      // The context is compared as well as the tiles, because a texture can be used only with the
      // GPU context that made it.
      return e.texture.context == context && same_tiles(e.tiles, r);
    });
    if (it == list.end()) return std::nullopt;
    // The move has to come before the erase, which destroys the list's element and ends the
    // iterator's validity.
    taken = std::move(*it);
    list.erase(it);
  }
  return std::move(taken->texture);
}

bool adopt_developed(const ContextRef& c, std::vector<LayerTexture>& cache, std::uint64_t key,
                     const raster::Rgba16Raster& r, std::uint64_t generation) {
  // Tested before take_developed, because taking removes the entry from the shared cache and would
  // waste it on a layer that is already up to date.
  const bool current = std::ranges::any_of(cache, [&](const LayerTexture& e) {
    return e.key == key && e.texture && same_tiles(e.tiles, r);
  });
  if (current) return false;
  auto kept = take_developed(r, c);
  if (!kept) return false;
  // A texture that is only a window into a larger one cannot stand for the layer.
  const auto& t = kept->texture;
  // The texture has left the shared cache by now, so a mismatch releases it on return and the
  // layer keeps whatever entry it had.
  if (!t || kept->x != 0 || kept->y != 0 || t->width != r.width() || t->height != r.height())
    return false;
  // Older textures under this key go first, so the key ends up with exactly one entry. The fresh
  // tile handles stored below are what the next same_tiles test compares.
  std::erase_if(cache, [&](const LayerTexture& e) { return e.key == key; });
  cache.push_back(LayerTexture{tile_refs(r), std::move(kept->texture), key, next_version(),
                               generation, generation});
  return true;
}

void clear_developed() {
  std::vector<DevelopedEntry> dropped;
  {
    const std::lock_guard lk(developed_mutex());
    // The swap keeps the locked time short: the textures are released when the local goes, after
    // the inner block has unlocked.
    dropped.swap(developed());
  }
}

void trim_developed(const document::DocumentContent& doc, bool streaming) {
  std::vector<DevelopedEntry> dropped;  // released after the lock, in its destructor
  // Locals are destroyed in reverse order, so the lock has to be declared after the list of
  // dropped entries for the release to happen unlocked.
  const std::lock_guard lk(developed_mutex());
  auto& list = developed();
  const auto gone = [&](const DevelopedEntry& e) {
    // A count of 1 is the cache's own handle; a raster that still holds the tile makes it at least
    // 2. The empty test comes first because front() needs an element.
    if (e.tiles.empty() || e.tiles.front().use_count() <= 1) return true;
    if (!streaming) return false;
    return std::ranges::none_of(doc.layers, [&](const document::Layer& l) {
      const auto* px = l.pixels();
      // The null test covers layers that have no pixels of their own.
      return px && same_tiles(e.tiles, *px);
    });
  };
  for (auto it = list.begin(); it != list.end();) {
    if (gone(*it)) {
      dropped.push_back(std::move(*it));
      // erase returns the element after the removed one, so the iterator advances by itself only
      // when an entry stays.
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// [SECTION] geometry replay

namespace {

// Coordinates are scaled in single precision and rounded half away from zero; unsigned results
// saturate at 0 (negative or NaN), signed ones at the i64 range.
std::uint64_t scaled_u(double v, float s) {
  // For example 101 at scale 0.5 is 50.5 and becomes 51, while -3 becomes 0.
  return num::sat_cast<std::uint64_t>(num::round_half_away(static_cast<float>(v) * s));
}
std::int64_t scaled_i(double v, float s) {
  // For example -5 at scale 0.5 is -2.5 and becomes -3, so left and right offsets round
  // symmetrically.
  return num::sat_cast<std::int64_t>(num::round_half_away(static_cast<float>(v) * s));
}

constexpr raster::Rgba16 CLEAR{0, 0, 0, 0};

// Transparent in either pixel type the geometry is replayed on.
template <class T>
constexpr T clear_of() {
  return T{};
}

template <class T>
raster::Raster<T> apply_crop(const raster::Raster<T>& r, const ::develop::Crop& c, float s) {
  const std::uint64_t w = r.width(), h = r.height();
  const std::uint64_t x0 = scaled_u(static_cast<double>(c.x), s);
  const std::uint64_t y0 = scaled_u(static_cast<double>(c.y), s);
  // The far edge is scaled as a position, not as a width, so crops that share an edge still share
  // it after rounding. With x 10, width 10 and scale 0.25 the edges are 3 and 5, two pixels, where
  // the width alone would round to 3. The lower bound of x0 + 1 keeps one pixel when both edges
  // round alike.
  const std::uint64_t x1 = std::max(scaled_u(static_cast<double>(c.x + c.width), s), x0 + 1);
  const std::uint64_t y1 = std::max(scaled_u(static_cast<double>(c.y + c.height), s), y0 + 1);
  // Clamped into the raster; the result is never empty.
  const std::uint64_t a = std::min(x0, std::max<std::uint64_t>(w, 1) - 1);
  const std::uint64_t b = std::min(y0, std::max<std::uint64_t>(h, 1) - 1);
  // A crop wholly to the right still yields a column: with w 100, x0 120 and x1 150, a is 99 and
  // cw is 1.
  const std::uint64_t cw = std::max(std::min(w, x1), a + 1) - a;
  const std::uint64_t ch = std::max(std::min(h, y1), b + 1) - b;
  return raster::cropped(r, cw, ch, raster::Rect{0, 0, cw, ch}, a, b, clear_of<T>());
}

template <class T>
std::optional<raster::Raster<T>> apply_crop_to(const raster::Raster<T>& r,
                                               const ::develop::CropTo& c, float s) {
  const std::uint64_t nw = std::max<std::uint64_t>(scaled_u(c.width, s), 1);
  const std::uint64_t nh = std::max<std::uint64_t>(scaled_u(c.height, s), 1);
  // This test has to precede the area test below: with both sides at most 30,000 the product nw *
  // nh stays at or under 900 million and cannot wrap.
  if (nw > LAYER_SIDE_LIMIT || nh > LAYER_SIDE_LIMIT) return std::nullopt;
  // A turned rectangle may reach well beyond the raster; four times its area is the most
  // a sensible crop asks for.
  if (c.angle != 0.0f && nw * nh > 4 * std::max<std::uint64_t>(r.width() * r.height(), 1))
    return std::nullopt;
  const float cx = c.center[0] * s, cy = c.center[1] * s;
  raster::CropRect rect;
  if (c.angle == 0.0f) {
    // An unturned rectangle snaps to whole pixels, so the crop copies pixels without blurring.
    const float hw = static_cast<float>(nw) / 2.0f, hh = static_cast<float>(nh) / 2.0f;
    // The left and top edges are rounded, not the centre, since an odd size has its centre on a
    // half pixel. Centre 10.3 with width 5 gives a left edge of 7.8, rounded to 8, and so a centre
    // of 10.5.
    const float left = num::round_half_away(cx - hw), top = num::round_half_away(cy - hh);
    rect = {left + hw, top + hh, static_cast<float>(nw), static_cast<float>(nh), 0.0f};
  } else {
    // A turned crop passes the unrounded size and centre on; nw and nh served only for the limits
    // above.
    rect = {cx, cy, c.width * s, c.height * s, c.angle};
  }
  return raster::cropped_to(r, rect);
}

template <class T>
raster::Raster<T> apply_warp(const raster::Raster<T>& r, const ::develop::Warp& wp, float s) {
  // Works on a copy and conjugates the row-major 3x3 matrix with the scaling by s: translation
  // terms grow with s, perspective terms shrink, and the upper left four stay. At scale 0.25 a
  // translation of 100 becomes 25. The divisions need s to be non-zero.
  auto m = wp.matrix;
  const double sd = s;
  m[2] *= sd;
  m[5] *= sd;
  m[6] /= sd;
  m[7] /= sd;
  // The perspective correction's own kernels, so that a developed raw layer matches the
  // resampled pixels that stood in for it.
  if constexpr (std::is_same_v<T, raster::Rgba16>)
    return perspective::warp_rgba16(r, m);
  else
    return perspective::warp_rgba(r, m);
}

template <class T>
std::optional<raster::Raster<T>> apply_scale(const raster::Raster<T>& r, const ::develop::Scale& sc,
                                             float s) {
  // The edit records a target size, not a factor: 4000 x 3000 at scale 0.25 gives 1000 x 750
  // whatever the raster measures now.
  std::uint64_t nw = scaled_u(static_cast<double>(sc.width), s);
  std::uint64_t nh = scaled_u(static_cast<double>(sc.height), s);
  if (nw > LAYER_SIDE_LIMIT || nh > LAYER_SIDE_LIMIT) return std::nullopt;
  nw = std::max<std::uint64_t>(nw, 1);
  nh = std::max<std::uint64_t>(nh, 1);
  // The Lanczos resize the image size itself used, so that a later develop matches the pixels
  // the layer got then.
  if constexpr (std::is_same_v<T, raster::Rgba16>)
    return transform::resize_rgba16(r, nw, nh);
  else
    return raster::resample_image(r, nw, nh);
}

// One edit on `r`; none when it is passed over because its result would be too large.
template <class T>
std::optional<raster::Raster<T>> apply_op(const raster::Raster<T>& r, const ::develop::GeomOp& op,
                                          float s) {
  const std::uint64_t w = r.width(), h = r.height();
  return std::visit(
      [&](const auto& g) -> std::optional<raster::Raster<T>> {
        using G = std::decay_t<decltype(g)>;
        // Quarter turns and flips carry no coordinates, so s plays no part in them.
        if constexpr (std::is_same_v<G, ::develop::Rotate>) {
          return raster::rotated_quarter(r, g.clockwise, clear_of<T>());
        } else if constexpr (std::is_same_v<G, ::develop::Flip>) {
          return raster::remap_tiles(r, raster::Rect{0, 0, w, h}, g.horizontal, clear_of<T>());
        } else if constexpr (std::is_same_v<G, ::develop::Crop>) {
          return apply_crop(r, g, s);
        } else if constexpr (std::is_same_v<G, ::develop::CropTo>) {
          return apply_crop_to(r, g, s);
        } else if constexpr (std::is_same_v<G, ::develop::Shift>) {
          // Offsets go through the signed scaling because a shift may be negative.
          return raster::shifted(r, scaled_i(static_cast<double>(g.dx), s),
                                 scaled_i(static_cast<double>(g.dy), s));
        } else if constexpr (std::is_same_v<G, ::develop::Warp>) {
          return apply_warp(r, g, s);
        } else {
          // What remains here is Scale. A new kind of edit needs its own branch above, or it ends
          // up in this one.
          return apply_scale(r, g, s);
        }
      },
      static_cast<
          const std::variant<::develop::Rotate, ::develop::Flip, ::develop::Crop, ::develop::CropTo,
                             ::develop::Shift, ::develop::Warp, ::develop::Scale>&>(op));
}

}  // namespace

float geometry_scale(std::uint64_t source_width, std::uint64_t full_width, float scale) {
  // Zero means the full width is unknown, and the test also guards the division. Otherwise a 1500
  // pixel copy of a 6000 pixel photo gives 0.25, and this one ratio serves both axes.
  if (full_width == 0) return scale;
  return static_cast<float>(source_width) / static_cast<float>(full_width);
}

raster::Rgba16Raster replay_geometry(raster::Rgba16Raster r,
                                     std::span<const ::develop::GeomOp> geometry, float s) {
  // Each edit works on the result of the one before, yet s stays the same throughout, because a
  // crop or resize changes the extent and not the units the later edits are written in. A skipped
  // edit leaves the raster for the next one.
  for (const auto& op : geometry)
    if (auto next = apply_op(r, op, s)) r = std::move(*next);
  return r;
}

raster::RgbaRaster apply_rgba(raster::RgbaRaster r, const ::develop::GeomOp& op, float s) {
  if (auto next = apply_op(r, op, s)) return std::move(*next);
  return r;
}

raster::Rgba16Raster resize_layer(raster::Rgba16Raster r, std::uint64_t width,
                                  std::uint64_t height) {
  const std::uint64_t w = r.width(), h = r.height();
  // Returning the raster itself keeps its tiles, which the texture cache relies on for matching,
  // and avoids a needless resampling.
  if (w == width && h == height) return r;
  const std::uint64_t nw = std::max<std::uint64_t>(width, 1);
  const std::uint64_t nh = std::max<std::uint64_t>(height, 1);
  const float fx = static_cast<float>(w) / static_cast<float>(nw);
  const float fy = static_cast<float>(h) / static_cast<float>(nh);
  // The source needs at least one pixel each way, so that the upper bound is not below 0.5 as
  // std::clamp requires.
  const float xmax = static_cast<float>(w) - 0.5f, ymax = static_cast<float>(h) - 0.5f;
  return raster::build_tiles(nw, nh, CLEAR, [&](std::uint64_t x, std::uint64_t y) {
    // Halving 4 pixels to 2 samples at 1.0 and 3.0. Doubling 2 to 4 gives 0.25 and 1.75 at the
    // ends, clamped to 0.5 and 1.5, so the border is not blended with anything outside.
    const float sx = std::clamp((static_cast<float>(x) + 0.5f) * fx, 0.5f, xmax);
    const float sy = std::clamp((static_cast<float>(y) + 0.5f) * fy, 0.5f, ymax);
    const raster::Rgba p = raster::sample_bilinear_rgba16(r, sx, sy);
    return raster::Rgba16{num::quant16(p[0]), num::quant16(p[1]), num::quant16(p[2]),
                          num::quant16(p[3])};
  });
}

// [SECTION] develop_layer

std::expected<LayerPixels, GpuError> develop_layer(
    const document::RawSource& raw, const develop::Shot& shot, const develop::RawInput& source,
    const develop::RawAnalysis& analysis, std::uint8_t mode, std::uint8_t space, float scale,
    std::uint64_t width, std::uint64_t height, const develop::DriverLimits& limits) {
  const bool rgb = mode == document::MODE_RGB;
  // Other modes convert from ProPhoto, the widest space, so nothing is clipped on the way.
  const std::uint8_t out_space =
      rgb ? space : static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  auto dev = develop::render(source, analysis, shot, raw.develop, out_space, scale, limits);
  if (!dev) return std::unexpected(dev.error());

  raster::Rgba16Raster r = std::move(dev->raster);
  // This has to happen before the raster is moved on. With no geometry and a matching size the
  // steps below hand the same raster through, so the handles recorded here are those of the
  // returned pixels.
  if (auto kept = std::move(dev->texture)) {
    // The texture is worth keeping only when the raster goes to the layer as it is.
    if (rgb && raw.geometry.empty() && r.width() == width && r.height() == height &&
        kept->width == width && kept->height == height)
      keep_developed(DevelopedEntry{tile_refs(r), std::move(*kept)});
  }

  const float s = geometry_scale(source.image.width, raw.full_width, scale);
  r = replay_geometry(std::move(r), raw.geometry, s);
  // Checked before resize_layer allocates the target. A zero side is no error, as it is raised to
  // 1 there.
  if (width > LAYER_SIDE_LIMIT || height > LAYER_SIDE_LIMIT)
    return std::unexpected(GpuError::TooLarge);
  r = resize_layer(std::move(r), width, height);

  LayerPixels out;
  switch (static_cast<color::ColorMode>(mode)) {
    case color::ColorMode::Cmyk: {
      // The ProPhoto named in these conversions has to agree with out_space above; change one and
      // the other must follow.
      auto [colour, k] = raster::rgb_to_cmyk_planes(r, color::WorkingSpace::ProPhoto);
      out.pixels = std::move(colour);
      out.k_plane = std::move(k);
      break;
    }
    case color::ColorMode::Gray:
    case color::ColorMode::Lab:
      out.pixels = raster::rgb_to_mode_rgba16(r, static_cast<color::ColorMode>(mode),
                                              color::WorkingSpace::ProPhoto);
      break;
    default:
      // RGB was rendered in the document's own space, so no conversion is left to do.
      out.pixels = std::move(r);
      break;
  }
  return out;
}

}  // namespace gpu::composite
